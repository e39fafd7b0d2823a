#include "operations.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <utility>

#include "errors.h"
#include "gauge_host.h"
#include "guard.h"
#include "module_call.h"

namespace host {

namespace {

using panel::GaugeHeader;
using panel::ModuleVar;
using panel::MouseRect;
using panel::Point;
using panel::StaticImageElement;

// Handlers: what the host does for an operation beyond logging the call.
constexpr auto log_only = [](GaugeHost&, auto...) {};
constexpr auto install_elements = [](GaugeHost& host, StaticImageElement* root,
                                     std::uint32_t handle) { host.on_list_install(root, handle); };
constexpr auto update_elements = [](GaugeHost& host, StaticImageElement* root) {
    host.on_list_update(root);
};
constexpr auto install_mouse_list = [](GaugeHost& host, MouseRect* list, GaugeHeader* header,
                                       Point* size) {
    host.on_mouse_list_install(list, header, size);
};
constexpr auto register_mouse_list = [](GaugeHost& host, MouseRect*, GaugeHeader*) {
    host.on_mouse_list_register(true);
};
constexpr auto unregister_mouse_list = [](GaugeHost& host, MouseRect*, GaugeHeader*) {
    host.on_mouse_list_register(false);
};
constexpr auto send_event = [](GaugeHost& host, std::uint32_t event_id, std::int32_t value) {
    host.on_trigger_event(event_id, value);
};
constexpr auto refresh_variable = [](GaugeHost& host, ModuleVar* var) { host.on_var_refresh(var); };

// Runs an operation's work. Errors leave the module call through the guard:
// a C++ exception must never unwind through module frames.
template <class Work> void serve(Work&& work) {
    stop_if_hung();
    char message[512];
    bool failed = false;
    try {
        GaugeHost* host = serving_host();
        if (!host)
            throw ModuleFault("the module called the host outside a call of the host");
        work(*host);
    } catch (const std::exception& error) {
        std::snprintf(message, sizeof message, "%s", error.what());
        failed = true;
    }
    if (failed)
        abandon_module_call(message);
}

template <class T> std::uint32_t as_word(T* pointer) {
    return word(pointer);
}
inline std::uint32_t as_word(std::uint32_t value) {
    return value;
}
inline std::uint32_t as_word(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

// The host's code runs under the host's floating-point control and on a
// stack aligned as it was compiled for: the module may call with ESP
// aligned to 4 only.
#define HOST_ENTRY_POINT __attribute__((force_align_arg_pointer))

// The entry point of an operation, of the table slot's own type: logs the
// call with its arguments as 32-bit words, then runs the handler.
template <class Slot> struct EntryPoint;
template <class... Arguments> struct EntryPoint<std::int32_t(PANEL_STDCALL*)(Arguments...)> {
    template <Operation operation, auto handler>
    HOST_ENTRY_POINT static std::int32_t PANEL_STDCALL call(Arguments... arguments) {
        const HostStateScope host_state;
        serve([&](GaugeHost& host) {
            host.record(operation, {as_word(arguments)...});
            handler(host, arguments...);
        });
        return 1;
    }
};

// Every slot that is not an operation gets its own stub. The stub cannot
// return: it does not know how many arguments the caller pushed.
template <unsigned Slot> HOST_ENTRY_POINT std::int32_t PANEL_STDCALL unknown_slot() {
    const HostStateScope host_state;
    char message[160];
    std::snprintf(message, sizeof message,
                  "the module called slot %u of the host table, which is not an operation", Slot);
    serve([&](GaugeHost& h) { h.record(Operation::unknown_slot, {Slot}); });
    abandon_module_call(message);
}

std::atomic<std::uint64_t> stale_calls{0};

// Every slot of a table the host has replaced: the call cannot return either.
template <unsigned Slot> HOST_ENTRY_POINT std::int32_t PANEL_STDCALL stale_slot() {
    const HostStateScope host_state;
    stale_calls.fetch_add(1, std::memory_order_relaxed);
    char message[240];
    std::snprintf(message, sizeof message,
                  "the module called slot %u of a host table that the host had replaced: it "
                  "keeps the table's address instead of reading it from ImportTable at each call",
                  Slot);
    abandon_module_call(message);
}

template <unsigned... Slots>
void fill_unknown_slots(HostTable& table, std::integer_sequence<unsigned, Slots...>) {
    void** slots = reinterpret_cast<void**>(&table);
    ((slots[Slots] = reinterpret_cast<void*>(&unknown_slot<Slots>)), ...);
}

template <unsigned... Slots>
void fill_stale_slots(HostTable& table, std::integer_sequence<unsigned, Slots...>) {
    void** slots = reinterpret_cast<void**>(&table);
    ((slots[Slots] = reinterpret_cast<void*>(&stale_slot<Slots>)), ...);
}

} // namespace

void fill_host_table(HostTable& table) {
    fill_unknown_slots(table, std::make_integer_sequence<unsigned, HostTable::kSlots>{});
#define GAUGE_HOST_ENTRY_POINT(slot, name, handler)                                                \
    static_assert(offsetof(panel::HostServices, name) == 4 * (slot));                              \
    table.services.name =                                                                          \
        &EntryPoint<decltype(panel::HostServices::name)>::call<Operation::name, handler>;
    GAUGE_HOST_OPERATIONS(GAUGE_HOST_ENTRY_POINT)
#undef GAUGE_HOST_ENTRY_POINT
}

std::uint64_t stale_table_calls() {
    return stale_calls.load(std::memory_order_relaxed);
}

void fill_stale_host_table(HostTable& table) {
    fill_stale_slots(table, std::make_integer_sequence<unsigned, HostTable::kSlots>{});
}

std::string_view operation_name(Operation operation) {
    switch (operation) {
#define GAUGE_HOST_OPERATION_NAME(slot, name, handler)                                             \
    case Operation::name:                                                                          \
        return #name;
        GAUGE_HOST_OPERATIONS(GAUGE_HOST_OPERATION_NAME)
#undef GAUGE_HOST_OPERATION_NAME
    case Operation::unknown_slot:
        return "unknown slot";
    }
    return "?";
}

} // namespace host
