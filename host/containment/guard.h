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

#include <cstdint>
#include <string>
#include <type_traits>

#include "module_call.h"
#include "watchdog.h"

namespace host {

void run_guarded(void (*body)(void*), void* context);

// Runs `body` (which calls into the module) and throws ModuleFault when the
// module call is abandoned.
template <class Body> void guarded(Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    run_guarded([](void* context) { (*static_cast<Callable*>(context))(); }, &body);
}

// Calls a function of the module under a guard of its own, held to the
// calling convention (checked_call, which names it by `callee`), and returns
// its result.
template <class Function, class... Arguments>
auto call_module(const void* callee, Function function, Arguments... arguments) {
    using Result = decltype(function(arguments...));
    if constexpr (std::is_void_v<Result>) {
        guarded([&] { checked_call(callee, function, arguments...); });
    } else {
        Result result{};
        guarded([&] { result = checked_call(callee, function, arguments...); });
        return result;
    }
}

// Leaves the innermost guarded call at once; the guard throws ModuleFault
// with this message. Host code between the guard and this call must hold no
// objects with destructors.
[[noreturn]] void abandon_module_call(const char* message);

bool inside_guarded_call();

// A number that names the innermost guarded call of this thread (0 outside
// every call), and whether the call it names is still running on this thread.
std::uint64_t guarded_call_id();
// How many guarded calls the process has begun: a count that moves while
// the host works through a module, whatever the thread.
std::uint64_t guarded_calls_begun();
bool guarded_call_running(std::uint64_t id);

} // namespace host
