#include "watchdog.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "guard.h"
#include "thread_slot.h"

namespace host {

namespace {

struct ModuleImage {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

struct WatchedCall {
    bool active = false;
    HANDLE thread = nullptr;
    ULONGLONG started = 0;
    // Set when the call ran too long in host code, where it cannot be
    // stopped; the host stops it when the module next calls an operation.
    std::atomic<bool> stop_requested{false};
};

constexpr std::size_t kMaxImages = 64;
constexpr std::size_t kMaxWatchedThreads = 64;
constexpr ULONGLONG kWatchdogTickMs = 50;

// Fixed arrays: the watchdog touches them while a thread is suspended, and
// must not allocate then (the thread may hold the heap's lock).
class SlimLock {
  public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

struct Watchdog {
    // A slim lock: it takes no kernel object when first contended, so the
    // process's handle count does not depend on when the watchdog ticks.
    SlimLock mutex;
    std::array<ModuleImage, kMaxImages> images{};
    std::array<WatchedCall, kMaxWatchedThreads> calls{};
    std::atomic<long long> limit_ms{kModuleCallLimit.count()};
    char program_prefix[64] = ""; // the program's, set as it starts
    char subject[512] = "";
    bool started = false;
};

// What a hung call is told, kept where writing it needs no allocation.
char hung_message[160] = "";

void write_hung_message(std::chrono::milliseconds limit) {
    std::snprintf(hung_message, sizeof hung_message,
                  "the module did not return within %.1f s: it hangs",
                  static_cast<double>(limit.count()) / 1000.0);
}

Watchdog& watchdog() {
    // Never destroyed: used until the process ends.
    static Watchdog* instance = [] {
        write_hung_message(kModuleCallLimit);
        return new Watchdog;
    }();
    return *instance;
}

[[noreturn]] void escape_hung() {
    abandon_module_call(hung_message);
}

// Stops a call that has run too long if it is running module code now.
bool stop_hung_call(WatchedCall& call) {
    if (SuspendThread(call.thread) == static_cast<DWORD>(-1))
        return false;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    bool stopped = false;
    if (GetThreadContext(call.thread, &context) && module_image_holding(context.Eip) != 0) {
        // As if module code had called escape_hung, with DF clear as host code expects.
        context.EFlags &= ~DWORD{0x400};
        context.Esp -= 4;
        *reinterpret_cast<DWORD*>(context.Esp) = context.Eip;
        context.Eip = reinterpret_cast<DWORD>(&escape_hung);
        stopped = SetThreadContext(call.thread, &context) != 0;
    }
    ResumeThread(call.thread);
    return stopped;
}

[[noreturn]] void end_process_unstoppable(const Watchdog& dog) {
    char line[800];
    const int length = std::snprintf(line, sizeof line, "%s%s%s, and it could not be stopped\n",
                                     dog.program_prefix, dog.subject, hung_message);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 1);
    std::abort();
}

DWORD WINAPI watch(void* ready) {
    SetEvent(static_cast<HANDLE>(ready));
    Watchdog& dog = watchdog();
    for (;;) {
        Sleep(kWatchdogTickMs);
        std::lock_guard lock(dog.mutex);
        const ULONGLONG now = GetTickCount64();
        const auto limit = static_cast<ULONGLONG>(dog.limit_ms.load());
        for (WatchedCall& call : dog.calls) {
            if (!call.active || now - call.started < limit)
                continue;
            if (stop_hung_call(call)) {
                call.started = now; // the host may go on calling the module
                call.stop_requested = false;
            } else {
                call.stop_requested = true;
                if (now - call.started >= limit + static_cast<ULONGLONG>(kUnstoppableGrace.count()))
                    end_process_unstoppable(dog);
            }
        }
    }
}

// Starts the watchdog's thread and waits until it runs: a thread's start
// needs the loader's lock, which the loader holds while a library's entry
// point runs, and that entry point may be what the watchdog must watch.
bool start_watchdog() {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ready)
        return false;
    HANDLE watcher = CreateThread(nullptr, 64 * 1024, watch, ready, 0, nullptr);
    if (watcher) {
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(watcher);
    }
    CloseHandle(ready);
    return watcher != nullptr;
}

// The thread's own handle, opened once per thread.
HANDLE this_thread() {
    static ThreadSlot<void> slot;
    HANDLE handle = slot.get();
    if (!handle) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle,
                        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                            THREAD_QUERY_INFORMATION,
                        FALSE, 0);
        slot.set(handle);
    }
    return handle;
}

// The call of this thread that the watchdog watches, or null.
ThreadSlot<WatchedCall>& watched_call() {
    static ThreadSlot<WatchedCall> slot;
    return slot;
}

} // namespace

WatchedScope::WatchedScope() {
    Watchdog& dog = watchdog();
    HANDLE thread = this_thread();
    std::lock_guard lock(dog.mutex);
    if (!dog.started)
        dog.started = start_watchdog();
    for (WatchedCall& call : dog.calls)
        if (!call.active) {
            call.active = true;
            call.thread = thread;
            call.started = GetTickCount64();
            call.stop_requested = false;
            slot_ = &call;
            watched_call().set(&call);
            break;
        }
}

WatchedScope::~WatchedScope() {
    if (!slot_)
        return;
    std::lock_guard lock(watchdog().mutex);
    static_cast<WatchedCall*>(slot_)->active = false;
    watched_call().set(nullptr);
}

void run_watched_load(void (*body)(void*), void* context) {
    // The module's image is not registered yet (or no longer), so the
    // watchdog never tries to stop this call.
    WatchedScope watched;
    body(context);
}

void stop_if_hung() {
    WatchedCall* call = watched_call().get();
    if (call && call->stop_requested.exchange(false))
        abandon_module_call(hung_message);
}

void set_module_call_limit(std::chrono::milliseconds limit) {
    Watchdog& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    dog.limit_ms = limit.count();
    write_hung_message(limit);
}

void add_module_image(std::uintptr_t begin, std::uintptr_t end) {
    Watchdog& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    for (ModuleImage& image : dog.images)
        if (image.begin == 0) {
            image = {begin, end};
            return;
        }
}

std::uintptr_t module_image_holding(std::uintptr_t address) {
    for (const ModuleImage& image : watchdog().images)
        if (image.begin != 0 && address >= image.begin && address < image.end)
            return image.begin;
    return 0;
}

void remove_module_image(std::uintptr_t begin) {
    Watchdog& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    for (ModuleImage& image : dog.images)
        if (image.begin == begin) {
            image = {};
            return;
        }
}

void set_last_resort_prefix(const std::string& program, const std::string& subject) {
    Watchdog& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    std::snprintf(dog.program_prefix, sizeof dog.program_prefix, "%s", program.c_str());
    std::snprintf(dog.subject, sizeof dog.subject, "%s", subject.c_str());
}

// Set once as the program starts, before any module is loaded.
const char* last_resort_program_prefix() {
    return watchdog().program_prefix;
}

} // namespace host
