/*
 * Lets a module's callback write text into a buffer the host lends, then draws that text in a
 * fitted font. install and update both lend the buffer, after checking the character count. update
 * refreshes the variables, calls the callback, looks for an overrun and copies the text into the
 * state; draw and describe_state use only that copy. draw keeps each element's last text layer in
 * the render cache and redraws it only when the text, the font request, the colours or the flags
 * change.
 */
#include "string_element.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "element_host.h"
#include "element_tree.h"
#include "errors.h"
#include "fonts.h"
#include "guard.h"
#include "hex.h"
#include "painter.h"
#include "record_check.h"
#include "render_cache.h"
#include "report.h"
#include "text_layer.h"

namespace host {

namespace {

// The largest text the host lends a buffer for.
constexpr std::uint32_t kMaxCharacterCount = 4096;

// Throws ModuleFault for an element that asks for more than
// kMaxCharacterCount characters.
void check_character_count(const panel::StringElement& element) {
    // Exactly kMaxCharacterCount characters are still allowed, and so is a count of 0.
    if (element.character_count > kMaxCharacterCount)
        throw ModuleFault("the " + describe_element(element.header) + " asks for " +
                          std::to_string(element.character_count) + " characters");
}

void check(const GaugeModule&, const panel::ElementHeader& element) {
    check_character_count(element_as<panel::StringElement>(element));
}

// One text callback serves all of the element's variables, so they form a single item.
ElementBindings bindings(panel::ElementHeader& element) {
    auto& text = element_as<panel::StringElement>(element);
    return {.items = {{{.vars = text.vars,
                        .var_count = static_cast<int>(std::size(text.vars)),
                        .text_callback = text.callback}}},
            .count = 1};
}

// The buffer is lent for the record as the walk copied it, its count checked.
TextBuffer& lend_text_buffer(ElementHost& host, const TreeNode& node) {
    // Checked again here, besides in check, so that no buffer is asked for on the strength of a
    // count that has not been bounded.
    check_character_count(node.record.string);
    return host.lend_text_buffer(node);
}

void install(ElementHost& host, const TreeNode& node) {
    lend_text_buffer(host, node);
}

// The callback writes the text into a buffer lent afresh for each update;
// bytes past the buffer's end betray an overrun.
void update(ElementHost& host, const TreeNode& node, ElementState& state) {
    const panel::ElementHeader& element = node.checked();
    const panel::StringCallback callback = node.record.string.callback;
    auto& in_module = element_as<panel::StringElement>(node.element);
    // The callback is checked right before its use, because the call below jumps to the address
    // the record holds.
    host.check_callback(reinterpret_cast<const void*>(callback), element);
    // Every variable is refreshed before the call, not just the first, whose value is passed as
    // the argument.
    for (auto& var : in_module.vars)
        host.refresh(var);
    TextBuffer& buffer = lend_text_buffer(host, node);
    const double value = in_module.vars[0].value;
    const Callee callee{"callback", &element};
    // Without a callback the first variable's value stands as the state's value, and the text is
    // whatever the lent buffer holds.
    state.value = callback ? call_module(&callee, callback, value) : value;
    // The bytes from capacity to the end are guard bytes. They are compared as unsigned, since a
    // plain char may be signed and a byte above 127 would then compare as negative.
    const bool guard_intact = std::all_of(
        buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.capacity), buffer.bytes.end(),
        [](char c) { return static_cast<unsigned char>(c) == TextBuffer::kGuardByte; });
    if (!guard_intact)
        throw ModuleFault("the callback of the " + describe_element(element) +
                          " wrote past the end of its " + std::to_string(buffer.capacity) +
                          "-byte text buffer");
    // Done only after the guard check, so an overrun throws before the state's text is replaced.
    // strnlen stops at capacity: text that fills the buffer without a closing zero is taken whole.
    state.text.assign(buffer.bytes.data(), strnlen(buffer.bytes.data(), buffer.capacity));
}

std::string font_face(const panel::StringElement& element) {
    // A face that fills the whole array has no closing zero, so the length is bounded by the
    // array.
    return std::string(element.font_face, strnlen(element.font_face, sizeof element.font_face));
}

void draw(Painter& painter, const TreeNode& node, const ElementState& state) {
    const panel::ElementHeader& header = node.checked();
    const auto& element = node.record.string;
    const std::string& text = state.text;
    const int width = element.box_width;
    const int height = element.box_height;
    // The box gives the layer its size, so a bad one is refused before any font is fitted or layer
    // made.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
        painter.note(header, "has an empty or oversized box");
        return;
    }
    // Values from the module are brought into range before the request is used as a cache key: a
    // weight of 5000 becomes 1000, a character set of 300 becomes DEFAULT_CHARSET, and a count of
    // 0 becomes 1 while 4096 becomes 256.
    const FontRequest request{
        .face = font_face(element),
        .weight = static_cast<int>(std::min<std::uint32_t>(element.font_weight, 1000)),
        .charset = element.character_set <= 255 ? static_cast<int>(element.character_set)
                                                : DEFAULT_CHARSET,
        .characters = std::max<int>(
            1, static_cast<int>(std::min<std::uint32_t>(element.character_count, 256))),
        .width = width,
        .height = height,
    };
    RenderCache& cache = painter.cache();
    const FittedFont* fitted = cache.font(request);
    // Two flags are masked out: DT_CALCRECT would make GDI measure the text without drawing it,
    // and DT_MODIFYSTRING would let it alter the string.
    DrawnText wanted{request,
                     text,
                     element.text_colour,
                     element.background_colour,
                     element.text_flags & ~static_cast<UINT>(DT_CALCRECT | DT_MODIFYSTRING),
                     std::nullopt};
    // The same text, font and box as last frame draw the same layer.
    const DrawnText* drawn = cache.drawn_text(node.element);
    if (!fitted || !drawn || !drawn->same_drawing(wanted)) {
        if (!fitted)
            fitted = &cache.keep_font(request, fit_font(request));
        // The element's previous drawing is taken out of the cache and handed to draw_text_layer.
        // After that the old drawn pointer must not be used, so it is set anew from the drawing
        // kept below, into which wanted is moved.
        draw_text_layer(cache, *fitted, wanted, cache.take_drawn_text(node.element));
        drawn = &cache.keep_drawn_text(node.element, std::move(wanted));
    }
    // Stands outside the redraw branch, so a frame that reuses its layer still carries the note.
    if (fitted->face_replaced)
        painter.note(header, "asks for the font \"" + request.face +
                                 "\", which is not installed; GDI used \"" + fitted->used_face +
                                 "\"");
    const int x = Painter::placed(header.position.x, header.offset.x);
    const int y = Painter::placed(header.position.y, header.offset.y);
    painter.canvas().draw_transparent(*drawn->layer, x, y, drawn->layer_has_black);
}

void describe(const GaugeModule& module, const panel::ElementHeader& element, Report& value,
              Report&) {
    const auto& text = element_as<panel::StringElement>(element);
    value["tokens"] = variable_tokens({&text.vars[0], &text.vars[1], &text.vars[2]});
    value["box"] = pair_of(text.box_width, text.box_height);
    value["text_colour"] = hex(text.text_colour, 8);
    value["background_colour"] = hex(text.background_colour, 8);
    const std::string face = font_face(text);
    value["font_face"] = face;
    value["font_weight"] = text.font_weight;
    value["character_set"] = text.character_set;
    value["text_flags"] = hex(text.text_flags);
    value["character_count"] = text.character_count;
    // The report names the face and weight the font resolves to beside those the record asks for,
    // so a substitution shows without drawing.
    const FontChoice font = resolve_font(face, static_cast<int>(text.font_weight));
    value["drawn_with"] = font.face + ", weight " + std::to_string(font.weight);
    value["callback"] = code_address(module, reinterpret_cast<const void*>(text.callback));
}

void describe_state(const GaugeModule&, const panel::ElementHeader&, const ElementState& state,
                    Report& entry) {
    entry["value"] = state.value;
    entry["text"] = state.text;
}

constexpr RecordField kFields[] = {
    GAUGE_RECORD_FIELD(panel::StringElement, vars[0].token),
    GAUGE_RECORD_FIELD(panel::StringElement, vars[1].token),
    GAUGE_RECORD_FIELD(panel::StringElement, vars[2].token),
    GAUGE_RECORD_FIELD(panel::StringElement, callback),
    GAUGE_RECORD_FIELD(panel::StringElement, box_width),
    GAUGE_RECORD_FIELD(panel::StringElement, box_height),
    GAUGE_RECORD_FIELD(panel::StringElement, text_colour),
    GAUGE_RECORD_FIELD(panel::StringElement, background_colour),
    {offsetof(panel::StringElement, font_face), sizeof(panel::StringElement::font_face), true},
    GAUGE_RECORD_FIELD(panel::StringElement, font_weight),
    GAUGE_RECORD_FIELD(panel::StringElement, character_set),
    GAUGE_RECORD_FIELD(panel::StringElement, text_flags),
    GAUGE_RECORD_FIELD(panel::StringElement, character_count),
};

} // namespace

namespace {

// Reported as a problem, not thrown: unlike check, this does not stop the host from using the
// element.
std::vector<std::string> contract_problems(const panel::ElementHeader& element) {
    if (element.bitmap_id != -1)
        return {"a string element has no bitmap, so its bitmap resource id is -1, not " +
                std::to_string(element.bitmap_id)};
    return {};
}

} // namespace

// There is no blit or bitmap_ids entry, since the picture comes from the text layer and not from a
// bitmap of the module.
const ElementKind string_kind = {
    .id = panel::kString,
    .name = "string",
    .record_size = sizeof(panel::StringElement),
    .install = install,
    .update = update,
    .draw = draw,
    .describe = describe,
    .describe_state = describe_state,
    .check = check,
    .bindings = bindings,
    .contract_problems = contract_problems,
    .fields = kFields,
};

} // namespace host
