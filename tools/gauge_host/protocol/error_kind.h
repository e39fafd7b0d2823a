// The kinds of error the tool tells apart, in one enumeration: what a
// command's work throws, as it crosses from a worker to the tool, and the
// exit code it ends the command with.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace gauge_tool {

// Bad input on the command line: exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class ErrorKind : std::uint32_t {
    none,
    usage,        // UsageError
    module_error, // host::ModuleError: a file that cannot be used, named in the message
    module_fault, // host::ModuleFault: what the module did while it ran
    host,         // host::HostError: the host's work failed
    internal,     // anything else the work threw
};
inline constexpr std::uint32_t kErrorKinds = 6;

// The kind of the exception being handled, and its message; call in a catch
// block.
ErrorKind current_error_kind(std::string& message);
// Throws the exception of `kind` with `message`, as the work threw it; an
// internal error of a worker's work becomes a HostError that says so.
[[noreturn]] void throw_error(ErrorKind kind, const std::string& message);
// The command's exit code for an error of `kind`: 2 for bad usage, 3 for an
// internal error, else 1.
int exit_code_of(ErrorKind kind);

} // namespace gauge_tool
