#include "guard.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "errors.h"
#include "thread_slot.h"

namespace host {

namespace {

struct GuardFrame {
    std::jmp_buf resume;
    void* registration; // the guard's exception handler on the stack
    GuardFrame* outer;
    std::uint64_t id;
    DWORD escape_stack; // below the guard's own frame, with room to unwind
    bool stack_overflowed;
    char message[512];
};

// The innermost guarded call of this thread, or null.
ThreadSlot<GuardFrame>& innermost_slot() {
    static ThreadSlot<GuardFrame> slot;
    return slot;
}
GuardFrame* innermost() {
    return innermost_slot().get();
}
std::atomic<std::uint64_t> next_call_id{1};

struct HandlerRegistration;

HandlerRegistration* current_registration() {
    HandlerRegistration* registration;
    asm volatile("movl %%fs:0, %0" : "=r"(registration));
    return registration;
}

void set_registration(HandlerRegistration* registration) {
    asm volatile("movl %0, %%fs:0" : : "r"(registration) : "memory");
}

// Back to the guarded call. The handler chain is first cut back to the
// guard's own handler: handlers registered by abandoned code may lie in
// stack memory that is reused by now, and longjmp walks the chain.
[[noreturn]] void resume_guard(GuardFrame& frame) {
    set_registration(static_cast<HandlerRegistration*>(frame.registration));
    std::longjmp(frame.resume, 1);
}

[[noreturn]] void escape_to_guard() {
    resume_guard(*innermost());
}

// Undefined-behaviour checks trap with ud2. Only that instruction at the
// fault address says a check trapped: some systems (qemu's user-mode
// emulator under Wine among them) report other faults as illegal
// instructions too.
bool is_trap_instruction(const void* address) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(address, &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
        return false;
    const auto end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    const auto* bytes = static_cast<const unsigned char*>(address);
    return end - static_cast<const char*>(address) >= 2 && bytes[0] == 0x0F && bytes[1] == 0x0B;
}

// The faults the guard takes at first chance, wherever they happen inside a
// guarded call; null for the rest, which reach the guard's frame only when
// nothing below it handles them.
const char* describe_fault(DWORD code, const void* address) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return is_trap_instruction(address)
                   ? "illegal instruction (an undefined-behaviour check trapped)"
                   : "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "integer overflow";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "array bounds exceeded";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return "floating-point exception";
    default:
        return nullptr;
    }
}

void set_fault_message(GuardFrame& frame, const char* what, const EXCEPTION_RECORD& record) {
    std::snprintf(frame.message, sizeof frame.message, "module code faulted: %s at address 0x%08lx",
                  what,
                  static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(record.ExceptionAddress)));
}

// Resumes the thread in escape_to_guard on a stack with room.
void redirect_to_guard(CONTEXT& context, const GuardFrame& frame) {
    context.Esp = frame.escape_stack;
    context.Eip = reinterpret_cast<DWORD>(&escape_to_guard);
}

LONG CALLBACK first_chance(EXCEPTION_POINTERS* info) {
    GuardFrame* frame = innermost();
    if (!frame)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* what = describe_fault(info->ExceptionRecord->ExceptionCode,
                                      info->ExceptionRecord->ExceptionAddress);
    if (!what)
        return EXCEPTION_CONTINUE_SEARCH;
    set_fault_message(*frame, what, *info->ExceptionRecord);
    redirect_to_guard(*info->ContextRecord, *frame);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// An exception handler registered on the stack for each guarded call: any
// exception that leaves module code unhandled, whatever its code (a
// breakpoint, a module's own exception, a stack overflow), is a module fault.
struct HandlerRegistration {
    HandlerRegistration* next;
    void* handler;
    GuardFrame* frame;
};

constexpr DWORD kUnwinding = 0x6; // EH_UNWINDING | EH_EXIT_UNWIND

extern "C" EXCEPTION_DISPOSITION __cdecl last_chance(EXCEPTION_RECORD* record, void* establisher,
                                                     CONTEXT* context, void*) {
    if (record->ExceptionFlags & kUnwinding)
        return ExceptionContinueSearch;
    GuardFrame& frame = *static_cast<HandlerRegistration*>(establisher)->frame;
    char what[64];
    switch (record->ExceptionCode) {
    case EXCEPTION_BREAKPOINT:
        std::snprintf(what, sizeof what, "breakpoint");
        break;
    case EXCEPTION_STACK_OVERFLOW:
        std::snprintf(what, sizeof what, "stack overflow");
        frame.stack_overflowed = true;
        break;
    default:
        std::snprintf(what, sizeof what, "exception 0x%08lX",
                      static_cast<unsigned long>(record->ExceptionCode));
        break;
    }
    set_fault_message(frame, what, *record);
    if (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE)
        resume_guard(frame);
    redirect_to_guard(*context, frame);
    return ExceptionContinueExecution;
}

DWORD stack_pointer() {
    DWORD pointer;
    asm volatile("movl %%esp, %0" : "=r"(pointer));
    return pointer;
}

// After a stack overflow the stack has lost its guard page; without one the
// next overflow would end the process. Puts it back at the bottom of the
// committed stack, as the runtime's _resetstkoflw does, with the stack limit
// above it as the system keeps it (Wine checks the limit to tell an overflow).
// The thread's information block, at fs:0x18. GCC's -Warray-bounds takes
// the inlined __readfsdword in NtCurrentTeb for an access to an empty array.
NT_TIB* current_tib() {
    NT_TIB* tib;
    asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
    return tib;
}

void restore_stack_guard() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const DWORD page = system.dwPageSize;
    MEMORY_BASIC_INFORMATION region{};
    const DWORD here = stack_pointer() & ~(page - 1);
    if (!VirtualQuery(reinterpret_cast<void*>(here), &region, sizeof region))
        return;
    auto* address = static_cast<char*>(region.AllocationBase);
    while (reinterpret_cast<DWORD>(address) < here &&
           VirtualQuery(address, &region, sizeof region) == sizeof region) {
        // Skip the inaccessible page at the very bottom.
        if (region.State == MEM_COMMIT && (region.Protect & PAGE_NOACCESS) == 0) {
            if ((region.Protect & PAGE_GUARD) == 0 &&
                reinterpret_cast<DWORD>(address) + page < here) {
                DWORD old = 0;
                if (VirtualProtect(address, page, PAGE_READWRITE | PAGE_GUARD, &old))
                    current_tib()->StackLimit = address + page;
            }
            return;
        }
        address = static_cast<char*>(region.BaseAddress) + region.RegionSize;
    }
}

void install_first_chance_handler() {
    static const PVOID handler = AddVectoredExceptionHandler(1, first_chance);
    (void)handler;
}

// ---- The watchdog ---------------------------------------------------------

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
// How long the watchdog waits for a hung call to reach module code before it
// ends the process.
constexpr ULONGLONG kLastResortMs = 5000;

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
    std::atomic<long long> limit_ms{5000};
    char program_prefix[64] = "gauge-host: ";
    char subject[512] = "";
    bool started = false;
};

Watchdog& watchdog() {
    static Watchdog* instance = new Watchdog; // never destroyed: used until the process ends
    return *instance;
}

bool in_module_image(const Watchdog& dog, std::uintptr_t address) {
    for (const ModuleImage& image : dog.images)
        if (image.begin != 0 && address >= image.begin && address < image.end)
            return true;
    return false;
}

char hung_message[160] = "the module did not return within 5.0 s: it hangs";

[[noreturn]] void escape_hung() {
    abandon_module_call(hung_message);
}

// Stops a call that has run too long if it is running module code now.
bool stop_hung_call(Watchdog& dog, WatchedCall& call) {
    if (SuspendThread(call.thread) == static_cast<DWORD>(-1))
        return false;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    bool stopped = false;
    if (GetThreadContext(call.thread, &context) && in_module_image(dog, context.Eip)) {
        // As if module code had called escape_hung.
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
            if (stop_hung_call(dog, call)) {
                call.started = now; // the host may go on calling the module
                call.stop_requested = false;
            } else {
                call.stop_requested = true;
                if (now - call.started >= limit + kLastResortMs)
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

// Watches the outermost guarded call of this thread while it runs.
class WatchedScope {
  public:
    WatchedScope() {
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
    ~WatchedScope() {
        if (!slot_)
            return;
        std::lock_guard lock(watchdog().mutex);
        slot_->active = false;
        watched_call().set(nullptr);
    }
    WatchedScope(const WatchedScope&) = delete;
    WatchedScope& operator=(const WatchedScope&) = delete;

  private:
    WatchedCall* slot_ = nullptr;
};

void run_frame(GuardFrame& frame, void (*body)(void*), void* context) {
    HandlerRegistration registration{current_registration(), reinterpret_cast<void*>(&last_chance),
                                     &frame};
    HandlerRegistration* const outer_registration = registration.next;
    frame.registration = &registration;
    frame.escape_stack = (stack_pointer() - 1024) & ~DWORD{15};
    if (setjmp(frame.resume) == 0) {
        innermost_slot().set(&frame);
        set_registration(&registration);
        body(context);
        set_registration(outer_registration);
        innermost_slot().set(frame.outer);
        return;
    }
    set_registration(outer_registration);
    innermost_slot().set(frame.outer);
    if (frame.stack_overflowed)
        restore_stack_guard();
    throw ModuleFault(frame.message);
}

} // namespace

void run_guarded(void (*body)(void*), void* context) {
    install_first_chance_handler();
    GuardFrame frame;
    frame.outer = innermost();
    frame.id = next_call_id++;
    frame.stack_overflowed = false;
    frame.message[0] = '\0';
    if (frame.outer) {
        run_frame(frame, body, context);
        return;
    }
    WatchedScope watched;
    run_frame(frame, body, context);
}

void run_watched_load(void (*body)(void*), void* context) {
    // The module's image is not registered yet (or no longer), so the
    // watchdog never tries to stop this call.
    WatchedScope watched;
    body(context);
}

void abandon_module_call(const char* message) {
    GuardFrame* frame = innermost();
    if (!frame) {
        std::fprintf(stderr, "%s%s\n", watchdog().program_prefix, message);
        std::exit(3);
    }
    std::snprintf(frame->message, sizeof frame->message, "%s", message);
    resume_guard(*frame);
}

void stop_if_hung() {
    WatchedCall* call = watched_call().get();
    if (call && call->stop_requested.exchange(false))
        abandon_module_call(hung_message);
}

bool inside_guarded_call() {
    return innermost() != nullptr;
}

std::uint64_t guarded_call_id() {
    const GuardFrame* frame = innermost();
    return frame ? frame->id : 0;
}

bool guarded_call_running(std::uint64_t id) {
    for (const GuardFrame* frame = innermost(); frame; frame = frame->outer)
        if (frame->id == id)
            return true;
    return false;
}

void set_module_call_limit(std::chrono::milliseconds limit) {
    Watchdog& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    dog.limit_ms = limit.count();
    std::snprintf(hung_message, sizeof hung_message,
                  "the module did not return within %.1f s: it hangs",
                  static_cast<double>(limit.count()) / 1000.0);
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

std::string last_resort_program_prefix() {
    Watchdog& dog = watchdog();
    std::lock_guard lock(dog.mutex);
    return dog.program_prefix;
}

} // namespace host
