/*
 * Serves one gauge module: hands it a table of operations, runs its routines, callbacks and
 * handlers, and does the work the module calls back for. Lifecycle routines and mouse handlers run
 * through run_callee, which makes this host the thread's serving one, checks the header, runs the
 * code under a guard, then checks the records and compares the watch. Calls from the module are
 * logged by record, and the on_ methods do their work. Image records and text buffers lent to the
 * module stay owned by maps here. A host write into watched module memory must be followed by
 * host_wrote, or the next compare reports it as the module's.
 */
#include "gauge_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "contract_watch.h"
#include "element_kinds.h"
#include "element_tree.h"
#include "errors.h"
#include "guard.h"
#include "hex.h"
#include "module_call.h"
#include "operations.h"
#include "record_check.h"
#include "render_cache.h"
#include "thread_slot.h"

namespace host {

namespace {

ThreadSlot<GaugeHost>& current_host() {
    static ThreadSlot<GaugeHost> slot;
    return slot;
}

} // namespace

GaugeHost* serving_host() {
    return current_host().get();
}
void set_serving_host(GaugeHost* host) {
    current_host().set(host);
}

std::string to_string(const HostCall& call) {
    std::string text(operation_name(call.operation));
    text += '(';
    for (std::size_t i = 0; i < call.arguments.size(); ++i)
        text += (i ? ", " : "") + hex(call.arguments[i], 8);
    return text + ')';
}

namespace {

// Breaches go to the host serving the call. A C++ exception must not leave
// here: the sink runs between module code and its guard.
void note_breach_of_serving_host(const void* callee, const ConventionBreach& breach) {
    // With no host serving, the breach is dropped, as is one whose note throws.
    if (GaugeHost* host = serving_host()) {
        try {
            host->note_breach(*static_cast<const Callee*>(callee), breach);
        } catch (...) {
        }
    }
}

} // namespace

void GaugeHost::note_breach(const Callee& callee, const ConventionBreach& breach) {
    // The set is asked first, so a breach repeated every frame builds no text. The key keeps the
    // role as a view and not a copy, so the role's text must outlive this host; the roles given in
    // this file are literals.
    if (warned_.emplace(callee.role, callee.element, callee.area, breach.kind).second)
        warnings_.push_back(callee.name() + " " + describe(breach) + "; restored");
}

GaugeHost::GaugeHost(GaugeModule& module, std::shared_ptr<VariableStore> variables)
    : module_(module),
      variables_(variables ? std::move(variables) : std::make_shared<VariableStore>()) {
    set_breach_sink(&note_breach_of_serving_host);
    // Held by pointer, so that the address given to the module stays the same when tables_ grows
    // or shifts.
    tables_.push_back(std::make_unique<HostTable>());
    fill_host_table(*tables_.back());
    module_.import_table().services = &services();
}

GaugeHost::~GaugeHost() {
    // An unloaded module holds nothing of the host's any more.
    if (module_.handle() && module_.import_table().services == &services())
        module_.import_table().services = nullptr;
}

// Replaces the table in a fixed order: fill the new one, turn the old one stale, append, then
// store the new address. services() means the last table, so the append has to come before the
// ImportTable is written.
void GaugeHost::move_services() {
    // Beyond this many, the oldest table serves again.
    constexpr std::size_t kMostTables = 1024;
    std::unique_ptr<HostTable> next;
    if (tables_.size() >= kMostTables) {
        // Reusing the oldest bounds the memory when a table is moved at each call. Its address
        // comes back only after more than a thousand moves, and it is filled afresh before the
        // module sees it.
        next = std::move(tables_.front());
        tables_.erase(tables_.begin());
    } else {
        next = std::make_unique<HostTable>();
    }
    fill_host_table(*next);
    // The last entry is still the table the module holds, because the new one is not appended yet.
    fill_stale_host_table(*tables_.back());
    tables_.push_back(std::move(next));
    module_.import_table().services = &services();
    if (watch_)
        watch_->host_wrote(&module_.import_table().services, sizeof(void*));
}

void GaugeHost::set_root_variable(panel::StaticImageElement* root) {
    panel::StaticImageElement** variable = module_.header().root_variable;
    // Checked before the store, so that a read-only page ends in a HostError and not in an access
    // violation.
    if (!module_.writable(variable, sizeof *variable))
        throw HostError("the gauge's root variable lies in read-only memory");
    *variable = root;
    if (watch_)
        watch_->host_wrote(variable, sizeof *variable);
}

void GaugeHost::after_module_code(const Callee* callee) {
    check_records(module_, checked_nodes_); // what the host reads next must lie inside the module
    if (watch_)
        watch_->compare(callee);
}

namespace {

// Where module data lies in the module, for the watch's messages.
std::string module_place(const GaugeModule& module, const void* address) {
    return " at " + hex(module.relative_address(address));
}

// How many entries a list holds up to its end, the end included; 0 when it
// runs outside the module first.
template <class Entry, class Ends>
std::size_t entries_to_end(const GaugeModule& module, const Entry* list, std::size_t most,
                           Ends&& ends) {
    // An entry is read only after it is found to lie in the module. The name "Fuel" gives 5, its
    // closing zero included. A list with no end among the first `most` entries gives 0 too, and
    // the callers then watch none of it.
    for (std::size_t i = 0; i < most; ++i) {
        if (!module.contains(list + i, sizeof *list))
            return 0;
        if (ends(list[i]))
            return i + 1;
    }
    return 0;
}

} // namespace

void GaugeHost::watch_contract() {
    // A second call starts over: the earlier watch goes, and the breaches it gathered go with it.
    watch_ = std::make_unique<ContractWatch>();
    ContractWatch& watch = *watch_;
    // Data that does not lie wholly inside the module is passed over, since its bytes could not be
    // relied on to be readable.
    const auto add = [&](const void* address, std::size_t size, const std::string& what) {
        if (module_.contains(address, size))
            watch.watch(address, size, what + module_place(module_, address));
    };
    add(&module_.import_table(), sizeof(panel::ImportTable), "ImportTable");
    add(&module_.linkage(), sizeof(panel::Linkage), "Linkage");
    add(&module_.header(), sizeof(panel::GaugeHeader), "the gauge header");
    add(module_.header().root_variable, sizeof(void*), "the root variable");
    const char* name = module_.header().name;
    if (const std::size_t length = entries_to_end(module_, name, 256, [](char c) { return !c; }))
        add(name, length, "the gauge's name");
    std::vector<TreeNode> nodes;
    try {
        walk_element_tree(module_, &module_.root()->header, nodes);
    } catch (const HostError&) {
        return; // the records rules tell of it; there is nothing more to watch
    }
    // Sizes and list addresses come from the walk's checked copy, while the address watched is
    // that of the record in the module.
    for (const TreeNode& node : nodes) {
        const panel::ElementHeader& element = node.checked();
        const ElementKind& kind = element_kind(element.kind);
        const std::string described = "the " + describe_element(element);
        add(node.element, kind.record_size, described + "'s record");
        // The closing null is watched with the entries, so a module that lengthens its list by
        // writing over the end is noticed.
        if (const std::size_t entries = entries_to_end(module_, element.element_list, 4096,
                                                       [](const void* entry) { return !entry; }))
            add(element.element_list, entries * sizeof(void*), described + "'s element list");
        if (const std::size_t records =
                entries_to_end(module_, element.failure_list, 64,
                               [](const panel::FailureRecord& record) { return !record.key; }))
            add(element.failure_list, records * sizeof(panel::FailureRecord),
                described + "'s failure list");
        if (kind.table)
            if (const std::optional<ElementTable> table = kind.table(element))
                add(table->rows, table->row_size * table->row_count,
                    described + "'s " + table->name);
    }
}

// The routine is read inside the call, once the header is checked again.
template <class Routine, class... Arguments>
void GaugeHost::call_routine(const char* role, Routine panel::GaugeHeader::*routine,
                             Arguments... arguments) {
    const Callee callee{role};
    // This form of run_module_code names no callee to run_callee, so a record changed by a
    // lifecycle routine is told as written by "the module's code". The convention check gets the
    // routine's role through checked_call.
    run_module_code([&] { checked_call(&callee, module_.header().*routine, arguments...); });
}

void GaugeHost::query() {
    call_routine("gauge_query routine", &panel::GaugeHeader::gauge_query);
}
void GaugeHost::install() {
    install(word(module_.handle()));
}
void GaugeHost::install(std::uint32_t resource_handle) {
    call_routine("gauge_install routine", &panel::GaugeHeader::gauge_install, resource_handle);
}
void GaugeHost::initialize() {
    call_routine("gauge_initialize routine", &panel::GaugeHeader::gauge_initialize);
}
void GaugeHost::update() {
    call_routine("gauge_update routine", &panel::GaugeHeader::gauge_update);
}
void GaugeHost::generate(std::uint32_t phase) {
    call_routine("gauge_generate routine", &panel::GaugeHeader::gauge_generate, phase);
}
void GaugeHost::draw() {
    call_routine("gauge_draw routine", &panel::GaugeHeader::gauge_draw);
}
void GaugeHost::kill() {
    call_routine("gauge_kill routine", &panel::GaugeHeader::gauge_kill);
}

double GaugeHost::variable(std::uint32_t token) const {
    // Looked up with find and not with [], so asking for an unknown token gives 0.0 without adding
    // it to a store that other hosts may share.
    auto found = variables_->find(token);
    return found == variables_->end() ? 0.0 : found->second;
}

// Problems, warnings and breaches stay: they are told once each or gathered over the host's life,
// not per log.
void GaugeHost::clear_log() {
    calls_.clear();
    events_.clear();
}

RenderCache& GaugeHost::render_cache() {
    // Made at the first request, so a host that never draws does not pay for it.
    if (!render_cache_)
        render_cache_ = std::make_unique<RenderCache>(module_);
    return *render_cache_;
}

const ElementState* GaugeHost::state(const panel::ElementHeader* element) const {
    // Null until a list_update has walked the element. The key is the record's address in the
    // module, not that of a walk's copy.
    auto found = states_.find(element);
    return found == states_.end() ? nullptr : &found->second;
}

const panel::ImageRecord* GaugeHost::image(const panel::StaticImageElement* element) const {
    auto found = images_.find(element);
    return found == images_.end() ? nullptr : found->second.get();
}

void GaugeHost::set_background_size(panel::Point size) {
    auto found = images_.find(module_.root());
    if (found == images_.end())
        throw HostError("the gauge's background has no image record before it is installed");
    // The module reads this host-owned record through the pointer lend_image stored, so it sees
    // the new size without a write to its own memory and the watch needs no word. Another
    // list_install sets the size back to the bitmap's.
    found->second->size = size;
}

const TextBuffer* GaugeHost::text_buffer(const panel::StringElement* element) const {
    auto found = text_buffers_.find(element);
    return found == text_buffers_.end() ? nullptr : found->second.get();
}

void GaugeHost::record(Operation operation, CallArguments arguments) {
    // Moved while the module is still inside its call, so a routine that goes on with the address
    // it read before meets the stale table at its next call.
    if (move_at_each_call_)
        move_services();
    // Callbacks may look up variables and send events; the list operations
    // would change the tree the host is walking.
    const bool callback_may_call =
        operation == Operation::trigger_event || operation == Operation::var_initialize ||
        operation == Operation::var_lookup || operation == Operation::unknown_slot;
    // A refused call throws before it is logged, and the exception goes through the callback's
    // guard back to the update.
    if (!callback_may_call && guarded_call_running(update_call_))
        throw ModuleFault("a callback called " + std::string(operation_name(operation)) +
                          " while the host was serving list_update");
    // Erasing from the front shifts what remains, so half goes at once: 16384 entries become 8192,
    // and the next shift is 8192 calls away.
    if (calls_.size() >= kMaxLoggedCalls)
        calls_.erase(calls_.begin(), calls_.begin() + kMaxLoggedCalls / 2);
    calls_.push_back({operation, arguments});
}

void GaugeHost::on_trigger_event(std::uint32_t event_id, std::int32_t value) {
    // The source stays at its default, EventSource::module; click marks the events it sends itself
    // as area.
    events_.push_back({event_id, value});
    if (watch_) {
        // The module function that called: the innermost call into the module.
        const ModuleCallRecord* call = current_module_call();
        watch_->event_sent(call ? static_cast<const Callee*>(call->callee) : nullptr, event_id);
    }
}

void GaugeHost::on_list_install(panel::StaticImageElement* root, std::uint32_t) {
    // Kinds without an install step are skipped; the others get this host, from which they can
    // borrow an image record or a text buffer.
    for (const TreeNode& node : walk_element_tree(module_, &root->header))
        if (const auto install = element_kind(node.checked().kind).install)
            install(*this, node);
}

void GaugeHost::lend_image(const TreeNode& node) {
    const panel::ElementHeader& element = node.checked();
    // Keyed by the element's address in the module, so a repeated list_install finds the same
    // record and pointers to it held by the module stay good.
    auto& image = images_[reinterpret_cast<const panel::StaticImageElement*>(node.element)];
    if (!image)
        image = std::make_unique<panel::ImageRecord>();
    // The size is read from the resource; the renderer loads the pictures it draws.
    if (const auto bitmap = module_.bitmap_resource(element.bitmap_id))
        image->size = {bitmap->width, bitmap->height};
    else
        problems_.push_back("the module has no bitmap " + std::to_string(element.bitmap_id) +
                            " for the " + describe_element(element));
    // The pointer must go into the module's own record; a write to the walk's copy would never
    // reach the module.
    auto& in_module = element_as<panel::StaticImageElement>(node.element);
    in_module.image = image.get();
    if (watch_)
        watch_->host_wrote(&in_module.image, sizeof in_module.image);
}

TextBuffer& GaugeHost::lend_text_buffer(const TreeNode& node) {
    const panel::StringElement& element = node.record.string;
    auto& buffer = text_buffers_[reinterpret_cast<const panel::StringElement*>(node.element)];
    if (!buffer)
        buffer = std::make_unique<TextBuffer>();
    // A character count of 10 gives a capacity of 11, one for the closing zero. The guard bytes
    // follow the capacity, and only the first 11 bytes are then cleared.
    buffer->capacity = element.character_count + 1;
    buffer->bytes.assign(buffer->capacity + TextBuffer::kGuardBytes,
                         static_cast<char>(TextBuffer::kGuardByte));
    std::fill_n(buffer->bytes.begin(), buffer->capacity, '\0');
    auto& in_module = element_as<panel::StringElement>(node.element);
    // Stored at each call, because assign may have moved the bytes to a larger block.
    in_module.text = buffer->bytes.data();
    if (watch_)
        watch_->host_wrote(&in_module.text, sizeof in_module.text);
    return *buffer;
}

void GaugeHost::refresh(panel::ModuleVar& var) const {
    if (var.token != 0)
        store_value(var, variable(var.token));
}

// Pairs the write with its report to the watch, so callers changing a module variable should come
// through here.
void GaugeHost::store_value(panel::ModuleVar& var, double value) const {
    var.value = value;
    if (watch_)
        watch_->host_wrote(&var.value, sizeof var.value);
}

void GaugeHost::on_var_refresh(panel::ModuleVar* var) {
    // The address comes straight from the module, and the refresh below writes to it.
    if (!module_.writable(var, sizeof *var))
        throw ModuleFault("a module variable at " + hex(var) +
                          " lies outside the module's writable memory");
    // Module variables are not found by watch_contract; each joins the watch when the module first
    // refreshes it. The copy taken here holds the old value, and the refresh then brings it up to
    // date through host_wrote.
    if (watch_ && !watch_->watched(var))
        watch_->watch(var, sizeof *var, "the module variable" + module_place(module_, var));
    refresh(*var);
}

void GaugeHost::check_callback(const void* callback, const panel::ElementHeader& element) const {
    host::check_callback(module_, callback, element);
}

double GaugeHost::callback_value(const panel::ElementHeader& element,
                                 panel::ElementCallback callback, panel::ModuleVar& var) {
    check_callback(reinterpret_cast<const void*>(callback), element);
    refresh(var);
    const Callee callee{"callback", &element};
    // Calls through call_module and not run_callee, because this runs inside a module call already
    // being served; on_list_update compares the watch once the element is done.
    return callback ? call_module(&callee, callback, &var) : var.value;
}

double GaugeHost::probe_callback(const panel::ElementHeader& element,
                                 panel::ElementCallback callback, panel::ModuleVar& var,
                                 double value) {
    const double kept = var.value;
    store_value(var, value);
    // Puts the old value back even when the callback throws. With 20 in the variable and a probe
    // of 50, the callback sees 50, its result is kept, and the variable holds 20 again on return.
    struct Restore {
        const GaugeHost& host;
        panel::ModuleVar& var;
        double kept;
        ~Restore() { host.store_value(var, kept); }
    } restore{*this, var, kept};
    return run_module_code(Callee{"callback", &element}, callback, &var);
}

// Each callback runs under a guard of its own (call_module), so a fault in
// one unwinds this walk like any exception.
void GaugeHost::on_list_update(panel::StaticImageElement* root) {
    // While the callbacks run, a call to a list operation is refused (record).
    struct UpdateScope {
        // Cleared on every way out, including the unwinding of a fault, so that later list
        // operations are not taken for calls from a callback.
        std::uint64_t& call;
        ~UpdateScope() { call = 0; }
    } scope{update_call_};
    update_call_ = guarded_call_id();
    // Each element's callbacks and sizes are taken from the walk's copy: a
    // callback that rewrites a record takes effect from the next update.
    walk_element_tree(module_, &root->header, updated_nodes_);
    // The loop stands on a vector that each update refills, which is another reason why record
    // refuses a nested list_update.
    for (const TreeNode& node : updated_nodes_) {
        // Created at the element's first update and found again by its module address, so it
        // carries over from one update to the next.
        ElementState& state = states_[node.element];
        if (const auto update = element_kind(node.checked().kind).update) {
            update(*this, node, state);
            if (watch_) {
                // Comparing after each element lets the breach name this element's callback, and
                // not just the code that asked for the update.
                const Callee callee{"callback", &node.checked()};
                watch_->compare(&callee);
            }
        }
    }
}

void GaugeHost::on_mouse_list_install(panel::MouseRect* list, panel::GaugeHeader*,
                                      panel::Point* size) {
    // Both pointers lead into memory the module provides; nothing is copied, so later reads see
    // its current contents.
    mouse_list_ = list;
    mouse_size_point_ = size;
    if (watch_) {
        // The count includes the closing row. Rows are watched one by one so that a breach names
        // the row: two areas and an end give rows 0, 1 and 2.
        const std::size_t rows = entries_to_end(
            module_, list, 1024, [](const panel::MouseRect& row) { return !row.kind; });
        for (std::size_t i = 0; i < rows; ++i)
            watch_->watch(&list[i], sizeof *list,
                          "row " + std::to_string(i) + " of the mouse-area list" +
                              module_place(module_, &list[i]));
    }
}

void GaugeHost::on_mouse_list_register(bool registered) {
    mouse_registered_ = registered;
}

MouseAreas GaugeHost::mouse_areas() const {
    if (!has_mouse_areas())
        throw HostError("the gauge has no mouse areas registered");
    // Built from the module's list at each call, so a scale applied by one caller does not carry
    // over to another.
    return MouseAreas(module_, mouse_list_);
}

ClickResult GaugeHost::click(int x, int y, MouseScale scale) {
    MouseAreas areas = mouse_areas();
    // The boxes must be scaled before the hit test, since x and y are in scaled pixels.
    areas.scale(scale);
    ClickResult result;
    const MouseArea* hit = areas.hit(x, y);
    if (!hit)
        return result;
    result.hit = *hit;
    // Marks where this click's events begin. With 3 logged before, an area event and one from the
    // handler take places 3 and 4, and just those two are returned.
    const std::size_t first_event = events_.size();
    const panel::MouseRect& row = hit->row;
    // The area's own event goes first, ahead of what its handler sends. It does not pass through
    // on_trigger_event, so the watch does not judge it. A group under the point is reported as the
    // hit but sends nothing.
    if (row.kind == panel::kMouseArea && row.event_id != 0)
        events_.push_back({row.event_id, 0, EventSource::area});
    if (row.kind == panel::kMouseArea && row.handler) {
        // Relative to the scaled box: a click at (120, 90) on a box at (100, 80) gives (20, 10).
        result.handler_position = {x - hit->box.x, y - hit->box.y};
        // The handler gets a pointer to this copy, so whatever it writes there leaves the reported
        // position as it was given.
        panel::MousePosition position = result.handler_position;
        // Passing the row as the callee's area is what lets the watch accept events sent from
        // inside the handler.
        run_module_code(Callee{"mouse handler", nullptr, &row}, row.handler, &position,
                        row.mouse_flags);
    }
    result.events.assign(events_.begin() + static_cast<std::ptrdiff_t>(first_event), events_.end());
    return result;
}

} // namespace host
