/*
 * Turns a module's records, addresses and bitmap headers into JSON values. Addresses inside the
 * module are written as offsets from where it was loaded, so they read the same from run to run.
 * What is absent shows as null or as a left-out member, not as an error.
 */
#include "report.h"

#include <windows.h>

#include <string>
#include <vector>

#include "gauge_module.h"
#include "hex.h"
#include "known_names.h"

namespace host {

Report pair_of(std::int32_t a, std::int32_t b) {
    return Report::array({a, b});
}

Report box_of(const panel::Box& box) {
    return Report::array({box.x, box.y, box.width, box.height});
}

// Unlike data_address, this does not check that the address lies in the module, so callers must
// pass one that does.
Report code_address(const GaugeModule& module, const void* function) {
    if (!function)
        return nullptr;
    std::string offset("+"); // appended: GCC 12 warns wrongly of "+" + string at -O3
    offset += hex(module.relative_address(function));
    return offset;
}

Report data_address(const GaugeModule& module, const void* data) {
    if (!data)
        return nullptr;
    // Only the first byte is tested, as the size of the data is not known here.
    if (!module.contains(data, 1))
        return hex(data);
    std::string offset("+");
    offset += hex(module.relative_address(data));
    return offset;
}

namespace {

std::string compression_name(std::uint32_t compression) {
    switch (compression) {
    case BI_RGB:
        return "none";
    case BI_RLE8:
        return "RLE8";
    case BI_RLE4:
        return "RLE4";
    case BI_BITFIELDS:
        return "bitfields";
    default:
        return hex(compression);
    }
}

// The last parameter carries the caller's vector through the Windows callback; returning TRUE
// keeps the enumeration going.
BOOL CALLBACK add_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages) {
    reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
    return TRUE;
}

// The languages in which the module carries the bitmap, as Windows numbers them (1033 US English).
Report bitmap_languages(const GaugeModule& module, std::int32_t id) {
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module.handle(), MAKEINTRESOURCEW(2) /* RT_BITMAP */,
                           MAKEINTRESOURCEW(id), add_language,
                           reinterpret_cast<LONG_PTR>(&languages));
    // Made an array at the start so that no languages gives [] and not null.
    Report value = Report::array();
    for (WORD language : languages)
        value.push_back(language);
    return value;
}

} // namespace

Report bitmap_entry(const GaugeModule& module, std::int32_t id) {
    Report entry = Report::object();
    entry["id"] = id;
    if (const auto resource = module.bitmap_resource(id)) {
        entry["size"] = pair_of(resource->width, resource->height);
        entry["bits_per_pixel"] = resource->bits_per_pixel;
        entry["compression"] = compression_name(resource->compression);
        // No count in the header means a full palette for the depth.
        const bool full_palette = resource->colours_used == 0 && resource->bits_per_pixel <= 8;
        // A count of 0 at 8 bits per pixel gives 1 << 8 = 256 colours, and at 4 bits 16. At 24
        // bits a 0 stays 0, as there is no palette to fill.
        entry["palette_colours"] =
            full_palette ? 1u << resource->bits_per_pixel : resource->colours_used;
        entry["languages"] = bitmap_languages(module, id);
    } else {
        // The other members are left out, so readers must test the size before looking for them.
        entry["size"] = nullptr;
    }
    return entry;
}

// Tokens keep the order given, duplicates included, and each pointer must be non-null. The name is
// set only for tokens that have a known one.
Report variable_tokens(std::initializer_list<const panel::ModuleVar*> vars) {
    Report tokens = Report::array();
    for (const panel::ModuleVar* var : vars) {
        Report token = Report::object();
        token["token"] = var->token;
        if (const auto name = variable_name(var->token))
            token["name"] = *name;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

} // namespace host
