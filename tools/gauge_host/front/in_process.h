// The far side run in the tool's own process (--isolation none): the same
// dispatcher a worker runs, answering each request as it is posted. A
// module can then end or hang the tool; it is there to compare with.
#pragma once

#include <optional>
#include <string>

#include "far_side.h"
#include "worker/dispatch.h"

namespace gauge_tool {

class InProcess final : public FarSide {
  public:
    InProcess();
    const protocol::ChannelNames& names() const override { return names_; }
    protocol::SharedBlock& block() override { return *block_; }
    void post(std::uint32_t number, protocol::RequestKind kind) override;
    void wait(std::uint32_t, protocol::RequestKind) override {}
    [[noreturn]] void give_up(const std::string& why) override;
    void end() override {}
    bool dead() const override { return death_.has_value(); }
    unsigned processes_started() const override { return 0; }

  private:
    protocol::ChannelNames names_;
    protocol::MappedView block_view_;
    protocol::SharedBlock* block_ = nullptr;
    Dispatcher dispatcher_;
    std::optional<std::string> death_;
};

} // namespace gauge_tool
