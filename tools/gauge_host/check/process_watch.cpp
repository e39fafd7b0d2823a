/*
 * Watches what happens in the process while module code runs. A TLS callback notes each new
 * thread's start address in a ring, and foreign_threads_since reads back those noted after a mark,
 * so mark_threads has to come first. Child processes and open handles are found by asking the
 * system at the time of the call. Allocations are counted by pointing a loaded module's import
 * slots at small assembly stubs, which share one counter and a table of the real functions'
 * addresses.
 */
#include "process_watch.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>

namespace gauge_tool::check {

namespace {

// The latest starts, by number; a burst beyond the ring keeps the latest. A
// slot holds 0 until its thread has written where it starts, and 1 when
// that could not be told.
constexpr std::uint32_t kRing = 1024;
// Lies outside the program's image, so in_program refuses it and a thread whose start could not be
// told counts as foreign.
constexpr std::uintptr_t kUnknownStart = 1;
// Threads noted so far; also the number the next one takes. It may wrap: 1024 divides 2^32, so
// slots still follow one another.
std::atomic<std::uint32_t> started{0};
std::atomic<std::uintptr_t> start_addresses[kRing];
std::atomic<DWORD> thread_ids[kRing];

using QueryThread = LONG(NTAPI*)(HANDLE thread, int information_class, void* information,
                                 ULONG length, ULONG* returned);
constexpr int kThreadStartAddress = 9; // ThreadQuerySetWin32StartAddress

// On the new thread, before its own code runs.
void NTAPI note_thread_start(void*, DWORD reason, void*) {
    // Thread ends and the process's own start and end also arrive here; only new threads take a
    // number.
    if (reason != DLL_THREAD_ATTACH)
        return;
    static const auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    void* start = nullptr;
    // A negative status is a failure.
    if (!query ||
        query(GetCurrentThread(), kThreadStartAddress, &start, sizeof start, nullptr) < 0 || !start)
        start = reinterpret_cast<void*>(kUnknownStart);
    // Taking the number in one atomic step keeps two threads that start together out of the same
    // slot. Number 1025, for example, goes to slot 1.
    const std::uint32_t number = started.fetch_add(1);
    thread_ids[number % kRing].store(GetCurrentThreadId());
    // Stored after the id, so that a reader who sees an address other than 0 also finds the id
    // that belongs to it.
    start_addresses[number % kRing].store(reinterpret_cast<std::uintptr_t>(start));
}

bool in_program(std::uintptr_t address) {
    // Worked out once, from the image size in the program's own PE header; the end is exclusive.
    static const auto [begin, end] = [] {
        const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
        return std::pair{base, base + nt->OptionalHeader.SizeOfImage};
    }();
    return address >= begin && address < end;
}

} // namespace

// The loader calls the TLS callbacks of the program for every thread.
extern "C" {
// The linker sorts .CRT sections by the letters after the $, which puts this pointer into the
// runtime's list of TLS callbacks. No code refers to it, so the used attribute has to keep it.
[[gnu::section(".CRT$XLG"), gnu::used]] PIMAGE_TLS_CALLBACK gauge_host_thread_notice =
    note_thread_start;
}

ThreadMark mark_threads() {
    // The count is read before the snapshot. A thread that starts in between then has a number
    // after the mark but also stands in running, and is taken as already there.
    ThreadMark mark{started.load(), {}};
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return mark;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // The snapshot holds the threads of the whole system, so the owner has to be compared.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            mark.running.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return mark;
}

std::vector<std::uintptr_t> foreign_threads_since(const ThreadMark& mark) {
    std::vector<std::uintptr_t> foreign;
    const std::uint32_t now = started.load();
    // Starts at the oldest number the ring still holds. With a mark of 100 and 1500 started, 1400
    // exceeds 1024, so it reads 476 to 1499. The unsigned difference stays right when the counter
    // wraps.
    const std::uint32_t first = now - mark.started > kRing ? now - kRing : mark.started;
    for (std::uint32_t number = first; number != now; ++number) {
        // Emptying the slot means a start is given once: a second call with the same mark does not
        // repeat it. A slot not yet written reads 0 and is passed over.
        const std::uintptr_t start = start_addresses[number % kRing].exchange(0);
        const DWORD id = thread_ids[number % kRing].load();
        if (start != 0 && !in_program(start) &&
            std::find(mark.running.begin(), mark.running.end(), id) == mark.running.end())
            foreign.push_back(start);
    }
    return foreign;
}

// A failed snapshot gives an empty list, just as having no children does.
std::vector<ChildProcess> child_processes() {
    std::vector<ChildProcess> children;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return children;
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ParentProcessID == self && entry.th32ProcessID != self)
            children.push_back({entry.th32ProcessID, entry.szExeFile});
    CloseHandle(snapshot);
    return children;
}

namespace {

// Each allocating function a module may import. Its calls through the
// module's imports go to a stub that counts the call and jumps on to the
// function, whatever its convention.
struct Allocator {
    const char* library;
    const char* name;
};
// The position in this list ties a function to its entry in gauge_host_allocators and to the stub
// of the same number.
constexpr Allocator kAllocators[] = {
    {"kernel32.dll", "HeapAlloc"},    {"kernel32.dll", "HeapReAlloc"},
    {"kernel32.dll", "LocalAlloc"},   {"kernel32.dll", "GlobalAlloc"},
    {"kernel32.dll", "VirtualAlloc"}, {"ntdll.dll", "RtlAllocateHeap"},
    {"msvcrt.dll", "malloc"},         {"msvcrt.dll", "calloc"},
    {"msvcrt.dll", "realloc"},        {"ucrtbase.dll", "malloc"},
    {"ucrtbase.dll", "calloc"},       {"ucrtbase.dll", "realloc"},
};
constexpr std::size_t kAllocatorCount = std::size(kAllocators);

} // namespace

} // namespace gauge_tool::check

extern "C" {
// C linkage gives these two the plain names, with a leading underscore, that the assembly below
// uses.
std::uint32_t gauge_host_allocations = 0;
void* gauge_host_allocators[gauge_tool::check::kAllocatorCount] = {};
}

// The stub jumps rather than calls, so the arguments and return address stay as the module left
// them and the function returns straight to the module. The locked increment allows calls from
// several threads. Stub 3 jumps through the pointer at byte 12 of the table.
#define GAUGE_HOST_ALLOCATION_STUB(n)                                                              \
    extern "C" void gauge_host_allocation_stub_##n();                                              \
    asm(".text\n\t.globl _gauge_host_allocation_stub_" #n "\n"                                     \
        "_gauge_host_allocation_stub_" #n ":\n\t"                                                  \
        "lock incl _gauge_host_allocations\n\t"                                                    \
        "jmp *_gauge_host_allocators+4*" #n "\n");
GAUGE_HOST_ALLOCATION_STUB(0)
GAUGE_HOST_ALLOCATION_STUB(1)
GAUGE_HOST_ALLOCATION_STUB(2)
GAUGE_HOST_ALLOCATION_STUB(3)
GAUGE_HOST_ALLOCATION_STUB(4)
GAUGE_HOST_ALLOCATION_STUB(5)
GAUGE_HOST_ALLOCATION_STUB(6)
GAUGE_HOST_ALLOCATION_STUB(7)
GAUGE_HOST_ALLOCATION_STUB(8)
GAUGE_HOST_ALLOCATION_STUB(9)
GAUGE_HOST_ALLOCATION_STUB(10)
GAUGE_HOST_ALLOCATION_STUB(11)
#undef GAUGE_HOST_ALLOCATION_STUB

namespace gauge_tool::check {

namespace {

void (*const kAllocationStubs[])() = {
    gauge_host_allocation_stub_0, gauge_host_allocation_stub_1,  gauge_host_allocation_stub_2,
    gauge_host_allocation_stub_3, gauge_host_allocation_stub_4,  gauge_host_allocation_stub_5,
    gauge_host_allocation_stub_6, gauge_host_allocation_stub_7,  gauge_host_allocation_stub_8,
    gauge_host_allocation_stub_9, gauge_host_allocation_stub_10, gauge_host_allocation_stub_11,
};
// Checks the number only; the order has to match by hand.
static_assert(std::size(kAllocationStubs) == kAllocatorCount);

// Handle values are small multiples of 4; a process of the tool holds a few
// hundred at most.
constexpr std::uintptr_t kMostHandleValue = 0x4000;

} // namespace

// Needs a module whose imports are resolved, as it compares the addresses in the slots and not the
// names. A repeated call changes nothing in slots that already lead to a stub.
void count_allocations(HMODULE module) {
    for (std::size_t i = 0; i < kAllocatorCount; ++i)
        if (const HMODULE library = GetModuleHandleA(kAllocators[i].library))
            gauge_host_allocators[i] =
                reinterpret_cast<void*>(GetProcAddress(library, kAllocators[i].name));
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
         library->Name != 0; ++library)
        for (auto* slot = reinterpret_cast<void**>(base + library->FirstThunk); *slot; ++slot)
            for (std::size_t i = 0; i < kAllocatorCount; ++i) {
                DWORD old = 0;
                // An allocator whose library is not loaded stays null and matches nothing. The
                // slot may be in read-only memory, so it is made writable for the one store; if
                // that fails, it keeps the function and its calls go uncounted.
                if (gauge_host_allocators[i] && *slot == gauge_host_allocators[i] &&
                    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) {
                    *slot = reinterpret_cast<void*>(kAllocationStubs[i]);
                    VirtualProtect(slot, sizeof *slot, old, &old);
                    // Two entries can share an address, as when one library forwards to another.
                    // The first match serves, since both stubs end in the same function.
                    break;
                }
            }
}

std::uint32_t allocations_counted() {
    // Only the number matters here, not its order against other memory, so a relaxed load is
    // enough.
    return __atomic_load_n(&gauge_host_allocations, __ATOMIC_RELAXED);
}

std::vector<HANDLE> open_handles() {
    std::vector<HANDLE> handles;
    // Tries the values 4, 8 and so on below the limit; the query fails for a value that is no open
    // handle.
    for (std::uintptr_t value = 4; value < kMostHandleValue; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            handles.push_back(reinterpret_cast<HANDLE>(value));
    }
    return handles;
}

std::size_t closed_since(const std::vector<HANDLE>& handles) {
    return static_cast<std::size_t>(std::count_if(handles.begin(), handles.end(), [](HANDLE h) {
        DWORD flags = 0;
        return !GetHandleInformation(h, &flags);
    }));
}

} // namespace gauge_tool::check
