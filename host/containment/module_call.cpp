#include "module_call.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "guard.h"
#include "thread_slot.h"

namespace host {

namespace {

constexpr std::uint32_t kMxcsrFlags = 0x3F;       // sticky exception flags: the callee's to set
constexpr std::uint32_t kX87ControlBits = 0x1F3F; // masks, precision and rounding
constexpr std::uint32_t kDirectionFlag = 0x400;

// Calls of the module and the host nest: an update calls the module, which
// calls the host, which calls each callback.
constexpr std::size_t kMostNested = 32;

} // namespace

// Where the thunk finds the thread's current record after the call, when no
// register can be trusted: an offset into the thread's information block.
extern "C" std::uint32_t host_module_call_slot_offset;
std::uint32_t host_module_call_slot_offset = 0;

// The selector of the thread's information block, which the thunk puts back
// before it reads the slot when a callee changed it: every thread of the
// process has the same one, as on Windows.
extern "C" std::uint16_t host_module_call_fs;
std::uint16_t host_module_call_fs = [] {
    std::uint16_t selector;
    asm volatile("movw %%fs, %0" : "=r"(selector));
    return selector;
}();

namespace {

ThreadSlot<ModuleCallRecord>& make_current_slot() {
    static ThreadSlot<ModuleCallRecord> slot;
    host_module_call_slot_offset = slot.direct_offset();
    if (host_module_call_slot_offset == 0) {
        std::fputs("internal error: no thread slot is left in the thread information block\n",
                   stderr);
        std::abort();
    }
    return slot;
}

// The thread's innermost call into the module, which the thunk reads too.
ThreadSlot<ModuleCallRecord>& current_slot() {
    static ThreadSlot<ModuleCallRecord>& slot = make_current_slot();
    return slot;
}

ModuleCallRecord* thread_records() {
    static ThreadSlot<ModuleCallRecord> base;
    if (ModuleCallRecord* records = base.get())
        return records;
    thread_local const std::unique_ptr<ModuleCallRecord[]> owned =
        std::make_unique<ModuleCallRecord[]>(kMostNested);
    base.set(owned.get());
    return owned.get();
}

std::atomic<BreachSink> breach_sink = nullptr;
std::atomic<std::uint32_t> stack_offset = 0;

// The host's control as the runtime set it up, for a host operation called
// outside any call of the host.
struct ControlState {
    std::uint16_t x87;
    std::uint32_t mxcsr;
};
ControlState read_control() {
    ControlState state;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(state.x87), "=m"(state.mxcsr));
    return state;
}
const ControlState initial_control = read_control();

void report(const void* callee, ConventionBreach::Kind kind, std::uint32_t before,
            std::uint32_t after) {
    if (const BreachSink sink = breach_sink.load(std::memory_order_relaxed))
        sink(callee, {kind, before, after});
}

unsigned x87_registers_in_use(std::uint32_t tags) {
    unsigned used = 0;
    for (int i = 0; i < 8; ++i)
        used += ((tags >> (2 * i)) & 3) != 3;
    return used;
}

} // namespace

// Saves the host's registers and floating-point control in the record,
// puts the stack where the record says, pushes the arguments and calls;
// afterwards finds the record again through the thread slot (every register
// but ECX may hold a result or be the callee's), notes what the callee left,
// and puts the host's state back before any compiled code runs: stack,
// registers, DF, MXCSR's control bits, and an x87 unit with the host's
// control word and an empty stack. A callee that kept the control word and
// pushed just its result (TOP says) costs no more than popping it;
// otherwise the environment is stored (fnstenv masks the exceptions, so
// that nothing pending traps) and the unit reset.
extern "C" __attribute__((naked)) void host_module_call_thunk(ModuleCallRecord*) {
    asm volatile(
        "movl 4(%%esp), %%eax\n\t"
        "movl %%ebx, %c[ebx](%%eax)\n\t"
        "movl %%esi, %c[esi](%%eax)\n\t"
        "movl %%edi, %c[edi](%%eax)\n\t"
        "movl %%ebp, %c[ebp](%%eax)\n\t"
        "movl %%esp, %c[esp](%%eax)\n\t"
        "fnstcw %c[host_cw](%%eax)\n\t"
        "stmxcsr %c[host_mxcsr](%%eax)\n\t"
        "movl %c[words](%%eax), %%ecx\n\t"
        // Padding that leaves ESP at the offset asked once the arguments are pushed.
        "leal (%%ecx,%%ecx,1), %%edx\n\t"
        "leal (%%edx,%%edx,1), %%edx\n\t"
        "addl %c[stack_offset](%%eax), %%edx\n\t"
        "negl %%edx\n\t"
        "andl $15, %%edx\n\t"
        "andl $-16, %%esp\n\t"
        "subl %%edx, %%esp\n\t"
        "movl %%esp, %c[call_esp](%%eax)\n"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl %c[arguments]-4(%%eax,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "call *%c[function](%%eax)\n\t"
        // FS first, as the callee left it (in XMM7, which every call may
        // change), then the host's.
        "movl %%fs, %%ecx\n\t"
        "movd %%ecx, %%xmm7\n\t"
        "cmpw _host_module_call_fs, %%cx\n\t"
        "je 8f\n\t"
        "movw _host_module_call_fs, %%cx\n\t"
        "movw %%cx, %%fs\n"
        "8:\n\t"
        "movl _host_module_call_slot_offset, %%ecx\n\t"
        "movl %%fs:(%%ecx), %%ecx\n\t"
        "movl %%eax, %c[eax](%%ecx)\n\t"
        "movl %%edx, %c[edx](%%ecx)\n\t"
        "movd %%xmm7, %%eax\n\t"
        "movl %%eax, %c[left_fs](%%ecx)\n\t"
        "movl %%ebx, %c[left_ebx](%%ecx)\n\t"
        "movl %%esi, %c[left_esi](%%ecx)\n\t"
        "movl %%edi, %c[left_edi](%%ecx)\n\t"
        "movl %%ebp, %c[left_ebp](%%ecx)\n\t"
        "movl %%esp, %c[left_esp](%%ecx)\n\t"
        "movl %c[esp](%%ecx), %%esp\n\t"
        "pushfl\n\t"
        "popl %c[left_eflags](%%ecx)\n\t"
        "cld\n\t"
        // The x87 unit: TOP is 7 with one result pushed, 0 with none.
        "movl $0, %c[unbalanced](%%ecx)\n\t"
        "fnstcw %c[left_cw](%%ecx)\n\t"
        "movzwl %c[left_cw](%%ecx), %%eax\n\t"
        "cmpw %c[host_cw](%%ecx), %%ax\n\t"
        "jne 4f\n\t"
        "fnstsw %%ax\n\t"
        "andl $0x3800, %%eax\n\t"
        "cmpl $0, %c[floating](%%ecx)\n\t"
        "je 3f\n\t"
        "cmpl $0x3800, %%eax\n\t"
        "jne 4f\n\t"
        "fstpl %c[result](%%ecx)\n\t"
        "jmp 6f\n"
        "3:\n\t"
        "testl %%eax, %%eax\n\t"
        "jz 6f\n"
        "4:\n\t"
        "movl $1, %c[unbalanced](%%ecx)\n\t"
        "fnstenv %c[left_env](%%ecx)\n\t"
        "cmpl $0, %c[floating](%%ecx)\n\t"
        "je 5f\n\t"
        "fstpl %c[result](%%ecx)\n"
        "5:\n\t"
        "fninit\n\t"
        "fldcw %c[host_cw](%%ecx)\n"
        // MXCSR: the callee's flags under the host's control bits.
        "6:\n\t"
        "stmxcsr %c[left_mxcsr](%%ecx)\n\t"
        "movl %c[left_mxcsr](%%ecx), %%eax\n\t"
        "xorl %c[host_mxcsr](%%ecx), %%eax\n\t"
        "testl %[not_flags], %%eax\n\t"
        "jz 7f\n\t"
        "movl %c[left_mxcsr](%%ecx), %%eax\n\t"
        "andl %[flags], %%eax\n\t"
        "movl %c[host_mxcsr](%%ecx), %%edx\n\t"
        "andl %[not_flags], %%edx\n\t"
        "orl %%edx, %%eax\n\t"
        "movl %%eax, %c[restored_mxcsr](%%ecx)\n\t"
        "ldmxcsr %c[restored_mxcsr](%%ecx)\n"
        "7:\n\t"
        "movl %c[ebx](%%ecx), %%ebx\n\t"
        "movl %c[esi](%%ecx), %%esi\n\t"
        "movl %c[edi](%%ecx), %%edi\n\t"
        "movl %c[ebp](%%ecx), %%ebp\n\t"
        "ret\n\t"
        :
        : [function] "i"(offsetof(ModuleCallRecord, function)),
          [words] "i"(offsetof(ModuleCallRecord, words)),
          [arguments] "i"(offsetof(ModuleCallRecord, arguments)),
          [floating] "i"(offsetof(ModuleCallRecord, floating)),
          [stack_offset] "i"(offsetof(ModuleCallRecord, stack_offset)),
          [call_esp] "i"(offsetof(ModuleCallRecord, call_esp)),
          [ebx] "i"(offsetof(ModuleCallRecord, ebx)), [esi] "i"(offsetof(ModuleCallRecord, esi)),
          [edi] "i"(offsetof(ModuleCallRecord, edi)), [ebp] "i"(offsetof(ModuleCallRecord, ebp)),
          [esp] "i"(offsetof(ModuleCallRecord, esp)),
          [host_cw] "i"(offsetof(ModuleCallRecord, host_x87_control)),
          [host_mxcsr] "i"(offsetof(ModuleCallRecord, host_mxcsr)),
          [eax] "i"(offsetof(ModuleCallRecord, eax)), [edx] "i"(offsetof(ModuleCallRecord, edx)),
          [left_ebx] "i"(offsetof(ModuleCallRecord, left_ebx)),
          [left_esi] "i"(offsetof(ModuleCallRecord, left_esi)),
          [left_edi] "i"(offsetof(ModuleCallRecord, left_edi)),
          [left_ebp] "i"(offsetof(ModuleCallRecord, left_ebp)),
          [left_esp] "i"(offsetof(ModuleCallRecord, left_esp)),
          [left_eflags] "i"(offsetof(ModuleCallRecord, left_eflags)),
          [left_fs] "i"(offsetof(ModuleCallRecord, left_fs)),
          [left_cw] "i"(offsetof(ModuleCallRecord, left_x87_control)),
          [unbalanced] "i"(offsetof(ModuleCallRecord, x87_unbalanced)),
          [left_env] "i"(offsetof(ModuleCallRecord, left_x87_environment)),
          [left_mxcsr] "i"(offsetof(ModuleCallRecord, left_mxcsr)),
          [restored_mxcsr] "i"(offsetof(ModuleCallRecord, restored_mxcsr)),
          [result] "i"(offsetof(ModuleCallRecord, result)), [flags] "i"(kMxcsrFlags),
          [not_flags] "i"(~kMxcsrFlags));
}

std::string describe(const ConventionBreach& breach) {
    char text[160];
    const auto before = static_cast<unsigned long>(breach.before);
    const auto after = static_cast<unsigned long>(breach.after);
    const char* reg = nullptr;
    switch (breach.kind) {
    case ConventionBreach::Kind::x87_control:
        std::snprintf(text, sizeof text, "left the x87 control word changed (0x%04lX to 0x%04lX)",
                      before, after);
        return text;
    case ConventionBreach::Kind::x87_stack:
        std::snprintf(text, sizeof text,
                      "left %lu value%s on the x87 register stack where %lu belong%s", after,
                      after == 1 ? "" : "s", before, before == 1 ? "s" : "");
        return text;
    case ConventionBreach::Kind::mxcsr_control:
        std::snprintf(text, sizeof text, "left MXCSR's control bits changed (0x%04lX to 0x%04lX)",
                      before, after);
        return text;
    case ConventionBreach::Kind::direction_flag:
        return "left the direction flag set";
    case ConventionBreach::Kind::stack_pointer:
        if (after < before)
            std::snprintf(text, sizeof text,
                          "left %lu bytes on the stack (ESP 0x%08lX instead of 0x%08lX): it does "
                          "not remove its arguments as a stdcall function must",
                          before - after, after, before);
        else
            std::snprintf(text, sizeof text,
                          "removed %lu bytes too many from the stack (ESP 0x%08lX instead of "
                          "0x%08lX)",
                          after - before, after, before);
        return text;
    case ConventionBreach::Kind::fs:
        std::snprintf(text, sizeof text,
                      "left FS, the selector of the thread's information block, changed (0x%04lX "
                      "to 0x%04lX)",
                      before, after);
        return text;
    case ConventionBreach::Kind::ebx:
        reg = "EBX";
        break;
    case ConventionBreach::Kind::esi:
        reg = "ESI";
        break;
    case ConventionBreach::Kind::edi:
        reg = "EDI";
        break;
    case ConventionBreach::Kind::ebp:
        reg = "EBP";
        break;
    }
    std::snprintf(text, sizeof text, "left %s changed (0x%08lX to 0x%08lX)", reg, before, after);
    return text;
}

void set_module_call_stack_offset(std::uint32_t offset) {
    stack_offset.store(offset & 15, std::memory_order_relaxed);
}

void set_breach_sink(BreachSink sink) {
    breach_sink.store(sink, std::memory_order_relaxed);
}

ModuleCallRecord& begin_module_call(const void* callee) {
    ThreadSlot<ModuleCallRecord>& current = current_slot();
    ModuleCallRecord* const records = thread_records();
    ModuleCallRecord* const outer = current.get();
    ModuleCallRecord* const record = outer ? outer + 1 : records;
    if (record == records + kMostNested)
        abandon_module_call("calls between the module and the host nest too deeply");
    record->callee = callee;
    record->outer = outer;
    record->stack_offset = stack_offset.load(std::memory_order_relaxed);
    current.set(record);
    return *record;
}

void end_module_call(ModuleCallRecord& record) {
    current_slot().set(record.outer);
    using Kind = ConventionBreach::Kind;
    const void* callee = record.callee;
    if (record.x87_unbalanced) {
        const std::uint32_t x87_control = record.left_x87_control & 0xFFFF;
        if ((x87_control ^ record.host_x87_control) & kX87ControlBits)
            report(callee, Kind::x87_control, record.host_x87_control & 0xFFFF, x87_control);
        const unsigned expected = record.floating ? 1 : 0;
        const unsigned used = x87_registers_in_use(record.left_x87_environment[2]);
        if (used != expected)
            report(callee, Kind::x87_stack, expected, used);
    }
    if ((record.left_mxcsr ^ record.host_mxcsr) & ~kMxcsrFlags)
        report(callee, Kind::mxcsr_control, record.host_mxcsr & ~kMxcsrFlags,
               record.left_mxcsr & ~kMxcsrFlags);
    if (record.left_eflags & kDirectionFlag)
        report(callee, Kind::direction_flag, 0, 1);
    const struct {
        Kind kind;
        std::uint32_t before, after;
    } registers[] = {
        {Kind::ebx, record.ebx, record.left_ebx},
        {Kind::esi, record.esi, record.left_esi},
        {Kind::edi, record.edi, record.left_edi},
        {Kind::ebp, record.ebp, record.left_ebp},
        {Kind::stack_pointer, record.call_esp, record.left_esp},
        {Kind::fs, host_module_call_fs, record.left_fs & 0xFFFF},
    };
    for (const auto& r : registers)
        if (r.before != r.after)
            report(callee, r.kind, r.before, r.after);
}

ModuleCallRecord* current_module_call() {
    return current_slot().get();
}

// Registers are the guard's own again by then (the long jump restores them)
// and the x87 stack and DF mid-call say nothing of the convention, so only
// the control state is reported.
void abandon_module_calls_since(ModuleCallRecord* kept) {
    ThreadSlot<ModuleCallRecord>& current = current_slot();
    if (current.get() == kept)
        return;
    const ModuleCallRecord& first = kept ? kept[1] : thread_records()[0];
    std::uint16_t x87_control;
    std::uint32_t mxcsr;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(x87_control), "=m"(mxcsr));
    const std::uint32_t restored = (mxcsr & kMxcsrFlags) | (first.host_mxcsr & ~kMxcsrFlags);
    asm volatile("cld\n\tfninit\n\tfldcw %0\n\tldmxcsr %1"
                 :
                 : "m"(first.host_x87_control), "m"(restored)
                 : "memory");
    current.set(kept);
    using Kind = ConventionBreach::Kind;
    if ((x87_control ^ first.host_x87_control) & kX87ControlBits)
        report(first.callee, Kind::x87_control, first.host_x87_control & 0xFFFF, x87_control);
    if ((mxcsr ^ first.host_mxcsr) & ~kMxcsrFlags)
        report(first.callee, Kind::mxcsr_control, first.host_mxcsr & ~kMxcsrFlags,
               mxcsr & ~kMxcsrFlags);
}

// Most modules call with the host's own control word and MXCSR: those are
// only read then, as the full x87 environment is slow to store and load.
HostStateScope::HostStateScope() {
    std::uint32_t flags;
    asm volatile("fnstcw %0\n\tstmxcsr %1\n\tpushfl\n\tpopl %2\n\tcld"
                 : "=m"(module_x87_control_), "=m"(module_mxcsr_), "=r"(flags)
                 :
                 : "memory");
    module_direction_ = (flags & kDirectionFlag) != 0;
    const ModuleCallRecord* call = current_slot().get();
    const std::uint16_t x87_control = call ? call->host_x87_control : initial_control.x87;
    const std::uint32_t host_mxcsr = call ? call->host_mxcsr : initial_control.mxcsr;
    x87_switched_ = module_x87_control_ != x87_control;
    if (x87_switched_) // fnstenv masks every exception first: nothing pending traps
        asm volatile("fnstenv %0\n\tfldcw %1"
                     : "=m"(module_environment_)
                     : "m"(x87_control)
                     : "memory");
    mxcsr_switched_ = ((module_mxcsr_ ^ host_mxcsr) & ~kMxcsrFlags) != 0;
    if (mxcsr_switched_) {
        const std::uint32_t mxcsr = (module_mxcsr_ & kMxcsrFlags) | (host_mxcsr & ~kMxcsrFlags);
        asm volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
    }
}

HostStateScope::~HostStateScope() {
    if (mxcsr_switched_)
        asm volatile("ldmxcsr %0" : : "m"(module_mxcsr_) : "memory");
    if (x87_switched_)
        asm volatile("fldenv %0" : : "m"(module_environment_) : "memory");
    if (module_direction_)
        asm volatile("std" ::: "memory");
}

} // namespace host
