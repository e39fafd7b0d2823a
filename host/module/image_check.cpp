/*
 * Examines a file's bytes the way the Windows loader would read them and gives the first problem
 * found as text, or empty text. An Image copies the headers, turns headers and sections into
 * regions addressed by RVA, and reads the tables through those regions, so a place named by the
 * file is checked before it is followed. The checks throw Damage, which the two public functions
 * turn into their result. Relocations are judged last, against ranges the other checks have
 * collected. For a file on disk, the imports are then also looked up on this system.
 */
#include "image_check.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

#include "hex.h"

namespace host {

namespace {

// Far larger than any gauge module; a larger file is not read whole.
constexpr std::uintmax_t kLargestFile = std::uintmax_t{256} << 20;
// The Windows loader's own limit.
constexpr std::uint32_t kMostSections = 96;
// Bounds the walks through tables that end with a zero entry, so that a
// table without its end cannot keep the check busy.
constexpr std::uint32_t kMostEntries = 0x10000;
// The length is tested before a character is added, so a name of exactly 1024 characters still
// passes.
constexpr std::size_t kLongestName = 1024;
// Applied separately to the TLS data and to the zeros after it, since memory for both is set aside
// for each thread.
constexpr std::uint32_t kLargestTls = 16u << 20;

// What is damaged; ends the check with its message.
struct Damage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it lets functions with a result, such as text, end in this call without a return
// of their own.
[[noreturn]] void damaged(const std::string& what) {
    throw Damage(what);
}

std::uint64_t align_up(std::uint64_t value, std::uint32_t alignment) {
    // The sum is made in 64 bits, so rounding an end close to 4 GiB does not wrap. With an
    // alignment of 0x1000, 0x1234 becomes 0x2000, and 0x2000 stays as it is. The alignment must
    // not be 0, which check_headers has ruled out before the first call.
    return (value + alignment - 1) / alignment * alignment;
}

bool power_of_two(std::uint32_t value) {
    // A power of two has a single bit set, and value - 1 has only lower ones: 0x1000 & 0xFFF is 0,
    // while 0x1800 & 0x17FF leaves 0x1000. Zero needs its own test, as it would pass the second.
    return value != 0 && (value & (value - 1)) == 0;
}

// Text from the file for a message: damaged bytes show as '?', and a long
// name is cut short.
std::string printable(const std::string& text) {
    std::string shown = text.size() > 64 ? text.substr(0, 61) + "..." : text;
    // Where char is signed, bytes from 0x80 up are negative and so fall under the first
    // comparison.
    for (char& c : shown)
        if (c < 0x20 || c > 0x7E)
            c = '?';
    return shown;
}

// Copies the bytes because the offset may be unaligned. It tests no bounds: the caller must have
// shown that the whole T lies in the file.
template <typename T> T read_at(std::span<const unsigned char> file, std::size_t offset) {
    T value{};
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// Indexed by the number of the data directory, so the order must stay that of the
// IMAGE_DIRECTORY_ENTRY constants.
const char* const kDirectoryNames[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {"export",
                                                                       "import",
                                                                       "resource",
                                                                       "exception",
                                                                       "certificate",
                                                                       "base relocation",
                                                                       "debug",
                                                                       "architecture",
                                                                       "global pointer",
                                                                       "TLS",
                                                                       "load configuration",
                                                                       "bound import",
                                                                       "import address table",
                                                                       "delay import",
                                                                       "runtime header",
                                                                       "reserved"};

// The image as the loader would map it, read from the file: the headers and
// each section at its virtual address, zero beyond the section's raw data.
class Image {
  public:
    explicit Image(std::span<const unsigned char> file) : file_(file) {}

    // What the module asks of one DLL, by name or by ordinal. Filled by check_imports and used by
    // import_problem.
    struct Import {
        std::string dll;
        std::vector<std::string> names;
        std::vector<WORD> ordinals;
    };

    // To be called once for an Image: the steps append to the sections, regions, ranges and
    // imports without clearing them first. Each later step reads through the regions that the
    // first two have built.
    void check() {
        check_headers();
        check_sections();
        check_entry_point();
        check_directories();
        check_relocation_targets();
    }

    const std::vector<Import>& imports() const { return imports_; }

  private:
    // A stretch of the image with one set of access rights and one source in the file. Bytes from
    // raw_size up to size are zeros that the file does not hold. The headers are the region with
    // rva 0, which no section can have, and the tests for executable code use that to rule the
    // headers out.
    struct Region {
        std::uint32_t rva;
        std::uint32_t size;
        std::uint32_t raw_offset;
        std::uint32_t raw_size; // what the file holds of it
        DWORD characteristics;
        std::string name;
    };

    // A stretch of addresses for comparing relocations with tables. The text is for messages and
    // is null in patched_, where it is not read.
    struct Range {
        std::uint32_t rva;
        std::uint32_t size;
        const char* what;
    };

    void check_headers();
    void check_sections();
    void check_entry_point();
    void check_directories();
    void check_exports(const IMAGE_DATA_DIRECTORY& directory);
    void check_imports(const IMAGE_DATA_DIRECTORY& directory);
    void check_resources(const IMAGE_DATA_DIRECTORY& directory);
    void check_resource_table(std::uint32_t offset, int level, WORD type, std::uint32_t id);
    void check_resource_data(std::uint32_t offset, WORD type, std::uint32_t id);
    void check_bitmap(std::uint32_t rva, std::uint32_t size, std::uint32_t id);
    void check_relocations(const IMAGE_DATA_DIRECTORY& directory);
    void check_tls(const IMAGE_DATA_DIRECTORY& directory);
    void check_load_config(const IMAGE_DATA_DIRECTORY& directory);
    void check_debug(const IMAGE_DATA_DIRECTORY& directory);
    void check_bound_imports(const IMAGE_DATA_DIRECTORY& directory);
    void check_delay_imports(const IMAGE_DATA_DIRECTORY& directory);
    void check_relocation_targets();

    // The region that holds all of [rva, rva + size), or null.
    const Region* region_of(std::uint32_t rva, std::uint64_t size) const {
        // The comparisons subtract instead of adding, so no sum can wrap. In a region at 0x1000 of
        // 0x200 bytes, RVA 0x11F0 leaves 0x10 bytes: a size of 0x10 fits and 0x11 does not. A
        // range that crosses into the next region belongs to neither.
        for (const Region& region : regions_)
            if (rva >= region.rva && rva - region.rva <= region.size &&
                size <= region.size - (rva - region.rva))
                return &region;
        return nullptr;
    }

    // Where [rva, rva + size) lies when no region holds it, for a message.
    std::string where(std::uint32_t rva, std::uint64_t size) const {
        // Tells three cases apart: beyond the image, starting in a region but too long for it, and
        // starting in a gap between regions.
        if (rva >= size_of_image_ || size > size_of_image_ - rva)
            return "outside the image";
        for (const Region& region : regions_)
            if (rva >= region.rva && rva - region.rva < region.size)
                return "running past the end of " + region.name;
        return "outside its sections";
    }

    // Throws unless [rva, rva + size) lies in the headers or in one
    // readable section.
    const Region& need(std::uint32_t rva, std::uint64_t size, const std::string& what) const {
        const Region* region = region_of(rva, size);
        if (!region)
            damaged(what + " at RVA " + hex(rva, 8) + ", " + where(rva, size));
        if (!(region->characteristics & IMAGE_SCN_MEM_READ))
            damaged(what + " at RVA " + hex(rva, 8) + ", in " + region->name +
                    ", which is not readable");
        return *region;
    }

    // The same for data the file must hold, not the zeros the loader adds.
    void need_in_file(std::uint32_t rva, std::uint32_t size, const std::string& what) const {
        const Region& region = need(rva, size, what);
        // For a section with 0x300 bytes in memory and 0x200 in the file, data at offset 0x1F0 may
        // have up to 0x10 bytes. The sum is made in 64 bits, as the size comes from the file.
        if (std::uint64_t{rva - region.rva} + size > region.raw_size)
            damaged(what + " at RVA " + hex(rva, 8) + " (" + hex(size) +
                    " bytes) runs past the data the file holds for " + region.name);
    }

    void copy(const Region& region, std::uint32_t rva, void* out, std::size_t size) const {
        auto* bytes = static_cast<unsigned char*>(out);
        for (std::size_t i = 0; i < size; ++i) {
            // Past the region's raw data the loader maps zeros, so zeros are given here. The range
            // itself is not tested: the caller must have obtained the region for it. check_headers
            // has shown the file to be long enough for the raw data of its sections.
            const std::uint32_t at = rva - region.rva + static_cast<std::uint32_t>(i);
            bytes[i] = at < region.raw_size ? file_[region.raw_offset + at] : 0;
        }
    }

    // Gives a copy, so a structure may start at an unaligned address and may run from the file's
    // data into the zeros behind it.
    template <typename T> T read(std::uint32_t rva, const std::string& what) const {
        T value;
        copy(need(rva, sizeof value, what), rva, &value, sizeof value);
        return value;
    }

    // A NUL-terminated name that must end inside its region.
    std::string text(std::uint32_t rva, const std::string& what) const {
        const Region& region = need(rva, 1, what);
        std::string name;
        // The walk stays in the region it started in, even if another one follows directly.
        for (std::uint32_t at = rva; at - region.rva < region.size; ++at) {
            char c;
            copy(region, at, &c, 1);
            if (c == '\0')
                return name;
            if (name.size() == kLongestName)
                damaged(what + " at RVA " + hex(rva, 8) + " longer than " +
                        std::to_string(kLongestName) + " characters");
            name += c;
        }
        damaged(what + " at RVA " + hex(rva, 8) + " that does not end within " + region.name);
    }

    // A virtual address of the image as an RVA.
    std::uint32_t rva_of(DWORD address, const std::string& what) const {
        // Addresses in the file assume the preferred image base: with base 0x10000000, 0x10002010
        // becomes RVA 0x2010. The comparison with the base comes first so that the subtraction
        // cannot wrap. Callers with an optional field test it for zero beforehand.
        if (address < image_base_ || address - image_base_ >= size_of_image_)
            damaged(what + " at " + hex(address, 8) + " lies outside the image");
        return address - image_base_;
    }

    // The header may list fewer than the full set of directories; an index past its count is
    // absent. A directory with an address but a size of 0 still counts as present.
    bool present(int index) const {
        return index < static_cast<int>(optional_.NumberOfRvaAndSizes) &&
               optional_.DataDirectory[index].VirtualAddress != 0;
    }

    // A view that is not owned: the bytes must outlive the Image.
    std::span<const unsigned char> file_;
    IMAGE_FILE_HEADER pe_{};
    IMAGE_OPTIONAL_HEADER32 optional_{};
    std::size_t optional_offset_ = 0;
    std::size_t section_table_ = 0;
    std::vector<IMAGE_SECTION_HEADER> sections_;
    std::vector<Region> regions_;
    std::uint32_t image_base_ = 0;
    std::uint32_t size_of_image_ = 0;
    // Every place a relocation patches, and what the loader reads as plain
    // numbers and so must not be patched.
    std::vector<Range> patched_;
    std::vector<Range> unpatchable_;
    // Resource tables already walked.
    std::set<std::uint32_t> resource_tables_;
    // Resource tables give their offsets from the start of this directory. check_resources sets it
    // before the walk begins.
    IMAGE_DATA_DIRECTORY resources_{};
    std::vector<Import> imports_;
};

void Image::check_headers() {
    if (file_.size() < sizeof(IMAGE_DOS_HEADER) || file_[0] != 'M' || file_[1] != 'Z')
        damaged("not a Windows module (no MZ header)");
    const auto dos = read_at<IMAGE_DOS_HEADER>(file_, 0);
    const auto pe_offset = static_cast<std::size_t>(dos.e_lfanew);
    // e_lfanew is signed, so a negative value is refused before the sum made from it is used. The
    // 4 bytes are the signature, which stands before the file header.
    if (dos.e_lfanew < 0 || pe_offset + 4 + sizeof(IMAGE_FILE_HEADER) > file_.size() ||
        std::memcmp(file_.data() + pe_offset, "PE\0\0", 4) != 0)
        damaged("not a Windows module (no PE header)");
    pe_ = read_at<IMAGE_FILE_HEADER>(file_, pe_offset + 4);
    if (pe_.Machine != IMAGE_FILE_MACHINE_I386)
        damaged("built for machine " + hex(pe_.Machine) + ", not for 32-bit x86");
    if (!(pe_.Characteristics & IMAGE_FILE_DLL))
        damaged("a program, not a DLL");
    // A cut-off copy: the section table says how long the file must be.
    optional_offset_ = pe_offset + 4 + sizeof(IMAGE_FILE_HEADER);
    // The section table begins after the optional header's stated size, which may differ from the
    // size of the struct.
    section_table_ = optional_offset_ + pe_.SizeOfOptionalHeader;
    if (section_table_ + pe_.NumberOfSections * sizeof(IMAGE_SECTION_HEADER) > file_.size())
        damaged("its section table is cut off");
    // The furthest end of the sections' data: a section at 0x400 with 0x600 bytes asks for a file
    // of at least 0xA00. A section without raw data is left out, because its file offset leads to
    // nothing.
    std::uintmax_t needed = 0;
    for (WORD i = 0; i < pe_.NumberOfSections; ++i) {
        const auto section =
            read_at<IMAGE_SECTION_HEADER>(file_, section_table_ + i * sizeof(IMAGE_SECTION_HEADER));
        sections_.push_back(section);
        if (section.SizeOfRawData != 0)
            needed = std::max<std::uintmax_t>(needed, std::uintmax_t{section.PointerToRawData} +
                                                          section.SizeOfRawData);
    }
    if (file_.size() < needed)
        damaged("cut off: " + std::to_string(file_.size()) + " bytes, where its sections need " +
                std::to_string(needed));

    constexpr std::size_t directories = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
    if (pe_.SizeOfOptionalHeader < directories)
        damaged("its optional header is too short (" + std::to_string(pe_.SizeOfOptionalHeader) +
                " bytes, at least " + std::to_string(directories) + " needed)");
    // Copies no more than the header has and the struct can take. Directories missing from a short
    // header stay zero and so count as absent.
    std::memcpy(&optional_, file_.data() + optional_offset_,
                std::min<std::size_t>(pe_.SizeOfOptionalHeader, sizeof optional_));
    if (optional_.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        damaged("its optional header has the magic " + hex(optional_.Magic) +
                ", not that of a 32-bit module (0x10B)");
    // The count is limited before it is multiplied. With all 16 directories the header needs 96 +
    // 16 * 8 = 224 bytes.
    if (optional_.NumberOfRvaAndSizes > IMAGE_NUMBEROF_DIRECTORY_ENTRIES ||
        directories + optional_.NumberOfRvaAndSizes * sizeof(IMAGE_DATA_DIRECTORY) >
            pe_.SizeOfOptionalHeader)
        damaged("its optional header of " + std::to_string(pe_.SizeOfOptionalHeader) +
                " bytes lists " + std::to_string(optional_.NumberOfRvaAndSizes) +
                " data directories");
    if (pe_.NumberOfSections == 0)
        damaged("it has no sections");
    if (pe_.NumberOfSections > kMostSections)
        damaged("it has " + std::to_string(pe_.NumberOfSections) + " sections, more than " +
                std::to_string(kMostSections));

    const DWORD section_alignment = optional_.SectionAlignment;
    const DWORD file_alignment = optional_.FileAlignment;
    // Being powers of two also keeps the later remainders and roundings from dividing by zero.
    // Sections aligned to less than a page, 0x1000, must have the same alignment in the file;
    // otherwise the file's alignment may run from 0x200 to 0x10000 but not above the sections'.
    if (!power_of_two(section_alignment) || !power_of_two(file_alignment) ||
        file_alignment > section_alignment || file_alignment > 0x10000 ||
        (section_alignment < 0x1000 ? file_alignment != section_alignment : file_alignment < 0x200))
        damaged("its alignments make no sense: sections " + hex(section_alignment) + ", file " +
                hex(file_alignment));
    image_base_ = optional_.ImageBase;
    size_of_image_ = optional_.SizeOfImage;
    if (image_base_ % 0x10000 != 0)
        damaged("its image base " + hex(image_base_, 8) + " is not a multiple of 64 KiB");
    // The sum is made in 64 bits and may reach 4 GiB exactly: base 0xFFFF0000 with size 0x10000
    // passes.
    if (size_of_image_ == 0 || std::uint64_t{image_base_} + size_of_image_ > 0x100000000)
        damaged("its size in memory " + hex(size_of_image_) + " at image base " +
                hex(image_base_, 8) + " does not fit in 32-bit memory");
    const std::size_t headers_end =
        section_table_ + pe_.NumberOfSections * sizeof(IMAGE_SECTION_HEADER);
    // The stated size must take in the section table and must fit both the file and the image,
    // since the first region is made from it.
    if (optional_.SizeOfHeaders < headers_end || optional_.SizeOfHeaders > file_.size() ||
        optional_.SizeOfHeaders > size_of_image_)
        damaged("its headers' size " + hex(optional_.SizeOfHeaders) +
                " does not match its headers, which end at " + hex(headers_end) +
                ", in a file of " + hex(static_cast<std::uint32_t>(file_.size())) + " bytes");
    // In the headers an RVA equals the file offset, so both start at 0.
    regions_.push_back({0, optional_.SizeOfHeaders, 0, optional_.SizeOfHeaders, IMAGE_SCN_MEM_READ,
                        "its headers"});
    // Relocations in the headers would change what the host reads there.
    unpatchable_.push_back({0, optional_.SizeOfHeaders, "its headers"});
}

void Image::check_sections() {
    // The lowest address the next section may take. Raising it after each section forces them into
    // ascending order without overlap.
    std::uint64_t virtual_end = align_up(optional_.SizeOfHeaders, optional_.SectionAlignment);
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const IMAGE_SECTION_HEADER& section = sections_[i];
        // The field has eight bytes and no NUL when a name fills them all; the ninth byte here
        // ends it.
        char name[IMAGE_SIZEOF_SHORT_NAME + 1] = {};
        std::memcpy(name, section.Name, IMAGE_SIZEOF_SHORT_NAME);
        const std::string called =
            "section " + std::to_string(i + 1) + " (" + printable(name) + ")";
        // A virtual size of 0 stands for the raw size, as the loader takes it.
        const DWORD size =
            section.Misc.VirtualSize ? section.Misc.VirtualSize : section.SizeOfRawData;
        if (section.VirtualAddress % optional_.SectionAlignment != 0)
            damaged("its " + called + " at RVA " + hex(section.VirtualAddress, 8) +
                    " is not aligned to " + hex(optional_.SectionAlignment));
        if (section.VirtualAddress < virtual_end)
            damaged("its " + called + " at RVA " + hex(section.VirtualAddress, 8) +
                    " overlaps what comes before it, which ends at " +
                    hex(static_cast<std::uint32_t>(virtual_end), 8));
        if (std::uint64_t{section.VirtualAddress} + size > size_of_image_)
            damaged("its " + called + " at RVA " + hex(section.VirtualAddress, 8) + " (" +
                    hex(size) + " bytes) reaches past the image's size " + hex(size_of_image_));
        // With sections aligned to 0x1000, one at 0x1000 of 0x1234 bytes ends at 0x2234, so the
        // next may start at 0x3000.
        virtual_end =
            align_up(std::uint64_t{section.VirtualAddress} + size, optional_.SectionAlignment);
        if (section.SizeOfRawData != 0 && section.PointerToRawData % optional_.FileAlignment != 0)
            damaged("its " + called + "'s data at file offset " + hex(section.PointerToRawData) +
                    " is not aligned to " + hex(optional_.FileAlignment));
        // raw_size is held down to the size in memory, so padding that the file stores behind a
        // section does not count as part of it.
        regions_.push_back({section.VirtualAddress, size, section.PointerToRawData,
                            std::min<DWORD>(section.SizeOfRawData, size), section.Characteristics,
                            called});
    }
    // Rounding the stated size lets it be either the exact end or the aligned one: for sections
    // that end at 0x2234, both 0x2234 and 0x3000 pass with an alignment of 0x1000.
    if (align_up(size_of_image_, optional_.SectionAlignment) != virtual_end)
        damaged("its size in memory " + hex(size_of_image_) +
                " does not match its sections, which end at " +
                hex(static_cast<std::uint32_t>(virtual_end)));

    // Two sections holding the same bytes of the file, or the headers', is
    // no linker's work.
    std::vector<const Region*> in_file;
    // Regions without data in the file cannot overlap there and are left out. Once the rest are
    // sorted by offset, comparing neighbours is enough.
    for (const Region& region : regions_)
        if (region.raw_size != 0)
            in_file.push_back(&region);
    std::sort(in_file.begin(), in_file.end(),
              [](const Region* a, const Region* b) { return a->raw_offset < b->raw_offset; });
    for (std::size_t i = 1; i < in_file.size(); ++i) {
        const Region& before = *in_file[i - 1];
        // The headers end at their stated size, while a section's data is rounded up to the file
        // alignment: 0x210 bytes at 0x400 with an alignment of 0x200 end at 0x800.
        const std::uint32_t end =
            before.raw_offset == 0
                ? optional_.SizeOfHeaders
                : before.raw_offset + static_cast<std::uint32_t>(
                                          align_up(before.raw_size, optional_.FileAlignment));
        if (in_file[i]->raw_offset < end)
            damaged("its " + in_file[i]->name + "'s data at file offset " +
                    hex(in_file[i]->raw_offset) + " overlaps " + before.name + "'s");
    }
}

void Image::check_entry_point() {
    const DWORD entry = optional_.AddressOfEntryPoint;
    // A DLL may do without an entry point, and 0 says so.
    if (entry == 0)
        return;
    const Region* region = region_of(entry, 1);
    if (!region || region->rva == 0 || !(region->characteristics & IMAGE_SCN_MEM_EXECUTE))
        damaged("its entry point at RVA " + hex(entry, 8) + " is not in an executable section");
}

void Image::check_directories() {
    // This first pass shows that the directories present are mapped in a readable region. The
    // second pass then looks into those that have a check of their own.
    for (int index = 0; index < static_cast<int>(optional_.NumberOfRvaAndSizes); ++index) {
        const IMAGE_DATA_DIRECTORY& directory = optional_.DataDirectory[index];
        if (index == IMAGE_DIRECTORY_ENTRY_SECURITY) {
            // The only one given as a file offset; nothing maps it.
            if (directory.VirtualAddress != 0 &&
                std::uint64_t{directory.VirtualAddress} + directory.Size > file_.size())
                damaged("its certificate table at file offset " + hex(directory.VirtualAddress) +
                        " (" + hex(directory.Size) + " bytes) runs past the end of the file");
            continue;
        }
        if (!present(index))
            continue;
        need(directory.VirtualAddress, directory.Size,
             std::string("its ") + kDirectoryNames[index] + " directory (" + hex(directory.Size) +
                 " bytes)");
    }
    using Check = void (Image::*)(const IMAGE_DATA_DIRECTORY&);
    // The order of the rows is the order of the checks, so it settles which problem is reported
    // when a module has several.
    const std::pair<int, Check> checks[] = {
        {IMAGE_DIRECTORY_ENTRY_EXPORT, &Image::check_exports},
        {IMAGE_DIRECTORY_ENTRY_IMPORT, &Image::check_imports},
        {IMAGE_DIRECTORY_ENTRY_RESOURCE, &Image::check_resources},
        {IMAGE_DIRECTORY_ENTRY_BASERELOC, &Image::check_relocations},
        {IMAGE_DIRECTORY_ENTRY_TLS, &Image::check_tls},
        {IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG, &Image::check_load_config},
        {IMAGE_DIRECTORY_ENTRY_DEBUG, &Image::check_debug},
        {IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT, &Image::check_bound_imports},
        {IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, &Image::check_delay_imports},
    };
    for (const auto& [index, check] : checks)
        if (present(index))
            (this->*check)(optional_.DataDirectory[index]);
}

void Image::check_exports(const IMAGE_DATA_DIRECTORY& directory) {
    const auto exports =
        read<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress, "its export directory");
    // The larger size is taken so that the structure itself is covered in full even when the
    // directory states a smaller one.
    unpatchable_.push_back({directory.VirtualAddress,
                            std::max<DWORD>(directory.Size, sizeof exports), "export directory"});
    if (exports.Name != 0)
        text(exports.Name, "its export directory names the module");
    // Bounds the two loops below, whose lengths come straight from the file.
    if (exports.NumberOfFunctions > kMostEntries || exports.NumberOfNames > kMostEntries)
        damaged("its export directory lists " + std::to_string(exports.NumberOfFunctions) +
                " functions and " + std::to_string(exports.NumberOfNames) + " names");
    // The byte counts are 64-bit, so they do not wrap. Once the three tables are shown to be
    // mapped, reading their entries cannot fail, which is why the loops pass an empty description.
    // A table without entries passes with address 0, since an empty range fits in the headers.
    need(exports.AddressOfFunctions, std::uint64_t{exports.NumberOfFunctions} * 4,
         "its export directory's table of " + std::to_string(exports.NumberOfFunctions) +
             " addresses");
    need(exports.AddressOfNames, std::uint64_t{exports.NumberOfNames} * 4,
         "its export directory's table of " + std::to_string(exports.NumberOfNames) + " names");
    need(exports.AddressOfNameOrdinals, std::uint64_t{exports.NumberOfNames} * 2,
         "its export directory's table of " + std::to_string(exports.NumberOfNames) + " ordinals");
    for (DWORD i = 0; i < exports.NumberOfFunctions; ++i) {
        const auto address = read<DWORD>(exports.AddressOfFunctions + i * 4, "");
        const std::string what = "its export " + std::to_string(exports.Base + i);
        // An address of 0 is a gap in the ordinals, with no function behind it.
        if (address == 0)
            continue;
        if (address >= size_of_image_)
            damaged(what + " at RVA " + hex(address, 8) + " lies outside the image");
        // An address inside the directory is the name of another module's
        // export that this one forwards to.
        if (address >= directory.VirtualAddress &&
            address - directory.VirtualAddress < directory.Size)
            text(address, what + " forwards to a name");
    }
    for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
        const std::string name = text(read<DWORD>(exports.AddressOfNames + i * 4, ""),
                                      "its export directory's name " + std::to_string(i + 1));
        const auto ordinal = read<WORD>(exports.AddressOfNameOrdinals + i * 2, "");
        // The table holds indexes into the list of functions, not yet raised by the ordinal base:
        // with three functions, 0 to 2 are valid.
        if (ordinal >= exports.NumberOfFunctions)
            damaged("its export \"" + printable(name) + "\" refers to function " +
                    std::to_string(ordinal) + " of " + std::to_string(exports.NumberOfFunctions));
    }
}

void Image::check_imports(const IMAGE_DATA_DIRECTORY& directory) {
    // The walk ends at a closing entry and not at the directory's stated size, so it needs its own
    // limit. The closing entry is marked unpatchable too, before the loop leaves.
    for (std::uint32_t n = 0;; ++n) {
        if (n == kMostEntries)
            damaged("its import directory does not end within " + std::to_string(n) + " DLLs");
        const std::uint32_t at = directory.VirtualAddress + n * sizeof(IMAGE_IMPORT_DESCRIPTOR);
        const auto entry = read<IMAGE_IMPORT_DESCRIPTOR>(at, "its import directory's entry " +
                                                                 std::to_string(n + 1));
        unpatchable_.push_back({at, sizeof entry, "import directory"});
        // Where the loader stops.
        if (entry.Name == 0 || entry.FirstThunk == 0)
            break;
        Import& from = imports_.emplace_back();
        from.dll = text(entry.Name, "its import directory names a DLL");
        const std::string dll = "\"" + printable(from.dll) + "\"";
        // Without a separate name list, the address table itself holds the names until the loader
        // fills it.
        const DWORD names = entry.OriginalFirstThunk ? entry.OriginalFirstThunk : entry.FirstThunk;
        std::uint32_t count = 0;
        for (;; ++count) {
            if (count == kMostEntries)
                damaged("its list of imports from " + dll + " does not end within " +
                        std::to_string(count) + " entries");
            const auto thunk = read<DWORD>(names + count * 4, "its list of imports from " + dll);
            // The address table is meant to be overwritten at load, so the entries are kept free
            // of relocations only when they stand in a list of their own.
            if (entry.OriginalFirstThunk)
                unpatchable_.push_back({names + count * 4, 4, "import name list"});
            if (thunk == 0)
                break;
            // The top bit marks an import by ordinal, held in the low 16 bits: 0x80000011 is
            // ordinal 17. Any other value is the RVA of a two-byte hint with the name behind it,
            // hence the 2 added below.
            if (thunk & IMAGE_ORDINAL_FLAG32) {
                from.ordinals.push_back(static_cast<WORD>(thunk & 0xFFFF));
                continue;
            }
            const std::string what = "its import " + std::to_string(count + 1) + " from " + dll;
            need(thunk, 2, what + " has its name");
            from.names.push_back(text(thunk + 2, what + " has its name"));
        }
        // One more than the number of imports, to take in the zero entry that closes the table.
        need(entry.FirstThunk, std::uint64_t{count + 1} * 4,
             "its import address table for " + dll + " (" + std::to_string(count + 1) +
                 " entries)");
        // The loader fills only as many entries as there are names; one more
        // would be called unfilled.
        if (entry.OriginalFirstThunk &&
            read<DWORD>(entry.FirstThunk + count * 4, "its import address table") != 0)
            damaged("its import address table for " + dll + " has more entries than its " +
                    std::to_string(count) + " names of imports");
    }
}

void Image::check_resources(const IMAGE_DATA_DIRECTORY& directory) {
    resources_ = directory;
    unpatchable_.push_back({directory.VirtualAddress, directory.Size, "resource directory"});
    // Starts at the root table, at offset 0 and level 1. Type and id are still unknown and are
    // filled in on the way down.
    check_resource_table(0, 1, 0, 0);
}

// Three levels: type, name and language; data entries only at the last.
void Image::check_resource_table(std::uint32_t offset, int level, WORD type, std::uint32_t id) {
    const auto where = [&](std::uint32_t at) {
        return "its resource directory's table at offset " + hex(at);
    };
    // Shared or looping tables are no linker's work.
    if (!resource_tables_.insert(offset).second)
        damaged(where(offset) + " is reached twice");
    // A table must lie within the directory's stated size, which is a narrower limit than the
    // region that read tests.
    if (std::uint64_t{offset} + sizeof(IMAGE_RESOURCE_DIRECTORY) > resources_.Size)
        damaged(where(offset) + " lies outside the directory's " + hex(resources_.Size) + " bytes");
    const auto table =
        read<IMAGE_RESOURCE_DIRECTORY>(resources_.VirtualAddress + offset, where(offset));
    // Two 16-bit counts, so neither their sum nor its product with the entry size leaves 32 bits.
    const std::uint32_t entries = table.NumberOfNamedEntries + table.NumberOfIdEntries;
    const std::uint32_t first = offset + sizeof table;
    if (std::uint64_t{first} + entries * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY) > resources_.Size)
        damaged(where(offset) + " has " + std::to_string(entries) +
                " entries, running past the directory's " + hex(resources_.Size) + " bytes");
    for (std::uint32_t i = 0; i < entries; ++i) {
        const auto entry = read<IMAGE_RESOURCE_DIRECTORY_ENTRY>(
            resources_.VirtualAddress + first + i * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY),
            where(offset));
        const std::string what = where(offset) + ", entry " + std::to_string(i + 1);
        std::uint32_t entry_id = 0;
        // The top bit marks a name given as text: the rest is the offset of a 16-bit length,
        // followed by that many characters of two bytes. Such an entry keeps the id 0.
        if (entry.Name & IMAGE_RESOURCE_NAME_IS_STRING) {
            const std::uint32_t at = entry.Name & ~IMAGE_RESOURCE_NAME_IS_STRING;
            if (std::uint64_t{at} + 2 > resources_.Size)
                damaged(what + ", has its name outside the directory");
            const auto length = read<WORD>(resources_.VirtualAddress + at, what);
            if (std::uint64_t{at} + 2 + length * 2u > resources_.Size)
                damaged(what + ", has a name of " + std::to_string(length) +
                        " characters running past the directory");
        } else {
            entry_id = entry.Name & 0xFFFF;
        }
        // Level 1 supplies the type and level 2 the id; level 3, the language, changes neither.
        // Bitmap 101 is reached through 2, then 101, then its language, and arrives at
        // check_resource_data as type 2 and id 101.
        const WORD entry_type = level == 1 ? static_cast<WORD>(entry_id) : type;
        const std::uint32_t resource_id = level == 2 ? entry_id : id;
        const bool is_table = entry.OffsetToData & IMAGE_RESOURCE_DATA_IS_DIRECTORY;
        const std::uint32_t target = entry.OffsetToData & ~IMAGE_RESOURCE_DATA_IS_DIRECTORY;
        if (level < 3 && !is_table)
            damaged(what + ", leads to data at level " + std::to_string(level) +
                    ", where a table belongs");
        if (level == 3 && is_table)
            damaged(what + ", leads to a fourth level of tables");
        // The recursion goes no deeper than level 3, because a table named there has just been
        // refused.
        if (is_table)
            check_resource_table(target, level + 1, entry_type, resource_id);
        else
            check_resource_data(target, entry_type, resource_id);
    }
}

void Image::check_resource_data(std::uint32_t offset, WORD type, std::uint32_t id) {
    const std::string what =
        type == 2 ? "its bitmap resource " + std::to_string(id)
                  : "its resource " + std::to_string(id) + " of type " + std::to_string(type);
    if (std::uint64_t{offset} + sizeof(IMAGE_RESOURCE_DATA_ENTRY) > resources_.Size)
        damaged(what + " has its entry at offset " + hex(offset) +
                ", outside the resource directory");
    const auto data = read<IMAGE_RESOURCE_DATA_ENTRY>(resources_.VirtualAddress + offset, what);
    // Unlike the other offsets in the directory, this one is an RVA. The data has to be in the
    // file, so a resource cannot consist of the zeros behind a section.
    need_in_file(data.OffsetToData, data.Size, what);
    if (type == 2)
        check_bitmap(data.OffsetToData, data.Size, id);
}

// The system's bitmap loading reads as many pixels as the header says.
void Image::check_bitmap(std::uint32_t rva, std::uint32_t size, std::uint32_t id) {
    const std::string what = "its bitmap resource " + std::to_string(id);
    if (size < sizeof(BITMAPINFOHEADER))
        damaged(what + " holds " + std::to_string(size) + " bytes, too few for a header");
    const auto info = read<BITMAPINFOHEADER>(rva, what);
    // Three header sizes are accepted: 40, 108 and 124 bytes.
    const DWORD header = info.biSize;
    if (header != sizeof(BITMAPINFOHEADER) && header != sizeof(BITMAPV4HEADER) &&
        header != sizeof(BITMAPV5HEADER))
        damaged(what + " has a header of " + std::to_string(header) + " bytes");
    const int bits = info.biBitCount;
    // A zero or negative width becomes 0 here and is refused below; cast as it stands, a negative
    // one would turn into a huge number.
    const std::uint64_t width = info.biWidth > 0 ? info.biWidth : 0;
    // A negative height marks rows stored from the top down. It is widened before its sign is
    // changed, because the smallest 32-bit value has no positive counterpart in 32 bits.
    const std::uint64_t height =
        info.biHeight < 0 ? -std::int64_t{info.biHeight} : std::uint64_t(info.biHeight);
    if (width == 0 || height == 0 || width > 0x8000 || height > 0x8000 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        damaged(what + " claims " + std::to_string(info.biWidth) + " by " +
                std::to_string(info.biHeight) + " pixels of " + std::to_string(bits) + " bits");
    // Each run-length compression belongs to one depth: RLE8 to 8 bits and RLE4 to 4 bits.
    const bool rle = (info.biCompression == BI_RLE8 && bits == 8) ||
                     (info.biCompression == BI_RLE4 && bits == 4);
    if (info.biCompression != BI_RGB && !rle &&
        !(info.biCompression == BI_BITFIELDS && (bits == 16 || bits == 32)))
        damaged(what + " has compression " + std::to_string(info.biCompression) + " for " +
                std::to_string(bits) + " bits a pixel");
    if (bits <= 8 && info.biClrUsed > (1u << bits))
        damaged(what + " claims " + std::to_string(info.biClrUsed) + " colours for " +
                std::to_string(bits) + " bits a pixel");
    // Up to 8 bits a pixel, a count of 0 means the full palette, which is 256 colours at 8 bits.
    // At greater depths the stated count is taken as it is.
    const std::uint64_t colours = bits <= 8 && info.biClrUsed == 0 ? 1u << bits : info.biClrUsed;
    // With the 40-byte header, the three colour masks of 4 bytes each follow it; the longer
    // headers hold the masks themselves.
    const std::uint64_t masks =
        info.biCompression == BI_BITFIELDS && header == sizeof(BITMAPINFOHEADER) ? 12 : 0;
    // Rows are padded to a multiple of 4 bytes: 101 pixels of 24 bits make 2424 bits, or 303
    // bytes, stored as 304. Run-length data has no fixed row length, so its stated size is used.
    const std::uint64_t pixels = rle ? info.biSizeImage : (width * bits + 31) / 32 * 4 * height;
    // An uncompressed 8-bit bitmap of 100 by 50 with a full palette needs 40 + 256 * 4 + 100 * 50
    // = 6064 bytes.
    const std::uint64_t needed = header + masks + colours * 4 + pixels;
    if (needed > size)
        damaged(what + " holds " + std::to_string(size) + " bytes, where its header asks for " +
                std::to_string(needed));
}

void Image::check_relocations(const IMAGE_DATA_DIRECTORY& directory) {
    unpatchable_.push_back({directory.VirtualAddress, directory.Size, "base relocation directory"});
    const std::uint32_t end = directory.VirtualAddress + directory.Size;
    for (std::uint32_t at = directory.VirtualAddress; at < end;) {
        const std::string what = "its base relocation block at RVA " + hex(at, 8);
        if (end - at < sizeof(IMAGE_BASE_RELOCATION))
            damaged(what + " is cut off by the end of the directory");
        const auto block = read<IMAGE_BASE_RELOCATION>(at, what);
        // A block must hold at least its own header, which also guarantees that the walk moves
        // forward, and must not reach past the directory. Entries take two bytes, so an odd size
        // is refused.
        if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > end - at ||
            block.SizeOfBlock % 2 != 0)
            damaged(what + " claims " + hex(block.SizeOfBlock) + " bytes, of " + hex(end - at) +
                    " left in the directory");
        // A block of 16 bytes has (16 - 8) / 2 = 4 entries.
        const std::uint32_t entries = (block.SizeOfBlock - sizeof block) / 2;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const auto entry = read<WORD>(at + sizeof block + i * 2, what);
            // The top four bits are the kind and the low twelve the offset from the block's
            // address: 0x3123 in a block for 0x2000 patches the four bytes at 0x2123.
            const int kind = entry >> 12;
            const std::uint32_t target = block.VirtualAddress + (entry & 0xFFF);
            // Entries of this kind pad a block and patch nothing.
            if (kind == IMAGE_REL_BASED_ABSOLUTE)
                continue;
            std::uint32_t width = 0;
            switch (kind) {
            case IMAGE_REL_BASED_HIGH:
            case IMAGE_REL_BASED_LOW:
                width = 2;
                break;
            case IMAGE_REL_BASED_HIGHLOW:
                width = 4;
                break;
            case IMAGE_REL_BASED_HIGHADJ:
                width = 2;
                ++i; // its second half
                break;
            default:
                damaged(what + " holds a relocation of kind " + std::to_string(kind) +
                        ", which no 32-bit x86 module uses");
            }
            // The unsigned sum wraps at 4 GiB, which shows as a target below the block's own
            // address.
            if (target < block.VirtualAddress)
                damaged(what + " patches beyond 4 GiB");
            // Readable is all that is asked, since relocations also fall into read-only code and
            // data.
            need(target, width, what + " patches a place");
            patched_.push_back({target, width, nullptr});
        }
        at += block.SizeOfBlock;
    }
}

void Image::check_tls(const IMAGE_DATA_DIRECTORY& directory) {
    const auto tls = read<IMAGE_TLS_DIRECTORY32>(directory.VirtualAddress, "its TLS directory");
    // Its four addresses are patched like any other; nothing else of it.
    const std::uint32_t at = directory.VirtualAddress;
    // The eight bytes behind the four addresses: the size of the zero fill and the
    // characteristics.
    unpatchable_.push_back({at + 16, 8, "TLS directory"});
    // These fields hold virtual addresses, not RVAs, so they pass through rva_of. If both are 0
    // there is no initial data to check.
    if (tls.StartAddressOfRawData != 0 || tls.EndAddressOfRawData != 0) {
        const std::uint32_t start = rva_of(tls.StartAddressOfRawData, "its TLS data's start");
        const std::uint32_t end = rva_of(tls.EndAddressOfRawData, "its TLS data's end");
        if (end < start || end - start > kLargestTls || tls.SizeOfZeroFill > kLargestTls)
            damaged("its TLS data runs from " + hex(tls.StartAddressOfRawData, 8) + " to " +
                    hex(tls.EndAddressOfRawData, 8) + " with " + hex(tls.SizeOfZeroFill) +
                    " bytes of zeros");
        need(start, end - start, "its TLS data");
    }
    // The loader writes the module's TLS slot there.
    const std::uint32_t index = rva_of(tls.AddressOfIndex, "its TLS index");
    const Region& holder = need(index, 4, "its TLS index");
    if (!(holder.characteristics & IMAGE_SCN_MEM_WRITE))
        damaged("its TLS index at RVA " + hex(index, 8) + " lies in read-only " + holder.name);
    // The callback list is optional, and 0 says there is none.
    if (tls.AddressOfCallBacks == 0)
        return;
    const std::uint32_t callbacks = rva_of(tls.AddressOfCallBacks, "its TLS callback list");
    for (std::uint32_t n = 0;; ++n) {
        if (n == kMostEntries)
            damaged("its TLS callback list does not end within " + std::to_string(n) + " entries");
        const auto callback = read<DWORD>(callbacks + n * 4, "its TLS callback list");
        if (callback == 0)
            break;
        const std::string what = "its TLS callback " + std::to_string(n + 1);
        // The same test as for the entry point, because the loader calls these routines too. A
        // callback is given as a virtual address.
        const Region* code = region_of(rva_of(callback, what), 1);
        if (!code || code->rva == 0 || !(code->characteristics & IMAGE_SCN_MEM_EXECUTE))
            damaged(what + " at " + hex(callback, 8) + " is not in an executable section");
    }
}

void Image::check_load_config(const IMAGE_DATA_DIRECTORY& directory) {
    const auto size = read<DWORD>(directory.VirtualAddress, "its load configuration");
    // The structure begins with its own size, which differs between modules. The fields below are
    // used only if this size reaches them.
    if (size < 4 || size > 0x1000)
        damaged("its load configuration claims " + std::to_string(size) + " bytes");
    need(directory.VirtualAddress, size, "its load configuration");
    IMAGE_LOAD_CONFIG_DIRECTORY32 config{};
    // Fields past a short structure keep the zeros config starts with. region_of cannot give null
    // here, because need has just found a region for the same range.
    copy(*region_of(directory.VirtualAddress, size), directory.VirtualAddress, &config,
         std::min<std::size_t>(size, sizeof config));
    // The loader writes the security cookie and follows the handler table.
    if (size >= offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SecurityCookie) + 4 &&
        config.SecurityCookie != 0) {
        const std::uint32_t cookie = rva_of(config.SecurityCookie, "its security cookie");
        const Region& holder = need(cookie, 4, "its security cookie");
        if (!(holder.characteristics & IMAGE_SCN_MEM_WRITE))
            damaged("its security cookie at RVA " + hex(cookie, 8) + " lies in read-only " +
                    holder.name);
    }
    // The count stands directly behind the table's address, so a size that takes in the count
    // takes in both.
    if (size >= offsetof(IMAGE_LOAD_CONFIG_DIRECTORY32, SEHandlerCount) + 4 &&
        config.SEHandlerTable != 0) {
        if (config.SEHandlerCount > kMostEntries)
            damaged("its load configuration lists " + std::to_string(config.SEHandlerCount) +
                    " exception handlers");
        need(rva_of(config.SEHandlerTable, "its table of exception handlers"),
             std::uint64_t{config.SEHandlerCount} * 4, "its table of exception handlers");
    }
}

void Image::check_debug(const IMAGE_DATA_DIRECTORY& directory) {
    // Goes by whole records; bytes left over at the directory's end are not read.
    for (std::uint32_t i = 0; i < directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY); ++i) {
        const auto entry = read<IMAGE_DEBUG_DIRECTORY>(
            directory.VirtualAddress + i * sizeof(IMAGE_DEBUG_DIRECTORY), "its debug directory");
        const std::string what = "its debug record " + std::to_string(i + 1);
        // A record may name its data by RVA, by file offset or by both, and each one given is
        // tested against its own bounds.
        if (entry.AddressOfRawData != 0)
            need(entry.AddressOfRawData, entry.SizeOfData, what);
        if (entry.PointerToRawData != 0 &&
            std::uint64_t{entry.PointerToRawData} + entry.SizeOfData > file_.size())
            damaged(what + " at file offset " + hex(entry.PointerToRawData) + " (" +
                    hex(entry.SizeOfData) + " bytes) runs past the end of the file");
    }
}

// Names given as offsets from the directory's start.
void Image::check_bound_imports(const IMAGE_DATA_DIRECTORY& directory) {
    unpatchable_.push_back({directory.VirtualAddress, directory.Size, "bound import directory"});
    // The offset must lie within the directory, but the name's end is held only to the region, by
    // text.
    const auto name_at = [&](WORD offset, const std::string& what) {
        if (offset >= directory.Size)
            damaged(what + " at offset " + hex(offset) + ", outside the directory");
        text(directory.VirtualAddress + offset, what);
    };
    std::uint32_t at = 0;
    for (std::uint32_t n = 0; n < kMostEntries; ++n) {
        const auto entry = read<IMAGE_BOUND_IMPORT_DESCRIPTOR>(directory.VirtualAddress + at,
                                                               "its bound import directory");
        if (entry.TimeDateStamp == 0 && entry.OffsetModuleName == 0)
            return;
        name_at(entry.OffsetModuleName, "its bound import directory names a DLL");
        at += sizeof entry;
        // The references that follow a descriptor are as large as the descriptor itself, so both
        // advance by the same step: one descriptor with two references moves at by 3 * 8 = 24
        // bytes.
        for (WORD r = 0; r < entry.NumberOfModuleForwarderRefs; ++r, at += sizeof entry) {
            const auto ref = read<IMAGE_BOUND_FORWARDER_REF>(directory.VirtualAddress + at,
                                                             "its bound import directory");
            name_at(ref.OffsetModuleName, "its bound import directory names a DLL");
        }
    }
    damaged("its bound import directory does not end within " + std::to_string(kMostEntries) +
            " entries");
}

// Read by the module's own start-up code, not the loader; checked alike.
void Image::check_delay_imports(const IMAGE_DATA_DIRECTORY& directory) {
    for (std::uint32_t n = 0;; ++n) {
        if (n == kMostEntries)
            damaged("its delay import directory does not end within " + std::to_string(n) +
                    " DLLs");
        const auto entry = read<IMAGE_DELAYLOAD_DESCRIPTOR>(
            directory.VirtualAddress + n * sizeof(IMAGE_DELAYLOAD_DESCRIPTOR),
            "its delay import directory's entry " + std::to_string(n + 1));
        if (entry.DllNameRVA == 0)
            return;
        // The oldest form holds addresses instead of RVAs.
        const bool relative = entry.Attributes.RvaBased;
        // The address fields pass through this, so the rest of the walk deals in RVAs for both
        // forms. An old-form address outside the image is refused by rva_of.
        const auto rva = [&](DWORD value, const std::string& what) {
            return relative ? value : rva_of(value, what);
        };
        const std::string dll =
            "\"" +
            printable(text(rva(entry.DllNameRVA, "its delay import directory names a DLL"),
                           "its delay import directory names a DLL")) +
            "\"";
        need(rva(entry.ModuleHandleRVA, "its delay import handle for " + dll), 4,
             "its delay import handle for " + dll);
        const std::uint32_t names = rva(entry.ImportNameTableRVA, "its delay imports from " + dll);
        std::uint32_t count = 0;
        for (;; ++count) {
            if (count == kMostEntries)
                damaged("its list of delay imports from " + dll + " does not end");
            const auto thunk = read<DWORD>(names + count * 4, "its delay imports from " + dll);
            if (thunk == 0)
                break;
            // An import by ordinal has no name to check.
            if (thunk & IMAGE_ORDINAL_FLAG32)
                continue;
            const std::string what =
                "its delay import " + std::to_string(count + 1) + " from " + dll;
            // In the old form the entry is an address, so it is converted first; the 2 then skips
            // the hint before the name.
            text(rva(thunk, what) + 2, what + " has its name");
        }
        need(rva(entry.ImportAddressTableRVA, "its delay import address table for " + dll),
             std::uint64_t{count} * 4, "its delay import address table for " + dll);
    }
}

// A relocation inside what the loader reads as offsets would move those
// offsets wherever the module is loaded away from its image base.
void Image::check_relocation_targets() {
    if (patched_.empty())
        return;
    // Without an import address table directory the size stays 0, and the exemption below then
    // matches nothing.
    std::uint32_t iat = 0;
    std::uint32_t iat_size = 0;
    if (present(IMAGE_DIRECTORY_ENTRY_IAT)) {
        iat = optional_.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT].VirtualAddress;
        iat_size = optional_.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT].Size;
    }
    // Sorted by address so that the binary search below can find the first patch near each range.
    std::sort(patched_.begin(), patched_.end(),
              [](const Range& a, const Range& b) { return a.rva < b.rva; });
    for (const Range& kept : unpatchable_) {
        // A patch is at most 4 bytes wide, so one that starts up to 3 bytes before the range may
        // reach into it. For a range at 0x2000, four bytes at 0x1FFD touch it, while two bytes at
        // 0x1FFE end just before it and are skipped in the loop. The test for rva > 3 keeps the
        // subtraction from wrapping.
        auto first =
            std::lower_bound(patched_.begin(), patched_.end(), kept.rva > 3 ? kept.rva - 3 : 0,
                             [](const Range& range, std::uint32_t rva) { return range.rva < rva; });
        for (auto at = first; at != patched_.end() && at->rva < kept.rva + kept.size; ++at) {
            if (at->rva + at->size <= kept.rva)
                continue;
            // The loader overwrites the import address table anyway.
            if (at->rva >= iat && at->rva - iat < iat_size)
                continue;
            damaged("a base relocation patches RVA " + hex(at->rva, 8) + ", inside its " +
                    kept.what);
        }
    }
}

// Wine, unlike Windows, loads a module whose imports do not exist, with
// stubs that end the process with a message of their own when called.
std::string import_problem(const Image& image) {
    for (const auto& [dll, names, ordinals] : image.imports()) {
        const std::string quoted = "\"" + printable(dll) + "\"";
        // A DLL already in the process is used as it is. GetModuleHandleA adds no reference, so
        // such a DLL must not be freed afterwards.
        HMODULE library = GetModuleHandleA(dll.c_str());
        const bool loaded_here = !library;
        // This flag maps the DLL without running its entry point or loading what it depends on,
        // which is enough to look up its exports.
        if (loaded_here)
            library = LoadLibraryExA(dll.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        if (!library)
            return "it imports from " + quoted + ", which this system does not have";
        std::string missing;
        // Keeps the first missing name. The loops run on without further lookups instead of
        // returning, so that FreeLibrary is still reached.
        for (const std::string& name : names)
            if (missing.empty() && !GetProcAddress(library, name.c_str()))
                missing = "\"" + printable(name) + "\"";
        for (WORD ordinal : ordinals)
            if (missing.empty() && !GetProcAddress(library, MAKEINTRESOURCEA(ordinal)))
                missing = "export " + std::to_string(ordinal);
        if (loaded_here)
            FreeLibrary(library);
        if (!missing.empty())
            return "it imports " + missing + " from " + quoted + ", which has no such export";
    }
    return {};
}

} // namespace

std::string image_problem(std::span<const unsigned char> file) {
    try {
        // Looks at the bytes alone; whether this system has the imports is asked only in
        // image_file_problem.
        Image(file).check();
        return {};
    } catch (const Damage& damage) {
        return damage.what();
    }
}

// The identity may be null. It is written only after the file has passed the checks and its
// imports were found; on a problem it stays as it was.
std::string image_file_problem(const std::filesystem::path& file, ImageIdentity* identity) {
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return "no such file";
    if (!std::filesystem::is_regular_file(file, error))
        return "not a regular file";
    // The error_code forms are used so that a file system failure comes back as text like the
    // other problems and is not thrown.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        return "cannot be opened for reading";
    if (size > kLargestFile)
        return "too large for a gauge module (" + std::to_string(size) + " bytes)";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "cannot be opened for reading";
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // If the file has shrunk since its size was taken, the buffer is cut to what was read, and
    // check judges those bytes instead of trailing zeros.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    Image image(bytes);
    try {
        image.check();
    } catch (const Damage& damage) {
        return damage.what();
    }
    // Must follow check, which gathers the list of imports.
    if (std::string problem = import_problem(image); !problem.empty())
        return problem;
    if (identity) {
        IMAGE_DOS_HEADER dos;
        std::memcpy(&dos, bytes.data(), sizeof dos);
        // The check has shown the fields read here to lie in the file; a
        // short optional header leaves the struct's tail past them.
        IMAGE_NT_HEADERS32 nt{};
        const auto at = static_cast<std::size_t>(dos.e_lfanew);
        std::memcpy(&nt, bytes.data() + at, std::min(sizeof nt, bytes.size() - at));
        *identity = {.time_date_stamp = nt.FileHeader.TimeDateStamp,
                     .size_of_image = nt.OptionalHeader.SizeOfImage,
                     .entry_point = nt.OptionalHeader.AddressOfEntryPoint,
                     .check_sum = nt.OptionalHeader.CheckSum};
    }
    return {};
}

} // namespace host
