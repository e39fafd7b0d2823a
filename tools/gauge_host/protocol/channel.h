// The operating system's side of the link between the tool and a worker
// process: handles, named shared memory and events, and the waits on a
// number in shared memory that carry each request and answer (the block
// itself is shared_block.h). Both sides wait a short bounded spin on the
// number before they sleep on an event, so that a frame's round trip costs
// no system call when both are busy.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace gauge_tool::protocol {

// The names of a worker's objects, from the tool's process id and a number.
struct ChannelNames {
    std::string base;
    std::string block() const { return base + "-block"; }
    std::string request_event() const { return base + "-request"; }
    std::string answer_event() const { return base + "-answer"; }
    std::string picture(std::uint32_t generation) const {
        return base + "-picture-" + std::to_string(generation);
    }
};

// Names no other channel of this process has used.
ChannelNames new_channel_names();

// A handle closed when it goes.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_)
            CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

// A view of a file mapping, unmapped when it goes.
class MappedView {
  public:
    MappedView() = default;
    MappedView(Handle mapping, std::size_t bytes);
    ~MappedView();
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    void* data() const { return view_; }
    std::size_t bytes() const { return bytes_; }

  private:
    Handle mapping_;
    void* view_ = nullptr;
    std::size_t bytes_ = 0;
};

// A named mapping of `bytes`, made (create) or opened; throws
// std::runtime_error naming what failed.
MappedView map_shared(const std::string& name, std::size_t bytes, bool create);
Handle named_event(const std::string& name, bool create);

// Waits until `number` holds `wanted`: a bounded spin first, then sleeps on
// `event` with `sleeping` set, waking also when `other` (a process) is
// signalled or `limit_ms` has passed. Returns WAIT_OBJECT_0 once the number
// is there, WAIT_OBJECT_0 + 1 when `other` ended first, WAIT_TIMEOUT after
// the limit.
DWORD wait_for_number(const std::atomic<std::uint32_t>& number, std::uint32_t wanted, HANDLE event,
                      std::atomic<std::uint32_t>& sleeping, HANDLE other, DWORD limit_ms);
// Sets `number` and wakes the other side if it sleeps.
void post_number(std::atomic<std::uint32_t>& number, std::uint32_t value, HANDLE event,
                 const std::atomic<std::uint32_t>& sleeping);

} // namespace gauge_tool::protocol
