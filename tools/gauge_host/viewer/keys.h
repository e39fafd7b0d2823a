// The viewer's keys, in one table: what the window does on each, what its
// help line shows and what `view -h` lists.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gauge_tool {

enum class KeyAction {
    pause,         // pause or resume the frames
    step,          // one frame while paused
    reset,         // every variable back to its start value
    save,          // the gauge pane as a PNG file
    reload,        // restart after a crash, else load the module again from disk
    close,         // close the window
    select_all,    // in a value box: select its text
    zoom_in,       // the next zoom step up
    zoom_out,      // and down
    zoom_fit,      // the gauge fitted to the window
    zoom_own,      // the gauge at its own size
    toggle_column, // hide or show the side column
    toggle_areas,  // outline the mouse areas over the gauge, or not
};

// What the key (a virtual-key code), with Ctrl held or not, does; `typing`:
// a value box has the keyboard, where only the keys that type no text act.
std::optional<KeyAction> key_action(WPARAM key, bool ctrl, bool typing);

// Whether Ctrl is held now, for the key being handled.
bool ctrl_held();

// "Keys: Space or P pause, ...": all of them on one line, for the window.
std::string keys_line();

struct KeyHelp {
    std::string_view names; // "Space or P"
    std::string_view help;  // what they do
};
// Each key's row, for `view -h`.
std::vector<KeyHelp> keys_help();

// A menu entry's text for the action: what it does, a tab, its keys.
std::string menu_text(KeyAction action);

} // namespace gauge_tool
