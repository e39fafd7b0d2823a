// Command-line parsing for the gauge host tool. Bad input throws UsageError
// with a one-line message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "describe.h"

namespace gauge_tool {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Any double, including "nan", "inf", "-inf" and "-0".
double parse_value(std::string_view text);
// A variable token: decimal or 0x hexadecimal, 1 to 0xFFFFFFFF.
std::uint32_t parse_token(std::string_view text);
// "TOKEN=VALUE".
std::pair<std::uint32_t, double> parse_setting(std::string_view text);
int parse_integer(std::string_view text, std::string_view what);

struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    Settings settings;
    bool json = false;
    bool areas = false;
    std::optional<std::string> output; // -o
    int scale = 1;
    int frames = 30;                    // bench: frames per repetition
    std::optional<std::string> modules; // --modules
    std::optional<std::string> out_dir; // --out
};

// The command is the first word; there must be one.
Arguments parse_arguments(const std::vector<std::string>& words);

// The wrapper script hands absolute Linux paths over as "Z:/..." paths; what
// the user reads shows them as given, without the "Z:".
std::string display_path(const std::filesystem::path& file);
std::string display_message(std::string message);

} // namespace gauge_tool
