// The far side's one dispatcher: reads the request in the shared block,
// has the session do it, and writes the answer (its effects included),
// with a frame's pictures copied into the picture memory the tool made.
// A worker process runs it for each request it is woken for; the tool runs
// the same for a gauge source in its own process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/channel.h"
#include "protocol/codec.h"
#include "protocol/shared_block.h"
#include "session.h"

namespace gauge_tool {

// Opens the picture memory of a generation the tool made, of `bytes`.
using PictureMemoryOpener =
    std::function<protocol::MappedView(std::uint32_t generation, std::uint32_t bytes)>;

class Dispatcher {
  public:
    explicit Dispatcher(PictureMemoryOpener open_pictures);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Answers request `number` in the block; returns its kind (0 when the
    // request could not be read).
    protocol::RequestKind answer(protocol::SharedBlock& block, std::uint32_t number);
    // Null once the quit request is answered: the modules are unloaded.
    const WorkerSession* session() const { return session_.get(); }

  private:
    void run();
    // The session's pictures into the picture memory; the room they need
    // when it is too small.
    void put_pictures(bool all_changed);

    std::unique_ptr<WorkerSession> session_ = std::make_unique<WorkerSession>();
    PictureMemoryOpener open_pictures_;
    protocol::MappedView pictures_;
    std::uint32_t generation_ = 0;
    // Where each gauge's picture was put, so that only what changed is
    // copied again: offset, width, height, in generation_.
    struct Slot {
        std::uint32_t offset = 0;
        int width = 0;
        int height = 0;
        std::uint32_t generation = 0;
    };
    std::vector<Slot> slots_;
    protocol::Requests requests_;
    protocol::Answer answer_;
};

} // namespace gauge_tool
