// The low oil pressure annunciator: the room of its failure lists, its
// bitmaps and the lamp each engine's value lights. Its records are in
// tests/golden/vd_low_oil_press.json (golden_test).
#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

#include "host_numbers.h"
#include "test_modules.h"

using test::Build;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every test gets a freshly loaded module, installed before its body runs. Icons 0 to 2 are the
// lit lamps of engines 1 to 3, and icons 3 to 5 the unlit lamps in the same order.
class LowOilPress : public testing::TestWithParam<Build> {
  protected:
    LowOilPress() : gauge(test::module_file("vd_low_oil_press.gau", GetParam())) {
        gauge.host.install();
    }
    panel::IconElement& icon(int index) {
        return test::element_at<panel::IconElement>(gauge.module, {index});
    }
    // The host finds an icon's state by the address of its header.
    int state(int index) { return static_cast<int>(gauge.host.state(&icon(index).header)->value); }

    test::LoadedGauge gauge;
};

INSTANTIATE_TEST_SUITE_P(Builds, LowOilPress, testing::Values(Build::release, Build::checked),
                         [](const auto& info) { return test::build_name(info.param); });

// Each engine's failure list has room for five records: three zero records
// follow its end record, where info stops.
TEST_P(LowOilPress, EachFailureListHasRoomForFiveRecords) {
    for (int engine = 0; engine < 3; ++engine) {
        const panel::FailureRecord* list = icon(engine).header.failure_list;
        ASSERT_NE(list, nullptr) << engine;
        // Record 1 is the end record, so the zero records are 2, 3 and 4.
        for (int r = 2; r < 5; ++r) {
            EXPECT_EQ(list[r].key, 0u) << engine << "/" << r;
            EXPECT_EQ(list[r].action, 0u) << engine << "/" << r;
        }
    }
}

TEST_P(LowOilPress, CarriesOnlyThePanelAndTheTwoLampPictures) {
    EXPECT_TRUE(test::has_bitmap(gauge.module, 0x1000, 289, 114));
    EXPECT_TRUE(test::has_bitmap(gauge.module, 0x2000, 81, 80));
    EXPECT_TRUE(test::has_bitmap(gauge.module, 0x3000, 81, 80));
    // Each lamp icon has a picture for state 0 alone, so its state decides whether the lamp shows.
    EXPECT_FALSE(gauge.module.bitmap_resource(0x2003)) << "no lit lamp in state 1";
    EXPECT_FALSE(gauge.module.bitmap_resource(0x3003)) << "no unlit lamp in state 1";
}

TEST_P(LowOilPress, AnEngineBelow11000LightsItsLamp) {
    // The limit itself counts as not low: 11000.0 and the next double above it leave the lamp
    // unlit. NaN must light it, although NaN < 11000 is false, so the gauge's test has to behave
    // like !(value >= 11000).
    const struct {
        double value;
        bool low;
    } cases[] = {
        {11000.0, false},
        {11000.000000000002, false},
        {std::numeric_limits<double>::infinity(), false},
        {DBL_MAX, false},
        {10999.99, true},
        {0.0, true},
        {-0.0, true},
        {-1.0, true},
        {-DBL_MAX, true},
        {-std::numeric_limits<double>::infinity(), true},
        {std::numeric_limits<double>::denorm_min(), true},
        {kNaN, true},
    };
    for (const auto& c : cases) {
        for (std::uint32_t token : {148u, 183u, 218u})
            gauge.host.set_variable(token, c.value);
        gauge.host.update();
        for (int engine = 0; engine < 3; ++engine) {
            // The two icons of an engine are always in opposite states: at 10999.99 the lit one is
            // in 0 and the unlit one in 1, at 11000 the other way round.
            EXPECT_EQ(state(engine), c.low ? 0 : 1) << "lit lamp " << engine << " at " << c.value;
            EXPECT_EQ(state(engine + 3), c.low ? 1 : 0)
                << "unlit lamp " << engine << " at " << c.value;
        }
    }
}

TEST_P(LowOilPress, EnginesAreIndependent) {
    gauge.host.set_variable(panel::token::oil_pressure_1, 20000);
    gauge.host.set_variable(panel::token::oil_pressure_2, 5000);
    gauge.host.set_variable(panel::token::oil_pressure_3, 20000);
    gauge.host.update();
    // Only engine 2, at 5000, is low: the lit icons read 1, 0, 1 and the unlit ones 0, 1, 0.
    const int expected[6] = {1, 0, 1, 0, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(state(i), expected[i]) << "icon " << i;
}

} // namespace
