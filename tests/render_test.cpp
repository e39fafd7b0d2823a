// Drawing a gauge: needles turned toward their dial points, sliders moved by
// value x scale, icon states picking their bitmaps, text boxes, black left
// transparent over the background, enlargement, mouse-area outlines and PNG.
#include <gtest/gtest.h>

#include <fstream>

#include <windows.h>

#include <objidl.h> // before gdiplus.h, which needs it

#include <gdiplus.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "errors.h"
#include "render.h"
#include "test_modules.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr COLORREF face = RGB(100, 100, 100);
constexpr COLORREF white = RGB(255, 255, 255);
constexpr COLORREF red = RGB(200, 0, 0);
constexpr COLORREF green = RGB(0, 200, 0);
constexpr COLORREF blue = RGB(0, 0, 200);
constexpr COLORREF magenta = RGB(255, 0, 255);
constexpr COLORREF black = RGB(0, 0, 0);

enum Token : std::uint32_t { needle = 21, slider = 22, icon = 23 };

struct RenderGauge : test::LoadedGauge {
    RenderGauge() : LoadedGauge(test::fixture_module("render.gau")) { host.install(); }
    host::Picture render(std::initializer_list<std::pair<std::uint32_t, double>> values,
                         host::RenderOptions options = {}) {
        for (auto [token, value] : values)
            host.set_variable(token, value);
        host.update();
        return host::render_gauge(host, options).picture;
    }
};

std::string colour_text(COLORREF colour) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", GetRValue(colour), GetGValue(colour),
                  GetBValue(colour));
    return text;
}

#define EXPECT_COLOUR(picture, x, y, colour)                                                       \
    EXPECT_EQ(colour_text((picture).at(x, y)), colour_text(colour))                                \
        << "at (" << (x) << ", " << (y) << ")"

TEST(Render, NeedlePointsTowardTheDialPointOfItsValue) {
    RenderGauge gauge;
    const struct {
        double value;
        double degrees; // clockwise from +x about the pivot (100, 80)
    } cases[] = {
        // outside the table the end row on the value's side; NaN the first row
        {0.0, 0},  {0.5, 45},  {1.0, 90},       {1.5, 135},     {2.0, 180},
        {-3.0, 0}, {5.0, 180}, {infinity, 180}, {-infinity, 0}, {nan_value, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value));
        const host::Picture picture = gauge.render({{Token::needle, c.value}});
        const double angle = c.degrees * std::numbers::pi / 180;
        auto at_radius = [&](double radius) {
            return picture.at(static_cast<int>(std::lround(100 + radius * std::cos(angle))),
                              static_cast<int>(std::lround(80 + radius * std::sin(angle))));
        };
        EXPECT_EQ(colour_text(at_radius(10)), colour_text(white));
        EXPECT_EQ(colour_text(at_radius(37)), colour_text(white)); // near the tip
        EXPECT_EQ(colour_text(at_radius(45)), colour_text(face));  // past the tip
        EXPECT_EQ(colour_text(at_radius(-10)), colour_text(face)); // behind the pivot
    }
}

// Where the canvas pixel (x, y) comes from in the needle, by the drawing's
// definition: the pixel's centre turned back about the pivot, in SSE2
// doubles as the modules compute.
struct NeedleTurn {
    panel::Point pivot;
    double centre_x, centre_y, c, s;
    __attribute__((target("sse2,fpmath=sse"))) bool
    source(int x, int y, const host::Picture& needle, int& column, int& line) const {
        const double dx = x + 0.5 - centre_x;
        const double dy = y + 0.5 - centre_y;
        const double u = pivot.x + 0.5 + c * dx + s * dy;
        const double v = pivot.y + 0.5 - s * dx + c * dy;
        if (!(u >= 0 && v >= 0 && u < needle.width() && v < needle.height()))
            return false;
        column = static_cast<int>(u);
        line = static_cast<int>(v);
        return true;
    }
};

// The needle is turned by stepping along each row, not by the definition
// pixel by pixel: every pixel of every angle must still come out as the
// definition has it, including the angles whose coordinates fall on whole
// numbers (the right angles), all round the circle, and far out, where the turn falls back
// on the definition's doubles.
TEST(Render, TurnedNeedleTakesEveryPixelFromWhereTheTurnMapsIt) {
    RenderGauge gauge;
    panel::ElementHeader** list = gauge.module.root()->header.element_list;
    auto& needle = test::element_at<panel::NeedleElement>(gauge.module, {0});
    struct OnlyTheNeedle { // the rest of the tree and the needle put back afterwards
        panel::ElementHeader** list;
        panel::NeedleElement& needle;
        panel::ElementHeader* second = list[1];
        panel::NeedleElement kept = needle;
        std::array<panel::NeedlePoint, 3> rows = {needle.table[0], needle.table[1],
                                                  needle.table[2]};
        ~OnlyTheNeedle() {
            list[1] = second;
            needle = kept;
            std::copy(rows.begin(), rows.end(), needle.table);
        }
    } only{list, needle};
    ASSERT_EQ(needle.row_count, 3u);
    list[1] = nullptr;
    const host::Picture background = *host::bitmap_picture(gauge.module, 0x1000);
    const host::Picture bitmap = *host::bitmap_picture(gauge.module, needle.header.bitmap_id);
    constexpr std::int32_t distant = 1 << 21;
    // The table turns the needle from 0 to 180 degrees, or to -180 upside down.
    const struct {
        panel::Point position, offset, tip;
        bool upside_down;
    } cases[] = {
        {{100, 80}, {0, 2}, {40, 2}, false},
        {{37, 121}, {0, 2}, {40, 2}, false},
        {{100, 80}, {0, 2}, {40, 2}, true},
        {{150, 60}, {20, 3}, {40, 3}, true},
        {{distant + 5, 80}, {distant, 2}, {distant - 40, 2}, false},
    };
    for (const auto& c : cases) {
        needle.header.position = c.position;
        needle.header.offset = c.offset;
        needle.tip = c.tip;
        for (std::size_t i = 0; i < only.rows.size(); ++i)
            needle.table[i].dial_point.y =
                c.upside_down ? 160 - only.rows[i].dial_point.y : only.rows[i].dial_point.y;
        const panel::Point pivot = c.offset;
        const double own_direction =
            std::atan2(double(c.tip.y) - pivot.y, double(c.tip.x) - pivot.x);
        for (int step = 0; step <= 192; ++step) {
            const double value = step / 96.0;
            char trace[96];
            std::snprintf(trace, sizeof trace, "needle at (%d, %d), pivot (%d, %d), value %.6f",
                          c.position.x, c.position.y, pivot.x, pivot.y, value);
            SCOPED_TRACE(trace);
            const host::Picture picture = gauge.render({{Token::needle, value}});
            const double turn =
                *host::needle_direction(gauge.module, needle, value) - own_direction;
            const NeedleTurn definition{pivot, c.position.x + 0.5, c.position.y + 0.5,
                                        std::cos(turn), std::sin(turn)};
            int wrong = 0, drawn = 0;
            char first_wrong[32] = "";
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    COLORREF expected = background.at(x, y);
                    int column = 0, line = 0;
                    if (definition.source(x, y, bitmap, column, line) &&
                        bitmap.at(column, line) != black) {
                        expected = bitmap.at(column, line);
                        ++drawn;
                    }
                    if (picture.at(x, y) != expected && wrong++ == 0)
                        std::snprintf(first_wrong, sizeof first_wrong, "(%d, %d)", x, y);
                }
            EXPECT_EQ(wrong, 0) << "pixels unlike the definition, the first at " << first_wrong;
            EXPECT_GT(drawn, 0) << "the needle lies off the picture";
        }
    }
}

TEST(Render, NeedleDirectionInterpolatesTheAngleBetweenRows) {
    RenderGauge gauge;
    auto& needle = test::element_at<panel::NeedleElement>(gauge.module, {0});
    EXPECT_DOUBLE_EQ(*host::needle_direction(gauge.module, needle, 0.25), std::numbers::pi / 8);
    EXPECT_DOUBLE_EQ(*host::needle_direction(gauge.module, needle, 1.75), 7 * std::numbers::pi / 8);
}

TEST(Render, SliderTopEdgeStandsWhereValueTimesScalePutsIt) {
    RenderGauge gauge;
    const struct {
        double value;
        int top; // position y 100, scale -0.5
    } cases[] = {
        {0, 100}, {20, 90}, {-3, 101}, {nan_value, 100}, {1e300, 100 - 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value));
        const host::Picture picture = gauge.render({{Token::slider, c.value}});
        if (c.top >= 0 && c.top < picture.height()) {
            EXPECT_COLOUR(picture, 15, c.top, red);
            EXPECT_COLOUR(picture, 15, c.top - 1, face);
            EXPECT_COLOUR(picture, 15, c.top + 9, red);
        } else {
            EXPECT_COLOUR(picture, 15, 100, face);
        }
    }
}

TEST(Render, IconStatePicksBitmapIdPlusThreeTimesState) {
    RenderGauge gauge;
    const struct {
        double value;
        COLORREF body;
        COLORREF middle; // state 0 has a black hole there
    } cases[] = {
        {0.0, green, face},  {0.9, green, face}, {1.0, blue, blue},       {1.7, blue, blue},
        {-0.5, green, face}, // truncates to 0
        {2.0, face, face},   // state 2: the module has no bitmap 16390
        {3.0, face, face},   {-1.0, face, face}, {nan_value, face, face}, {infinity, face, face},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value));
        const host::Picture picture = gauge.render({{Token::icon, c.value}});
        EXPECT_COLOUR(picture, 161, 11, c.body);
        EXPECT_COLOUR(picture, 168, 18, c.middle);
        EXPECT_COLOUR(picture, 175, 27, magenta); // from the icon's list: drawn after it
    }
}

TEST(Render, BackgroundDrawsOpaqueAndTextBoxIsFilledWithItsColour) {
    RenderGauge gauge;
    const host::Picture picture = gauge.render({});
    EXPECT_EQ(picture.width(), 200);
    EXPECT_EQ(picture.height(), 160);
    EXPECT_COLOUR(picture, 195, 155, black);
    EXPECT_COLOUR(picture, 11, 11, RGB(0x20, 0x40, 0x80));
    EXPECT_COLOUR(picture, 68, 28, RGB(0x20, 0x40, 0x80));
    EXPECT_COLOUR(picture, 70, 30, face);
    int bright = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 70; ++x)
            bright += GetRValue(picture.at(x, y)) > 200;
    EXPECT_GT(bright, 20) << "the text \"88\" is drawn in white";
}

TEST(Render, ScaleEnlargesAndAreasAreOutlined) {
    RenderGauge gauge;
    const host::Picture plain = gauge.render({}, {.scale = 2});
    EXPECT_EQ(plain.width(), 400);
    EXPECT_COLOUR(plain, 391, 311, black);
    EXPECT_COLOUR(plain, 379, 311, face);
    const host::Picture outlined = gauge.render({}, {.scale = 2, .mouse_areas = true});
    EXPECT_COLOUR(outlined, 300, 40, RGB(255, 230, 0)); // the area's left edge
    EXPECT_COLOUR(outlined, 399, 60, RGB(0, 255, 255)); // its group's right edge
    EXPECT_THROW(host::render_gauge(gauge.host, {.scale = 0}), host::HostError);
}

// Bitmaps and text without pure black are copied row by row: the same
// pixels as leaving black out, wherever the source lands, edges included.
TEST(Render, RowCopyMatchesTransparentDrawingOfASourceWithoutBlack) {
    host::Picture source(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            source.pixels()[y * 7 + x] = 0x010203u * static_cast<std::uint32_t>(1 + y * 7 + x);
    ASSERT_FALSE(source.has_pure_black());
    const struct {
        int x, y;
    } placements[] = {{0, 0}, {3, 2}, {-2, -3}, {8, 6}, {-7, 0}, {0, -5}, {10, 0}, {-100000, 4}};
    for (const auto& at : placements) {
        SCOPED_TRACE("at (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")");
        host::Picture copied(10, 8, face);
        host::Picture keyed(10, 8, face);
        copied.draw_copy(source, at.x, at.y);
        keyed.draw_transparent(source, at.x, at.y);
        EXPECT_TRUE(std::equal(copied.pixels(), copied.pixels() + 80, keyed.pixels()));
    }
    source.pixels()[12] = 0xFF000000; // pure black whatever the top byte
    EXPECT_TRUE(source.has_pure_black());
}

// Pictures are reused once given up: a reused picture starts as a new one,
// its fill in every pixel and its device context in its first state, whether
// or not the last user changed that state.
TEST(Render, AReusedPictureStartsAsANewOne) {
    const int width = 13, height = 11; // a size no other picture here has
    HDC first_dc = nullptr;
    {
        host::Picture used(width, height, red);
        first_dc = used.dc();
        SetTextColor(used.dc(), RGB(1, 2, 3));
        SetBkMode(used.dc(), TRANSPARENT);
        SelectObject(used.dc(), GetStockObject(ANSI_FIXED_FONT));
    }
    {
        host::Picture again(width, height, green);
        ASSERT_EQ(again.dc(), first_dc) << "the picture was not reused";
        EXPECT_EQ(GetTextColor(again.dc()), RGB(0, 0, 0));
        EXPECT_EQ(GetBkMode(again.dc()), OPAQUE);
        EXPECT_NE(GetCurrentObject(again.dc(), OBJ_FONT), GetStockObject(ANSI_FIXED_FONT));
        EXPECT_COLOUR(again, 0, 0, green);
        EXPECT_COLOUR(again, width - 1, height - 1, green);
        SetTextColor(again.dc(), RGB(4, 5, 6));
        const host::Picture copy = again.copy(); // same size: from the spares, then all copied
        EXPECT_COLOUR(copy, width - 1, height - 1, green);
    }
    const host::Picture third(width, height);
    EXPECT_EQ(GetTextColor(third.dc()), RGB(0, 0, 0));
    EXPECT_COLOUR(third, 5, 5, black);
}

TEST(Render, PngKeepsEveryPixel) {
    RenderGauge gauge;
    const host::Picture picture = gauge.render({{Token::icon, 1}});
    const auto file = test::scratch_file("render.png");
    const std::vector<std::uint8_t> png = picture.png();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    Gdiplus::Bitmap loaded(file.wstring().c_str());
    ASSERT_EQ(loaded.GetLastStatus(), Gdiplus::Ok);
    ASSERT_EQ(loaded.GetWidth(), 200u);
    for (auto [x, y] : {std::pair{161, 11}, {195, 155}, {11, 11}, {50, 50}}) {
        Gdiplus::Color colour;
        loaded.GetPixel(x, y, &colour);
        EXPECT_EQ(colour_text(RGB(colour.GetR(), colour.GetG(), colour.GetB())),
                  colour_text(picture.at(x, y)));
    }
}

TEST(Render, MissingFontsMapToMetricCompatibleFaces) {
    EXPECT_EQ(host::resolve_font("Courier New", 400).face, "Liberation Mono");
    const host::FontChoice tahoma_bold = host::resolve_font("Tahoma Bold", 400);
    EXPECT_TRUE(tahoma_bold.face == "Tahoma" || tahoma_bold.face == "Liberation Sans");
    EXPECT_EQ(tahoma_bold.weight, FW_BOLD);
    EXPECT_EQ(host::resolve_font("Liberation Sans", 400).face, "Liberation Sans");
}

} // namespace
