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
#include "gauge_worker.h"
#include "gdi_handles.h"
#include "keys.h"
#include "known_names.h"
#include "module_copies.h"
#include "module_watch.h"
#include "panel_file.h"
#include "picture_file.h"
#include "render.h"
#include "variable_rows.h"

namespace gauge_tool {

namespace {

// The simulator draws 2D gauges 18 times a second.
constexpr UINT kFrameMilliseconds = 1000 / 18;
// Module code that has not returned after this long is reported hung; the
// emulated machines are slow, so it is generous.
constexpr double kHangSeconds = 10.0;
constexpr UINT kWorkerMessage = WM_APP + 1;
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT_PTR kWatchTimer = 2;
// How often the module files are looked at: a few times a second.
constexpr UINT kWatchMilliseconds = 250;
constexpr int kKeysHeight = 36;
constexpr int kMargin = 8;
constexpr int kStatusHeight = 36;
constexpr int kLogHeight = 240;
constexpr int kLargestWindow = 16384;
constexpr const char* kMainClass = "GaugeHostViewer";
constexpr const char* kGaugeClass = "GaugeHostViewerGauge";

// What the window shows: one module, or a panel of several.
enum class Subject { module, panel };

// The shared desktop takes no window: it was started without a display.
struct NoWindow : host::HostError {
    using host::HostError::HostError;
};

class ViewerWindow {
  public:
    ViewerWindow(Subject subject, std::string module, Settings settings, int scale,
                 Isolation isolation, const ReplayOptions& replay);
    int run();

  private:
    template <HWND ViewerWindow::*Slot, LRESULT (ViewerWindow::*Handler)(UINT, WPARAM, LPARAM)>
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT on_main(UINT message, WPARAM w, LPARAM l);
    LRESULT on_gauge(UINT message, WPARAM w, LPARAM l);

    void create_controls();
    HWND child(const char* cls, const char* text, DWORD style, int id = 0, DWORD ex_style = 0);
    void layout();
    void print_layout() const;
    void on_timer();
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
    void change_scale(int step);
    void hover(int x, int y);
    std::pair<int, int> background_point(LPARAM l) const;

    Subject subject_;
    std::string module_; // or the panel file
    Settings settings_;
    int scale_;
    Isolation isolation_;
    HWND main_ = nullptr;
    HWND status_ = nullptr;
    HWND gauge_ = nullptr;
    HWND tooltip_ = nullptr;
    HWND variables_label_ = nullptr;
    HWND log_label_ = nullptr;
    HWND log_list_ = nullptr;
    HWND keys_label_ = nullptr;
    HFONT font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    VariableRows rows_{[this](const char* cls, const char* text, DWORD style, int id,
                              DWORD ex_style) { return child(cls, text, style, id, ex_style); }};
    EventLog log_;
    std::unique_ptr<GaugeWorker> worker_;
    std::optional<ModuleWatch> watch_;
    ViewerReplay replay_;
    std::unique_ptr<host::Picture> picture_;
    std::vector<host::PlacedMouseAreas> areas_; // of every gauge shown
    host::AreaUnderPoint hovered_;
    std::string help_text_;
    bool pressing_ = false;
    bool stopped_ = false;
    bool hung_ = false;
    bool paused_ = false;
    std::string stop_reason_;
    int picture_scale_ = 1; // the scale the picture shown was drawn at
    int frames_ = 0;
    int frames_this_second_ = 0;
    int frame_rate_ = 0;
    DWORD second_started_ = GetTickCount();
};

ViewerWindow::ViewerWindow(Subject subject, std::string module, Settings settings, int scale,
                           Isolation isolation, const ReplayOptions& replay)
    : subject_(subject), module_(std::move(module)), settings_(std::move(settings)), scale_(scale),
      isolation_(isolation), replay_(replay) {}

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

HWND ViewerWindow::child(const char* cls, const char* text, DWORD style, int id, DWORD ex_style) {
    HWND window = CreateWindowExA(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                                  main_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  GetModuleHandleA(nullptr), this);
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    return window;
}

void ViewerWindow::create_controls() {
    status_ = child("STATIC",
                    subject_ == Subject::panel ? "Loading the panel..." : "Loading the module...",
                    SS_LEFT);
    child(kGaugeClass, "", 0);
    variables_label_ =
        child("STATIC",
              "Variables the gauge reads (type any value, nan and inf too, and press "
              "Enter; or drag the slider):",
              SS_LEFT);
    log_label_ =
        child("STATIC", "Events sent (seconds since start, event, value, effect):", SS_LEFT);
    log_list_ = child("LISTBOX", "", WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOSEL);
    log_.attach(log_list_);
    keys_label_ = child("STATIC", keys_line().c_str(), SS_LEFT);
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

void ViewerWindow::layout() {
    const int gauge_width = picture_ ? picture_->width() : 320 * scale_;
    const int gauge_height = picture_ ? picture_->height() : 320 * scale_;
    const int panel_x = 2 * kMargin + gauge_width;
    const int top = 2 * kMargin + kStatusHeight;
    const int width = panel_x + VariableRows::kWidth + kMargin;
    MoveWindow(status_, kMargin, kMargin, width - 2 * kMargin, kStatusHeight, TRUE);
    MoveWindow(gauge_, kMargin, top, gauge_width, gauge_height, TRUE);
    MoveWindow(variables_label_, panel_x, top, VariableRows::kWidth, 20, TRUE);
    const int y = rows_.layout(panel_x, top + 24);
    MoveWindow(log_label_, panel_x, y + kMargin, VariableRows::kWidth, 20, TRUE);
    MoveWindow(log_list_, panel_x, y + kMargin + 22, VariableRows::kWidth, kLogHeight, TRUE);
    const int keys_y = y + kMargin + 22 + kLogHeight + 4;
    MoveWindow(keys_label_, panel_x, keys_y, VariableRows::kWidth, kKeysHeight, TRUE);
    const int height = std::max(top + gauge_height, keys_y + kKeysHeight) + kMargin;
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(main_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    print_layout();
}

// Where things are on the screen, for scripts that drive the window.
void ViewerWindow::print_layout() const {
    if (!picture_)
        return;
    POINT origin{0, 0};
    ClientToScreen(gauge_, &origin);
    std::printf("layout screen %d %d\n", GetSystemMetrics(SM_CXSCREEN),
                GetSystemMetrics(SM_CYSCREEN));
    std::printf("layout gauge %ld %ld %d %d scale %d\n", origin.x, origin.y, picture_->width(),
                picture_->height(), picture_scale_);
    rows_.print_layout();
    std::printf("layout end\n");
    std::fflush(stdout);
}

void ViewerWindow::set_variable(const SetValue& set) {
    worker_->set_variable(set.token, set.value);
    redraw_if_paused();
}

// Paused, what changes the gauge still shows: a frame with the clock still.
void ViewerWindow::redraw_if_paused() {
    if (paused_ && !worker_->frame_pending())
        worker_->request_frame(scale_);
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
    SetTimer(main_, kFrameTimer, kFrameMilliseconds, nullptr);
    update_status();
    InvalidateRect(gauge_, nullptr, FALSE);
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
    if (!picture_) {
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
        write_picture(*picture_, file);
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
            worker_->step(scale_);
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
               " frames a second (18 asked), scale " + std::to_string(scale_) +
               " (keys + and - change it). Click or drag the controls.";
    if (paused_ && !stopped_ && frames_ > 0)
        text = display_message(module_) + ": paused (Space or P resumes; . or N draws one frame)";
    SetWindowTextA(status_, text.c_str());
}

void ViewerWindow::change_scale(int step) {
    const int scale = std::clamp(scale_ + step, 1, host::kMaxScale);
    if (scale == scale_)
        return;
    scale_ = scale;
    update_status();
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
        worker_->request_frame(scale_);
    if (GetTickCount() - second_started_ >= 1000) {
        frame_rate_ = frames_this_second_;
        frames_this_second_ = 0;
        second_started_ = GetTickCount();
        update_status();
    }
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
    if (output.picture) {
        relayout = relayout || !picture_ || picture_->width() != output.picture->width() ||
                   picture_->height() != output.picture->height();
        picture_ = std::move(output.picture);
        picture_scale_ = output.picture_scale;
        InvalidateRect(gauge_, nullptr, FALSE);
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
    const int x = static_cast<short>(LOWORD(l));
    const int y = static_cast<short>(HIWORD(l));
    // Floor division, so that a pointer dragged above or left of the gauge
    // gives negative background pixels.
    const int s = picture_scale_;
    auto down = [&](int v) { return v >= 0 ? v / s : -((-v + s - 1) / s); };
    return {down(x), down(y)};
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
    if (hit) {
        const panel::Box box = under.box();
        tool.rect = {box.x * picture_scale_, box.y * picture_scale_,
                     (box.x + box.width) * picture_scale_, (box.y + box.height) * picture_scale_};
    }
    SendMessageA(tooltip_, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&tool));
    tool.lpszText = help_text_.data();
    SendMessageA(tooltip_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
}

LRESULT ViewerWindow::on_gauge(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(gauge_, &paint);
        if (picture_)
            BitBlt(dc, 0, 0, picture_->width(), picture_->height(), picture_->dc(), 0, 0, SRCCOPY);
        if (stopped_)
            paint_stop_reason(dc);
        EndPaint(gauge_, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEMOVE: {
        const auto [x, y] = background_point(l);
        // During a drag the pressed area keeps its cursor and shows no help.
        if (pressing_) {
            if (!stopped_)
                worker_->drag(x, y);
        } else {
            hover(x, y);
        }
        return 0;
    }
    case WM_LBUTTONDOWN: {
        SetFocus(gauge_);
        if (stopped_ || !picture_)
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
    case WM_GETMINMAXINFO:
        // A gauge at a large scale may make the window larger than the screen.
        reinterpret_cast<MINMAXINFO*>(l)->ptMaxTrackSize = {kLargestWindow, kLargestWindow};
        return 0;
    case WM_CLOSE:
        DestroyWindow(main_);
        return 0;
    case WM_DESTROY:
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
    WNDCLASSA main_class{};
    main_class.lpfnWndProc = &window_proc<&ViewerWindow::main_, &ViewerWindow::on_main>;
    main_class.hInstance = instance;
    main_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    main_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    main_class.lpszClassName = kMainClass;
    WNDCLASSA gauge_class{};
    gauge_class.lpfnWndProc = &window_proc<&ViewerWindow::gauge_, &ViewerWindow::on_gauge>;
    gauge_class.hInstance = instance;
    gauge_class.lpszClassName = kGaugeClass;
    if (!RegisterClassA(&main_class) || !RegisterClassA(&gauge_class))
        throw host::HostError("cannot register the viewer's window classes");
    const std::string title = "gauge-host view " + display_path(path_of(module_));
    if (!CreateWindowExA(0, kMainClass, title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40, 800, 600,
                         nullptr, nullptr, instance, this))
        throw NoWindow("cannot create the viewer's window: " + std::to_string(GetLastError()));
    worker_ = std::make_unique<GaugeWorker>(path_of(module_), settings_, isolation_, main_,
                                            kWorkerMessage);
    watch_.emplace(subject_modules(path_of(module_)));
    ShowWindow(main_, SW_SHOW);
    SetTimer(main_, kFrameTimer, kFrameMilliseconds, nullptr);
    SetTimer(main_, kWatchTimer, kWatchMilliseconds, nullptr);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_KEYDOWN) {
            if (const auto action = key_action(message.wParam, ctrl_held(), rows_.typing())) {
                on_key(*action);
                continue;
            }
        }
        if (message.message == WM_KEYDOWN && !rows_.typing()) {
            if (message.wParam == VK_ADD || message.wParam == VK_OEM_PLUS) {
                change_scale(+1);
                continue;
            }
            if (message.wParam == VK_SUBTRACT || message.wParam == VK_OEM_MINUS) {
                change_scale(-1);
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

} // namespace

int run_viewer(const std::string& module, const Settings& settings, int scale, bool panel,
               Isolation isolation, const ReplayOptions& replay) {
    // A file the viewer cannot use is refused before any window opens.
    const std::filesystem::path file = path_of(module);
    if (panel) {
        (void)host::read_panel_file(file);
    } else {
        std::error_code error;
        if (!std::filesystem::exists(file, error))
            throw host::ModuleError(display_path(file) + ": no such file");
        if (!std::filesystem::is_regular_file(file, error))
            throw host::ModuleError(display_path(file) + ": not a regular file");
    }
    const std::optional<DesktopRequest> own = requested_desktop();
    if (own)
        enter_own_desktop(*own);
    try {
        ViewerWindow window(panel ? Subject::panel : Subject::module, module, settings, scale,
                            isolation, replay);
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
