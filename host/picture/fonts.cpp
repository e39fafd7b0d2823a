#include "fonts.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "text_case.h"

namespace host {

namespace {

int CALLBACK note_font_found(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    // Being called at all proves the face exists, so zero ends the enumeration at the first match.
    return 0;
}
} // namespace

bool font_installed(std::string_view face) {
    // An empty name would match every face. The name must also leave room for the terminating
    // null, which the zeroed LOGFONTA supplies.
    if (face.empty() || face.size() >= LF_FACESIZE)
        return false;
    LOGFONTA wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    std::memcpy(wanted.lfFaceName, face.data(), face.size());
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExA(dc, &wanted, note_font_found, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

FontChoice resolve_font(std::string_view face, int weight) {
    if (font_installed(face))
        return {std::string(face), weight};
    // Metric-compatible stand-ins, in order of preference.
    struct Alias {
        std::string_view face;
        std::string_view stand_in;
        bool bold;
    };
    // clang-format off
    static constexpr Alias aliases[] = {
        {"Courier New",     "Liberation Mono",  false},
        {"Courier",         "Liberation Mono",  false},
        {"Arial",           "Liberation Sans",  false},
        {"Helvetica",       "Liberation Sans",  false},
        {"Times New Roman", "Liberation Serif", false},
        {"Tahoma Bold",     "Tahoma",           true},
        {"Tahoma Bold",     "Liberation Sans",  true},
        {"Tahoma",          "Liberation Sans",  false},
        {"Verdana",         "Liberation Sans",  false},
    };
    // clang-format on
    for (const Alias& alias : aliases)
        if (equal_ignoring_case(alias.face, face) && font_installed(alias.stand_in))
            return {std::string(alias.stand_in), alias.bold ? std::max(weight, FW_BOLD) : weight};
    // "Face Bold" names the bold style of Face.
    constexpr std::string_view bold_suffix = " Bold";
    // "Arial Bold" at 400 becomes "Arial" at 700, and without Arial ends as "Liberation Sans" at
    // 700. Each round drops five characters, so the recursion ends.
    if (face.size() > bold_suffix.size() &&
        equal_ignoring_case(face.substr(face.size() - bold_suffix.size()), bold_suffix))
        return resolve_font(face.substr(0, face.size() - bold_suffix.size()),
                            std::max(weight, FW_BOLD));
    return {std::string(face), weight};
}

} // namespace host
