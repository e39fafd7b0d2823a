// A worker process: `gauge-host.exe --worker NAME PID`, started for a gauge
// source, answering through the block the tool made. Nothing it writes
// there can stretch a wait: each wait ends at a wall-clock cap, whatever
// the worker's progress says, and a worker that stops answering is ended.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "contained_process.h"
#include "far_side.h"
#include "watchdog.h"

namespace gauge_tool {

// How long a worker may go without answering and without progress: its own
// watchdog stops a hung module call after the module call limit and ends
// the worker when the loader hangs a limit more, so a worker silent beyond
// both is stuck where nothing inside it can stop it.
inline constexpr std::chrono::milliseconds kSilenceLimit = 3 * host::kModuleCallLimit;
// The most a wait for an answer lasts, progress or not: only a hostile or
// wedged worker reaches it. A group of check's rules makes thousands of
// calls into the module, each under the watchdog, and is given longer.
inline constexpr std::chrono::milliseconds kAnswerCap = 4 * host::kModuleCallLimit;
inline constexpr std::chrono::milliseconds kRuleGroupCap = 60 * host::kModuleCallLimit;

class WorkerProcess final : public FarSide {
  public:
    // Throws host::HostError when the worker cannot be started.
    WorkerProcess();
    ~WorkerProcess() override;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    const protocol::ChannelNames& names() const override { return names_; }
    protocol::SharedBlock& block() override { return *block_; }
    void post(std::uint32_t number, protocol::RequestKind kind) override;
    void wait(std::uint32_t number, protocol::RequestKind kind) override;
    [[noreturn]] void give_up(const std::string& why) override;
    void end() override;
    bool dead() const override { return death_.has_value(); }
    unsigned processes_started() const override { return job_.processes_started(); }

  private:
    // Waits for the process to have started; throws HostError when it
    // could not be.
    void started();
    [[noreturn]] void died(std::string what);
    std::string death_of_process();
    std::string last_tool_line();

    protocol::ChannelNames names_;
    protocol::MappedView block_view_;
    protocol::SharedBlock* block_ = nullptr;
    protocol::Handle request_event_;
    protocol::Handle answer_event_;
    protocol::Handle stderr_file_;
    std::future<host::ContainedProcess> starting_;
    protocol::Handle process_;
    host::ProcessJob job_; // ends the worker and what it started when it goes
    std::optional<std::string> death_;
};

} // namespace gauge_tool
