// Bytes lent to module code that ends right before an inaccessible page, so
// that a write far past the end faults at once (a module fault) instead of
// corrupting the host's memory.
#pragma once

#include <cstddef>

namespace host {

class PageGuardedBytes {
  public:
    PageGuardedBytes() = default;
    ~PageGuardedBytes();
    PageGuardedBytes(const PageGuardedBytes&) = delete;
    PageGuardedBytes& operator=(const PageGuardedBytes&) = delete;

    // `count` bytes of `value`, ending at the guard page.
    void assign(std::size_t count, char value);

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    char* begin() { return data_; }
    char* end() { return data_ + size_; }
    const char* begin() const { return data_; }
    const char* end() const { return data_ + size_; }

  private:
    void release();

    void* block_ = nullptr; // whole pages, the last one inaccessible
    std::size_t block_size_ = 0;
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace host
