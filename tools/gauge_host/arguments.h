// Command-line parsing for the gauge host tool. Bad input throws UsageError
// with a one-line message. Words arrive as UTF-8 (read from the wide command
// line), so every path a user can type reaches the file system intact.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/error_kind.h"
#include "protocol/paths.h"
#include "protocol/values.h"
#include "simulation_model.h"

namespace gauge_tool {

// Any double, including "nan", "inf", "-inf" and "-0"; digits are ASCII only.
double parse_value(std::string_view text);
// A variable token: decimal or 0x hexadecimal, 1 to 0xFFFFFFFF, or the name
// of a known variable ("engine_pressure_ratio").
std::uint32_t parse_token(std::string_view text);
// "TOKEN=VALUE".
std::pair<std::uint32_t, double> parse_setting(std::string_view text);
int parse_integer(std::string_view text, std::string_view what);
// A usage error unless (x, y) lies within `width` x `height`; `what` names
// the picture clicked ("gauge", "panel").
void require_point_inside(int x, int y, int width, int height, std::string_view what);

// The candidate nearest to a mistyped word, if one is near enough to be
// what was meant.
std::optional<std::string_view> closest_word(std::string_view word,
                                             std::span<const std::string_view> candidates);
// " (did you mean \"X\"?)" or nothing.
std::string did_you_mean(std::string_view word, std::span<const std::string_view> candidates);

// The frames a second the viewer asks for: the simulator's rate unless
// --rate says otherwise, up to kViewerMostRate.
inline constexpr int kViewerDefaultRate = host::kFramesPerSecond;
inline constexpr int kViewerMostRate = 60;

// Where module code runs: a worker process for each module (a panel's
// modules each in their own), one for the whole panel, or the tool itself.
enum class Isolation { module, panel, none };
Isolation parse_isolation(std::string_view text);

struct Arguments;
class OptionWords;

// What an option means to one command, where that differs from its row.
struct CommandText {
    std::string_view command;
    std::string_view help;
    std::string_view fallback; // the value taken when it is not given, or empty
};

// Every option the tool knows; a command takes some of them.
struct OptionSpec {
    std::string_view name;
    std::string_view alias; // a short form, or empty
    std::string_view value; // what follows it, or empty for a flag
    std::string_view help;
    // Takes the option's value words, if any, into the arguments.
    void (*set)(Arguments& arguments, OptionWords& words);
    std::string_view fallback = {}; // the value taken when it is not given, or empty
    std::span<const CommandText> per_command = {};

    // The help and the fallback as `command` shows them.
    CommandText text_for(std::string_view command) const;
};
const OptionSpec* find_option(std::string_view word);

struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    Settings settings;
    bool json = false;
    bool areas = false;
    bool alpha = false;
    std::optional<std::string> output; // -o
    int scale = 1;
    double zoom = 1;                    // --scale as view takes it, fractions too
    std::optional<std::string> modules; // --modules
    std::optional<std::string> out_dir; // --out
    std::vector<std::string> vary;      // --vary TOKEN=FROM:TO, one or more
    std::optional<int> frames;          // --frames
    Isolation isolation = Isolation::module;
    int level = 1;                         // check --level
    std::uint64_t seed = 1;                // check --seed
    std::optional<std::string> junit;      // check --junit FILE
    bool strict = false;                   // check --strict
    std::optional<std::string> record;     // view --record FILE.csv
    std::optional<std::string> replay;     // --replay FILE.csv
    int rate = kViewerDefaultRate;         // view --rate, frames a second
    std::vector<std::pair<int, int>> drag; // click --drag X,Y ...
    std::vector<std::string_view> given;   // the long names of the options given

    bool has(std::string_view option) const {
        return std::find(given.begin(), given.end(), option) != given.end();
    }
};

// The command is the first word; there must be one. `allowed` names the
// options (by their long names) that the command takes.
Arguments parse_arguments(const std::vector<std::string>& words,
                          std::span<const std::string_view> allowed);

// What a command writes to -o.
struct OutputKind {
    std::string_view extension; // lower case, as ".png"
    std::string_view what;      // as "a PNG picture"
};
inline constexpr OutputKind kPngOutput{".png", "a PNG picture"};
inline constexpr OutputKind kGifOutput{".gif", "a GIF animation"};
// The -o file, if its extension (in any case) is the one `command` writes;
// a usage error otherwise.
std::filesystem::path checked_output(const std::string& output, const OutputKind& kind,
                                     std::string_view command);

} // namespace gauge_tool
