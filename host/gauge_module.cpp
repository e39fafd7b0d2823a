/*
 * Loads a 32-bit x86 gauge DLL and checks it in stages: the headers on disk first, then the two
 * exports, their identifiers and the gauge header they lead to. A failed check throws ModuleError,
 * so a constructed object has a header, a root element and a name pointer inside the image. The
 * image range taken from the loaded headers backs contains(), on which the later checks and name()
 * rely. Bitmaps are looked up by number in the module's resources.
 */
#include "gauge_module.h"

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

#include "errors.h"
#include "hex.h"

namespace host {

namespace {

std::string system_message(DWORD code) {
    char buffer[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, buffer, sizeof buffer, nullptr);
    // System messages end in a full stop and a line break, which would break up the longer message
    // this text is put into.
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                          buffer[length - 1] == ' ' || buffer[length - 1] == '.'))
        buffer[--length] = '\0';
    if (length == 0)
        return "error " + std::to_string(code);
    return buffer;
}

// Checks the file's PE headers before the loader sees it, so that a file of
// the wrong kind gets a message that says what it is.
std::string check_pe_file(const std::filesystem::path& file) {
    std::error_code error;
    // The error_code overloads return false instead of throwing, so a path that cannot be examined
    // is reported like a missing one.
    if (!std::filesystem::exists(file, error))
        return "no such file";
    if (!std::filesystem::is_regular_file(file, error))
        return "not a regular file";
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "cannot be opened for reading";
    std::vector<char> head(4096);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer gives a short read; cutting to the bytes read makes the size
    // checks below count real data.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.size() < sizeof(IMAGE_DOS_HEADER) || head[0] != 'M' || head[1] != 'Z')
        return "not a Windows module (no MZ header)";
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, head.data(), sizeof dos);
    const auto pe_offset = static_cast<std::size_t>(dos.e_lfanew);
    // The offset is signed in the file, so a negative one is refused before pe_offset is used. An
    // offset of 240 needs 240 + 4 + 20 = 264 bytes in the buffer.
    if (dos.e_lfanew < 0 || pe_offset + 4 + sizeof(IMAGE_FILE_HEADER) > head.size() ||
        std::memcmp(head.data() + pe_offset, "PE\0\0", 4) != 0)
        return "not a Windows module (no PE header)";
    IMAGE_FILE_HEADER pe;
    std::memcpy(&pe, head.data() + pe_offset + 4, sizeof pe);
    if (pe.Machine != IMAGE_FILE_MACHINE_I386)
        return "built for machine " + hex(pe.Machine) + ", not for 32-bit x86";
    if (!(pe.Characteristics & IMAGE_FILE_DLL))
        return "a program, not a DLL";
    return {};
}

} // namespace

GaugeModule::GaugeModule(const std::filesystem::path& file) : path_(file) {
    if (std::string problem = check_pe_file(file); !problem.empty())
        fail(problem);

    // The altered search path looks for the DLL's own dependencies beside it, and is defined only
    // for an absolute path.
    handle_ = LoadLibraryExW(std::filesystem::absolute(file).c_str(), nullptr,
                             LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle_)
        fail("the Windows loader refused it: " + system_message(GetLastError()));

    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(handle_);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(handle_) +
                                                           dos->e_lfanew);
    // The module handle is the address the image is mapped at. The range must be set before the
    // first contains() below; its end is exclusive.
    image_begin_ = reinterpret_cast<std::uintptr_t>(handle_);
    image_end_ = image_begin_ + nt->OptionalHeader.SizeOfImage;

    import_table_ = reinterpret_cast<panel::ImportTable*>(GetProcAddress(handle_, "ImportTable"));
    if (!import_table_)
        fail("does not export ImportTable");
    linkage_ = reinterpret_cast<panel::Linkage*>(GetProcAddress(handle_, "Linkage"));
    if (!linkage_)
        fail("does not export Linkage");
    if (import_table_->table_id != panel::kImportTableId)
        fail("ImportTable asks for host table " + hex(import_table_->table_id) + ", not " +
             hex(panel::kImportTableId));
    if (linkage_->linkage_id != panel::kLinkageId)
        fail("Linkage has the identifier " + hex(linkage_->linkage_id) + ", not " +
             hex(panel::kLinkageId));
    header_ = linkage_->gauges[0];
    if (!header_)
        fail("Linkage lists no gauge header");
    if (!contains(header_, sizeof *header_))
        fail("Linkage points to a gauge header outside the module");
    if (header_->version != panel::kGaugeHeaderVersion)
        fail("the gauge header has version " + std::to_string(header_->version) + ", not " +
             std::to_string(panel::kGaugeHeaderVersion));
    // The order matters: root() dereferences root_variable, so that pointer is checked first, and
    // the element it yields after it.
    if (!contains(header_->root_variable, sizeof(void*)) || !root() ||
        !contains(root(), sizeof(panel::StaticImageElement)))
        fail("the gauge header has no root element inside the module");
    // Checks only the first character; name() checks each one as it reads.
    if (!header_->name || !contains(header_->name, 1))
        fail("the gauge header has no name");
}

GaugeModule::~GaugeModule() {
    if (handle_)
        FreeLibrary(handle_);
}

// The destructor does not run when the constructor throws, so the library is released here.
void GaugeModule::fail(const std::string& what) {
    if (handle_) {
        FreeLibrary(handle_);
        handle_ = nullptr;
    }
    throw ModuleError(path_.string() + ": " + what);
}

std::string GaugeModule::name() const {
    std::string text;
    // Stops at the NUL, the image's end or 256 characters, so an unterminated name cannot run on.
    for (const char* c = header_->name; contains(c, 1) && *c && text.size() < 256; ++c)
        text += *c;
    return text;
}

panel::StaticImageElement* GaugeModule::root() const {
    return *header_->root_variable;
}

bool GaugeModule::contains(const void* address, std::size_t size) const {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    // Subtracting avoids the overflow that begin + size could have. With the end at 0x5000,
    // address 0x4FFC leaves 4 bytes, so size 8 fails.
    return begin >= image_begin_ && begin <= image_end_ && size <= image_end_ - begin;
}

std::uint32_t GaugeModule::relative_address(const void* address) const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - image_begin_);
}

std::optional<BitmapResource> GaugeModule::bitmap_resource(std::int32_t id,
                                                           std::optional<WORD> language) const {
    // MAKEINTRESOURCEW keeps only the low 16 bits: 0x10001 would otherwise find bitmap 1.
    if (id <= 0 || id > 0xFFFF)
        return std::nullopt;
    // The two functions take type and name in opposite order.
    HRSRC found = language ? FindResourceExW(handle_, MAKEINTRESOURCEW(2) /* RT_BITMAP */,
                                             MAKEINTRESOURCEW(id), *language)
                           : FindResourceW(handle_, MAKEINTRESOURCEW(id),
                                           MAKEINTRESOURCEW(2) /* RT_BITMAP */);
    if (!found)
        return std::nullopt;
    HGLOBAL data = LoadResource(handle_, found);
    const DWORD size = SizeofResource(handle_, found);
    if (!data || size < sizeof(BITMAPINFOHEADER))
        return std::nullopt;
    BITMAPINFOHEADER info;
    std::memcpy(&info, LockResource(data), sizeof info);
    return BitmapResource{
        .width = info.biWidth,
        .height = info.biHeight < 0 ? -info.biHeight : info.biHeight,
        .bits_per_pixel = info.biBitCount,
        .compression = info.biCompression,
        .colours_used = info.biClrUsed,
    };
}

HBITMAP GaugeModule::load_bitmap(std::int32_t id) const {
    if (id <= 0 || id > 0xFFFF)
        return nullptr;
    // The caller owns the returned bitmap and releases it with DeleteObject.
    return static_cast<HBITMAP>(
        LoadImageW(handle_, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

} // namespace host
