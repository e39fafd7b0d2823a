#include "module_threads.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <vector>

namespace host {

namespace {

// How often a thread caught in the system's code is let go on and looked at
// again before it is ended there all the same (a thread asleep in the system
// never comes back by itself).
constexpr int kLooksInSystemCode = 50;
constexpr DWORD kLookIntervalMs = 2;
// A thread started in the meantime is found by a later pass.
constexpr int kMostPasses = 16;

using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kThreadStartAddress = 9; // ThreadQuerySetWin32StartAddress

std::uintptr_t start_address(HANDLE thread) {
    static const auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    void* start = nullptr;
    if (!query || query(thread, kThreadStartAddress, &start, sizeof start, nullptr) != 0)
        return 0;
    return reinterpret_cast<std::uintptr_t>(start);
}

std::vector<DWORD> other_threads() {
    std::vector<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
            entry.th32ThreadID != GetCurrentThreadId())
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

// Ends the thread if it belongs to the image; whether it did.
bool end_if_of_image(DWORD id, std::uintptr_t begin, std::uintptr_t end) {
    const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT |
                                         THREAD_QUERY_INFORMATION | THREAD_TERMINATE | SYNCHRONIZE,
                                     FALSE, id);
    if (!thread)
        return false;
    const auto inside = [&](std::uintptr_t address) { return address >= begin && address < end; };
    const bool started_inside = inside(start_address(thread));
    bool ended = false;
    for (int look = 0; look <= kLooksInSystemCode; ++look) {
        if (SuspendThread(thread) == static_cast<DWORD>(-1))
            break; // gone
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        const bool running_inside = GetThreadContext(thread, &context) && inside(context.Eip);
        if (!started_inside && !running_inside) {
            ResumeThread(thread);
            break;
        }
        if (running_inside || look == kLooksInSystemCode) {
            ended = TerminateThread(thread, 0) != 0;
            if (ended)
                WaitForSingleObject(thread, 5000);
            break;
        }
        ResumeThread(thread);
        Sleep(kLookIntervalMs);
    }
    CloseHandle(thread);
    return ended;
}

} // namespace

unsigned end_threads_of_image(std::uintptr_t begin, std::uintptr_t end) {
    unsigned ended = 0;
    for (int pass = 0; pass < kMostPasses; ++pass) {
        unsigned this_pass = 0;
        for (DWORD id : other_threads())
            this_pass += end_if_of_image(id, begin, end) ? 1 : 0;
        ended += this_pass;
        if (this_pass == 0)
            break;
    }
    return ended;
}

} // namespace host
