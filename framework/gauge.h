// What a gauge module supplies to the framework: its name, header, root
// variable and the extra steps it adds to the lifecycle. Everything else a
// gauge defines is its own element records and callbacks.
#pragma once

#include "records.h"

namespace panel {

// Steps a gauge adds around the host list operations of two routines.
struct GaugeSteps {
    void (*before_install)();
    void (*after_install)();
    void (*before_kill)();
    // Installed and registered right after list_install, whose image record
    // gives its size point; unregistered before kill's steps and list_kill.
    MouseRect* mouse_list;
};

// Defined by each gauge. The name is writable data, as the interface says:
//     constinit char panel::gauge_name[] = "NAME";
extern char gauge_name[];
extern GaugeHeader gauge_header;
extern StaticImageElement* gauge_root;
extern const GaugeSteps gauge_steps;

// The lifecycle routines, written once in the framework.
void PANEL_STDCALL gauge_query();
void PANEL_STDCALL gauge_install(std::uint32_t resource_handle);
void PANEL_STDCALL gauge_initialize();
void PANEL_STDCALL gauge_update();
void PANEL_STDCALL gauge_generate(std::uint32_t phase);
void PANEL_STDCALL gauge_draw();
void PANEL_STDCALL gauge_kill();

constexpr GaugeHeader make_gauge_header(std::int32_t size_word) {
    return GaugeHeader{
        .version = kGaugeHeaderVersion,
        .name = gauge_name,
        .root_variable = &gauge_root,
        .gauge_query = gauge_query,
        .gauge_install = gauge_install,
        .gauge_initialize = gauge_initialize,
        .gauge_update = gauge_update,
        .gauge_generate = gauge_generate,
        .gauge_draw = gauge_draw,
        .gauge_kill = gauge_kill,
        .size_word = size_word,
    };
}

} // namespace panel
