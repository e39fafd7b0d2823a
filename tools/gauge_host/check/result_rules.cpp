// What the callbacks give over the swept values: a value the element's
// kind can show, and a text that ends within its buffer.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "element_kinds.h"
#include "errors.h"
#include "json.h"
#include "needle.h"
#include "rule_parts.h"
#include "slider.h"

namespace gauge_tool::check {

namespace {

// Every swept value of every swept variable, each after an update; stops at
// a fault, which callbacks.sweep tells of.
void sweep(RuleContext& context,
           const std::function<void(std::uint32_t token, double value)>& after_update) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !started(gauge->host))
        return;
    host::GaugeHost& host = gauge->host;
    const std::vector<double> values = swept_values(context.options());
    try {
        for (std::uint32_t token : swept_tokens(host)) {
            for (double value : values) {
                host.set_variable(token, value);
                host.update();
                after_update(token, value);
            }
            host.set_variable(token, 0.0);
        }
        host.kill();
    } catch (const host::ModuleFault&) {
    }
}

// Why the element cannot show what its bounded callback gave; null while
// it can, or when the kind bounds no result.
std::optional<std::string> beyond_bounds(const host::GaugeModule& module,
                                         const host::TreeNode& node,
                                         const host::ElementState& state) {
    switch (node.checked().kind) {
    case panel::kNeedle:
        if (!node.record.needle.callback)
            return std::nullopt;
        if (std::isnan(state.value))
            return std::string("the callback gave NaN, which no dial shows");
        if (auto beyond = host::beyond_table(module, node.record.needle, state.value))
            return "the callback gave a value the needle " + *beyond;
        return std::nullopt;
    case panel::kSlider:
        if (!node.record.slider.y.callback)
            return std::nullopt;
        if (auto off = host::off_vertical_travel(module, node.record.slider, state.value))
            return "the y callback gave " + number_text(state.value) + ", which " + *off;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Each element's first problem over the sweep, with the variable and value
// that showed it.
void sweep_elements(RuleContext& context,
                    const std::function<std::optional<std::string>(
                        host::GaugeHost& host, const host::TreeNode& node)>& problem_of) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(gauge->module, nodes);
    std::vector<bool> told(nodes.size(), false);
    sweep(context, [&](std::uint32_t token, double value) {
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
    sweep_elements(context, [](host::GaugeHost& host, const host::TreeNode& node) {
        const host::ElementState* state = host.state(node.element);
        return state ? beyond_bounds(host.module(), node, *state) : std::nullopt;
    });
}

void check_text_ends(RuleContext& context) {
    sweep_elements(
        context,
        [](host::GaugeHost& host, const host::TreeNode& node) -> std::optional<std::string> {
            if (node.checked().kind != panel::kString)
                return std::nullopt;
            const host::TextBuffer* buffer =
                host.text_buffer(reinterpret_cast<const panel::StringElement*>(node.element));
            if (!buffer || std::memchr(buffer->bytes.data(), 0, buffer->capacity))
                return std::nullopt;
            return "the callback left no terminating 0 in its " + std::to_string(buffer->capacity) +
                   "-byte text buffer";
        });
}

} // namespace gauge_tool::check
