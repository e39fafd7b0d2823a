// The lifecycle routines hand the host their gauge and nothing else: each
// makes its list operation with the root, as the root variable holds it at
// the call, and its own argument unchanged, whatever the host's order; and
// each reads the host's table and the root variable afresh, so that a host
// may replace either between two calls.
#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "errors.h"
#include "gauge_host.h"
#include "hex.h"
#include "mouse_areas.h"
#include "operations.h"
#include "rule_parts.h"

namespace gauge_tool::check {

namespace {

struct Routine {
    const char* name;
    host::Operation operation; // the list operation it makes
    bool passes_argument;      // its own argument, second
    void (*call)(host::GaugeHost& host, std::uint32_t argument);
};

// clang-format off
constexpr Routine kRoutines[] = {
    {"gauge_query",      host::Operation::list_query,      false,
     [](host::GaugeHost& host, std::uint32_t) { host.query(); }},
    {"gauge_install",    host::Operation::list_install,    true,
     [](host::GaugeHost& host, std::uint32_t handle) { host.install(handle); }},
    {"gauge_initialize", host::Operation::list_initialize, false,
     [](host::GaugeHost& host, std::uint32_t) { host.initialize(); }},
    {"gauge_update",     host::Operation::list_update,     false,
     [](host::GaugeHost& host, std::uint32_t) { host.update(); }},
    {"gauge_generate",   host::Operation::list_generate,   true,
     [](host::GaugeHost& host, std::uint32_t phase) { host.generate(phase); }},
    {"gauge_draw",       host::Operation::list_plot,       false,
     [](host::GaugeHost& host, std::uint32_t) { host.draw(); }},
    {"gauge_kill",       host::Operation::list_kill,       false,
     [](host::GaugeHost& host, std::uint32_t) { host.kill(); }},
};
// clang-format on

const Routine& routine(host::Operation operation) {
    return *std::find_if(std::begin(kRoutines), std::end(kRoutines),
                         [&](const Routine& each) { return each.operation == operation; });
}

struct Step {
    const Routine* routine;
    std::uint32_t argument;
    std::string text() const {
        std::string text = routine->name;
        if (routine->passes_argument)
            text.append("(").append(host::hex(argument, 8)).append(")");
        return text;
    }
};

std::uint32_t root_word(const host::GaugeModule& module) {
    return host::word(*module.header().root_variable);
}

// Calls the step's routine; how its list call fell short of the root the
// root variable held at the call and the argument, or nothing. Throws
// ModuleFault when the routine faults.
std::optional<std::string> forwarding_problem(host::GaugeHost& host, const Step& step) {
    const Routine& routine = *step.routine;
    const std::uint32_t root = root_word(host.module());
    const host::CallArguments expected = routine.passes_argument
                                             ? host::CallArguments{root, step.argument}
                                             : host::CallArguments{root};
    host.clear_log();
    routine.call(host, step.argument);
    const host::HostCall wanted{routine.operation, expected};
    std::vector<std::string> made;
    for (const host::HostCall& call : host.calls()) {
        if (call == wanted)
            return std::nullopt;
        if (made.size() < 4)
            made.push_back(host::to_string(call));
    }
    std::string calls;
    for (const std::string& call : made)
        calls += (calls.empty() ? "" : ", ") + call;
    return "it made no " + host::to_string(wanted) +
           (calls.empty() ? ", and no host call at all" : "; its host calls: " + calls);
}

// Calls the step's routine, the root variable holding `now` and having held
// `before`: whether its list operation was handed `before`, the root the
// routine kept from an earlier call.
std::optional<std::string> reread_problem(host::GaugeHost& host, const Step& step,
                                          std::uint32_t before) {
    const std::uint32_t now = root_word(host.module());
    host.clear_log();
    step.routine->call(host, step.argument);
    for (const host::HostCall& call : host.calls())
        if (call.operation == step.routine->operation && !call.arguments.empty() &&
            call.arguments[0] == before && before != now)
            return "it made " + host::to_string(call) + " while the root variable held " +
                   host::hex(now, 8) + ": it keeps the root instead of reading the variable";
    return std::nullopt;
}

// Each argument-passing routine with 0, 0xFFFFFFFF and seeded values, and
// every routine more than once, in an order of the seed's; install first,
// since callbacks run only after it, and kill last.
std::vector<Step> seeded_steps(host::GaugeHost& host, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    const auto random = [&] { return static_cast<std::uint32_t>(generator()); };
    const auto& install = routine(host::Operation::list_install);
    const auto& generate = routine(host::Operation::list_generate);
    std::vector<Step> middle = {
        {&install, 0},           {&install, 0xFFFFFFFF}, {&install, random()},  {&generate, 0},
        {&generate, 0xFFFFFFFF}, {&generate, random()},  {&generate, random()},
    };
    for (const Routine& each : kRoutines)
        if (each.operation != host::Operation::list_install &&
            each.operation != host::Operation::list_generate &&
            each.operation != host::Operation::list_kill)
            middle.insert(middle.end(), 2, Step{&each, 0});
    std::shuffle(middle.begin(), middle.end(), generator);
    std::vector<Step> steps = {{&routine(host::Operation::list_query), 0},
                               {&install, host::word(host.module().handle())}};
    steps.insert(steps.end(), middle.begin(), middle.end());
    steps.push_back({&routine(host::Operation::list_kill), 0});
    return steps;
}

} // namespace

void check_forwarding(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    // A lifecycle that faults as the host runs it is lifecycle.runs's.
    if (!gauge || !context.started())
        return;
    std::vector<const Routine*> told;
    for (const Step& step : seeded_steps(gauge->host, context.options().seed)) {
        try {
            const std::optional<std::string> problem = forwarding_problem(gauge->host, step);
            if (problem && std::find(told.begin(), told.end(), step.routine) == told.end()) {
                told.push_back(step.routine);
                context.add(step.text(), *problem);
            }
        } catch (const host::ModuleFault& fault) {
            context.add(step.text(), fault.what());
            return;
        }
    }
}

namespace {

// Another element for the root variable to hold: a static image if the
// tree has one besides the root (install hands the root's image record on,
// so only a static image serves it), else any other element.
const host::TreeNode* other_root(const std::vector<host::TreeNode>& nodes) {
    const auto other = std::find_if(nodes.begin() + 1, nodes.end(), [](const auto& node) {
        return host::element_kind(node.checked().kind).lent_image_record;
    });
    if (other != nodes.end())
        return &*other;
    return nodes.size() > 1 ? &nodes[1] : nullptr;
}

} // namespace

void check_rereading(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    host::GaugeModule& module = gauge->module;
    const std::vector<host::TreeNode> nodes = tree_of(module);
    panel::StaticImageElement* const root = module.root();
    const host::TreeNode* other = other_root(nodes);
    if (!module.writable(module.header().root_variable, sizeof(void*))) {
        context.add("", "not checked for the root variable: it lies in read-only memory",
                    Severity::note);
        other = nullptr;
    } else if (!other) {
        context.add("", "not checked for the root variable: the element tree has no other element",
                    Severity::note);
    }
    auto* const moved = other ? reinterpret_cast<panel::StaticImageElement*>(other->element) : root;
    const bool moved_installs =
        other && host::element_kind(other->checked().kind).lent_image_record;
    std::mt19937_64 generator(context.options().seed);
    // The root variable changes between calls, and the table at every host call.
    const struct {
        host::Operation operation;
        panel::StaticImageElement* root;
    } plan[] = {
        {host::Operation::list_query, moved},
        {host::Operation::list_initialize, root},
        {host::Operation::list_update, moved},
        {host::Operation::list_update, root},
        {host::Operation::list_generate, moved},
        {host::Operation::list_plot, root},
        {host::Operation::list_plot, moved},
        {host::Operation::list_install, moved_installs ? moved : root},
    };
    host.move_services_at_each_call(true);
    const std::uint64_t stale_before = host::stale_table_calls();
    std::string where;
    const auto run = [&](const Step& step, panel::StaticImageElement* to) {
        const std::uint32_t before = root_word(module);
        where = step.text();
        host.set_root_variable(to);
        if (const auto problem = reread_problem(host, step, before))
            context.add(where, *problem);
    };
    try {
        for (const auto& [operation, to] : plan)
            run(Step{&routine(operation), static_cast<std::uint32_t>(generator())}, to);
        host.set_root_variable(root);
        for (const host::MouseArea& area : handler_areas(host)) {
            where = "mouse row " + std::to_string(area.row_index);
            panel::MousePosition position{area.box.width / 2, area.box.height / 2};
            host.run_module_code(host::Callee{"mouse handler", nullptr, &area.row},
                                 area.row.handler, &position, area.row.mouse_flags);
        }
        run(Step{&routine(host::Operation::list_kill), 0}, moved);
    } catch (const host::HostError& error) {
        // A fault of its own is another rule's; one at a replaced table is this one's.
        if (host::stale_table_calls() != stale_before)
            context.add(where, error.what());
    }
    host.move_services_at_each_call(false);
    if (module.writable(module.header().root_variable, sizeof(void*)))
        host.set_root_variable(root);
}

} // namespace gauge_tool::check
