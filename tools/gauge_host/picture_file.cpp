#include "picture_file.h"

#include <windows.h>

#include <cstdio>

#include "arguments.h"
#include "errors.h"
#include "file_reasons.h"

namespace gauge_tool {

void write_picture(const host::Picture& picture, const std::filesystem::path& file,
                   bool black_transparent) {
    // GDI+ says only that saving failed; opening the file first tells why.
    HANDLE probe = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        throw host::HostError(display_path(file) +
                              ": cannot be written: " + host::system_reason(GetLastError()));
    CloseHandle(probe);
    picture.save_png(file, black_transparent);
}

void write_rendering(const host::Picture& picture, const std::vector<std::string>& notes,
                     const std::filesystem::path& file, bool black_transparent) {
    write_picture(picture, file, black_transparent);
    for (const std::string& note : notes)
        std::printf("note: %s\n", note.c_str());
    std::printf("%s: %d x %d\n", display_path(file).c_str(), picture.width(), picture.height());
}

} // namespace gauge_tool
