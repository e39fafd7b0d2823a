/*
 * Holds 32 MiB of address space and releases it when a 1 MiB probe of the process heap fails.
 */
#include "memory_reserve.h"

#include <windows.h>

#include <atomic>

namespace host {

namespace {

constexpr SIZE_T kReserveBytes = SIZE_T{32} << 20;
constexpr SIZE_T kProbeBytes = SIZE_T{1} << 20;

std::atomic<void*> reserve = nullptr;

} // namespace

void keep_memory_reserve() {
    if (!reserve.load())
        reserve = VirtualAlloc(nullptr, kReserveBytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool memory_exhausted() {
    void* probe = HeapAlloc(GetProcessHeap(), 0, kProbeBytes);
    if (probe) {
        HeapFree(GetProcessHeap(), 0, probe);
        return false;
    }
    // The exchange hands the pointer to a single caller, so threads that fail together cannot
    // release it twice.
    if (void* kept = reserve.exchange(nullptr))
        VirtualFree(kept, 0, MEM_RELEASE);
    return true;
}

} // namespace host
