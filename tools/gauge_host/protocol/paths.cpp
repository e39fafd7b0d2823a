#include "protocol/paths.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "panel_file.h"

namespace gauge_tool {

namespace {

bool is_drive_z(std::string_view text, std::size_t at) {
    return at + 2 < text.size() && (text[at] == 'Z' || text[at] == 'z') && text[at + 1] == ':' &&
           (text[at + 2] == '/' || text[at + 2] == '\\');
}

wchar_t shown_separator = L'/';

} // namespace

std::filesystem::path path_of(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    std::wstring wide(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
    return std::filesystem::path(wide);
}

std::string utf8_of(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), size,
                                                                  nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), static_cast<int>(utf8.size()),
                        nullptr, nullptr);
    return utf8;
}

void show_paths_as_typed(std::string_view typed) {
    shown_separator =
        typed.find('\\') != typed.npos && typed.find('/') == typed.npos ? L'\\' : L'/';
}

// A path written whole (on the command line, in a panel file) keeps its
// separators; one the tool put together from parts shows those of the
// command line's.
std::string display_path(const std::filesystem::path& file) {
    std::wstring text = file.native();
    const wchar_t written = host::written_separator(text);
    std::replace_if(
        text.begin(), text.end(), [](wchar_t c) { return c == L'/' || c == L'\\'; },
        written ? written : shown_separator);
    return display_message(utf8_of(text));
}

// Drops "Z:" wherever a path starts: at the start or after a character that
// cannot be part of a word.
std::string display_message(std::string message) {
    for (std::size_t at = 0; at < message.size(); ++at)
        if (is_drive_z(message, at) &&
            (at == 0 || !std::isalnum(static_cast<unsigned char>(message[at - 1]))))
            message.erase(at, 2);
    return message;
}

} // namespace gauge_tool
