/*
 * Makes repeatable damaged copies of a PE module. The intact file is mapped into named,
 * overlapping areas; a generator started from the series and copy numbers then picks an area, an
 * amount and one of four kinds of damage, which is applied to a copy of the bytes. Areas are drawn
 * with equal weight whatever their size, so a small header is hit about as often as a large
 * section. All choices come from one generator in turn, so adding, dropping or reordering areas or
 * draws changes which damage a given seed and number produce.
 */
#include "module_damage.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace module_damage {

namespace {

// A generator of our own: the standard distributions differ between
// libraries, and a copy must be the same wherever it is made again.
class Random {
  public:
    // The seed fills the upper 32 bits and the variant the lower 32, so two different pairs never
    // start from the same state.
    Random(std::uint32_t seed, std::uint32_t variant)
        : state_(std::uint64_t{seed} << 32 ^ variant ^ 0x9E3779B97F4A7C15) {}

    std::uint32_t next() {
        // SplitMix64.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
    }
    // In [0, bound).
    std::uint32_t below(std::uint32_t bound) {
        // Scales the draw by multiplying and keeping the upper 32 bits: with bound 4, a draw of
        // 0xC0000000 gives 3. A bound of 0 gives 0 and leaves the state as it was.
        return bound == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{next()} * bound >> 32);
    }

  private:
    std::uint64_t state_;
};

struct Area {
    std::string name;
    std::size_t begin;
    std::size_t end;
};

template <typename T> bool read_at(const std::string& file, std::size_t offset, T& value) {
    // Testing the offset first keeps the subtraction from wrapping, so even a huge offset is
    // refused. On false the value is left unset.
    if (offset > file.size() || sizeof value > file.size() - offset)
        return false;
    // Copied rather than cast, since an offset in the file need not be aligned for T.
    std::memcpy(&value, file.data() + offset, sizeof value);
    return true;
}

// Where the parts of the intact module lie in its file.
class Layout {
  public:
    explicit Layout(const std::string& file) : file_(file) {
        // Added before any parsing, so the list is never empty: a file that is no PE module still
        // has this one area to damage.
        areas_.push_back({"the whole file", 0, file.size()});
        IMAGE_DOS_HEADER dos;
        if (!read_at(file, 0, dos))
            return;
        areas_.push_back({"the DOS header", 0, sizeof dos});
        // A negative e_lfanew becomes a huge offset here, which read_at refuses.
        const auto nt = static_cast<std::size_t>(dos.e_lfanew);
        IMAGE_NT_HEADERS32 headers;
        if (!read_at(file, nt, headers))
            return;
        // The optional header follows the 4-byte signature and the 20-byte file header, and the
        // section table starts after the optional header's stated size. With nt at 0x80 and a size
        // of 0xE0, they lie at 0x98 and 0x178.
        const std::size_t optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
        const std::size_t table = optional + headers.FileHeader.SizeOfOptionalHeader;
        areas_.push_back({"the PE and optional headers", nt, table});
        areas_.push_back({"the data directory entries",
                          optional + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory), table});
        areas_.push_back(
            {"the section table", table,
             table + headers.FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER)});
        for (WORD i = 0; i < headers.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section;
            if (!read_at(file, table + i * sizeof section, section))
                return;
            sections_.push_back(section);
            if (section.SizeOfRawData == 0)
                continue;
            // A section name of full length has no terminator, so the extra zeroed byte ends it.
            char name[IMAGE_SIZEOF_SHORT_NAME + 1] = {};
            std::memcpy(name, section.Name, IMAGE_SIZEOF_SHORT_NAME);
            // Execute is tested first, so a section both executable and writable counts as code.
            const char* kind = section.Characteristics & IMAGE_SCN_MEM_EXECUTE ? "code"
                               : section.Characteristics & IMAGE_SCN_MEM_WRITE ? "writable data"
                                                                               : "read-only data";
            add(std::string(kind) + " (section " + name + ")", section.PointerToRawData,
                section.SizeOfRawData);
        }
        // Indexed by directory number; null entries are skipped. The resource directory is among
        // them because it is split into tables and data below.
        const char* names[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {"the export directory",
                                                               "the import directory",
                                                               nullptr,
                                                               nullptr,
                                                               nullptr,
                                                               "the base relocation directory",
                                                               "the debug directory",
                                                               nullptr,
                                                               nullptr,
                                                               "the TLS directory",
                                                               "the load configuration",
                                                               "the bound import directory",
                                                               "the import address table",
                                                               "the delay import directory",
                                                               nullptr,
                                                               nullptr};
        for (int i = 0; i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++i) {
            const IMAGE_DATA_DIRECTORY& directory = headers.OptionalHeader.DataDirectory[i];
            if (!names[i] || directory.VirtualAddress == 0)
                continue;
            // At least 24 bytes are taken, so a directory with a size of 0 still makes an area.
            // One whose address lies in no section's file data is left out.
            if (const auto offset = file_offset(directory.VirtualAddress))
                add(names[i], *offset, std::max<DWORD>(directory.Size, 24));
        }
        const IMAGE_DATA_DIRECTORY& resources =
            headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
        if (const auto offset = file_offset(resources.VirtualAddress);
            offset && resources.VirtualAddress != 0) {
            // The tables end where the first resource's data begins.
            std::uint32_t first_data = resources.VirtualAddress + resources.Size;
            // For resources at 0x5000 of size 0x800 whose lowest data is at 0x5200, the tables get
            // 0x200 bytes and the data 0x600. If no data is found, first_data stays at the end and
            // the tables take everything.
            walk_resources(*offset, resources.Size, 0, 1, resources.VirtualAddress, first_data);
            add("the resource tables", *offset, first_data - resources.VirtualAddress);
            if (const auto data = file_offset(first_data))
                add("the resource data", *data,
                    resources.VirtualAddress + resources.Size - first_data);
        }
    }

    const std::vector<Area>& areas() const { return areas_; }

  private:
    // Trims the area to the file and drops it if nothing is left, so callers may pass sizes as the
    // headers state them.
    void add(const std::string& name, std::size_t begin, std::size_t size) {
        begin = std::min(begin, file_.size());
        const std::size_t end = std::min(file_.size(), begin + size);
        if (end > begin)
            areas_.push_back({name, begin, end});
    }

    // Compares with the raw size, not the virtual one: an address in a section's zero-filled tail
    // has no byte in the file and gives nullopt. With a section at 0x1000 stored at 0x400, 0x1234
    // maps to 0x634.
    std::optional<std::size_t> file_offset(std::uint32_t rva) const {
        for (const IMAGE_SECTION_HEADER& section : sections_)
            if (rva >= section.VirtualAddress &&
                rva - section.VirtualAddress < section.SizeOfRawData)
                return section.PointerToRawData + (rva - section.VirtualAddress);
        return std::nullopt;
    }

    // Lowers first_data to the smallest data address found. Table offsets count from the start of
    // the resources, hence base, but a data entry holds an RVA, hence rva as well.
    void walk_resources(std::size_t base, std::uint32_t size, std::uint32_t offset, int level,
                        std::uint32_t rva, std::uint32_t& first_data) const {
        IMAGE_RESOURCE_DIRECTORY table;
        // Resource trees have three levels: type, name and language. The limit also ends the
        // recursion if a table points back to itself.
        if (level > 3 || !read_at(file_, base + offset, table))
            return;
        const int entries = table.NumberOfNamedEntries + table.NumberOfIdEntries;
        for (int i = 0; i < entries; ++i) {
            IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
            if (!read_at(file_, base + offset + sizeof table + i * sizeof entry, entry))
                return;
            // The top bit tells a subdirectory from a data entry; the other 31 bits are the offset
            // in both cases.
            const std::uint32_t target = entry.OffsetToData & 0x7FFFFFFF;
            if (target >= size)
                continue;
            if (entry.OffsetToData & IMAGE_RESOURCE_DATA_IS_DIRECTORY) {
                walk_resources(base, size, target, level + 1, rva, first_data);
            } else if (IMAGE_RESOURCE_DATA_ENTRY data; read_at(file_, base + target, data)) {
                // Ignoring addresses below the resources keeps the caller's subtraction of their
                // start from wrapping.
                if (data.OffsetToData >= rva)
                    first_data = std::min<std::uint32_t>(first_data, data.OffsetToData);
            }
        }
    }

    // Only a reference, so the string must outlive the Layout.
    const std::string& file_;
    std::vector<IMAGE_SECTION_HEADER> sections_;
    std::vector<Area> areas_;
};

std::string hex(std::size_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Mostly a few changes, now and then a few hundred.
std::uint32_t how_many(Random& random) {
    // Half of the draws lead to 1 to 8, a quarter to 1 to 40 and a quarter to 1 to 400.
    switch (random.below(4)) {
    case 0:
        return 1 + random.below(400);
    case 1:
        return 1 + random.below(40);
    default:
        return 1 + random.below(8);
    }
}

} // namespace

DamagedCopy damaged_copy(const std::string& original, std::uint32_t seed, std::uint32_t variant) {
    Random random(seed, variant);
    // Built from the original, so the areas and their bounds do not depend on the damage done to
    // the copy.
    const Layout layout(original);
    const Area& area =
        layout.areas()[random.below(static_cast<std::uint32_t>(layout.areas().size()))];
    DamagedCopy copy{original, {}};
    std::string& bytes = copy.bytes;
    const auto size = static_cast<std::uint32_t>(area.end - area.begin);
    // Limited to the area's size, which the run below relies on. For an empty file it is 0, and
    // the copy stays empty.
    const std::uint32_t count = std::min(how_many(random), size);
    const auto at = [&] { return area.begin + random.below(size); };
    std::string what;
    switch (random.below(4)) {
    case 0:
        // Since C++17 the right side of an assignment is evaluated first, so the value is drawn
        // before the position. Positions may repeat.
        for (std::uint32_t i = 0; i < count; ++i)
            bytes[at()] = static_cast<char>(random.next());
        what = std::to_string(count) + " random bytes";
        break;
    case 1: {
        // The run fits whole in the area: with size 10 and count 4 it starts at 0 to 6, and with
        // count equal to size only at 0.
        const std::size_t begin = area.begin + random.below(size - count + 1);
        for (std::size_t i = begin; i < begin + count; ++i)
            bytes[i] = static_cast<char>(random.next());
        what = "a run of " + std::to_string(count) + " random bytes at " + hex(begin);
        break;
    }
    case 2:
        for (std::uint32_t i = 0; i < count; ++i)
            bytes[at()] ^= static_cast<char>(1 << random.below(8));
        what = std::to_string(count) + " flipped bits";
        break;
    default: {
        // Words that hold offsets, sizes and counts, set to what breaks them.
        const std::uint32_t words = std::max<std::uint32_t>(1, count / 4);
        for (std::uint32_t i = 0; i < words; ++i) {
            // Rounded down to a multiple of 4 in the file, which can land before an unaligned
            // area: from 0x103 in an area that begins at 0x102 it gives 0x100, and that word is
            // skipped. The last word may reach up to 3 bytes past the area, but not past the file.
            const std::size_t word = (at() & ~std::size_t{3});
            if (word < area.begin || word + 4 > bytes.size())
                continue;
            std::uint32_t value;
            std::memcpy(&value, bytes.data() + word, 4);
            switch (random.below(6)) {
            case 0:
                value = 0;
                break;
            case 1:
                value = 0xFFFFFFFF;
                break;
            case 2:
                // One set bit, from 0x80000000 down to 1.
                value = 0x80000000 >> random.below(32);
                break;
            case 3:
                // Moves the value by -32 to 31 in wrapping unsigned arithmetic: 0x10 with a draw
                // of 0 becomes 0xFFFFFFF0.
                value += random.below(64) - 32;
                break;
            case 4:
                value ^= 1u << random.below(32);
                break;
            default:
                value = random.next();
                break;
            }
            std::memcpy(bytes.data() + word, &value, 4);
        }
        what = std::to_string(words) + " changed words";
        break;
    }
    }
    // Reads like "12 random bytes in the section table (0x178 to 0x218)"; the second offset is one
    // past the area's last byte.
    copy.description =
        what + " in " + area.name + " (" + hex(area.begin) + " to " + hex(area.end) + ")";
    return copy;
}

} // namespace module_damage
