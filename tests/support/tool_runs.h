// The gauge-host tool run as a child process, with its output captured and a
// time limit: a run that does not finish is ended and fails the test.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test {

struct ToolRun {
    DWORD exit_code = 0;
    std::string out;
    std::string err;
    double seconds = 0.0; // from start to exit
    DWORD process_id = 0;
};

// How long a run may take before it counts as hung: far beyond the tool's
// own limits on a module (a hung call 5 s, a silent worker 15 s, any answer
// 20 s), for an emulated and busy machine. Only a hang reaches it.
constexpr DWORD kHangDeadlineMs = 300000;

// A started run; several may run at once.
class ToolProcess {
  public:
    explicit ToolProcess(const std::vector<std::string>& words);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Waits for the exit; ends the run and fails the test `limit_ms` after
    // its start.
    ToolRun finish(DWORD limit_ms = kHangDeadlineMs);

  private:
    std::wstring command_line_;
    std::filesystem::path out_file_;
    std::filesystem::path err_file_;
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE err_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process_{};
    ULONGLONG started_ = 0;
};

ToolRun run_tool(const std::vector<std::string>& words, DWORD limit_ms = kHangDeadlineMs);

std::string read_file(const std::filesystem::path& file);

// UTF-8 text as UTF-16, for wide Windows calls.
std::wstring wide(const std::string& utf8);

} // namespace test
