// The variables the viewer lists for each gauge and the ranges it offers.
#include "host_numbers.h"
#include "watched_variables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_modules.h"

namespace {

using host::WatchedVariable;
using namespace panel;

std::vector<WatchedVariable> started(test::LoadedGauge& gauge) {
    gauge.host.install();
    gauge.host.update();
    return host::element_variables(gauge.host);
}

// The needle's range comes through its callback: 142 / 10156.25 runs the
// dial from 0.8 to 2.4.
TEST(WatchedVariables, NeedleRangeThroughItsCallback) {
    test::LoadedGauge gauge(test::module_file("vd_epr.gau"));
    const auto variables = started(gauge);
    ASSERT_EQ(variables.size(), 2u);
    EXPECT_EQ(variables[0].token, 142u);
    EXPECT_EQ(variables[0].low, 8125.0);
    EXPECT_EQ(variables[0].high, 24375.0);
    EXPECT_EQ(variables[1].token, 335u);
    EXPECT_EQ(variables[1].range_source, "default");
}

// A throttle's range keeps its knob inside the face: top edge 218 at 0,
// 170 px up at 16384, 36 px tall in a 329 px face.
TEST(WatchedVariables, SliderRangeFromItsTravel) {
    test::LoadedGauge gauge(test::module_file("kestrum.gau"));
    const auto variables = started(gauge);
    std::vector<std::uint32_t> tokens;
    for (const auto& v : variables)
        tokens.push_back(v.token);
    EXPECT_EQ(tokens, (std::vector<std::uint32_t>{
                          token::parking_brake, token::throttle_1, token::throttle_2,
                          token::throttle_3, token::flaps_handle, token::spoiler_handle,
                          token::gear_lever, token::gear_position_centre, token::gear_position_left,
                          token::gear_position_right}));
    const WatchedVariable& throttle = variables[1];
    EXPECT_EQ(throttle.range_source, "slider travel");
    EXPECT_EQ(throttle.low, std::floor(-75.0 * 16384 / 170));
    EXPECT_EQ(throttle.high, std::ceil(218.0 * 16384 / 170));
}

// The barometric window looks its reference pressure up itself.
TEST(WatchedVariables, LookedUpTokensAreListed) {
    test::LoadedGauge gauge(test::module_file("ORV.Barowin.gau"));
    started(gauge);
    EXPECT_EQ(host::looked_up_tokens(gauge.host), std::vector<std::uint32_t>{75});
}

TEST(WatchedVariables, ProbeFindsBothEndsOfAClampedMapping) {
    auto clamp = [](double x) { return std::clamp(x / 100.0, 2.0, 5.0); };
    EXPECT_EQ(host::probe_range(clamp, 2.0, 5.0), (std::pair{200.0, 500.0}));
    auto falling = [](double x) { return std::clamp(-x, 1.0, 3.0); };
    EXPECT_EQ(host::probe_range(falling, 1.0, 3.0), (std::pair{-3.0, -1.0}));
    EXPECT_EQ(host::probe_range([](double) { return 1.5; }, 1.0, 2.0), std::nullopt);
}

} // namespace
