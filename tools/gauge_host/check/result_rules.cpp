// What the callbacks give over the swept values: a value the element's
// kind can show, and a text that ends within its buffer.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "element_kinds.h"
#include "errors.h"
#include "json.h"
#include "known_names.h"
#include "rule_parts.h"

namespace gauge_tool::check {

namespace {

// Every swept value of every swept variable, each after an update; stops at
// a fault, which callbacks.sweep tells of.
void sweep(RuleContext& context,
           const std::function<void(std::uint32_t token, double value)>& after_update) {
    host::LoadedGauge* gauge = context.gauge();
    if (gauge && context.started())
        sweep_updates(gauge->host, swept_values(context.options()), after_update);
}

// Whether a value lies where the variable's own values lie: a gauge may
// pass on a value beyond them unchanged, as the simulator never sends it.
bool within_terms(std::uint32_t token, double value) {
    const auto terms = host::variable_terms(token);
    return !terms || (value >= terms->low && value <= terms->high);
}

enum class Judged { every_value, values_within_terms };

// Each element's first problem over the sweep, with the variable and value
// that showed it.
void sweep_elements(RuleContext& context, Judged judged,
                    const std::function<std::optional<std::string>(
                        host::GaugeHost& host, const host::TreeNode& node)>& problem_of) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(gauge->module, nodes);
    std::vector<bool> told(nodes.size(), false);
    sweep(context, [&](std::uint32_t token, double value) {
        if (judged == Judged::values_within_terms && !within_terms(token, value))
            return;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (told[i])
                continue;
            if (auto problem = problem_of(gauge->host, nodes[i])) {
                context.add(places[i] + ", " + variable_place(token, value), *problem);
                told[i] = true;
            }
        }
    });
}

} // namespace

void check_ranges(RuleContext& context) {
    sweep_elements(context, Judged::values_within_terms,
                   [](host::GaugeHost& host, const host::TreeNode& node) {
                       const host::ElementState* state = host.state(node.element);
                       const auto beyond = host::element_kind(node.checked().kind).beyond_bounds;
                       return state && beyond ? beyond(host.module(), node.checked(), *state)
                                              : std::nullopt;
                   });
}

void check_text_ends(RuleContext& context) {
    sweep_elements(
        context, Judged::every_value,
        [](host::GaugeHost& host, const host::TreeNode& node) -> std::optional<std::string> {
            // Only elements that show text have a buffer lent.
            const host::TextBuffer* buffer =
                host.text_buffer(reinterpret_cast<const panel::StringElement*>(node.element));
            if (!buffer || std::memchr(buffer->bytes.data(), 0, buffer->capacity))
                return std::nullopt;
            return "the callback left no terminating 0 in its " + std::to_string(buffer->capacity) +
                   "-byte text buffer";
        });
}

} // namespace gauge_tool::check
