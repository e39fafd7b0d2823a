/*
 * Turns the numbers of variables, events, cursors and mouse flags into readable names, using
 * constant tables. The lookups from number to name share one linear search. The way back from a
 * name exists for variables alone, and a flag word is split into its named bits plus a remainder.
 * The tables do not change while the program runs, so the calls share no mutable state and need no
 * order.
 */
#include "known_names.h"

#include <algorithm>
#include <cctype>
#include <span>

#include "hex.h"
#include "text_case.h"

namespace host {

namespace {

// clang-format off
constexpr KnownName variables[] = {
    {75,  "reference_pressure"},
    {128, "throttle_1"},
    {142, "engine_pressure_ratio"},
    {148, "oil_pressure_1"},
    {163, "throttle_2"},
    {183, "oil_pressure_2"},
    {198, "throttle_3"},
    {218, "oil_pressure_3"},
    {323, "parking_brake"},
    {325, "spoiler_handle"},
    {329, "flaps_handle"},
    {331, "gear_lever"},
    {332, "gear_position_centre"},
    {333, "gear_position_left"},
    {334, "gear_position_right"},
    {335, "pressure_units"},
    {348, "barometric_setting"},
};

constexpr KnownName events[] = {
    {65570, "gear_toggle"},
    {65588, "parking_brake_release"},
    {65752, "parking_brake_set"},
    {65758, "flaps_down"},
    {65759, "flaps_up"},
    {65820, "throttle_1_set"},
    {65821, "throttle_2_set"},
    {65822, "throttle_3_set"},
    {66064, "spoiler_extend"},
    {66065, "spoiler_retract"},
    {66066, "spoiler_arm"},
};

// The host's meaning of the cursor ids and mouse flags the quadrant uses.
constexpr KnownName cursors[] = {
    {1, "down_arrow"},
    {2, "up_arrow"},
    {5, "hand"},
};

// mouse_flag_names walks these rows from the top, so their order is the order of the names in its
// text.
constexpr KnownName mouse_flags[] = {
    {0x00800000, "left_held"},
    {0x20000000, "left_click"},
};
// clang-format on

std::optional<std::string_view> find(std::span<const KnownName> table, std::uint32_t number) {
    const auto row = std::find_if(table.begin(), table.end(), [number](const KnownName& known) {
        return known.number == number;
    });
    // A number without a row gives nothing, which leaves it to the caller how an unnamed one is
    // shown.
    if (row == table.end())
        return std::nullopt;
    return row->name;
}

} // namespace

std::optional<std::string_view> variable_name(std::uint32_t token) {
    return find(variables, token);
}

std::optional<std::string_view> event_name(std::uint32_t event_id) {
    return find(events, event_id);
}

std::optional<std::string_view> cursor_name(std::int32_t cursor_id) {
    if (cursor_id == -1) // rows without an action of their own
        return "none";
    // The tables hold unsigned numbers, so other negative ids are turned away before the cast,
    // which would make 0xFFFFFFFE of -2.
    if (cursor_id < 0)
        return std::nullopt;
    return find(cursors, static_cast<std::uint32_t>(cursor_id));
}

std::span<const KnownName> known_variables() {
    return variables;
}

// Searches the variables alone, whatever the case of the letters: "Gear_Lever" gives 331.
std::optional<std::uint32_t> token_named(std::string_view name) {
    for (const KnownName& known : variables) {
        if (equal_ignoring_case(known.name, name))
            return known.number;
    }
    return std::nullopt;
}

std::string mouse_flag_names(std::uint32_t flags) {
    std::string names;
    for (const KnownName& known : mouse_flags) {
        if ((flags & known.number) == 0)
            continue;
        if (!names.empty())
            names += " | ";
        names += known.name;
        // Clearing the bits already named leaves those without a name for the end: 0x20000001
        // gives "left_click | 0x1", and 0 gives empty text.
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
