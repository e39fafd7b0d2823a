#include "protocol/channel.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace gauge_tool::protocol {

namespace {

std::wstring wide(const std::string& text) {
    return {text.begin(), text.end()}; // the names are ASCII
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

// Longer than a gauge's frame, so that neither side sleeps while frames
// follow each other (waking a sleeper costs tens of microseconds under
// Wine); short enough that a side waiting for a slow one, or for the
// viewer's next frame 55 ms away, costs little, and that the workers of a
// panel spinning side by side do not crowd out the one still drawing
// (longer spins made a panel's frame slower, measured).
constexpr auto kSpin = std::chrono::microseconds(200);
constexpr int kProbesPerClockRead = 64;

} // namespace

ChannelNames new_channel_names() {
    static std::atomic<unsigned> next{0};
    return {"gauge-host-worker-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(next++)};
}

MappedView::MappedView(Handle mapping, std::size_t bytes) : mapping_(std::move(mapping)) {
    view_ = MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    if (!view_)
        fail("cannot map the worker's shared memory");
    bytes_ = bytes;
}

MappedView::~MappedView() {
    if (view_)
        UnmapViewOfFile(view_);
}

MappedView::MappedView(MappedView&& other) noexcept
    : mapping_(std::move(other.mapping_)), view_(std::exchange(other.view_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
    if (this != &other) {
        if (view_)
            UnmapViewOfFile(view_);
        mapping_ = std::move(other.mapping_);
        view_ = std::exchange(other.view_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MappedView map_shared(const std::string& name, std::size_t bytes, bool create) {
    const std::wstring wide_name = wide(name);
    Handle mapping(create ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                               static_cast<DWORD>(bytes), wide_name.c_str())
                          : OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide_name.c_str()));
    if (!mapping)
        fail("cannot " + std::string(create ? "make" : "open") + " the shared memory " + name);
    return MappedView(std::move(mapping), bytes);
}

Handle named_event(const std::string& name, bool create) {
    const std::wstring wide_name = wide(name);
    Handle event(create ? CreateEventW(nullptr, FALSE, FALSE, wide_name.c_str())
                        : OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, wide_name.c_str()));
    if (!event)
        fail("cannot " + std::string(create ? "make" : "open") + " the event " + name);
    return event;
}

void post_number(std::atomic<std::uint32_t>& number, std::uint32_t value, HANDLE event,
                 const std::atomic<std::uint32_t>& sleeping) {
    // Both sides store, then load the other's word, in one total order: a
    // sleeper either sees the number or is seen sleeping.
    number.store(value, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst))
        SetEvent(event);
}

DWORD wait_for_number(const std::atomic<std::uint32_t>& number, std::uint32_t wanted, HANDLE event,
                      std::atomic<std::uint32_t>& sleeping, HANDLE other, DWORD limit_ms) {
    const auto spin_end = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0;; ++i) {
        if (number.load(std::memory_order_acquire) == wanted)
            return WAIT_OBJECT_0;
        YieldProcessor();
        if (i % kProbesPerClockRead == 0 && std::chrono::steady_clock::now() >= spin_end)
            break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    const HANDLE handles[] = {event, other};
    struct Asleep {
        std::atomic<std::uint32_t>& flag;
        explicit Asleep(std::atomic<std::uint32_t>& flag) : flag(flag) {
            flag.store(1, std::memory_order_seq_cst);
        }
        ~Asleep() { flag.store(0, std::memory_order_seq_cst); }
    } asleep(sleeping);
    for (;;) {
        if (number.load(std::memory_order_seq_cst) == wanted)
            return WAIT_OBJECT_0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (limit_ms != INFINITE && left.count() <= 0)
            return WAIT_TIMEOUT;
        const DWORD wait = limit_ms == INFINITE ? INFINITE : static_cast<DWORD>(left.count());
        const DWORD woke = WaitForMultipleObjects(other ? 2 : 1, handles, FALSE, wait);
        if (woke == WAIT_OBJECT_0 + 1) {
            // The other side may have answered just before it ended.
            return number.load(std::memory_order_acquire) == wanted ? WAIT_OBJECT_0
                                                                    : WAIT_OBJECT_0 + 1;
        }
        if (woke == WAIT_FAILED)
            fail("cannot wait for the worker");
    }
}

} // namespace gauge_tool::protocol
