/*
 * Turns typed text such as "sine 0 100 2" into a periodic signal, works out its value at a moment,
 * and writes it back as text. Parsing rejects what the evaluation could not divide by or scale, so
 * evaluation checks nothing again. Parsing leaves the start time at 0.
 */
#include "test_signal.h"

#include <array>
#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

#include "arguments.h"
#include "known_names.h"

namespace gauge_tool {

namespace {

// Parsing and text() share these words, so a signal written out reads back as the same shape. Case
// matters: "Sine" names none.
constexpr std::array<std::pair<std::string_view, SignalShape>, 3> kShapes{{
    {"ramp", SignalShape::ramp},
    {"sine", SignalShape::sine},
    {"step", SignalShape::step},
}};

} // namespace

double TestSignal::at(double now) const {
    // The part of the current period gone by, from 0 up to but not including 1; before the start
    // it holds at 0. With started 10, period 4 and now 17, 7 / 4 = 1.75 gives 0.75: a ramp from 0
    // to 100 is then at 75, a sine at its lowest, 0, and a step at 100.
    const double phase = std::fmod(std::max(0.0, now - started) / period, 1.0);
    switch (shape) {
    case SignalShape::ramp:
        return low + (high - low) * phase;
    case SignalShape::sine:
        return (low + high) / 2 + (high - low) / 2 * std::sin(2 * std::numbers::pi * phase);
    case SignalShape::step:
        return phase < 0.5 ? low : high;
    }
    return low;
}

std::string TestSignal::text() const {
    std::string name;
    for (const auto& [word, kind] : kShapes)
        if (kind == shape)
            name = word;
    return name + " " + host::value_text(low) + " " + host::value_text(high) + " " +
           host::value_text(period);
}

std::optional<TestSignal> parse_signal(std::string_view text) {
    std::istringstream words{std::string(text)};
    std::vector<std::string> parts;
    for (std::string word; words >> word;)
        parts.push_back(word);
    if (parts.empty())
        return std::nullopt;
    const auto shape = std::ranges::find(kShapes, parts[0],
                                         [](const auto& row) { return std::string(row.first); });
    // No shape is no error: the caller can still read the text as a plain value. Once a shape is
    // named, wrong words after it throw.
    if (shape == kShapes.end())
        return std::nullopt;
    const std::string usage = "a test signal is \"" + parts[0] + " LOW HIGH PERIOD\" (seconds)";
    if (parts.size() != 4)
        throw UsageError(usage);
    TestSignal signal{shape->second, parse_value(parts[1]), parse_value(parts[2]),
                      parse_value(parts[3])};
    // The finite check also catches a NaN period, which `<= 0` alone would let through.
    if (!std::isfinite(signal.low) || !std::isfinite(signal.high) ||
        !std::isfinite(signal.period) || signal.period <= 0)
        throw UsageError(usage + ", with finite values and a period above 0");
    return signal;
}

} // namespace gauge_tool
