// Names for the simulator's numbers that the four gauges use: variable
// tokens, event ids, cursor ids, help ids and mouse flags, so reports can
// show a name beside each number (and `--set` can take a variable by name).
// Each named variable also carries its terms (range, unit, kind of value),
// so tools offer values that mean something. Numbers not in the tables stay
// bare numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

struct KnownName {
    std::uint32_t number;
    std::string_view name;
};

// How a variable's values read: anywhere in a range, one of two positions,
// or one of a few.
enum class ValueKind { continuous, switched, steps };

struct ValueStep {
    double value;
    std::string_view name;
};

struct VariableTerms {
    double low;
    double high;
    std::string_view unit;
    ValueKind kind;
    // A switch: off, then on. Steps: in increasing order. Empty otherwise.
    std::span<const ValueStep> steps;
};

std::optional<std::string_view> variable_name(std::uint32_t token);
std::optional<VariableTerms> variable_terms(std::uint32_t token);
// What the control under a help id is, for tooltips.
std::optional<std::string_view> help_text(std::uint32_t help_id);
// "Throttles, help id 43886 (0xAB6E)", or without a text "help id 5 (0x5)".
std::string help_label(std::uint32_t help_id);
std::optional<std::string_view> event_name(std::uint32_t event_id);
// The event whose name is `name`, ignoring case.
std::optional<std::uint32_t> event_named(std::string_view name);
std::optional<std::string_view> cursor_name(std::int32_t cursor_id);

// Every named variable, for suggestions and help.
std::span<const KnownName> known_variables();

// The token whose name is `name`, ignoring case.
std::optional<std::uint32_t> token_named(std::string_view name);
// A token written as a number: decimal or 0x hexadecimal, 1 to 4294967295.
std::optional<std::uint32_t> token_number(std::string_view text);
// A variable's value written as text: a sign if any, then digits (or a
// leading '.'), or nan, inf or infinity in any case. None when it is no
// such number; `out_of_range`, if given, tells a number beyond a double.
std::optional<double> value_number(std::string_view text, bool* out_of_range = nullptr);
// The shortest text value_number reads back as the same double ("0.1",
// "-0", "nan", "-inf").
std::string value_text(double value);

// The names of the bits set in a mouse-flag word, joined by " | ", with any
// unnamed bits as one hexadecimal number; empty for 0.
std::string mouse_flag_names(std::uint32_t flags);

} // namespace host
