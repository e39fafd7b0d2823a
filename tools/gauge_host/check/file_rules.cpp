// The exports and the words the contract fixes, read from the file's bytes:
// each breach its own finding, where the loader stops at the first.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hex.h"
#include "image_check.h"
#include "records.h"
#include "rule_parts.h"

namespace gauge_tool::check {

namespace {

// The file's headers and sections, once the image check found them whole.
class ImageFile {
  public:
    static std::optional<ImageFile> of(std::span<const unsigned char> bytes) {
        if (!host::image_problem(bytes).empty())
            return std::nullopt;
        return ImageFile(bytes);
    }

    const IMAGE_NT_HEADERS32& nt() const { return *nt_; }

    // A section's size in memory, and how much of it the file holds, as the
    // image check and the loader take them: raw data past the size in
    // memory is not mapped.
    static std::uint32_t size_in_memory(const IMAGE_SECTION_HEADER& section) {
        return section.Misc.VirtualSize ? section.Misc.VirtualSize : section.SizeOfRawData;
    }
    static std::uint32_t size_in_file(const IMAGE_SECTION_HEADER& section) {
        return std::min<std::uint32_t>(section.SizeOfRawData, size_in_memory(section));
    }

    const IMAGE_SECTION_HEADER* section_of(std::uint32_t rva) const {
        for (const IMAGE_SECTION_HEADER& section : sections())
            if (rva >= section.VirtualAddress &&
                rva - section.VirtualAddress < size_in_memory(section))
                return &section;
        return nullptr;
    }

    // The bytes at the address as the loader maps them: 0 past a section's
    // raw data; none outside every section.
    std::optional<std::uint32_t> word_at(std::uint32_t rva) const {
        const IMAGE_SECTION_HEADER* section = section_of(rva);
        if (!section || std::uint64_t{rva} + 4 >
                            std::uint64_t{section->VirtualAddress} + size_in_memory(*section))
            return std::nullopt;
        std::uint32_t word = 0;
        const std::uint32_t into = rva - section->VirtualAddress;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint64_t at = std::uint64_t(section->PointerToRawData) + into + i;
            if (into + i < size_in_file(*section) && at < bytes_.size())
                word |= std::uint32_t(bytes_[at]) << (8 * i);
        }
        return word;
    }

    std::string place(std::uint32_t rva) const {
        const IMAGE_SECTION_HEADER* section = section_of(rva);
        if (section && rva - section->VirtualAddress < size_in_file(*section))
            return "file offset " +
                   host::hex(section->PointerToRawData + rva - section->VirtualAddress);
        return "module offset " + host::hex(rva);
    }

    // Exported names and their addresses; none when the table lies outside
    // the sections.
    std::vector<std::pair<std::string, std::uint32_t>> exports() const {
        std::vector<std::pair<std::string, std::uint32_t>> found;
        const IMAGE_DATA_DIRECTORY& directory =
            nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        const auto* table = at<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
        if (directory.Size == 0 || !table)
            return found;
        for (DWORD i = 0; i < table->NumberOfNames; ++i) {
            const auto* name_rva = at<DWORD>(table->AddressOfNames + 4 * i);
            const auto* ordinal = at<WORD>(table->AddressOfNameOrdinals + 2 * i);
            if (!name_rva || !ordinal || *ordinal >= table->NumberOfFunctions)
                continue;
            const auto* function = at<DWORD>(table->AddressOfFunctions + 4 * *ordinal);
            const char* name = at<char>(*name_rva);
            if (!function || !name)
                continue;
            const std::size_t room =
                bytes_.data() + bytes_.size() - 1 - reinterpret_cast<const unsigned char*>(name);
            found.emplace_back(std::string(name, strnlen(name, std::min<std::size_t>(room, 256))),
                               *function);
        }
        return found;
    }

  private:
    explicit ImageFile(std::span<const unsigned char> bytes) : bytes_(bytes) {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        nt_ = reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
    }

    std::span<const IMAGE_SECTION_HEADER> sections() const {
        return {IMAGE_FIRST_SECTION(nt_), nt_->FileHeader.NumberOfSections};
    }

    // A pointer to raw data of the file at the address, for reading tables.
    template <class T> const T* at(std::uint32_t rva) const {
        const IMAGE_SECTION_HEADER* section = section_of(rva);
        if (!section ||
            std::uint64_t{rva - section->VirtualAddress} + sizeof(T) > size_in_file(*section))
            return nullptr;
        const std::uint64_t offset =
            std::uint64_t(section->PointerToRawData) + rva - section->VirtualAddress;
        if (offset + sizeof(T) > bytes_.size())
            return nullptr;
        return reinterpret_cast<const T*>(bytes_.data() + offset);
    }

    std::span<const unsigned char> bytes_;
    const IMAGE_NT_HEADERS32* nt_;
};

constexpr const char* kContractExports[] = {"ImportTable", "Linkage"};
// Gauge headers a Linkage list may hold before its end, as far as it is read.
constexpr std::uint32_t kMostGauges = 64;

std::optional<std::uint32_t> export_address(const ImageFile& image, const char* name) {
    for (const auto& [exported, rva] : image.exports())
        if (exported == name)
            return rva;
    return std::nullopt;
}

// The export when it lies in data, whose words mean something; file.exports
// tells of the others.
std::optional<std::uint32_t> data_export(const ImageFile& image, const char* name) {
    const auto rva = export_address(image, name);
    const IMAGE_SECTION_HEADER* section = rva ? image.section_of(*rva) : nullptr;
    if (!section || (section->Characteristics & IMAGE_SCN_MEM_EXECUTE))
        return std::nullopt;
    return rva;
}

// The address in the module a pointer word of the file names, at the
// module's preferred base; none for a null word or one outside the image.
std::optional<std::uint32_t> pointed_rva(const ImageFile& image, std::uint32_t word) {
    const std::uint32_t base = image.nt().OptionalHeader.ImageBase;
    if (word < base || word - base >= image.nt().OptionalHeader.SizeOfImage)
        return std::nullopt;
    return word - base;
}

// Linkage's first gauge header, when it lies inside the module.
std::optional<std::uint32_t> gauge_header_rva(const ImageFile& image) {
    const auto linkage = data_export(image, "Linkage");
    if (!linkage)
        return std::nullopt;
    const auto word = image.word_at(*linkage + offsetof(panel::Linkage, gauges));
    return word ? pointed_rva(image, *word) : std::nullopt;
}

} // namespace

void check_exports(RuleContext& context) {
    const auto image = ImageFile::of(context.bytes());
    if (!image)
        return;
    for (const char* name : kContractExports) {
        const auto rva = export_address(*image, name);
        if (!rva) {
            context.add("export directory", std::string("the module does not export ") + name);
            continue;
        }
        const IMAGE_SECTION_HEADER* section = image->section_of(*rva);
        const DWORD flags = section ? section->Characteristics : 0;
        const std::string where = std::string(name) + ", " + image->place(*rva);
        if (!section)
            context.add(where, std::string(name) + " lies in no section of the module");
        else if (flags & IMAGE_SCN_MEM_EXECUTE)
            context.add(where, std::string(name) + " is exported as code, not as data");
        else if (!(flags & IMAGE_SCN_MEM_WRITE))
            context.add(where, std::string(name) +
                                   " lies in read-only data, where the host cannot store into it");
    }
}

void check_other_exports(RuleContext& context) {
    const auto image = ImageFile::of(context.bytes());
    if (!image)
        return;
    for (const auto& [name, rva] : image->exports())
        if (std::find(std::begin(kContractExports), std::end(kContractExports), name) ==
            std::end(kContractExports))
            context.add(image->place(rva),
                        "the module also exports " + name + ", which a host does not look for");
}

void check_linkage_words(RuleContext& context) {
    const auto image = ImageFile::of(context.bytes());
    if (!image)
        return;
    const struct {
        const char* name;
        std::uint32_t id;
    } identified[] = {{"ImportTable", panel::kImportTableId}, {"Linkage", panel::kLinkageId}};
    for (const auto& [name, id] : identified) {
        const auto rva = data_export(*image, name);
        const auto word = rva ? image->word_at(*rva) : std::nullopt;
        if (word && *word != id)
            context.add(std::string(name) + ", " + image->place(*rva),
                        std::string(name) + " has the identifier " + host::hex(*word) + ", not " +
                            host::hex(id));
    }
    // The host reads the table's entries up to one whose identifier is 0.
    if (const auto table = data_export(*image, "ImportTable")) {
        const std::uint32_t end = *table + offsetof(panel::ImportTable, end);
        if (const auto word = image->word_at(end); word && *word != 0)
            context.add("ImportTable end, " + image->place(end),
                        "ImportTable does not end after its one entry: the word at offset 8 is " +
                            host::hex(*word) + ", not 0");
    }
    const auto linkage = data_export(*image, "Linkage");
    if (!linkage)
        return;
    const std::uint32_t field = *linkage + offsetof(panel::Linkage, gauges);
    const auto word = image->word_at(field);
    if (word && !pointed_rva(*image, *word)) {
        context.add("Linkage gauges, " + image->place(field),
                    *word == 0 ? std::string("Linkage lists no gauge header")
                               : "Linkage points to a gauge header at " + host::hex(*word, 8) +
                                     ", outside the module");
        return;
    }
    // The list of gauge headers ends with a 0 word.
    for (std::uint32_t at = field + 4;; at += 4) {
        const auto next = image->word_at(at);
        if (next && *next == 0)
            return;
        if (!next || !pointed_rva(*image, *next) || at - field >= 4 * kMostGauges) {
            context.add("Linkage gauges, " + image->place(field),
                        "Linkage's list of gauge headers does not end with a 0 word inside the "
                        "module");
            return;
        }
    }
}

// The words the family leaves 0 for the host, and the one gauge of each
// module.
void check_zero_words(RuleContext& context) {
    const auto image = ImageFile::of(context.bytes());
    if (!image)
        return;
    const auto report = [&](const char* record, std::uint32_t rva, std::uint32_t offset) {
        if (const auto word = image->word_at(rva + offset); word && *word != 0)
            context.add(std::string(record) + ", " + image->place(rva + offset),
                        std::string("the word at offset ") + std::to_string(offset) + " of " +
                            record + " is " + host::hex(*word) + ", not 0");
    };
    if (const auto table = data_export(*image, "ImportTable"))
        report("ImportTable", *table, offsetof(panel::ImportTable, end_pad));
    if (const auto linkage = data_export(*image, "Linkage")) {
        for (std::uint32_t i = 0; i < 3; ++i)
            report("Linkage", *linkage, offsetof(panel::Linkage, host_words) + 4 * i);
        // A second gauge header; a word that points nowhere is file.linkage's.
        const std::uint32_t second = *linkage + offsetof(panel::Linkage, gauges) + 4;
        if (const auto word = image->word_at(second); word && pointed_rva(*image, *word))
            context.add("Linkage gauges, " + image->place(second),
                        "Linkage lists a second gauge header (" + host::hex(*word, 8) +
                            "), where a module holds one gauge");
    }
    if (const auto header = gauge_header_rva(*image)) {
        report("the gauge header", *header, offsetof(panel::GaugeHeader, host_word_40));
        for (std::uint32_t i = 0; i < 10; ++i)
            report("the gauge header", *header, offsetof(panel::GaugeHeader, host_words) + 4 * i);
    }
}

void check_header_words(RuleContext& context) {
    const auto image = ImageFile::of(context.bytes());
    if (!image)
        return;
    const auto header = gauge_header_rva(*image);
    if (!header)
        return; // file.linkage tells of it
    const auto version = image->word_at(*header + offsetof(panel::GaugeHeader, version));
    if (version && *version != panel::kGaugeHeaderVersion)
        context.add("gauge header version, " + image->place(*header),
                    "the gauge header has version " + std::to_string(*version) + ", not " +
                        std::to_string(panel::kGaugeHeaderVersion));
}

} // namespace gauge_tool::check
