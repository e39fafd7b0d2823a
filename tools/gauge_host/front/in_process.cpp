/*
 * Answers each request on the caller's own thread: post() runs the dispatcher to its end before
 * returning, which is why wait() has nothing to do.
 */
#include "in_process.h"

namespace gauge_tool {

InProcess::InProcess()
    : names_(protocol::new_channel_names()),
      block_view_(protocol::map_shared(names_.block(), sizeof(protocol::SharedBlock), true)),
      dispatcher_([this](std::uint32_t generation, std::uint32_t bytes) {
          return protocol::map_shared(names_.picture(generation), bytes, false);
      }) {
    block_ = new (block_view_.data()) protocol::SharedBlock{};
    block_->mark = protocol::kBlockMark;
}

void InProcess::post(std::uint32_t number, protocol::RequestKind) {
    if (death_)
        throw WorkerDied(*death_);
    dispatcher_.answer(*block_, number);
    // Stored after the answer is written, with release order, so a reader that acquires this
    // number sees the whole answer too.
    block_->answer_number.store(number, std::memory_order_release);
}

void InProcess::give_up(const std::string& why) {
    death_ = "the module stopped answering: " + why;
    throw WorkerDied(*death_);
}

} // namespace gauge_tool
