#include "tool_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "test_modules.h"

namespace test {

namespace {

HANDLE inheritable_file(const std::filesystem::path& file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Shared for deletion: a finished child's handles may close a moment
    // after its exit is seen (under an emulator, noticeably).
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring quoted(const std::string& word) {
    return L'"' + wide(word) + L'"';
}

} // namespace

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

ToolProcess::ToolProcess(const std::vector<std::string>& words) {
    // Words are UTF-8 and reach the tool through the wide command line.
    command_line_ = quoted(TOOL_EXE);
    for (const std::string& word : words) {
        command_line_ += L' ';
        command_line_ += quoted(word);
    }
    static std::atomic<int> runs = 0;
    const std::string run_name = "tool-run-" + std::to_string(++runs);
    out_file_ = scratch_file(run_name + "-stdout.txt");
    err_file_ = scratch_file(run_name + "-stderr.txt");
    out_ = inheritable_file(out_file_);
    err_ = inheritable_file(err_file_);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_;
    startup.hStdError = err_;
    started_ = GetTickCount64();
    if (!CreateProcessW(nullptr, command_line_.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process_)) {
        ADD_FAILURE() << "cannot start the tool with " << words.size() << " words";
        process_ = {};
    }
}

ToolProcess::~ToolProcess() {
    if (process_.hProcess) {
        TerminateProcess(process_.hProcess, 124);
        WaitForSingleObject(process_.hProcess, INFINITE);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    if (out_ != INVALID_HANDLE_VALUE)
        CloseHandle(out_);
    if (err_ != INVALID_HANDLE_VALUE)
        CloseHandle(err_);
}

ToolRun ToolProcess::finish(DWORD limit_ms) {
    ToolRun run{};
    if (process_.hProcess) {
        // A hang fails the test, not the run. Runs started together are
        // finished one after another, so the limit counts from the start.
        const ULONGLONG waited = GetTickCount64() - started_;
        const DWORD left = waited < limit_ms ? limit_ms - static_cast<DWORD>(waited) : 0;
        if (WaitForSingleObject(process_.hProcess, left) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 124);
            WaitForSingleObject(process_.hProcess, INFINITE);
            ADD_FAILURE() << "the tool did not finish within " << limit_ms / 1000 << " s";
        }
        run.seconds = static_cast<double>(GetTickCount64() - started_) / 1000.0;
        // The process's own times, where the system keeps them: a run that
        // ended while an earlier one was awaited took only its own time.
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(process_.hProcess, &created, &exited, &kernel, &user)) {
            const auto ticks = [](FILETIME time) {
                return ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart;
            };
            if (ticks(exited) > ticks(created))
                run.seconds = std::min(run.seconds,
                                       static_cast<double>(ticks(exited) - ticks(created)) / 1e7);
        }
        run.process_id = process_.dwProcessId;
        GetExitCodeProcess(process_.hProcess, &run.exit_code);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        process_ = {};
    }
    CloseHandle(out_);
    CloseHandle(err_);
    out_ = err_ = INVALID_HANDLE_VALUE;
    run.out = read_file(out_file_);
    run.err = read_file(err_file_);
    std::error_code ignored;
    std::filesystem::remove(out_file_, ignored);
    std::filesystem::remove(err_file_, ignored);
    return run;
}

ToolRun run_tool(const std::vector<std::string>& words, DWORD limit_ms) {
    return ToolProcess(words).finish(limit_ms);
}

} // namespace test
