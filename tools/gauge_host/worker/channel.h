// The link between the tool and a worker process that runs module code: one
// block of shared memory holds each request and its answer as JSON text, an
// event each way wakes the other side, and a picture travels in a mapping of
// its own, made anew only when a picture outgrows it. Both sides wait a
// short bounded spin on the block before they sleep on the event, so that a
// frame's round trip costs no system call when both are busy.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace gauge_tool::worker {

struct SharedBlock {
    static constexpr std::size_t kTextBytes = 8u << 20;
    static constexpr std::size_t kLastWordsBytes = 1024;
    std::atomic<std::uint32_t> request_number;
    std::atomic<std::uint32_t> answer_number;
    // Set by a side about to sleep on its event: only then does the other
    // side signal it, a system call a busy frame can do without.
    std::atomic<std::uint32_t> worker_sleeping;
    std::atomic<std::uint32_t> tool_sleeping;
    // Moves while the worker gets on with a request (the guarded calls it
    // has begun, copied every quarter second): a long request that moves is
    // not a hung worker.
    std::atomic<std::uint32_t> progress;
    std::uint32_t text_size;
    std::uint32_t picture_generation; // names the picture mapping now in use
    std::uint32_t picture_bytes;
    // What the worker says as it dies of a fault it caught, for the tool.
    char last_words[kLastWordsBytes];
    char text[kTextBytes];
};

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

std::string_view block_text(const SharedBlock& block);
// Throws std::length_error for text that does not fit.
void set_block_text(SharedBlock& block, std::string_view text);

} // namespace gauge_tool::worker
