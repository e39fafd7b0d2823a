// What the quadrant's face shows a pilot, checked at the pixels that carry
// it: the throttles' reverse range and the parking-brake handle.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <utility>

#include "render.h"
#include "test_modules.h"

namespace {

constexpr COLORREF black = RGB(0, 0, 0);
constexpr COLORREF slot_dark = RGB(13, 13, 15);
constexpr COLORREF label_white = RGB(238, 238, 230);

struct InstalledGauge : test::LoadedGauge {
    explicit InstalledGauge(const char* file) : LoadedGauge(test::module_file(file)) {
        host.install();
    }
    host::Picture bitmap(std::int32_t id) const { return host::bitmap_picture(module, id).value(); }
    host::Picture render(std::initializer_list<std::pair<std::uint32_t, double>> values) {
        for (auto [token, value] : values)
            host.set_variable(token, value);
        host.update();
        return host::render_gauge(host).picture;
    }
};

// Columns [left, right) and rows [top, bottom).
struct Area {
    int left, top, right, bottom;
};

int count(const host::Picture& picture, Area area, const std::function<bool(COLORREF)>& is) {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            n += is(picture.at(x, y));
    return n;
}

std::function<bool(COLORREF)> equal_to(COLORREF colour) {
    return [colour](COLORREF pixel) { return pixel == colour; };
}

const std::function<bool(COLORREF)> drawn = [](COLORREF pixel) { return pixel != black; };

// The throttle slots' columns; a knob's stem covers its column from 18 rows
// below its top edge to 35 rows below: in full reverse (top edge at y 260)
// down to y 295.
constexpr int throttle_columns[] = {109, 155, 201};
constexpr int idle_stem_end = 254;
constexpr int reverse_stem_end = 295;

TEST(Faces, ThrottleSlotsRunThroughTheReverseRangeAndReverseStaysReadableBelowTheKnobs) {
    InstalledGauge quadrant("kestrum.gau");
    const host::Picture face = quadrant.bitmap(4096);
    const host::Picture reverse = quadrant.render({{128, -4096}, {163, -4096}, {198, -4096}});
    for (int x : throttle_columns) {
        SCOPED_TRACE(x);
        // The slot goes on from below the idle knob to below the knob in
        // full reverse, which stands in it.
        const Area reverse_range{x, idle_stem_end + 1, x + 1, reverse_stem_end + 4};
        EXPECT_EQ(count(face, reverse_range, equal_to(slot_dark)),
                  reverse_range.bottom - reverse_range.top);
        EXPECT_NE(reverse.at(x, reverse_stem_end), slot_dark);
        EXPECT_EQ(reverse.at(x, reverse_stem_end + 1), slot_dark);
        EXPECT_EQ(reverse.at(x, reverse_stem_end + 3), slot_dark);
    }
    // REVERSE is lettered below the lowest knobs, and they leave it whole.
    const Area below_knobs{89, reverse_stem_end + 1, 221, 327};
    const int lettering = count(face, below_knobs, equal_to(label_white));
    EXPECT_GT(lettering, 40);
    EXPECT_EQ(count(reverse, below_knobs, equal_to(label_white)), lettering);
}

TEST(Faces, ParkingBrakeHandleStaysInsideThePictureLevelAndTurned) {
    InstalledGauge quadrant("kestrum.gau");
    // The picture's bottom row lies on the face's last lit row (y 326) and
    // its left column on the face's left edge: a handle cut off at an edge
    // of its picture would look cut off on the face.
    for (std::int32_t id : {20480, 20483}) {
        SCOPED_TRACE(id);
        const host::Picture handle = quadrant.bitmap(id);
        const int w = handle.width(), h = handle.height();
        EXPECT_EQ(count(handle, {0, 0, 2, h}, drawn), 0);
        EXPECT_EQ(count(handle, {w - 2, 0, w, h}, drawn), 0);
        EXPECT_EQ(count(handle, {0, 0, w, 1}, drawn), 0);
        EXPECT_EQ(count(handle, {0, h - 1, w, h}, drawn), 0);
    }
    // Turned, the grip's left end rises well above the level grip's top row 25.
    EXPECT_GT(count(quadrant.bitmap(20483), {0, 0, 91, 18}, drawn), 0);
}

} // namespace
