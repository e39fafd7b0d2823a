// Modules that nobody here wrote: files that are no module, modules that
// misbehave in one way each, and real modules damaged byte by byte, run in
// the host's own process. Each must end in an error that says what is wrong;
// none may crash the host, hang it, end its process or make it read outside
// the module. Through the tool, tests/hostile_modules_test.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "element_kinds.h"
#include "errors.h"
#include "fpu_state.h"
#include "guard.h"
#include "render.h"
#include "report.h"
#include "test_modules.h"
#include "tool_runs.h"

namespace {

using namespace std::chrono_literals;

std::filesystem::path rogue(const std::string& kind) {
    return test::fixture_module("rogue_" + kind + ".gau");
}

// Drives a module as the tool does: start, update, draw, click, kill.
// Returns what went wrong, or nothing.
std::string exercise(host::GaugeModule& module, bool draw = true) {
    try {
        host::GaugeHost host(module);
        host.query();
        host.install();
        host.initialize();
        host.update();
        if (draw)
            host::render_gauge(host);
        if (host.mouse_list_registered())
            host.click(10, 10);
        host.kill();
        return {};
    } catch (const host::HostError& error) {
        return error.what();
    }
}

std::string exercise(const std::filesystem::path& file) {
    try {
        host::GaugeModule module(file);
        return exercise(module);
    } catch (const host::HostError& error) {
        return error.what();
    }
}

class BrokenModules : public testing::Test {
  protected:
    // Short, so that the hung modules do not slow the run down.
    void SetUp() override { host::set_module_call_limit(1000ms); }
    void TearDown() override { host::set_module_call_limit(host::kModuleCallLimit); }
};

TEST_F(BrokenModules, EveryMisbehaviourIsReportedAsAFaultOfTheModule) {
    const struct {
        const char* kind;
        const char* message; // a part of it; empty for a module that works
    } cases[] = {
        {"none", ""},
        {"absurd_positions", ""},
        {"callback_faults", "module code faulted: "},
        {"handler_faults", "module code faulted: "},
        {"own_exception", "module code faulted: exception 0xE0001234 at"},
        {"breakpoint", "module code faulted: breakpoint at"},
        {"stack_overflow", "module code faulted: stack overflow at"},
        {"far_overrun", "module code faulted: "},
        {"near_overrun", "wrote past the end of its 5-byte text buffer"},
        {"exits", "the module called ExitProcess, which would end"},
        {"exits_indirectly", "the module called ExitProcess, which would end"},
        {"hangs", "did not return within 1.0 s: it hangs"},
        {"hangs_calling_host", "did not return within 1.0 s: it hangs"},
        {"calls_host_back", "called list_update while the host was serving"},
        {"overwrites_root", "the root variable holds 0x00000FF0"},
        {"overwrites_list", "element list of static image at (0, 0) points to"},
        {"absurd_counts", "has 4294967295 table rows"},
        {"absurd_text", "asks for 2147483647 characters"},
        {"list_loops", "is reached twice"},
        {"list_never_ends", "does not end within 256 entries"},
        {"mouse_list_never_ends", "of the mouse-area list"},
        {"dangling_mouse_list", "row 0 of the mouse-area list lies outside"},
        {"dangling_element_list", "element list of static image at (0, 0) runs outside"},
        {"dangling_needle_table", "needle table of the needle at (100, 80) at 0x00000FF0"},
        {"dangling_failure_list", "failure list of the needle at (100, 80) at 0x00000FF0"},
        {"dangling_callback", "callback of the needle at (100, 80) at 0x00000FF0 is not"},
        {"null_name", "the gauge header has no name"},
        {"dangling_name", "the gauge header has no name"},
        {"null_root", "the gauge header has no root element"},
        {"dangling_root", "the gauge header has no root element"},
        {"null_routine", "has no gauge_update routine (a null pointer)"},
        {"read_only_export", "its ImportTable lies in read-only memory"},
        {"wrong_kind_exports", "exports ImportTable or Linkage as code"},
        {"no_exports", "does not export ImportTable"},
        {"entry_fails", "its library entry point refused to load"},
        {"entry_faults", "its library entry point faulted: exception 0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string problem = exercise(rogue(c.kind));
        if (*c.message == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.message), std::string::npos) << problem;
    }
}

// A thread of the module rewrites its records, to dangling pointers, absurd
// sizes, a list holding its owner and back to sound ones, while the host
// drives the gauge: every step works or is refused as a fault of the module.
TEST_F(BrokenModules, RecordsRewrittenWhileTheHostRunsAreReadOnce) {
    host::GaugeModule module(rogue("rewrites_records"));
    host::GaugeHost host(module);
    int worked = 0;
    int refused = 0;
    auto step = [&](auto&& body) {
        try {
            body();
            ++worked;
        } catch (const host::ModuleFault& fault) {
            EXPECT_STRNE(fault.what(), "");
            ++refused;
        }
    };
    host.query();
    step([&] { host.install(); });
    step([&] { host.initialize(); });
    // A count of frames, not a time, and on until the thread has caught the
    // host both ways; the deadline only catches a host that never gets there.
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    int frames = 0;
    for (; frames < 100 || worked == 0 || refused == 0; ++frames) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << frames << " frames, " << worked << " steps worked, " << refused << " refused";
        step([&] { host.update(); });
        step([&] { host.draw(); });
        step([&] { host::render_gauge(host, {.scale = 1 + frames % 2, .mouse_areas = true}); });
        step([&] { host.click(10 + frames % 40, 10); });
        step([&] {
            host::Report report;
            for (host::TreeNode& node : host::walk_element_tree(module, &module.root()->header)) {
                const host::ElementKind& kind = host::element_kind(node.checked().kind);
                host::Report bitmaps = host::Report::array();
                if (kind.describe)
                    kind.describe(module, node.checked(), report, bitmaps);
                const host::ElementState* state = host.state(node.element);
                if (kind.describe_state)
                    kind.describe_state(module, node.checked(),
                                        state ? *state : host::ElementState{}, report);
            }
        });
    }
    step([&] { host.kill(); });

    // The tool ends as for any faulty module, or succeeds.
    const auto png = test::scratch_file("rewritten.png").string();
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"render", rogue("rewrites_records").string(), "-o", png},
          std::vector<std::string>{"state", rogue("rewrites_records").string()}}) {
        SCOPED_TRACE(words[0]);
        const test::ToolRun run = test::run_tool(words);
        EXPECT_LE(run.exit_code, 1u) << run.err;
        EXPECT_EQ(run.err.find("internal error"), std::string::npos) << run.err;
    }
    std::filesystem::remove(png);
}

bool direction_flag_set() {
    std::uint32_t flags;
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
    return (flags & 0x400) != 0;
}

// A module function that leaves the calling convention broken is repaired
// before the host goes on, and named in one warning for each thing it broke,
// however often it is called. A row's warnings are given up to their numbers.
TEST_F(BrokenModules, ConventionBreachesAreRepairedAndWarnedOfOnce) {
    const std::string needle = "the callback of the needle at (100, 80) ";
    const struct {
        const char* kind;
        std::vector<std::string> warnings;
        double needle_value; // what the callback returned, through ST(0)
    } cases[] = {
        {"none", {}, 0.5},
        {"unmasks_x87", {needle + "left the x87 control word changed (0x"}, 0.5},
        {"unmasks_mxcsr",
         {"the gauge_initialize routine left MXCSR's control bits changed (0x"},
         0.5},
        {"sets_direction_flag",
         {"the mouse handler of the mouse area at (0, 0) left the direction flag set"},
         0.5},
        {"clobbers_registers",
         {needle + "left EBX changed (0x", needle + "left ESI changed (0x",
          needle + "left EDI changed (0x"},
         1.0},
        {"changes_ebp", {needle + "left EBP changed (0x"}, 1.0},
        {"keeps_arguments", {needle + "left 4 bytes on the stack (ESP 0x"}, 1.0},
        {"leaves_x87_values",
         {needle + "left 2 values on the x87 register stack where 1 belongs"},
         1.0},
        // The host operation it calls runs in the host's state and gives the
        // module its own back: the callback returns -1 otherwise.
        {"calls_host_unmasked", {}, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        host::GaugeModule module(rogue(c.kind));
        host::GaugeHost host(module);
        host.set_variable(21, 0.5);
        const test::FpuState before = test::FpuState::read();
        const std::pair<const char*, std::function<void()>> steps[] = {
            {"query", [&] { host.query(); }},
            {"install", [&] { host.install(); }},
            {"initialize", [&] { host.initialize(); }},
            {"update", [&] { host.update(); }},
            {"update again", [&] { host.update(); }},
            {"click", [&] { host.click(10, 10); }},
            {"kill", [&] { host.kill(); }},
        };
        for (const auto& [name, step] : steps) {
            EXPECT_NO_THROW(step()) << name;
            const bool direction_flag = direction_flag_set();
            const test::FpuState after = test::FpuState::read();
            EXPECT_FALSE(direction_flag) << "after " << name;
            EXPECT_EQ(after, before) << "after " << name << ": " << after.describe();
            if (after != before)
                before.restore();
        }
        const panel::ElementHeader* needle_element = module.root()->header.element_list[0];
        ASSERT_NE(host.state(needle_element), nullptr);
        EXPECT_EQ(host.state(needle_element)->value, c.needle_value);
        const std::vector<std::string>& warnings = host.warnings();
        ASSERT_EQ(warnings.size(), c.warnings.size()) << testing::PrintToString(warnings);
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
            EXPECT_TRUE(warnings[i].ends_with("; restored")) << warnings[i];
            EXPECT_EQ(warnings[i].find('\n'), std::string::npos) << warnings[i];
        }
        EXPECT_EQ(host.problems(), std::vector<std::string>{});
    }
}

// A callback that faults after unmasking every exception leaves the fault to
// the guard, which puts the host's control back before the host goes on.
TEST_F(BrokenModules, AFaultLeavesTheHostsControlRestoredAndWarnedOf) {
    host::GaugeModule module(rogue("unmasks_and_faults"));
    host::GaugeHost host(module);
    host.install();
    const test::FpuState before = test::FpuState::read();
    EXPECT_NE(
        test::failure_of<host::ModuleFault>([&] { host.update(); }).find("module code faulted: "),
        std::string::npos);
    const test::FpuState after = test::FpuState::read();
    EXPECT_EQ(after, before) << after.describe();
    if (after != before)
        before.restore();
    const std::string needle = "the callback of the needle at (100, 80) left ";
    ASSERT_EQ(host.warnings().size(), 2u) << testing::PrintToString(host.warnings());
    EXPECT_EQ(host.warnings()[0].rfind(needle + "the x87 control word changed (0x", 0), 0u);
    EXPECT_EQ(host.warnings()[1].rfind(needle + "MXCSR's control bits changed (0x", 0), 0u);
}

// Where the instruction `movl $1, 0x00000FF0`, by which the entry point of
// rogue_entry_faults faults, lies in its image, found in the file.
std::uint32_t entry_fault_offset() {
    const std::string file = test::read_file(rogue("entry_faults"));
    const std::string instruction("\xC7\x05\xF0\x0F\x00\x00\x01\x00\x00\x00", 10);
    const std::size_t at = file.find(instruction);
    if (at == std::string::npos || file.find(instruction, at + 1) != std::string::npos)
        return 0;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, file.data(), sizeof dos);
    IMAGE_NT_HEADERS32 nt;
    std::memcpy(&nt, file.data() + dos.e_lfanew, sizeof nt);
    const std::size_t sections = static_cast<std::size_t>(dos.e_lfanew) +
                                 offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                 nt.FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, file.data() + sections + i * sizeof section, sizeof section);
        if (at >= section.PointerToRawData && at < section.PointerToRawData + section.SizeOfRawData)
            return static_cast<std::uint32_t>(at - section.PointerToRawData +
                                              section.VirtualAddress);
    }
    return 0;
}

// A fault in a library's entry point is told by where it lies in the module,
// whether the loader caught it or let it through, and whatever code the
// machine gave it; in the host and in the tool alike.
TEST_F(BrokenModules, AFaultInTheEntryPointIsToldByItsOffsetInTheModule) {
    const std::uint32_t offset = entry_fault_offset();
    ASSERT_NE(offset, 0u) << "the faulting instruction is not in rogue_entry_faults.gau once";
    char where[64];
    std::snprintf(where, sizeof where, " at offset 0x%08X in the module", offset);
    const std::string problem = exercise(rogue("entry_faults"));
    EXPECT_NE(problem.find("its library entry point faulted: exception 0x"), std::string::npos)
        << problem;
    EXPECT_NE(problem.find(where), std::string::npos) << problem;
    const test::ToolRun run = test::run_tool({"info", rogue("entry_faults").string()});
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_NE(run.err.find(where), std::string::npos) << run.err;
}

// The guard page a stack overflow used up is put back: the next overflow is
// caught as well, and a sound module runs after them.
TEST_F(BrokenModules, StackOverflowsAreCaughtAgainAndAgain) {
    for (int round = 0; round < 3; ++round)
        EXPECT_NE(exercise(rogue("stack_overflow")).find("stack overflow"), std::string::npos);
    EXPECT_EQ(exercise(rogue("none")), "");
}

// The module called from `depth` bytes further down the stack.
[[gnu::noinline]] std::string exercise_deeper(std::size_t depth,
                                              const std::filesystem::path& file) {
    volatile char* used = static_cast<volatile char*>(__builtin_alloca(depth + 1));
    used[depth] = 0;
    return exercise(file);
}

// Where in its last page the stack runs out follows from how deep the module
// was called; from any depth over more than a page, the handlers that catch
// the overflow have room to run.
TEST_F(BrokenModules, StackOverflowsAreCaughtFromAnyDepth) {
    for (std::size_t depth = 0; depth < 4608; depth += 32)
        EXPECT_NE(exercise_deeper(depth, rogue("stack_overflow")).find("stack overflow"),
                  std::string::npos)
            << depth;
}

// A hung call stopped by the watchdog leaves the host able to go on: the
// module's next call is served, and stopped again.
TEST_F(BrokenModules, AHungModuleCanBeCalledAgain) {
    host::GaugeModule module(rogue("hangs"));
    host::GaugeHost host(module);
    host.query();
    host.install();
    for (int round = 0; round < 2; ++round)
        EXPECT_THROW(host.update(), host::ModuleFault);
    EXPECT_NO_THROW(host.kill());
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string patched(std::string bytes, std::size_t offset, const void* value, std::size_t size) {
    std::memcpy(bytes.data() + offset, value, size);
    return bytes;
}

// Files that cannot be loaded as a module: each is refused with its name and
// the reason, and no message keeps a placeholder of the system's text.
TEST_F(BrokenModules, FilesThatAreNoModuleAreRefusedByName) {
    const std::string real = test::read_file(test::module_file("kestrum.gau"));
    ASSERT_GT(real.size(), 4096u);
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, real.data(), sizeof dos);
    const std::size_t file_header = static_cast<std::size_t>(dos.e_lfanew) + 4;

    std::mt19937 random(20261217);
    std::string noise(8192, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    const WORD amd64 = IMAGE_FILE_MACHINE_AMD64;
    const WORD program = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE;

    struct Case {
        std::string name;
        std::string bytes;
        std::string message; // a part of it
    };
    std::vector<Case> cases;
    cases.push_back({"empty", "", "not a Windows module (no MZ header)"});
    cases.push_back({"noise", noise, "not a Windows module"});
    cases.push_back({"64-bit",
                     patched(real, file_header + offsetof(IMAGE_FILE_HEADER, Machine), &amd64, 2),
                     "built for machine 0x8664, not for 32-bit x86"});
    cases.push_back(
        {"program",
         patched(real, file_header + offsetof(IMAGE_FILE_HEADER, Characteristics), &program, 2),
         "a program, not a DLL"});
    // Cut inside the headers, at the end of them and inside the sections.
    cases.push_back({"cut at 1", real.substr(0, 1), "not a Windows module (no MZ header)"});
    cases.push_back({"cut in the PE header", real.substr(0, file_header),
                     "not a Windows module (no PE header)"});
    cases.push_back({"cut in the section table", real.substr(0, file_header + 100),
                     "its section table is cut off"});
    for (std::size_t length : {std::size_t{0x400}, std::size_t{0x401}, real.size() / 4,
                               real.size() / 2, real.size() * 3 / 4, real.size() - 1})
        cases.push_back({"cut at " + std::to_string(length), real.substr(0, length),
                         "cut off: " + std::to_string(length) + " bytes"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = test::scratch_file("no-module.gau");
        write_file(file, c.bytes);
        try {
            host::GaugeModule module(file);
            ADD_FAILURE() << "loaded";
        } catch (const host::ModuleError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(file.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(message.find("%1"), std::string::npos) << message;
        }
        std::filesystem::remove(file);
    }
}

// The module's writable data, where its records lie.
std::pair<unsigned char*, std::size_t> data_section(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (std::memcmp(section->Name, ".data", 6) == 0)
            return {base + section->VirtualAddress, section->Misc.VirtualSize};
    return {nullptr, 0};
}

// Every word of each real module's records replaced in turn by values that
// are wrong as pointers, counts and positions: the host reports what it
// cannot use and draws the rest, and never follows a pointer out of the
// module (which would crash this test). Drawing is slow, so only the value
// most likely to overflow the drawing's arithmetic is drawn.
TEST_F(BrokenModules, RealModulesWithDamagedRecordsNeverCrashTheHost) {
    for (const char* file :
         {"vd_epr.gau", "vd_low_oil_press.gau", "ORV.Barowin.gau", "kestrum.gau"}) {
        SCOPED_TRACE(file);
        host::GaugeModule module(test::module_file(file));
        const auto [data, size] = data_section(module.handle());
        ASSERT_NE(data, nullptr);
        const std::vector<unsigned char> intact(data, data + size);
        const auto image_end =
            reinterpret_cast<std::uintptr_t>(module.handle()) +
            reinterpret_cast<const IMAGE_NT_HEADERS32*>(
                reinterpret_cast<const char*>(module.handle()) +
                reinterpret_cast<const IMAGE_DOS_HEADER*>(module.handle())->e_lfanew)
                ->OptionalHeader.SizeOfImage;
        constexpr std::uint32_t kDrawn = 0x80000000;
        const std::uint32_t values[] = {0, 0xFFFFFFFF, kDrawn, 0x00000FF0,
                                        static_cast<std::uint32_t>(image_end - 2)};
        int reported = 0;
        for (std::size_t offset = 0; offset + 4 <= size; offset += 4)
            for (std::uint32_t value : values) {
                std::memcpy(data + offset, &value, 4);
                if (!exercise(module, value == kDrawn).empty())
                    ++reported;
                std::memcpy(data, intact.data(), size);
            }
        EXPECT_GT(reported, 0);
        EXPECT_EQ(exercise(module), "");
    }
}

} // namespace

namespace {

// The PNG signature and the size from its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto big_endian = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {big_endian(16), big_endian(20)};
}

// Eight renders at once, on eight modules and then on one, share the Wine
// prefix and the temporary folder; each succeeds with its own picture.
TEST(BrokenModulesInTheTool, EightRendersAtOnceAllSucceed) {
    std::vector<std::filesystem::path> different;
    for (const char* file :
         {"ORV.Barowin.gau", "vd_epr.gau", "vd_low_oil_press.gau", "kestrum.gau"})
        for (test::Build build : {test::Build::release, test::Build::checked})
            different.push_back(test::module_file(file, build));
    const std::vector<std::filesystem::path> same(8, test::module_file("kestrum.gau"));
    for (const std::vector<std::filesystem::path>* modules : {&std::as_const(different), &same}) {
        std::vector<std::filesystem::path> pictures;
        std::vector<std::unique_ptr<test::ToolProcess>> runs;
        for (std::size_t i = 0; i < modules->size(); ++i) {
            pictures.push_back(test::scratch_file("at-once-" + std::to_string(i) + ".png"));
            std::filesystem::remove(pictures.back());
            runs.push_back(std::make_unique<test::ToolProcess>(
                std::vector<std::string>{"render", (*modules)[i].string(), "--set", "142=1.5", "-o",
                                         pictures.back().string()}));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE((*modules)[i].string());
            const test::ToolRun run = runs[i]->finish();
            EXPECT_EQ(run.exit_code, 0u) << run.err;
            host::GaugeModule module((*modules)[i]);
            const auto background = module.bitmap_resource(0x1000);
            ASSERT_TRUE(background);
            const auto [width, height] = png_size(test::read_file(pictures[i]));
            EXPECT_EQ(width, static_cast<std::uint32_t>(background->width));
            EXPECT_EQ(height, static_cast<std::uint32_t>(background->height));
            std::filesystem::remove(pictures[i]);
        }
    }
}

} // namespace
