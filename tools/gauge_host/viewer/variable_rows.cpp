/*
 * Builds a line of child controls for each variable and carries values both ways between them and
 * the caller. Values from the model come in through show(), which changes only controls that
 * differ and leaves alone what the user is typing in or dragging. User input arrives as window
 * messages; the handlers find the row, by control id or by handle, and return the token and value
 * for the caller to apply. Adding a row can widen the label and unit columns, so the caller lays
 * the rows out again after adding.
 */
#include "variable_rows.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "arguments.h"
#include "gauge_worker.h"
#include "hex.h"
#include "known_names.h"

namespace gauge_tool {

namespace {

// Travels in the high word of WM_COMMAND, where an edit control also puts its own EN_ codes, so it
// must differ from all of those.
constexpr WORD kEditEnter = 0x7E01; // notification code of a value box on Enter
// The control in row n has the id base + n, which is how on_command() finds the row. The bases lie
// 1000 apart, so the id ranges stay separate for up to 1000 rows.
constexpr int kEditIdBase = 1000;
constexpr int kSliderIdBase = 2000;
constexpr int kChoiceIdBase = 3000;
// The trackbar has these positions whatever the variable's range: over 0 to 500, one position is
// 0.5.
constexpr int kSliderSteps = 1000;
constexpr int kMargin = 8;
constexpr int kRowHeight = 28;
constexpr int kLeastLabelWidth = 160;
constexpr int kEditWidth = 120;
constexpr int kSliderWidth = 200;
constexpr int kLeastUnitWidth = 60;
constexpr int kListHeight = 160; // a list's box with its items dropped down

// The steps must not be empty either: callers go on to use front() and back(). A variable with a
// kind but no steps gets a slider.
bool is_kind(const std::optional<host::VariableTerms>& terms, host::ValueKind kind) {
    return terms && terms->kind == kind && !terms->steps.empty();
}

// "UP (0)".
std::string step_label(const host::ValueStep& step) {
    return std::string(step.name) + " (" + host::value_text(step.value) + ")";
}

// The width of a control's text in its own font, with room for its edges.
int text_width(HWND control, const std::string& text) {
    HDC dc = GetDC(control);
    // WM_GETFONT gives null for a control using the system font. The device context does not carry
    // the control's font by itself, so it is selected before measuring, and the earlier one is put
    // back before the release.
    const auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    const HGDIOBJ before = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{0, 0};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, before);
    ReleaseDC(control, dc);
    return size.cx + 4;
}

} // namespace

VariableRows::VariableRows(MakeChild make_child)
    : make_child_(std::move(make_child)), label_width_(kLeastLabelWidth),
      unit_width_(kLeastUnitWidth) {}

std::string token_label(std::uint32_t token) {
    std::string label = std::to_string(token) + " (" + host::hex(token) + ")";
    if (const auto name = host::variable_name(token))
        label.append(" ").append(*name);
    return label;
}

// A value box tells its parent when Enter is pressed in it.
LRESULT CALLBACK VariableRows::edit_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    // add() stored the control's former window procedure here; every message not handled below has
    // to reach it, or the box would not draw or edit.
    const auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_KEYDOWN && w == VK_RETURN) {
        SendMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), kEditEnter),
                     reinterpret_cast<LPARAM>(window));
        return 0;
    }
    // TranslateMessage makes this character from the same key press, so it arrives apart from the
    // WM_KEYDOWN above.
    if (message == WM_CHAR && w == '\r')
        return 0; // no beep
    return CallWindowProcA(original, window, message, w, l);
}

void VariableRows::add(host::WatchedVariable variable) {
    // Taken before the row is appended, so it is the row's final place. The ids built from it stay
    // right only while rows are neither removed nor reordered.
    const int index = static_cast<int>(rows_.size());
    Row row;
    row.variable = std::move(variable);
    row.label = make_child_("STATIC", token_label(row.variable.token).c_str(), SS_LEFT, 0, 0);
    row.edit = make_child_("EDIT", "0", ES_AUTOHSCROLL | WS_TABSTOP, kEditIdBase + index,
                           WS_EX_CLIENTEDGE);
    // The inner call runs first: it installs edit_proc and returns the former procedure, which the
    // outer call stores for edit_proc to call.
    SetWindowLongPtrA(row.edit, GWLP_USERDATA,
                      SetWindowLongPtrA(row.edit, GWLP_WNDPROC,
                                        reinterpret_cast<LONG_PTR>(&VariableRows::edit_proc)));
    row.terms = host::variable_terms(row.variable.token);
    // A switch and a list of steps fill `choice`, anything else, unknown terms included, fills
    // `slider`. Exactly one of the two is made, and later code tells the rows apart by which is
    // set.
    if (is_kind(row.terms, host::ValueKind::switched)) {
        // The last step is the switch's on position, the first its off position; show_choice() and
        // on_choice() rely on the same order.
        const std::string on(row.terms->steps.back().name);
        row.choice = make_child_("BUTTON", on.c_str(), BS_AUTOCHECKBOX | WS_TABSTOP,
                                 kChoiceIdBase + index, 0);
    } else if (is_kind(row.terms, host::ValueKind::steps)) {
        row.choice = make_child_("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                                 kChoiceIdBase + index, 0);
        for (const host::ValueStep& step : row.terms->steps)
            SendMessageA(row.choice, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(step_label(step).c_str()));
    } else {
        row.slider = make_child_(TRACKBAR_CLASSA, "", TBS_HORZ | TBS_NOTICKS | WS_TABSTOP,
                                 kSliderIdBase + index, 0);
        SendMessageA(row.slider, TBM_SETRANGE, FALSE, MAKELPARAM(0, kSliderSteps));
    }
    const std::string unit(row.terms ? row.terms->unit : "");
    row.unit = make_child_("STATIC", unit.c_str(), SS_LEFT, 0, 0);
    label_width_ = std::max(label_width_, text_width(row.label, token_label(row.variable.token)));
    unit_width_ = std::max(unit_width_, text_width(row.unit, unit));
    rows_.push_back(std::move(row));
}

int VariableRows::layout(int x, int y) {
    for (Row& row : rows_) {
        MoveWindow(row.label, x, y + 4, label_width_, 20, TRUE);
        MoveWindow(row.edit, x + label_width_, y, kEditWidth, 24, TRUE);
        // With the least widths and x = 0, the box starts at 160, the control at 160 + 120 + 8 =
        // 288 and the unit at 288 + 200 + 8 = 496.
        const int control_x = x + label_width_ + kEditWidth + kMargin;
        if (row.slider)
            MoveWindow(row.slider, control_x, y, kSliderWidth, 26, TRUE);
        else if (is_kind(row.terms, host::ValueKind::steps))
            MoveWindow(row.choice, control_x, y, kSliderWidth, kListHeight, TRUE);
        else
            MoveWindow(row.choice, control_x, y + 2, kSliderWidth, 22, TRUE);
        MoveWindow(row.unit, control_x + kSliderWidth + kMargin, y + 4, unit_width_, 20, TRUE);
        y += kRowHeight;
    }
    return y;
}

int VariableRows::height() const {
    return static_cast<int>(rows_.size()) * kRowHeight;
}

int VariableRows::width() const {
    // The third margin is the space right of the unit: with the least widths, 160 + 120 + 200 + 60
    // + 24 = 564.
    return label_width_ + kEditWidth + kSliderWidth + unit_width_ + 3 * kMargin;
}

void VariableRows::print_layout() const {
    for (const Row& row : rows_) {
        RECT edit{};
        GetWindowRect(row.edit, &edit);
        char text[128]{};
        GetWindowTextA(row.edit, text, sizeof text);
        std::printf("layout value %u %ld %ld %s\n", row.variable.token,
                    (edit.left + edit.right) / 2, (edit.top + edit.bottom) / 2, text);
        if (row.choice) {
            RECT box{}; // a list's closed box
            GetWindowRect(row.choice, &box);
            std::printf("layout choice %u %ld %ld\n", row.variable.token,
                        (box.left + box.right) / 2, (box.top + box.bottom) / 2);
            continue;
        }
        RECT thumb{};
        SendMessageA(row.slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        RECT channel{};
        SendMessageA(row.slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
        POINT at{0, 0};
        // The trackbar reports both rectangles in its own client coordinates, so the screen
        // position of its corner is added to them.
        ClientToScreen(row.slider, &at);
        std::printf("layout slider %u thumb %ld %ld channel %ld %ld\n", row.variable.token,
                    at.x + (thumb.left + thumb.right) / 2, at.y + (thumb.top + thumb.bottom) / 2,
                    at.x + channel.left, at.x + channel.right);
    }
}

void VariableRows::show(std::uint32_t token, double value) {
    const auto row = std::ranges::find(rows_, token, [](const Row& r) { return r.variable.token; });
    if (row != rows_.end())
        show(*row, value);
}

void VariableRows::show(Row& row, double value) {
    // NaN and the infinities leave the range alone. In a range of 0 to 100, 130.5 raises the high
    // end to 131 and keeps the low end.
    if (std::isfinite(value) && (value < row.variable.low || value > row.variable.high)) {
        // A value set outside the range widens it rather than pinning the thumb.
        row.variable.low = std::min(row.variable.low, std::floor(value));
        row.variable.high = std::max(row.variable.high, std::ceil(value));
    }
    // Compared by bytes, before the old value is overwritten: a NaN that stays the same counts as
    // unchanged, where `!=` would rewrite the box on each call.
    const bool changed = std::memcmp(&row.value, &value, sizeof value) != 0;
    row.value = value;
    // A box with the focus keeps what is being typed.
    if (GetFocus() != row.edit && (changed || GetWindowTextLengthA(row.edit) == 0))
        SetWindowTextA(row.edit, host::value_text(value).c_str());
    if (row.choice)
        return show_choice(row, value);
    if (!row.dragging) {
        const double span = row.variable.high - row.variable.low;
        // In a range of 0 to 200, 50 gives 0.25 and position 250. Plus infinity goes to the right
        // end; minus infinity, NaN and an empty range go to the left.
        const double fraction = std::isfinite(value) && span > 0
                                    ? (value - row.variable.low) / span
                                    : (value > row.variable.high ? 1.0 : 0.0);
        const auto position = static_cast<LPARAM>(std::lround(fraction * kSliderSteps));
        if (SendMessageA(row.slider, TBM_GETPOS, 0, 0) != position)
            SendMessageA(row.slider, TBM_SETPOS, TRUE, position);
    }
}

// A switch is on at any value but its off position, as the gauges read it;
// a list shows the step the value is at, or none.
void VariableRows::show_choice(const Row& row, double value) const {
    const auto steps = row.terms->steps;
    if (row.terms->kind == host::ValueKind::switched) {
        // NaN differs from the off value too, so it shows as on.
        const WPARAM check = value != steps.front().value ? BST_CHECKED : BST_UNCHECKED;
        if (static_cast<WPARAM>(SendMessageA(row.choice, BM_GETCHECK, 0, 0)) != check)
            SendMessageA(row.choice, BM_SETCHECK, check, 0);
        return;
    }
    // Only an exact match selects a step. Otherwise the index is -1, which clears the selection
    // and is also what CB_GETCURSEL returns when nothing is selected, so the comparison below
    // still works.
    const auto step = std::ranges::find(steps, value, &host::ValueStep::value);
    const auto index = step == steps.end() ? -1 : static_cast<LRESULT>(step - steps.begin());
    if (SendMessageA(row.choice, CB_GETCURSEL, 0, 0) != index)
        SendMessageA(row.choice, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::optional<SetValue> VariableRows::on_choice(Row& row, WORD code) {
    const auto steps = row.terms->steps;
    double value = 0.0;
    if (row.terms->kind == host::ValueKind::switched && code == BN_CLICKED) {
        // An automatic check box has already flipped when BN_CLICKED arrives, so this reads the
        // new state. Setting the check or the selection from show_choice() sends neither
        // notification handled here, so showing a value is never taken for user input.
        const bool on = SendMessageA(row.choice, BM_GETCHECK, 0, 0) == BST_CHECKED;
        value = on ? steps.back().value : steps.front().value;
    } else if (row.terms->kind == host::ValueKind::steps && code == CBN_SELCHANGE) {
        const LRESULT index = SendMessageA(row.choice, CB_GETCURSEL, 0, 0);
        if (index < 0 || static_cast<std::size_t>(index) >= steps.size())
            return std::nullopt;
        value = steps[static_cast<std::size_t>(index)].value;
    } else {
        return std::nullopt;
    }
    // Kept so that show() with the same value finds nothing to change.
    row.value = value;
    SetWindowTextA(row.edit, host::value_text(value).c_str());
    return SetValue{row.variable.token, value};
}

std::optional<SetValue> VariableRows::on_slider(HWND slider, WORD code) {
    const auto row = std::ranges::find(rows_, slider, &Row::slider);
    if (row == rows_.end())
        return std::nullopt;
    // Set only while the thumb is pulled, which stops show() from moving it under the user's hand.
    // Any other code clears it, and keys or clicks on the channel still give a value below.
    row->dragging = code == TB_THUMBTRACK;
    if (code == TB_ENDTRACK)
        return std::nullopt;
    const double position = static_cast<double>(SendMessageA(slider, TBM_GETPOS, 0, 0));
    // The reverse of the mapping in show(): with a range of -50 to 50, position 250 gives -50 +
    // 100 * 250 / 1000 = -25.
    const double value =
        row->variable.low + (row->variable.high - row->variable.low) * position / kSliderSteps;
    row->value = value;
    SetWindowTextA(row->edit, host::value_text(value).c_str());
    return SetValue{row->variable.token, value};
}

std::optional<SetValue> VariableRows::on_command(WPARAM w) {
    // A value box's id gives a negative number here and falls through to the Enter check: 1002 -
    // 3000 = -1998. Id 3002 is the choice in row 2.
    const int choice = LOWORD(w) - kChoiceIdBase;
    if (choice >= 0 && choice < static_cast<int>(rows_.size()) &&
        rows_[static_cast<std::size_t>(choice)].choice)
        return on_choice(rows_[static_cast<std::size_t>(choice)], HIWORD(w));
    if (HIWORD(w) != kEditEnter)
        return std::nullopt;
    const int index = LOWORD(w) - kEditIdBase;
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return std::nullopt;
    Row& row = rows_[static_cast<std::size_t>(index)];
    char text[128]{};
    GetWindowTextA(row.edit, text, sizeof text);
    try {
        // The row itself is not touched: the box still has the focus here, so the viewer window
        // moves the focus to the gauge and then calls show() to rewrite the text.
        return SetValue{row.variable.token, parse_value(text)};
    } catch (const UsageError& error) {
        throw UsageError("value for " + token_label(row.variable.token) + ": " + error.what());
    }
}

// The viewer's message loop asks this for each key pressed, before it decides whether the key is a
// command.
bool VariableRows::typing() const {
    const HWND focus = GetFocus();
    return focus &&
           std::ranges::any_of(rows_, [focus](const Row& row) { return focus == row.edit; });
}

} // namespace gauge_tool
