// The host's operations table: an array of 32-bit entry points, slot n at
// byte offset 4n. Modules reach the host only through it.
#pragma once

#include "records.h"

namespace panel {

#pragma pack(push, 4)

// Describes the host's operations table as a struct of typed function pointers, so that the
// wrappers in host_calls.h call an operation by name instead of by byte offset. The void* members
// keep the place of slots that have no wrapper, and the checks below the struct tie each named
// slot to its offset. Adding or removing a member moves every later one, and a call would then
// reach another entry point with the wrong arguments.
struct HostServices {
    using ListOp = std::int32_t(PANEL_STDCALL*)(StaticImageElement* root);
    using ListArgOp = std::int32_t(PANEL_STDCALL*)(StaticImageElement* root,
                                                   std::uint32_t argument);
    using MouseInstallOp = std::int32_t(PANEL_STDCALL*)(MouseRect* list, GaugeHeader* header,
                                                        Point* size);
    using MouseListOp = std::int32_t(PANEL_STDCALL*)(MouseRect* list, GaugeHeader* header);
    using TriggerEventOp = std::int32_t(PANEL_STDCALL*)(std::uint32_t event_id, std::int32_t value);
    using VarOp = std::int32_t(PANEL_STDCALL*)(ModuleVar* var);

    // 24 pointers of 4 bytes put list_query at byte 96, which is 0x60.
    void* slots_0[24];
    ListOp list_query;                 // 24
    ListArgOp list_install;            // 25
    ListOp list_initialize;            // 26
    ListOp list_update;                // 27
    ListArgOp list_generate;           // 28
    ListOp list_plot;                  // 29
    // Without this placeholder list_kill would slide from 0x7C to 0x78.
    void* slot_30;                     //
    ListOp list_kill;                  // 31
    MouseInstallOp mouse_list_install; // 32
    MouseListOp mouse_list_register;   // 33
    MouseListOp mouse_list_unregister; // 34
    void* slot_35;                     //
    TriggerEventOp trigger_event;      // 36
    void* slot_37;                     //
    VarOp var_initialize;              // 38
    void* slot_39;                     //
    VarOp var_lookup;                  // 40
};

#pragma pack(pop)

// One more than the last slot number, 40, which makes the struct 164 bytes; a member added at the
// end needs this raised too.
constexpr unsigned kHostServicesSlots = 41;
static_assert(sizeof(HostServices) == 4 * kHostServicesSlots);
PANEL_AT(HostServices, list_query, 0x60);
PANEL_AT(HostServices, list_install, 0x64);
PANEL_AT(HostServices, list_initialize, 0x68);
PANEL_AT(HostServices, list_update, 0x6C);
PANEL_AT(HostServices, list_generate, 0x70);
PANEL_AT(HostServices, list_plot, 0x74);
PANEL_AT(HostServices, list_kill, 0x7C);
PANEL_AT(HostServices, mouse_list_install, 0x80);
PANEL_AT(HostServices, mouse_list_register, 0x84);
PANEL_AT(HostServices, mouse_list_unregister, 0x88);
PANEL_AT(HostServices, trigger_event, 0x90);
PANEL_AT(HostServices, var_initialize, 0x98);
PANEL_AT(HostServices, var_lookup, 0xA0);

} // namespace panel
