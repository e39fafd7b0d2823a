/*
 * Moves the viewer to a Wine desktop of its own by one of two routes, which meet in the
 * GAUGE_HOST_DESKTOP variable. requested_desktop parses the variable, and enter_own_desktop puts
 * the calling thread on the desktop it names, passing the size to Wine through the registry.
 * rerun_on_own_desktop instead sets the variable to a fresh name and starts the same program
 * again, so that the new process can take the first route from its start. A malformed variable
 * ends in a UsageError, a desktop or process that cannot be made in a HostError.
 */
#include "desktop.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "arguments.h"
#include "errors.h"

namespace gauge_tool {

namespace {

constexpr int kLargestDesktop = 16384;

// An unset variable gives an empty string, so callers cannot tell it from one set to nothing.
std::wstring environment(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        // The call returns the length without the closing null when the value fits, and the size
        // needed with it when it does not. A value of 300 characters first returns 301, the buffer
        // grows to that, and the second call returns 300.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);
    }
}

std::string last_error_text() {
    return "Windows error " + std::to_string(GetLastError());
}

// Closes a registry key when it goes.
struct RegistryKey {
    HKEY key = nullptr;
    ~RegistryKey() {
        if (key)
            RegCloseKey(key);
    }
};

// Closes a desktop handle when it goes; the desktop ends once unused.
struct DesktopHandle {
    HDESK handle = nullptr;
    ~DesktopHandle() {
        if (handle)
            CloseDesktop(handle);
    }
};

// The size of the display Wine was given: the current mode of a desktop
// drawn straight onto it, `probe`. A desktop of the prefix started without a
// display makes Wine report a 1024 x 768 screen, so this asks one of its own.
std::pair<int, int> display_size(const std::wstring& name, DesktopHandle& probe) {
    // The handle goes to the caller's probe because the thread is still on this desktop on return,
    // and CloseDesktop fails for a desktop a thread is using.
    probe.handle =
        CreateDesktopW((name + L"-size").c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!probe.handle || !SetThreadDesktop(probe.handle))
        throw host::HostError("cannot make a Wine desktop to measure the display: " +
                              last_error_text());
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) || mode.dmPelsWidth == 0 ||
        mode.dmPelsHeight == 0)
        throw host::HostError("Wine cannot tell the size of the display " +
                              utf8_of(environment(L"DISPLAY")));
    return {static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight)};
}

} // namespace

std::optional<DesktopRequest> requested_desktop() {
    const std::string value = utf8_of(environment(L"GAUGE_HOST_DESKTOP"));
    if (value.empty())
        return std::nullopt;
    const auto bad = [&] {
        return UsageError("GAUGE_HOST_DESKTOP=\"" + value +
                          "\" is not NAME or NAME,WIDTHxHEIGHT (sizes 1 to " +
                          std::to_string(kLargestDesktop) + ")");
    };
    DesktopRequest request;
    // Without a comma the position is npos, and substr then takes the whole value as the name; the
    // size stays 0 by 0.
    const std::size_t comma = value.find(',');
    request.name = value.substr(0, comma);
    // Windows does not allow a backslash in a desktop's name.
    if (request.name.empty() || request.name.find('\\') != std::string::npos)
        throw bad();
    if (comma == std::string::npos)
        return request;
    const std::string size = value.substr(comma + 1);
    int consumed = 0;
    // %n stores the number of characters read and does not count towards the result of 2.
    // "800x600" consumes 7 of 7 and passes, while "800x600px" consumes 7 of 9 and is refused.
    if (std::sscanf(size.c_str(), "%dx%d%n", &request.width, &request.height, &consumed) != 2 ||
        consumed != static_cast<int>(size.size()) || request.width < 1 || request.height < 1 ||
        request.width > kLargestDesktop || request.height > kLargestDesktop)
        throw bad();
    return request;
}

bool display_given() {
    return !environment(L"DISPLAY").empty();
}

host::HostError no_window_error() {
    const std::string display = utf8_of(environment(L"DISPLAY"));
    return host::HostError("cannot open the viewer's window: " +
                           (display.empty() ? std::string("no X display (DISPLAY is not set)")
                                            : "Wine cannot open the X display " + display) +
                           "; run it on an X display, or under Xvfb");
}

void enter_own_desktop(const DesktopRequest& request) {
    if (!display_given())
        throw no_window_error();
    const std::wstring name = path_of(request.name).native(); // UTF-16
    DesktopHandle probe;                                      // closed once the thread has moved on
    // The display is measured only when no size was given, which moves the thread onto the probe
    // desktop first; otherwise the probe stays empty.
    auto [width, height] =
        request.width > 0 ? std::pair{request.width, request.height} : display_size(name, probe);
    // Wine's explorer, started for a new desktop, reads its size from here.
    RegistryKey sizes;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &sizes.key, nullptr) != ERROR_SUCCESS)
        throw host::HostError("cannot record the size of the viewer's Wine desktop");
    const std::wstring size = std::to_wstring(width) + L"x" + std::to_wstring(height);
    // The length is in bytes and takes in the closing null, as REG_SZ asks: "800x600" is (7 + 1) *
    // 2 = 16.
    RegSetValueExW(sizes.key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(size.c_str()),
                   static_cast<DWORD>((size.size() + 1) * sizeof(wchar_t)));
    // The size must be in the registry before this desktop starts. A plain handle, not a
    // DesktopHandle, because the thread stays on the desktop after the function returns.
    HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    const bool entered = desktop && SetThreadDesktop(desktop);
    if (entered)
        GetDesktopWindow(); // starts the desktop, which takes its size
    // The size is needed only while the desktop starts, so the value is removed whether or not the
    // thread got there.
    RegDeleteValueW(sizes.key, name.c_str());
    if (!entered)
        throw host::HostError("cannot make the Wine desktop \"" + request.name +
                              "\" for the viewer: " + last_error_text());
    // Measured after the move, so the line gives the size the desktop really has, not the one
    // asked for.
    std::printf("desktop %s %d %d\n", request.name.c_str(), GetSystemMetrics(SM_CXSCREEN),
                GetSystemMetrics(SM_CYSCREEN));
    // Output to a pipe is buffered, and a program waiting for this line would not see it yet.
    std::fflush(stdout);
}

int rerun_on_own_desktop() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        // A path that does not fit returns the buffer's size, not the size needed, so the buffer
        // doubles until the length is smaller: 260, then 520.
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    // The process id keeps the desktops of viewers running at the same time apart.
    const std::wstring desktop = L"gauge-host-view-" + std::to_wstring(GetCurrentProcessId());
    // The new process inherits this environment, since CreateProcessW gets no block of its own.
    // The name comes without a size, so the desktop takes the display's.
    SetEnvironmentVariableW(L"GAUGE_HOST_DESKTOP", desktop.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // The second viewer ends with this one (a user's Ctrl+C, a script's kill).
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // This process keeps the job's handle open until it ends. Windows then closes it, even after a
    // kill, and ends the processes in the job.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    // CreateProcessW may write to its command line, so it gets a copy that can be changed.
    std::wstring command = GetCommandLineW();
    PROCESS_INFORMATION process{};
    // Started suspended so that it is put in the job before it runs any code.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process))
        throw host::HostError("cannot start the viewer again on a Wine desktop of its own: " +
                              last_error_text());
    if (job)
        AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays 1, a failure, if the exit code cannot be read.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

} // namespace gauge_tool
