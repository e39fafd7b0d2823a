// The floating-point state that module code must leave as it found it: the
// x87 control word, the control bits of MXCSR and an empty x87 register
// stack. The status flags of both units are left out: arithmetic sets them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace test {

struct FpuState {
    std::uint16_t x87_control;
    std::uint16_t x87_tags; // 0xFFFF: every register empty
    std::uint32_t mxcsr_control;

    bool operator==(const FpuState&) const = default;

    static FpuState read() {
        struct {
            std::uint16_t control, pad0, status, pad1, tags, pad2;
            std::uint32_t rest[4];
        } env;
        // fnstenv masks every x87 exception after storing; fldenv undoes that.
        asm volatile("fnstenv %0" : "=m"(env));
        asm volatile("fldenv %0" : : "m"(env));
        std::uint32_t mxcsr;
        asm volatile("stmxcsr %0" : "=m"(mxcsr));
        return {env.control, env.tags, mxcsr & ~kMxcsrFlags};
    }

    // Puts the state back after module code that broke it.
    void restore() const {
        std::uint32_t mxcsr;
        asm volatile("stmxcsr %0" : "=m"(mxcsr));
        mxcsr = (mxcsr & kMxcsrFlags) | mxcsr_control;
        asm volatile("fninit\n\tfldcw %0\n\tldmxcsr %1" : : "m"(x87_control), "m"(mxcsr));
    }

    std::string describe() const {
        char text[96];
        std::snprintf(text, sizeof text, "x87 control 0x%04x, x87 tags 0x%04x, MXCSR 0x%08x",
                      static_cast<unsigned>(x87_control), static_cast<unsigned>(x87_tags),
                      static_cast<unsigned>(mxcsr_control));
        return text;
    }

    static constexpr std::uint32_t kMxcsrFlags = 0x3F; // sticky exception flags
};

} // namespace test
