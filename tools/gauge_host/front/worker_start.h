// How the tool starts a worker process: `gauge-host.exe --worker NAME PID`
// in a job of its own (host/tooling/contained_process.h), with no console,
// nothing on its standard input and output and its error output in a file
// of the tool's, so that neither the worker nor anything a module starts
// holds what the tool was given.
#pragma once

#include <windows.h>

#include <string>

#include "contained_process.h"

namespace gauge_tool {

// A file for the worker's error output, deleted when its last handle
// closes: the loader and the watchdog leave their last line there when they
// end the worker. Throws HostError.
HANDLE worker_error_file();

// Starts the worker of the channel named `channel`. Throws HostError.
host::ContainedProcess start_worker(const std::string& channel, HANDLE error_file);

} // namespace gauge_tool
