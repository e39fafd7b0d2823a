/*
 * Answers one request at a time out of the shared block. Dispatcher::answer reads the request, run
 * passes it to the session and fills the reused answer, and a failure on the way becomes the
 * answer's error. Pictures do not travel in the block: put_pictures copies them into separately
 * mapped memory, and when that is too small the answer names the room needed, which a picture_room
 * request then brings. The session lives until quit; a request after that is answered with an
 * error.
 */
#include "dispatch.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "errors.h"
#include "memory_reserve.h"

namespace gauge_tool {

namespace {

using protocol::RequestKind;

// Whether module code used up the process's memory or broke a heap of the
// process: looked at where a command starts and ends its gauges, not every
// frame, since it walks every block.
void check_heaps(RequestKind kind) {
    if (kind != RequestKind::start && kind != RequestKind::info && kind != RequestKind::kill &&
        kind != RequestKind::quit)
        return;
    if (host::memory_exhausted())
        throw host::ModuleFault(host::kMemoryExhausted);
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < std::min<DWORD>(count, 64); ++i)
        if (!HeapValidate(heaps[i], 0, nullptr))
            throw host::ModuleFault(
                std::string("the module damaged a heap of its process (found after \"") +
                protocol::request_name(kind) + "\")");
}

std::uint32_t aligned(std::uint64_t bytes) {
    // Rounds up to the next multiple of the alignment: were it 64, 100 bytes would give 163 / 64 *
    // 64 = 128. The 64-bit result is capped below, since a cast alone would wrap a huge size to a
    // small one.
    const std::uint64_t rounded = (bytes + protocol::kPictureAlignment - 1) /
                                  protocol::kPictureAlignment * protocol::kPictureAlignment;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, UINT32_MAX));
}

// A frame's work, as its answer tells it (at most about 4 s).
std::uint32_t nanoseconds_since(std::chrono::steady_clock::time_point started) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    // Work of 5 s is reported as 4294967295 rather than wrapping to 705032704.
    return static_cast<std::uint32_t>(std::clamp<long long>(elapsed, 0, UINT32_MAX));
}

} // namespace

Dispatcher::Dispatcher(PictureMemoryOpener open_pictures)
    : open_pictures_(std::move(open_pictures)) {}

Dispatcher::~Dispatcher() = default;

RequestKind Dispatcher::answer(protocol::SharedBlock& block, std::uint32_t number) {
    answer_.clear();
    // Set before the request is read, so that an answer to an unreadable request still carries its
    // number.
    answer_.number = number;
    try {
        protocol::read_request(block, requests_);
        answer_.kind = requests_.kind;
        run();
    } catch (...) {
        answer_.error = current_error_kind(answer_.error_message);
        // A failure after the module used up the memory says only that.
        if (host::memory_exhausted()) {
            answer_.error = ErrorKind::module_fault;
            answer_.error_message = host::kMemoryExhausted;
        }
        // The failure may have come halfway through filling these, so no partial result goes out
        // beside the error.
        answer_.body.clear();
        answer_.frame.pictures.clear();
    }
    // Effects are gathered after a failed request too. After quit there is no session, and the
    // effects end_session gathered must stay: take_effects would begin by clearing them.
    if (session_)
        session_->take_effects(answer_.effects);
    try {
        protocol::write_answer(block, answer_);
    } catch (...) {
        // A body too large for the block: the answer says so instead.
        answer_.error = current_error_kind(answer_.error_message);
        answer_.body.clear();
        protocol::write_answer(block, answer_);
    }
    // The kind is returned even when the request failed, so a quit whose unloading faulted still
    // ends the loop in serve.
    return answer_.kind;
}

void Dispatcher::run() {
    if (!session_)
        throw host::HostError("the worker has quit");
    WorkerSession& session = *session_;
    protocol::Requests& in = requests_;
    switch (in.kind) {
    case RequestKind::ping:
        break;
    case RequestKind::start:
        protocol::encode(session.start(in.start), answer_.body);
        break;
    case RequestKind::info:
        protocol::encode(session.info(in.info), answer_.body);
        break;
    case RequestKind::frame: {
        const auto started = std::chrono::steady_clock::now();
        session.frame(in.frame);
        if (in.frame.draw)
            put_pictures(false);
        answer_.frame.work_nanoseconds = nanoseconds_since(started);
        break;
    }
    case RequestKind::picture_room: {
        const auto started = std::chrono::steady_clock::now();
        if (in.room.bytes > protocol::kMostPictureBytes)
            throw host::HostError("picture memory larger than a picture takes");
        // If opening throws, the old memory and its generation stay in use together.
        pictures_ = open_pictures_(in.room.generation, in.room.bytes);
        generation_ = in.room.generation;
        // New memory holds none of the earlier pictures, so the session's last drawn ones are
        // copied whole, without being drawn again.
        put_pictures(true);
        answer_.frame.work_nanoseconds = nanoseconds_since(started);
        break;
    }
    case RequestKind::press:
        answer_.press = session.press(in.press);
        break;
    case RequestKind::drag:
        answer_.drag = session.drag(in.drag);
        break;
    case RequestKind::release:
        session.release();
        break;
    case RequestKind::state:
        protocol::encode(session.state(), answer_.body);
        break;
    case RequestKind::click:
        protocol::encode(session.click(in.click), answer_.body);
        break;
    case RequestKind::mouse_areas:
        protocol::encode(session.mouse_areas(), answer_.body);
        break;
    case RequestKind::element_variables:
        protocol::encode(session.element_variables(), answer_.body);
        break;
    case RequestKind::bench:
        protocol::encode(session.bench(in.bench), answer_.body);
        break;
    case RequestKind::check:
        protocol::encode(session.check(in.check), answer_.body);
        break;
    case RequestKind::kill:
        session.kill();
        break;
    case RequestKind::quit:
        // The modules are unloaded, and a fault there is the answer's error,
        // while the tool still waits.
        end_session(session_, answer_.effects);
        break;
    }
    // Reached only when the command did not throw, so a command's own error is not replaced by a
    // heap fault.
    check_heaps(in.kind);
}

void Dispatcher::put_pictures(bool all_changed) {
    const std::vector<DrawnGauge>& drawn = session_->drawn();
    protocol::FrameAnswer& frame = answer_.frame;
    frame.pictures.clear();
    std::uint64_t needed = 0;
    for (const DrawnGauge& gauge : drawn)
        needed += aligned(std::uint64_t(gauge.picture->width()) * gauge.picture->height() * 4);
    // Nothing has been copied and no slot touched at this point. The notes are left out as well;
    // the copy after picture_room sends them, since it counts everything as changed.
    if (needed > pictures_.bytes()) {
        if (needed > protocol::kMostPictureBytes)
            throw host::HostError("the pictures of a frame need more memory than a picture takes");
        frame.needs_room = static_cast<std::uint32_t>(needed);
        return;
    }
    slots_.resize(drawn.size());
    auto* memory = static_cast<std::uint8_t*>(pictures_.data());
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const DrawnGauge& gauge = drawn[i];
        const host::Picture& picture = *gauge.picture;
        const int width = picture.width();
        const int height = picture.height();
        Slot& slot = slots_[i];
        // When an earlier gauge's picture changes size, the offsets after it can shift, and those
        // pictures no longer match their slots even though their pixels stayed the same.
        const bool same_slot = slot.offset == offset && slot.width == width &&
                               slot.height == height && slot.generation == generation_;
        // The memory holds the frame before unless the slot moved: then
        // every row goes in again.
        const panel::Box rows =
            same_slot && !all_changed ? gauge.changed_box : panel::Box{0, 0, width, height};
        // Four bytes a pixel, whole rows: for a picture 200 wide and a changed box with y 10 and
        // height 3, three rows of 800 bytes go to offset + 8000, however narrow the box is.
        const std::size_t row_bytes = std::size_t(width) * 4;
        for (int y = rows.y; y < rows.y + rows.height; ++y)
            std::memcpy(memory + offset + y * row_bytes, picture.pixels() + std::size_t(y) * width,
                        row_bytes);
        slot = {offset, width, height, generation_};
        const bool changed = gauge.changed || all_changed;
        frame.pictures.push_back({offset, width, height, changed,
                                  all_changed ? panel::Box{0, 0, width, height} : gauge.changed_box,
                                  0});
        // The same rounding as in the sum above, so the pictures laid out here end within the
        // memory that was checked.
        offset += aligned(row_bytes * height);
    }
    frame.notes_changed = session_->notes_changed() || all_changed;
    if (frame.notes_changed) {
        frame.notes.resize(drawn.size());
        for (std::size_t i = 0; i < drawn.size(); ++i)
            frame.notes[i] = drawn[i].notes;
    }
}

} // namespace gauge_tool
