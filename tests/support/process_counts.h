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

#include "process_usage.h"

namespace test {

using ProcessCounts = host::ProcessCounts;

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
