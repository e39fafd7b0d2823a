/*
 * Runs loader work on a module file between two exception handlers that share the thread's current
 * LoaderScope. The vectored handler notes faults as they are raised and lets the search go on; the
 * one on the thread's handler chain ends the process when nothing registered inside the work took
 * the fault. run_loader_call sets up both, runs the body and returns the noted fault, preferring
 * one in the module's image. format_description words a fault for both outcomes, the returned one
 * and the process's last line.
 */
#include "loader_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "guard.h"
#include "handler_chain.h"
#include "thread_slot.h"

namespace host {

namespace {

// Exceptions of error severity: faults, traps, stack overflows. Breakpoints
// and language exceptions are left out; a module's runtime may throw and
// catch those of its own at start-up.
bool is_fault(DWORD code) {
    // The top four bits must be exactly 0xC: 0xC0000005 (access violation) passes, while
    // 0x80000003 (breakpoint) gives 0x8 and 0xE06D7363 (a Visual C++ exception) gives 0xE.
    return (code & 0xF0000000u) == 0xC0000000u;
}

struct LoaderScope {
    ImageIdentity image;
    LoaderWork work;
    std::optional<LoaderFault> first_in_image;
    std::optional<LoaderFault> first_anywhere;
    // As the line that ends the process names it.
    const char* file;
};

std::string (*file_display)(const std::filesystem::path&) = nullptr;

ThreadSlot<LoaderScope>& active_scope() {
    static ThreadSlot<LoaderScope> slot;
    return slot;
}

// Where `address` lies in the image of the module being loaded, if it lies
// there: the image that holds it carries the headers the file holds.
std::optional<std::uint32_t> offset_in_image(const LoaderScope& scope, std::uintptr_t address) {
    // The address may lie in any section, so this query only finds the image's base; the headers
    // are checked by a query of their own below.
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) !=
            sizeof region ||
        region.Type != MEM_IMAGE || !region.AllocationBase)
        return std::nullopt;
    const auto base = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    MEMORY_BASIC_INFORMATION headers{};
    if (VirtualQuery(region.AllocationBase, &headers, sizeof headers) != sizeof headers ||
        headers.State != MEM_COMMIT || (headers.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0)
        return std::nullopt;
    // Bytes from the base that share one state and protection: every header read must stay within
    // them, or this handler would itself fault.
    const std::size_t readable = headers.RegionSize;
    IMAGE_DOS_HEADER dos;
    if (readable < sizeof dos)
        return std::nullopt;
    std::memcpy(&dos, region.AllocationBase, sizeof dos);
    // A negative e_lfanew turns into a huge offset here, but the sign test below refuses it before
    // the sum is used; the largest positive one plus the header size still fits 32 bits.
    const auto nt_offset = static_cast<std::size_t>(dos.e_lfanew);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        nt_offset + sizeof(IMAGE_NT_HEADERS32) > readable)
        return std::nullopt;
    IMAGE_NT_HEADERS32 nt;
    std::memcpy(&nt, static_cast<const char*>(region.AllocationBase) + nt_offset, sizeof nt);
    const ImageIdentity& image = scope.image;
    // All four header fields must match. With the base at 0x10000000, a fault at 0x10001A30 gives
    // the offset 0x1A30.
    if (nt.FileHeader.TimeDateStamp != image.time_date_stamp ||
        nt.OptionalHeader.SizeOfImage != image.size_of_image ||
        nt.OptionalHeader.AddressOfEntryPoint != image.entry_point ||
        nt.OptionalHeader.CheckSum != image.check_sum || address - base >= image.size_of_image)
        return std::nullopt;
    return static_cast<std::uint32_t>(address - base);
}

LoaderFault fault_of(const LoaderScope& scope, const EXCEPTION_RECORD& record) {
    const auto address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    return {.code = record.ExceptionCode,
            .address = address,
            .work = scope.work,
            .module_offset = offset_in_image(scope, address)};
}

// Sees every exception first, and only takes note: whatever handles it
// handles it as it would have.
LONG CALLBACK note_fault(EXCEPTION_POINTERS* info) {
    LoaderScope* scope = active_scope().get();
    const EXCEPTION_RECORD& record = *info->ExceptionRecord;
    // A fault in the image settles the matter, so later ones are skipped. One elsewhere does not:
    // a later fault in the image is still noted and takes precedence.
    if (!scope || !is_fault(record.ExceptionCode) || scope->first_in_image)
        return EXCEPTION_CONTINUE_SEARCH;
    const LoaderFault fault = fault_of(*scope, record);
    if (fault.module_offset)
        scope->first_in_image = fault;
    if (!scope->first_anywhere)
        scope->first_anywhere = fault;
    return EXCEPTION_CONTINUE_SEARCH;
}

void install_fault_notes() {
    // The static registers the handler once for the whole process. It then runs for exceptions on
    // every thread, and threads without an active scope drop out in note_fault.
    static const PVOID handler = AddVectoredExceptionHandler(1, note_fault);
    (void)handler;
}

const char* doing(LoaderWork work) {
    switch (work) {
    case LoaderWork::loading:
        return "loading it";
    case LoaderWork::unloading:
        return "unloading it";
    case LoaderWork::reading_resources:
        return "reading its resources";
    }
    return "working on it";
}

void format_description(const LoaderFault& fault, char* out, std::size_t size) {
    if (fault.module_offset)
        std::snprintf(out, size,
                      "its library entry point faulted%s: exception 0x%08lX at offset 0x%08lX in "
                      "the module",
                      fault.work == LoaderWork::unloading ? " as it was unloaded" : "",
                      static_cast<unsigned long>(fault.code),
                      static_cast<unsigned long>(*fault.module_offset));
    else
        std::snprintf(out, size,
                      "the Windows loader faulted while %s: exception 0x%08lX at 0x%08lX, in "
                      "the system's code; the file is damaged",
                      doing(fault.work), static_cast<unsigned long>(fault.code),
                      static_cast<unsigned long>(fault.address));
}

// Names the fault noted in the module's image, if there is one, ahead of the fault that led here.
[[noreturn]] void end_process(const LoaderScope& scope, const EXCEPTION_RECORD& record) {
    const LoaderFault fault =
        scope.first_in_image ? *scope.first_in_image : fault_of(scope, record);
    char description[256];
    format_description(fault, description, sizeof description);
    // The text is built in fixed stack buffers and written straight to the handle, without going
    // through stdio's buffering.
    char line[1400];
    const int length = std::snprintf(line, sizeof line, "%s%s: %s\n", last_resort_program_prefix(),
                                     scope.file, description);
    DWORD written = 0;
    // snprintf returns the length the full text would have, so a longer line is capped at the 1399
    // characters the buffer holds.
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line,
              static_cast<DWORD>(length < 0 ? 0 : std::min<int>(length, sizeof line - 1)), &written,
              nullptr);
    // Unlike a normal exit, this runs no DLL detach routines, which would need the loader whose
    // lock and lists may be in any state.
    TerminateProcess(GetCurrentProcess(), 1);
    std::abort();
}

// Registered on the stack around the loader's work: reached only by an
// exception that nothing inside the loader handled.
struct LastGuard {
    // The system reads next and handler, so they must stay first and in this order; scope is the
    // guard's own addition, reached by casting the establisher pointer back.
    LastGuard* next;
    void* handler;
    LoaderScope* scope;
};

constexpr DWORD kUnwinding = 0x6; // EH_UNWINDING | EH_EXIT_UNWIND

extern "C" EXCEPTION_DISPOSITION __cdecl loader_last_chance(EXCEPTION_RECORD* record,
                                                            void* establisher, CONTEXT*, void*) {
    // The chain is walked again to unwind, when a handler further out has already taken the
    // exception; ending the process is only for the first, searching pass.
    if ((record->ExceptionFlags & kUnwinding) || !is_fault(record->ExceptionCode))
        return ExceptionContinueSearch;
    end_process(*static_cast<LastGuard*>(establisher)->scope, *record);
}

} // namespace

std::string LoaderFault::description() const {
    char text[256];
    format_description(*this, text, sizeof text);
    return text;
}

// The scope and the guard both live in this frame, so both must be unlinked before it returns, or
// the thread would keep pointers into dead stack. Putting back the outer scope lets calls nest on
// one thread.
std::optional<LoaderFault> run_loader_call(const char* file, const ImageIdentity& image,
                                           LoaderWork work, void (*body)(void*), void* context) {
    install_fault_notes();
    LoaderScope scope{
        .image = image, .work = work, .first_in_image = {}, .first_anywhere = {}, .file = file};
    LoaderScope* const outer = active_scope().get();
    LastGuard guard{static_cast<LastGuard*>(handler_chain_head()),
                    reinterpret_cast<void*>(&loader_last_chance), &scope};
    active_scope().set(&scope);
    set_handler_chain_head(&guard);
    watched_load([&] { body(context); });
    set_handler_chain_head(guard.next);
    active_scope().set(outer);
    return scope.first_in_image ? scope.first_in_image : scope.first_anywhere;
}

void set_loader_file_display(std::string (*display)(const std::filesystem::path& file)) {
    file_display = display;
}

std::string loader_file_text(const std::filesystem::path& file) {
    return file_display ? file_display(file) : file.string();
}

// Makes no severity test, unlike loader_last_chance: whatever exception the caller passes ends the
// process while a scope is active.
void end_if_loader_at_work(const EXCEPTION_RECORD& record) {
    if (const LoaderScope* scope = active_scope().get())
        end_process(*scope, record);
}

} // namespace host
