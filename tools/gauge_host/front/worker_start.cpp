/*
 * Builds the worker's command line and standard handles and launches it through
 * host::start_contained. The file from worker_error_file() has to exist first, since its handle is
 * passed in as the worker's error output; start_worker() does not close it, so it stays with the
 * caller.
 */
#include "worker_start.h"

#include "errors.h"
#include "serve.h"

namespace gauge_tool {

namespace {

std::wstring own_program() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A path that was cut short comes back with a length equal to the buffer's size, so only a
        // smaller length is a whole path. One of 300 characters fails at 260 and fits at 520.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring wide(const std::string& text) {
    return {text.begin(), text.end()}; // ASCII
}

// Closed when it goes.
struct NullDevice {
    HANDLE handle =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ~NullDevice() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

} // namespace

HANDLE worker_error_file() {
    wchar_t folder[MAX_PATH];
    wchar_t file[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"gwk", 0, file))
        throw host::HostError("cannot make a file for the worker's output");
    // GetTempFileNameW, given 0, has already created the file, so this must be able to open over
    // an existing one. The file goes when its last handle closes.
    const HANDLE handle = CreateFileW(file, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw host::HostError("cannot make a file for the worker's output");
    return handle;
}

host::ContainedProcess start_worker(const std::string& channel, HANDLE error_file) {
    host::start_desktop_outside_jobs(); // the worker draws
    const NullDevice null;
    // The quotes keep a program path with spaces in it a single argument.
    const std::wstring command = L"\"" + own_program() + L"\" " + wide(worker::kWorkerCommand) +
                                 L" " + wide(channel) + L" " +
                                 std::to_wstring(GetCurrentProcessId());
    try {
        return host::start_contained(command, {null.handle, null.handle, error_file},
                                     host::Console::none);
    } catch (const host::HostError& error) {
        throw host::HostError(std::string("cannot start a worker process: ") + error.what());
    }
}

} // namespace gauge_tool
