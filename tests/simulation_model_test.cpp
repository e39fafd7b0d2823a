// The simulation model's table: what each quadrant event does to the
// variables the quadrant shows.
#include "simulation_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host_numbers.h"

namespace {

using host::SimulationModel;
using host::VariableStore;
using namespace panel;

// One line of the table: the event and its value, the variable it should change, and that variable
// before and after.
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

// Each case gets a fresh model and a store holding just the one variable, so cases cannot affect
// each other. The null check has to be fatal, as an event without a rule would leave nothing worth
// comparing.
TEST_P(ModelTable, EventSetsItsVariable) {
    const Case& c = GetParam();
    SimulationModel model;
    VariableStore variables{{c.token, c.before}};
    const host::ModelRule* rule = model.apply(c.event_id, c.value, variables, 0.0);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(variables[c.token], c.after);
}

// The flaps cases step between detents a third of 16383 apart: 0, 5461, 10922, 16383. From 6000,
// between two detents, down goes to the next higher one, 10922, and up to the next lower one,
// 5461; at either end the handle stays put, and from NaN it goes to 0. The throttle events store
// the value they carry. The gear lever goes down from 0 and up from the nonzero values tried, 7 as
// well as 16383. The first field becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Quadrant, ModelTable,
    testing::Values(
        Case{"throttle1_full", event::throttle_1_set, 16384, token::throttle_1, 0.0, 16384.0},
        Case{"throttle2_reverse", event::throttle_2_set, -4096, token::throttle_2, 100.0, -4096.0},
        Case{"throttle3_idle", event::throttle_3_set, 0, token::throttle_3, 5000.0, 0.0},
        Case{"flaps_down_from_up", event::flaps_down, 0, token::flaps_handle, 0.0, 5461.0},
        Case{"flaps_down_between_detents", event::flaps_down, 0, token::flaps_handle, 6000.0,
             10922.0},
        Case{"flaps_down_held_at_dn", event::flaps_down, 0, token::flaps_handle, 16383.0, 16383.0},
        Case{"flaps_up_from_dn", event::flaps_up, 0, token::flaps_handle, 16383.0, 10922.0},
        Case{"flaps_up_between_detents", event::flaps_up, 0, token::flaps_handle, 6000.0, 5461.0},
        Case{"flaps_up_held_at_up", event::flaps_up, 0, token::flaps_handle, 0.0, 0.0},
        Case{"flaps_from_nan", event::flaps_down, 0, token::flaps_handle, kNaN, 0.0},
        Case{"spoiler_arm", event::spoiler_arm, 0, token::spoiler_handle, 0.0, 4800.0},
        Case{"spoiler_extend", event::spoiler_extend, 0, token::spoiler_handle, 4800.0, 16383.0},
        Case{"spoiler_retract", event::spoiler_retract, 0, token::spoiler_handle, 16383.0, 0.0},
        Case{"brake_set", event::parking_brake_set, 0, token::parking_brake, 0.0, 16383.0},
        Case{"brake_release", event::parking_brake_release, 0, token::parking_brake, 16383.0, 0.0},
        Case{"gear_lever_down", event::gear_toggle, 0, token::gear_lever, 0.0, 16383.0},
        Case{"gear_lever_up", event::gear_toggle, 0, token::gear_lever, 16383.0, 0.0},
        Case{"gear_lever_odd_value_goes_up", event::gear_toggle, 0, token::gear_lever, 7.0, 0.0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

// Comparing the whole store, not just the throttle, also catches a variable added by mistake.
TEST(SimulationModel, UnknownEventChangesNothing) {
    SimulationModel model;
    VariableStore variables{{token::throttle_1, 1.0}};
    EXPECT_EQ(model.apply(12345, 7, variables, 0.0), nullptr);
    EXPECT_EQ(variables, (VariableStore{{token::throttle_1, 1.0}}));
}

// The lever moves at once; the gear (the lights' variables) passes through
// values that are neither up nor down, so the lights show transit, and ends
// exactly down.
TEST(SimulationModel, GearTravelsAfterTheLever) {
    // Travel is timed from the time given to apply, here 10. One second later the gear is still
    // between its ends; by 30 it has arrived, and the exact comparison with 16383 requires that it
    // neither overshoots nor stops a fraction short.
    SimulationModel model;
    VariableStore variables;
    model.apply(event::gear_toggle, 0, variables, 10.0);
    EXPECT_EQ(variables[token::gear_lever], 16383.0);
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
    // The gear travels down for one second, from 0 to 1, so the way back takes one second as well
    // and ends at 2. Just before that, at 2 - 1e-9, the position must still be above 0, which
    // rules out an early arrival; a full-length travel back would miss the end at 2.
    SimulationModel model;
    VariableStore variables;
    model.apply(event::gear_toggle, 0, variables, 0.0);
    model.advance(variables, 1.0);
    const double part_way = variables[token::gear_position_centre];
    model.apply(event::gear_toggle, 0, variables, 1.0);
    EXPECT_EQ(variables[token::gear_lever], 0.0);
    // Turning back must not make the gear jump: apply moves the lever, and the position changes
    // with the next advance.
    EXPECT_EQ(variables[token::gear_position_centre], part_way);
    model.advance(variables, 2.0 - 1e-9);
    EXPECT_GT(variables[token::gear_position_centre], 0.0);
    model.advance(variables, 2.0);
    EXPECT_EQ(variables[token::gear_position_centre], 0.0);
}

// stop_travel ends the travel of one variable. It has to come before the next advance, which would
// otherwise carry the centre gear on over the 5 set by hand; the left gear, not stopped, still
// arrives at 16383.
TEST(SimulationModel, SettingByHandStopsTravel) {
    SimulationModel model;
    VariableStore variables;
    model.apply(event::gear_toggle, 0, variables, 0.0);
    model.stop_travel(token::gear_position_centre);
    variables[token::gear_position_centre] = 5.0;
    model.advance(variables, 100.0);
    EXPECT_EQ(variables[token::gear_position_centre], 5.0);
    EXPECT_EQ(variables[token::gear_position_left], 16383.0);
}

// Another gauge's model is another table.
TEST(SimulationModel, RulesAreData) {
    // Both arrays are static so that kRules can refer to kOn in a constant expression, and so that
    // they outlive the model that is given them.
    static constexpr double kOn[] = {1.0};
    static constexpr host::ModelRule kRules[] = {
        {7, "lamp on", host::EffectKind::set_to, 148, kOn}};
    SimulationModel model(kRules);
    VariableStore variables;
    // apply returns the rule it used, so the caller can tell by name what happened. An event that
    // is not in the given table, such as 65570 below, gives null.
    EXPECT_EQ(model.apply(7, 0, variables, 0.0)->name, "lamp on");
    EXPECT_EQ(variables[148], 1.0);
    EXPECT_EQ(model.apply(65570, 0, variables, 0.0), nullptr);
}

} // namespace
