/*
 * Creates a job object, starts a program suspended with copies of the given standard handles, puts
 * it in the job and only then lets it run. In start_contained the handle copies are made before
 * the attribute list that refers to them, and are closed after that list is deleted, since locals
 * go in reverse order. The ProcessJob handed back then counts or ends the job's processes. Failed
 * steps of a start are thrown as HostError with the Windows error code.
 */
#include "contained_process.h"

#include <algorithm>
#include <vector>

#include "errors.h"

namespace host {

namespace {

// Reads the thread's last error at this call, so cleanup that may change the code has to restore
// it first, as start_contained does.
[[noreturn]] void fail(const std::string& what) {
    throw HostError(what + " (error " + std::to_string(GetLastError()) + ")");
}

bool usable(HANDLE handle) {
    return handle && handle != INVALID_HANDLE_VALUE;
}

// The handles the program inherits: inheritable copies of the standard
// handles, each once, closed again once the program has its own.
class InheritedCopies {
  public:
    explicit InheritedCopies(const StandardHandles& given) {
        // Done in the body because copy() uses originals_ and distinct_, which are declared after
        // handles_ and not yet constructed while it is initialised.
        handles_ = {copy(given.input), copy(given.output), copy(given.error)};
    }
    ~InheritedCopies() {
        for (HANDLE handle : distinct_)
            CloseHandle(handle);
    }
    InheritedCopies(const InheritedCopies&) = delete;
    InheritedCopies& operator=(const InheritedCopies&) = delete;

    const StandardHandles& handles() const { return handles_; }
    std::vector<HANDLE>& distinct() { return distinct_; }

  private:
    // Null and invalid handles pass through unchanged and stay out of distinct_. If output and
    // error are the same handle, error finds it at index 1 of originals_ and gets distinct_[1], so
    // two copies serve three handles.
    HANDLE copy(HANDLE original) {
        if (!usable(original))
            return original;
        for (std::size_t i = 0; i < originals_.size(); ++i)
            if (originals_[i] == original)
                return distinct_[i];
        HANDLE inheritable = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &inheritable, 0,
                             TRUE, DUPLICATE_SAME_ACCESS))
            fail("cannot pass a standard handle to a new process");
        originals_.push_back(original);
        distinct_.push_back(inheritable);
        return inheritable;
    }

    StandardHandles handles_;
    std::vector<HANDLE> originals_;
    std::vector<HANDLE> distinct_;
};

// The attribute that limits what the program inherits to `handles`.
class HandleList {
  public:
    explicit HandleList(std::vector<HANDLE>& handles) {
        SIZE_T size = 0;
        // This call is expected to fail: it only writes the size the list needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size))
            fail("cannot prepare the handles of a new process");
        // The list keeps a pointer to the handles rather than copying them, so the vector must
        // stay alive and unchanged until the list is deleted.
        if (!handles.empty() &&
            !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            // A constructor that throws gets no destructor call, so the list is deleted here.
            DeleteProcThreadAttributeList(list_);
            fail("cannot prepare the handles of a new process");
        }
    }
    ~HandleList() { DeleteProcThreadAttributeList(list_); }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts{};
    QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &counts, sizeof counts,
                              nullptr);
    return counts;
}

} // namespace

void start_desktop_outside_jobs() {
    // The static makes the call happen once, even with several threads; its effect matters, not
    // its result.
    static const bool started = GetDesktopWindow() != nullptr;
    (void)started;
}

ContainedProcess start_contained(std::wstring command_line, const StandardHandles& handles,
                                 Console console) {
    // Not inheritable: only this process holds the job, so the job closes
    // when it ends.
    ProcessJob job(CreateJobObjectW(nullptr, nullptr));
    if (!job)
        fail("cannot make a job object for a new process");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.handle(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
        fail("cannot make a job object for a new process");

    InheritedCopies inherited(handles);
    const HandleList list(inherited.distinct());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inherited.handles().input;
    startup.StartupInfo.hStdOutput = inherited.handles().output;
    startup.StartupInfo.hStdError = inherited.handles().error;
    startup.lpAttributeList = list.get();
    const DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                        (console == Console::none ? DETACHED_PROCESS : 0);
    PROCESS_INFORMATION started{};
    // CreateProcessW may write to the command line, hence the string taken by value. With no
    // usable handle, inheritance is off altogether.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr,
                        !inherited.distinct().empty(), flags, nullptr, nullptr,
                        &startup.StartupInfo, &started))
        fail("cannot start a process");
    if (!AssignProcessToJobObject(job.handle(), started.hProcess)) {
        const DWORD error = GetLastError();
        // Not yet in the job, the suspended process would outlive the job's closing.
        TerminateProcess(started.hProcess, 1);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        SetLastError(error);
        fail("cannot put a new process in a job object");
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    return {std::move(job), started.hProcess, started.dwProcessId};
}

unsigned ProcessJob::processes_started() const {
    const DWORD total = accounting(job_.get()).TotalProcesses;
    // The total includes the first process: 3 gives 2, and 0 stays 0 instead of wrapping round.
    return total > 0 ? total - 1 : 0;
}

unsigned ProcessJob::processes_running() const {
    return accounting(job_.get()).ActiveProcesses;
}

void ProcessJob::end_all(UINT exit_code) const {
    TerminateJobObject(job_.get(), exit_code);
}

} // namespace host
