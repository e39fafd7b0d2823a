// What the tool's line tells a user of a module that wrecked its process:
// where its fault lay, at an offset into the module's code or at an address
// outside the module (faults on a thread of the module's own reach no guard
// of the host's: the worker's last words say where they were), and, for a
// process that nothing inside can stop any more, that it stopped answering
// and after how long.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "test_modules.h"
#include "tool_runs.h"

namespace {

std::filesystem::path rogue(const std::string& kind) {
    return test::fixture_module("rogue_" + kind + ".gau");
}

// The section of the module file that the offset (relative to the module's
// base, as loaded) lies in, when it holds code.
std::optional<std::string> code_section_at(const std::filesystem::path& file,
                                           std::uint32_t offset) {
    const std::string bytes = test::read_file(file);
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (bytes.size() < sizeof dos)
        return std::nullopt;
    std::memcpy(&dos, bytes.data(), sizeof dos);
    const std::size_t at = static_cast<std::size_t>(dos.e_lfanew);
    if (at + sizeof nt > bytes.size())
        return std::nullopt;
    std::memcpy(&nt, bytes.data() + at, sizeof nt);
    const std::size_t first =
        at + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    for (unsigned i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        if (first + (i + 1) * sizeof section > bytes.size())
            return std::nullopt;
        std::memcpy(&section, bytes.data() + first + i * sizeof section, sizeof section);
        const std::uint32_t size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
        if (offset >= section.VirtualAddress && offset - section.VirtualAddress < size &&
            (section.Characteristics & IMAGE_SCN_MEM_EXECUTE))
            return std::string(reinterpret_cast<const char*>(section.Name),
                               strnlen(reinterpret_cast<const char*>(section.Name), 8));
    }
    return std::nullopt;
}

// The tool's one line for a module that faulted: "FILE: the module's
// process faulted: exception 0x... at PLACE". (A write to the first page is
// an access violation on the hardware, an illegal instruction under qemu.)
std::smatch fault_line(const test::ToolRun& run, const std::string& file, const std::regex& place) {
    EXPECT_EQ(run.exit_code, 1u) << run.err;
    std::smatch match;
    EXPECT_NE(run.err.find(file + ": the module's process faulted: exception 0xC0000"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(std::regex_search(run.err, match, place)) << run.err;
    return match;
}

TEST(FaultReports, AFaultInTheModuleIsPlacedAtItsOffsetInTheModulesCode) {
    const std::filesystem::path module = rogue("thread_faults");
    const test::ToolRun run = test::run_tool({"state", module.string()});
    static const std::regex place("at offset 0x([0-9a-f]{8}) in the module\\r?\\n?$");
    const std::smatch match = fault_line(run, module.filename().string(), place);
    if (match.empty())
        return;
    const auto offset = static_cast<std::uint32_t>(std::stoul(match[1].str(), nullptr, 16));
    EXPECT_TRUE(code_section_at(module, offset)) << run.err;
}

TEST(FaultReports, AFaultOutsideTheModuleIsPlacedAtItsAddress) {
    // The module's thread calls a function pointer to 0x00000FF0.
    const std::filesystem::path module = rogue("thread_calls_nowhere");
    const test::ToolRun run = test::run_tool({"state", module.string()});
    static const std::regex place("at address 0x00000ff0 outside the module\\r?\\n?$");
    fault_line(run, module.filename().string(), place);
}

TEST(FaultReports, AProcessFrozenByItsModuleStoppedAnsweringAfterFifteenSeconds) {
    // The module suspends every other thread of its process and spins.
    const std::filesystem::path module = rogue("freezes_process");
    const test::ToolRun run = test::run_tool({"state", module.string()});
    EXPECT_EQ(run.exit_code, 1u) << run.err;
    EXPECT_NE(run.err.find(module.filename().string() +
                           ": the module's process stopped answering for 15 s"),
              std::string::npos)
        << run.err;
    // Not before its limit, however fast the machine.
    EXPECT_GE(run.seconds, 15.0) << run.err;
}

} // namespace
