// A gauge module loaded with the Windows loader, with its exports checked.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loader_guard.h"
#include "records.h"

namespace host {

// A bitmap resource as the module stores it.
struct BitmapResource {
    std::int32_t width;
    std::int32_t height;
    int bits_per_pixel;
    std::uint32_t compression;
    std::uint32_t colours_used;
};

// What unloading a module found: a fault in its library entry point, or in
// the loader, as the module was unloaded, and the threads of its own it left
// running, which the host ended first.
struct UnloadReport {
    std::string file; // as the host's messages name it
    std::optional<std::string> fault;
    unsigned threads_ended = 0;
};

// The reports of the modules unloaded since the last call that found
// anything, oldest first.
std::vector<UnloadReport> take_unload_reports();

class GaugeModule {
  public:
    // Throws ModuleError naming the file and what is wrong with it.
    explicit GaugeModule(const std::filesystem::path& file);
    ~GaugeModule();
    GaugeModule(const GaugeModule&) = delete;
    GaugeModule& operator=(const GaugeModule&) = delete;

    const std::filesystem::path& path() const { return path_; }
    HMODULE handle() const { return handle_; }
    panel::ImportTable& import_table() const { return *import_table_; }
    panel::Linkage& linkage() const { return *linkage_; }
    panel::GaugeHeader& header() const { return *header_; }
    std::string name() const;
    // What is wrong with the gauge header now, or nothing: a module's code
    // may change it after the load.
    std::string header_problem() const;
    // The root element as the root variable holds it now. Throws ModuleFault
    // when the variable holds no element record inside the module.
    panel::StaticImageElement* root() const;

    // Whether [address, address + size) lies inside the loaded image.
    bool contains(const void* address, std::size_t size) const;
    // Whether the address lies in an executable section of the module.
    bool contains_code(const void* address) const;
    // Whether [address, address + size) may be written.
    bool writable(const void* address, std::size_t size) const;
    // The loaded image: its first byte and the byte past its end.
    std::pair<std::uintptr_t, std::uintptr_t> image_range() const {
        return {image_begin_, image_end_};
    }
    // An address inside the module as an offset from its load address.
    std::uint32_t relative_address(const void* address) const;

    std::optional<BitmapResource> bitmap_resource(std::int32_t id,
                                                  std::optional<WORD> language = {}) const;
    // A device-independent bitmap of the resource, or null when the module
    // has none with this id. The caller owns the handle.
    HBITMAP load_bitmap(std::int32_t id) const;

  private:
    // Releases the library and throws ModuleError; for the constructor.
    [[noreturn]] void fail(const std::string& what);
    // Ends the module's own threads and unloads the library, with the
    // watchdog on its entry point; what it found goes to the unload reports.
    void release();
    void check_exports();
    panel::StaticImageElement* root_or_null() const;

    std::filesystem::path path_;
    ImageIdentity image_;
    std::string loader_name_; // the file as the loader guard's line names it
    HMODULE handle_ = nullptr;
    std::uintptr_t image_begin_ = 0;
    std::uintptr_t image_end_ = 0;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> code_ranges_;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> writable_ranges_;
    panel::ImportTable* import_table_ = nullptr;
    panel::Linkage* linkage_ = nullptr;
    panel::GaugeHeader* header_ = nullptr;
};

} // namespace host
