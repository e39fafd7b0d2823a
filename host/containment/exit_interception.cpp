#include "exit_interception.h"

#include <array>
#include <cstdio>

#include "guard.h"
#include "watchdog.h"

namespace host {

namespace {

struct ExitFunction {
    const char* library;
    const char* name;
};

constexpr std::array<ExitFunction, 12> kExitFunctions{{
    {"kernel32.dll", "ExitProcess"},
    {"kernel32.dll", "TerminateProcess"},
    {"kernel32.dll", "FatalExit"},
    {"kernel32.dll", "FatalAppExitA"},
    {"kernel32.dll", "ExitThread"},
    {"ntdll.dll", "RtlExitUserProcess"},
    {"ntdll.dll", "NtTerminateProcess"},
    {"msvcrt.dll", "exit"},
    {"msvcrt.dll", "_exit"},
    {"msvcrt.dll", "abort"},
    {"ucrtbase.dll", "exit"},
    {"ucrtbase.dll", "_exit"},
}};

// The stub never returns, so it need not know how many arguments its caller
// pushed.
template <std::size_t Index> void module_ends_process() {
    char message[160];
    std::snprintf(message, sizeof message, "the module called %s, which would end the host",
                  kExitFunctions[Index].name);
    if (!inside_guarded_call()) {
        // Outside every module call (the library's exit notice): nothing to
        // return to, so the process ends with a failure.
        std::fprintf(stderr, "%s%s\n", last_resort_program_prefix(), message);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    abandon_module_call(message);
}

template <std::size_t... Indices>
constexpr std::array<void (*)(), sizeof...(Indices)> make_stubs(std::index_sequence<Indices...>) {
    return {&module_ends_process<Indices>...};
}

constexpr auto kStubs = make_stubs(std::make_index_sequence<kExitFunctions.size()>{});

void* exit_function_address(const ExitFunction& function) {
    // Only libraries the process has loaded already: the module's imports
    // are resolved, so any library it imports from is among them.
    HMODULE library = GetModuleHandleA(function.library);
    return library ? reinterpret_cast<void*>(GetProcAddress(library, function.name)) : nullptr;
}

// The stub for an exit function, or null.
void* stub_for(const void* function) {
    for (std::size_t i = 0; i < kExitFunctions.size(); ++i)
        if (function && function == exit_function_address(kExitFunctions[i]))
            return reinterpret_cast<void*>(kStubs[i]);
    return nullptr;
}

// GetProcAddress as the module sees it: it hands out the stubs too.
FARPROC WINAPI module_get_proc_address(HMODULE library, LPCSTR name) {
    const FARPROC found = GetProcAddress(library, name);
    if (void* stub = stub_for(reinterpret_cast<const void*>(found)))
        return reinterpret_cast<FARPROC>(stub);
    return found;
}

void* replacement_for(const void* function) {
    if (function == exit_function_address({"kernel32.dll", "GetProcAddress"}))
        return reinterpret_cast<void*>(&module_get_proc_address);
    return stub_for(function);
}

} // namespace

void intercept_process_exit(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return;
    // The loader has resolved these tables, so they are sound.
    for (auto* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        for (auto* slot = reinterpret_cast<void**>(base + library->FirstThunk); *slot; ++slot) {
            void* replacement = replacement_for(*slot);
            DWORD old = 0;
            if (replacement && VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
                *slot = replacement;
                VirtualProtect(slot, sizeof *slot, old, &old);
            }
        }
    }
}

} // namespace host
