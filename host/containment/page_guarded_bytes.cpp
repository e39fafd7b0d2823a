/*
 * Sets the bytes flush against the end of whole pages, with one inaccessible page behind them;
 * assign builds or reuses that block, and release frees it.
 */
#include "page_guarded_bytes.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace host {

namespace {

std::size_t page_size() {
    static const std::size_t size = [] {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        return static_cast<std::size_t>(system.dwPageSize);
    }();
    return size;
}

} // namespace

PageGuardedBytes::~PageGuardedBytes() {
    release();
}

void PageGuardedBytes::release() {
    if (block_)
        VirtualFree(block_, 0, MEM_RELEASE);
    block_ = nullptr;
    block_size_ = 0;
    data_ = nullptr;
    size_ = 0;
}

void PageGuardedBytes::assign(std::size_t count, char value) {
    const std::size_t page = page_size();
    // With 4096-byte pages, 5000 bytes take 8192 usable, so data_ starts 3192 bytes in; a count of
    // 0 leaves just the guard page.
    const std::size_t usable = (count + page - 1) / page * page;
    if (!block_ || block_size_ != usable + page) {
        // Clears the fields too, so a failed allocation below leaves the object empty, not
        // pointing at freed pages.
        release();
        block_ = VirtualAlloc(nullptr, usable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!block_)
            throw std::bad_alloc();
        block_size_ = usable + page;
        DWORD old = 0;
        VirtualProtect(static_cast<char*>(block_) + usable, page, PAGE_NOACCESS, &old);
    }
    data_ = static_cast<char*>(block_) + usable - count;
    size_ = count;
    std::memset(data_, value, count);
}

} // namespace host
