/*
 * Serves the calls a gauge module makes into the host, and makes the host's own calls into the
 * module. The module reaches the host through a table of functions placed in its import table;
 * these find the GaugeHost through a thread-local pointer and turn an exception into an abandoned
 * module call. Calls the other way go through run_module_code. The two directions nest: while
 * list_update is served, the host calls element callbacks, which may call back to read variables
 * or send events. The log, element states and lent buffers live in the GaugeHost, which must
 * outlive the module's use of them.
 */
#include "gauge_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "element_tree.h"
#include "errors.h"
#include "guard.h"
#include "hex.h"

namespace host {

namespace {

// Per thread, so a module call arriving on a thread with no host set finds null and is refused by
// serve().
thread_local GaugeHost* current_host = nullptr;

// Limits the allocation that a count in the module's record can ask for: 4096 characters are
// accepted, 4097 throw.
constexpr std::size_t kMaxCharacterCount = 4096;

// Runs an operation's work. Errors leave the module call through the guard:
// a C++ exception must never unwind through module frames.
template <class Work> void serve(Work&& work) {
    // Comes before any work, so a hung call is stopped before this operation has changed the
    // host's state.
    stop_if_hung();
    // A plain array outlives the exception that owns the text. Longer messages are cut to 511
    // characters and a null.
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
    // Done outside the catch block: abandon_module_call does not return, and by now the exception
    // object has been destroyed.
    if (failed)
        abandon_module_call(message);
}

using panel::GaugeHeader;
using panel::ModuleVar;
using panel::MouseRect;
using panel::Point;
using panel::StaticImageElement;

// Like the other operations that just call record(), this logs the root's address without reading
// the memory behind it. The module gets 1 whenever the call returns at all, since a failure leaves
// through serve().
std::int32_t PANEL_STDCALL op_list_query(StaticImageElement* root) {
    serve([&](GaugeHost& h) { h.record(Operation::list_query, {word(root)}); });
    return 1;
}
std::int32_t PANEL_STDCALL op_list_install(StaticImageElement* root, std::uint32_t handle) {
    serve([&](GaugeHost& h) { h.on_list_install(root, handle); });
    return 1;
}
std::int32_t PANEL_STDCALL op_list_initialize(StaticImageElement* root) {
    serve([&](GaugeHost& h) { h.record(Operation::list_initialize, {word(root)}); });
    return 1;
}
std::int32_t PANEL_STDCALL op_list_update(StaticImageElement* root) {
    serve([&](GaugeHost& h) { h.on_list_update(root); });
    return 1;
}
std::int32_t PANEL_STDCALL op_list_generate(StaticImageElement* root, std::uint32_t phase) {
    serve([&](GaugeHost& h) { h.record(Operation::list_generate, {word(root), phase}); });
    return 1;
}
std::int32_t PANEL_STDCALL op_list_plot(StaticImageElement* root) {
    serve([&](GaugeHost& h) { h.record(Operation::list_plot, {word(root)}); });
    return 1;
}
std::int32_t PANEL_STDCALL op_list_kill(StaticImageElement* root) {
    serve([&](GaugeHost& h) { h.record(Operation::list_kill, {word(root)}); });
    return 1;
}
std::int32_t PANEL_STDCALL op_mouse_list_install(MouseRect* list, GaugeHeader* header,
                                                 Point* size) {
    serve([&](GaugeHost& h) { h.on_mouse_list_install(list, header, size); });
    return 1;
}
std::int32_t PANEL_STDCALL op_mouse_list_register(MouseRect* list, GaugeHeader* header) {
    serve([&](GaugeHost& h) {
        // Recorded first: if record() refuses the call, the registered flag stays as it was. The
        // list given here is just logged; clicks use the one from mouse_list_install.
        h.record(Operation::mouse_list_register, {word(list), word(header)});
        h.on_mouse_list_register(true);
    });
    return 1;
}
std::int32_t PANEL_STDCALL op_mouse_list_unregister(MouseRect* list, GaugeHeader* header) {
    serve([&](GaugeHost& h) {
        h.record(Operation::mouse_list_unregister, {word(list), word(header)});
        h.on_mouse_list_register(false);
    });
    return 1;
}
std::int32_t PANEL_STDCALL op_trigger_event(std::uint32_t event_id, std::int32_t value) {
    serve([&](GaugeHost& h) { h.on_trigger_event(event_id, value); });
    return 1;
}
// Does the same as op_var_lookup apart from the name in the log: both fill in the variable's
// current value.
std::int32_t PANEL_STDCALL op_var_initialize(ModuleVar* var) {
    serve([&](GaugeHost& h) {
        h.record(Operation::var_initialize, {word(var)});
        h.on_var_refresh(var);
    });
    return 1;
}
std::int32_t PANEL_STDCALL op_var_lookup(ModuleVar* var) {
    serve([&](GaugeHost& h) {
        h.record(Operation::var_lookup, {word(var)});
        h.on_var_refresh(var);
    });
    return 1;
}

// Every slot that is not an operation gets its own stub. The stub cannot
// return: it does not know how many arguments the caller pushed.
template <unsigned Slot> std::int32_t PANEL_STDCALL unknown_slot() {
    char message[160];
    std::snprintf(message, sizeof message,
                  "the module called slot %u of the host table, which is not an operation", Slot);
    // Logged before the call is abandoned, so the log still shows which slot was used. If serve()
    // itself fails, its message is the one reported.
    serve([&](GaugeHost& h) { h.record(Operation::unknown_slot, {Slot}); });
    abandon_module_call(message);
}

template <unsigned... Slots>
void fill_unknown_slots(HostTable& table, std::integer_sequence<unsigned, Slots...>) {
    // Views the table as an array of pointers; the fold then stores a separate unknown_slot
    // instantiation at each index, so a stub knows its own number.
    void** slots = reinterpret_cast<void**>(&table);
    ((slots[Slots] = reinterpret_cast<void*>(&unknown_slot<Slots>)), ...);
}

HostTable make_table() {
    HostTable host_table{};
    // Must come before the assignments below, which replace the stubs of the known operations.
    // Filling afterwards would overwrite them.
    fill_unknown_slots(host_table, std::make_integer_sequence<unsigned, HostTable::kSlots>{});
    panel::HostServices& table = host_table.services;
    table.list_query = op_list_query;
    table.list_install = op_list_install;
    table.list_initialize = op_list_initialize;
    table.list_update = op_list_update;
    table.list_generate = op_list_generate;
    table.list_plot = op_list_plot;
    table.list_kill = op_list_kill;
    table.mouse_list_install = op_mouse_list_install;
    table.mouse_list_register = op_mouse_list_register;
    table.mouse_list_unregister = op_mouse_list_unregister;
    table.trigger_event = op_trigger_event;
    table.var_initialize = op_var_initialize;
    table.var_lookup = op_var_lookup;
    return host_table;
}

} // namespace

GaugeHost* serving_host() {
    return current_host;
}
// Must be set on the thread that runs the module code, before that code calls an operation.
void set_serving_host(GaugeHost* host) {
    current_host = host;
}

std::string_view operation_name(Operation operation) {
    switch (operation) {
    case Operation::list_query:
        return "list_query";
    case Operation::list_install:
        return "list_install";
    case Operation::list_initialize:
        return "list_initialize";
    case Operation::list_update:
        return "list_update";
    case Operation::list_generate:
        return "list_generate";
    case Operation::list_plot:
        return "list_plot";
    case Operation::list_kill:
        return "list_kill";
    case Operation::mouse_list_install:
        return "mouse_list_install";
    case Operation::mouse_list_register:
        return "mouse_list_register";
    case Operation::mouse_list_unregister:
        return "mouse_list_unregister";
    case Operation::trigger_event:
        return "trigger_event";
    case Operation::var_initialize:
        return "var_initialize";
    case Operation::var_lookup:
        return "var_lookup";
    case Operation::unknown_slot:
        return "unknown slot";
    }
    // Reached only by a value that is none of the enumerators above.
    return "?";
}

// Arguments are shown as raw words, so a negative event value appears as its unsigned 32-bit
// pattern: -1 was stored as 0xFFFFFFFF.
std::string to_string(const HostCall& call) {
    std::string text(operation_name(call.operation));
    text += '(';
    for (std::size_t i = 0; i < call.arguments.size(); ++i)
        text += (i ? ", " : "") + hex(call.arguments[i], 8);
    return text + ')';
}

// The module receives a pointer into this object, so the object must stay at its address while the
// module may call the host.
GaugeHost::GaugeHost(GaugeModule& module) : module_(module), table_(make_table()) {
    module_.import_table().services = &table_.services;
}

GaugeHost::~GaugeHost() {
    // Cleared only if it still points to this host's table; another host may have put its own
    // there since, and that one must stay.
    if (module_.import_table().services == &table_.services)
        module_.import_table().services = nullptr;
}

// Serves the routines that need no argument, whose lambdas capture nothing and so convert to a
// plain function pointer. Those with an argument pass a capturing lambda to run_module_code
// directly.
void GaugeHost::call_routine(void (*routine)(GaugeHost&)) {
    run_module_code([&] { routine(*this); });
}

void GaugeHost::query() {
    call_routine([](GaugeHost& h) { h.module().header().gauge_query(); });
}
void GaugeHost::install() {
    // Without an explicit handle the module's own handle is passed as the place to find resources.
    install(word(module_.handle()));
}
void GaugeHost::install(std::uint32_t resource_handle) {
    run_module_code([&] { module_.header().gauge_install(resource_handle); });
}
void GaugeHost::initialize() {
    call_routine([](GaugeHost& h) { h.module().header().gauge_initialize(); });
}
void GaugeHost::update() {
    call_routine([](GaugeHost& h) { h.module().header().gauge_update(); });
}
void GaugeHost::generate(std::uint32_t phase) {
    run_module_code([&] { module_.header().gauge_generate(phase); });
}
void GaugeHost::draw() {
    call_routine([](GaugeHost& h) { h.module().header().gauge_draw(); });
}
void GaugeHost::kill() {
    call_routine([](GaugeHost& h) { h.module().header().gauge_kill(); });
}

// A token that was never set reads as 0.0 and is not added to the map.
double GaugeHost::variable(std::uint32_t token) const {
    auto found = variables_.find(token);
    return found == variables_.end() ? 0.0 : found->second;
}

// Variables, element states and lent buffers are kept. Must not run during click(), which holds an
// index into events_.
void GaugeHost::clear_log() {
    calls_.clear();
    events_.clear();
}

// Null until an update has reached the element.
const ElementState* GaugeHost::state(const panel::ElementHeader* element) const {
    auto found = states_.find(element);
    return found == states_.end() ? nullptr : &found->second;
}

const panel::ImageRecord* GaugeHost::image(const panel::StaticImageElement* element) const {
    auto found = images_.find(element);
    return found == images_.end() ? nullptr : found->second.get();
}

const TextBuffer* GaugeHost::text_buffer(const panel::StringElement* element) const {
    auto found = text_buffers_.find(element);
    return found == text_buffers_.end() ? nullptr : found->second.get();
}

void GaugeHost::record(Operation operation, std::vector<std::uint32_t> arguments) {
    // Callbacks may look up variables and send events; the list operations
    // would change the tree the host is walking.
    const bool callback_may_call =
        operation == Operation::trigger_event || operation == Operation::var_initialize ||
        operation == Operation::var_lookup || operation == Operation::unknown_slot;
    // Asks whether that particular call is still running instead of testing a flag: a fault in a
    // callback can skip the reset in on_list_update, and a stale id must not block later calls.
    // The throw comes before the push, so a refused operation is not logged.
    if (!callback_may_call && guarded_call_running(update_call_))
        throw ModuleFault("a callback called " + std::string(operation_name(operation)) +
                          " while the host was serving list_update");
    calls_.push_back({operation, std::move(arguments)});
}

void GaugeHost::on_trigger_event(std::uint32_t event_id, std::int32_t value) {
    record(Operation::trigger_event, {event_id, static_cast<std::uint32_t>(value)});
    events_.push_back({event_id, value});
}

void GaugeHost::on_list_install(panel::StaticImageElement* root, std::uint32_t handle) {
    record(Operation::list_install, {word(root), handle});
    for (const TreeNode& node : walk_element_tree(module_, &root->header)) {
        // The walk has checked this record, but a pointer written into an earlier element may have
        // changed it if the module's records overlap.
        check_element_record(module_, node.element);
        if (node.element->kind == panel::kStaticImage) {
            auto& element = element_as<panel::StaticImageElement>(node.element);
            // Keyed by the element's address, so installing again reuses the record. The
            // unique_ptr keeps the record at one address however the map grows, since the module
            // holds a pointer to it.
            auto& image = images_[&element];
            if (!image)
                image = std::make_unique<panel::ImageRecord>();
            // The size is read from the resource; the renderer loads the pictures it draws.
            if (const auto bitmap = module_.bitmap_resource(element.header.bitmap_id))
                image->size = {bitmap->width, bitmap->height};
            else
                problems_.push_back("the module has no bitmap " +
                                    std::to_string(element.header.bitmap_id) + " for the " +
                                    describe_element(element.header));
            // Also set when the bitmap is missing: that is noted as a problem, not a fault, and
            // the element still gets a record.
            element.image = image.get();
        } else if (node.element->kind == panel::kString) {
            lend_text_buffer(element_as<panel::StringElement>(node.element));
        }
    }
}

TextBuffer& GaugeHost::lend_text_buffer(panel::StringElement& element) {
    if (element.character_count > kMaxCharacterCount)
        throw ModuleFault(describe_element(element.header) + " asks for " +
                          std::to_string(element.character_count) + " characters");
    auto& buffer = text_buffers_[&element];
    if (!buffer)
        buffer = std::make_unique<TextBuffer>();
    // One more for the terminating null. For a count of 10 the capacity is 11: bytes 0 to 10
    // become zero, and the guard bytes start at index 11.
    buffer->capacity = element.character_count + 1;
    buffer->bytes.assign(buffer->capacity + TextBuffer::kGuardBytes,
                         static_cast<char>(TextBuffer::kGuardByte));
    std::fill_n(buffer->bytes.begin(), buffer->capacity, '\0');
    // Written on each call, because assign() may have moved the storage.
    element.text = buffer->bytes.data();
    return *buffer;
}

void GaugeHost::refresh(panel::ModuleVar& var) const {
    // Token 0 means the variable is not tied to a host value, so what the module stored there
    // stays.
    if (var.token != 0)
        var.value = variable(var.token);
}

void GaugeHost::on_var_refresh(panel::ModuleVar* var) {
    // The pointer comes straight from the module and refresh() writes through it without a test of
    // its own. In update_element the variables lie inside a record that was already checked.
    if (!module_.writable(var, sizeof *var))
        throw ModuleFault("a module variable at " + hex(var) +
                          " lies outside the module's writable memory");
    refresh(*var);
}

// Null passes, as an element without a callback shows its variable's value.
void GaugeHost::check_callback(const void* callback, const panel::ElementHeader& element) const {
    if (callback && !module_.contains(callback, 1))
        throw ModuleFault("the callback of the " + describe_element(element) +
                          " points outside the module");
}

void GaugeHost::on_list_update(panel::StaticImageElement* root) {
    record(Operation::list_update, {word(root)});
    // Set after record(), which would otherwise refuse this very list_update. From here until the
    // reset, a list operation from a callback throws, a nested list_update included.
    update_call_ = guarded_call_id();
    // The nodes are collected before the first callback runs, so a callback that edits a list does
    // not change which elements this pass visits.
    for (const TreeNode& node : walk_element_tree(module_, &root->header))
        update_element(node.element);
    // Lets the module call list operations again later in the same guarded call.
    update_call_ = 0;
}

void GaugeHost::update_element(panel::ElementHeader* element) {
    check_element_record(module_, element); // an earlier callback may have changed it
    ElementState& state = states_[element];
    // The variable is refreshed before the callback, which gets a pointer to it and may read the
    // value. With no callback, that value is the result.
    auto element_callback = [&](panel::ElementCallback callback, panel::ModuleVar& var) {
        check_callback(reinterpret_cast<const void*>(callback), *element);
        refresh(var);
        state.value = callback ? callback(&var) : var.value;
    };
    switch (element->kind) {
    case panel::kNeedle: {
        auto& needle = element_as<panel::NeedleElement>(element);
        element_callback(needle.callback, needle.var);
        break;
    }
    case panel::kIcon: {
        auto& icon = element_as<panel::IconElement>(element);
        element_callback(icon.callback, icon.var);
        break;
    }
    case panel::kSlider: {
        auto& slider = element_as<panel::SliderElement>(element);
        element_callback(slider.x.callback, slider.x.var);
        // Both axes go through state.value, so x is saved before y replaces it. If x gives 3 and y
        // gives 7, x_value ends as 3 and value as 7.
        state.x_value = state.value;
        element_callback(slider.y.callback, slider.y.var);
        break;
    }
    case panel::kString: {
        auto& text = element_as<panel::StringElement>(element);
        check_callback(reinterpret_cast<const void*>(text.callback), *element);
        for (auto& var : text.vars)
            refresh(var);
        // Lent afresh on each update: this clears the old text, restores the guard bytes and
        // resets the text pointer in case the module changed it.
        TextBuffer& buffer = lend_text_buffer(text);
        state.value = text.callback ? text.callback(text.vars[0].value) : text.vars[0].value;
        // Checked before the text is used. With a capacity of 11, a write to index 11 changes a
        // guard byte and is reported, unless it stores the guard value itself.
        const bool guard_intact = std::all_of(
            buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.capacity), buffer.bytes.end(),
            [](char c) { return static_cast<unsigned char>(c) == TextBuffer::kGuardByte; });
        if (!guard_intact)
            throw ModuleFault("the callback of the " + describe_element(*element) +
                              " wrote past the end of its " + std::to_string(buffer.capacity) +
                              "-byte text buffer");
        // The length is bounded because the callback may fill the whole buffer and leave no null;
        // 11 bytes without one give 11 characters.
        state.text.assign(buffer.bytes.data(), strnlen(buffer.bytes.data(), buffer.capacity));
        break;
    }
    // Other kinds have no callback here, but their state entry now exists.
    default:
        break;
    }
}

// The pointers are stored unread, and the header is just logged. Clicks also need a
// mouse_list_register call.
void GaugeHost::on_mouse_list_install(panel::MouseRect* list, panel::GaugeHeader* header,
                                      panel::Point* size) {
    record(Operation::mouse_list_install, {word(list), word(header), word(size)});
    mouse_list_ = list;
    mouse_size_point_ = size;
}

void GaugeHost::on_mouse_list_register(bool registered) {
    mouse_registered_ = registered;
}

MouseAreas GaugeHost::mouse_areas() const {
    if (!mouse_list_ || !mouse_registered_)
        throw HostError("the gauge has no mouse areas registered");
    return MouseAreas(module_, mouse_list_);
}

ClickResult GaugeHost::click(int x, int y) {
    const MouseAreas areas = mouse_areas();
    ClickResult result;
    const MouseArea* hit = areas.hit(x, y);
    if (!hit)
        return result;
    result.hit = *hit;
    // An index, not an iterator: the handler may trigger events, and growing the vector would
    // invalidate an iterator.
    const std::size_t first_event = events_.size();
    const panel::MouseRect& row = *hit->row;
    // The area's own event is added before the handler runs, so it precedes those the handler
    // sends.
    if (row.kind == panel::kMouseArea && row.event_id != 0)
        events_.push_back({row.event_id, 0, EventSource::area});
    if (row.kind == panel::kMouseArea && row.handler) {
        // Relative to the area's box: a click at (120, 45) in a box at (100, 40) gives (20, 5).
        result.handler_position = {x - hit->box.x, y - hit->box.y};
        // The handler gets a pointer to a copy, so a write through it leaves the reported position
        // unchanged.
        panel::MousePosition position = result.handler_position;
        run_module_code([&] { row.handler(&position, row.mouse_flags); });
    }
    // Copies what this click added. With 3 events before, one from the area and 2 from the
    // handler, the result holds the last 3 of 6.
    result.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(first_event), events_.end());
    return result;
}

} // namespace host
