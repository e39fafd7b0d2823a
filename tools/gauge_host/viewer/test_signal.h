// A test signal on a variable: the value moves on its own between LOW and
// HIGH, once each PERIOD seconds of the model's clock, as a ramp (LOW up to
// HIGH, then back to LOW at once), a sine (starting midway, rising) or a
// step (LOW for the first half, HIGH for the second). Typed into a
// variable's value box as "ramp LOW HIGH PERIOD", "sine ..." or "step ...".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gauge_tool {

enum class SignalShape { ramp, sine, step };

struct TestSignal {
    SignalShape shape;
    double low;
    double high;
    double period;        // seconds, more than 0
    double started = 0.0; // on the model's clock

    // The value at `now` on the model's clock.
    double at(double now) const;
    // "sine LOW HIGH PERIOD", as typed.
    std::string text() const;
};

// The signal a text names, or none for text that names no shape (a value);
// throws UsageError for a shape with the wrong words after it.
std::optional<TestSignal> parse_signal(std::string_view text);

} // namespace gauge_tool
