// The EPR gauge: its records, and what its needle and readout show for
// every value of token 142.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "test_modules.h"

using test::Build;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

class Epr : public testing::TestWithParam<Build> {
  public:
    Epr() : gauge(test::module_file("vd_epr.gau", GetParam())) { gauge.host.install(); }

    panel::NeedleElement& needle() {
        return test::element_at<panel::NeedleElement>(gauge.module, {0});
    }
    panel::StringElement& readout() {
        return test::element_at<panel::StringElement>(gauge.module, {1});
    }

    struct Shown {
        double needle;
        std::string text;
        double readout;
    };
    Shown show(double token_142) {
        gauge.host.set_variable(142, token_142);
        gauge.host.update();
        return {gauge.host.state(&needle().header)->value,
                gauge.host.state(&readout().header)->text,
                gauge.host.state(&readout().header)->value};
    }

    test::LoadedGauge gauge;
};

INSTANTIATE_TEST_SUITE_P(Builds, Epr, testing::Values(Build::release, Build::checked),
                         [](const auto& info) { return test::build_name(info.param); });

TEST_P(Epr, RecordsHoldTheDialTheNeedleAndTheReadout) {
    auto& root = *gauge.module.root();
    EXPECT_EQ(root.header.bitmap_id, 0x1000);
    EXPECT_EQ(root.header.image_flags, 0x5u);
    EXPECT_EQ(root.header.failure_list, nullptr);
    ASSERT_EQ(root.header.element_list[0], &needle().header);
    ASSERT_EQ(root.header.element_list[1], &readout().header);
    EXPECT_EQ(root.header.element_list[2], nullptr);

    const panel::NeedleElement& n = needle();
    EXPECT_EQ(n.header.kind, panel::kNeedle);
    EXPECT_EQ(n.header.bitmap_id, 0x2000);
    EXPECT_EQ(n.header.position.x, 168);
    EXPECT_EQ(n.header.position.y, 181);
    EXPECT_EQ(n.header.offset.x, 24);
    EXPECT_EQ(n.header.offset.y, 9);
    EXPECT_EQ(n.header.image_flags, 0x7u);
    EXPECT_EQ(n.header.element_list, nullptr);
    EXPECT_EQ(n.header.failure_list, nullptr);
    EXPECT_EQ(n.var.token, 142u);
    EXPECT_EQ(n.tip.x, 136);
    EXPECT_EQ(n.tip.y, 9);
    EXPECT_EQ(n.needle_setting, 1u);
    ASSERT_EQ(n.row_count, 9u);
    const struct {
        int x, y;
        double value;
    } rows[] = {{299, 185, 0.8}, {281, 251, 1.0}, {232, 298, 1.2}, {168, 315, 1.4}, {103, 298, 1.6},
                {53, 252, 1.8},  {34, 185, 2.0},  {51, 119, 2.2},  {99, 71, 2.4}};
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(n.table[i].dial_point.x, rows[i].x) << "row " << i + 1;
        EXPECT_EQ(n.table[i].dial_point.y, rows[i].y) << "row " << i + 1;
        EXPECT_EQ(n.table[i].value, rows[i].value) << "row " << i + 1;
        EXPECT_EQ(n.table[i].host_value_16, 0.0) << "row " << i + 1;
    }

    const panel::StringElement& r = readout();
    EXPECT_EQ(r.header.kind, panel::kString);
    EXPECT_EQ(r.header.bitmap_id, -1);
    EXPECT_EQ(r.header.position.x, 117);
    EXPECT_EQ(r.header.position.y, 74);
    EXPECT_EQ(r.header.image_flags, 0x7u);
    EXPECT_EQ(r.vars[0].token, 142u);
    EXPECT_EQ(r.vars[1].token, 335u);
    const panel::ModuleVar zero{};
    EXPECT_EQ(std::memcmp(&r.vars[2], &zero, sizeof zero), 0) << "the third variable is all zero";
    EXPECT_EQ(r.box_width, 103);
    EXPECT_EQ(r.box_height, 44);
    EXPECT_EQ(r.text_colour, 0x00E7FFFFu);
    EXPECT_EQ(r.background_colour, 0x005C5C5Cu);
    EXPECT_STREQ(r.font_face, "Tahoma Bold");
    EXPECT_EQ(r.font_weight, 400u);
    EXPECT_EQ(r.character_set, 1u);
    EXPECT_EQ(r.text_flags, 0x25u);
    EXPECT_EQ(r.character_count, 3u);

    const panel::ElementHeader* elements[] = {&root.header, &n.header, &r.header};
    for (const panel::ElementHeader* element : elements)
        EXPECT_EQ(element->gauge_header, &gauge.module.header());
    EXPECT_TRUE(test::has_bitmap(gauge.module, 0x1000, 334, 371));
    EXPECT_TRUE(test::has_bitmap(gauge.module, 0x2000, 137, 18));
}

struct NeedleCase {
    double token_142;
    double needle;
    const char* text;
    double readout;
};
// clang-format off
const NeedleCase needle_cases[] = {
    {-1000,     0.8,              " 80", 80},
    {0,         0.8,              " 80", 80},
    {8125,      0.8,              " 80", 80},
    {8126,      8126 / 10156.25,  " 80", 8126 / 101.5625},
    {8226.5625, 0.81,             " 81", 81},
    {14218,     14218 / 10156.25, "139", 14218 / 101.5625},
    {14218.75,  1.4,              "140", 140},
    {24374,     24374 / 10156.25, "239", 24374 / 101.5625},
    {24375,     2.4,              "240", 240},
    {24376,     2.4,              "240", 240},
    {1e9,       2.4,              "240", 240},
    {kNaN,      0.8,              " 80", 80},
};
// clang-format on

void expect_needle_cases(Epr& test, bool single_x87_precision) {
    for (const NeedleCase& c : needle_cases) {
        Epr::Shown shown;
        if (single_x87_precision) {
            test::SinglePrecisionX87 x87;
            shown = test.show(c.token_142);
        } else {
            shown = test.show(c.token_142);
        }
        EXPECT_EQ(shown.needle, c.needle) << c.token_142;
        EXPECT_EQ(shown.text, c.text) << c.token_142;
        EXPECT_EQ(shown.readout, c.readout) << c.token_142;
    }
}

TEST_P(Epr, NeedleAndReadoutFollowTheValueWithinTheDial) {
    expect_needle_cases(*this, false);
}

TEST_P(Epr, SingleX87PrecisionChangesNoResult) {
    if (const std::string why = test::x87_single_precision_unlike_hardware(); !why.empty())
        GTEST_SKIP() << why;
    expect_needle_cases(*this, true);
}

TEST_P(Epr, Token335DoesNotChangeTheReadout) {
    for (double units : {0.0, 1.0, -1.0, kNaN}) {
        gauge.host.set_variable(335, units);
        EXPECT_EQ(show(14218).text, "139") << units;
    }
}

TEST_P(Epr, EveryDoubleGivesAThreeCharacterReadoutWithinTheDial) {
    const double values[] = {kNaN,
                             -kNaN,
                             kInfinity,
                             -kInfinity,
                             0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             DBL_MIN,
                             DBL_MAX,
                             -DBL_MAX,
                             2147483648.0 * 101.5625,
                             -2147483649.0 * 101.5625};
    for (double value : values) {
        const Shown shown = show(value);
        EXPECT_EQ(shown.text.size(), 3u) << value;
        EXPECT_TRUE(shown.needle >= 0.8 && shown.needle <= 2.4) << value;
        EXPECT_TRUE(shown.readout >= 80 && shown.readout <= 240) << value;
    }
}

} // namespace
