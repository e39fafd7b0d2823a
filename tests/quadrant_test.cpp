// The "kestrum" throttle quadrant as the host loads it: its tree, its
// callbacks, its mouse areas and handlers, and its bitmaps. Its element
// records are in tests/golden/kestrum.json (golden_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "host_numbers.h"
#include "render.h"
#include "test_modules.h"

using host::EventSource;
using host::HostCall;
using host::Operation;
using host::SentEvent;
using host::word;
using test::Build;
using namespace panel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The extremes feed the throttle handlers positions and heights at which 32-bit arithmetic would
// overflow.
constexpr std::int32_t kMinInt = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();

// Element paths below the background.
const std::initializer_list<int> kBrakePath = {0};
// Each path is a list of indexes, one per level: the first picks from the background's list, the
// second from that element's own list. {0, 4} is thus the fifth lever under the parking brake.
const std::initializer_list<int> kGearLeverPath = {1};
const std::initializer_list<int> kLightCenterPath = {2};
const std::initializer_list<int> kLightLeftPath = {3};
const std::initializer_list<int> kLightRightPath = {4};
const std::initializer_list<int> kThrottle1Path = {0, 0};
const std::initializer_list<int> kSpoilerPath = {0, 4};

// Mouse rows with handlers.
constexpr int kThrottle1Row = 2;
// Rows are indexes into the whole mouse list, counting the rows that open and close groups.
// Throttles 2 and 3 follow throttle 1 directly, so kThrottle1Row + 0, 1 or 2 reaches all three.
constexpr int kBrakeRow = 11;

// Loads the module but does not install it, for tests that look at its static records and
// resources or drive the install themselves. googletest builds a new fixture object for each test
// and each build.
class Quadrant : public testing::TestWithParam<Build> {
  protected:
    Quadrant() : gauge(test::module_file("kestrum.gau", GetParam())) {}

    panel::StaticImageElement* root() const { return gauge.module.root(); }
    template <class Record> Record& at(std::initializer_list<int> path) const {
        return test::element_at<Record>(gauge.module, path);
    }
    // The value the element showed after an update with the variable set.
    double shown(std::initializer_list<int> path, std::uint32_t token, double value) {
        // The order matters: the update carries the new variable into the element, and the state
        // read afterwards is the result of that update. Reading without the update would show the
        // earlier value.
        h.set_variable(token, value);
        h.update();
        return h.state(test::element_at(gauge.module, path))->value;
    }
    // Writes into the module's own image record, where the throttle handlers find the height they
    // scale by. The change stays until the next call, so tests set it before each handler call
    // that depends on it.
    void set_background_height(std::int32_t height) { root()->image->size.y = height; }
    // Calls a row's handler as the host would, with the position relative
    // to the area; returns what it sent.
    std::vector<SentEvent> call_handler(int row, std::int32_t x, std::int32_t y) {
        const panel::MouseRect& area = h.mouse_list()[row];
        // The event log keeps growing over a test, so its length before the call marks where this
        // call's own events begin.
        const std::size_t before = h.events().size();
        // Starts at -1 so that the check for 0 below proves that the handler ran and returned 0,
        // even when it sends nothing.
        std::int32_t result = -1;
        panel::MousePosition position{x, y};
        // The handler gets the flags of its own row, so a throttle sees left_held and the brake
        // left_click.
        h.run_module_code([&] { result = area.handler(&position, area.mouse_flags); });
        EXPECT_EQ(result, 0);
        return {h.events().begin() + static_cast<std::ptrdiff_t>(before), h.events().end()};
    }

    // Must stay declared before h: members are initialised in declaration order, and h binds to
    // the host inside gauge.
    test::LoadedGauge gauge;
    host::GaugeHost& h = gauge.host;
};

// Runs each test of the suite twice, once against the release module and once against the checked
// one, with the build's name in the test's name.
INSTANTIATE_TEST_SUITE_P(Builds, Quadrant, testing::Values(Build::release, Build::checked),
                         [](const auto& info) { return test::build_name(info.param); });

// Adds the install, for tests that need the mouse list, updates or clicks. The base constructor
// runs first, so the module is already loaded when install is called.
class InstalledQuadrant : public Quadrant {
  protected:
    InstalledQuadrant() { h.install(); }
};

// googletest instantiates by suite name, so the derived fixture needs its own line; the one for
// Quadrant does not cover it.
INSTANTIATE_TEST_SUITE_P(Builds, InstalledQuadrant, testing::Values(Build::release, Build::checked),
                         [](const auto& info) { return test::build_name(info.param); });

TEST_P(Quadrant, HeaderNamesTheGaugeWithSizeWord100) {
    EXPECT_EQ(gauge.module.name(), "kestrum");
    EXPECT_EQ(gauge.module.header().size_word, 100);
}

TEST_P(Quadrant, LeversHangUnderTheParkingBrakeTheRestUnderTheBackground) {
    // Follows an array of element pointers up to its null end. An element without a list gives an
    // empty vector, because p itself is tested first.
    auto list_of = [&](panel::ElementHeader& element) {
        std::vector<panel::ElementHeader*> list;
        for (panel::ElementHeader** p = element.element_list; p && *p; ++p)
            list.push_back(*p);
        return list;
    };
    auto& background = root()->header;
    auto& brake = *test::element_at(gauge.module, kBrakePath);
    const std::vector<panel::ElementHeader*> top = list_of(background);
    // An assertion that stops the test, because the lines below index top[0] to top[4].
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(top[0], &brake);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(top[i]->kind, panel::kIcon);
    const std::vector<panel::ElementHeader*> levers = list_of(brake);
    ASSERT_EQ(levers.size(), 5u);
    for (panel::ElementHeader* lever : levers) {
        EXPECT_EQ(lever->kind, panel::kSlider);
        // A lever has no list at all, a null pointer rather than an empty array.
        EXPECT_EQ(lever->element_list, nullptr);
    }
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(top[i]->element_list, nullptr);
}

TEST_P(Quadrant, SliderTravelComesOutInWholePixels) {
    const auto& throttle = at<panel::SliderElement>(kThrottle1Path);
    const auto& flaps = at<panel::SliderElement>({0, 3});
    const auto& spoiler = at<panel::SliderElement>(kSpoilerPath);
    // Works out where the slider's top edge lands: its resting position plus value times scale.
    // For the throttle, 218 at 0 and 48 at 16384 mean 170 pixels upward, so -4096 goes a quarter
    // of that the other way: 218 + 42.5 = 260.5.
    auto top_edge = [](const panel::SliderElement& slider, double value) {
        return slider.header.position.y + value * slider.y.scale;
    };
    EXPECT_EQ(top_edge(throttle, 0), 218.0);
    EXPECT_EQ(top_edge(throttle, 16384), 48.0);
    EXPECT_EQ(top_edge(throttle, -4096), 260.5);
    EXPECT_EQ(top_edge(flaps, 16384), 286.0);
    // Half travel lands on half of the 105 pixels between 14 and 119: 14 + 52.5 = 66.5. The
    // comparisons can be exact because the divisor 16384 is a power of two, which doubles
    // represent without rounding.
    EXPECT_EQ(top_edge(spoiler, 8192), 66.5);
    EXPECT_EQ(top_edge(spoiler, 16384), 119.0);
}

TEST_P(Quadrant, InstallHandsOverTheMouseListAfterTheTreeAndKillTakesItBackFirst) {
    // The argument is an arbitrary marker; it must come back unchanged as the second argument of
    // list_install.
    h.install(0x5A5A);
    const std::uint32_t background = word(root());
    const std::uint32_t header = word(&gauge.module.header());
    ASSERT_NE(root()->image, nullptr);
    ASSERT_EQ(h.calls().size(), 3u);
    // The list's address is known only from the recorded call, so it is taken from there and then
    // checked to lie, with all 25 rows, inside the module.
    const std::uint32_t list = h.calls()[1].arguments.at(0);
    EXPECT_TRUE(
        gauge.module.contains(reinterpret_cast<void*>(list), 25 * sizeof(panel::MouseRect)));
    // The last argument of mouse_list_install is the address of the background image's size, not
    // the size itself.
    const std::vector<HostCall> install = {
        {Operation::list_install, {background, 0x5A5A}},
        {Operation::mouse_list_install, {list, header, word(&root()->image->size)}},
        {Operation::mouse_list_register, {list, header}},
    };
    EXPECT_EQ(h.calls(), install);
    EXPECT_TRUE(h.mouse_list_registered());

    // Empties the log so that the kill's calls are compared on their own. They must undo the
    // install in reverse: the mouse list goes while the element tree is still installed.
    h.clear_log();
    h.kill();
    const std::vector<HostCall> kill = {
        {Operation::mouse_list_unregister, {list, header}},
        {Operation::list_kill, {background}},
    };
    EXPECT_EQ(h.calls(), kill);
    EXPECT_FALSE(h.mouse_list_registered());
}

TEST_P(InstalledQuadrant, MouseListRowsHoldTheirValues) {
    struct Row {
        // 1 opens a group, 2 is an area inside it, 3 closes the group and 0 ends the list.
        std::uint32_t kind;
        // An area's box is relative to its group's box. Throttle 1 starts at y 0 inside a group at
        // y 49, so a click at background y 149 reaches its handler as y 100.
        panel::Box box;
        std::int32_t cursor;
        std::uint32_t help_id;
        std::uint32_t flags;
        std::uint32_t event_id;
        // Only the presence of a handler is listed, since its address depends on the build. Rows
        // without one that are still clickable carry an event_id instead.
        bool handler;
    };
    // clang-format off
    const Row rows[] = {
        {1, {0, 0, 0, 0},        cursor::none,       0,                   0,                      0,                      false}, // outermost
        {1, {89, 49, 132, 232},  cursor::none,       help::throttles,     0,                      0,                      false}, // throttles
        {2, {0, 0, 40, 232},     cursor::hand,       0,                   mouse_flag::left_held,  0,                      true },
        {2, {46, 0, 40, 232},    cursor::hand,       0,                   mouse_flag::left_held,  0,                      true },
        {2, {92, 0, 40, 232},    cursor::hand,       0,                   mouse_flag::left_held,  0,                      true },
        {3, {0, 0, 0, 0},        cursor::none,       0,                   0,                      0,                      false},
        {1, {250, 170, 44, 142}, cursor::none,       help::flaps,         0,                      0,                      false}, // flaps
        {2, {0, 0, 44, 60},      cursor::up_arrow,   0,                   mouse_flag::left_click, event::flaps_up,        false},
        {2, {0, 82, 44, 60},     cursor::down_arrow, 0,                   mouse_flag::left_click, event::flaps_down,      false},
        {3, {0, 0, 0, 0},        cursor::none,       0,                   0,                      0,                      false},
        {1, {0, 262, 91, 65},    cursor::none,       help::parking_brake, 0,                      0,                      false}, // parking brake
        {2, {0, 0, 91, 65},      cursor::hand,       0,                   mouse_flag::left_click, 0,                      true },
        {3, {0, 0, 0, 0},        cursor::none,       0,                   0,                      0,                      false},
        {1, {1, 14, 54, 166},    cursor::none,       help::spoiler,       0,                      0,                      false}, // spoiler
        {2, {0, 12, 54, 34},     cursor::up_arrow,   0,                   mouse_flag::left_click, event::spoiler_retract, false},
        {2, {0, 80, 54, 26},     cursor::hand,       0,                   mouse_flag::left_click, event::spoiler_arm,     false},
        {2, {0, 132, 54, 34},    cursor::down_arrow, 0,                   mouse_flag::left_click, event::spoiler_extend,  false},
        {3, {0, 0, 0, 0},        cursor::none,       0,                   0,                      0,                      false},
        {1, {248, 68, 52, 75},   cursor::none,       help::gear_lever,    0,                      0,                      false}, // gear lever
        {2, {0, 0, 52, 75},      cursor::hand,       0,                   mouse_flag::left_click, event::gear_toggle,     false},
        {3, {0, 0, 0, 0},        cursor::none,       0,                   0,                      0,                      false},
        {1, {248, 4, 64, 50},    cursor::none,       help::gear_lights,   0,                      0,                      false}, // gear lights
        {3, {0, 0, 0, 0},        cursor::none,       0,                   0,                      0,                      false},
        {3, {0, 0, 0, 0},        cursor::none,       0,                   0,                      0,                      false},
        {0, {0, 0, 0, 0},        cursor::none,       0,                   0,                      0,                      false}, // end
    };
    // clang-format on
    const panel::MouseRect* list = h.mouse_list();
    ASSERT_NE(list, nullptr);
    std::vector<const void*> handlers;
    // The table includes the closing row of kind 0, so the loop also checks that the list ends
    // where it should.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const Row& e = rows[i];
        const panel::MouseRect& row = list[i];
        EXPECT_EQ(row.kind, e.kind);
        EXPECT_EQ(row.box.x, e.box.x);
        EXPECT_EQ(row.box.y, e.box.y);
        EXPECT_EQ(row.box.width, e.box.width);
        EXPECT_EQ(row.box.height, e.box.height);
        EXPECT_EQ(row.cursor, e.cursor);
        EXPECT_EQ(row.help_id, e.help_id);
        EXPECT_EQ(row.mouse_flags, e.flags);
        EXPECT_EQ(row.event_id, e.event_id);
        // Has no column in the table because it is 0 in each row.
        EXPECT_EQ(row.host_word_40, 0u);
        EXPECT_EQ(row.handler != nullptr, e.handler);
        if (row.handler) {
            EXPECT_TRUE(gauge.module.contains(reinterpret_cast<const void*>(row.handler), 1));
            handlers.push_back(reinterpret_cast<const void*>(row.handler));
        }
    }
    // Three throttles and the brake. The pairs below are compared to show that no two rows share a
    // handler, which would make one lever send another's event.
    ASSERT_EQ(handlers.size(), 4u);
    for (std::size_t i = 0; i < handlers.size(); ++i)
        for (std::size_t j = i + 1; j < handlers.size(); ++j)
            EXPECT_NE(handlers[i], handlers[j]);
    // The host reads the same list into boxes on the background.
    EXPECT_EQ(h.mouse_areas().areas().size(), 17u); // seven groups, ten areas
}

TEST_P(InstalledQuadrant, ParkingBrakeIconShowsTheHandleTurnedWhileTheBrakeIsSet) {
    // The states agree with a plain "greater than zero" test: 0.5 already counts as set, while -1
    // does not, and NaN fails the comparison and shows the brake released.
    const struct {
        double value;
        double state;
    } cases[] = {
        {0.0, 0}, {0.5, 1}, {16383.0, 1}, {-1.0, 0}, {kNaN, 0}, {-0.0, 0}, {kInfinity, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(kBrakePath, token::parking_brake, c.value), c.state) << c.value;
}

TEST_P(InstalledQuadrant, SpoilerDrawsItsArmedPositionAtMidTravel) {
    // Only exactly 4800 is replaced, by 8192, half of the 16384 travel. Neighbours such as 4799
    // and 4800.5 pass through unchanged, so the match must not be widened to a range or made after
    // rounding.
    const struct {
        double value;
        double drawn;
    } cases[] = {
        {4800.0, 8192.0}, {4800.5, 4800.5}, {4799.0, 4799.0},
        {8192.0, 8192.0}, {0.0, 0.0},       {16383.0, 16383.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(kSpoilerPath, token::spoiler_handle, c.value), c.drawn) << c.value;
}

TEST_P(InstalledQuadrant, SpoilerCallbackReadsItsOwnVariableWhateverItsArgument) {
    auto& spoiler = at<panel::SliderElement>(kSpoilerPath);
    spoiler.y.var.value = 4800.0;
    // Carries the spoiler's own token but a different value, so a callback that used its argument
    // would return 1234 instead of 8192.
    panel::ModuleVar other{.token = token::spoiler_handle, .value = 1234.0};
    double result = 0;
    // Called directly, without an update in between, so the value just written into the record is
    // the one the callback finds.
    h.run_module_code([&] { result = spoiler.y.callback(&other); });
    EXPECT_EQ(result, 8192.0);
    spoiler.y.var.value = 77.0;
    // The roles are swapped: now the argument holds the special 4800 and the element's own
    // variable an ordinary 77, which must come back as it is.
    other.value = 4800.0;
    h.run_module_code([&] { result = spoiler.y.callback(&other); });
    EXPECT_EQ(result, 77.0);
}

// The lever stops only at its ends: a value between them shows the nearer
// end, and a value that is no number shows the lever down.
TEST_P(InstalledQuadrant, GearLeverShowsTheEndItsValueIsNearer) {
    // The dividing line is 8191.5, half of 16383, and the midpoint itself counts as down. NaN also
    // shows down, which fits a test of "below 8191.5 is up" that fails for NaN.
    const struct {
        double value;
        double state; // 1 up, 0 down
    } cases[] = {
        {0.0, 1},    {16383.0, 0},   {-0.0, 1},       {0.5, 1},     {8191.0, 1},
        {8191.5, 0}, {8192.0, 0},    {16382.0, 0},    {16384.0, 0}, {-1.0, 1},
        {kNaN, 0},   {kInfinity, 0}, {-kInfinity, 1},
    };
    auto& lever = at<panel::IconElement>(kGearLeverPath);
    for (const auto& c : cases) {
        const double state = shown(kGearLeverPath, token::gear_lever, c.value);
        EXPECT_EQ(state, c.state) << c.value;
        // The bitmap id is the base id plus three times the state: 24576 for down and 24576 + 3 =
        // 24579 for up.
        EXPECT_EQ(panel::icon_bitmap_id(lever.header.bitmap_id, static_cast<int>(state)),
                  c.state == 1 ? 24579 : 24576);
    }
}

TEST_P(InstalledQuadrant, EachGearLightFollowsItsOwnLeg) {
    // Only exactly 0 and exactly 16383 are end positions; 0.5, 16382 and even 16384 count as in
    // transit. Negative zero equals zero, so it shows dark.
    const struct {
        double value;
        double state; // 0 green DN, 1 dark, 2 in transit
    } cases[] = {
        {0.0, 1},     {16383.0, 0}, {0.5, 2},  {8000.0, 2}, {16382.0, 2},
        {16384.0, 2}, {-1.0, 2},    {kNaN, 2}, {-0.0, 1},   {kInfinity, 2},
    };
    const struct {
        std::initializer_list<int> path;
        std::uint32_t token;
    } lights[] = {
        {kLightCenterPath, token::gear_position_centre},
        {kLightLeftPath, token::gear_position_left},
        {kLightRightPath, token::gear_position_right},
    };
    for (const auto& light : lights) {
        for (const auto& c : cases) {
            // The other legs stand between, so a light showing their state fails.
            for (std::uint32_t token : {332u, 333u, 334u})
                h.set_variable(token, 100.0);
            // shown replaces the 100 of this light's own leg and then updates. The cases that
            // expect 0 or 1 tell the legs apart, since 100 itself gives 2.
            EXPECT_EQ(shown(light.path, light.token, c.value), c.state)
                << "token " << light.token << ", value " << c.value;
        }
    }
}

TEST_P(InstalledQuadrant, ParkingBrakeHandlerSendsOneEventForTheBrakesState) {
    // Zero sends the set event and the positive values send release. A negative value or NaN sends
    // nothing, which the empty list stands for.
    const struct {
        double value;
        std::vector<SentEvent> sent;
    } cases[] = {
        {0.0, {{event::parking_brake_set, 0}}},
        {-0.0, {{event::parking_brake_set, 0}}},
        {1.0, {{event::parking_brake_release, 0}}},
        {16383.0, {{event::parking_brake_release, 0}}},
        {-1.0, {}},
        {kNaN, {}},
    };
    for (const auto& c : cases) {
        // The handler reads the value of the host's last refresh.
        h.set_variable(token::parking_brake, c.value);
        h.update();
        // Changes the variable without an update. If the handler read it live, each case would see
        // 5.0 and send the same thing, and the differing expectations could not all hold.
        h.set_variable(token::parking_brake, 5.0);
        EXPECT_EQ(call_handler(kBrakeRow, 40, 30), c.sent) << c.value;
    }
}

TEST_P(InstalledQuadrant, ThrottleSettingFollowsThePointersHeightAboveTheIdleLine) {
    // The idle line is at 0.8 of the height. For height 329 that is 263.2, its row 263, so y 100
    // gives (263 - 100) * 16384 / 263.2 = 10146.6, cut to 10146. Below the line the setting turns
    // negative, down to -4096. At y 0 the row's lost 0.2 keeps the result at 16371, while height
    // 250, with a whole line at 200, reaches 16384.
    const struct {
        std::int32_t height;
        std::int32_t y;
        std::int32_t setting;
    } cases[] = {
        {329, -1, 16384},  {329, 0, 16371},   {329, 1, 16309},   {329, 100, 10146},
        {329, 231, 1991},  {329, 263, 0},     {329, 264, -62},   {329, 300, -2303},
        {329, 328, -4046}, {329, 329, -4096}, {329, 400, -4096}, {250, -1, 16384},
        {250, 0, 16384},   {250, 100, 8192},  {250, 200, 0},     {250, 250, -4096},
        {250, 251, -4096}, {658, 0, 16371},   {658, 200, 10146}, {658, 526, 0},
        {1, 0, 0},         {1, 1, -4096},     {1, -1, 16384},
    };
    const std::uint32_t events[] = {event::throttle_1_set, event::throttle_2_set,
                                    event::throttle_3_set};
    for (int throttle = 0; throttle < 3; ++throttle) {
        for (const auto& c : cases) {
            set_background_height(c.height);
            const std::vector<SentEvent> sent{{events[throttle], c.setting}};
            // The x position plays no part in the expected setting; only y and the height do.
            EXPECT_EQ(call_handler(kThrottle1Row + throttle, 7, c.y), sent)
                << "throttle " << throttle + 1 << ", H " << c.height << ", y " << c.y;
        }
    }
}

TEST_P(InstalledQuadrant, ThrottleHandlersHoldFarPositionsAtTheBoundTheyHeadFor) {
    // A distance of 131072 rows times 16384 is 2^31, one more than a 32-bit integer holds. A
    // wrapped product would change sign and send the opposite bound, full throttle for reverse or
    // the other way round. With kMinInt even the subtraction leaves 32 bits.
    const struct {
        std::int32_t height;
        std::int32_t y;
        std::int32_t setting;
    } cases[] = {
        {329, kMinInt, 16384},        {329, kMaxInt, -4096},
        {329, 263 - 131072, 16384},   {329, 263 + 131072, -4096},
        {329, -131073, 16384},        {329, 131335, -4096},
        {kMaxInt, kMinInt, 16384},    {kMaxInt, kMaxInt, -4096},
        {kMaxInt, 0, 16383},      // 0.8 H is not whole
        {kMaxInt, 1717986917, 0}, // the idle line: 0.8 x (2^31 - 1), truncated
        {kMaxInt, 1717986917 + 1, 0}, {kMaxInt, 1717986917 - 1, 0},
        {2, kMinInt, 16384},          {2, kMaxInt, -4096},
    };
    for (const auto& c : cases) {
        set_background_height(c.height);
        const std::vector<SentEvent> sent{{event::throttle_1_set, c.setting}};
        EXPECT_EQ(call_handler(kThrottle1Row, 0, c.y), sent) << "H " << c.height << ", y " << c.y;
    }
}

// The setting as the handlers first worked it out: the product in 64-bit
// integers. Computed in SSE doubles, as the module computes, not in the
// x87 unit's wider registers.
__attribute__((target("sse2,fpmath=sse"))) std::int32_t
setting_from_integer_product(std::int32_t height, std::int32_t y) {
    // The height must be above zero here, since the result is divided by this line.
    const double idle_line = 0.8 * height;
    // The distance is counted from the truncated row, but the division below uses the untruncated
    // line. Using one value for both would change results such as 16371 at height 329.
    const auto idle_row = static_cast<std::int32_t>(idle_line);
    // Widened before the subtraction, as y may be kMinInt. The largest product, about 6.3e13, fits
    // 64 bits and stays below 2^53, so the conversion to double is exact.
    const std::int64_t distance = (std::int64_t{idle_row} - y) * 16384;
    const double setting = static_cast<double>(distance) / idle_line;
    // The bounds are applied before the cast, because converting a double outside the 32-bit range
    // is undefined. The cast cuts toward zero: -62.2 becomes -62.
    return setting > 16384 ? 16384 : setting < -4096 ? -4096 : static_cast<std::int32_t>(setting);
}

TEST_P(InstalledQuadrant, ThrottleSettingIsTheIntegerProductsForEveryHeightAndPosition) {
    // Every row from above the top to below the bottom for small heights;
    // spread rows and the extremes for large ones.
    for (std::int32_t height : {1, 2, 3, 5, 7, 250, 329, 331, 658, 1000, 4097, 65537, kMaxInt}) {
        set_background_height(height);
        std::vector<std::int32_t> rows{kMinInt, kMinInt + 1, kMaxInt - 1, kMaxInt};
        // Up to height 999 the step is 1 and no row is skipped; above that the spread stays near
        // 1500 rows, such as a step of 131 for 65537.
        const std::int64_t step = std::max<std::int64_t>(1, std::int64_t{height} / 500);
        // Counts in 64 bits, because twice kMaxInt plus 2 does not fit in 32. Rows outside the
        // 32-bit range are then left out.
        for (std::int64_t y = -std::int64_t{height} - 2; y <= 2 * std::int64_t{height} + 2;
             y += step)
            if (y >= kMinInt && y <= kMaxInt)
                rows.push_back(static_cast<std::int32_t>(y));
        for (std::int32_t y : rows) {
            const std::vector<SentEvent> sent{
                {event::throttle_1_set, setting_from_integer_product(height, y)}};
            // Stops at the first mismatch, since one wrong formula would otherwise report
            // thousands of rows.
            ASSERT_EQ(call_handler(kThrottle1Row, 0, y), sent) << "H " << height << ", y " << y;
        }
    }
}

TEST_P(InstalledQuadrant, ThrottleHandlersSendNothingWithoutABackgroundHeight) {
    // With no positive height there is no idle line to divide by. The handlers must still return
    // 0, which call_handler checks.
    for (std::int32_t height : {0, -1, -329, kMinInt}) {
        set_background_height(height);
        for (std::int32_t y : {kMinInt, -1, 0, 1, 100, kMaxInt})
            for (int throttle = 0; throttle < 3; ++throttle)
                EXPECT_TRUE(call_handler(kThrottle1Row + throttle, 0, y).empty())
                    << "H " << height << ", y " << y;
    }
}

TEST_P(InstalledQuadrant, ClicksSendWhatEachControlSends) {
    // Events that come from a row's event_id are marked with this source; those a handler sends
    // leave the source at its default.
    const auto area = EventSource::area;
    // Points are in background pixels. Several sit on the edge of their area: flaps at (293, 311)
    // is the last pixel, 250 + 43 and 170 + 141. Flaps at y 240 is 70 into the group, in the gap
    // between the parts at 60 and 82, so the click lands on the group's row 6 and sends nothing.
    const struct {
        const char* control;
        int x, y;
        int row;
        std::vector<SentEvent> sent;
    } cases[] = {
        {"throttle 1 at y 100 of its area", 100, 149, 2, {{event::throttle_1_set, 10146}}},
        {"throttle 2 at the top", 150, 49, 3, {{event::throttle_2_set, 16371}}},
        {"throttle 3 at the bottom", 220, 280, 4, {{event::throttle_3_set, 1991}}},
        {"flaps, upper part", 260, 180, 7, {{event::flaps_up, 0, area}}},
        {"flaps, lower part", 293, 311, 8, {{event::flaps_down, 0, area}}},
        {"flaps, between the parts", 270, 240, 6, {}},
        {"parking brake, released", 45, 300, 11, {{event::parking_brake_set, 0}}},
        {"spoiler at RET", 20, 30, 14, {{event::spoiler_retract, 0, area}}},
        {"spoiler at ARM", 20, 100, 15, {{event::spoiler_arm, 0, area}}},
        {"spoiler at EXT", 54, 179, 16, {{event::spoiler_extend, 0, area}}},
        {"gear lever", 270, 68, 19, {{event::gear_toggle, 0, area}}},
        {"gear lights", 280, 40, 21, {}},
    };
    // Refreshes the module's variables first, since the brake's handler decides by the refreshed
    // value.
    h.update();
    for (const auto& c : cases) {
        const host::ClickResult result = h.click(c.x, c.y);
        ASSERT_TRUE(result.hit) << c.control;
        EXPECT_EQ(result.hit->row_index, c.row) << c.control;
        EXPECT_EQ(result.events, c.sent) << c.control;
    }
    // With the brake set the same handle sends the other event.
    h.set_variable(token::parking_brake, 1.0);
    // Without this update the handler would still see the brake released and send the set event
    // again.
    h.update();
    EXPECT_EQ(h.click(45, 300).events, (std::vector<SentEvent>{{event::parking_brake_release, 0}}));
    // The gear lever sends one event whichever way it stands.
    h.set_variable(token::gear_lever, 0.0);
    h.update();
    EXPECT_EQ(h.click(270, 100).events, (std::vector<SentEvent>{{event::gear_toggle, 0, area}}));
}

// The pixels of a module bitmap that are pure black (transparent).
std::size_t black_pixels(const host::Picture& image) {
    // The mask drops the top byte, which holds no colour.
    return static_cast<std::size_t>(
        std::count_if(image.pixels(), image.pixels() + image.width() * image.height(),
                      [](std::uint32_t pixel) { return (pixel & 0xFFFFFF) == 0; }));
}

// The box that holds every pixel that is not black (transparent).
panel::Box drawn_box(const host::Picture& image) {
    // The edges start beyond the opposite sides, so the first drawn pixel sets all four. An
    // entirely black picture leaves them there and gives a negative width and height.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.at(x, y) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // Both edges are inclusive, hence the + 1: rows 25 to 63 make a height of 39.
    return {left, top, right - left + 1, bottom - top + 1};
}

TEST_P(Quadrant, BitmapsAreEightBitUsEnglishResourcesOfTheirSizes) {
    // Pictures of one control are three ids apart, one per state: two for the brake and the gear
    // lever, three for a gear light. The face, 4096, is 329 high, the height that the throttle
    // cases start from.
    const struct {
        std::int32_t id;
        std::int32_t width;
        std::int32_t height;
    } bitmaps[] = {
        {4096, 320, 329}, {8192, 40, 36},  {12288, 44, 26}, {16384, 54, 61},
        {20480, 91, 65},  {20483, 91, 65}, {24576, 52, 75}, {24579, 52, 75},
        {28672, 28, 24},  {28675, 28, 24}, {28678, 28, 24},
    };
    for (const auto& b : bitmaps)
        EXPECT_TRUE(test::has_bitmap(gauge.module, b.id, b.width, b.height));
}

TEST_P(Quadrant, HandlesAndKnobsAreDrawnWhereTheirPositionsSayAndBlackElsewhere) {
    const struct {
        std::int32_t id;
        panel::Box drawn;
    } drawn[] = {
        {20480, {1, 25, 89, 39}}, // the level handle, rows 25 to 63
        {24576, {19, 8, 30, 67}}, // knob low: columns 19 to 48, rows 8 to 74
        {24579, {19, 0, 30, 67}}, // knob 8 px higher: rows 0 to 66
    };
    for (const auto& d : drawn) {
        const panel::Box box = drawn_box(host::bitmap_picture(gauge.module, d.id).value());
        EXPECT_EQ(box.y, d.drawn.y) << d.id;
        EXPECT_EQ(box.height, d.drawn.height) << d.id;
        // For the level brake handle only the rows are compared; the gear knobs are held to their
        // columns as well.
        if (d.id != 20480) {
            EXPECT_EQ(box.x, d.drawn.x) << d.id;
            EXPECT_EQ(box.width, d.drawn.width) << d.id;
        }
    }
    // Every picture but the face is partly transparent; the face has no hole.
    for (std::int32_t id : {8192, 12288, 16384, 20480, 20483, 24576, 24579, 28672, 28675, 28678}) {
        const auto image = host::bitmap_picture(gauge.module, id);
        // Stops here if the bitmap is absent, because the next line dereferences it.
        ASSERT_TRUE(image) << id;
        EXPECT_NE(black_pixels(*image), 0u) << id;
    }
    EXPECT_EQ(black_pixels(host::bitmap_picture(gauge.module, 4096).value()), 0u);
}

} // namespace
