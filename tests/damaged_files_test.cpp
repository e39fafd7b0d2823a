// Module files damaged anywhere: in their headers, section table, directories,
// code, data or resources. The image check names what it finds damaged
// before the loader sees the file; whatever gets past it, the tool still
// ends with one line that names the file, never with an internal error or a
// hang.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors.h"
#include "gauge_module.h"
#include "hex.h"
#include "image_check.h"
#include "module_damage.h"
#include "test_modules.h"
#include "tool_runs.h"

namespace {

// Binary mode keeps each byte as it is; in text mode Windows would write a 0x0A byte as two bytes
// and shift everything after it. An existing file is replaced, and the stream closes at the end of
// the statement, before anyone opens the file.
void write_file(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Views the string's characters as unsigned bytes without copying them, so the string must outlive
// the call. An empty result means that no problem was found.
std::string image_problem(const std::string& bytes) {
    return host::image_problem(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// A copy of a module to damage in one place, found through its headers.
class Copy {
  public:
    // Reads the headers without checking any bounds, so the bytes must be a complete 32-bit
    // module. e_lfanew is a four-byte field that holds the file offset of the NT headers.
    explicit Copy(const std::string& bytes) : bytes_(bytes) {
        std::memcpy(&nt_offset_, bytes_.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), 4);
        std::memcpy(&nt_, bytes_.data() + nt_offset_, sizeof nt_);
    }

    const std::string& bytes() const { return bytes_; }
    // The headers as they were at construction. Writing to the bytes with put does not refresh
    // them, so offsets worked out from them stay those of the undamaged layout even after a header
    // field has been changed.
    const IMAGE_NT_HEADERS32& nt() const { return nt_; }

    // Turns a field's offset within the optional header into an offset in the file, ready for get
    // or put.
    std::size_t optional(std::size_t field) const {
        return nt_offset_ + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + field;
    }
    // The section table follows the optional header directly, and the file header gives that
    // header's size. Index counts from 0, and a section header is 40 bytes, so index 2 starts 80
    // bytes into the table. With field left at 0 the result points at the section's name, which
    // section_named relies on.
    std::size_t section(int index, std::size_t field = 0) const {
        return optional(nt_.FileHeader.SizeOfOptionalHeader) +
               index * sizeof(IMAGE_SECTION_HEADER) + field;
    }
    // A section name fills up to eight bytes and has no terminating zero when it uses all of them,
    // hence the bounded comparison. A missing name marks the test as failed but still returns
    // index 0, so the caller goes on with the first section.
    int section_named(const char* name) const {
        for (int i = 0; i < nt_.FileHeader.NumberOfSections; ++i)
            if (std::strncmp(bytes_.data() + section(i), name, IMAGE_SIZEOF_SHORT_NAME) == 0)
                return i;
        ADD_FAILURE() << "no section " << name;
        return 0;
    }
    IMAGE_DATA_DIRECTORY directory(int index) const {
        return nt_.OptionalHeader.DataDirectory[index];
    }
    // Where a byte of the image lies in the file.
    std::size_t at_rva(std::uint32_t rva) const {
        // Finds the section whose file data covers the address and carries the distance from its
        // start over to the file. With a section at RVA 0x1000 and its data at offset 0x400, RVA
        // 0x1010 gives 0x410. The lower bound is tested first because the unsigned subtraction
        // would wrap below it. SizeOfRawData is the limit, since bytes beyond it exist in memory
        // but not in the file.
        for (int i = 0; i < nt_.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER header;
            std::memcpy(&header, bytes_.data() + section(i), sizeof header);
            if (rva >= header.VirtualAddress && rva - header.VirtualAddress < header.SizeOfRawData)
                return header.PointerToRawData + (rva - header.VirtualAddress);
        }
        ADD_FAILURE() << "RVA " << rva << " is in no section";
        return 0;
    }

    // Copies the value out, because a file offset need not be aligned for T. The offset is not
    // checked; it has to leave room for a whole T.
    template <typename T> T get(std::size_t offset) const {
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }
    // T decides how many bytes are overwritten, so callers name it: put<WORD> changes two bytes
    // and leaves the neighbours alone. Returning the object lets the case table build a damaged
    // copy in one expression; the reference is to a temporary there, so it must be copied before
    // that expression ends, as the Case member does.
    template <typename T> Copy& put(std::size_t offset, T value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
        return *this;
    }

  private:
    std::string bytes_;
    LONG nt_offset_ = 0;
    IMAGE_NT_HEADERS32 nt_{};
};

// What every module the build makes holds passes the check, whatever
// linker options and resources it was built with.
TEST(ImageCheck, AcceptsEveryModuleTheBuildMakes) {
    // Counts the modules looked at, so that the test can't pass on folders that hold none or only
    // a few.
    int checked = 0;
    for (const auto& folder : {test::module_file("vd_epr.gau").parent_path(),
                               test::module_file("vd_epr.gau", test::Build::checked).parent_path(),
                               test::fixture_file("probe.gau").parent_path()})
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".gau")
                continue;
            SCOPED_TRACE(entry.path().string());
            // An empty text is the check's way to say that it found nothing wrong.
            EXPECT_EQ(host::image_file_problem(entry.path()), "");
            ++checked;
        }
    EXPECT_GT(checked, 40);
}

// One field damaged at a time: the check names the part and where.
TEST(ImageCheck, NamesWhatIsDamagedAndWhere) {
    // Stays unchanged throughout. The offsets below are worked out from it once, and each case
    // then damages a copy of its own, so no damage carries over to the next case.
    const Copy real(test::read_file(test::module_file("vd_epr.gau")));
    const IMAGE_OPTIONAL_HEADER32& header = real.nt().OptionalHeader;
    const int text = real.section_named(".text");
    const int data = real.section_named(".data");
    const IMAGE_DATA_DIRECTORY imports = real.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    const IMAGE_DATA_DIRECTORY exports = real.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    const IMAGE_DATA_DIRECTORY relocations = real.directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    const IMAGE_DATA_DIRECTORY resources = real.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    const IMAGE_DATA_DIRECTORY tls = real.directory(IMAGE_DIRECTORY_ENTRY_TLS);
    const std::size_t export_table = real.at_rva(exports.VirtualAddress);
    const std::size_t first_block = real.at_rva(relocations.VirtualAddress);
    const std::size_t tls_table = real.at_rva(tls.VirtualAddress);
    // The relocation block for the TLS directory's page.
    std::size_t tls_block = first_block;
    // Relocations come in blocks, each starting with the RVA of its 4 KB page and its own size.
    // Masking the low 12 bits gives the page: a directory at 0x3124 is on page 0x3000. The loop
    // steps from block to block by that size and ends only at a match, so the module must have a
    // block for this page.
    while (real.get<DWORD>(tls_block) != (tls.VirtualAddress & ~0xFFFu))
        tls_block += real.get<DWORD>(tls_block + offsetof(IMAGE_BASE_RELOCATION, SizeOfBlock));
    const std::size_t directories = real.optional(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory));
    // The first bitmap's data entry: type, name and language tables of one
    // entry each lead to it.
    const std::size_t resource_table = real.at_rva(resources.VirtualAddress);
    // Follows the first entry of a resource table. An entry is eight bytes after the table's
    // header, and its second half, at +4, holds an offset from the start of the resource
    // directory. The top bit only tells that another table follows, so it is masked off. Called
    // three times it goes from type to name to language and ends at the data entry.
    auto subtable = [&](std::size_t table) {
        return resource_table +
               (real.get<DWORD>(table + sizeof(IMAGE_RESOURCE_DIRECTORY) + 4) & 0x7FFFFFFF);
    };
    const std::size_t bitmap_entry = subtable(subtable(subtable(resource_table)));
    // A data entry begins with the RVA of its data, unlike the offsets in the tables above it, so
    // this step goes through at_rva.
    const std::size_t bitmap = real.at_rva(real.get<DWORD>(bitmap_entry));
    // An address 0x100 past the end of the image, for the cases in which something must point
    // outside it.
    const std::uint32_t outside = header.SizeOfImage + 0x100;
    const std::uint32_t text_rva =
        real.get<DWORD>(real.section(text, offsetof(IMAGE_SECTION_HEADER, VirtualAddress)));

    // Holds the damaged copy by value, so the cases do not depend on each other or on their order.
    struct Case {
        const char* part;
        Copy copy;
        std::string message; // a part of it
    };
    // Where a message quotes a number, it follows from the value written: a count of 0x4000 reads
    // as 16384, and 0x01000000 names as 16777216. A relocation entry keeps its kind in the top
    // four bits and the offset in its page in the low twelve, so 0xA006 is kind 10 at offset 6.
    // 0x3000 with the low bits of the TLS address plus 16 is an ordinary kind 3 that lands inside
    // the directory.
    const Case cases[] = {
        {"optional header magic",
         Copy(real).put<WORD>(real.optional(offsetof(IMAGE_OPTIONAL_HEADER32, Magic)), 0x20B),
         "its optional header has the magic 0x20B"},
        {"directory count",
         Copy(real).put<DWORD>(
             real.optional(offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes)), 40),
         "lists 40 data directories"},
        {"section alignment",
         Copy(real).put<DWORD>(real.optional(offsetof(IMAGE_OPTIONAL_HEADER32, SectionAlignment)),
                               0x1800),
         "its alignments make no sense: sections 0x1800, file 0x200"},
        {"size of image",
         Copy(real).put<DWORD>(real.optional(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage)),
                               header.SizeOfImage + 0x10000),
         "does not match its sections"},
        {"size of headers",
         Copy(real).put<DWORD>(real.optional(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders)),
                               0x100),
         "its headers' size 0x100 does not match its headers"},
        {"section overlap",
         Copy(real).put<DWORD>(real.section(data, offsetof(IMAGE_SECTION_HEADER, VirtualAddress)),
                               text_rva),
         "its section " + std::to_string(data + 1) + " (.data) at RVA " + host::hex(text_rva, 8) +
             " overlaps what comes before it"},
        {"section size",
         Copy(real).put<DWORD>(real.section(data, offsetof(IMAGE_SECTION_HEADER, Misc.VirtualSize)),
                               0x10000000),
         "(.data) at RVA"},
        {"section not readable",
         Copy(real).put<DWORD>(real.section(real.section_named(".CRT"),
                                            offsetof(IMAGE_SECTION_HEADER, Characteristics)),
                               0),
         "(.CRT), which is not readable"},
        {"section data alignment",
         Copy(real).put<DWORD>(
             real.section(data, offsetof(IMAGE_SECTION_HEADER, PointerToRawData)),
             real.get<DWORD>(real.section(data, offsetof(IMAGE_SECTION_HEADER, PointerToRawData))) +
                 4),
         "(.data)'s data at file offset"},
        {"entry point",
         Copy(real).put<DWORD>(
             real.optional(offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint)),
             real.get<DWORD>(real.section(data, offsetof(IMAGE_SECTION_HEADER, VirtualAddress)))),
         "is not in an executable section"},
        {"directory outside",
         Copy(real).put<DWORD>(directories +
                                   IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG * sizeof(IMAGE_DATA_DIRECTORY),
                               outside),
         "its load configuration directory (0x0 bytes) at RVA " + host::hex(outside, 8) +
             ", outside the image"},
        {"import name",
         Copy(real).put<DWORD>(real.at_rva(imports.VirtualAddress) +
                                   offsetof(IMAGE_IMPORT_DESCRIPTOR, Name),
                               outside),
         "its import directory names a DLL at RVA " + host::hex(outside, 8) +
             ", outside the image"},
        {"import name list cut short",
         Copy(real).put<DWORD>(
             real.at_rva(real.get<DWORD>(real.at_rva(imports.VirtualAddress) +
                                         offsetof(IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk))),
             0),
         "its import address table for \"KERNEL32.dll\" has more entries than its 0 names"},
        {"export count",
         Copy(real).put<DWORD>(export_table + offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames),
                               0x01000000),
         "its export directory lists 2 functions and 16777216 names"},
        {"export ordinal",
         Copy(real).put<WORD>(
             real.at_rva(real.get<DWORD>(export_table +
                                         offsetof(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals))),
             7),
         "its export \"ImportTable\" refers to function 7 of 2"},
        {"relocation block size",
         Copy(real).put<DWORD>(first_block + offsetof(IMAGE_BASE_RELOCATION, SizeOfBlock), 2),
         "its base relocation block at RVA " + host::hex(relocations.VirtualAddress, 8) +
             " claims 0x2 bytes"},
        {"relocation kind",
         Copy(real).put<WORD>(first_block + sizeof(IMAGE_BASE_RELOCATION), 0xA006),
         "holds a relocation of kind 10"},
        {"relocation into the TLS directory",
         Copy(real).put<WORD>(tls_block + sizeof(IMAGE_BASE_RELOCATION),
                              static_cast<WORD>(0x3000 | ((tls.VirtualAddress + 16) & 0xFFF))),
         "a base relocation patches RVA " + host::hex(tls.VirtualAddress + 16, 8) +
             ", inside its TLS directory"},
        {"resource table count",
         Copy(real).put<WORD>(
             resource_table + offsetof(IMAGE_RESOURCE_DIRECTORY, NumberOfIdEntries), 0x4000),
         "its resource directory's table at offset 0x0 has 16384 entries, running past"},
        {"resource loop",
         Copy(real).put<DWORD>(resource_table + sizeof(IMAGE_RESOURCE_DIRECTORY) + 4, 0x80000000),
         "its resource directory's table at offset 0x0 is reached twice"},
        {"bitmap data outside", Copy(real).put<DWORD>(bitmap_entry, outside),
         "its bitmap resource 4096 at RVA " + host::hex(outside, 8) + ", outside the image"},
        {"bitmap size", Copy(real).put<LONG>(bitmap + offsetof(BITMAPINFOHEADER, biHeight), 0x4000),
         "its bitmap resource 4096 holds"},
        {"TLS index in code",
         Copy(real).put<DWORD>(tls_table + offsetof(IMAGE_TLS_DIRECTORY32, AddressOfIndex),
                               header.ImageBase + text_rva),
         "its TLS index at RVA " + host::hex(text_rva, 8) + " lies in read-only section"},
        {"TLS callbacks outside",
         Copy(real).put<DWORD>(tls_table + offsetof(IMAGE_TLS_DIRECTORY32, AddressOfCallBacks),
                               header.ImageBase + outside),
         "its TLS callback list at " + host::hex(header.ImageBase + outside, 8) +
             " lies outside the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_NE(image_problem(c.copy.bytes()).find(c.message), std::string::npos)
            << image_problem(c.copy.bytes());
    }
    // The module passes before any damage, so each message above comes from the one field that was
    // changed.
    EXPECT_EQ(image_problem(real.bytes()), "");
}

// Wine would load a module whose imports do not exist, with stubs that end
// the process when called; Windows refuses it, and so does the host.
TEST(ImageCheck, RefusesImportsTheSystemLacks) {
    // Changes one letter in place, so the name keeps its length and nothing else in the file
    // moves. The headers stay valid; only the lookup of the export in KERNEL32.dll can fail.
    Copy copy(test::read_file(test::module_file("vd_epr.gau")));
    const std::size_t at = copy.bytes().find("DeleteCriticalSection");
    // Must stop the test here: when the name is not found, the offset is npos and put would write
    // far outside the bytes.
    ASSERT_NE(at, std::string::npos);
    copy.put<char>(at, 'X');
    const auto file = test::scratch_file("lacking.gau");
    write_file(file, copy.bytes());
    EXPECT_EQ(test::failure_of<host::ModuleError>([&] { host::GaugeModule module(file); }),
              file.string() +
                  ": it imports \"XeleteCriticalSection\" from \"KERNEL32.dll\", which has no "
                  "such export");
    std::filesystem::remove(file);
}

// The corpus: seeded damage anywhere in the four real modules, each copy
// through the tool's info and, when that succeeds, its render. Four runs at
// once: each is a Wine process of its own, costly under an emulator.
TEST(DamagedFiles, EveryCopyEndsWithOneLineNamingTheFile) {
    // Fixed, so each run of the test damages the modules in the same way. Together with the copy
    // number in a failure's trace it is enough to make that copy again.
    constexpr std::uint32_t kSeed = 20261217;
    // Shared out in turn over the four modules, 80 copies each.
    constexpr std::uint32_t kCopies = 320;
    constexpr std::size_t kAtOnce = 4;
    const char* const modules[] = {"vd_epr.gau", "kestrum.gau", "ORV.Barowin.gau",
                                   "vd_low_oil_press.gau"};
    // Read once, in the order of modules, so that one index picks both the name and the bytes.
    std::vector<std::string> originals;
    for (const char* module : modules)
        originals.push_back(test::read_file(test::module_file(module)));

    struct Run {
        std::string name; // seed and copy, to make it again
        std::filesystem::path file;
        std::vector<std::string> words;
        std::unique_ptr<test::ToolProcess> process;
    };
    // Oldest first: results are collected in the order in which the processes were started, while
    // the others go on running.
    std::deque<Run> running;
    std::uint32_t next = 0;
    int loaded = 0;
    int refused = 0;
    // The process is created from the words before the run is moved into the queue; the other way
    // round, the words would already be gone.
    const auto start = [&](Run run) {
        run.process = std::make_unique<test::ToolProcess>(run.words);
        running.push_back(std::move(run));
    };
    // Goes on after the last copy has been started, until the queue is empty; otherwise the last
    // few results would never be looked at.
    while (next < kCopies || !running.empty()) {
        // Fills up to four runs. A render started further down takes the place of the info just
        // finished, so the limit also holds with both kinds in the queue.
        while (next < kCopies && running.size() < kAtOnce) {
            const std::uint32_t n = next++;
            // Copy 5, for example, damages the module at index 1, kestrum.gau, since 5 % 4 is 1.
            const auto copy = module_damage::damaged_copy(originals[n % 4], kSeed, n);
            Run run;
            run.name = std::string(modules[n % 4]) + " seed " + std::to_string(kSeed) + " copy " +
                       std::to_string(n) + ": " + copy.description;
            run.file = test::scratch_file("damaged-" + std::to_string(n) + ".gau");
            write_file(run.file, copy.bytes);
            run.words = {"info", run.file.string()};
            start(std::move(run));
        }
        Run run = std::move(running.front());
        running.pop_front();
        // The text is put together now, so it still names the command that ran, even though the
        // words are replaced further down when a render follows.
        SCOPED_TRACE(run.name + " (" + run.words[0] + ")");
        const test::ToolRun result = run.process->finish();
        // Lets go of the finished process before the file is rendered or removed and before start
        // puts a new process in its place.
        run.process.reset();
        const std::string& err = result.err;
        // A damaged copy may well work; then nothing at all may appear on stderr.
        if (result.exit_code == 0) {
            EXPECT_EQ(err, "");
            if (run.words[0] == "info") {
                ++loaded;
                const auto png = run.file.string() + ".png";
                run.words = {"render", run.file.string(), "-o", png};
                start(std::move(run));
                // Skips the removal below, because the render just started still needs the file.
                // The copy is cleaned up when that render's result comes round.
                continue;
            }
        } else {
            // Also counts a render that fails after its info succeeded, so one copy can appear in
            // both counts and their sum can exceed 320.
            ++refused;
            EXPECT_EQ(result.exit_code, 1u) << err;
            // Searching backwards from position 0 can match only at the start, so this tests for
            // the prefix.
            EXPECT_EQ(err.rfind("gauge-host: ", 0), 0u) << err;
            EXPECT_NE(err.find(run.file.filename().string() + ": "), std::string::npos) << err;
            // The first newline must be the last character. For an empty text both sides would be
            // the same huge value and compare equal; the prefix check above is what fails then.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
            EXPECT_EQ(err.find("internal error"), std::string::npos) << err;
        }
        // With an error code, remove does not throw, so a file that can't be deleted does not end
        // the test. A refused copy often has no picture to remove.
        std::error_code ignored;
        std::filesystem::remove(run.file, ignored);
        std::filesystem::remove(run.file.string() + ".png", ignored);
    }
    // Both kinds of outcome occur, or the corpus tests nothing.
    EXPECT_GT(loaded, 20);
    // Set well below the 320 copies; a change to the damage that made almost every copy load, or
    // almost none, would show up here.
    EXPECT_GT(refused, 100);
}

} // namespace
