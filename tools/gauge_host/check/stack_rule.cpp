// Windows keeps the stack aligned to 4 bytes only; a module compiled to
// take 16 for granted (aligned SSE moves to its locals) faults, or
// computes otherwise, when a host calls it on such a stack. Each callback
// and handler runs on both and the two must agree.
#include <optional>
#include <string>

#include "errors.h"
#include "module_call.h"
#include "mouse_areas.h"
#include "rule_parts.h"

namespace gauge_tool::check {

namespace {

constexpr std::uint32_t kAligned = 0;
constexpr std::uint32_t kFourOnly = 4; // ESP modulo 16 at the call

// Calls into the module on the stack given, while it lives.
class StackOffset {
  public:
    explicit StackOffset(std::uint32_t offset) { host::set_module_call_stack_offset(offset); }
    ~StackOffset() { host::set_module_call_stack_offset(kAligned); }
    StackOffset(const StackOffset&) = delete;
    StackOffset& operator=(const StackOffset&) = delete;
};

// What a run gave: its result, or the fault that ended it.
struct Outcome {
    std::vector<std::string> shown;
    std::optional<std::string> fault;
};

template <class Run> Outcome run_on(std::uint32_t offset, Run&& run) {
    StackOffset stack(offset);
    Outcome outcome;
    try {
        outcome.shown = run();
    } catch (const host::ModuleFault& fault) {
        outcome.fault = fault.what();
    }
    return outcome;
}

// Why the run on a stack aligned to 4 bytes only differs from the aligned
// one; null when it does not.
std::optional<std::string> difference(const Outcome& aligned, const Outcome& four,
                                      const std::vector<std::string>& places) {
    if (four.fault && !aligned.fault)
        return "faults on a stack aligned to 4 bytes only, not on one aligned to 16: " +
               *four.fault;
    if (aligned.fault && !four.fault)
        return "faults on a stack aligned to 16 bytes, not on one aligned to 4 only: " +
               *aligned.fault;
    if (aligned.fault)
        return std::nullopt;
    for (std::size_t i = 0; i < aligned.shown.size() && i < four.shown.size(); ++i)
        if (aligned.shown[i] != four.shown[i])
            return (i < places.size() ? places[i] : "the result") +
                   " differs on a stack aligned to 4 bytes only from one aligned to 16";
    return std::nullopt;
}

void check_updates(RuleContext& context, host::LoadedGauge& gauge) {
    host::GaugeHost& host = gauge.host;
    const std::vector<host::TreeNode> nodes = tree_of(gauge.module);
    const std::vector<std::string> places = element_places(gauge.module, nodes);
    CheckOptions fewer = context.options();
    fewer.level = 1;
    const std::vector<double> values = swept_values(fewer);
    for (std::uint32_t token : swept_tokens(host)) {
        for (double value : values) {
            host.set_variable(token, value);
            const auto update = [&] {
                host.update();
                return shown(host, nodes);
            };
            const Outcome aligned = run_on(kAligned, update);
            const Outcome four = run_on(kFourOnly, update);
            if (auto problem = difference(aligned, four, places)) {
                context.add(variable_place(token, value), "the update " + *problem);
                return;
            }
            if (aligned.fault)
                return; // callbacks.sweep tells of it
        }
        host.set_variable(token, 0.0);
    }
}

void check_handlers_on_stacks(RuleContext& context, host::GaugeHost& host) {
    for (const host::MouseArea& area : handler_areas(host)) {
        const host::Callee callee{"mouse handler", nullptr, &area.row};
        panel::MousePosition position{area.box.width / 2, area.box.height / 2};
        const auto click = [&] {
            panel::MousePosition given = position;
            return std::vector<std::string>{std::to_string(
                host.run_module_code(callee, area.row.handler, &given, area.row.mouse_flags))};
        };
        const Outcome aligned = run_on(kAligned, click);
        const Outcome four = run_on(kFourOnly, click);
        if (auto problem = difference(aligned, four, {}))
            context.add("mouse row " + std::to_string(area.row_index) + " at (" +
                            std::to_string(position.x) + ", " + std::to_string(position.y) + ")",
                        "the mouse handler " + *problem);
    }
}

} // namespace

void check_stack_alignment(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    check_updates(context, *gauge);
    check_handlers_on_stacks(context, gauge->host);
    try {
        gauge->host.kill();
    } catch (const host::ModuleFault&) {
        // the lifecycle's rules tell of it
    }
}

} // namespace gauge_tool::check
