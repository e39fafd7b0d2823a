// The gauge-host tool run as a child process, with its output captured and a
// time limit: a run that does not finish is ended and fails the test. The
// tool runs in a job of the test's (host/tooling/contained_process.h), so
// that it ends with the test however the test ends, and its standard output
// is a pipe read to its end, as a script's `out=$(gauge-host ...)` reads it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contained_process.h"

namespace test {

struct ToolRun {
    DWORD exit_code = 0;
    std::string out;
    std::string err;
    double seconds = 0.0; // from start to exit
    DWORD process_id = 0;
    // What the tool left behind once it ended: the processes it started that
    // still ran, and whether its standard output was still held open. Each
    // is waited for a while first; the test fails when either is left.
    unsigned left_running = 0;
    bool output_held_open = false;
};

// A started run; several may run at once.
class ToolProcess {
  public:
    explicit ToolProcess(const std::vector<std::string>& words);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Waits for the exit; ends the run and fails the test `limit_ms` after
    // its start.
    ToolRun finish(DWORD limit_ms = 120000);

  private:
    struct Output;

    std::filesystem::path err_file_;
    HANDLE err_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<Output> out_;
    host::ProcessJob job_;
    HANDLE process_ = nullptr;
    DWORD process_id_ = 0;
    ULONGLONG started_ = 0;
};

ToolRun run_tool(const std::vector<std::string>& words, DWORD limit_ms = 120000);

std::string read_file(const std::filesystem::path& file);

// UTF-8 text as UTF-16, for wide Windows calls.
std::wstring wide(const std::string& utf8);

} // namespace test
