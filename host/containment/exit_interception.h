// A module must not end the host's process. The functions that end a process
// or thread are replaced in the module's import address table with stubs
// that abandon the module call instead, so the host reports it as a module
// fault and goes on; GetProcAddress is replaced too, so that the module finds
// the stubs when it looks the functions up itself.
#pragma once

#include <windows.h>

namespace host {

void intercept_process_exit(HMODULE module);

} // namespace host
