// Text composed from kept glyphs is DrawTextA's drawing pixel for pixel, on
// the gauges' fonts and boxes; what cannot be composed is left to DrawTextA.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "glyph_text.h"
#include "picture.h"
#include "render_cache.h"
#include "test_modules.h"
#include "text_layer.h"

namespace {

using host::Picture;

struct Style {
    const char* name;
    host::FontRequest request;
    std::uint32_t text_colour;
    std::uint32_t background;
    UINT flags;
    bool composed = true; // else every text is left to DrawTextA
};

constexpr UINT kCentredLine = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

// The gauges' string elements as their records ask, then the same font in the
// other places a line can take in its box.
// clang-format off
const Style kStyles[] = {
    {"barometric window", {"Courier New", 400, 1, 5, 125, 60}, 0xF0F0F0, 0x5C5C5C, kCentredLine},
    {"EPR readout",       {"Tahoma Bold", 400, 1, 3, 103, 44}, 0xE7FFFF, 0x5C5C5C, kCentredLine},
    {"render fixture",    {"Courier New", 400, 1, 4, 60, 21},  0xFFFFFF, 0x804020, kCentredLine},
    {"left, bottom",      {"Courier New", 400, 1, 5, 125, 61}, 0xF0F0F0, 0x5C5C5C,
     DT_SINGLELINE | DT_BOTTOM},
    {"right, top, lines", {"Tahoma Bold", 400, 1, 3, 103, 45}, 0xE7FFFF, 0x5C5C5C, DT_RIGHT},
    {"black, no prefix",  {"Courier New", 700, 1, 6, 87, 33},  0x000000, 0xFFFFFF,
     kCentredLine | DT_NOPREFIX},
    {"wrapped words",     {"Courier New", 400, 1, 5, 125, 60}, 0xF0F0F0, 0x5C5C5C,
     DT_CENTER | DT_WORDBREAK, false},
    {"ellipsis",          {"Courier New", 400, 1, 5, 125, 60}, 0xF0F0F0, 0x5C5C5C,
     kCentredLine | DT_END_ELLIPSIS, false},
    {"a tall line",       {"Courier New", 400, 1, 3, 600, 300}, 0xF0F0F0, 0x5C5C5C,
     kCentredLine, false},
};
// clang-format on

std::string printable() {
    std::string all;
    for (char c = 0x20; c <= 0x7E; ++c)
        all += c;
    return all;
}

std::vector<std::string> texts() {
    // clang-format off
    std::vector<std::string> all = {
        "", "29.92", "-9.99", "99.99", " 1013", "-----", "99999", "-9999", "140", " 80", "240",
        "0", "00000", "W", "i", "a&b", "&&", "tab\tbed", "\xB0" "C", "\x7F", printable(),
        std::string(256, 'W'), // the largest buffer a record may ask for, full
    };
    // clang-format on
    for (char c = 0x20; c <= 0x7E; ++c)
        all.emplace_back(1, c);
    return all;
}

// What composing refuses whatever the font: control and non-ASCII
// characters, and '&', which DrawTextA reads as a prefix unless told not to.
// A font may refuse a glyph more, whose ink reaches past its advance.
bool composable(const std::string& text, UINT flags) {
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return c >= 0x20 && c <= 0x7E && (c != '&' || (flags & DT_NOPREFIX));
    });
}

// What the gauges write.
bool numeric(const std::string& text) {
    return text.find_first_not_of(" -.0123456789") == std::string::npos;
}

// Fitted once a request, as the render cache keeps them.
const host::FittedFont& fitted(const host::FontRequest& request) {
    static std::map<host::FontRequest, host::FittedFont> fonts;
    auto found = fonts.find(request);
    if (found == fonts.end())
        found = fonts.emplace(request, host::fit_font(request)).first;
    return found->second;
}

host::TextLook look_of(const Style& style, const host::FittedFont& font) {
    return {font.handle.get(), style.request.width, style.request.height,
            style.text_colour, style.background,    style.flags};
}

// "" when the pictures match, else where they first differ and how many do.
std::string difference(const Picture& expected, const Picture& got) {
    GdiFlush();
    const std::size_t size = std::size_t(expected.width()) * expected.height();
    std::size_t count = 0, first = size;
    for (std::size_t i = 0; i < size; ++i)
        if (expected.pixels()[i] != got.pixels()[i]) {
            first = std::min(first, i);
            ++count;
        }
    if (!count)
        return "";
    return std::to_string(count) + " pixels differ, the first at (" +
           std::to_string(first % expected.width()) + ", " +
           std::to_string(first / expected.width()) + ")";
}

TEST(TextDrawing, ComposedTextIsDrawTextPixelForPixel) {
    for (const Style& style : kStyles) {
        SCOPED_TRACE(style.name);
        const host::FittedFont font = host::fit_font(style.request);
        const host::TextLook look = look_of(style, font);
        const auto glyphs = host::GlyphText::make(look);
        ASSERT_EQ(bool(glyphs), style.composed);
        if (!glyphs)
            continue;
        const int width = style.request.width, height = style.request.height;
        Picture expected(width, height, Picture::Unfilled{});
        Picture composed(width, height, Picture::Unfilled{});
        for (const std::string& text : texts()) {
            SCOPED_TRACE("text \"" + text + "\"");
            host::draw_text_with_gdi(look, text, expected);
            bool has_black = false;
            const bool done = glyphs->compose(text, composed, has_black);
            ASSERT_TRUE(done || !numeric(text));
            ASSERT_TRUE(!done || composable(text, style.flags));
            if (!done)
                continue;
            EXPECT_EQ(difference(expected, composed), "");
            if (!has_black) {
                EXPECT_FALSE(expected.has_pure_black());
            }
        }
    }
}

// Through the string element's own path: the layer of the text before is
// reused and only the glyphs that changed drawn again, texts move between
// composing and DrawTextA, and the box and the look change.
TEST(TextDrawing, ChangingTextsDrawWhatDrawTextDraws) {
    const host::GaugeModule module(test::module_file("ORV.Barowin.gau"));
    host::RenderCache cache(module);
    const Style& baro = kStyles[0];
    const Style& epr = kStyles[1];
    Style wider = baro;
    wider.request.width = 131;
    const struct {
        const Style& style;
        const char* text;
    } steps[] = {
        // clang-format off
        {baro, "29.92"}, {baro, "29.93"}, {baro, "30.01"}, {baro, "a&b"}, {baro, "-----"},
        {baro, " 1013"}, {baro, "1013"}, {baro, "10135"}, {baro, ""}, {baro, "99.99"},
        {wider, " 1013"}, {wider, "\xB0"}, {wider, "1.2"}, {baro, "99.99"},
        {epr, "140"}, {epr, "141"}, {epr, " 99"}, {epr, "111"}, {epr, "1"}, {epr, "2_0"},
        {epr, "240"}, {epr, "8"}, {epr, "WWWWWWWWWWWW"}, {epr, "80"},
        // clang-format on
    };
    std::optional<host::DrawnText> last;
    for (const auto& step : steps) {
        const Style& style = step.style;
        SCOPED_TRACE(std::string(style.name) + ", text \"" + step.text + "\"");
        const host::FittedFont& font = fitted(style.request);
        host::DrawnText wanted{style.request,    step.text,   style.text_colour,
                               style.background, style.flags, std::nullopt};
        host::draw_text_layer(cache, font, wanted, std::move(last));
        Picture expected(style.request.width, style.request.height, Picture::Unfilled{});
        host::draw_text_with_gdi(look_of(style, font), step.text, expected);
        ASSERT_TRUE(wanted.layer);
        EXPECT_EQ(difference(expected, *wanted.layer), "");
        if (!wanted.layer_has_black) {
            EXPECT_FALSE(expected.has_pure_black());
        }
        last = std::move(wanted);
    }
}

} // namespace
