// What a process holds, read at two moments to see whether repeated work
// leaves anything behind: the bytes in the busy blocks of every heap, the
// committed private memory, the committed images and file mappings, the
// handles and the GDI objects.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace host {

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

} // namespace host
