// Errors the host reports. Every failure of a module, or of the host's work
// with it, reaches the caller as one of these, with a readable message.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The module file cannot be used: missing, not a 32-bit DLL, wrong exports.
struct ModuleError : HostError {
    using HostError::HostError;
};

// The module did something the host cannot accept while it was running:
// called an unknown host slot, faulted, trapped, or handed over bad records.
struct ModuleFault : HostError {
    using HostError::HostError;
};

} // namespace host
