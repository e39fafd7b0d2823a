#include "viewer_window.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "arguments.h"
#include "cursor_shapes.h"
#include "desktop.h"
#include "errors.h"
#include "event_log.h"
#include "gauge_pane.h"
#include "gauge_worker.h"
#include "gdi_handles.h"
#include "image_check.h"
#include "keys.h"
#include "known_names.h"
#include "module_copies.h"
#include "module_watch.h"
#include "panel_file.h"
#include "picture_file.h"
#include "render.h"
#include "scroll_view.h"
#include "simulation_model.h"
#include "variable_rows.h"
#include "zoom.h"

namespace gauge_tool {

namespace {

// Module code that has not returned after this long is reported hung; the
// emulated machines are slow, so it is generous.
constexpr double kHangSeconds = 10.0;
constexpr UINT kWorkerMessage = WM_APP + 1;
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT_PTR kWatchTimer = 2;
// How often the module files are looked at: a few times a second.
constexpr UINT kWatchMilliseconds = 250;
// Three lines of the keys, two of the label above the rows: room for their
// words to wrap in a column as narrow as an 800 x 600 screen leaves.
constexpr int kKeysHeight = 52;
constexpr int kRowsTop = 36; // the rows, below their label
constexpr int kMargin = 8;
constexpr int kStatusHeight = 36;
constexpr int kLogHeight = 240;
constexpr int kLeastLogHeight = 120;
constexpr int kTop = 2 * kMargin + kStatusHeight; // where the gauge and the rows start
// What a notch of the mouse wheel scrolls the gauge.
constexpr int kWheelScroll = 64;
constexpr const char* kMainClass = "GaugeHostViewer";
constexpr const char* kGaugeClass = "GaugeHostViewerGauge";
constexpr const char* kColumnClass = "GaugeHostViewerColumn";
// The window menu's entry that hides and shows the side column (a multiple
// of 16, below the system's own commands).
constexpr UINT kColumnCommand = 0x0100;

// A class of the viewer's windows; `plain`: the dialog colour behind it and
// the arrow over it (the gauge sets its own cursor and paints every pixel).
bool register_class(const char* name, WNDPROC proc, bool plain) {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = proc;
    window_class.hInstance = GetModuleHandleA(nullptr);
    if (plain) {
        window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    }
    window_class.lpszClassName = name;
    return RegisterClassA(&window_class) != 0;
}

// What the window shows: one module, or a panel of several.
enum class Subject { module, panel };

// The shared desktop takes no window: it was started without a display.
struct NoWindow : host::HostError {
    using host::HostError::HostError;
};

class ViewerWindow {
  public:
    ViewerWindow(Subject subject, std::string module, Settings settings, std::optional<double> zoom,
                 Isolation isolation, const ReplayOptions& replay, int rate);
    int run();

  private:
    template <HWND ViewerWindow::*Slot, LRESULT (ViewerWindow::*Handler)(UINT, WPARAM, LPARAM)>
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT on_main(UINT message, WPARAM w, LPARAM l);
    LRESULT on_gauge(UINT message, WPARAM w, LPARAM l);

    void create_controls();
    LRESULT on_column(UINT message, WPARAM w, LPARAM l);
    HWND child(HWND parent, const char* cls, const char* text, DWORD style, int id = 0,
               DWORD ex_style = 0);
    void layout();
    void place_children();
    void place_column();
    // The width the side column takes, 0 while it is hidden.
    int column_width() const;
    void toggle_column();
    void fit_to_screen();
    void toggle_areas();
    // Every mouse area outlined over the gauge, as `render --areas` draws them.
    void paint_areas(HDC dc) const;
    void print_layout() const;
    RECT work_area() const;
    SIZE largest_client() const;
    void on_timer();
    void start_frame_timer();
    void on_worker_output();
    void set_variable(const SetValue& set);
    void stop(const std::string& reason);
    void restart();
    void reload();
    void on_key(KeyAction action);
    void toggle_pause();
    void redraw_if_paused();
    void save_picture();
    void paint_stop_reason(HDC dc) const;
    void update_status();
    void print_drag_rates() const;
    void watch_subject();
    void change_zoom(double zoom, std::optional<POINT> anchor = std::nullopt);
    bool on_wheel(WPARAM w, LPARAM l);
    void print_scroll() const;
    void hover(int x, int y);
    std::pair<int, int> background_point(LPARAM l) const;

    Subject subject_;
    std::string module_; // or the panel file
    Settings settings_;
    Isolation isolation_;
    int rate_; // frames a second asked for
    HWND main_ = nullptr;
    HWND status_ = nullptr;
    HWND gauge_ = nullptr;
    HWND column_ = nullptr; // the rows and the log
    HWND tooltip_ = nullptr;
    HWND variables_label_ = nullptr;
    HWND log_label_ = nullptr;
    HWND log_list_ = nullptr;
    HWND keys_label_ = nullptr;
    HFONT font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    VariableRows rows_{
        [this](const char* cls, const char* text, DWORD style, int id, DWORD ex_style) {
            return child(column_, cls, text, style, id, ex_style);
        }};
    EventLog log_;
    std::unique_ptr<GaugeWorker> worker_;
    GaugePane pane_;
    ScrollView column_view_;
    bool sized_by_user_ = false; // then the window keeps its size whatever the zoom
    bool fit_at_start_;          // no zoom was asked for: the first frame fits the screen
    bool column_shown_ = true;
    bool areas_shown_ = false;
    std::optional<POINT> pointer_; // the gauge pixel under the pointer
    SIZE size_before_move_{0, 0};
    int placements_ = 0; // times the children were placed
    std::optional<ModuleWatch> watch_;
    ViewerReplay replay_;
    std::vector<host::PlacedMouseAreas> areas_; // of every gauge shown
    host::AreaUnderPoint hovered_;
    std::string help_text_;
    std::string status_text_;
    bool pressing_ = false;
    bool stopped_ = false;
    bool hung_ = false;
    bool paused_ = false;
    std::string stop_reason_;
    int frames_ = 0;
    int frames_this_second_ = 0;
    // The rates of the whole seconds the button was held through: what a
    // drag costs, told when the window closes.
    std::vector<int> drag_rates_;
    bool held_since_second_began_ = false;
    int frame_rate_ = 0;
    DWORD second_started_ = GetTickCount();
};

ViewerWindow::ViewerWindow(Subject subject, std::string module, Settings settings,
                           std::optional<double> zoom, Isolation isolation,
                           const ReplayOptions& replay, int rate)
    : subject_(subject), module_(std::move(module)), settings_(std::move(settings)),
      isolation_(isolation), rate_(rate), pane_(zoom.value_or(1.0)), fit_at_start_(!zoom),
      replay_(replay) {}

// Both window classes of the viewer hand their messages to the one
// ViewerWindow that created them, remembering their handle in `Slot`.
template <HWND ViewerWindow::*Slot, LRESULT (ViewerWindow::*Handler)(UINT, WPARAM, LPARAM)>
LRESULT CALLBACK ViewerWindow::window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<ViewerWindow*>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->*Slot = window;
    }
    auto* self = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    return self ? (self->*Handler)(message, w, l) : DefWindowProcA(window, message, w, l);
}

HWND ViewerWindow::child(HWND parent, const char* cls, const char* text, DWORD style, int id,
                         DWORD ex_style) {
    HWND window = CreateWindowExA(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                                  parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleA(nullptr), this);
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    return window;
}

void ViewerWindow::create_controls() {
    status_ = child(main_, "STATIC",
                    subject_ == Subject::panel ? "Loading the panel..." : "Loading the module...",
                    SS_LEFT);
    child(main_, kGaugeClass, "", WS_HSCROLL | WS_VSCROLL);
    pane_.attach(gauge_);
    // The rows and the log scroll together where the window is too small.
    child(main_, kColumnClass, "", WS_HSCROLL | WS_VSCROLL | WS_CLIPCHILDREN);
    column_view_.attach(column_);
    variables_label_ =
        child(column_, "STATIC",
              "Variables the gauge reads (type any value, nan and inf too, or a test "
              "signal such as sine 0 100 2, and press Enter; or drag the slider):",
              SS_LEFT);
    log_label_ =
        child(column_, "STATIC",
              "Events sent (seconds on the model's clock, event, value, effect):", SS_LEFT);
    log_list_ =
        child(column_, "LISTBOX", "", WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOSEL);
    log_.attach(log_list_);
    keys_label_ = child(column_, "STATIC", keys_line().c_str(), SS_LEFT);
    tooltip_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, main_, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V1_SIZE;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = gauge_;
    tool.uId = 1;
    tool.lpszText = const_cast<char*>("");
    SendMessageA(tooltip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

namespace {

// The room the gauge pane has in a client area of that size: beside the
// side column `column` wide (0: hidden), but never less than half the width.
SIZE gauge_room(SIZE client, int column) {
    if (column == 0)
        return {client.cx - 2 * kMargin, client.cy - kTop - kMargin};
    const int width = client.cx - 3 * kMargin;
    return {std::max(width - column, width / 2), client.cy - kTop - kMargin};
}

} // namespace

RECT ViewerWindow::work_area() const {
    MONITORINFO monitor{sizeof monitor};
    if (GetMonitorInfoA(MonitorFromWindow(main_, MONITOR_DEFAULTTONEAREST), &monitor))
        return monitor.rcWork;
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// The client area of the window as large as the work area.
SIZE ViewerWindow::largest_client() const {
    const RECT work = work_area();
    RECT frame{0, 0, 0, 0};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    return {(work.right - work.left) - (frame.right - frame.left),
            (work.bottom - work.top) - (frame.bottom - frame.top)};
}

// The window takes the size its content asks for, within the work area,
// unless the user sized it; then its children are placed.
void ViewerWindow::layout() {
    const int placed = placements_;
    if (!sized_by_user_ && pane_.has_picture()) {
        const SIZE most = largest_client();
        const SIZE gauge{pane_.zoomed_width(), pane_.zoomed_height()};
        const int column =
            kTop + kRowsTop + rows_.height() + kMargin + 22 + kLogHeight + 4 + kKeysHeight;
        const int width =
            std::min<int>(most.cx, (column_shown_ ? 3 : 2) * kMargin + gauge.cx + column_width());
        const int height = std::min<int>(
            most.cy, std::max<int>(kTop + gauge.cy, column_shown_ ? column : 0) + kMargin);
        RECT frame{0, 0, width, height};
        AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
        const int outer_width = frame.right - frame.left;
        const int outer_height = frame.bottom - frame.top;
        // Moved as far as it takes to lie inside the work area.
        const RECT work = work_area();
        RECT now{};
        GetWindowRect(main_, &now);
        const int x = std::clamp<int>(now.left, work.left, work.right - outer_width);
        const int y = std::clamp<int>(now.top, work.top, work.bottom - outer_height);
        SetWindowPos(main_, nullptr, x, y, outer_width, outer_height, SWP_NOZORDER);
    }
    if (placements_ == placed) // WM_SIZE did not place them
        place_children();
}

void ViewerWindow::place_children() {
    ++placements_;
    RECT client{};
    GetClientRect(main_, &client);
    const SIZE room = gauge_room({client.right, client.bottom}, column_width());
    const SIZE pane = pane_.has_picture() ? pane_.size_in(room.cx, room.cy)
                                          : SIZE{std::min(320L, room.cx), std::min(320L, room.cy)};
    const int column_x = 2 * kMargin + pane.cx;
    MoveWindow(status_, kMargin, kMargin, client.right - 2 * kMargin, kStatusHeight, TRUE);
    MoveWindow(gauge_, kMargin, kTop, pane.cx, pane.cy, TRUE);
    pane_.update_scroll_bars();
    ShowWindow(column_, column_shown_ ? SW_SHOWNA : SW_HIDE);
    if (!column_shown_) {
        print_layout();
        return;
    }
    // The log takes what room the column has beside the rows and the keys.
    const int rows_end = kRowsTop + rows_.height() + kMargin + 22;
    const int keys = 4 + kKeysHeight;
    const SIZE column_room{client.right - column_x - kMargin, client.bottom - kTop - kMargin};
    // Above the bar across, where the rows are wider than the room.
    const int log_room = column_room.cy - rows_end - keys -
                         (column_room.cx < rows_.width() ? GetSystemMetrics(SM_CYHSCROLL) : 0);
    column_view_.set_content(rows_.width(),
                             rows_end + std::max<int>(kLeastLogHeight, log_room) + keys);
    const SIZE column = column_view_.size_in(column_room.cx, column_room.cy);
    MoveWindow(column_, column_x, kTop, column.cx, column.cy, TRUE);
    column_view_.update_bars();
    place_column();
}

// The column's children, at its scroll offset.
void ViewerWindow::place_column() {
    const POINT offset = column_view_.offset();
    const int x = -offset.x;
    const int y = rows_.layout(x, kRowsTop - offset.y);
    const int width = rows_.width();
    MoveWindow(variables_label_, x, -offset.y, width, kRowsTop - 4, TRUE);
    MoveWindow(log_label_, x, y + kMargin, width, 20, TRUE);
    const int log_top = y + kMargin + 22;
    const int keys_top = column_view_.content().cy - offset.y - kKeysHeight;
    MoveWindow(log_list_, x, log_top, width, keys_top - 4 - log_top, TRUE);
    MoveWindow(keys_label_, x, keys_top, width, kKeysHeight, TRUE);
    print_layout();
}

// Where things are on the screen, for scripts that drive the window.
void ViewerWindow::print_layout() const {
    if (!pane_.has_picture())
        return;
    RECT window{};
    GetWindowRect(main_, &window);
    const RECT work = work_area();
    RECT view{};
    GetClientRect(gauge_, &view);
    POINT origin{0, 0};
    ClientToScreen(gauge_, &origin);
    const POINT offset = pane_.offset();
    std::printf("layout screen %d %d\n", GetSystemMetrics(SM_CXSCREEN),
                GetSystemMetrics(SM_CYSCREEN));
    std::printf("layout window %ld %ld %ld %ld work %ld %ld %ld %ld\n", window.left, window.top,
                window.right - window.left, window.bottom - window.top, work.left, work.top,
                work.right - work.left, work.bottom - work.top);
    std::printf("layout gauge %ld %ld %d %d scale %s\n", origin.x - offset.x, origin.y - offset.y,
                pane_.zoomed_width(), pane_.zoomed_height(), zoom_text(pane_.zoom()).c_str());
    std::printf("layout pane %ld %ld %ld %ld\n", origin.x, origin.y, view.right, view.bottom);
    rows_.print_layout();
    std::printf("layout end\n");
    std::fflush(stdout);
}

void ViewerWindow::set_variable(const SetValue& set) {
    if (set.signal)
        worker_->start_signal(set.token, *set.signal);
    else
        worker_->set_variable(set.token, set.value);
    redraw_if_paused();
}

// Paused, what changes the gauge still shows: a frame with the clock still.
void ViewerWindow::redraw_if_paused() {
    if (paused_ && !worker_->frame_pending())
        worker_->request_frame();
}

// "column shown", "areas hidden", ...: for scripts.
void say_shown(const char* what, bool shown) {
    std::printf("%s %s\n", what, shown ? "shown" : "hidden");
    std::fflush(stdout);
}

int ViewerWindow::column_width() const {
    return column_shown_ ? rows_.width() : 0;
}

// The side column (the variables, the log and the keys) hidden or shown:
// the gauge takes its room, and gives it back.
void ViewerWindow::toggle_column() {
    column_shown_ = !column_shown_;
    CheckMenuItem(GetSystemMenu(main_, FALSE), kColumnCommand,
                  column_shown_ ? MF_CHECKED : MF_UNCHECKED);
    say_shown("column", column_shown_);
    layout();
}

// The zoom at which the whole gauge fits the screen beside the side
// column, at most its own size.
void ViewerWindow::fit_to_screen() {
    const SIZE room = gauge_room(largest_client(), column_width());
    pane_.set_zoom(std::min(1.0, fit_zoom(pane_.width(), pane_.height(), room.cx, room.cy)));
}

void ViewerWindow::toggle_areas() {
    areas_shown_ = !areas_shown_;
    say_shown("areas", areas_shown_);
    InvalidateRect(gauge_, nullptr, FALSE);
}

// Groups in cyan with their row and help id at the bottom left, areas in
// yellow with their row, event id and help id at the top left.
void ViewerWindow::paint_areas(HDC dc) const {
    gdi::Selection font(dc, font_);
    gdi::Selection brush(dc, GetStockObject(NULL_BRUSH));
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(16, 16, 16));
    for (const host::PlacedMouseAreas& placement : areas_) {
        if (!placement.areas)
            continue;
        for (const host::MouseArea& area : placement.areas->areas()) {
            if (area.box.width <= 0 || area.box.height <= 0)
                continue;
            const bool group = area.is_group();
            const COLORREF colour = group ? RGB(0, 255, 255) : RGB(255, 230, 0);
            const RECT box =
                pane_.to_client({placement.box.x + area.box.x, placement.box.y + area.box.y,
                                 area.box.width, area.box.height});
            gdi::PenHandle pen(CreatePen(PS_SOLID, 1, colour));
            gdi::Selection pen_selected(dc, pen.get());
            Rectangle(dc, box.left, box.top, box.right, box.bottom);
            std::string label(group ? "G" : "A");
            label.append(std::to_string(area.row_index));
            if (!group && area.row.event_id)
                label.append(" ev ").append(std::to_string(area.row.event_id));
            if (const std::uint32_t help = placement.areas->help_id(area);
                help && (group || area.row.help_id))
                label.append(" help ").append(std::to_string(help));
            SetTextColor(dc, colour);
            TextOutA(dc, box.left + 2, group ? box.bottom - 16 : box.top + 2, label.c_str(),
                     static_cast<int>(label.size()));
        }
    }
}

void ViewerWindow::stop(const std::string& reason) {
    if (stopped_)
        return;
    stopped_ = true;
    stop_reason_ = reason;
    KillTimer(main_, kFrameTimer);
    log_.add("stopped: " + reason);
    std::printf("stopped: %s\n", display_message(reason).c_str());
    std::fflush(stdout);
    update_status();
    InvalidateRect(gauge_, nullptr, TRUE);
}

// Why the gauge stopped, on a band across its place, with what to do.
void ViewerWindow::paint_stop_reason(HDC dc) const {
    RECT place{};
    GetClientRect(gauge_, &place);
    gdi::Selection font(dc, font_);
    std::string text = "Stopped: " + display_message(stop_reason_);
    if (!hung_)
        text += "\n\nPress R to restart it with the values kept.";
    RECT measured{0, 0, std::max(1L, place.right - 2 * kMargin), 0};
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &measured,
              DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
    const LONG height = std::min(place.bottom, measured.bottom + 2 * kMargin);
    RECT band{0, (place.bottom - height) / 2, place.right, (place.bottom - height) / 2 + height};
    gdi::BrushHandle brush(CreateSolidBrush(RGB(64, 0, 0)));
    FillRect(dc, &band, brush.get());
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    InflateRect(&band, -kMargin, -kMargin);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &band, DT_WORDBREAK | DT_CENTER);
}

// The gauge starts afresh in a new worker process, with the values and the
// event log kept.
void ViewerWindow::restart() {
    if (!stopped_ || hung_)
        return;
    stopped_ = false;
    stop_reason_.clear();
    log_.add("restarted");
    worker_->restart();
    redraw_if_paused();
    start_frame_timer();
    update_status();
    InvalidateRect(gauge_, nullptr, FALSE);
}

// Watches the subject's files as they are now: a panel edited to name other
// modules has those watched from then on. A panel file that cannot be read
// leaves the files watched before.
void ViewerWindow::watch_subject() {
    try {
        watch_.emplace(subject_files(path_of(module_)));
    } catch (const std::exception&) {
        if (!watch_)
            watch_.emplace(std::vector{path_of(module_)});
    }
}

// A rebuilt module is loaded again; one that had crashed starts afresh.
void ViewerWindow::reload() {
    if (stopped_) {
        restart();
        return;
    }
    log_.add("reloading " + display_path(path_of(module_)) + " from disk");
    worker_->reload();
    redraw_if_paused();
}

void ViewerWindow::toggle_pause() {
    paused_ = !paused_;
    worker_->pause(paused_);
    replay_.pause(paused_);
    log_.add(paused_ ? "paused" : "resumed");
    std::printf("%s\n", paused_ ? "paused" : "resumed");
    std::fflush(stdout);
    update_status();
}

// The gauge pane as shown, to a file of the current folder named after the
// module that no earlier picture took.
void ViewerWindow::save_picture() {
    if (!pane_.has_picture()) {
        log_.add("nothing is drawn yet to save");
        return;
    }
    const std::wstring stem = path_of(module_).stem().wstring();
    std::filesystem::path file;
    std::error_code error;
    for (int n = 1;; ++n) {
        file = std::filesystem::absolute(stem + L"-" + std::to_wstring(n) + L".png", error);
        if (!std::filesystem::exists(file, error))
            break;
    }
    try {
        write_picture(pane_.shown(), file);
        log_.add("saved " + display_path(file));
        std::printf("saved %s\n", display_path(file).c_str());
    } catch (const host::HostError& failure) {
        log_.add(std::string("not saved: ") + failure.what());
        std::printf("not saved: %s\n", display_message(failure.what()).c_str());
    }
    std::fflush(stdout);
}

void ViewerWindow::on_key(KeyAction action) {
    switch (action) {
    case KeyAction::pause:
        if (!stopped_)
            toggle_pause();
        break;
    case KeyAction::step:
        if (paused_ && !stopped_)
            worker_->step();
        break;
    case KeyAction::reset:
        if (!stopped_) {
            worker_->reset();
            redraw_if_paused();
        }
        break;
    case KeyAction::save:
        save_picture();
        break;
    case KeyAction::reload:
        reload();
        break;
    case KeyAction::close:
        DestroyWindow(main_);
        break;
    case KeyAction::select_all:
        SendMessageA(GetFocus(), EM_SETSEL, 0, -1);
        break;
    case KeyAction::zoom_in:
    case KeyAction::zoom_out:
        change_zoom(step_zoom(pane_.zoom(), action == KeyAction::zoom_in ? 1 : -1));
        break;
    case KeyAction::zoom_fit: {
        // The room of the window as the user sized it, or as large as it may be.
        RECT client{};
        GetClientRect(main_, &client);
        const SIZE room = gauge_room(
            sized_by_user_ ? SIZE{client.right, client.bottom} : largest_client(), column_width());
        if (pane_.has_picture())
            change_zoom(fit_zoom(pane_.width(), pane_.height(), room.cx, room.cy));
        break;
    }
    case KeyAction::zoom_own:
        change_zoom(1.0);
        break;
    case KeyAction::toggle_column:
        toggle_column();
        break;
    case KeyAction::toggle_areas:
        toggle_areas();
        break;
    }
}

void ViewerWindow::update_status() {
    std::string text;
    if (stopped_)
        text = "Stopped: " + display_message(stop_reason_) +
               (hung_ ? "" : " (press R to restart it with the values kept)");
    else if (frames_ == 0)
        text = "Loading " + display_message(module_) + "...";
    else
        text = display_message(module_) + ": running at " + std::to_string(frame_rate_) +
               " frames a second (" + std::to_string(rate_) + " asked), zoom " +
               zoom_text(pane_.zoom()) +
               " (+ and -, 0 fits, 1 own size; Ctrl+wheel). Click or drag the controls.";
    if (paused_ && !stopped_ && frames_ > 0)
        text = display_message(module_) + ": paused (Space or P resumes; . or N draws one frame)";
    if (const auto colour = pointer_ ? pane_.colour_at(pointer_->x, pointer_->y) : std::nullopt) {
        char readout[96];
        std::snprintf(readout, sizeof readout,
                      "\nPointer at gauge pixel (%ld, %ld), colour #%02X%02X%02X", pointer_->x,
                      pointer_->y, GetRValue(*colour), GetGValue(*colour), GetBValue(*colour));
        text += readout;
    }
    // Told again only when it reads otherwise: a static redraws whenever set.
    if (text != status_text_) {
        status_text_ = text;
        SetWindowTextA(status_, text.c_str());
    }
}

void ViewerWindow::change_zoom(double zoom, std::optional<POINT> anchor) {
    if (!pane_.set_zoom(zoom, anchor))
        return;
    std::printf("zoom %s\n", zoom_text(pane_.zoom()).c_str());
    std::fflush(stdout);
    update_status();
    InvalidateRect(gauge_, nullptr, FALSE);
    layout();
}

// Ctrl and the wheel zoom about the pointer; the wheel alone scrolls the
// gauge or the rows under the pointer (with Shift, across).
bool ViewerWindow::on_wheel(WPARAM w, LPARAM l) {
    POINT at{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
    ScreenToClient(gauge_, &at);
    RECT view{};
    GetClientRect(gauge_, &view);
    const bool over = PtInRect(&view, at) != FALSE;
    const int direction = GET_WHEEL_DELTA_WPARAM(w) > 0 ? 1 : -1;
    const int by = -direction * kWheelScroll;
    const WORD keys = GET_KEYSTATE_WPARAM(w);
    if (keys & MK_CONTROL) {
        change_zoom(step_zoom(pane_.zoom(), direction),
                    over ? std::optional<POINT>(at) : std::nullopt);
        return true;
    }
    if (!over) {
        POINT in_column{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        ScreenToClient(column_, &in_column);
        RECT column{};
        GetClientRect(column_, &column);
        if (!PtInRect(&column, in_column))
            return false;
        if (keys & MK_SHIFT ? column_view_.scroll_by(by, 0) : column_view_.scroll_by(0, by))
            place_column();
        return true;
    }
    if (keys & MK_SHIFT ? pane_.scroll_by(by, 0) : pane_.scroll_by(0, by))
        print_scroll();
    return true;
}

// The pane scrolled: all it shows moved.
void ViewerWindow::print_scroll() const {
    InvalidateRect(gauge_, nullptr, FALSE);
    const POINT offset = pane_.offset();
    std::printf("scroll %ld %ld\n", offset.x, offset.y);
    print_layout();
}

void ViewerWindow::start_frame_timer() {
    SetTimer(main_, kFrameTimer, static_cast<UINT>(1000 / rate_), nullptr);
}

void ViewerWindow::on_timer() {
    if (stopped_)
        return;
    // A worker process that hangs is ended by the session, which then
    // reports it; module code in the tool's own thread cannot be.
    if (isolation_ == Isolation::none && worker_->busy_seconds() > kHangSeconds) {
        hung_ = true;
        stop("the module's code has not returned for " +
             std::to_string(static_cast<int>(kHangSeconds)) + " s while " + worker_->busy_with() +
             ": the gauge is hung");
        return;
    }
    // The replay's clock starts with the gauge running, not with its load.
    if (frames_ > 0)
        replay_.play(*worker_, log_);
    if (!paused_ && !worker_->frame_pending())
        worker_->request_frame();
    if (GetTickCount() - second_started_ >= 1000) {
        frame_rate_ = frames_this_second_;
        if (held_since_second_began_ && pressing_ && !stopped_)
            drag_rates_.push_back(frames_this_second_);
        held_since_second_began_ = pressing_;
        frames_this_second_ = 0;
        second_started_ = GetTickCount();
        update_status();
    }
}

void ViewerWindow::print_drag_rates() const {
    if (drag_rates_.empty())
        return;
    std::vector<int> sorted = drag_rates_;
    std::ranges::sort(sorted);
    std::printf("drag rates %d %d %zu\n", sorted.front(), sorted[sorted.size() / 2], sorted.size());
    std::fflush(stdout);
}

void ViewerWindow::on_worker_output() {
    WorkerOutput output = worker_->take();
    replay_.record(output, log_);
    for (const std::string& change : output.changes)
        std::printf("%s\n", change.c_str());
    if (!output.changes.empty())
        std::fflush(stdout);
    bool relayout = !output.new_variables.empty();
    for (host::WatchedVariable& variable : output.new_variables)
        rows_.add(std::move(variable));
    for (auto [token, value] : output.values)
        rows_.show(token, value);
    for (const LoggedEvent& logged : output.events)
        log_.add(EventLog::describe(logged));
    for (const std::string& note : output.notes)
        log_.add("note: " + note);
    for (const std::string& line : output.log)
        log_.add(line);
    if (output.mouse_areas) {
        areas_ = std::move(*output.mouse_areas);
        hovered_ = {};
    }
    // Only what the frames changed is drawn again; nothing when nothing did.
    for (const PicturePart& part : output.picture_parts) {
        const bool first_picture = !pane_.has_picture();
        const bool resized = pane_.show(part);
        relayout = resized || relayout;
        if (first_picture && fit_at_start_)
            fit_to_screen();
        const RECT shown = pane_.shown_part(part.box);
        InvalidateRect(gauge_, resized ? nullptr : &shown, FALSE);
    }
    const bool first_frame = frames_ == 0 && output.frames > 0;
    frames_ += output.frames;
    frames_this_second_ += output.frames;
    if (relayout)
        layout();
    if (first_frame) {
        update_status();
        ShowWindow(main_, SW_SHOW);
    }
    if (output.error)
        stop(*output.error);
}

std::pair<int, int> ViewerWindow::background_point(LPARAM l) const {
    const POINT at = pane_.to_gauge(static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l)));
    return {at.x, at.y};
}

void ViewerWindow::hover(int x, int y) {
    const host::AreaUnderPoint under = host::area_under(areas_, x, y);
    if (under.area == hovered_.area)
        return;
    hovered_ = under;
    const host::MouseArea* hit = under.area;
    const std::uint32_t help = hit ? under.placement->areas->help_id(*hit) : 0;
    help_text_ = help ? host::help_label(help) : "";
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V1_SIZE;
    tool.hwnd = gauge_;
    tool.uId = 1;
    if (hit)
        tool.rect = pane_.to_client(under.box());
    SendMessageA(tooltip_, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&tool));
    tool.lpszText = help_text_.data();
    SendMessageA(tooltip_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
}

LRESULT ViewerWindow::on_gauge(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(gauge_, &paint);
        pane_.paint(dc);
        if (areas_shown_)
            paint_areas(dc);
        if (stopped_)
            paint_stop_reason(dc);
        EndPaint(gauge_, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        pane_.update_scroll_bars();
        InvalidateRect(gauge_, nullptr, FALSE);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (pane_.on_scroll(message == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(w)))
            print_scroll();
        return 0;
    case WM_MOUSEMOVE: {
        const auto [x, y] = background_point(l);
        // During a drag the pressed area keeps its cursor and shows no help.
        if (pressing_) {
            if (!stopped_)
                worker_->drag(x, y);
        } else {
            hover(x, y);
        }
        pointer_ = POINT{x, y};
        update_status();
        return 0;
    }
    case WM_LBUTTONDOWN: {
        SetFocus(gauge_);
        if (stopped_ || !pane_.has_picture())
            return 0;
        const auto [x, y] = background_point(l);
        worker_->press(x, y);
        pressing_ = true;
        SendMessageA(tooltip_, TTM_POP, 0, 0);
        SetCapture(gauge_);
        return 0;
    }
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (pressing_) {
            pressing_ = false;
            held_since_second_began_ = false;
            if (message == WM_LBUTTONUP)
                ReleaseCapture();
            if (!stopped_)
                worker_->release();
        }
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(l) == HTCLIENT) {
            const host::MouseArea* area = hovered_.area;
            const std::int32_t id = area && !area->is_group() ? area->row.cursor : -1;
            SetCursor(LoadCursorA(nullptr, cursor_shape(id)));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(gauge_, message, w, l);
}

// The column hands what its controls send on to the main window, which
// handles them as before; its own scroll bars move it.
LRESULT ViewerWindow::on_column(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (l)
            return on_main(message, w, l);
        if (column_view_.on_scroll(message == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(w)))
            place_column();
        return 0;
    case WM_SIZE:
        column_view_.update_bars();
        return 0;
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
        return on_main(message, w, l);
    default:
        break;
    }
    return DefWindowProcA(column_, message, w, l);
}

LRESULT ViewerWindow::on_main(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_CREATE:
        create_controls();
        return 0;
    case WM_TIMER:
        if (w == kWatchTimer) {
            if (watch_->poll() && !hung_) {
                std::printf("changed on disk\n");
                std::fflush(stdout);
                reload();
                watch_subject();
            }
            return 0;
        }
        on_timer();
        return 0;
    case kWorkerMessage:
        on_worker_output();
        return 0;
    case WM_HSCROLL:
        if (l && !stopped_)
            if (const auto set = rows_.on_slider(reinterpret_cast<HWND>(l), LOWORD(w)))
                set_variable(*set);
        return 0;
    case WM_COMMAND:
        if (stopped_)
            return 0;
        try {
            if (const auto set = rows_.on_command(w)) {
                set_variable(*set);
                SetFocus(gauge_);
                if (!set->signal)
                    rows_.show(set->token, set->value);
            }
        } catch (const UsageError& error) {
            log_.add(error.what());
        }
        return 0;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(l) == status_ && stopped_) {
            HDC dc = reinterpret_cast<HDC>(w);
            SetTextColor(dc, RGB(192, 0, 0));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_SIZE:
        if (status_)
            place_children();
        if (w == SIZE_MAXIMIZED)
            sized_by_user_ = true;
        return 0;
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE: {
        // A window only moved keeps following the zoom.
        RECT window{};
        GetWindowRect(main_, &window);
        const SIZE size{window.right - window.left, window.bottom - window.top};
        if (message == WM_EXITSIZEMOVE &&
            (size.cx != size_before_move_.cx || size.cy != size_before_move_.cy))
            sized_by_user_ = true;
        size_before_move_ = size;
        return 0;
    }
    case WM_MOUSEWHEEL:
        if (on_wheel(w, l))
            return 0;
        break;
    case WM_SYSCOMMAND:
        if ((w & 0xFFF0) == kColumnCommand) {
            toggle_column();
            return 0;
        }
        break;
    case WM_CLOSE:
        DestroyWindow(main_);
        return 0;
    case WM_DESTROY:
        print_drag_rates();
        KillTimer(main_, kFrameTimer);
        KillTimer(main_, kWatchTimer);
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(main_, message, w, l);
}

int ViewerWindow::run() {
    // Loaded here, not at start: its start-up asks Wine about the display,
    // which ties the process to the desktop it is on at that moment.
    const HMODULE common_controls = LoadLibraryW(L"comctl32.dll");
    const auto init_controls = reinterpret_cast<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(
        reinterpret_cast<void (*)()>(GetProcAddress(common_controls, "InitCommonControlsEx")));
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    if (!init_controls || !init_controls(&controls))
        throw host::HostError("cannot load Windows' common controls (comctl32.dll)");
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!register_class(kMainClass, &window_proc<&ViewerWindow::main_, &ViewerWindow::on_main>,
                        true) ||
        !register_class(kGaugeClass, &window_proc<&ViewerWindow::gauge_, &ViewerWindow::on_gauge>,
                        false) ||
        !register_class(kColumnClass,
                        &window_proc<&ViewerWindow::column_, &ViewerWindow::on_column>, true))
        throw host::HostError("cannot register the viewer's window classes");
    const std::string title = "gauge-host view " + display_path(path_of(module_));
    if (!CreateWindowExA(0, kMainClass, title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40, 800, 600,
                         nullptr, nullptr, instance, this))
        throw NoWindow("cannot create the viewer's window: " + std::to_string(GetLastError()));
    const HMENU menu = GetSystemMenu(main_, FALSE);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    const std::string entry = menu_text(KeyAction::toggle_column);
    AppendMenuA(menu, MF_STRING | MF_CHECKED, kColumnCommand, entry.c_str());
    worker_ = std::make_unique<GaugeWorker>(path_of(module_), settings_, isolation_, main_,
                                            kWorkerMessage);
    watch_subject();
    ShowWindow(main_, SW_SHOW);
    start_frame_timer();
    SetTimer(main_, kWatchTimer, kWatchMilliseconds, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_KEYDOWN) {
            if (const auto action = key_action(message.wParam, ctrl_held(), rows_.typing())) {
                on_key(*action);
                continue;
            }
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // A worker stuck in module code is left to the end of the process.
    if (hung_)
        (void)worker_.release();
    worker_.reset();
    return 0;
}

// A file the viewer cannot use is refused before any window opens, on
// every route to one: a panel file that cannot be read, or a module file (a
// panel's too) that is no module for the Windows loader.
void refuse_unusable(const std::filesystem::path& file, bool panel) {
    if (!panel) {
        if (const std::string problem = host::image_file_problem(file); !problem.empty())
            throw host::ModuleError(display_path(file) + ": " + problem);
        return;
    }
    for (const host::PanelGaugeLine& line : host::read_panel_file(file).gauges)
        if (const std::string problem = host::image_file_problem(line.module_file);
            !problem.empty())
            throw host::PanelFileError(file, line.line,
                                       "unknown module: " + display_path(line.module_file) + ": " +
                                           problem);
}

} // namespace

int run_viewer(const std::string& module, const Settings& settings, std::optional<double> zoom,
               bool panel, Isolation isolation, const ReplayOptions& replay, int rate) {
    const std::filesystem::path file = path_of(module);
    refuse_unusable(file, panel);
    const std::optional<DesktopRequest> own = requested_desktop();
    if (own)
        enter_own_desktop(*own);
    try {
        ViewerWindow window(panel ? Subject::panel : Subject::module, module, settings, zoom,
                            isolation, replay, rate);
        return window.run();
    } catch (const NoWindow&) {
        if (own || !display_given())
            throw no_window_error();
        // Wine's shared desktop was started without a display by another
        // program of the prefix: a desktop of the viewer's own takes it.
        return rerun_on_own_desktop();
    }
}

} // namespace gauge_tool
