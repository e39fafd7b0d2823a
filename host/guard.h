// Calls into module code under a guard. A module may fault, trap on an
// undefined-behaviour check, or call a host operation that does not exist;
// none of that may crash the host. The guard turns each into a ModuleFault
// thrown from the guarded call.
#pragma once

#include <type_traits>

namespace host {

void run_guarded(void (*body)(void*), void* context);

// Runs `body` (which calls into the module) and throws ModuleFault when the
// module call is abandoned.
template <class Body> void guarded(Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    run_guarded([](void* context) { (*static_cast<Callable*>(context))(); }, &body);
}

// Leaves the innermost guarded call at once; the guard throws ModuleFault
// with this message. Host code between the guard and this call must hold no
// objects with destructors.
[[noreturn]] void abandon_module_call(const char* message);

bool inside_guarded_call();

} // namespace host
