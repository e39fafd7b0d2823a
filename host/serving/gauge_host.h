// The host side of a gauge module: the operations table the module calls,
// the variable store, the records the host keeps for the module's elements,
// and a log of every call the module made.
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "element_host.h"
#include "element_tree.h"
#include "gauge_module.h"
#include "guard.h"
#include "host_services.h"
#include "module_call.h"
#include "mouse_areas.h"
#include "operations.h"
#include "page_guarded_bytes.h"
#include "record_check.h"

namespace host {

class ContractWatch;
class RenderCache;

// Calls to a slot that is no operation, and the operations of operations.h.
enum class Operation {
    unknown_slot, // the one argument is the slot number
#define GAUGE_HOST_OPERATION_ENUMERATOR(slot, name, handler) name,
    GAUGE_HOST_OPERATIONS(GAUGE_HOST_OPERATION_ENUMERATOR)
#undef GAUGE_HOST_OPERATION_ENUMERATOR
};

std::string_view operation_name(Operation operation);

// The 32-bit arguments of a call, in order: no operation takes more than
// four, and a call logged every frame allocates nothing for them.
class CallArguments {
  public:
    static constexpr std::size_t kMost = 4;
    CallArguments() = default;
    CallArguments(std::initializer_list<std::uint32_t> words) {
        if (words.size() > kMost)
            throw std::length_error("a host call takes at most 4 arguments");
        std::copy(words.begin(), words.end(), words_.begin());
        count_ = words.size();
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::uint32_t operator[](std::size_t i) const { return words_[i]; }
    std::uint32_t at(std::size_t i) const {
        if (i >= count_)
            throw std::out_of_range("no host call argument " + std::to_string(i));
        return words_[i];
    }
    const std::uint32_t* begin() const { return words_.data(); }
    const std::uint32_t* end() const { return words_.data() + count_; }
    bool operator==(const CallArguments& other) const {
        return std::equal(begin(), end(), other.begin(), other.end());
    }

  private:
    std::array<std::uint32_t, kMost> words_{};
    std::size_t count_ = 0;
};

// One call of the module into the host, with its 32-bit arguments in order.
struct HostCall {
    Operation operation;
    CallArguments arguments;
    bool operator==(const HostCall&) const = default;
};
std::string to_string(const HostCall& call);

template <class T> std::uint32_t word(T* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Who sent an event: a module's handler through trigger_event, or the host
// for a mouse area that carries the event id itself.
enum class EventSource { module, area };

struct SentEvent {
    std::uint32_t event_id;
    std::int32_t value;
    EventSource source = EventSource::module;
    bool operator==(const SentEvent&) const = default;
};

// What a click at a point of the background did.
struct ClickResult {
    std::optional<MouseArea> hit;            // the innermost group or area under the point
    panel::MousePosition handler_position{}; // what the area's handler was given
    std::vector<SentEvent> events;
};

// The operations table the host hands out, with spare slots past the last
// operation so that a call beyond the table is reported like any other call
// to a slot that is not an operation.
struct HostTable {
    static constexpr unsigned kSlots = 64;
    panel::HostServices services;
    void* spare_slots[kSlots - panel::kHostServicesSlots];
};
static_assert(offsetof(HostTable, spare_slots) == sizeof(panel::HostServices));

// The host's variables by token. Hosts may share one, as the gauges of a
// panel do in the simulator.
using VariableStore = std::map<std::uint32_t, double>;

class GaugeHost final : public ElementHost {
  public:
    // Stores the host's operations table into the module's ImportTable.
    // Without a store the host keeps one of its own.
    explicit GaugeHost(GaugeModule& module, std::shared_ptr<VariableStore> variables = nullptr);
    ~GaugeHost();
    GaugeHost(const GaugeHost&) = delete;
    GaugeHost& operator=(const GaugeHost&) = delete;

    GaugeModule& module() const override { return module_; }
    panel::HostServices& services() { return tables_.back()->services; }
    // Hands the module a new operations table in place of the one it holds:
    // every slot of the old one then reports a call as a fault, so that a
    // module that kept the table's address instead of reading ImportTable
    // again is caught at its next call.
    void move_services();
    // Moves the table at every host call the module makes, to catch a
    // routine that reads it once for several calls.
    void move_services_at_each_call(bool on) { move_at_each_call_ = on; }
    // Stores another element into the module's root variable, as a host
    // that checks whether every routine reads it again may.
    void set_root_variable(panel::StaticImageElement* root);

    // From now on watches the records and the events sent against the
    // contract (contract_watch.h).
    void watch_contract();
    const ContractWatch* contract_watch() const { return watch_.get(); }

    // The lifecycle routines of the gauge header. Each throws ModuleFault
    // when the module faults or hands the host something it cannot use.
    void query();
    void install(); // with the module's own handle
    void install(std::uint32_t resource_handle);
    void initialize();
    void update();
    void generate(std::uint32_t phase);
    void draw();
    void kill();

    // Runs module code (a callback, a handler) with this host serving it.
    template <class Body> void run_module_code(Body&& body) { run_callee(nullptr, body); }
    // Calls one function of the module with this host serving it, held to
    // the calling convention, and returns its result.
    template <class Function, class... Arguments>
    auto run_module_code(const Callee& callee, Function function, Arguments... arguments);

    void set_variable(std::uint32_t token, double value) { (*variables_)[token] = value; }
    double variable(std::uint32_t token) const;
    // The whole variable store, for a model that changes several variables.
    VariableStore& variables() { return *variables_; }

    // The module's calls since the last clear_log(), oldest first. A long
    // run keeps the latest: past kMaxLoggedCalls the older half is dropped.
    static constexpr std::size_t kMaxLoggedCalls = 16384;
    const std::vector<HostCall>& calls() const { return calls_; }
    const std::vector<SentEvent>& events() const { return events_; }
    void clear_log();

    const ElementState* state(const panel::ElementHeader* element) const;
    // The image record list_install set for a static image: its bitmap's size.
    const panel::ImageRecord* image(const panel::StaticImageElement* element) const;
    // Sets the size in the root's image record, as a host that shows the
    // gauge at another size does; throws HostError before list_install.
    void set_background_size(panel::Point size);
    const TextBuffer* text_buffer(const panel::StringElement* element) const;

    panel::MouseRect* mouse_list() const { return mouse_list_; }
    panel::Point* mouse_size_point() const { return mouse_size_point_; }
    bool mouse_list_registered() const { return mouse_registered_; }
    // Whether a mouse list is installed and registered, so that mouse_areas() has areas to give.
    bool has_mouse_areas() const { return mouse_list_ && mouse_registered_; }
    // The registered mouse areas; throws HostError when there are none.
    MouseAreas mouse_areas() const;
    // Clicks a point of the background: an area's event is sent by the host,
    // an area's handler is called with the point relative to the area's box.
    // A scale other than 1 clicks the gauge as drawn at that size: the point
    // and the boxes are in the scaled pixels.
    ClickResult click(int x, int y, MouseScale scale = {});

    // Things the host noticed but could work around, such as a bitmap the
    // module lacks.
    const std::vector<std::string>& problems() const { return problems_; }

    // What the module's functions left changed that they must keep (registers,
    // the floating-point control, the direction flag, the stack), one line
    // each, once for each function and kind of change: the host repaired it.
    const std::vector<std::string>& warnings() const { return warnings_; }
    void note_breach(const Callee& callee, const ConventionBreach& breach);

    // What the renderer keeps between frames for this module (render_cache.h).
    RenderCache& render_cache();

    // The work of the operations (operations.cpp), after the call is logged.
    void record(Operation operation, CallArguments arguments);
    void on_list_install(panel::StaticImageElement* root, std::uint32_t handle);
    void on_list_update(panel::StaticImageElement* root);
    void on_mouse_list_install(panel::MouseRect* list, panel::GaugeHeader* header,
                               panel::Point* size);
    void on_mouse_list_register(bool registered);
    void on_var_refresh(panel::ModuleVar* var);
    void on_trigger_event(std::uint32_t event_id, std::int32_t value);

    // What the element kinds ask of the host (element_host.h), each given the node of a walk:
    // the record as checked, and where the host writes into it.
    // Sets the static image's image record: its bitmap's size.
    void lend_image(const TreeNode& node) override;
    // A text buffer of the element's character count, cleared, with fresh guard bytes.
    TextBuffer& lend_text_buffer(const TreeNode& node) override;
    // The variable's value from the store; a variable without a token keeps its own.
    void refresh(panel::ModuleVar& var) const override;
    // Stores a value into a module variable, as a refresh does: the host's
    // field, which the module's code never writes.
    void store_value(panel::ModuleVar& var, double value) const;
    // Throws ModuleFault for a callback outside the module.
    void check_callback(const void* callback, const panel::ElementHeader& element) const override;
    // The callback's result for the refreshed variable, or the variable's
    // value without a callback. The callback is the checked copy's; the
    // variable is the module's own, which the callback is handed.
    double callback_value(const panel::ElementHeader& element, panel::ElementCallback callback,
                          panel::ModuleVar& var) override;
    double probe_callback(const panel::ElementHeader& element, panel::ElementCallback callback,
                          panel::ModuleVar& var, double value) override;

    // Room for the element tree a frame's drawing walks (render/).
    std::vector<TreeNode>& drawn_nodes() { return drawn_nodes_; }

  private:
    template <class Routine, class... Arguments>
    void call_routine(const char* role, Routine panel::GaugeHeader::*routine,
                      Arguments... arguments);
    // Runs module code that `callee` names (null: unnamed), then checks what
    // the host reads next and what the watch keeps.
    template <class Body> void run_callee(const Callee* callee, Body&& body);
    void after_module_code(const Callee* callee);

    GaugeModule& module_;
    // The table the module holds last; those it held before, each of whose
    // slots reports a call as a fault, are kept so that no address comes back.
    std::vector<std::unique_ptr<HostTable>> tables_;
    bool move_at_each_call_ = false;
    std::unique_ptr<ContractWatch> watch_;
    std::shared_ptr<VariableStore> variables_;
    std::vector<HostCall> calls_;
    std::vector<SentEvent> events_;
    std::map<const panel::ElementHeader*, ElementState> states_;
    std::map<const panel::StaticImageElement*, std::unique_ptr<panel::ImageRecord>> images_;
    std::map<const panel::StringElement*, std::unique_ptr<TextBuffer>> text_buffers_;
    panel::MouseRect* mouse_list_ = nullptr;
    panel::Point* mouse_size_point_ = nullptr;
    bool mouse_registered_ = false;
    std::vector<std::string> problems_;
    std::vector<std::string> warnings_;
    // Whom each warning named, as the Callee gave it: a breach repeated every
    // frame is told apart without making its text again.
    std::set<std::tuple<std::string_view, const void*, const void*, ConventionBreach::Kind>>
        warned_;
    std::unique_ptr<RenderCache> render_cache_;
    std::uint64_t update_call_ = 0;       // the guarded call in which list_update runs callbacks
    std::vector<TreeNode> updated_nodes_; // room kept from one update to the next
    std::vector<TreeNode> checked_nodes_; // and from one record check to the next
    std::vector<TreeNode> drawn_nodes_;   // and from one frame's drawing to the next
};

// A module loaded from a file under a host of its own.
struct LoadedGauge {
    explicit LoadedGauge(const std::filesystem::path& file,
                         std::shared_ptr<VariableStore> variables = nullptr)
        : module(file), host(module, std::move(variables)) {}
    GaugeModule module;
    GaugeHost host;
};

// The host serving the module code that runs now on this thread.
GaugeHost* serving_host();
void set_serving_host(GaugeHost* host);

template <class Body> void GaugeHost::run_callee(const Callee* callee, Body&& body) {
    GaugeHost* outer = serving_host();
    set_serving_host(this);
    try {
        check_header(module_); // the routine pointers may have changed since the load
        guarded(body);
        after_module_code(callee);
    } catch (...) {
        set_serving_host(outer);
        throw;
    }
    set_serving_host(outer);
}

template <class Function, class... Arguments>
auto GaugeHost::run_module_code(const Callee& callee, Function function, Arguments... arguments) {
    using Result = decltype(function(arguments...));
    if constexpr (std::is_void_v<Result>) {
        run_callee(&callee, [&] { checked_call(&callee, function, arguments...); });
    } else {
        Result result{};
        run_callee(&callee, [&] { result = checked_call(&callee, function, arguments...); });
        return result;
    }
}

} // namespace host
