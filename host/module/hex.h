// Hexadecimal text for messages and reports: "0x1A2B", or with at least
// `digits` digits ("0x00F0F0F0"); an address always with eight.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

inline std::string hex(std::uint32_t value, int digits = 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

inline std::string hex(const void* address) {
    return hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)), 8);
}

} // namespace host
