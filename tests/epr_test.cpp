// The EPR gauge: what its needle and readout show for every value of token
// 142. Its records are in tests/golden/vd_epr.json (golden_test).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "host_numbers.h"
#include "test_modules.h"

using test::Build;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each TEST_P below runs once for each build in the suite, on a freshly loaded gauge.
class Epr : public testing::TestWithParam<Build> {
  public:
    Epr() : gauge(test::module_file("vd_epr.gau", GetParam())) { gauge.host.install(); }

    // The braced list is the element's path in the module; needle and readout are elements 0 and
    // 1, so a change in their order breaks both accessors.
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
    // Sets the token, updates the host and only then reads the states, since they are read as the
    // update left them. The gauge is kept between calls, so successive values run through the same
    // instance.
    Shown show(double token_142) {
        gauge.host.set_variable(panel::token::engine_pressure_ratio, token_142);
        gauge.host.update();
        return {gauge.host.state(&needle().header)->value,
                gauge.host.state(&readout().header)->text,
                gauge.host.state(&readout().header)->value};
    }

    test::LoadedGauge gauge;
};

INSTANTIATE_TEST_SUITE_P(Builds, Epr, testing::Values(Build::release, Build::checked),
                         [](const auto& info) { return test::build_name(info.param); });

// The expected needle is token_142 / 10156.25 held within 0.8 to 2.4, and readout is a hundred
// times that, 80 to 240. The text is cut down, not rounded, and padded to three characters: 14218
// / 101.5625 is about 139.993 and shows "139", while 14218.75 gives exactly 140. NaN is expected
// at the lower end.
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
            // Lives only to the end of this block, so the comparisons below run after its
            // destructor.
            test::SinglePrecisionX87 x87;
            shown = test.show(c.token_142);
        } else {
            shown = test.show(c.token_142);
        }
        // Exact comparison with no tolerance, so a difference in the last bit of a double fails.
        EXPECT_EQ(shown.needle, c.needle) << c.token_142;
        EXPECT_EQ(shown.text, c.text) << c.token_142;
        EXPECT_EQ(shown.readout, c.readout) << c.token_142;
    }
}

TEST_P(Epr, NeedleAndReadoutFollowTheValueWithinTheDial) {
    expect_needle_cases(*this, false);
}

TEST_P(Epr, SingleX87PrecisionChangesNoResult) {
    // GTEST_SKIP returns from the test, so the cases do not run when a reason is given.
    if (const std::string why = test::x87_single_precision_unlike_hardware(); !why.empty())
        GTEST_SKIP() << why;
    expect_needle_cases(*this, true);
}

TEST_P(Epr, Token335DoesNotChangeTheReadout) {
    for (double units : {0.0, 1.0, -1.0, kNaN}) {
        // Takes part in the update that show makes on the next line.
        gauge.host.set_variable(panel::token::pressure_units, units);
        EXPECT_EQ(show(14218).text, "139") << units;
    }
}

TEST_P(Epr, EveryDoubleGivesAThreeCharacterReadoutWithinTheDial) {
    // The last two values divide by 101.5625 to 2147483648 and -2147483649, each one step outside
    // the 32-bit signed range.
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
        // Written as comparisons that must hold, so a NaN state fails too.
        EXPECT_TRUE(shown.needle >= 0.8 && shown.needle <= 2.4) << value;
        EXPECT_TRUE(shown.readout >= 80 && shown.readout <= 240) << value;
    }
}

} // namespace
