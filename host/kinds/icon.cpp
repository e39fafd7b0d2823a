/*
 * Turns a callback's value into a state index, and the index into the id of the bitmap to show.
 * `update` stores the value in the element's state; drawing, blitting, the state report and the
 * bounds check each derive the index from it again through `icon_state`, so they agree on which
 * values select nothing. The index is not stored, and a step that runs before `update` sees
 * whatever value the state already holds.
 */
#include "icon.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "element_host.h"
#include "element_tree.h"
#include "painter.h"
#include "render_cache.h"
#include "report.h"

namespace host {

namespace {

// Bitmaps described for the first states at most.
constexpr std::uint32_t kMaxDescribedStates = 64;

// The callback pointer comes from the checked copy, but the variable is the one in the module's
// own record, because that is where the host refreshes it.
void update(ElementHost& host, const TreeNode& node, ElementState& state) {
    state.value = host.callback_value(node.checked(), node.record.icon.callback,
                                      element_as<panel::IconElement>(node.element).var);
}

// `vars` points into the record passed in, so the bindings are good only as long as that record
// is.
ElementBindings bindings(panel::ElementHeader& element) {
    auto& icon = element_as<panel::IconElement>(element);
    return {.items = {{{.vars = &icon.var, .var_count = 1, .callback = icon.callback}}},
            .count = 1};
}

std::optional<ElementBlit> blit(const panel::ElementHeader& element, const ElementState& state) {
    const auto index = icon_state(state.value, element_as<panel::IconElement>(element).state_count);
    if (!index)
        return std::nullopt;
    // With a bitmap id of 100, a value of 2.7 selects state 2 and gives bitmap 106.
    return ElementBlit{.bitmap_id = panel::icon_bitmap_id(element.bitmap_id, *index),
                       .shift = {0, 0}};
}

void draw(Painter& painter, const TreeNode& node, const ElementState& state) {
    const panel::ElementHeader& element = node.checked();
    const auto& icon = node.record.icon;
    const std::optional<int> index = icon_state(state.value, icon.state_count);
    // A value that selects no state is noted, unlike a valid state whose bitmap is absent, which
    // is passed over silently below.
    if (!index)
        return painter.note(element, "shows nothing for the value " + std::to_string(state.value));
    const std::int32_t id = panel::icon_bitmap_id(element.bitmap_id, *index);
    // A state without a bitmap is how a gauge hides its icon (`info` says so
    // once), so it is drawn as nothing rather than noted.
    if (painter.cache().kept_bitmap(id))
        painter.draw_bitmap(element, id);
}

void describe(const GaugeModule& module, const panel::ElementHeader& element, Report& value,
              Report& bitmaps) {
    const auto& icon = element_as<panel::IconElement>(element);
    value["tokens"] = variable_tokens({&icon.var});
    value["state_count"] = icon.state_count;
    // With 200 states, `state_count` still reports 200 but only the first 64 bitmaps are listed.
    for (std::uint32_t k = 0; k < icon.state_count && k < kMaxDescribedStates; ++k) {
        Report entry = bitmap_entry(
            module, panel::icon_bitmap_id(element.bitmap_id, static_cast<std::int32_t>(k)));
        // A null size is how `bitmap_entry` shows here that there is no bitmap to describe.
        if (entry["size"].is_null())
            entry["shows"] = "nothing: in this state the gauge hides the icon";
        bitmaps.push_back(std::move(entry));
    }
    value["callback"] = code_address(module, reinterpret_cast<const void*>(icon.callback));
}

void describe_state(const GaugeModule&, const panel::ElementHeader& element,
                    const ElementState& state, Report& entry) {
    const auto& icon = element_as<panel::IconElement>(element);
    entry["value"] = state.value;
    const auto index = icon_state(state.value, icon.state_count);
    // A default Report is JSON null, so both keys are present even when the value selects no
    // state.
    entry["state"] = index ? Report(*index) : Report();
    entry["bitmap"] = index ? Report(panel::icon_bitmap_id(element.bitmap_id, *index)) : Report();
}

std::optional<std::string> beyond_bounds(const GaugeModule&, const panel::ElementHeader& element,
                                         const ElementState& state) {
    const auto& icon = element_as<panel::IconElement>(element);
    // Without a callback there is no callback result to judge, so any value passes.
    if (!icon.callback || icon_state(state.value, icon.state_count))
        return std::nullopt;
    // 17 significant digits tell any two doubles apart, so a value just below 3 is not printed as
    // 3. The longest such text has 24 characters, which fits with its NUL.
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", state.value);
    return "the callback gave " + std::string(value) + ", which selects none of its " +
           std::to_string(icon.state_count) + " states";
}

std::vector<std::string> contract_problems(const panel::ElementHeader& element) {
    if (element_as<panel::IconElement>(element).state_count == 0)
        return {"its state count is 0, so no state index selects a bitmap"};
    return {};
}

// State k shows the bitmap of the icon's id plus 3 k.
std::vector<std::int32_t> bitmap_ids(const panel::ElementHeader& element) {
    std::vector<std::int32_t> ids;
    const std::uint32_t count = element_as<panel::IconElement>(element).state_count;
    // Stops at the same limit as `describe`, so a huge state count cannot produce a huge list.
    for (std::uint32_t k = 0; k < count && k < kMaxDescribedStates; ++k)
        ids.push_back(panel::icon_bitmap_id(element.bitmap_id, static_cast<std::int32_t>(k)));
    return ids;
}
// Of the variable, just the token is the module's; the variable's other bytes count as the host's,
// and `host_bytes_set` reports them when they are not 0.
constexpr RecordField kFields[] = {
    GAUGE_RECORD_FIELD(panel::IconElement, var.token),
    GAUGE_RECORD_FIELD(panel::IconElement, callback),
    GAUGE_RECORD_FIELD(panel::IconElement, state_count),
};

} // namespace

// Steps not named here, such as `install`, `check` and `table`, are null: an icon's record has no
// rows elsewhere to check.
const ElementKind icon_kind = {
    .id = panel::kIcon,
    .name = "icon",
    .record_size = sizeof(panel::IconElement),
    .update = update,
    .draw = draw,
    .describe = describe,
    .describe_state = describe_state,
    .bindings = bindings,
    .blit = blit,
    .beyond_bounds = beyond_bounds,
    .contract_problems = contract_problems,
    .bitmap_ids = bitmap_ids,
    .fields = kFields,
};

// The limits are tested on the value before truncation. With 3 states, -0.5 gives 0 and 2.9 gives
// 2, while -1.0, 3.0, NaN and the infinities give nothing. Testing for finiteness first also keeps
// NaN out of the conversion to int, where it has no defined result.
std::optional<int> icon_state(double value, std::uint32_t state_count) {
    if (!std::isfinite(value) || value <= -1.0 || value >= static_cast<double>(state_count))
        return std::nullopt;
    return static_cast<int>(std::trunc(value));
}

} // namespace host
