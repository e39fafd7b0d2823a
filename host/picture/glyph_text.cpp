/*
 * Draws a line of text by copying pixel blocks saved once per character. The factory rasterises
 * each printable character alone, keeps those whose ink stays in their own cell, and then compares
 * composed samples with DrawTextA's output, giving up on the first difference. Composing finds the
 * line's start from the alignment flags and lays the blocks side by side, over a fresh background
 * or only where the text changed. Once made, the object is only read.
 */
#include "glyph_text.h"

#include <algorithm>
#include <climits>
#include <string>

#include "gdi_handles.h"

namespace host {

namespace {

// Flags that keep DrawTextA to one plain line placed in its box: no breaks,
// tabs, ellipses or prefixes it would have to work out.
constexpr UINT kOneLine =
    DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP;

// With the limit on the widest character, this bounds the scratch cell: a line of 128 and a width
// of 256 give 512 x 384 pixels with margins.
constexpr int kMaxLine = 128;

void prepare(HDC dc, const TextLook& look) {
    // The top byte of a COLORREF selects palette forms, so it is cleared to leave a plain RGB
    // value.
    SetTextColor(dc, look.text_colour & 0x00FFFFFF);
    SetBkMode(dc, TRANSPARENT);
}

// Only the first picture's size is used, so both must be equally large. Whole words are compared,
// unused top byte included.
bool same_pixels(const Picture& a, const Picture& b) {
    GdiFlush();
    return std::equal(a.pixels(), a.pixels() + std::size_t(a.width()) * a.height(), b.pixels());
}

} // namespace

void draw_text_with_gdi(const TextLook& look, std::string_view text, Picture& layer) {
    layer.fill(look.background);
    gdi::Selection selected(layer.dc(), look.font);
    prepare(layer.dc(), look);
    RECT box{0, 0, look.width, look.height};
    std::string buffer(text);
    DrawTextA(layer.dc(), buffer.data(), static_cast<int>(buffer.size()), &box, look.flags);
    GdiFlush();
}

std::unique_ptr<GlyphText> GlyphText::make(const TextLook& look) {
    if (look.flags & ~kOneLine)
        return nullptr;
    // std::make_unique could not call the private constructor.
    std::unique_ptr<GlyphText> made(new GlyphText(look));
    // The order matters: the comparison reads the glyphs, background word and line top that
    // draw_glyphs sets.
    if (!made->draw_glyphs(look) || !made->draws_as_gdi(look))
        return nullptr;
    return made;
}

// Each glyph drawn alone with room all round, where ink beyond its advance
// would show.
bool GlyphText::draw_glyphs(const TextLook& look) {
    TEXTMETRICA metrics{};
    {
        // A one-pixel picture is enough to measure the font, whose metrics decide the size of the
        // real cell.
        Picture probe(1, 1);
        gdi::Selection font(probe.dc(), look.font);
        if (!GetTextMetricsA(probe.dc(), &metrics))
            return false;
    }
    const int line = metrics.tmHeight;
    const int widest = metrics.tmMaxCharWidth;
    // Each glyph is searched for ink over some 12 line heights squared: a
    // line of a gauge's text is a few dozen pixels high, and a taller one is
    // left to DrawTextA rather than hold up its first frame.
    if (line <= 0 || line > kMaxLine || widest <= 0 || widest > 2 * line)
        return false;
    if (look.flags & DT_SINGLELINE) {
        if (look.flags & DT_VCENTER)
            line_top_ = height_ / 2 - line / 2;
        else if (look.flags & DT_BOTTOM)
            line_top_ = height_ - line;
    }
    const int margin = line;
    Picture cell(widest + 2 * margin, line + 2 * margin, look.background);
    gdi::Selection font(cell.dc(), look.font);
    prepare(cell.dc(), look);
    GdiFlush();
    // The background is read back from a filled pixel, so later comparisons use the very word that
    // the fill writes.
    background_ = cell.pixels()[0];
    std::string line_of_all;
    int extent_of_all = 0;
    for (int code = kFirst; code <= kLast; ++code) {
        const char c = static_cast<char>(code);
        SIZE size{};
        GetTextExtentPoint32A(cell.dc(), &c, 1, &size);
        // A skipped character keeps its default of not usable, so a text holding it is refused by
        // compose. The upper bound also keeps the advance inside the cell's inner width.
        if (size.cx < 0 || size.cx > widest)
            continue;
        cell.fill(look.background);
        ExtTextOutA(cell.dc(), margin, margin, 0, nullptr, &c, 1, nullptr);
        keep_glyph(glyphs_[code - kFirst], cell, margin, size.cx);
        if (glyph(c)) {
            line_of_all += c;
            extent_of_all += size.cx;
        }
    }
    // Kerning, or any other adjustment between glyphs, would show here.
    SIZE size{};
    GetTextExtentPoint32A(cell.dc(), line_of_all.data(), static_cast<int>(line_of_all.size()),
                          &size);
    return size.cx == extent_of_all;
}

// Finds the smallest box round the ink and stores only the rows it spans, each a full advance
// wide. A blank such as the space stays usable with no rows and just moves the position on.
void GlyphText::keep_glyph(Glyph& glyph, const Picture& cell, int margin, int advance) const {
    GdiFlush();
    const std::uint32_t* pixels = cell.pixels();
    int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
    for (int y = 0; y < cell.height(); ++y)
        for (int x = 0; x < cell.width(); ++x)
            if (pixels[std::size_t(y) * cell.width() + x] != background_) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    glyph.advance = advance;
    // With margin 16 and advance 9, ink must lie in columns 16 to 24. One column outside would
    // overlap a neighbour, and the character is dropped.
    glyph.usable = right < 0 || (left >= margin && right < margin + advance);
    if (!glyph.usable || right < 0)
        return;
    glyph.top = top - margin;
    glyph.rows = bottom - top + 1;
    glyph.pixels.resize(std::size_t(glyph.rows) * advance);
    for (int row = 0; row < glyph.rows; ++row)
        std::copy_n(pixels + std::size_t(top + row) * cell.width() + margin, advance,
                    glyph.pixels.begin() + std::ptrdiff_t(row) * advance);
    glyph.has_black = std::any_of(glyph.pixels.begin(), glyph.pixels.end(),
                                  [](std::uint32_t word) { return (word & 0x00FFFFFF) == 0; });
}

// DrawTextA's own drawing in the look's box against the glyphs': lines that
// fill the box, the same less their last character (the other parity of the
// room left), and every character at once, wider than the box.
bool GlyphText::draws_as_gdi(const TextLook& look) const {
    std::string all;
    for (int code = kFirst; code <= kLast; ++code)
        if (glyph(static_cast<char>(code)))
            all += static_cast<char>(code);
    std::vector<std::string> samples{all};
    std::string sample;
    int extent = 0;
    for (const char c : all) {
        const int advance = glyph(c)->advance;
        // A character wider than the box still forms a line of its own, because an empty sample is
        // never closed. The shortened copy of a one-character line is the empty text, which is
        // compared too.
        if (!sample.empty() && extent + advance > width_) {
            samples.push_back(sample);
            samples.push_back(sample.substr(0, sample.size() - 1));
            sample.clear();
            extent = 0;
        }
        sample += c;
        extent += advance;
    }
    samples.push_back(sample);
    Picture expected(width_, height_, Picture::Unfilled{});
    Picture composed(width_, height_, Picture::Unfilled{});
    bool has_black = false;
    // Both pictures are rewritten in full for each sample, so they can start unfilled.
    return std::all_of(samples.begin(), samples.end(), [&](const std::string& each) {
        draw_text_with_gdi(look, each, expected);
        return compose(each, composed, has_black) && same_pixels(expected, composed);
    });
}

const GlyphText::Glyph* GlyphText::glyph(char c) const {
    // Through unsigned char, bytes above 0x7F stay above the range instead of turning negative
    // where char is signed. The ampersand is refused without DT_NOPREFIX, since DrawTextA then
    // takes it as an underline mark.
    const auto code = static_cast<unsigned char>(c);
    if (code < kFirst || code > kLast || (c == '&' && !(flags_ & DT_NOPREFIX)))
        return nullptr;
    const Glyph& found = glyphs_[code - kFirst];
    return found.usable ? &found : nullptr;
}

int GlyphText::left_of(int extent) const {
    // The start is negative for a line wider than the box: width 50 and extent 71 give -21 / 2 =
    // -10, and paint cuts off what lies outside.
    if (flags_ & DT_CENTER)
        return (width_ - extent) / 2;
    if (flags_ & DT_RIGHT)
        return width_ - extent;
    return 0;
}

// Each character must have a usable glyph, as the pointer is not tested here; compose checks the
// texts first.
int GlyphText::extent_of(std::string_view text) const {
    int extent = 0;
    for (const char c : text)
        extent += glyph(c)->advance;
    return extent;
}

void GlyphText::paint(const Glyph& each, int x, Picture& layer, bool erase) const {
    // Clips the cell to the box: at x = -4 with advance 9 in a box 50 wide, columns 4 to 8 of the
    // glyph land on 0 to 4.
    const int from = std::max(0, -x);
    const int to = std::min(each.advance, width_ - x);
    if (from >= to)
        return;
    std::uint32_t* pixels = layer.pixels();
    for (int row = 0; row < each.rows; ++row) {
        const int y = line_top_ + each.top + row;
        if (y < 0 || y >= height_)
            continue;
        std::uint32_t* to_row = pixels + std::size_t(y) * width_ + x + from;
        if (erase)
            std::fill_n(to_row, to - from, background_);
        else
            std::copy_n(each.pixels.data() + std::size_t(row) * each.advance + from, to - from,
                        to_row);
    }
}

bool GlyphText::compose(std::string_view text, Picture& layer, bool& has_black,
                        const std::string_view* before) const {
    // Rows are addressed with the look's width, so a layer of another size is refused before any
    // pixel is written.
    if (layer.width() != width_ || layer.height() != height_)
        return false;
    // Judged from whole glyphs, so the answer may be true when the black pixels were clipped away,
    // but is not false when one is shown.
    bool black = (background_ & 0x00FFFFFF) == 0;
    for (const char c : text) {
        const Glyph* found = glyph(c);
        if (!found)
            return false;
        black = black || found->has_black;
    }
    // If the old text holds a character without a glyph, its cells cannot be located, and the
    // whole box is redrawn.
    if (before && !std::all_of(before->begin(), before->end(), [&](char c) { return glyph(c); }))
        before = nullptr;
    GdiFlush();
    has_black = black;
    const int left = left_of(extent_of(text));
    if (!before) {
        std::fill_n(layer.pixels(), std::size_t(width_) * height_, background_);
        for (int x = left; const char c : text) {
            paint(*glyph(c), x, layer, false);
            x += glyph(c)->advance;
        }
        return true;
    }
    // Cells tile the line, so erasing the old cells that change and then
    // drawing the new ones leaves the rest as it was.
    const std::string_view old = *before;
    const int old_left = left_of(extent_of(old));
    // A cell stays only if character and position both match. Right-aligned digits of equal width
    // going from 119 to 120 keep the first one, while a centred 99 growing to 100 shifts the line
    // and keeps none.
    const auto kept = [&](std::size_t i, int x, int old_x) {
        return i < old.size() && i < text.size() && old[i] == text[i] && x == old_x;
    };
    // All erasing comes before any drawing: with shifted positions, an old cell can overlap a new
    // one and would wipe what was just drawn.
    for (int pass = 0; pass < 2; ++pass) {
        const bool erase = pass == 0;
        const std::string_view line = erase ? old : text;
        // Both positions advance in both passes, whichever text is painted, so the test for kept
        // cells gives the same answer each time.
        int x = left, old_x = old_left;
        for (std::size_t i = 0; i < std::max(old.size(), text.size()); ++i) {
            const bool same = kept(i, x, old_x);
            if (i < line.size() && !same)
                paint(*glyph(line[i]), erase ? old_x : x, layer, erase);
            if (i < text.size())
                x += glyph(text[i])->advance;
            if (i < old.size())
                old_x += glyph(old[i])->advance;
        }
    }
    return true;
}

} // namespace host
