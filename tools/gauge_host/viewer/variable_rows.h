// The variables a gauge reads, a row each beside the gauge: the token with
// its name, a box that takes any value typed (Enter sets it), a control in
// the variable's own terms (a check box for a switch, a list for steps, else
// a slider over the range the names table or the gauge gives) and the unit.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "known_names.h"
#include "watched_variables.h"

namespace gauge_tool {

// A value the user set in a row.
struct SetValue {
    std::uint32_t token;
    double value;
};

class VariableRows {
  public:
    // Makes a child control of the window the rows lie in.
    using MakeChild =
        std::function<HWND(const char* cls, const char* text, DWORD style, int id, DWORD ex_style)>;

    explicit VariableRows(MakeChild make_child);

    void add(host::WatchedVariable variable);
    // Lays the rows out downward from (x, y); returns the y below the last.
    int layout(int x, int y);
    // The height the rows take, and their width: wide enough for every
    // label and unit text of the rows as the font draws it.
    int height() const;
    int width() const;
    // "layout value TOKEN X Y TEXT" for each value box (its centre and the
    // text it holds), then "layout slider TOKEN thumb X Y channel LEFT
    // RIGHT" for each slider row and "layout choice TOKEN X Y" (the
    // control's centre) for a check box or list, in screen pixels, for
    // scripts that drive the window.
    void print_layout() const;
    // Shows the variable's value, unless it has no row.
    void show(std::uint32_t token, double value);

    // A slider moved (WM_HSCROLL): the value its position gives, nothing
    // once the thumb is let go.
    std::optional<SetValue> on_slider(HWND slider, WORD code);
    // Enter in a value box (WM_COMMAND): the value typed; a check box
    // clicked or a step chosen: its value; nothing for another command.
    // Throws UsageError, naming the variable, for text that is no value.
    std::optional<SetValue> on_command(WPARAM w);
    // Whether a value box has the keyboard.
    bool typing() const;

  private:
    struct Row {
        host::WatchedVariable variable;
        HWND label = nullptr;
        HWND edit = nullptr;
        HWND slider = nullptr; // continuous values
        HWND choice = nullptr; // a switch's check box or the list of steps
        HWND unit = nullptr;
        std::optional<host::VariableTerms> terms;
        double value = 0.0;
        bool dragging = false; // the user holds the slider's thumb
    };

    void show(Row& row, double value);
    void show_choice(const Row& row, double value) const;
    std::optional<SetValue> on_choice(Row& row, WORD code);
    static LRESULT CALLBACK edit_proc(HWND window, UINT message, WPARAM w, LPARAM l);

    MakeChild make_child_;
    std::vector<Row> rows_;
    int label_width_; // the widest label's text, or the least room for one
    int unit_width_;  // the same for the units
};

// "142 (0x8E) engine_pressure_ratio".
std::string token_label(std::uint32_t token);

} // namespace gauge_tool
