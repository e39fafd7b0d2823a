// Modules that wreck the process their code runs in: a smashed or lost stack,
// a corrupted heap, a fault outside every handler, a call that ends the
// process or thread, a fault in the library's entry point as it loads or
// unloads, an endless loop where the host cannot stop it, the memory shared
// with the tool overwritten, every handle closed, the memory used up, a
// process or a thread of their own left running; and modules that break the
// rules in a way the host reports or repairs. Through the tool, each
// command ends with one line naming the module, leaves nothing of the module
// running and its caller's output closed: what the user reads, however long
// it took.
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

enum Command : unsigned {
    kInfo = 1,
    kState = 2,
    kRender = 4,
    kSweep = 8,
    kClick = 16,
    kPanel = 32,
    kDrag = 64,
};
// A drag runs only for the rows that name it.
constexpr unsigned kEveryCommand = kInfo | kState | kRender | kSweep | kClick | kPanel;
constexpr Command kCommands[] = {kInfo, kState, kRender, kSweep, kClick, kPanel, kDrag};

const char* command_name(Command command) {
    switch (command) {
    case kInfo:
        return "info";
    case kState:
        return "state";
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

enum class Outcome {
    fails,    // exit 1 and one line: "gauge-host: FILE: ..."
    repaired, // the host undid a breach: exit 0 and one warning ending "; restored"
    warned,   // the host ended what the module left: exit 0 and one warning
};

struct Row {
    const char* kind; // ROGUE_<KIND> in tests/fixtures/rogue_gauge.cpp
    // A part of the tool's line, after the file's name; parts split by "|"
    // are alternatives, for a misdeed whose effect depends on what it hits.
    const char* message;
    Outcome outcome = Outcome::fails;
    // The commands run; a command outside `misbehaves_in` succeeds quietly.
    unsigned commands = kEveryCommand;
    unsigned misbehaves_in = kEveryCommand;
    // Makes the module, where it is no fixture of its own.
    std::filesystem::path (*made)() = nullptr;
};

// The real EPR gauge cut off inside its sections.
std::filesystem::path cut_module() {
    const std::filesystem::path file = test::scratch_file("hostile-cut.gau");
    std::ofstream(file, std::ios::binary)
        << test::read_file(test::module_file("vd_epr.gau")).substr(0, 0x800);
    return file;
}

// Far above everything the host waits for (the watchdog's 5 s, its grace
// of 5 s, the front end's cap on a silent worker), with room for several
// runs at once under an emulator: it only catches a hang.
constexpr DWORD kDeadlineMs = 300000;

const Row kRows[] = {
    // The words written over the stack decide where the call goes on: the
    // process dies, or the call never comes back and the watchdog ends it.
    {"smashes_stack", "the module's process|it hangs"},
    {"loses_stack", kProcessEnded},
    {"handler_loses_stack", kProcessEnded, Outcome::fails, kEveryCommand, kClick},
    {"writes_host_heap", "heap"},
    {"faults_unhandled", kProcessEnded},
    {"stack_overflow", "stack overflow"},
    {"terminates", "the module called TerminateProcess"},
    {"exits", "the module called ExitProcess"},
    {"exits_thread", "the module called ExitThread"},
    {"entry_faults", "its library entry point faulted: exception 0x"},
    {"unload_faults", "its library entry point faulted as it was unloaded: exception 0x"},
    {"init_hangs", "it hangs"},
    {"deinit_hangs", "it hangs"},
    {"closes_handles", kProcessEnded},
    // A thread of the module writes over every writable mapping of its
    // process, the memory shared with the tool among them, again and again:
    // the tool stops waiting at its cap on every wait, or the process
    // faults first.
    {"overwrites_shared_memory", "stopped answering|faulted"},
    {"exhausts_heap", "the module used up its process's memory"},
    // What the module leaves running is ended before the command ends.
    {"starts_process", "the module started 1 process, which the host ended", Outcome::warned},
    {"own_thread", "the module left 1 thread of its own running, which the host ended",
     Outcome::warned},
    // Breaches of the calling convention, which the host repairs.
    {"unmasks_x87", "left the x87 control word changed (0x", Outcome::repaired},
    {"unmasks_mxcsr", "left MXCSR's control bits changed", Outcome::repaired},
    {"sets_direction_flag", "left the direction flag set", Outcome::repaired, kEveryCommand,
     kClick},
    // A handler that breaks it only while dragged, which goes through the
    // same checked call as every other.
    {"drag_sets_direction_flag", "left the direction flag set", Outcome::repaired, kDrag, kDrag},
    {"zeroes_fs", "left FS, the selector of the thread's information block, changed",
     Outcome::repaired},
    // Faults the host catches where they happen, and records it refuses,
    // each through the command that meets it first.
    {"own_exception", "module code faulted: exception 0xE0001234", Outcome::fails, kState},
    {"breakpoint", "module code faulted: breakpoint", Outcome::fails, kState},
    {"far_overrun", "module code faulted", Outcome::fails, kRender},
    {"handler_faults", "module code faulted", Outcome::fails, kClick},
    {"overwrites_root", "the root variable holds 0x00000FF0", Outcome::fails, kInfo},
    {"calls_host_back", "while the host was serving list_update", Outcome::fails, kInfo},
    {"hangs", "did not return within 5.0 s: it hangs", Outcome::fails, kRender},
    // Inside the system, where the watchdog cannot stop it: the process
    // ends after a grace of 5 s.
    {"sleeps_forever", "it hangs, and it could not be stopped", Outcome::fails, kState},
    {"dangling_mouse_list", "row 0 of the mouse-area list", Outcome::fails, kInfo},
    {"null_routine", "no gauge_update routine", Outcome::fails, kInfo},
    {"read_only_export", "ImportTable lies in read-only memory", Outcome::fails, kInfo},
    {"absurd_counts", "4294967295 table rows", Outcome::fails, kClick},
    {"cut", "cut off: 2048 bytes", Outcome::fails, kRender, kEveryCommand, cut_module},
};

std::filesystem::path module_of(const Row& row) {
    return row.made ? row.made() : rogue(row.kind);
}

// Where a run's files go, without their endings.
std::string scratch_stem(const std::string& kind) {
    return test::scratch_file("hostile-" + kind).string();
}

// Where a command writes its picture or animation, when it writes one.
std::string output_of(Command command, const std::string& kind) {
    switch (command) {
    case kRender:
        return scratch_stem(kind) + ".png";
    case kSweep:
        return scratch_stem(kind) + ".gif";
    case kPanel:
        return scratch_stem(kind) + "-panel.png";
    default:
        return {};
    }
}

// The module placed beside a good gauge, its path written with "/" (the
// panel's own path has "\\").
std::filesystem::path write_panel(const Row& row) {
    const std::filesystem::path file = scratch_stem(row.kind) + ".panel";
    std::ofstream(file, std::ios::binary)
        << "[panel]\nsize = 420, 300\n[gauges]\n"
        << test::module_file("vd_epr.gau").string() << ", VD_EPR, 220, 0, 200, 222\n"
        << module_of(row).generic_string() << ", rogue, 0, 0\n";
    return file;
}

std::vector<std::string> words_for(Command command, const Row& row) {
    const std::string module = module_of(row).string();
    const std::string out = output_of(command, row.kind);
    switch (command) {
    case kInfo:
        return {"info", module};
    case kState:
        return {"state", module};
    case kRender:
        return {"render", module, "-o", out};
    case kSweep:
        return {"sweep", module, "--vary", "21=0:1", "-o", out, "--frames", "3"};
    case kClick:
        return {"click", module, "10", "10"}; // in the fixture's mouse area
    case kPanel:
        return {"render", write_panel(row).string(), "-o", out};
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
    const std::string file = module_of(row).filename().string();
    const std::vector<std::string> lines = lines_of(run.err);
    const std::string seen = "exit " + std::to_string(run.exit_code) + ", stderr:\n" + run.err;
    // Whatever the module did, nothing of it outlives the command, and the
    // caller's end of its output closes.
    EXPECT_EQ(run.left_running, 0u) << seen;
    EXPECT_FALSE(run.output_held_open) << seen;
    const std::string output = output_of(command, row.kind);
    if (!(row.misbehaves_in & command)) {
        EXPECT_EQ(run.exit_code, 0u) << seen;
        EXPECT_EQ(run.err, "") << seen;
        if (!output.empty()) {
            EXPECT_TRUE(std::filesystem::exists(output)) << seen;
        }
        return;
    }
    const bool fails = row.outcome == Outcome::fails;
    EXPECT_EQ(run.exit_code, fails ? 1u : 0u) << seen;
    ASSERT_EQ(lines.size(), 1u) << "one line: " << seen;
    const std::string& line = lines[0];
    EXPECT_EQ(line.rfind(fails ? "gauge-host: " : "gauge-host: warning: ", 0), 0u) << seen;
    EXPECT_NE(line.find(file + ": "), std::string::npos) << seen;
    // A panel's module is named as the panel file wrote it.
    if (command == kPanel) {
        std::string written = module_of(row).generic_string();
        if (written.starts_with("Z:"))
            written.erase(0, 2);
        EXPECT_NE(line.find(written + ": "), std::string::npos) << seen;
    }
    const std::string_view alternatives = row.message;
    bool said = false;
    for (std::size_t at = 0; at <= alternatives.size();) {
        const std::size_t bar = std::min(alternatives.find('|', at), alternatives.size());
        said = said || line.find(alternatives.substr(at, bar - at)) != std::string::npos;
        at = bar + 1;
    }
    EXPECT_TRUE(said) << "expected " << row.message << ": " << seen;
    EXPECT_EQ(line.find("internal error"), std::string::npos) << seen;
    if (row.outcome == Outcome::repaired) {
        EXPECT_TRUE(line.ends_with("; restored")) << seen;
    }
    // A command that succeeds wrote its file; a panel goes on without a
    // module that failed, and still writes its picture of the good gauge.
    if (!output.empty() && (!fails || command == kPanel)) {
        EXPECT_TRUE(std::filesystem::exists(output)) << seen;
    }
}

// Each Wine start is costly: several runs at once.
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
        check(*first.row, first.command, first.process->finish(kDeadlineMs));
        running.pop_front();
    };
    for (const Row& row : kRows)
        for (Command command : kCommands) {
            if (!(row.commands & command))
                continue;
            if (running.size() == kAtOnce)
                finish_first();
            std::error_code ignored; // a file of an earlier run proves nothing
            std::filesystem::remove(output_of(command, row.kind), ignored);
            running.push_back(
                {&row, command, std::make_unique<test::ToolProcess>(words_for(command, row))});
        }
    while (!running.empty())
        finish_first();
    for (const Row& row : kRows)
        for (const char* end : {".png", ".gif", "-panel.png", ".panel", ".gau"}) {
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
    const test::ToolRun run =
        test::run_tool({"state", rogue("faults_unhandled").string()}, kDeadlineMs);
    EXPECT_NE(run.exit_code, 0u);
    EXPECT_EQ(run.err.find("Backtrace:"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Register dump:"), std::string::npos) << run.err;
    EXPECT_EQ(processes_started_by(run.process_id, L"winedbg.exe"), 0);
}

} // namespace
