// The variables the viewer lists for each gauge and the ranges it offers.
#include "host_numbers.h"
#include "known_names.h"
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

// Tokens the names table knows take its terms, not what the gauge's
// geometry suggests: the throttle runs -4096 to 16384, not to where the
// knob leaves the face.
TEST(WatchedVariables, KnownTokensTakeTheNamesTablesRange) {
    test::LoadedGauge quadrant(test::module_file("kestrum.gau"));
    const auto variables = started(quadrant);
    std::vector<std::uint32_t> tokens;
    for (const auto& v : variables)
        tokens.push_back(v.token);
    EXPECT_EQ(tokens, (std::vector<std::uint32_t>{
                          token::parking_brake, token::throttle_1, token::throttle_2,
                          token::throttle_3, token::flaps_handle, token::spoiler_handle,
                          token::gear_lever, token::gear_position_centre, token::gear_position_left,
                          token::gear_position_right}));
    const WatchedVariable& throttle = variables[1];
    EXPECT_EQ(throttle.range_source, "names table");
    EXPECT_EQ(throttle.low, -4096.0);
    EXPECT_EQ(throttle.high, 16384.0);

    test::LoadedGauge epr(test::module_file("vd_epr.gau"));
    const auto dial = started(epr);
    ASSERT_EQ(dial.size(), 2u);
    EXPECT_EQ(dial[0].low, 8125.0);
    EXPECT_EQ(dial[0].high, 24375.0);
    EXPECT_EQ(host::watched_variable(token::pressure_units).high, 1.0);
}

// Tokens the table does not know are learned from the gauge: a needle from
// its table's ends (through its callback where it has one), a slider from
// the travel that keeps its bitmap inside the background, the rest the
// default.
TEST(WatchedVariables, UnknownTokensAreLearnedFromTheGauge) {
    test::LoadedGauge gauge(test::fixture_module("render.gau"));
    const auto variables = started(gauge);
    ASSERT_GE(variables.size(), 4u);
    EXPECT_EQ(variables[0].token, 21u);
    EXPECT_EQ(variables[0].range_source, "needle table");
    EXPECT_EQ(std::pair(variables[0].low, variables[0].high), std::pair(0.0, 2.0));
    EXPECT_EQ(variables[1].token, 22u);
    EXPECT_EQ(variables[1].range_source, "slider travel");
    for (std::size_t i = 2; i < variables.size(); ++i)
        EXPECT_EQ(variables[i].range_source, "default") << variables[i].token;

    // The probe gauge's needle callback traps at -1: the range falls back.
    test::LoadedGauge probe(test::fixture_module("probe.gau"));
    const auto probed = started(probe);
    ASSERT_FALSE(probed.empty());
    EXPECT_EQ(probed[0].token, 11u);
    EXPECT_TRUE(probed[0].range_source.starts_with("default (probing faulted"))
        << probed[0].range_source;
}

// Every named variable has terms that fit together, and every help id the
// quadrant uses has a text.
TEST(WatchedVariables, TheNamesTableGivesTermsForEveryNamedVariable) {
    for (const host::KnownName& known : host::known_variables()) {
        SCOPED_TRACE(std::string(known.name));
        const auto terms = host::variable_terms(known.number);
        ASSERT_TRUE(terms);
        EXPECT_LT(terms->low, terms->high);
        switch (terms->kind) {
        case host::ValueKind::continuous:
            EXPECT_TRUE(terms->steps.empty());
            break;
        case host::ValueKind::switched:
            EXPECT_EQ(terms->steps.size(), 2u);
            break;
        case host::ValueKind::steps:
            EXPECT_GE(terms->steps.size(), 3u);
            break;
        }
        for (std::size_t i = 0; i < terms->steps.size(); ++i) {
            EXPECT_GE(terms->steps[i].value, terms->low);
            EXPECT_LE(terms->steps[i].value, terms->high);
            if (i > 0) {
                EXPECT_LT(terms->steps[i - 1].value, terms->steps[i].value);
            }
        }
    }
    for (std::uint32_t id : {help::gear_lever, help::gear_lights, help::parking_brake,
                             help::spoiler, help::throttles, help::flaps})
        EXPECT_TRUE(host::help_text(id)) << id;
    EXPECT_EQ(host::help_label(help::throttles), "Throttles, help id 43886 (0xAB6E)");
    EXPECT_EQ(host::help_label(77), "help id 77 (0x4D)");
    EXPECT_FALSE(host::variable_terms(21));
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
