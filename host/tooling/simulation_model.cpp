/*
 * Turns control events into changes of a variable store, driven by a constant table. apply finds
 * the event's rule, works out the token's next value from its current one and the rule's
 * positions, and writes it at once; a toggle also records a timed travel for each follower.
 * advance then writes where those travels have got to, so a caller has to keep calling it with the
 * clock it gives apply. Both share the travels map, which holds an entry until the travel ends or
 * is stopped.
 */
#include "simulation_model.h"

#include <algorithm>
#include <cmath>

#include "host_numbers.h"

namespace host {

namespace {

using namespace panel;

// The quadrant's variables (tokens the gauge reads) and the events its
// controls send, at the positions the gauge draws.
constexpr double kFlapDetents[] = {position::up, position::flaps_8, position::flaps_20,
                                   position::down};
// ModelRule holds a span and no copy, so even a single target needs an array that lives as long as
// the table.
constexpr double kRetracted[] = {position::up};
constexpr double kArmed[] = {position::spoiler_armed};
constexpr double kExtended[] = {position::down};
constexpr double kGearUpDown[] = {position::up, position::down};
constexpr double kBrakeSet[] = {position::down};
constexpr double kBrakeReleased[] = {position::up};
constexpr std::uint32_t kGearLights[] = {token::gear_position_centre, token::gear_position_left,
                                         token::gear_position_right};
constexpr double kGearTravelSeconds = 4.0;

// apply reads positions unchecked: set_to and the steps need at least one, a toggle two different
// ones, since it divides by their distance.
constexpr ModelRule kQuadrantRules[] = {
    {event::throttle_1_set, "throttle 1 set", EffectKind::set_to_event_value, token::throttle_1},
    {event::throttle_2_set, "throttle 2 set", EffectKind::set_to_event_value, token::throttle_2},
    {event::throttle_3_set, "throttle 3 set", EffectKind::set_to_event_value, token::throttle_3},
    {event::flaps_up, "flaps up one detent", EffectKind::step_down, token::flaps_handle,
     kFlapDetents},
    {event::flaps_down, "flaps down one detent", EffectKind::step_up, token::flaps_handle,
     kFlapDetents},
    {event::spoiler_retract, "spoiler retract", EffectKind::set_to, token::spoiler_handle,
     kRetracted},
    {event::spoiler_arm, "spoiler arm", EffectKind::set_to, token::spoiler_handle, kArmed},
    {event::spoiler_extend, "spoiler extend", EffectKind::set_to, token::spoiler_handle, kExtended},
    {event::gear_toggle, "gear lever toggle", EffectKind::toggle_and_travel, token::gear_lever,
     kGearUpDown, kGearLights, kGearTravelSeconds},
    {event::parking_brake_set, "parking brake set", EffectKind::set_to, token::parking_brake,
     kBrakeSet},
    {event::parking_brake_release, "parking brake release", EffectKind::set_to,
     token::parking_brake, kBrakeReleased},
};

// Looks up without inserting, so reading a token that was never set gives 0.0 and leaves no entry
// behind.
double value_of(const VariableStore& variables, std::uint32_t token) {
    const auto found = variables.find(token);
    return found == variables.end() ? 0.0 : found->second;
}

// The next position past `current` in the direction of the step; a value
// that is not a number steps to the first position.
double step(std::span<const double> positions, double current, bool up) {
    // Comparisons with NaN are false, so without this exit a step up would land on the last
    // position.
    if (std::isnan(current))
        return positions.front();
    if (up) {
        // Needs ascending positions, so that the first larger one is also the nearest. With 0, 10,
        // 20 a value of 12 goes up to 20, and 20 stays there.
        const auto next = std::ranges::find_if(positions, [&](double p) { return p > current; });
        return next == positions.end() ? positions.back() : *next;
    }
    // Searches from the back for the nearest smaller position: with 0, 10, 20 a value of 12 goes
    // down to 10.
    const auto previous =
        std::find_if(positions.rbegin(), positions.rend(), [&](double p) { return p < current; });
    return previous == positions.rend() ? positions.front() : *previous;
}

} // namespace

std::span<const ModelRule> quadrant_rules() {
    return kQuadrantRules;
}

SimulationModel::SimulationModel(std::span<const ModelRule> rules) : rules_(rules) {}

const ModelRule* SimulationModel::apply(std::uint32_t event_id, std::int32_t value,
                                        VariableStore& variables, double now) {
    const auto rule = std::ranges::find(rules_, event_id, &ModelRule::event_id);
    if (rule == rules_.end())
        return nullptr;
    const double current = value_of(variables, rule->token);
    double next = current;
    switch (rule->effect) {
    case EffectKind::set_to_event_value:
        next = value;
        break;
    case EffectKind::set_to:
        next = rule->positions[0];
        break;
    case EffectKind::step_up:
    case EffectKind::step_down:
        next = step(rule->positions, current, rule->effect == EffectKind::step_up);
        break;
    case EffectKind::toggle_and_travel: {
        const double first = rule->positions[0];
        const double second = rule->positions[1];
        // Only an exact match with the first position leads to the second; a value in between or
        // NaN goes to the first.
        next = current == first ? second : first;
        const double span = std::abs(second - first);
        // Brings running travels up to `now`, so the followers read below start from their present
        // place.
        advance(variables, now);
        for (std::uint32_t follower : rule->followers) {
            const double from = value_of(variables, follower);
            // A gear part way through its travel turns back in the time its
            // way back takes.
            const double distance = std::isfinite(from) ? std::abs(next - from) : span;
            // With positions 0 and 100 and 4 seconds, a follower turned back at 25 needs 4 * 25 /
            // 100 = 1 second.
            travels_[follower] = {from, next, now, rule->travel_seconds * distance / span};
        }
        break;
    }
    }
    // A travel left on this token would overwrite the new value at the next advance.
    stop_travel(rule->token);
    variables[rule->token] = next;
    return &*rule;
}

void SimulationModel::advance(VariableStore& variables, double now) {
    for (auto it = travels_.begin(); it != travels_.end();) {
        const Travel& travel = it->second;
        const double elapsed = now - travel.start;
        // A travel of zero seconds ends here, ahead of the division below. A start that is not
        // finite cannot be interpolated, so the variable jumps to its target.
        if (elapsed >= travel.seconds || !std::isfinite(travel.from)) {
            variables[it->first] = travel.to;
            it = travels_.erase(it);
            continue;
        }
        // A time before the start counts as the start. From 100 to 0 in 4 seconds, 1 second gives
        // 100 - 100 * 0.25 = 75.
        const double fraction = std::max(0.0, elapsed / travel.seconds);
        variables[it->first] = travel.from + (travel.to - travel.from) * fraction;
        ++it;
    }
}

} // namespace host
