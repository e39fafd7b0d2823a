// The seven lifecycle routines: each hands the root element, read from the
// root variable at the moment of the call, to its host list operation.
#include "gauge.h"
#include "host_calls.h"

namespace panel {

namespace {

StaticImageElement* current_root() {
    return *static_cast<StaticImageElement* volatile*>(&gauge_root);
}

void run_step(void (*step)()) {
    if (step)
        step();
}

} // namespace

void PANEL_STDCALL gauge_query() {
    host::list_query(current_root());
}

void PANEL_STDCALL gauge_install(std::uint32_t resource_handle) {
    run_step(gauge_steps.before_install);
    host::list_install(current_root(), resource_handle);
    run_step(gauge_steps.after_install);
}

void PANEL_STDCALL gauge_initialize() {
    host::list_initialize(current_root());
}

void PANEL_STDCALL gauge_update() {
    host::list_update(current_root());
}

void PANEL_STDCALL gauge_generate(std::uint32_t phase) {
    host::list_generate(current_root(), phase);
}

void PANEL_STDCALL gauge_draw() {
    host::list_plot(current_root());
}

void PANEL_STDCALL gauge_kill() {
    run_step(gauge_steps.before_kill);
    host::list_kill(current_root());
}

} // namespace panel
