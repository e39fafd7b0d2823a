// The worker process: `gauge-host.exe --worker NAME PID`, started by the
// tool, never by a user. It opens the channel the tool made under NAME,
// answers requests with a WorkerSession until the tool says quit or its
// process (PID) ends, and leaves its last words in the channel when a fault
// kills it.
#pragma once

#include <string>
#include <vector>

namespace gauge_tool::worker {

constexpr const char* kWorkerCommand = "--worker";

// `words` are the command line after the program: kWorkerCommand, NAME, PID.
int serve(const std::vector<std::string>& words);

} // namespace gauge_tool::worker
