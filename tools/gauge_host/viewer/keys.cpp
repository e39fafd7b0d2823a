/*
 * Turns key presses into actions and produces the texts that describe them, all from one constant
 * table with a row per action. Key lookup, the window's help line, the rows for view -h and the
 * menu entries each read that table, so a changed row shows up in all of them. Nothing here holds
 * state that changes; whether Ctrl is down and whether a value box has the keyboard are passed to
 * the lookup by its caller.
 */
#include "keys.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace gauge_tool {

namespace {

// Ctrl has to match exactly, held or not: an action that accepts both, as save does with S, lists
// the key twice.
struct Key {
    WPARAM code;
    bool ctrl;
};

struct KeyRow {
    KeyAction action;
    std::array<Key, 2> keys; // a code of 0 is no key
    std::string_view names;
    std::string_view short_help; // the window's line
    std::string_view help;       // view -h
    bool while_typing;           // it types no text into a value box
};

// clang-format off
constexpr KeyRow kKeys[] = {
    {KeyAction::pause,      {{{VK_SPACE, false}, {'P', false}}},         "Space or P",   "pause",
     "pause or resume the frames (the simulation's clock stops too)", false},
    {KeyAction::step,       {{{VK_OEM_PERIOD, false}, {'N', false}}},    ". or N",       "one frame",
     "while paused: one frame (one frame's time of the simulation)", false},
    {KeyAction::reset,      {{{VK_HOME, false}, {VK_BACK, false}}},      "Home or Backspace", "reset",
     "every variable back to the value it had when the gauge started", false},
    {KeyAction::save,       {{{'S', true}, {'S', false}}},               "Ctrl+S or S",  "save PNG",
     "save the gauge pane as it is shown to a PNG file in the current folder (its path is "
     "printed)", false},
    {KeyAction::reload,     {{{'R', false}, {VK_F5, false}}},            "R or F5",      "reload",
     "load the module again from disk (the panel's modules too), values kept; after a crash, "
     "restart it. A rebuilt module is reloaded on its own", false},
    {KeyAction::close,      {{{VK_ESCAPE, false}, {0, false}}},          "Esc",          "close",
     "close the window", true},
    {KeyAction::select_all, {{{'A', true}, {0, false}}},                 "Ctrl+A",       "select all",
     "in a value box: select all its text", true},
    {KeyAction::zoom_in,    {{{VK_OEM_PLUS, false}, {VK_ADD, false}}},   "+",            "zoom in",
     "zoom in a step (to 16 times; Ctrl with the wheel zooms about the pointer)", false},
    {KeyAction::zoom_out,   {{{VK_OEM_MINUS, false}, {VK_SUBTRACT, false}}}, "-",        "zoom out",
     "zoom out a step (to a quarter)", false},
    {KeyAction::zoom_fit,   {{{'0', false}, {VK_NUMPAD0, false}}},       "0",            "fit",
     "zoom to fit the gauge to the window", false},
    {KeyAction::zoom_own,   {{{'1', false}, {VK_NUMPAD1, false}}},       "1",            "own size",
     "show the gauge at its own size", false},
    {KeyAction::toggle_column, {{{'H', false}, {0, false}}},             "H",            "side column",
     "hide or show the side column: the variables, the event log and the keys (the window "
     "menu has it too)", false},
    {KeyAction::toggle_areas, {{{'A', false}, {0, false}}},              "A",            "mouse areas",
     "outline the mouse areas over the live gauge (or panel), as render --areas does, or "
     "not", false},
};
// clang-format on

} // namespace

// The first row that matches wins. Plain A passes over the select_all row because its Ctrl
// differs, and reaches toggle_areas; while typing, that row is skipped too and the result is
// empty.
std::optional<KeyAction> key_action(WPARAM key, bool ctrl, bool typing) {
    for (const KeyRow& row : kKeys) {
        if (typing && !row.while_typing)
            continue;
        const bool match = std::ranges::any_of(
            row.keys, [&](const Key& each) { return each.code == key && each.ctrl == ctrl; });
        // Rows with a single key fill the second place with code 0, so a key of 0 without Ctrl
        // would otherwise match one of them.
        if (match && key != 0)
            return row.action;
    }
    return std::nullopt;
}

bool ctrl_held() {
    return (GetKeyState(VK_CONTROL) & 0x8000) != 0;
}

std::string keys_line() {
    std::string line = "Keys:";
    for (const KeyRow& row : kKeys) {
        // "Keys:" is 5 characters long, so only the first row finds the line at that length and
        // gets a plain space; later ones get a comma.
        line += line.size() > 5 ? ", " : " ";
        line.append(row.names).append(" ").append(row.short_help);
    }
    return line;
}

// The action must have a row in the table, since the search result is used without a check: a new
// KeyAction needs its row first. For pause the text is "Pause", a tab, "Space or P".
std::string menu_text(KeyAction action) {
    const auto row = std::ranges::find(kKeys, action, &KeyRow::action);
    std::string text(row->short_help);
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text.append("\t").append(row->names);
}

std::vector<KeyHelp> keys_help() {
    std::vector<KeyHelp> rows;
    for (const KeyRow& row : kKeys)
        rows.push_back({row.names, row.help});
    return rows;
}

} // namespace gauge_tool
