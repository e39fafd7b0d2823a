// Smooth scaling: a picture scaled again only where it changed is the
// picture scaled whole, and left-out black never darkens the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "picture.h"
#include "scaled_drawing.h"

namespace {

bool same_runs(const std::vector<host::PixelRun>& a, const std::vector<host::PixelRun>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const host::PixelRun& x, const host::PixelRun& y) {
                          return x.x == y.x && x.length == y.length && x.opaque == y.opaque;
                      });
}

// A box of the picture filled with one colour, black a quarter of the time.
void paint_box(host::Picture& picture, std::mt19937& random) {
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int width = 1 + below(std::max(1, picture.width() / 3));
    const int height = 1 + below(std::max(1, picture.height() / 3));
    // Boxes reach the edges often: the edge pixels are read twice.
    const int x = below(4) == 0 ? picture.width() - width : below(picture.width() - width + 1);
    const int y = below(4) == 0 ? 0 : below(picture.height() - height + 1);
    const std::uint32_t colour = below(4) == 0 ? 0 : random() & 0x00FFFFFF;
    for (int row = y; row < y + height; ++row)
        std::fill_n(picture.pixels() + static_cast<std::ptrdiff_t>(row) * picture.width() + x,
                    width, colour);
}

TEST(ScaledDrawing, ScalingAgainWhatChangedGivesTheWholeScaling) {
    struct Case {
        int width, height;       // the source
        int to_width, to_height; // its box
    } const cases[] = {
        {320, 329, 640, 658}, // the sample panel's quadrant: twice its size
        {37, 23, 100, 61},    // enlarged by no whole factor
        {60, 50, 41, 33},     // reduced
        {50, 40, 50, 97},     // one side as it is
        {1, 9, 5, 20},        // a single column
    };
    std::mt19937 random(23);
    for (const Case& c : cases) {
        for (const bool black_transparent : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.width << " x " << c.height << " to " << c.to_width << " x "
                         << c.to_height << (black_transparent ? ", black left out" : ""));
            host::Picture source(c.width, c.height, RGB(200, 180, 40));
            for (int box = 0; box < 12; ++box)
                paint_box(source, random);
            host::ScaledDrawing drawing;
            host::Picture target(c.to_width, c.to_height);
            const panel::Box box{0, 0, c.to_width, c.to_height};
            for (int change = 0; change < 120; ++change) {
                // One box, two far apart, or none: a frame that changed nothing.
                for (int boxes = change % 3; boxes > 0; --boxes)
                    paint_box(source, random);
                drawing.draw(target, source, box, black_transparent);
                const host::ScaledPicture whole =
                    host::scale_smoothly(source, c.to_width, c.to_height, black_transparent);
                const host::ScaledPicture& kept = drawing.scaled();
                const auto differ = std::mismatch(kept.argb.begin(), kept.argb.end(),
                                                  whole.argb.begin(), whole.argb.end());
                ASSERT_TRUE(differ.first == kept.argb.end())
                    << "after change " << change << ", pixel "
                    << (differ.first - kept.argb.begin()) % c.to_width << ", "
                    << (differ.first - kept.argb.begin()) / c.to_width;
                ASSERT_TRUE(kept.rgb == whole.rgb) << "after change " << change;
                ASSERT_TRUE(same_runs(kept.runs, whole.runs)) << "after change " << change;
                ASSERT_TRUE(kept.row_runs == whole.row_runs) << "after change " << change;
            }
        }
    }
}

// The viewer scales only the part of the gauge in view; any part, cut off by
// the scaling's edge or not, is that part of the whole scaling, and nearest
// taps at a whole factor enlarge as Picture::scaled does.
TEST(ScaledDrawing, APartOfTheScalingIsThatPartOfTheWhole) {
    std::mt19937 random(7);
    host::Picture source(37, 23, RGB(10, 120, 230));
    for (int box = 0; box < 12; ++box)
        paint_box(source, random);
    const host::Picture enlarged = source.scaled(3);
    struct Case {
        int width, height; // the whole scaling
        bool nearest;
        int x, y, part_width, part_height;
    } const cases[] = {
        {111, 69, true, 0, 0, 111, 69},   // whole, nearest: three times
        {111, 69, true, 40, 17, 30, 30},  // inside
        {111, 69, true, 100, 60, 30, 30}, // past the right and bottom edges
        {56, 35, false, 13, 9, 20, 20},   // 1.5 times, smoothly
        {9, 6, false, 2, 1, 7, 5},        // a quarter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " from (" << c.x << ", "
                                        << c.y << ")" << (c.nearest ? ", nearest" : ""));
        const host::ScaleTaps columns = host::ScaleTaps::of(37, c.width, !c.nearest);
        const host::ScaleTaps rows = host::ScaleTaps::of(23, c.height, !c.nearest);
        host::Picture part(c.part_width, c.part_height, RGB(1, 2, 3));
        host::draw_scaled_part(part, source, columns, rows, c.x, c.y);
        const host::ScaledPicture whole = host::scale_smoothly(source, c.width, c.height, false);
        for (int y = 0; y < c.part_height; ++y) {
            for (int x = 0; x < c.part_width; ++x) {
                const int at_x = c.x + x;
                const int at_y = c.y + y;
                std::uint32_t expected = 0x010203; // beyond the scaling: left as it was
                if (at_x < c.width && at_y < c.height)
                    expected = c.nearest ? enlarged.pixels()[at_y * enlarged.width() + at_x]
                                         : whole.rgb[std::size_t(at_y) * c.width + at_x];
                ASSERT_EQ(part.pixels()[y * c.part_width + x], expected)
                    << "at (" << x << ", " << y << ")";
            }
        }
    }
}

// The viewer's kept view, after each change of its source, is what scaling
// that part afresh gives: at whole zooms and fractions, scrolled or not.
TEST(ScaledDrawing, AKeptViewScalesAgainOnlyWhatChangedAndStaysExact) {
    struct Case {
        int width, height; // the whole scaling of a 37 x 23 source
        bool smooth;
        RECT view;
    } const cases[] = {
        {74, 46, false, {0, 0, 74, 46}},         // twice, whole
        {74, 46, false, {21, 13, 61, 40}},       // twice, scrolled
        {56, 35, true, {5, 3, 45, 35}},          // 1.5 times
        {9, 6, true, {0, 0, 9, 6}},              // a quarter
        {592, 368, false, {300, 200, 400, 368}}, // 16 times, past the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " from (" << c.view.left
                                        << ", " << c.view.top << ")");
        std::mt19937 random(11);
        host::Picture source(37, 23, RGB(10, 120, 230));
        host::ScaledView view;
        const host::ScaleTaps columns = host::ScaleTaps::of(37, c.width, c.smooth);
        const host::ScaleTaps rows = host::ScaleTaps::of(23, c.height, c.smooth);
        for (int change = 0; change < 40; ++change) {
            SCOPED_TRACE(testing::Message() << "change " << change);
            paint_box(source, random);
            const host::Picture& kept = view.draw(source, c.width, c.height, c.smooth, c.view);
            host::Picture fresh(kept.width(), kept.height(), RGB(1, 2, 3));
            host::draw_scaled_part(fresh, source, columns, rows, c.view.left, c.view.top);
            ASSERT_TRUE(std::equal(kept.pixels(), kept.pixels() + kept.width() * kept.height(),
                                   fresh.pixels()));
        }
    }
}

TEST(ScaledDrawing, EdgesBesideLeftOutBlackKeepTheColourDrawn) {
    // Red, red, black, black, enlarged twice: the pixels about the edge are
    // partly covered red, not a darker red.
    host::Picture source(4, 1);
    std::fill_n(source.pixels(), 2, 0x00FF0000);
    const host::ScaledPicture left_out = host::scale_smoothly(source, 8, 1, true);
    const std::vector<std::uint32_t> expected = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xBFFF0000,
                                                 0x40FF0000, 0,          0,          0};
    EXPECT_EQ(left_out.argb, expected);
    // Drawn whole, black is blended in.
    const host::ScaledPicture kept = host::scale_smoothly(source, 8, 1, false);
    EXPECT_EQ(kept.argb[3], 0xFFBF0000);
    EXPECT_EQ(kept.argb[4], 0xFF400000);
}

} // namespace
