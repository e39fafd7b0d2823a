// Calls into module code that hold the module to the calling convention. The
// host's compiled code takes for granted that a call leaves EBX, ESI, EDI,
// EBP and ESP as they were, the direction flag clear, the x87 register stack
// empty and the x87 control word and MXCSR's control bits unchanged; a module
// that breaks any of that would break the host after the call (an unmasked
// exception traps in the host's next floating-point operation). So every call
// into the module goes through one assembly thunk that saves that state in a
// per-thread block, out of the callee's reach on the stack, and afterwards
// compares and restores it; each difference is handed to the breach sink.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace host {

// What a callee left changed, with the value before the call and after it.
struct ConventionBreach {
    enum class Kind : std::uint8_t {
        x87_control,    // the x87 control word
        x87_stack,      // registers left on the x87 stack (before: expected, after: left)
        mxcsr_control,  // MXCSR's control bits
        direction_flag, // DF left set
        ebx,
        esi,
        edi,
        ebp,
        stack_pointer, // ESP: a callee of another convention, or a stack left unbalanced
        fs,            // the selector of the thread's information block
    };
    Kind kind;
    std::uint32_t before;
    std::uint32_t after;
};

// One line's worth: "left the x87 control word changed (0x027F to 0x0240)".
std::string describe(const ConventionBreach& breach);

// Told of every breach, with the token the caller named the callee by. Set
// by the layer that reports them; without one a breach is repaired silently.
using BreachSink = void (*)(const void* callee, const ConventionBreach& breach);
void set_breach_sink(BreachSink sink);

// The per-thread block the thunk works in; the offsets are the thunk's.
struct ModuleCallRecord {
    static constexpr unsigned kMostWords = 8;
    // Set before the call.
    const void* function;
    std::uint32_t words; // argument words, pushed right to left
    std::uint32_t arguments[kMostWords];
    std::uint32_t floating;     // the callee returns a double in ST(0)
    std::uint32_t stack_offset; // ESP modulo 16 at the call instruction
    // The host's, saved by the thunk.
    std::uint32_t ebx, esi, edi, ebp, esp;
    std::uint32_t call_esp;         // ESP with the arguments popped, as the callee must leave it
    std::uint32_t host_x87_control; // low 16 bits
    std::uint32_t host_mxcsr;
    // As the callee left them.
    std::uint32_t eax, edx;
    std::uint32_t left_ebx, left_esi, left_edi, left_ebp, left_esp, left_eflags, left_fs;
    std::uint32_t left_x87_control;
    std::uint32_t x87_unbalanced; // the control word or the stack was off: the environment says how
    std::uint32_t left_x87_environment[7]; // fnstenv: control, status, tags, ...
    std::uint32_t left_mxcsr;
    std::uint32_t restored_mxcsr;
    double result;
    const void* callee;
    ModuleCallRecord* outer;
};

// Where the thunk puts the stack for every call into the module: ESP
// modulo 16 at the call instruction, 0 (the alignment compilers assume) by
// default. Another offset shows whether a module works when called on a
// stack aligned to 4 bytes only, as Windows guarantees no more.
void set_module_call_stack_offset(std::uint32_t offset);

// Takes the thread's next record for a call; abandons the guarded call
// (abandon_module_call) when module and host calls nest too deeply.
ModuleCallRecord& begin_module_call(const void* callee);
// Makes the call the record describes, restoring what the callee changed.
extern "C" void host_module_call_thunk(ModuleCallRecord* record);
// Reports what the call changed and hands the record back.
void end_module_call(ModuleCallRecord& record);

// Calls a function of the module (a stdcall function of 32-bit and double
// arguments) through the thunk, with no guard of its own: callers run it
// under guarded(). `callee` names the function for the breach sink.
template <class Function, class... Arguments>
auto checked_call(const void* callee, Function function, Arguments... arguments) {
    using Result = decltype(function(arguments...));
    static_assert(((sizeof(Arguments) % 4 == 0 && std::is_trivially_copyable_v<Arguments>)&&...));
    static_assert((sizeof(Arguments) + ... + 0) <= 4 * ModuleCallRecord::kMostWords);
    ModuleCallRecord& record = begin_module_call(callee);
    record.function = reinterpret_cast<const void*>(function);
    record.floating = std::is_floating_point_v<Result>;
    record.words = 0;
    [[maybe_unused]] auto pack = [&record](const auto& argument) {
        std::memcpy(&record.arguments[record.words], &argument, sizeof argument);
        record.words += sizeof argument / 4;
    };
    (pack(arguments), ...);
    host_module_call_thunk(&record);
    end_module_call(record);
    if constexpr (std::is_floating_point_v<Result>)
        return static_cast<Result>(record.result);
    else if constexpr (!std::is_void_v<Result>) {
        static_assert(sizeof(Result) <= 4 && std::is_trivially_copyable_v<Result>);
        Result result;
        std::memcpy(&result, &record.eax, sizeof result);
        return result;
    }
}

// For the guard: the thread's module calls as they stand, and after a fault
// abandoned the calls begun since, putting back the host's floating-point
// state and direction flag as the first of them found it.
ModuleCallRecord* current_module_call();
void abandon_module_calls_since(ModuleCallRecord* kept);

// The host's state for the length of a host operation that module code
// called: the module may call with its own control word, MXCSR or direction
// flag; each is the module's again when the operation returns.
class HostStateScope {
  public:
    HostStateScope();
    ~HostStateScope();
    HostStateScope(const HostStateScope&) = delete;
    HostStateScope& operator=(const HostStateScope&) = delete;

  private:
    std::uint16_t module_x87_control_;
    std::uint32_t module_environment_[7]; // kept only when the control word is switched
    std::uint32_t module_mxcsr_;
    bool x87_switched_;
    bool mxcsr_switched_;
    bool module_direction_;
};

} // namespace host
