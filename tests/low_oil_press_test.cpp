// The low oil pressure annunciator: its records, its bitmaps and the lamp
// each engine's value lights.
#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <set>

#include "test_modules.h"

using test::Build;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class LowOilPress : public testing::TestWithParam<Build> {
  protected:
    LowOilPress() : gauge(test::module_file("vd_low_oil_press.gau", GetParam())) {
        gauge.host.install();
    }
    panel::IconElement& icon(int index) {
        return test::element_at<panel::IconElement>(gauge.module, {index});
    }
    int state(int index) { return static_cast<int>(gauge.host.state(&icon(index).header)->value); }

    test::LoadedGauge gauge;
};

INSTANTIATE_TEST_SUITE_P(Builds, LowOilPress, testing::Values(Build::release, Build::checked),
                         [](const auto& info) { return test::build_name(info.param); });

TEST_P(LowOilPress, RecordsHoldSixLampsOverThePanel) {
    const auto& root = *gauge.module.root();
    EXPECT_EQ(root.header.bitmap_id, 0x1000);
    EXPECT_EQ(root.header.image_flags, 0x1u);
    EXPECT_EQ(root.header.failure_list, nullptr);
    EXPECT_EQ(root.header.element_list[6], nullptr);

    const struct {
        std::int32_t bitmap;
        int x;
        std::uint32_t flags;
        std::uint32_t token;
    } lamps[] = {{0x2000, 11, 5, 148}, {0x2000, 106, 5, 183}, {0x2000, 201, 5, 218},
                 {0x3000, 11, 1, 148}, {0x3000, 106, 1, 183}, {0x3000, 201, 1, 218}};
    std::set<const void*> callbacks;
    for (int i = 0; i < 6; ++i) {
        const panel::IconElement& lamp = icon(i);
        EXPECT_EQ(lamp.header.kind, panel::kIcon) << i;
        EXPECT_EQ(lamp.header.bitmap_id, lamps[i].bitmap) << i;
        EXPECT_EQ(lamp.header.position.x, lamps[i].x) << i;
        EXPECT_EQ(lamp.header.position.y, 6) << i;
        EXPECT_EQ(lamp.header.offset.x, 0) << i;
        EXPECT_EQ(lamp.header.image_flags, lamps[i].flags) << i;
        EXPECT_EQ(lamp.header.element_list, nullptr) << i;
        EXPECT_EQ(lamp.header.gauge_header, &gauge.module.header()) << i;
        EXPECT_EQ(lamp.var.token, lamps[i].token) << i;
        EXPECT_EQ(lamp.state_count, 2u) << i;
        callbacks.insert(reinterpret_cast<const void*>(lamp.callback));
    }
    EXPECT_EQ(callbacks.size(), 6u) << "each icon has a callback of its own";

    // One failure list per engine, shared by its two lamps: (1, 3) then the
    // end record (0, 2), in room for five.
    std::set<const panel::FailureRecord*> lists;
    for (int engine = 0; engine < 3; ++engine) {
        const panel::FailureRecord* list = icon(engine).header.failure_list;
        EXPECT_EQ(icon(engine + 3).header.failure_list, list) << engine;
        lists.insert(list);
        const panel::FailureRecord expected[5] = {{1, 3}, {0, 2}, {0, 0}, {0, 0}, {0, 0}};
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(list[r].key, expected[r].key) << engine << "/" << r;
            EXPECT_EQ(list[r].action, expected[r].action) << engine << "/" << r;
        }
    }
    EXPECT_EQ(lists.size(), 3u) << "the engines' lists are separate arrays";
}

TEST_P(LowOilPress, CarriesOnlyThePanelAndTheTwoLampPictures) {
    EXPECT_TRUE(test::has_bitmap(gauge.module, 0x1000, 289, 114));
    EXPECT_TRUE(test::has_bitmap(gauge.module, 0x2000, 81, 80));
    EXPECT_TRUE(test::has_bitmap(gauge.module, 0x3000, 81, 80));
    EXPECT_FALSE(gauge.module.bitmap_resource(0x2003)) << "no lit lamp in state 1";
    EXPECT_FALSE(gauge.module.bitmap_resource(0x3003)) << "no unlit lamp in state 1";
}

TEST_P(LowOilPress, AnEngineBelow11000LightsItsLamp) {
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
            EXPECT_EQ(state(engine), c.low ? 0 : 1) << "lit lamp " << engine << " at " << c.value;
            EXPECT_EQ(state(engine + 3), c.low ? 1 : 0)
                << "unlit lamp " << engine << " at " << c.value;
        }
    }
}

TEST_P(LowOilPress, EnginesAreIndependent) {
    gauge.host.set_variable(148, 20000);
    gauge.host.set_variable(183, 5000);
    gauge.host.set_variable(218, 20000);
    gauge.host.update();
    const int expected[6] = {1, 0, 1, 0, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(state(i), expected[i]) << "icon " << i;
}

} // namespace
