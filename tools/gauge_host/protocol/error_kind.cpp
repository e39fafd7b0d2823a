/*
 * Turns the exception in flight into a kind and a message that can cross between processes, and
 * turns that pair back into an exception on the other side. The kind also picks the command's exit
 * code.
 */
#include "protocol/error_kind.h"

#include <filesystem>

#include "errors.h"
#include "file_reasons.h"

namespace gauge_tool {

ErrorKind current_error_kind(std::string& message) {
    try {
        // Rethrows the exception being handled so the clauses below can sort it by type; with none
        // in flight this ends the program. std::exception must stay after the types derived from
        // it, or it would take them all as internal.
        throw;
    } catch (const UsageError& error) {
        message = error.what();
        return ErrorKind::usage;
    } catch (const host::ModuleError& error) {
        message = error.what();
        return ErrorKind::module_error;
    } catch (const host::ModuleFault& error) {
        message = error.what();
        return ErrorKind::module_fault;
    } catch (const host::HostError& error) {
        message = error.what();
        return ErrorKind::host;
    } catch (const std::filesystem::filesystem_error& error) {
        // A file the host cannot use, as the system says why.
        message = host::file_error_text(error);
        return ErrorKind::host;
    } catch (const std::exception& error) {
        message = error.what();
        return ErrorKind::internal;
    } catch (...) {
        message = "unknown error";
        return ErrorKind::internal;
    }
}

void throw_error(ErrorKind kind, const std::string& message) {
    switch (kind) {
    case ErrorKind::usage:
        throw UsageError(message);
    case ErrorKind::module_error:
        throw host::ModuleError(message);
    case ErrorKind::module_fault:
        throw host::ModuleFault(message);
    case ErrorKind::host:
        throw host::HostError(message);
    case ErrorKind::none:
    case ErrorKind::internal:
        // Leaves the switch for the throw below, so even none throws, as [[noreturn]] demands. An
        // internal error thus comes back as host, and exits with 1 rather than 3.
        break;
    }
    // A fault of the host's work in a worker, after module code ran there.
    throw host::HostError("the module's process failed: " + message);
}

int exit_code_of(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::usage:
        return 2;
    case ErrorKind::internal:
        return 3;
    default:
        return 1;
    }
}

} // namespace gauge_tool
