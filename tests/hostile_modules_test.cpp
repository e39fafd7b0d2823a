// Modules that wreck the process their code runs in: a smashed or lost stack,
// a corrupted heap, a fault outside every handler, a call that ends the
// process or thread, a fault in the library's entry point, an endless loop
// where the host cannot stop it. Through the tool, each command still ends
// with one line naming the module, and in good time.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "test_modules.h"
#include "tool_runs.h"

namespace {

std::filesystem::path rogue(const std::string& kind) {
    return test::fixture_module("rogue_" + kind + ".gau");
}

// The part of the tool's line that says the process running module code
// died, hung or ended under the module.
constexpr const char* kProcessEnded = "the module's process";

enum Command : unsigned { kInfo = 1, kRender = 2, kSweep = 4, kClick = 8, kPanel = 16, kDrag = 32 };
constexpr unsigned kEveryCommand = kInfo | kRender | kSweep | kClick | kPanel;
// A drag runs only for the rows that name it.
constexpr Command kCommands[] = {kInfo, kRender, kSweep, kClick, kPanel, kDrag};

const char* command_name(Command command) {
    switch (command) {
    case kInfo:
        return "info";
    case kRender:
        return "render";
    case kSweep:
        return "sweep";
    case kClick:
        return "click";
    case kPanel:
        return "panel render";
    case kDrag:
        return "click --drag";
    }
    return "?";
}

struct Row {
    const char* kind; // ROGUE_<KIND> in tests/fixtures/rogue_gauge.cpp
    // A part of the tool's line, after the file's name; parts split by "|"
    // are alternatives, for a misdeed whose effect depends on what it hits.
    const char* message;
    unsigned misbehaves_in = kEveryCommand; // the other commands succeed quietly
    bool repaired = false;                  // the host undoes the breach: exit 0 and a warning
    DWORD deadline_ms = 30000;
};

// Hung module code: 5 s for the watchdog, 5 s more where it cannot be
// stopped, with room for a slow start.
constexpr DWORD kHangDeadline = 45000;
// A worker that keeps its progress moving without answering is ended at
// the tool's cap on every wait, 20 s: far above it.
constexpr DWORD kCapDeadline = 120000;

const Row kRows[] = {
    // The words written over the stack decide where the call goes on: the
    // process dies, or the call never comes back and the watchdog ends it.
    {"smashes_stack", "the module's process|it hangs", kEveryCommand, false, kHangDeadline},
    {"loses_stack", kProcessEnded},
    {"handler_loses_stack", kProcessEnded, kClick},
    {"writes_host_heap", "heap"},
    {"faults_unhandled", kProcessEnded},
    {"stack_overflow", "stack overflow"},
    {"terminates", "the module called TerminateProcess"},
    {"exits", "the module called ExitProcess"},
    {"exits_thread", "the module called ExitThread"},
    {"entry_faults", "its library entry point faulted"},
    {"init_hangs", "it hangs", kEveryCommand, false, kHangDeadline},
    {"deinit_hangs", "it hangs", kEveryCommand, false, kHangDeadline},
    // Breaches of the calling convention, which the host repairs.
    {"unmasks_x87", "left the x87 control word changed", kEveryCommand, true},
    {"unmasks_mxcsr", "left MXCSR's control bits changed", kEveryCommand, true},
    {"sets_direction_flag", "left the direction flag set", kClick, true},
    // A handler that breaks it only while dragged, which goes through the
    // same checked call as every other.
    {"drag_sets_direction_flag", "left the direction flag set", kDrag, true},
    // A thread of the module writes over every writable mapping of its
    // process, the memory shared with the tool among them, again and again.
    // `info` unloads the module within its one request, while the thread
    // still runs in it: the process may fault first.
    {"overwrites_shared_memory", "stopped answering|faulted", kEveryCommand, false, kCapDeadline},
};

// Where a run's files go, without their endings.
std::string scratch_stem(const std::string& kind) {
    return test::scratch_file("hostile-" + kind).string();
}

// The fixture placed beside a good gauge.
std::filesystem::path write_panel(const std::string& kind) {
    const std::filesystem::path file = scratch_stem(kind) + ".panel";
    std::ofstream(file, std::ios::binary)
        << "[panel]\nsize = 420, 300\n[gauges]\n"
        << test::module_file("vd_epr.gau").string() << ", VD_EPR, 220, 0, 200, 222\n"
        << rogue(kind).string() << ", rogue, 0, 0\n";
    return file;
}

std::vector<std::string> words_for(Command command, const std::string& kind) {
    const std::string module = rogue(kind).string();
    const std::string out = scratch_stem(kind);
    switch (command) {
    case kInfo:
        return {"info", module};
    case kRender:
        return {"render", module, "-o", out + ".png"};
    case kSweep:
        return {"sweep", module, "--vary", "21=0:1", "-o", out + ".gif", "--frames", "3"};
    case kClick:
        return {"click", module, "10", "10"}; // in the fixture's mouse area
    case kPanel:
        return {"render", write_panel(kind).string(), "-o", out + "-panel.png"};
    case kDrag:
        return {"click", module, "10", "10", "--drag", "20,20", "30,30"};
    }
    return {};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void check(const Row& row, Command command, const test::ToolRun& run) {
    const std::string file = rogue(row.kind).filename().string();
    const std::vector<std::string> lines = lines_of(run.err);
    const std::string seen = "exit " + std::to_string(run.exit_code) + " after " +
                             std::to_string(run.seconds) + " s, stderr:\n" + run.err;
    EXPECT_LT(run.seconds, row.deadline_ms / 1000.0) << seen;
    if (!(row.misbehaves_in & command)) {
        EXPECT_EQ(run.exit_code, 0u) << seen;
        EXPECT_EQ(run.err, "") << seen;
        return;
    }
    EXPECT_EQ(run.exit_code, row.repaired ? 0u : 1u) << seen;
    ASSERT_EQ(lines.size(), 1u) << "one line: " << seen;
    const std::string& line = lines[0];
    EXPECT_EQ(line.rfind(row.repaired ? "gauge-host: warning: " : "gauge-host: ", 0), 0u) << seen;
    EXPECT_NE(line.find(file), std::string::npos) << seen;
    const std::string_view alternatives = row.message;
    bool said = false;
    for (std::size_t at = 0; at <= alternatives.size();) {
        const std::size_t bar = std::min(alternatives.find('|', at), alternatives.size());
        said = said || line.find(alternatives.substr(at, bar - at)) != std::string::npos;
        at = bar + 1;
    }
    EXPECT_TRUE(said) << "expected " << row.message << ": " << seen;
    EXPECT_EQ(line.find("internal error"), std::string::npos) << seen;
    // A panel goes on without the module: the good gauge is still drawn.
    if (command == kPanel) {
        EXPECT_TRUE(std::filesystem::exists(scratch_stem(row.kind) + "-panel.png")) << seen;
    }
}

// Each Wine start is costly: several runs at once, few enough that the
// deadlines still measure the tool.
constexpr std::size_t kAtOnce = 6;

// Module code runs in worker processes, which is what makes this hold: with
// --isolation none most rows end the tool's own process without its line.
TEST(HostileModules, EachCommandEndsWithOneLineNamingTheModule) {
    struct Running {
        const Row* row;
        Command command;
        std::unique_ptr<test::ToolProcess> process;
    };
    std::deque<Running> running;
    const auto finish_first = [&] {
        Running& first = running.front();
        SCOPED_TRACE(std::string("rogue_") + first.row->kind + ".gau, " +
                     command_name(first.command));
        check(*first.row, first.command, first.process->finish(first.row->deadline_ms));
        running.pop_front();
    };
    for (const Row& row : kRows)
        for (Command command : kCommands) {
            if (command == kDrag && !(row.misbehaves_in & kDrag))
                continue;
            if (running.size() == kAtOnce)
                finish_first();
            running.push_back(
                {&row, command, std::make_unique<test::ToolProcess>(words_for(command, row.kind))});
        }
    while (!running.empty())
        finish_first();
    for (const Row& row : kRows)
        for (const char* end : {".png", ".gif", "-panel.png", ".panel"}) {
            std::error_code ignored;
            std::filesystem::remove(scratch_stem(row.kind) + end, ignored);
        }
}

// The processes of the prefix named `exe` whose parent is `parent`.
int processes_started_by(DWORD parent, const wchar_t* exe) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, exe) == 0)
            ++count;
    CloseHandle(snapshot);
    return count;
}

// A module that resets the error mode and faults outside every handler
// crashes its process; the prefix's crash debugger is turned off
// (tools/setup.sh), so the process just ends: no backtrace, no dialog
// waiting for a click, no debugger left behind.
TEST(HostileModules, AProcessCrashingOutsideEveryHandlerEndsWithoutTheDebugger) {
    const test::ToolRun run = test::run_tool({"state", rogue("faults_unhandled").string()}, 30000);
    EXPECT_NE(run.exit_code, 0u);
    EXPECT_LT(run.seconds, 20.0);
    EXPECT_EQ(run.err.find("Backtrace:"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Register dump:"), std::string::npos) << run.err;
    EXPECT_EQ(processes_started_by(run.process_id, L"winedbg.exe"), 0);
}

} // namespace
