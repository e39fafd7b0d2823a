// Damaged copies of a real module, for checking that the host survives any
// damage to a file: in its headers, section table, directories, code, data
// or resources, from a few bytes to a few hundred.
#pragma once

#include <cstdint>
#include <string>

namespace module_damage {

struct DamagedCopy {
    std::string bytes;
    // What was changed where, for the report of a failing copy.
    std::string description;
};

// Copy number `variant` of the series `seed`: the same arguments give the
// same bytes on every machine.
DamagedCopy damaged_copy(const std::string& original, std::uint32_t seed, std::uint32_t variant);

} // namespace module_damage
