#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "render.h"

namespace gauge_tool {

namespace {

constexpr int kMaxFrames = 100000;

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool is_drive_z(std::string_view text, std::size_t at) {
    return at + 2 < text.size() && (text[at] == 'Z' || text[at] == 'z') && text[at + 1] == ':' &&
           (text[at + 2] == '/' || text[at + 2] == '\\');
}

} // namespace

double parse_value(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    const std::string word = lower(digits);
    double value = 0;
    if (word == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (word == "inf" || word == "infinity") {
        value = std::numeric_limits<double>::infinity();
    } else {
        if (digits.empty() ||
            !(std::isdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '.'))
            throw UsageError("not a number: \"" + std::string(text) + "\"");
        const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (result.ec == std::errc::result_out_of_range)
            throw UsageError("out of the range of a double: \"" + std::string(text) + "\"");
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size())
            throw UsageError("not a number: \"" + std::string(text) + "\"");
    }
    return negative ? -value : value;
}

std::uint32_t parse_token(std::string_view text) {
    std::string_view digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint32_t token = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), token, base);
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size() ||
        token == 0)
        throw UsageError("not a variable token (1 to 4294967295): \"" + std::string(text) + "\"");
    return token;
}

std::pair<std::uint32_t, double> parse_setting(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        throw UsageError("malformed --set \"" + std::string(text) + "\": expected TOKEN=VALUE");
    try {
        return {parse_token(text.substr(0, equals)), parse_value(text.substr(equals + 1))};
    } catch (const UsageError& error) {
        throw UsageError("malformed --set \"" + std::string(text) + "\": " + error.what());
    }
}

int parse_integer(std::string_view text, std::string_view what) {
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        throw UsageError(std::string(what) + " must be a whole number, not \"" + std::string(text) +
                         "\"");
    return value;
}

Arguments parse_arguments(const std::vector<std::string>& words) {
    Arguments arguments;
    arguments.command = words[0];
    auto value_of = [&](std::size_t& i) -> const std::string& {
        if (i + 1 >= words.size())
            throw UsageError(words[i] + " needs a value");
        return words[++i];
    };
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--set") {
            // One or more TOKEN=VALUE words follow.
            const std::size_t first = i + 1;
            while (i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0 &&
                   (i + 1 == first || words[i + 1].find('=') != std::string::npos))
                arguments.settings.push_back(parse_setting(words[++i]));
            if (i + 1 == first)
                throw UsageError("--set needs TOKEN=VALUE");
        } else if (word == "--json") {
            arguments.json = true;
        } else if (word == "--areas") {
            arguments.areas = true;
        } else if (word == "-o" || word == "--output") {
            arguments.output = value_of(i);
        } else if (word == "--scale") {
            arguments.scale = parse_integer(value_of(i), "--scale");
            if (arguments.scale < 1 || arguments.scale > host::kMaxScale)
                throw UsageError("--scale must be from 1 to " + std::to_string(host::kMaxScale));
        } else if (word == "--frames") {
            arguments.frames = parse_integer(value_of(i), "--frames");
            if (arguments.frames < 1 || arguments.frames > kMaxFrames)
                throw UsageError("--frames must be from 1 to " + std::to_string(kMaxFrames));
        } else if (word == "--modules") {
            arguments.modules = value_of(i);
        } else if (word == "--out") {
            arguments.out_dir = value_of(i);
        } else if (word.size() > 1 && word[0] == '-' &&
                   !std::isdigit(static_cast<unsigned char>(word[1]))) {
            throw UsageError("unknown option \"" + word + "\"");
        } else {
            arguments.positional.push_back(word);
        }
    }
    return arguments;
}

std::string display_path(const std::filesystem::path& file) {
    return display_message(file.generic_string());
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
