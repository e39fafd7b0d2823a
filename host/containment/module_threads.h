// The threads a module started of its own. Nothing of a module may run once
// its image is unmapped: a thread of the module's still running then faults
// in memory that is gone, at a moment that depends on where it was. So
// before the host unloads a module it ends every such thread, the same way
// wherever each one is.
#pragma once

#include <cstdint>

namespace host {

// Ends every thread of the process but the calling one that started in the
// image [begin, end) or runs its code now, each caught, where it can be,
// while it runs the module's code rather than the system's (which may hold
// a lock of the process). Returns how many it ended.
unsigned end_threads_of_image(std::uintptr_t begin, std::uintptr_t end);

} // namespace host
