// Calls into module code under a guard. A module may fault, trap on an
// undefined-behaviour check, raise an exception of its own, overflow the
// stack, call a host operation that does not exist or never return; none of
// that may crash or hang the host. The guard turns each into a ModuleFault
// thrown from the guarded call.
//
// A fault leaves module code by a long jump to the innermost guard, past
// every frame in between, so no host object with a destructor may stand
// between a guard and the module code it runs. Host code therefore calls
// module code only through call_module (or run_module_code), whose guard
// stands right around the call: a fault becomes an ordinary C++ exception
// before any host frame is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>

namespace host {

void run_guarded(void (*body)(void*), void* context);

// Runs `body` (which calls into the module) and throws ModuleFault when the
// module call is abandoned.
template <class Body> void guarded(Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    run_guarded([](void* context) { (*static_cast<Callable*>(context))(); }, &body);
}

// Calls a function of the module under a guard of its own and returns its
// result.
template <class Function, class... Arguments>
auto call_module(Function function, Arguments... arguments) {
    using Result = decltype(function(arguments...));
    Result result{};
    guarded([&] { result = function(arguments...); });
    return result;
}

// Runs `body` (the Windows loader running a library's entry point) under
// the watchdog. It cannot be abandoned, since the loader holds its lock
// meanwhile: if it does not return, the process ends with a message once the
// limit and a grace of 5 s have passed.
void run_watched_load(void (*body)(void*), void* context);

template <class Body> void watched_load(Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    run_watched_load([](void* context) { (*static_cast<Callable*>(context))(); }, &body);
}

// Leaves the innermost guarded call at once; the guard throws ModuleFault
// with this message. Host code between the guard and this call must hold no
// objects with destructors.
[[noreturn]] void abandon_module_call(const char* message);

bool inside_guarded_call();

// Called by the host as module code enters a host operation: stops the call
// there if the watchdog found it hung while it was running host code.
void stop_if_hung();

// A number that names the innermost guarded call of this thread (0 outside
// every call), and whether the call it names is still running on this thread.
std::uint64_t guarded_call_id();
bool guarded_call_running(std::uint64_t id);

// How long one outermost guarded call may run before the watchdog stops it
// as hung.
void set_module_call_limit(std::chrono::milliseconds limit);

// Where module code lives. A hung call is stopped only while it runs module
// code: stopping host code could leave a lock of the runtime held.
void add_module_image(std::uintptr_t begin, std::uintptr_t end);
void remove_module_image(std::uintptr_t begin);

// The start of a line the process prints as it ends because module code
// cannot be stopped: the program's name ("gauge-host: ") and what it works
// on (a module's or a panel's file followed by ": ", or nothing).
void set_last_resort_prefix(const std::string& program, const std::string& subject);
std::string last_resort_program_prefix();

} // namespace host
