/*
 * Keeps fixed tables that pair numbers with names and searches them in both directions, with text
 * conversions for the same numbers beside them. A search by number returns the first row that
 * matches, and a search by name does the same while ignoring case; a miss gives nullopt, which
 * callers must expect. The parsers accept a text only when all of it is a number, so trailing
 * characters make them fail. The tables are constexpr and nothing here changes after start-up, so
 * the functions need no order of calls. Returned names and spans point at static data and stay
 * valid for the whole run.
 */
#include "known_names.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <span>

#include "hex.h"
#include "host_numbers.h"
#include "text_case.h"

namespace host {

namespace {

using namespace panel;

// clang-format off
constexpr KnownName variables[] = {
    {token::reference_pressure, "reference_pressure"},
    {token::throttle_1, "throttle_1"},
    {token::engine_pressure_ratio, "engine_pressure_ratio"},
    {token::oil_pressure_1, "oil_pressure_1"},
    {token::throttle_2, "throttle_2"},
    {token::oil_pressure_2, "oil_pressure_2"},
    {token::throttle_3, "throttle_3"},
    {token::oil_pressure_3, "oil_pressure_3"},
    {token::parking_brake, "parking_brake"},
    {token::spoiler_handle, "spoiler_handle"},
    {token::flaps_handle, "flaps_handle"},
    {token::gear_lever, "gear_lever"},
    {token::gear_position_centre, "gear_position_centre"},
    {token::gear_position_left, "gear_position_left"},
    {token::gear_position_right, "gear_position_right"},
    {token::pressure_units, "pressure_units"},
    {token::barometric_setting, "barometric_setting"},
};

// One row of the terms table. It is found by token alone, separately from the names table, so a
// new variable needs a row in both to have a name and a range.
struct KnownTerms {
    std::uint32_t token;
    VariableTerms terms;
};

// The terms rows hold only spans over these step arrays. They must stay at namespace scope,
// because a copied VariableTerms still points at them.
constexpr ValueStep kBrake[] = {{position::up, "released"}, {position::down, "set"}};
constexpr ValueStep kGear[] = {{position::up, "up"}, {position::down, "down"}};
constexpr ValueStep kUnits[] = {{0.0, "inches of mercury"}, {1.0, "millibars"}};
constexpr ValueStep kSpoiler[] = {
    {position::up, "RET"}, {position::spoiler_armed, "ARM"}, {position::down, "EXT"}};
constexpr ValueStep kFlaps[] = {{position::up, "UP"},
                                {position::flaps_8, "8"},
                                {position::flaps_20, "20"},
                                {position::down, "DN"}};

// Gives the range in raw units: 0.8 times 10156.25 is 8125 and 2.4 times 10156.25 is 24375. The
// unit text in the table repeats this number and must change with it.
constexpr double kEprScale = 10156.25;  // the ratio times this
// With this factor 950 to 1050 mb becomes 15200 to 16800 in the barometric row, while the
// reference pressure row stays in whole millibars.
constexpr double kSixteenths = 16.0;    // of a millibar
// The oil range runs from 0 to twice this, 22000, so the threshold lies in the middle and both
// lamp states can be reached. The unit text spells out 11000 separately.
constexpr double kLowOil = 11000.0;     // the lamps light below this

// Shared by the three throttle rows. Steps are left out here, so the span is empty, as a
// continuous value requires.
constexpr VariableTerms throttle = {position::throttle_reverse, position::throttle_full,
                                    "16384 full, below 0 reverse", ValueKind::continuous};
constexpr VariableTerms oil_pressure = {0.0, 2 * kLowOil, "lamp lit below 11000",
                                        ValueKind::continuous};
constexpr VariableTerms gear_position = {position::up, position::down, "0 up, 16383 down",
                                         ValueKind::continuous};

// Pressures span the altimeter settings a window offers, 950 to 1050 mb.
constexpr KnownTerms terms[] = {
    {token::reference_pressure, {950.0, 1050.0, "mb", ValueKind::continuous}},
    {token::throttle_1, throttle},
    {token::engine_pressure_ratio,
     {0.8 * kEprScale, 2.4 * kEprScale, "EPR x 10156.25", ValueKind::continuous}},
    {token::oil_pressure_1, oil_pressure},
    {token::throttle_2, throttle},
    {token::oil_pressure_2, oil_pressure},
    {token::throttle_3, throttle},
    {token::oil_pressure_3, oil_pressure},
    {token::parking_brake, {position::up, position::down, "", ValueKind::switched, kBrake}},
    {token::spoiler_handle, {position::up, position::down, "", ValueKind::steps, kSpoiler}},
    {token::flaps_handle, {position::up, position::down, "", ValueKind::steps, kFlaps}},
    {token::gear_lever, {position::up, position::down, "", ValueKind::switched, kGear}},
    {token::gear_position_centre, gear_position},
    {token::gear_position_left, gear_position},
    {token::gear_position_right, gear_position},
    {token::pressure_units, {0.0, 1.0, "", ValueKind::switched, kUnits}},
    {token::barometric_setting,
     {950.0 * kSixteenths, 1050.0 * kSixteenths, "1/16 mb", ValueKind::continuous}},
};

constexpr KnownName help_texts[] = {
    {help::gear_lever, "Landing gear lever"},
    {help::gear_lights, "Landing gear position lights"},
    {help::parking_brake, "Parking brake"},
    {help::spoiler, "Spoiler handle (RET, ARM, EXT)"},
    {help::throttles, "Throttles"},
    {help::flaps, "Flap handle (UP, 8, 20, DN)"},
};

// Searched by number in event_name and by name in event_named. Both columns must therefore be
// unique, the names even without regard to case, or the later row can never be found.
constexpr KnownName events[] = {
    {event::gear_toggle, "gear_toggle"},
    {event::parking_brake_release, "parking_brake_release"},
    {event::parking_brake_set, "parking_brake_set"},
    {event::flaps_down, "flaps_down"},
    {event::flaps_up, "flaps_up"},
    {event::throttle_1_set, "throttle_1_set"},
    {event::throttle_2_set, "throttle_2_set"},
    {event::throttle_3_set, "throttle_3_set"},
    {event::spoiler_extend, "spoiler_extend"},
    {event::spoiler_retract, "spoiler_retract"},
    {event::spoiler_arm, "spoiler_arm"},
};

// The host's meaning of the cursor ids and mouse flags the quadrant uses.
constexpr KnownName cursors[] = {
    {cursor::down_arrow, "down_arrow"},
    {cursor::up_arrow, "up_arrow"},
    {cursor::hand, "hand"},
};

// Each row is meant to be a single bit: mouse_flag_names reports a row as soon as one of its bits
// is set. The order here is the order of the names in its result.
constexpr KnownName mouse_flags[] = {
    {mouse_flag::left_held, "left_held"},
    {mouse_flag::left_click, "left_click"},
};
// clang-format on

std::optional<std::string_view> find(std::span<const KnownName> table, std::uint32_t number) {
    const auto row = std::find_if(table.begin(), table.end(), [number](const KnownName& known) {
        return known.number == number;
    });
    if (row == table.end())
        return std::nullopt;
    return row->name;
}

} // namespace

std::optional<std::string_view> variable_name(std::uint32_t token) {
    return find(variables, token);
}

// Returns a copy of the row's terms, though its steps span still refers to the static arrays
// above.
std::optional<VariableTerms> variable_terms(std::uint32_t token) {
    const auto row = std::ranges::find(terms, token, &KnownTerms::token);
    if (row == std::end(terms))
        return std::nullopt;
    return row->terms;
}

std::optional<std::string_view> help_text(std::uint32_t help_id) {
    return find(help_texts, help_id);
}

// The number part is built first and stands alone when the id has no text, so an unknown id still
// gives a usable label.
std::string help_label(std::uint32_t help_id) {
    std::string label = "help id " + std::to_string(help_id) + " (" + hex(help_id) + ")";
    if (const auto text = help_text(help_id))
        return std::string(*text) + ", " + label;
    return label;
}

std::optional<std::string_view> event_name(std::uint32_t event_id) {
    return find(events, event_id);
}

std::optional<std::string_view> cursor_name(std::int32_t cursor_id) {
    // Tested before the sign, so this id gets its name even if it is negative.
    if (cursor_id == panel::cursor::none)
        return "none";
    // The table holds unsigned numbers. A negative id would wrap in the cast below, -2 becoming
    // 4294967294, and could match a row it does not mean.
    if (cursor_id < 0)
        return std::nullopt;
    return find(cursors, static_cast<std::uint32_t>(cursor_id));
}

std::span<const KnownName> known_variables() {
    return variables;
}

namespace {

std::optional<std::uint32_t> number_named(std::span<const KnownName> table, std::string_view name) {
    for (const KnownName& known : table) {
        if (equal_ignoring_case(known.name, name))
            return known.number;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> token_named(std::string_view name) {
    return number_named(variables, name);
}

std::optional<std::uint32_t> token_number(std::string_view text) {
    int base = 10;
    // More than two characters are needed, so a bare "0x" stays decimal; parsing then stops at the
    // x and the text is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t number = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number, base);
    // Refuses empty text, a number beyond 32 bits such as 4294967296, and anything left over, as
    // in "12a". Zero is refused too, so a caller never receives it as a token.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        number == 0)
        return std::nullopt;
    return number;
}

std::optional<double> value_number(std::string_view text, bool* out_of_range) {
    bool negative = false;
    // from_chars does not take a leading plus, so the sign is removed here and applied at the end.
    // For "-.5" the rest is ".5", read as 0.5 and returned as -0.5.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const std::string word = lower(text);
    double value = 0;
    if (word == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (word == "inf" || word == "infinity") {
        value = std::numeric_limits<double>::infinity();
    } else {
        // from_chars would itself accept a minus sign and its own spellings of nan and infinity.
        // Asking for a digit or a point first keeps out "--5" and "nan(1)".
        if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
            return std::nullopt;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // Written only once a number has been tried. For the words above, or text refused earlier,
        // the flag keeps the caller's value, so the caller should set it to false first. "1e400"
        // sets it to true and returns nullopt.
        if (out_of_range)
            *out_of_range = result.ec == std::errc::result_out_of_range;
        if (result.ec != std::errc() || result.ptr != text.data() + text.size())
            return std::nullopt;
    }
    // Negating last keeps the sign of zero, so "-0" comes back as negative zero, and turns "-inf"
    // into negative infinity.
    return negative ? -value : value;
}

std::string value_text(double value) {
    char text[64];
    // to_chars without a precision writes the shortest form that reads back exactly, at most 24
    // characters for a double, so the buffer cannot run out. It adds no terminating null, hence
    // the string is built from the returned end pointer.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::optional<std::uint32_t> event_named(std::string_view name) {
    return number_named(events, name);
}

std::string mouse_flag_names(std::uint32_t flags) {
    std::string names;
    for (const KnownName& known : mouse_flags) {
        if ((flags & known.number) == 0)
            continue;
        if (!names.empty())
            names += " | ";
        names += known.name;
        // Clearing each named bit leaves only the unnamed ones for the hexadecimal part. With both
        // named bits and one unnamed bit set, the result is two names followed by one number.
        flags &= ~known.number;
    }
    if (flags != 0) {
        if (!names.empty())
            names += " | ";
        names += hex(flags);
    }
    return names;
}

} // namespace host
