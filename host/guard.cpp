#include "guard.h"

#include <windows.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace host {

namespace {

struct GuardFrame {
    std::jmp_buf resume;
    GuardFrame* outer;
    char message[512];
};

thread_local GuardFrame* innermost = nullptr;

[[noreturn]] void escape_to_guard() {
    std::longjmp(innermost->resume, 1);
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

const char* describe_exception(DWORD code, const void* address) {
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

LONG CALLBACK redirect_fault(EXCEPTION_POINTERS* info) {
    GuardFrame* frame = innermost;
    if (!frame)
        return EXCEPTION_CONTINUE_SEARCH;
    const char* what = describe_exception(info->ExceptionRecord->ExceptionCode,
                                          info->ExceptionRecord->ExceptionAddress);
    if (!what)
        return EXCEPTION_CONTINUE_SEARCH;
    std::snprintf(frame->message, sizeof frame->message,
                  "module code faulted: %s at address 0x%08lx", what,
                  static_cast<unsigned long>(
                      reinterpret_cast<ULONG_PTR>(info->ExceptionRecord->ExceptionAddress)));
    info->ContextRecord->Eip = reinterpret_cast<DWORD>(&escape_to_guard);
    return EXCEPTION_CONTINUE_EXECUTION;
}

void install_fault_handler() {
    static const PVOID handler = AddVectoredExceptionHandler(1, redirect_fault);
    (void)handler;
}

} // namespace

void run_guarded(void (*body)(void*), void* context) {
    install_fault_handler();
    GuardFrame frame;
    frame.outer = innermost;
    frame.message[0] = '\0';
    if (setjmp(frame.resume) == 0) {
        innermost = &frame;
        body(context);
        innermost = frame.outer;
        return;
    }
    innermost = frame.outer;
    throw ModuleFault(frame.message);
}

void abandon_module_call(const char* message) {
    GuardFrame* frame = innermost;
    if (!frame) {
        std::fprintf(stderr, "gauge host: %s\n", message);
        std::exit(3);
    }
    std::snprintf(frame->message, sizeof frame->message, "%s", message);
    std::longjmp(frame->resume, 1);
}

bool inside_guarded_call() {
    return innermost != nullptr;
}

} // namespace host
