/*
 * Runs whole-file writes and the console interrupt handler under one mutex. A write fills a
 * partial file, closes it and then renames it over the target; on an error it deletes the partial
 * file and throws. The handler takes the same mutex before it ends the process, so it waits until
 * no write is between those steps.
 */
#include "output_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "errors.h"
#include "file_reasons.h"
#include "watchdog.h"

namespace host {

namespace {

// Held while a file is written and renamed into place.
std::mutex& writing() {
    static std::mutex mutex;
    return mutex;
}

// The write under way is finished first; the lock is kept, so that no
// other write starts.
BOOL WINAPI finish_the_write_first(DWORD) {
    // Windows runs the handler on a thread of its own, so this waits for the writer instead of
    // deadlocking with it.
    writing().lock();
    std::fprintf(stderr, "%sinterrupted\n", last_resort_program_prefix());
    std::fflush(stderr);
    ExitProcess(kInterruptedExit);
}

struct FileHandle {
    HANDLE handle;
    // Closes the file as write_new_file returns; it is opened without sharing, so the rename would
    // fail while it was open.
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

// Writes the bytes to a new file; returns 0 or the error that stopped it.
DWORD write_new_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    FileHandle out{CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (out.handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    constexpr std::size_t kChunk = 1 << 24;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto size = static_cast<DWORD>(std::min(kChunk, bytes.size() - at));
        DWORD written = 0;
        if (!WriteFile(out.handle, bytes.data() + at, size, &written, nullptr))
            return GetLastError();
        // A success that moved nothing would otherwise repeat this loop forever.
        if (written == 0)
            return ERROR_WRITE_FAULT;
        at += written;
    }
    return ERROR_SUCCESS;
}

} // namespace

std::filesystem::path partial_file(const std::filesystem::path& file) {
    return file.parent_path() / (file.filename().wstring() + L"." +
                                 std::to_wstring(GetCurrentProcessId()) + L".partial");
}

void end_on_interrupt() {
    SetConsoleCtrlHandler(finish_the_write_first, TRUE);
}

void write_whole_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(writing());
    const std::filesystem::path partial = partial_file(file);
    DWORD error = write_new_file(partial, bytes);
    if (error == ERROR_SUCCESS &&
        !MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        // The error is already saved, since this call can replace the thread's last error.
        DeleteFileW(partial.c_str());
        throw HostError(file.string() + ": cannot be written: " + system_reason(error));
    }
}

} // namespace host
