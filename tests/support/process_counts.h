// What the process holds, read before and after a run of repeated cycles:
// the bytes in the busy blocks of every heap, the committed private memory,
// the committed images and file mappings, the handles and the GDI objects. measure_cycles() runs a
// cycle until the caches it fills are full, then a stated number of times between two readings,
// prints both and expects no count to grow beyond its bound.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test {

struct ProcessCounts {
    std::int64_t heap_bytes = 0;
    std::int64_t private_bytes = 0;
    std::int64_t mapped_bytes = 0; // images and file mappings
    std::int64_t handles = 0;
    std::int64_t gdi_objects = 0;

    static ProcessCounts read() {
        return {heap_bytes_in_use(), committed(MEM_PRIVATE),
                committed(MEM_IMAGE) + committed(MEM_MAPPED), handle_count(), gdi_object_count()};
    }

    static std::int64_t heap_bytes_in_use() {
        std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
        heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
        std::int64_t bytes = 0;
        for (HANDLE heap : heaps) {
            if (!HeapLock(heap))
                continue;
            PROCESS_HEAP_ENTRY entry{};
            while (HeapWalk(heap, &entry))
                if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                    bytes += entry.cbData;
            HeapUnlock(heap);
        }
        return bytes;
    }

    // Committed memory of the given type (MEM_PRIVATE, MEM_IMAGE, MEM_MAPPED)
    // across the address space, as the process sees it. (Wine's commit
    // charge counts its own and the emulator's memory outside the process.)
    static std::int64_t committed(DWORD type = MEM_PRIVATE) {
        std::int64_t bytes = 0;
        MEMORY_BASIC_INFORMATION region;
        std::uintptr_t address = 0;
        while (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) ==
               sizeof region) {
            if (region.State == MEM_COMMIT && region.Type == type)
                bytes += static_cast<std::int64_t>(region.RegionSize);
            const std::uintptr_t next =
                reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
            if (next <= address)
                break;
            address = next;
        }
        return bytes;
    }

    // Wine answers 0 to the handle count; there every handle value a
    // process can hold is asked about instead.
    static std::int64_t handle_count() {
        DWORD count = 0;
        if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0)
            return count;
        std::int64_t probed = 0;
        for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
            DWORD flags;
            if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
                ++probed;
        }
        return probed;
    }

    // Wine answers 0 to the GDI object count; there the in-use entries of
    // the process's GDI handle table (PEB offset 0x94; Wine's 24-byte
    // entries, the type byte at offset 14) are counted instead.
    static std::int64_t gdi_object_count() {
        if (const DWORD count = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS))
            return count;
        const unsigned char* peb;
        asm("movl %%fs:0x30, %0" : "=r"(peb));
        const unsigned char* table = *reinterpret_cast<const unsigned char* const*>(peb + 0x94);
        if (!table)
            return -1;
        constexpr std::size_t kEntries = 0x10000, kEntrySize = 24, kTypeOffset = 14;
        std::int64_t count = 0;
        for (std::size_t i = 0; i < kEntries; ++i)
            count += table[i * kEntrySize + kTypeOffset] != 0;
        return count;
    }
};

// How much each count may grow over a whole measured run. The heap and
// private memory bounds leave room for a heap that grows its block list or
// a page once; a leak of one small block per cycle exceeds both over a
// thousand cycles. Handles and GDI objects may not grow at all.
struct GrowthBounds {
    std::int64_t heap_bytes = 4 * 1024;
    std::int64_t private_bytes = 256 * 1024;
    std::int64_t mapped_bytes = 0;
    std::int64_t handles = 0;
    std::int64_t gdi_objects = 0;
};

inline void expect_no_growth(const std::string& what, int cycles, const ProcessCounts& before,
                             const ProcessCounts& after, double seconds,
                             const GrowthBounds& bounds = {}) {
    struct Row {
        const char* name;
        std::int64_t before, after, bound;
    };
    const Row rows[] = {
        {"heap bytes", before.heap_bytes, after.heap_bytes, bounds.heap_bytes},
        {"private bytes", before.private_bytes, after.private_bytes, bounds.private_bytes},
        {"mapped bytes", before.mapped_bytes, after.mapped_bytes, bounds.mapped_bytes},
        {"handles", before.handles, after.handles, bounds.handles},
        {"GDI objects", before.gdi_objects, after.gdi_objects, bounds.gdi_objects},
    };
    std::printf("lifecycle %s: %d cycles in %.2f s\n", what.c_str(), cycles, seconds);
    for (const Row& row : rows) {
        std::printf("  %-14s %10lld -> %10lld (%+lld, bound %+lld)\n", row.name,
                    static_cast<long long>(row.before), static_cast<long long>(row.after),
                    static_cast<long long>(row.after - row.before),
                    static_cast<long long>(row.bound));
        EXPECT_GE(row.before, 0) << what << ": " << row.name << " cannot be read";
        EXPECT_LE(row.after - row.before, row.bound) << what << ": " << row.name;
    }
}

// Runs `cycle(i)` for i from 0 to `warm_up` - 1 to fill what it caches,
// then `cycles` times more between two readings of the counts.
template <class Cycle>
void measure_cycles(const std::string& what, int warm_up, int cycles, Cycle&& cycle) {
    for (int i = 0; i < warm_up; ++i)
        cycle(i);
    const ProcessCounts before = ProcessCounts::read();
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles; ++i)
        cycle(warm_up + i);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    expect_no_growth(what, cycles, before, ProcessCounts::read(), seconds);
}

} // namespace test
