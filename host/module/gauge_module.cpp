/*
 * Loads one gauge module into the process, checks its exports and gauge header, and answers
 * questions about its memory and resources until it is unloaded. The constructor has the file
 * checked before the loader maps it, then records the image's bounds and section ranges, and looks
 * at exports and header last, because those checks rest on the ranges. Loading, unloading and
 * resource reads all run inside loader_call. Unloading goes through release, which may add a
 * report to a list shared by all modules and emptied by take_unload_reports.
 */
#include "gauge_module.h"

#include <cstring>
#include <mutex>

#include "errors.h"
#include "exit_interception.h"
#include "file_reasons.h"
#include "guard.h"
#include "hex.h"
#include "image_check.h"
#include "loader_guard.h"
#include "module_threads.h"

namespace host {

namespace {

// The system's text for an error code; a "%1" in it stands for the file.
std::string system_message(DWORD code, const std::string& file) {
    std::string text = system_reason(code);
    // The search resumes behind the inserted name, so a file name that itself holds "%1" is not
    // replaced again without end.
    for (std::size_t at = text.find("%1"); at != std::string::npos;
         at = text.find("%1", at + file.size()))
        text.replace(at, 2, file);
    return text;
}

// Why the Windows loader refused the file.
std::string load_failure(DWORD code, const std::string& file) {
    // The two special cases come before the system's text. A code with both top bits set, such as
    // 0xC0000005, is an exception code and is shown as a number of eight digits.
    if (code == ERROR_DLL_INIT_FAILED)
        return "its library entry point refused to load";
    // The loader passes on the exception that ended the library entry point.
    if ((code & 0xC0000000) == 0xC0000000)
        return "its library entry point faulted (exception " + hex(code, 8) + ")";
    return "the Windows loader refused it: " + system_message(code, file);
}

// Held for each access to unload_reports, in release and in take_unload_reports.
std::mutex unload_reports_mutex;
std::vector<UnloadReport> unload_reports;

} // namespace

std::vector<UnloadReport> take_unload_reports() {
    std::lock_guard lock(unload_reports_mutex);
    // The exchange under the lock hands over the whole list and leaves an empty one, so a report
    // is returned once.
    return std::exchange(unload_reports, {});
}

GaugeModule::GaugeModule(const std::filesystem::path& file) : path_(file) {
    // This must come before the load, because loading already runs the module's entry point. The
    // same call fills image_, which loader_call is given below.
    if (std::string problem = image_file_problem(file, &image_); !problem.empty())
        fail(problem);
    loader_name_ = loader_file_text(file);
    DWORD load_error = 0;
    // LOAD_WITH_ALTERED_SEARCH_PATH asks for an absolute path; with it the loader searches the
    // module's own directory for the DLLs it depends on.
    const std::wstring absolute = std::filesystem::absolute(file).wstring();
    const auto fault = loader_call(loader_name_.c_str(), image_, LoaderWork::loading, [&] {
        handle_ = LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        // Read inside the guarded call, straight after the load, before another system call can
        // overwrite the thread's last error.
        load_error = GetLastError();
    });
    if (!handle_) {
        // A fault the loader caught failed the load; an entry point that
        // handled its own fault and then refused is described by its refusal.
        if (fault && load_error != ERROR_DLL_INIT_FAILED)
            fail(fault->description());
        fail(load_failure(load_error, file.filename().string()));
    }

    // The handle of a loaded library is its base address, so the mapped headers can be read from
    // there.
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(handle_);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(handle_) +
                                                           dos->e_lfanew);
    image_begin_ = reinterpret_cast<std::uintptr_t>(handle_);
    image_end_ = image_begin_ + nt->OptionalHeader.SizeOfImage;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        // The range runs up to, but not including, its second address. A section that is both
        // executable and writable goes into both lists, and one that is neither goes into none.
        const std::pair range{image_begin_ + section->VirtualAddress,
                              image_begin_ + section->VirtualAddress + section->Misc.VirtualSize};
        if (section->Characteristics & IMAGE_SCN_MEM_EXECUTE)
            code_ranges_.push_back(range);
        if (section->Characteristics & IMAGE_SCN_MEM_WRITE)
            writable_ranges_.push_back(range);
    }
    // Undone by remove_module_image in release, which a failed check below reaches through fail.
    add_module_image(image_begin_, image_end_);
    intercept_process_exit(handle_);

    check_exports();
    // The first gauge in the list is the one this object stands for; later entries are not looked
    // at.
    header_ = linkage_->gauges[0];
    if (!header_)
        fail("Linkage lists no gauge header");
    if (std::string problem = header_problem(); !problem.empty())
        fail(problem);
}

// The order matters: each pointer is found, then shown to lie inside the image, and its identifier
// is read after that. An export forwarded to another library resolves to an address outside this
// image and is refused by the same test.
void GaugeModule::check_exports() {
    import_table_ = reinterpret_cast<panel::ImportTable*>(GetProcAddress(handle_, "ImportTable"));
    if (!import_table_)
        fail("does not export ImportTable");
    linkage_ = reinterpret_cast<panel::Linkage*>(GetProcAddress(handle_, "Linkage"));
    if (!linkage_)
        fail("does not export Linkage");
    if (!contains(import_table_, sizeof *import_table_))
        fail("its ImportTable export does not lie inside the module");
    if (contains_code(import_table_) || contains_code(linkage_))
        fail("it exports ImportTable or Linkage as code, not as data");
    if (!contains(linkage_, sizeof *linkage_))
        fail("its Linkage export does not lie inside the module");
    if (import_table_->table_id != panel::kImportTableId)
        fail("ImportTable asks for host table " + hex(import_table_->table_id) + ", not " +
             hex(panel::kImportTableId));
    if (!writable(import_table_, sizeof *import_table_))
        fail("its ImportTable lies in read-only memory, where the host cannot store its table");
    services_word_as_loaded_ =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(import_table_->services));
    if (linkage_->linkage_id != panel::kLinkageId)
        fail("Linkage has the identifier " + hex(linkage_->linkage_id) + ", not " +
             hex(panel::kLinkageId));
}

// Gives the first problem as text, or empty text when there is none, and does not throw, so it can
// be asked again after the load. The header is shown to lie inside the image before its fields are
// read.
std::string GaugeModule::header_problem() const {
    if (!contains(header_, sizeof *header_))
        return "Linkage points to a gauge header outside the module";
    if (header_->version != panel::kGaugeHeaderVersion)
        return "the gauge header has version " + std::to_string(header_->version) + ", not " +
               std::to_string(panel::kGaugeHeaderVersion);
    if (!root_or_null())
        return "the gauge header has no root element inside the module";
    // One byte is enough here, because name() tests each further byte before it reads it.
    if (!header_->name || !contains(header_->name, 1))
        return "the gauge header has no name";
    // All seven routines must be present and point into executable sections. The table gives the
    // message the name of the first one that does not.
    const struct {
        const char* name;
        const void* routine;
    } routines[] = {
        {"gauge_query", reinterpret_cast<const void*>(header_->gauge_query)},
        {"gauge_install", reinterpret_cast<const void*>(header_->gauge_install)},
        {"gauge_initialize", reinterpret_cast<const void*>(header_->gauge_initialize)},
        {"gauge_update", reinterpret_cast<const void*>(header_->gauge_update)},
        {"gauge_generate", reinterpret_cast<const void*>(header_->gauge_generate)},
        {"gauge_draw", reinterpret_cast<const void*>(header_->gauge_draw)},
        {"gauge_kill", reinterpret_cast<const void*>(header_->gauge_kill)},
    };
    for (const auto& routine : routines) {
        if (!routine.routine)
            return std::string("the gauge header has no ") + routine.name +
                   " routine (a null pointer)";
        if (!contains_code(routine.routine))
            return std::string("the gauge header's ") + routine.name + " at " +
                   hex(routine.routine) + " is not code of the module";
    }
    return {};
}

GaugeModule::~GaugeModule() {
    release();
}

// Called by the destructor and by fail. Without a handle it does nothing, so a second call has no
// effect.
void GaugeModule::release() {
    if (!handle_)
        return;
    // Nothing of the module may run once its image is gone.
    const unsigned threads_ended = end_threads_of_image(image_begin_, image_end_);
    remove_module_image(image_begin_);
    const std::optional<LoaderFault> fault = loader_call(
        loader_name_.c_str(), image_, LoaderWork::unloading, [this] { FreeLibrary(handle_); });
    handle_ = nullptr;
    // A plain unload leaves no report; one is added when loader_call returned a fault or threads
    // had to be ended.
    if (fault || threads_ended > 0) {
        std::lock_guard lock(unload_reports_mutex);
        unload_reports.push_back({loader_name_,
                                  fault ? std::optional(fault->description()) : std::nullopt,
                                  threads_ended});
    }
}

void GaugeModule::fail(const std::string& what) {
    // The destructor does not run for an object whose constructor throws, so the library has to be
    // released here.
    release();
    throw ModuleError(loader_file_text(path_) + ": " + what);
}

std::string GaugeModule::name() const {
    std::string text;
    // Ends at the NUL, at the end of the image or after 256 characters, so a name without its NUL
    // cannot lead the loop out of the module.
    for (const char* c = header_->name; contains(c, 1) && *c && text.size() < 256; ++c)
        text += *c;
    return text;
}

// Follows two pointers, from the header to the variable and from the variable to the record, and
// shows each to lie inside the image before reading through it.
panel::StaticImageElement* GaugeModule::root_or_null() const {
    if (!contains(header_->root_variable, sizeof(void*)))
        return nullptr;
    panel::StaticImageElement* root = *header_->root_variable;
    if (!contains(root, sizeof(panel::ElementHeader)))
        return nullptr;
    // Any kind of element may serve as the root; each is at least as large
    // as a static image, and the walk checks the record whole, by its kind.
    return contains(root, sizeof(panel::StaticImageElement)) ? root : nullptr;
}

panel::StaticImageElement* GaugeModule::root() const {
    if (panel::StaticImageElement* found = root_or_null())
        return found;
    // The first test of root_or_null is repeated to tell its two failures apart: a variable
    // outside the module, or one that holds no usable record.
    if (!contains(header_->root_variable, sizeof(void*)))
        throw ModuleFault("the gauge header's root variable at " + hex(header_->root_variable) +
                          " lies outside the module");
    throw ModuleFault("the root variable holds " + hex(*header_->root_variable) +
                      ", not an element record inside the module");
}

bool GaugeModule::contains(const void* address, std::size_t size) const {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    // The size is compared with the room that is left instead of being added to the address, so a
    // huge size cannot wrap round. For an image from 0x10000000 to 0x10010000, address 0x1000FFF0
    // leaves 0x10 bytes: size 0x10 passes and 0x11 does not.
    return begin >= image_begin_ && begin <= image_end_ && size <= image_end_ - begin;
}

bool GaugeModule::contains_code(const void* address) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (const auto& [begin, end] : code_ranges_)
        if (at >= begin && at < end)
            return true;
    return false;
}

// By the sections' flags, as the loader maps them: the host checks records
// after every module call, and asking the system each time would cost more
// than the call.
bool GaugeModule::writable(const void* address, std::size_t size) const {
    if (!contains(address, size))
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    // The whole range must lie in one writable section; a range that runs from one into the next
    // is refused.
    for (const auto& [begin, end] : writable_ranges_)
        if (at >= begin && at <= end && size <= end - at)
            return true;
    return false;
}

std::uint32_t GaugeModule::relative_address(const void* address) const {
    // Meant for addresses inside the image; one below it would wrap to a large offset.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - image_begin_);
}

std::optional<BitmapResource> GaugeModule::bitmap_resource(std::int32_t id,
                                                           std::optional<WORD> language) const {
    // MAKEINTRESOURCEW carries a 16-bit id, so 0 and numbers above 0xFFFF cannot name a bitmap
    // here.
    if (id <= 0 || id > 0xFFFF)
        return std::nullopt;
    BITMAPINFOHEADER info{};
    bool found = false;
    // Results leave the guarded call through the captured variables. An early return keeps found
    // false, so a missing resource, or one too small for the header, gives nothing.
    loader_call(loader_name_.c_str(), image_, LoaderWork::reading_resources, [&] {
        HRSRC resource = language ? FindResourceExW(handle_, MAKEINTRESOURCEW(2) /* RT_BITMAP */,
                                                    MAKEINTRESOURCEW(id), *language)
                                  : FindResourceW(handle_, MAKEINTRESOURCEW(id),
                                                  MAKEINTRESOURCEW(2) /* RT_BITMAP */);
        if (!resource)
            return;
        HGLOBAL data = LoadResource(handle_, resource);
        if (!data || SizeofResource(handle_, resource) < sizeof info)
            return;
        std::memcpy(&info, LockResource(data), sizeof info);
        found = true;
    });
    if (!found)
        return std::nullopt;
    // A negative height marks a bitmap stored from its top row down; the result holds the height
    // without its sign.
    return BitmapResource{
        .width = info.biWidth,
        .height = info.biHeight < 0 ? -info.biHeight : info.biHeight,
        .bits_per_pixel = info.biBitCount,
        .compression = info.biCompression,
        .colours_used = info.biClrUsed,
    };
}

std::optional<std::vector<unsigned char>> GaugeModule::resource_bytes(WORD type, WORD id) const {
    std::optional<std::vector<unsigned char>> bytes;
    loader_call(loader_name_.c_str(), image_, LoaderWork::reading_resources, [&] {
        HRSRC resource = FindResourceW(handle_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
        HGLOBAL data = resource ? LoadResource(handle_, resource) : nullptr;
        const DWORD size = resource ? SizeofResource(handle_, resource) : 0;
        const auto* first = data ? static_cast<const unsigned char*>(LockResource(data)) : nullptr;
        // The bytes are copied out only once their whole length is shown to lie inside the image.
        if (first && contains(first, size))
            bytes.emplace(first, first + size);
    });
    return bytes;
}

HBITMAP GaugeModule::load_bitmap(std::int32_t id) const {
    if (id <= 0 || id > 0xFFFF)
        return nullptr;
    HBITMAP bitmap = nullptr;
    loader_call(loader_name_.c_str(), image_, LoaderWork::reading_resources, [&] {
        // With LR_CREATEDIBSECTION the bitmap keeps the resource's own pixel format instead of
        // being converted to the display's. Zero for both sizes asks for its actual size.
        bitmap = static_cast<HBITMAP>(
            LoadImageW(handle_, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    });
    return bitmap;
}

} // namespace host
