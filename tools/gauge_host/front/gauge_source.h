// A module, or gauges of a panel, running on a far side of either kind (a
// worker process, or the tool's own process): the typed requests of
// protocol/messages.h, each sent and then received, so that the sources of
// a panel work at once. Every answer is read through protocol::read_answer,
// which trusts nothing in the shared memory; one that is not a well-formed
// answer ends the far side with a line that says so. A frame's pictures are
// read from the picture memory this side made, and only within it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "far_side.h"
#include "picture.h"
#include "protocol/codec.h"
#include "protocol/messages.h"

namespace gauge_tool {

// One gauge's picture of the last frame.
struct GaugeFrame {
    // Valid until the source's next request; never copied unless its user
    // keeps it.
    const host::Picture* picture = nullptr;
    // Whether it differs from the gauge's picture of the frame before, and
    // the box of what changed.
    bool changed = true;
    panel::Box changed_box{};
};

class GaugeSource {
  public:
    // `subject` is the file as the tool's lines name it.
    GaugeSource(std::string subject, bool in_process);
    ~GaugeSource();
    GaugeSource(const GaugeSource&) = delete;
    GaugeSource& operator=(const GaugeSource&) = delete;

    const std::string& subject() const { return subject_; }

    // Sends a request; its answer is received before the next is sent.
    // Throws WorkerDied once the far side has died.
    template <class Request> void send(const Request& request) {
        protocol::write_request(far_->block(), request);
        posted(Request::kind);
    }
    // The answer, or the error the work threw, thrown again here as the same
    // kind; WorkerDied when the far side died or stopped answering first.
    template <class Request> typename Request::Answer receive() {
        typename Request::Answer answer{};
        decode(read(Request::kind), answer);
        return answer;
    }
    template <class Request> typename Request::Answer call(const Request& request) {
        send(request);
        return receive<Request>();
    }
    // A frame, of any number of values; its answer's pictures are then
    // pictures().
    void send_frame(const protocol::FrameRequest& request);
    const protocol::FrameAnswer& receive_frame();
    const protocol::FrameAnswer& frame(const protocol::FrameRequest& request) {
        send_frame(request);
        return receive_frame();
    }
    const std::vector<GaugeFrame>& pictures() const { return pictures_; }
    // How long the far side worked on the last frame, in seconds.
    double work_seconds() const { return work_seconds_; }
    // Each gauge's notes as of its last frame.
    const std::vector<std::vector<std::string>>& notes() const { return notes_; }

    // What module code did while the last answer was made.
    const protocol::Effects& effects() const { return answer_.effects; }
    // The warnings the answers carried, each once, oldest first, and once
    // the far side has quit, the processes its modules started.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // Asks the far side to quit, which unloads the modules, and waits for
    // the answer; the far side then ends, with whatever its modules started.
    // Throws what unloading threw.
    void quit();
    bool dead() const { return far_->dead(); }
    // The most each answer from now on may take, however its progress moves
    // (a worker process only).
    void cap_answers(std::chrono::milliseconds cap) { far_->cap_answers(cap); }
    bool in_process() const { return in_process_; }

  private:
    void posted(protocol::RequestKind kind);
    // The answer to the request posted, checked; throws its error.
    const protocol::Answer& read(protocol::RequestKind kind);
    void decode(const protocol::Answer&, protocol::Done&) const {}
    void decode(const protocol::Answer& answer, protocol::PressAnswer& into) const;
    void decode(const protocol::Answer& answer, protocol::DragAnswer& into) const;
    template <class Body> void decode(const protocol::Answer& answer, Body& into) const;
    // Picture memory of at least `bytes`, made anew.
    void make_room(std::uint32_t bytes);
    void view_pictures(const protocol::FrameAnswer& frame);

    std::string subject_;
    bool in_process_;
    std::unique_ptr<FarSide> far_;
    std::uint32_t number_ = 0;
    std::optional<protocol::RequestKind> pending_;
    bool quit_ = false;
    protocol::Answer answer_;
    std::vector<std::string> warnings_;
    // The picture memory, then the views of it (which go first).
    protocol::Handle picture_memory_;
    std::uint32_t room_ = 0;
    std::uint32_t generation_ = 0;
    struct View {
        std::uint32_t offset = 0;
        std::uint32_t generation = 0;
        std::optional<host::Picture> picture;
    };
    std::vector<View> views_;
    std::vector<GaugeFrame> pictures_;
    std::vector<std::vector<std::string>> notes_;
    double work_seconds_ = 0;
};

} // namespace gauge_tool
