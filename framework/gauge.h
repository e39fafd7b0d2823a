// What a gauge module supplies to the framework: its name, header, root
// variable and the extra steps it adds to the lifecycle. Everything else a
// gauge defines is its own element records and callbacks.
#pragma once

#include "host_calls.h"
#include "records.h"

namespace panel {

// Steps a gauge adds around the host list operations of two routines.
struct GaugeSteps {
    void (*before_install)();
    void (*after_install)();
    void (*before_kill)();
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

// The steps of a gauge with mouse areas: the list is installed, with the
// size point of the image record list_install has just set, and registered
// after list_install; it is withdrawn before list_kill, as its handlers read
// the element tree.
//     constinit const GaugeSteps panel::gauge_steps = {
//         .after_install = install_mouse_list<my_mouse_list>,
//         .before_kill = withdraw_mouse_list<my_mouse_list>,
//     };
template <MouseRect* list> void install_mouse_list() {
    host::mouse_list_install(list, &gauge_header, &gauge_root->image->size);
    host::mouse_list_register(list, &gauge_header);
}
template <MouseRect* list> void withdraw_mouse_list() {
    host::mouse_list_unregister(list, &gauge_header);
}

} // namespace panel
