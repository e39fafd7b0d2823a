#include "tool_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "test_modules.h"

namespace test {

namespace {

HANDLE output_file(const std::filesystem::path& file) {
    // Shared for deletion: a finished child's handles may close a moment
    // after its exit is seen (under an emulator, noticeably).
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring quoted(const std::string& word) {
    return L'"' + wide(word) + L'"';
}

// How long what a run leaves behind is waited for once the tool has ended:
// the tool's end closes its workers' jobs at once, but the processes die a
// moment later.
constexpr ULONGLONG kLeftBehindMs = 30000;

} // namespace

// The tool's standard output: a pipe that a thread reads until every
// process holding its other end has closed it.
struct ToolProcess::Output {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    HANDLE reader = nullptr;
    std::string text;

    Output() {
        if (!CreatePipe(&read, &write, nullptr, 0))
            read = write = nullptr;
    }
    ~Output() {
        if (write)
            CloseHandle(write);
        if (reader) {
            WaitForSingleObject(reader, INFINITE);
            CloseHandle(reader);
        }
        if (read)
            CloseHandle(read);
    }
    void start_reading() {
        CloseHandle(write);
        write = nullptr;
        reader = CreateThread(nullptr, 0, read_all, this, 0, nullptr);
    }
    static DWORD WINAPI read_all(void* self) {
        auto& output = *static_cast<Output*>(self);
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(output.read, buffer, sizeof buffer, &got, nullptr) && got > 0)
            output.text.append(buffer, got);
        return 0;
    }
    // Ends the reading once every writer is gone, or at once after
    // `limit_ms`.
    void finish_reading(DWORD limit_ms) {
        if (!reader || wait_closed(limit_ms))
            return;
        CancelSynchronousIo(reader);
        WaitForSingleObject(reader, INFINITE);
    }
    // Whether the other end was closed everywhere within `limit_ms`.
    bool wait_closed(DWORD limit_ms) const {
        return reader && WaitForSingleObject(reader, limit_ms) == WAIT_OBJECT_0;
    }
};

std::wstring wide(const std::string& utf8) {
    std::wstring text(static_cast<std::size_t>(MultiByteToWideChar(
                          CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0)),
                      L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                        static_cast<int>(text.size()));
    return text;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ToolProcess::ToolProcess(const std::vector<std::string>& words) : out_(new Output) {
    // Words are UTF-8 and reach the tool through the wide command line.
    std::wstring command_line = quoted(TOOL_EXE);
    for (const std::string& word : words) {
        command_line += L' ';
        command_line += quoted(word);
    }
    static std::atomic<int> runs = 0;
    err_file_ = scratch_file("tool-run-" + std::to_string(++runs) + "-stderr.txt");
    err_ = output_file(err_file_);
    host::start_desktop_outside_jobs(); // the tool's workers draw
    started_ = GetTickCount64();
    try {
        host::ContainedProcess started =
            host::start_contained(command_line, {GetStdHandle(STD_INPUT_HANDLE), out_->write, err_},
                                  host::Console::shared);
        job_ = std::move(started.job);
        process_ = started.process;
        process_id_ = started.id;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "cannot start the tool with " << words.size()
                      << " words: " << error.what();
    }
    out_->start_reading();
}

ToolProcess::~ToolProcess() {
    if (process_) {
        TerminateProcess(process_, 124);
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
    }
    job_ = host::ProcessJob(); // ends whatever the tool started
    out_.reset();
    if (err_ != INVALID_HANDLE_VALUE)
        CloseHandle(err_);
}

ToolRun ToolProcess::finish(DWORD limit_ms) {
    ToolRun run{};
    if (process_) {
        // A hang fails the test, not the run. Runs started together are
        // finished one after another, so the limit counts from the start.
        const ULONGLONG waited = GetTickCount64() - started_;
        const DWORD left = waited < limit_ms ? limit_ms - static_cast<DWORD>(waited) : 0;
        if (WaitForSingleObject(process_, left) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 124);
            WaitForSingleObject(process_, INFINITE);
            ADD_FAILURE() << "the tool did not finish within " << limit_ms / 1000 << " s";
        }
        run.seconds = static_cast<double>(GetTickCount64() - started_) / 1000.0;
        // The process's own times, where the system keeps them: a run that
        // ended while an earlier one was awaited took only its own time.
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(process_, &created, &exited, &kernel, &user)) {
            const auto ticks = [](FILETIME time) {
                return ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart;
            };
            if (ticks(exited) > ticks(created))
                run.seconds = std::min(run.seconds,
                                       static_cast<double>(ticks(exited) - ticks(created)) / 1e7);
        }
        run.process_id = process_id_;
        GetExitCodeProcess(process_, &run.exit_code);
        CloseHandle(process_);
        process_ = nullptr;
        // What the tool started ends with it; its output closes with them.
        const ULONGLONG ended = GetTickCount64();
        while (job_.processes_running() > 0 && GetTickCount64() - ended < kLeftBehindMs)
            Sleep(20);
        run.left_running = job_.processes_running();
        const ULONGLONG spent = GetTickCount64() - ended;
        run.output_held_open =
            !out_->wait_closed(spent < kLeftBehindMs ? DWORD(kLeftBehindMs - spent) : 0);
        EXPECT_EQ(run.left_running, 0u) << "processes the tool started outlived it";
        EXPECT_FALSE(run.output_held_open) << "the tool's output was held open after its end";
    }
    job_ = host::ProcessJob();
    out_->finish_reading(kLeftBehindMs);
    run.out = out_->text;
    CloseHandle(err_);
    err_ = INVALID_HANDLE_VALUE;
    run.err = read_file(err_file_);
    std::error_code ignored;
    std::filesystem::remove(err_file_, ignored);
    return run;
}

ToolRun run_tool(const std::vector<std::string>& words, DWORD limit_ms) {
    return ToolProcess(words).finish(limit_ms);
}

} // namespace test
