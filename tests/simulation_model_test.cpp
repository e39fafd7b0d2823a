// The simulation model's table: what each quadrant event does to the
// variables the quadrant shows.
#include "simulation_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using host::SimulationModel;
using host::VariableStore;

struct Case {
    const char* what;
    std::uint32_t event_id;
    std::int32_t value;
    std::uint32_t token;
    double before;
    double after;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ModelTable : public testing::TestWithParam<Case> {};

TEST_P(ModelTable, EventSetsItsVariable) {
    const Case& c = GetParam();
    SimulationModel model;
    VariableStore variables{{c.token, c.before}};
    const host::ModelRule* rule = model.apply(c.event_id, c.value, variables, 0.0);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(variables[c.token], c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Quadrant, ModelTable,
    testing::Values(Case{"throttle1_full", 65820, 16384, 128, 0.0, 16384.0},
                    Case{"throttle2_reverse", 65821, -4096, 163, 100.0, -4096.0},
                    Case{"throttle3_idle", 65822, 0, 198, 5000.0, 0.0},
                    Case{"flaps_down_from_up", 65758, 0, 329, 0.0, 5461.0},
                    Case{"flaps_down_between_detents", 65758, 0, 329, 6000.0, 10922.0},
                    Case{"flaps_down_held_at_dn", 65758, 0, 329, 16383.0, 16383.0},
                    Case{"flaps_up_from_dn", 65759, 0, 329, 16383.0, 10922.0},
                    Case{"flaps_up_between_detents", 65759, 0, 329, 6000.0, 5461.0},
                    Case{"flaps_up_held_at_up", 65759, 0, 329, 0.0, 0.0},
                    Case{"flaps_from_nan", 65758, 0, 329, kNaN, 0.0},
                    Case{"spoiler_arm", 66066, 0, 325, 0.0, 4800.0},
                    Case{"spoiler_extend", 66064, 0, 325, 4800.0, 16383.0},
                    Case{"spoiler_retract", 66065, 0, 325, 16383.0, 0.0},
                    Case{"brake_set", 65752, 0, 323, 0.0, 16383.0},
                    Case{"brake_release", 65588, 0, 323, 16383.0, 0.0},
                    Case{"gear_lever_down", 65570, 0, 331, 0.0, 16383.0},
                    Case{"gear_lever_up", 65570, 0, 331, 16383.0, 0.0},
                    Case{"gear_lever_odd_value_goes_up", 65570, 0, 331, 7.0, 0.0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

TEST(SimulationModel, UnknownEventChangesNothing) {
    SimulationModel model;
    VariableStore variables{{128, 1.0}};
    EXPECT_EQ(model.apply(12345, 7, variables, 0.0), nullptr);
    EXPECT_EQ(variables, (VariableStore{{128, 1.0}}));
}

// The lever moves at once; the gear (the lights' variables) passes through
// values that are neither up nor down, so the lights show transit, and ends
// exactly down.
TEST(SimulationModel, GearTravelsAfterTheLever) {
    SimulationModel model;
    VariableStore variables;
    model.apply(65570, 0, variables, 10.0);
    EXPECT_EQ(variables[331], 16383.0);
    model.advance(variables, 11.0);
    for (std::uint32_t light : {332u, 333u, 334u}) {
        EXPECT_GT(variables[light], 0.0);
        EXPECT_LT(variables[light], 16383.0);
    }
    EXPECT_TRUE(model.travelling());
    model.advance(variables, 30.0);
    for (std::uint32_t light : {332u, 333u, 334u})
        EXPECT_EQ(variables[light], 16383.0);
    EXPECT_FALSE(model.travelling());
}

// Raising the lever mid-travel turns the gear back from where it is, taking
// only the time that part of the way takes.
TEST(SimulationModel, GearTurnsBackMidTravel) {
    SimulationModel model;
    VariableStore variables;
    model.apply(65570, 0, variables, 0.0);
    model.advance(variables, 1.0);
    const double part_way = variables[332];
    model.apply(65570, 0, variables, 1.0);
    EXPECT_EQ(variables[331], 0.0);
    EXPECT_EQ(variables[332], part_way);
    model.advance(variables, 2.0 - 1e-9);
    EXPECT_GT(variables[332], 0.0);
    model.advance(variables, 2.0);
    EXPECT_EQ(variables[332], 0.0);
}

TEST(SimulationModel, SettingByHandStopsTravel) {
    SimulationModel model;
    VariableStore variables;
    model.apply(65570, 0, variables, 0.0);
    model.stop_travel(332);
    variables[332] = 5.0;
    model.advance(variables, 100.0);
    EXPECT_EQ(variables[332], 5.0);
    EXPECT_EQ(variables[333], 16383.0);
}

// Another gauge's model is another table.
TEST(SimulationModel, RulesAreData) {
    static constexpr double kOn[] = {1.0};
    static constexpr host::ModelRule kRules[] = {
        {7, "lamp on", host::EffectKind::set_to, 148, kOn}};
    SimulationModel model(kRules);
    VariableStore variables;
    EXPECT_EQ(model.apply(7, 0, variables, 0.0)->name, "lamp on");
    EXPECT_EQ(variables[148], 1.0);
    EXPECT_EQ(model.apply(65570, 0, variables, 0.0), nullptr);
}

} // namespace
