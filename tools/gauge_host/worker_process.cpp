/*
 * Starts the tool's own program again as a worker and talks to it through a shared memory block
 * and two named events. A call writes the request into the block, raises the request number and
 * waits for the answer number to match. The answer comes back through the same block, so one
 * request must be finished before the next is sent. A death, once found, is remembered, and later
 * calls throw it again. Pictures are not part of the message: they are viewed in separate shared
 * memory.
 */
#include "worker_process.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "gauge_session.h"
#include "serve.h"
#include "tool_lines.h"
#include "watchdog.h"
#include "wire.h"

namespace gauge_tool {

namespace {

using worker::Handle;

// How long a worker may go without answering and without progress: its own
// watchdog stops a hung module call after its limit and ends the worker when
// the loader hangs for its grace more, so a worker silent beyond both, with
// room to spare, is stuck where nothing inside it can stop it.
constexpr DWORD kAnswerLimitMs =
    (host::kModuleCallLimit + host::kUnstoppableGrace + std::chrono::seconds(5)).count();
constexpr DWORD kQuitLimitMs = 15000;
constexpr DWORD kSliceMs = 1000;

std::string channel_base() {
    // Atomic, so that workers made on several threads get different names; the process id keeps
    // apart tools running side by side. Process 4321 names its first two gauge-host-worker-4321-0
    // and gauge-host-worker-4321-1.
    static std::atomic<unsigned> next{0};
    return "gauge-host-worker-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(next++);
}

SECURITY_ATTRIBUTES inheritable() {
    return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// A file for the worker's error output: the loader and the watchdog leave
// their last line there when they end the worker.
Handle error_file() {
    wchar_t folder[MAX_PATH];
    wchar_t file[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"gwk", 0, file))
        throw host::HostError("cannot make a file for the worker's output");
    SECURITY_ATTRIBUTES attributes = inheritable();
    // GetTempFileNameW has already created the file, hence CREATE_ALWAYS and not CREATE_NEW. The
    // file is deleted when the last handle to it closes, the worker's inherited one included.
    Handle handle(CreateFileW(file, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                              CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!handle)
        throw host::HostError("cannot make a file for the worker's output");
    return handle;
}

Handle null_device() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    return Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING, 0,
                              nullptr));
}

std::wstring own_program() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A path that does not fit returns the full buffer size, so only a shorter length proves
        // it complete; otherwise the buffer doubles, from 260 to 520 characters and on.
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

} // namespace

// The block and the events are made before the process starts: the worker is given the channel's
// base name and this process's id, and must find the rest by name.
WorkerProcess::WorkerProcess() : names_{channel_base()} {
    block_view_ = worker::map_shared(names_.block(), sizeof(worker::SharedBlock), true);
    block_ = new (block_view_.data()) worker::SharedBlock{};
    request_event_ = worker::named_event(names_.request_event(), true);
    answer_event_ = worker::named_event(names_.answer_event(), true);
    stderr_file_ = error_file();
    const Handle null = null_device();
    // Kept in a writable string because CreateProcessW may alter its command line in place. The
    // quotes keep a path with spaces together.
    std::wstring command = L"\"" + own_program() + L"\" " + wide(worker::kWorkerCommand) + L" " +
                           wide(names_.base) + L" " + std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null.get();
    startup.hStdOutput = null.get();
    startup.hStdError = stderr_file_.get();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started))
        throw host::HostError("cannot start a worker process (error " +
                              std::to_string(GetLastError()) + ")");
    CloseHandle(started.hThread);
    process_ = Handle(started.hProcess);
}

// Asks for an orderly end first, unless the worker is dead or was already told to quit. A worker
// known to be dead gets no further time before it is terminated, one that was sent its quit gets 2
// s more. An exception must not leave a destructor, so a failed quit is swallowed here.
WorkerProcess::~WorkerProcess() {
    if (!process_)
        return;
    if (!death_ && !quit_sent_) {
        try {
            quit();
        } catch (const std::exception&) {
        }
    }
    // A worker that answered its quit ends itself at once.
    if (WaitForSingleObject(process_.get(), quit_sent_ && !death_ ? 2000 : 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
}

void WorkerProcess::died(std::string what) {
    death_ = std::move(what);
    throw WorkerDied(*death_);
}

std::string WorkerProcess::last_tool_line() {
    std::string text(64 * 1024, '\0');
    // The zero offset makes the read start at the beginning: the inherited handle shares its file
    // position with this one, so the worker's writes have moved it. At most the first 64 KiB are
    // searched, and an empty file fails the read and gives an empty line.
    OVERLAPPED at{};
    DWORD read = 0;
    if (!ReadFile(stderr_file_.get(), text.data(), DWORD(text.size()), &read, &at))
        return {};
    text.resize(read);
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view each(text.data() + start, end - start);
        if (!each.empty() && each.back() == '\r')
            each.remove_suffix(1);
        // A later match replaces an earlier one, so the last prefixed line wins.
        if (each.starts_with(kToolPrefix))
            line = each.substr(kToolPrefix.size());
        start = end + 1;
    }
    return line;
}

// What ended the worker, as the tool's line tells it.
std::string WorkerProcess::death_of_process() {
    WaitForSingleObject(process_.get(), 2000);
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    // The worker's last words come first, then the last tool line of its error output, then the
    // bare exit code. strnlen stops at the end of the array if the text has no terminator.
    const std::string_view words(block_->last_words,
                                 strnlen(block_->last_words, sizeof block_->last_words));
    if (!words.empty())
        return "the module's process " + std::string(words);
    if (std::string line = last_tool_line(); !line.empty())
        return line;
    char text[128];
    // Codes from 0xC0000000 up are Windows error statuses: an access violation ends a process with
    // 0xC0000005 and is told as a fault, while exit code 3 is told as a plain ending.
    if (code >= 0xC0000000u)
        std::snprintf(text, sizeof text, "the module's process faulted: exception 0x%08lX",
                      static_cast<unsigned long>(code));
    else
        std::snprintf(text, sizeof text,
                      "the module's process ended without answering (exit code %lu)",
                      static_cast<unsigned long>(code));
    return text;
}

Report WorkerProcess::call(const Report& request, const host::Picture** picture) {
    send(request);
    return receive(picture);
}

void WorkerProcess::send(const Report& request) {
    if (death_)
        throw WorkerDied(*death_);
    wire::write_message(*block_, request);
    quit_sent_ = request.at("op") == "quit";
    answer_limit_ms_ = quit_sent_ ? kQuitLimitMs : kAnswerLimitMs;
    // Posted last, because the new number tells the worker that the block holds a complete
    // request.
    worker::post_number(block_->request_number, ++number_, request_event_.get(),
                        block_->worker_sleeping);
}

Report WorkerProcess::receive(const host::Picture** picture) {
    if (death_)
        throw WorkerDied(*death_);
    // Waits in slices: a worker whose progress moves is at work, however
    // long the request; one silent for the whole limit is stuck.
    const DWORD limit = answer_limit_ms_;
    DWORD silent = 0;
    std::uint32_t progress = block_->progress.load(std::memory_order_relaxed);
    DWORD woke = WAIT_TIMEOUT;
    while (woke == WAIT_TIMEOUT && silent < limit) {
        woke = worker::wait_for_number(block_->answer_number, number_, answer_event_.get(),
                                       block_->tool_sleeping, process_.get(), kSliceMs);
        const std::uint32_t now = block_->progress.load(std::memory_order_relaxed);
        // Counts unbroken silence: under the 15 s limit of a quit, 14 quiet slices followed by one
        // with progress start again from 0.
        silent = now != progress ? 0 : silent + kSliceMs;
        progress = now;
    }
    if (woke == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 1);
        died("the module's process stopped answering for " + std::to_string(limit / 1000) + " s");
    }
    if (woke != WAIT_OBJECT_0)
        died(death_of_process());
    Report answer = wire::read_message(*block_);
    if (picture) {
        *picture = nullptr;
        // The pointer refers to picture_view_ and holds until a later answer makes a new view.
        if (const auto size = answer.find("picture"); size != answer.end())
            *picture = &picture_view(size->at(0).get<int>(), size->at(1).get<int>());
    }
    return answer;
}

// The worker's picture memory as a picture of the size answered: made anew
// only when the worker made new memory or the size changed.
const host::Picture& WorkerProcess::picture_view(int width, int height) {
    if (block_->picture_generation != picture_generation_) {
        // The old view goes before its mapping is replaced. The generation is noted after a
        // successful open, so a failed one is tried again at the next picture.
        picture_view_.reset();
        const std::wstring name = wide(names_.picture(block_->picture_generation));
        picture_mapping_ = Handle(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
        if (!picture_mapping_)
            throw host::HostError("cannot open the worker's picture");
        picture_generation_ = block_->picture_generation;
    }
    if (!picture_view_ || picture_view_->width() != width || picture_view_->height() != height) {
        // The size comes from the answer and the capacity from the block, so they are compared
        // before the view is made: 640 x 480 needs 1,228,800 bytes at 4 a pixel.
        if (std::size_t(width) * height * 4 > block_->picture_bytes)
            throw host::HostError("the worker's picture does not fit its memory");
        picture_view_.reset();
        picture_view_.emplace(width, height, picture_mapping_.get());
    }
    return *picture_view_;
}

Report WorkerProcess::quit() {
    Report request = Report::object();
    request["op"] = "quit";
    Report answer = call(request, nullptr);
    // The answer arrives while the process may still be ending. If this wait runs out, the answer
    // is returned all the same and the destructor deals with the process.
    WaitForSingleObject(process_.get(), kQuitLimitMs);
    return answer;
}

} // namespace gauge_tool
