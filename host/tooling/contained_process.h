// A program started in a job object of its own, which ends it and every
// process it starts when the job's last handle closes: when its ProcessJob
// goes, or when the process that started it ends, however it ends. The
// program is assigned to the job before it runs a single instruction (it
// starts suspended), may not break away from it, and inherits no handle but
// the three standard handles it is given, so that nothing it starts can hold
// its starter's output open.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace host {

struct StandardHandles {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

// The job a process was started in. Moved, it keeps the processes; closed,
// it ends them.
class ProcessJob {
  public:
    explicit ProcessJob(HANDLE job = nullptr) : job_(job) {}
    explicit operator bool() const { return job_ != nullptr; }
    HANDLE handle() const { return job_.get(); }
    // The processes the first one started, directly or further down,
    // whether or not they still run.
    unsigned processes_started() const;
    // The processes of the job that still run, the first one's included.
    unsigned processes_running() const;
    // Ends every process of the job at once.
    void end_all(UINT exit_code) const;

  private:
    struct Closer {
        void operator()(HANDLE handle) const { CloseHandle(handle); }
    };
    std::unique_ptr<std::remove_pointer_t<HANDLE>, Closer> job_;
};

enum class Console { shared, none };

struct ContainedProcess {
    ProcessJob job;
    HANDLE process = nullptr; // the caller's to close
    DWORD id = 0;
};

// Wine starts the process that serves the desktop's windows from the first
// process that needs it, as that process's child: started inside a job, it
// would end with the job while other processes still use it. Called before
// starting a process in a job, it makes sure that process is running
// already (once per process).
void start_desktop_outside_jobs();

// Starts the command line with `handles` as its standard handles, on the
// starter's console or on none. Throws HostError naming what could not be
// done.
ContainedProcess start_contained(std::wstring command_line, const StandardHandles& handles,
                                 Console console);

} // namespace host
