// The module's two exports and its library entry.
#include <windows.h>

#include "gauge.h"
#include "host_services.h"

namespace panel {

// Accepts every load, unload, thread-attach and thread-detach notice.
extern "C" std::int32_t PANEL_STDCALL module_entry(void* /*instance*/, std::uint32_t /*reason*/,
                                                   void* /*reserved*/) {
    return 1;
}

namespace {
void PANEL_STDCALL module_init() {}
void PANEL_STDCALL module_deinit() {}
} // namespace

} // namespace panel

extern "C" {

panel::ImportTable ImportTable = {
    .table_id = panel::kImportTableId,
    .services = nullptr,
};

panel::Linkage Linkage = {
    .linkage_id = panel::kLinkageId,
    .module_init = panel::module_init,
    .module_deinit = panel::module_deinit,
    .gauges = {&panel::gauge_header, nullptr},
};

// Called by the runtime's DLL entry after its own start-up.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return panel::module_entry(instance, reason, reserved);
}
}
