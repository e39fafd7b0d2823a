// The host's operations: the entries of the table a module calls, one row
// each (slot, name, handler). The row gives the Operation enumerator and the
// name in the call log; operations.cpp makes the entry point that logs the
// call and passes it to the handler. Adding an operation is one row here and
// its handler in operations.cpp.
#pragma once

#define GAUGE_HOST_OPERATIONS(ROW)                                                                 \
    ROW(24, list_query, log_only)                                                                  \
    ROW(25, list_install, install_elements)                                                        \
    ROW(26, list_initialize, log_only)                                                             \
    ROW(27, list_update, update_elements)                                                          \
    ROW(28, list_generate, log_only)                                                               \
    ROW(29, list_plot, log_only)                                                                   \
    ROW(31, list_kill, log_only)                                                                   \
    ROW(32, mouse_list_install, install_mouse_list)                                                \
    ROW(33, mouse_list_register, register_mouse_list)                                              \
    ROW(34, mouse_list_unregister, unregister_mouse_list)                                          \
    ROW(36, trigger_event, send_event)                                                             \
    ROW(38, var_initialize, refresh_variable)                                                      \
    ROW(40, var_lookup, refresh_variable)

#include <cstdint>

namespace host {

struct HostTable;

// Every slot an entry point: the operations' own, and for every other slot
// one that reports the call as a fault.
void fill_host_table(HostTable& table);
// Every slot an entry point that reports the call as a fault: the table of a
// host that has since handed the module another, called by a module that
// kept its address instead of reading ImportTable again.
void fill_stale_host_table(HostTable& table);
// How many calls the process's modules made through replaced tables.
std::uint64_t stale_table_calls();

} // namespace host
