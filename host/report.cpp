#include "report.h"

#include <string>

#include "gauge_module.h"
#include "hex.h"

namespace host {

Report pair_of(std::int32_t a, std::int32_t b) {
    return Report::array({a, b});
}

Report box_of(const panel::Box& box) {
    return Report::array({box.x, box.y, box.width, box.height});
}

Report code_address(const GaugeModule& module, const void* function) {
    if (!function)
        return nullptr;
    std::string offset("+"); // appended: GCC 12 warns wrongly of "+" + string at -O3
    offset += hex(module.relative_address(function));
    return offset;
}

Report bitmap_entry(const GaugeModule& module, std::int32_t id) {
    Report entry = Report::object();
    entry["id"] = id;
    if (const auto resource = module.bitmap_resource(id)) {
        entry["size"] = pair_of(resource->width, resource->height);
        entry["bits_per_pixel"] = resource->bits_per_pixel;
    } else {
        entry["size"] = nullptr;
    }
    return entry;
}

Report variable_tokens(std::initializer_list<const panel::ModuleVar*> vars) {
    Report tokens = Report::array();
    for (const panel::ModuleVar* var : vars)
        tokens.push_back(var->token);
    return tokens;
}

} // namespace host
