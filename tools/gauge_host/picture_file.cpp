#include "picture_file.h"

#include <windows.h>

#include <cstdio>
#include <cwctype>

#include "arguments.h"
#include "errors.h"

namespace gauge_tool {

std::string system_reason(unsigned long error_code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error_code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        return "system error " + std::to_string(error_code);
    text[0] = static_cast<wchar_t>(std::towlower(text[0]));
    return utf8_of(text);
}

void write_picture(const host::Picture& picture, const std::filesystem::path& file,
                   bool black_transparent) {
    // GDI+ says only that saving failed; opening the file first tells why.
    HANDLE probe = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        throw host::HostError(display_path(file) +
                              ": cannot be written: " + system_reason(GetLastError()));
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
