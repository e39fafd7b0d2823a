/*
 * Turns a report tree into text in one of two forms and writes it to stdout. For JSON the tree is
 * first rebuilt by json_ready, which makes every string and key UTF-8 and replaces numbers JSON
 * cannot hold, and only then dumped. The readable form walks the tree as it stands with
 * write_text, which calls itself for nested values and appends to one shared string, so its
 * strings are not converted. Both forms spell NaN and infinities through number_text.
 */
#include "json.h"

#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace gauge_tool {

std::string number_text(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

namespace {

// Paths and arguments are UTF-8 already; text from modules is in the
// Windows code page. JSON is UTF-8. Bytes that the code page cannot read
// become U+FFFD.
std::string code_page_to_utf8(const std::string& text) {
    // ASCII bytes mean the same in UTF-8 and in Windows code pages. This also returns empty text
    // early, for which a conversion of length 0 would fail.
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; }))
        return text;
    const int size = static_cast<int>(text.size());
    // With MB_ERR_INVALID_CHARS the call returns 0 for anything that is not valid UTF-8, so a
    // positive count proves the text can stay. A lone byte E9 fails here; in code page 1252 it
    // then becomes C3 A9.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0) > 0)
        return text;
    // Each conversion is done twice: with a null buffer to get the length, then into a string of
    // that length. The sizes are passed explicitly, so no terminator is counted.
    std::wstring wide(
        static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    const int wide_size = static_cast<int>(wide.size());
    std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(
                         CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8.data(),
                        static_cast<int>(utf8.size()), nullptr, nullptr);
    return utf8;
}

Report json_ready(const Report& value) {
    switch (value.type()) {
    case Report::value_t::string:
        return code_page_to_utf8(value.get_ref<const std::string&>());
    case Report::value_t::number_float: {
        const double number = value.get<double>();
        // The library would dump a non-finite number as null, which would lose which of the three
        // it was.
        return std::isfinite(number) ? value : Report(number_text(number));
    }
    case Report::value_t::array: {
        Report items = Report::array();
        for (const Report& item : value)
            items.push_back(json_ready(item));
        return items;
    }
    case Report::value_t::object: {
        Report members = Report::object();
        // Keys need the conversion as much as values, since dump throws on any string that is not
        // valid UTF-8.
        for (const auto& [key, member] : value.items())
            members[code_page_to_utf8(key)] = json_ready(member);
        return members;
    }
    default:
        return value;
    }
}

bool is_scalar(const Report& value) {
    return !value.is_structured();
}

// True for an empty array as well, which write_text relies on to print "none" on the key's own
// line.
bool all_scalars(const Report& array) {
    return std::all_of(array.begin(), array.end(), is_scalar);
}

// Quotes strings that would otherwise be misread: empty ones, and ones with
// spaces at either end.
std::string string_text(const std::string& text) {
    constexpr const char* kSpace = " \t\r\n";
    // The empty test comes first because front and back must not be called on an empty string.
    const bool needs_quotes =
        text.empty() || std::strchr(kSpace, text.front()) || std::strchr(kSpace, text.back());
    return needs_quotes ? '"' + text + '"' : text;
}

std::string scalar_text(const Report& value) {
    switch (value.type()) {
    case Report::value_t::boolean:
        return value.get<bool>() ? "yes" : "no";
    case Report::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case Report::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case Report::value_t::number_float:
        return number_text(value.get<double>());
    case Report::value_t::string:
        return string_text(value.get_ref<const std::string&>());
    default:
        return "none";
    }
}

// With in_list the caller has already written "- ", so an object's first key follows it without
// padding and later keys line up below. A list holding one object {a: 1, b: 2} gives "- a: 1",
// then "  b: 2".
void write_text(std::string& out, const Report& value, int indent, bool in_list) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    if (value.is_object()) {
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            out += (first && in_list) ? "" : pad;
            first = false;
            out += key + ":";
            // What fits on one line is written after the key with no padding. Scalars and scalar
            // arrays write no line end themselves, so it is added here.
            if (is_scalar(member) || (member.is_array() && all_scalars(member))) {
                out += ' ';
                write_text(out, member, 0, false);
                out += '\n';
            } else {
                out += '\n';
                write_text(out, member, indent + 2, false);
            }
        }
        return;
    }
    if (value.is_array()) {
        if (all_scalars(value)) {
            if (value.empty())
                out += "none";
            for (std::size_t i = 0; i < value.size(); ++i)
                out += (i ? ", " : "") + scalar_text(value[i]);
            return;
        }
        for (const Report& item : value) {
            out += pad + "- ";
            if (is_scalar(item))
                out += scalar_text(item) + '\n';
            else
                write_text(out, item, indent + 2, true);
        }
        return;
    }
    out += scalar_text(value);
}

} // namespace

std::string json_text(const Report& report) {
    return json_ready(report).dump(-1, ' ', true) + '\n';
}

std::string readable_text(const Report& report) {
    std::string out;
    write_text(out, report, 0, false);
    // A report that is a bare scalar or an array of scalars ends without a line end. An empty
    // object gives no text at all and stays so.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

void print(const Report& report, bool json) {
    const std::string text = json ? json_text(report) : readable_text(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace gauge_tool
