// Typed calls to the host through the table whose address the host stored in
// ImportTable. The address is read afresh for every call: the host may
// replace its table between calls.
#pragma once

#include "host_services.h"

extern "C" panel::ImportTable ImportTable;

namespace panel::host {

inline HostServices& services() {
    return **static_cast<HostServices* volatile*>(&::ImportTable.services);
}

inline void list_query(StaticImageElement* root) {
    services().list_query(root);
}
inline void list_install(StaticImageElement* root, std::uint32_t resource_handle) {
    services().list_install(root, resource_handle);
}
inline void list_initialize(StaticImageElement* root) {
    services().list_initialize(root);
}
inline void list_update(StaticImageElement* root) {
    services().list_update(root);
}
inline void list_generate(StaticImageElement* root, std::uint32_t phase) {
    services().list_generate(root, phase);
}
inline void list_plot(StaticImageElement* root) {
    services().list_plot(root);
}
inline void list_kill(StaticImageElement* root) {
    services().list_kill(root);
}
inline void mouse_list_install(MouseRect* list, GaugeHeader* header, Point* size) {
    services().mouse_list_install(list, header, size);
}
inline void mouse_list_register(MouseRect* list, GaugeHeader* header) {
    services().mouse_list_register(list, header);
}
inline void mouse_list_unregister(MouseRect* list, GaugeHeader* header) {
    services().mouse_list_unregister(list, header);
}
inline void trigger_event(std::uint32_t event_id, std::int32_t value) {
    services().trigger_event(event_id, value);
}
inline void var_initialize(ModuleVar* var) {
    services().var_initialize(var);
}
inline void var_lookup(ModuleVar* var) {
    services().var_lookup(var);
}

} // namespace panel::host
