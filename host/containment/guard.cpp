#include "guard.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "handler_chain.h"
#include "module_call.h"
#include "thread_slot.h"
#include "watchdog.h"

namespace host {

namespace {

struct GuardFrame {
    std::jmp_buf resume;
    void* registration; // the guard's exception handler on the stack
    GuardFrame* outer;
    std::uint64_t id;
    DWORD escape_stack; // below the guard's own frame, with room to unwind
    bool stack_overflowed;
    ModuleCallRecord* calls; // the thread's calls into the module as the guard began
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

// Back to the guarded call. The handler chain is first cut back to the
// guard's own handler: handlers registered by abandoned code may lie in
// stack memory that is reused by now, and longjmp walks the chain.
[[noreturn]] void resume_guard(GuardFrame& frame) {
    set_handler_chain_head(frame.registration);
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

// Resumes the thread in escape_to_guard on a stack with room, with the
// direction flag clear as compiled code expects.
void redirect_to_guard(CONTEXT& context, const GuardFrame& frame) {
    context.EFlags &= ~DWORD{0x400};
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

// The thread's information block, at fs:0x18. GCC's -Warray-bounds takes
// the inlined __readfsdword in NtCurrentTeb for an access to an empty array.
NT_TIB* current_tib() {
    NT_TIB* tib;
    asm volatile("movl %%fs:0x18, %0" : "=r"(tib));
    return tib;
}

// Puts the stack's guard page where the system raises an overflow: at the
// top of the room it keeps for the handlers (the thread's stack guarantee,
// above the inaccessible bottom page), with the stack limit above it as the
// system keeps it (Wine checks the limit to tell an overflow). An overflow
// uses the guard page up, and without one the next would end the process:
// it is put back then, as the runtime's _resetstkoflw does.
void place_stack_guard() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const DWORD page = system.dwPageSize;
    ULONG guarantee = 0; // asks for the guarantee in force
    SetThreadStackGuarantee(&guarantee);
    const DWORD room_above_bottom = std::max<DWORD>(guarantee, page) - page;
    MEMORY_BASIC_INFORMATION region{};
    const DWORD here = stack_pointer() & ~(page - 1);
    if (!VirtualQuery(reinterpret_cast<void*>(here), &region, sizeof region))
        return;
    auto* address = static_cast<char*>(region.AllocationBase);
    while (reinterpret_cast<DWORD>(address) < here &&
           VirtualQuery(address, &region, sizeof region) == sizeof region) {
        // Skip the inaccessible page at the very bottom.
        if (region.State == MEM_COMMIT && (region.Protect & PAGE_NOACCESS) == 0) {
            char* const guard = address + room_above_bottom;
            if (reinterpret_cast<DWORD>(guard) + page < here &&
                VirtualQuery(guard, &region, sizeof region) == sizeof region &&
                region.State == MEM_COMMIT && (region.Protect & PAGE_GUARD) == 0) {
                DWORD old = 0;
                if (VirtualProtect(guard, page, PAGE_READWRITE | PAGE_GUARD, &old))
                    current_tib()->StackLimit = guard + page;
            }
            return;
        }
        address = static_cast<char*>(region.BaseAddress) + region.RegionSize;
    }
}

// Room on the stack for catching an overflow: the system's dispatch and the
// guard's handlers run below where the module ran out, and where in its last
// page that is follows from how deep the module was called.
constexpr ULONG kOverflowRoom = 16 * 1024;

// Once for each thread that runs module code.
void reserve_overflow_room() {
    static ThreadSlot<void> reserved;
    if (reserved.get())
        return;
    reserved.set(&reserved);
    ULONG room = kOverflowRoom;
    if (SetThreadStackGuarantee(&room))
        place_stack_guard();
}

void install_first_chance_handler() {
    static const PVOID handler = AddVectoredExceptionHandler(1, first_chance);
    (void)handler;
}

void run_frame(GuardFrame& frame, void (*body)(void*), void* context) {
    HandlerRegistration registration{static_cast<HandlerRegistration*>(handler_chain_head()),
                                     reinterpret_cast<void*>(&last_chance), &frame};
    HandlerRegistration* const outer_registration = registration.next;
    frame.registration = &registration;
    frame.escape_stack = (stack_pointer() - 1024) & ~DWORD{15};
    if (setjmp(frame.resume) == 0) {
        innermost_slot().set(&frame);
        set_handler_chain_head(&registration);
        body(context);
        set_handler_chain_head(outer_registration);
        innermost_slot().set(frame.outer);
        return;
    }
    // Before any floating-point instruction: the module's control word may
    // unmask an exception it left pending.
    abandon_module_calls_since(frame.calls);
    set_handler_chain_head(outer_registration);
    innermost_slot().set(frame.outer);
    if (frame.stack_overflowed)
        place_stack_guard();
    throw ModuleFault(frame.message);
}

} // namespace

void run_guarded(void (*body)(void*), void* context) {
    install_first_chance_handler();
    reserve_overflow_room();
    GuardFrame frame;
    frame.outer = innermost();
    frame.id = next_call_id++;
    frame.stack_overflowed = false;
    frame.calls = current_module_call();
    frame.message[0] = '\0';
    if (frame.outer) {
        run_frame(frame, body, context);
        return;
    }
    WatchedScope watched;
    run_frame(frame, body, context);
}

void abandon_module_call(const char* message) {
    GuardFrame* frame = innermost();
    if (!frame) {
        std::fprintf(stderr, "%s%s\n", last_resort_program_prefix(), message);
        std::exit(3);
    }
    std::snprintf(frame->message, sizeof frame->message, "%s", message);
    resume_guard(*frame);
}

std::uint64_t guarded_calls_begun() {
    return next_call_id.load(std::memory_order_relaxed) - 1;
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

} // namespace host
