// A small simulation model behind a gauge's controls: the events a module
// sends change the variables the gauge shows, the way the simulator would.
// The model is data, one rule per event (simulation_model.cpp holds the
// table); an event without a rule changes nothing and is reported unknown.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>

namespace host {

using VariableStore = std::map<std::uint32_t, double>;

// The simulator updates and draws 2D gauges this many times a second.
inline constexpr int kFramesPerSecond = 18;

enum class EffectKind {
    set_to_event_value, // token = the event's value
    set_to,             // token = positions[0]
    step_up,            // token moves to the next larger position
    step_down,          // token moves to the next smaller position
    toggle_and_travel,  // token flips between positions[0] and [1] at once;
                        // each follower travels to the new value over travel_seconds
};

struct ModelRule {
    std::uint32_t event_id;
    std::string_view name; // what the event does, for the event log
    EffectKind effect;
    std::uint32_t token;
    std::span<const double> positions = {};
    std::span<const std::uint32_t> followers = {};
    double travel_seconds = 0.0;
};

// The rules of the throttle quadrant's events.
std::span<const ModelRule> quadrant_rules();

class SimulationModel {
  public:
    explicit SimulationModel(std::span<const ModelRule> rules = quadrant_rules());

    // Applies the event's rule at time `now` (seconds) and returns it, or
    // null for an event the model does not know.
    const ModelRule* apply(std::uint32_t event_id, std::int32_t value, VariableStore& variables,
                           double now);
    // Moves travelling variables to where they are at time `now`.
    void advance(VariableStore& variables, double now);
    // Stops any travel of the variable: the user set it by hand.
    void stop_travel(std::uint32_t token) { travels_.erase(token); }
    bool travelling() const { return !travels_.empty(); }

  private:
    struct Travel {
        double from;
        double to;
        double start;
        double seconds;
    };
    std::span<const ModelRule> rules_;
    std::map<std::uint32_t, Travel> travels_;
};

} // namespace host
