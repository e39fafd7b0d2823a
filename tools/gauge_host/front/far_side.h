// Where a gauge source's requests are answered: a worker process of its
// own, or the far side's code in the tool's own process. Both answer
// through a shared block and picture memory the tool made (GaugeSource
// writes the requests and reads the answers); they differ only in how a
// request posted gets answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "errors.h"
#include "protocol/channel.h"
#include "protocol/messages.h"
#include "protocol/shared_block.h"

namespace gauge_tool {

// The worker process died, hung or ended itself: what happened, as the
// tool's line names it after the module's file.
struct WorkerDied : host::ModuleFault {
    using ModuleFault::ModuleFault;
};

class FarSide {
  public:
    virtual ~FarSide() = default;
    // The names of the block and the picture memories.
    virtual const protocol::ChannelNames& names() const = 0;
    virtual protocol::SharedBlock& block() = 0;
    // Request `number` of `kind` is in the block: have it answered.
    virtual void post(std::uint32_t number, protocol::RequestKind kind) = 0;
    // Waits until request `number` is answered. Throws WorkerDied (naming
    // what happened) when the far side died or stopped answering first.
    virtual void wait(std::uint32_t number, protocol::RequestKind kind) = 0;
    // Ends a far side whose answer could not be used: `why` says what was
    // wrong with it. Throws WorkerDied.
    [[noreturn]] virtual void give_up(const std::string& why) = 0;
    // Once the quit request is answered: the far side ends, and with it
    // whatever its modules started.
    virtual void end() = 0;
    virtual bool dead() const = 0;
    // The processes the far side's modules started, whether or not they
    // still run (0 where they cannot be told apart from the tool's own).
    virtual unsigned processes_started() const = 0;
};

} // namespace gauge_tool
