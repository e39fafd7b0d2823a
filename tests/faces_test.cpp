// What the gauges' faces show a pilot, checked at the pixels that carry it:
// the quadrant's throttle slots and parking-brake handle, and for every
// element whose state picks its picture, what each state must show.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_numbers.h"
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

// What a state's picture shows, judged by its colours over an area where
// the element is drawn: a lamp lit or dark, a lens green or hatched, a
// handle there or not.
using Look = testing::AssertionResult (*)(const host::Picture&, Area);

int red_of(COLORREF c) {
    return GetRValue(c);
}
int green_of(COLORREF c) {
    return GetGValue(c);
}
int blue_of(COLORREF c) {
    return GetBValue(c);
}
int darkest(COLORREF c) {
    return std::min({red_of(c), green_of(c), blue_of(c)});
}
int brightest(COLORREF c) {
    return std::max({red_of(c), green_of(c), blue_of(c)});
}

std::string colour_text(COLORREF c) {
    std::ostringstream text;
    text << "(" << red_of(c) << ", " << green_of(c) << ", " << blue_of(c) << ")";
    return text.str();
}

// Every pixel of the area is `is`; else the first that is not, named.
testing::AssertionResult every_pixel(const host::Picture& picture, Area area, const char* what,
                                     const std::function<bool(COLORREF)>& is) {
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (!is(picture.at(x, y)))
                return testing::AssertionFailure() << "not " << what << " at (" << x << ", " << y
                                                   << "): " << colour_text(picture.at(x, y));
    return testing::AssertionSuccess();
}

Area middle_of(Area area, int half) {
    const int x = (area.left + area.right) / 2, y = (area.top + area.bottom) / 2;
    return {x - half, y - half, x + half + 1, y + half + 1};
}

const std::function<bool(COLORREF)> light_grey = [](COLORREF c) { return darkest(c) >= 100; };
const std::function<bool(COLORREF)> unlit = [](COLORREF c) { return brightest(c) < 100; };
const std::function<bool(COLORREF)> red = [](COLORREF c) {
    return red_of(c) >= 150 && green_of(c) < 90 && blue_of(c) < 90;
};
const std::function<bool(COLORREF)> green = [](COLORREF c) {
    return green_of(c) >= red_of(c) + 60 && green_of(c) >= blue_of(c) + 60;
};

// A lit lamp glows: white at its centre, warm (red over green over blue)
// three quarters of the way to its rim.
testing::AssertionResult lit_lamp(const host::Picture& picture, Area lamp) {
    if (auto centre = every_pixel(picture, middle_of(lamp, 3), "a bright centre",
                                  [](COLORREF c) { return darkest(c) >= 235; });
        !centre)
        return centre;
    const int y = (lamp.top + lamp.bottom) / 2, x = (lamp.left + lamp.right) / 2;
    const int ring = (lamp.right - lamp.left) * 3 / 8;
    for (int side : {-1, 1})
        if (auto warm = every_pixel(
                picture, {x + side * ring - 1, y - 1, x + side * ring + 2, y + 2}, "warm light",
                [](COLORREF c) {
                    return red_of(c) >= 230 && red_of(c) >= green_of(c) + 30 &&
                           green_of(c) >= blue_of(c) + 30;
                });
            !warm)
            return warm;
    return testing::AssertionSuccess();
}

// An unlit lamp is its red lens: red, nowhere near white, over the whole
// middle of the lamp.
testing::AssertionResult unlit_lamp(const host::Picture& picture, Area lamp) {
    return every_pixel(picture, middle_of(lamp, 20), "the red lens", [](COLORREF c) {
        return red_of(c) >= 50 && red_of(c) < 220 && green_of(c) * 2 <= red_of(c) &&
               blue_of(c) * 2 <= red_of(c);
    });
}

// The mismatch light lit: pure red round its centre.
testing::AssertionResult red_light(const host::Picture& picture, Area light) {
    return every_pixel(picture, middle_of(light, 5), "a red light", [](COLORREF c) {
        return red_of(c) >= 240 && green_of(c) < 20 && blue_of(c) < 20;
    });
}

// Dark: nothing lit anywhere in the area.
testing::AssertionResult dark(const host::Picture& picture, Area area) {
    return every_pixel(picture, area, "dark", [](COLORREF c) { return brightest(c) < 30; });
}

// A gear light's lens (the area): lettered from its 7th row down, and
// hatched, for a leg in transit, over its upper 9 rows.
constexpr int kAboveLettering = 6;
constexpr int kFlagRows = 9;

testing::AssertionResult green_lens(const host::Picture& picture, Area lens) {
    return every_pixel(picture, {lens.left, lens.top, lens.right, lens.top + kAboveLettering},
                       "a green lens", green);
}

testing::AssertionResult dark_lens(const host::Picture& picture, Area lens) {
    return every_pixel(picture, lens, "a dark lens", unlit);
}

// Hatched: red and black bars across the upper part, the rest dark.
testing::AssertionResult hatched_lens(const host::Picture& picture, Area lens) {
    const Area flag{lens.left, lens.top, lens.right, lens.top + kFlagRows};
    const int bars = count(picture, flag, red);
    const int gaps = count(picture, flag, [](COLORREF c) { return brightest(c) < 30; });
    const int area = (flag.right - flag.left) * (flag.bottom - flag.top);
    if (bars < area / 4 || gaps < area / 4)
        return testing::AssertionFailure() << "not red and black bars: " << bars << " red and "
                                           << gaps << " black of " << area << " pixels";
    return every_pixel(picture, {lens.left, flag.bottom, lens.right, lens.bottom},
                       "a dark lens below the bars", unlit);
}

// A handle's light grey metal over the whole area, or none of it.
testing::AssertionResult handle(const host::Picture& picture, Area area) {
    return every_pixel(picture, area, "the handle", light_grey);
}

testing::AssertionResult no_handle(const host::Picture& picture, Area area) {
    return every_pixel(picture, area, "the face without the handle",
                       [](COLORREF c) { return !light_grey(c); });
}

// The parking-brake grip, turned, rises into the area; level, it stays
// below it.
testing::AssertionResult grip_turned(const host::Picture& picture, Area area) {
    if (count(picture, area, red) < 40)
        return testing::AssertionFailure() << "no turned red grip";
    return testing::AssertionSuccess();
}

testing::AssertionResult grip_level(const host::Picture& picture, Area area) {
    return every_pixel(picture, area, "the face above the level grip",
                       [](COLORREF c) { return !red(c); });
}

struct Shown {
    const char* element;
    Area area;
    Look look;
};

struct StateCase {
    const char* module;
    std::vector<std::pair<std::uint32_t, double>> values;
    std::vector<Shown> shows;
};

// The low-oil-pressure lamps (81 x 80 at x 11, 106 and 201, y 6).
constexpr Area oil_lamps[] = {{11, 6, 92, 86}, {106, 6, 187, 86}, {201, 6, 282, 86}};
// The mismatch light (38 x 38 at 150, 35).
constexpr Area mismatch_light{150, 35, 188, 73};
// The gear lights' lenses, centre, left and right, inside their rims: the
// lights are 28 x 24 at (266, 4), (248, 30) and (284, 30).
constexpr Area lens_of(int x, int y) {
    return {x + 5, y + 3, x + 24, y + 21};
}
constexpr Area gear_lenses[] = {lens_of(266, 4), lens_of(248, 30), lens_of(284, 30)};
// The gear lever's wheel (columns 267 to 297): rows 70 to 76 hold its top
// when up, the face when down; its stem reaches rows 140 to 144 only when
// down.
constexpr Area lever_top{276, 70, 290, 77};
constexpr Area lever_stem_end{280, 140, 286, 145};
// The spoiler handle's knob middle at RET, ARM and EXT: 52 and 105 rows
// below RET.
constexpr Area spoiler_knob_at_ret{15, 29, 28, 40};
constexpr Area spoiler_knob_at_arm{15, 29 + 52, 28, 40 + 52};
constexpr Area spoiler_knob_at_ext{15, 29 + 105, 28, 40 + 105};
// Above the level parking-brake grip, which the turned grip rises into.
constexpr Area above_brake_grip{0, 262, 30, 280};

using namespace panel;

const StateCase state_cases[] = {
    {"vd_low_oil_press.gau",
     {{token::oil_pressure_1, 0}, {token::oil_pressure_2, 11000}, {token::oil_pressure_3, 10999}},
     {{"engine 1 low", oil_lamps[0], lit_lamp},
      {"engine 2 at 11000", oil_lamps[1], unlit_lamp},
      {"engine 3 low", oil_lamps[2], lit_lamp}}},
    {"vd_low_oil_press.gau",
     {{token::oil_pressure_1, 20000}, {token::oil_pressure_2, 0}, {token::oil_pressure_3, 11000}},
     {{"engine 1 at 20000", oil_lamps[0], unlit_lamp},
      {"engine 2 low", oil_lamps[1], lit_lamp},
      {"engine 3 at 11000", oil_lamps[2], unlit_lamp}}},
    {"ORV.Barowin.gau",
     {{token::reference_pressure, 1013}, {token::barometric_setting, 1013 * 16}},
     {{"setting equal to the reference", mismatch_light, dark}}},
    {"ORV.Barowin.gau",
     {{token::reference_pressure, 1013}, {token::barometric_setting, 1000 * 16}},
     {{"setting unlike the reference", mismatch_light, red_light}}},
    {"kestrum.gau",
     {{token::gear_position_centre, position::down},
      {token::gear_position_left, 8000},
      {token::gear_position_right, position::up}},
     {{"centre leg down", gear_lenses[0], green_lens},
      {"left leg in transit", gear_lenses[1], hatched_lens},
      {"right leg up", gear_lenses[2], dark_lens}}},
    {"kestrum.gau",
     {{token::gear_position_centre, position::up},
      {token::gear_position_left, position::down},
      {token::gear_position_right, 1}},
     {{"centre leg up", gear_lenses[0], dark_lens},
      {"left leg down", gear_lenses[1], green_lens},
      {"right leg in transit", gear_lenses[2], hatched_lens}}},
    {"kestrum.gau",
     {{token::gear_position_centre, 16382},
      {token::gear_position_left, position::up},
      {token::gear_position_right, position::down}},
     {{"centre leg in transit", gear_lenses[0], hatched_lens},
      {"left leg up", gear_lenses[1], dark_lens},
      {"right leg down", gear_lenses[2], green_lens}}},
    {"kestrum.gau",
     {{token::gear_lever, position::up}, {token::parking_brake, position::up}},
     {{"gear lever up: its wheel at the top", lever_top, handle},
      {"gear lever up: no stem at the bottom", lever_stem_end, no_handle},
      {"brake released", above_brake_grip, grip_level}}},
    {"kestrum.gau",
     {{token::gear_lever, position::down}, {token::parking_brake, position::down}},
     {{"gear lever down: no wheel at the top", lever_top, no_handle},
      {"gear lever down: its stem at the bottom", lever_stem_end, handle},
      {"brake set", above_brake_grip, grip_turned}}},
    {"kestrum.gau",
     {{token::spoiler_handle, position::up}},
     {{"spoiler RET: its knob by RET", spoiler_knob_at_ret, handle},
      {"spoiler RET: none by ARM", spoiler_knob_at_arm, no_handle},
      {"spoiler RET: none by EXT", spoiler_knob_at_ext, no_handle}}},
    {"kestrum.gau",
     {{token::spoiler_handle, position::spoiler_armed}},
     {{"spoiler armed: none by RET", spoiler_knob_at_ret, no_handle},
      {"spoiler armed: its knob by ARM", spoiler_knob_at_arm, handle},
      {"spoiler armed: none by EXT", spoiler_knob_at_ext, no_handle}}},
    {"kestrum.gau",
     {{token::spoiler_handle, position::down}},
     {{"spoiler EXT: none by RET", spoiler_knob_at_ret, no_handle},
      {"spoiler EXT: none by ARM", spoiler_knob_at_arm, no_handle},
      {"spoiler EXT: its knob by EXT", spoiler_knob_at_ext, handle}}},
};

TEST(Faces, EachStateShowsWhatItMeans) {
    for (const StateCase& c : state_cases) {
        InstalledGauge gauge(c.module);
        for (auto [token, value] : c.values)
            gauge.host.set_variable(token, value);
        gauge.host.update();
        const host::Picture face = host::render_gauge(gauge.host).picture;
        for (const Shown& shown : c.shows)
            EXPECT_TRUE(shown.look(face, shown.area)) << c.module << ", " << shown.element;
    }
}

} // namespace
