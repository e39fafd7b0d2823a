// The tool's side of a worker process: starts `gauge-host.exe --worker`,
// makes the channel, sends each request and waits for its answer, and tells
// how the worker died when it does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "channel.h"
#include "json.h"
#include "picture.h"

namespace gauge_tool {

class WorkerProcess {
  public:
    // Throws host::HostError when the worker cannot be started.
    WorkerProcess();
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // The answer's JSON (an error member included), with the picture it
    // carries. Throws WorkerDied when the worker dies or stops answering
    // before it answers, and after that on every call.
    Report call(const Report& request, const host::Picture** picture);
    // The same in two halves: the request goes out at once, and receive
    // waits for its answer.
    void send(const Report& request);
    // A worker that has not answered within `deadline_ms`, busy or not, is
    // ended as one that hangs.
    Report receive(const host::Picture** picture, DWORD deadline_ms = INFINITE);
    // Asks the worker to quit and waits for its answer (which tells whether
    // the modules were unloaded cleanly) and for its end.
    Report quit();
    bool dead() const { return death_.has_value(); }

  private:
    [[noreturn]] void died(std::string what);
    std::string death_of_process();
    std::string last_tool_line();

    worker::ChannelNames names_;
    worker::MappedView block_view_;
    worker::SharedBlock* block_ = nullptr;
    worker::Handle request_event_;
    worker::Handle answer_event_;
    worker::Handle stderr_file_;
    worker::Handle process_;
    std::uint32_t number_ = 0;
    DWORD answer_limit_ms_ = 0; // of the request sent
    bool quit_sent_ = false;
    const host::Picture& picture_view(int width, int height);
    std::uint32_t picture_generation_ = 0;
    worker::Handle picture_mapping_;
    std::optional<host::Picture> picture_view_; // declared after its mapping: it goes first
    std::optional<std::string> death_;
};

} // namespace gauge_tool
