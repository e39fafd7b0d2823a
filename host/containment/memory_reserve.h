// Room for the host to report that module code used up its process's
// memory. A module may allocate until nothing is left, and then every
// allocation of the host's fails too, each in its own way (a bitmap that
// cannot be loaded reads as a bitmap the module lacks): the host asks
// whether memory ran out before it believes such a failure, and a reserve of
// address space, kept from the start and given back then, lets it say so.
#pragma once

namespace host {

// Reserves the room; once per process, before any module is loaded.
void keep_memory_reserve();

// Whether the process can no longer allocate a block of the size the host
// needs for its pictures. When so, the reserve is given back (once), so that
// the host can go on to report it.
bool memory_exhausted();

// What memory_exhausted() found, as the host's line says it.
constexpr const char* kMemoryExhausted =
    "the module used up its process's memory: a block of 1 MiB can no longer be allocated";

} // namespace host
