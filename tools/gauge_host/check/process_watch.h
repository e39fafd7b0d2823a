// What module code does to the process it runs in beyond its calls: the
// threads and processes it starts, the handles it closes. Every thread that
// starts in this process passes the program's own TLS callback (the
// loader's thread notice), which notes where it starts; a thread that
// starts outside the program's own code was started for the module. Child
// processes and handles are found by looking for them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gauge_tool::check {

// Where the process's threads stand: how many have started so far, and
// which run now. A thread that runs already may not have passed its notice
// yet, as a busy system starts it late.
struct ThreadMark {
    std::uint32_t started;
    std::vector<DWORD> running;
};
ThreadMark mark_threads();
// The start address of each thread started since the mark, outside the
// program's own code and not running at the mark: threads the program did
// not start.
std::vector<std::uintptr_t> foreign_threads_since(const ThreadMark& mark);

struct ChildProcess {
    DWORD id;
    std::string name;
};
// The processes this process started that still run.
std::vector<ChildProcess> child_processes();

// Counts the module's calls of the functions that allocate memory (the
// heap's, the C runtime's, and local, global and virtual memory) made
// through its imports, from now until it is unloaded.
void count_allocations(HMODULE module);
// How many such calls the process's modules have made so far.
std::uint32_t allocations_counted();

// The handles of the process that are open now, and how many of them are
// closed since.
std::vector<HANDLE> open_handles();
std::size_t closed_since(const std::vector<HANDLE>& handles);

} // namespace gauge_tool::check
