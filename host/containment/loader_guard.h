// The Windows loader at work on a module file: loading it, unloading it or
// reading its resources. Two things can go wrong there that no guard of a
// module call sees.
//
// The module's own code (its library entry point, the runtime's start-up,
// its TLS callbacks) runs inside the loader. Some systems catch a fault
// there and fail the load with an error code; others let it reach the
// caller. Either way the first fault raised in the module's image is kept,
// so that a failed load is described by what the module did.
//
// A damaged file can make the loader itself fault, in the system's code,
// with the loader's lock held and its lists half written. Nothing can be
// recovered then: a fault that nothing inside the loader handles ends the
// process with one line that names the file, and exit code 1.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

namespace host {

// Fields of a module's headers as its file holds them, by which its image is
// told from every other image in the process while the loader maps it.
struct ImageIdentity {
    std::uint32_t time_date_stamp = 0;
    std::uint32_t size_of_image = 0;
    std::uint32_t entry_point = 0;
    std::uint32_t check_sum = 0;
};

enum class LoaderWork { loading, unloading, reading_resources };

// A fault raised while the loader worked on a module file.
struct LoaderFault {
    std::uint32_t code = 0;
    std::uintptr_t address = 0;
    LoaderWork work = LoaderWork::loading;
    // Where the fault lies in the module's image, when it lies there.
    std::optional<std::uint32_t> module_offset;

    // "its library entry point faulted: exception 0xC0000005 at offset
    // 0x00001A30 in the module", or what the loader was doing when it faulted
    // in the system's code.
    std::string description() const;
};

// Runs `body` under the watchdog and the loader's last guard. Returns the
// first fault raised in the module's image meanwhile, or else the first
// fault raised anywhere, whether or not something handled it: a caller uses
// it only when the loader then reports failure.
std::optional<LoaderFault> run_loader_call(const char* file, const ImageIdentity& image,
                                           LoaderWork work, void (*body)(void*), void* context);

template <class Body>
std::optional<LoaderFault> loader_call(const char* file, const ImageIdentity& image,
                                       LoaderWork work, Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    return run_loader_call(
        file, image, work, [](void* context) { (*static_cast<Callable*>(context))(); }, &body);
}

// How the line that ends the process names the file: as the program shows
// paths (the file's own text until set).
void set_loader_file_display(std::string (*display)(const std::filesystem::path& file));
// The file as that line and the host's messages name it.
std::string loader_file_text(const std::filesystem::path& file);

// For the program's last handler of unhandled exceptions: when the loader is
// at work on this thread, ends the process with the loader's line and exit
// code 1; otherwise returns.
void end_if_loader_at_work(const EXCEPTION_RECORD& record);

} // namespace host
