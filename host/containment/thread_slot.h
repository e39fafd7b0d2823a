// A pointer of each thread's own, kept in a Windows TLS slot. The compiler's
// thread_local goes through emulated TLS on this target, a call of a few
// dozen instructions for every read; the guard reads and writes its slots on
// every call into a module, where that cost (a quarter of a microsecond a
// read under an emulator) adds up to much of a frame's update.
#pragma once

#include <windows.h>

#include <cstdlib>

namespace host {

template <class T> class ThreadSlot {
  public:
    ThreadSlot() : index_(TlsAlloc()) {
        if (index_ == TLS_OUT_OF_INDEXES)
            std::abort(); // at start-up: the process has no TLS slot left
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The first 64 slots lie in the thread's information block, at 0xE10 on
    // i386, where TlsGetValue reads them too; read there directly, a slot
    // leaves the thread's last error alone, which TlsGetValue clears.
    T* get() const {
        if (index_ < kDirectSlots) {
            void* value;
            asm volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(slot_offset()));
            return static_cast<T*>(value);
        }
        const DWORD error = GetLastError();
        void* value = TlsGetValue(index_);
        SetLastError(error);
        return static_cast<T*>(value);
    }

    void set(T* value) const {
        if (index_ < kDirectSlots) {
            void* word = value;
            asm volatile("movl %0, %%fs:(%1)" : : "r"(word), "r"(slot_offset()) : "memory");
            return;
        }
        TlsSetValue(index_, value);
    }

    // Where in the thread's information block the slot lies (read through
    // fs), or 0 for a slot beyond the block's, which only TlsGetValue reads.
    DWORD direct_offset() const { return index_ < kDirectSlots ? slot_offset() : 0; }

  private:
    static constexpr DWORD kDirectSlots = 64;
    static constexpr DWORD kSlotsOffset = 0xE10;
    DWORD slot_offset() const { return kSlotsOffset + index_ * sizeof(void*); }

    DWORD index_;
};

} // namespace host
