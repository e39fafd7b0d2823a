// The watchdog: a thread of its own that stops a module call which has run
// too long. It stops a call only while it runs module code, as if the module
// had faulted; a call that stays in host or system code past a grace ends the
// process with one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>

namespace host {

// Watches the outermost guarded call of this thread while it lives.
class WatchedScope {
  public:
    WatchedScope();
    ~WatchedScope();
    WatchedScope(const WatchedScope&) = delete;
    WatchedScope& operator=(const WatchedScope&) = delete;

  private:
    void* slot_ = nullptr;
};

// Runs `body` (the Windows loader running a library's entry point) under
// the watchdog. It cannot be abandoned, since the loader holds its lock
// meanwhile: if it does not return, the process ends with a message once the
// limit and kUnstoppableGrace have passed.
void run_watched_load(void (*body)(void*), void* context);

template <class Body> void watched_load(Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    run_watched_load([](void* context) { (*static_cast<Callable*>(context))(); }, &body);
}

// Called by the host as module code enters a host operation: stops the call
// there if the watchdog found it hung while it was running host code.
void stop_if_hung();

// How long one outermost guarded call may run before the watchdog stops it
// as hung, unless set_module_call_limit says otherwise.
inline constexpr std::chrono::milliseconds kModuleCallLimit{5000};
// How much longer a hung call that runs host code, where it cannot be
// stopped, may go on before the watchdog ends the process.
inline constexpr std::chrono::milliseconds kUnstoppableGrace{5000};

void set_module_call_limit(std::chrono::milliseconds limit);

// Where module code lives. A hung call is stopped only while it runs module
// code: stopping host code could leave a lock of the runtime held.
void add_module_image(std::uintptr_t begin, std::uintptr_t end);
void remove_module_image(std::uintptr_t begin);
// The start of the loaded module image that holds `address`, or 0. Takes no
// lock and allocates nothing: a handler of a fault may ask.
std::uintptr_t module_image_holding(std::uintptr_t address);

// The start of a line the process prints as it ends because module code
// cannot be stopped: the program's name ("gauge-host: ") and what it works
// on (a module's or a panel's file followed by ": ", or nothing).
void set_last_resort_prefix(const std::string& program, const std::string& subject);
// The program's part, kept as set: it is read where nothing may allocate.
const char* last_resort_program_prefix();

} // namespace host
