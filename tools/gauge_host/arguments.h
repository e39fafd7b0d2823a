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
struct OutputKind;

// The numbers an option takes from a command.
struct NumberRange {
    double least = 0;
    double most = 0;
    bool fractions = false;              // whole numbers only, unless set
    std::optional<double> fallback = {}; // the value taken when it is not given
};

// What an option means to one command that takes it, where that differs
// from the option's own row.
struct OptionUse {
    std::string_view command;
    std::string_view help = {};            // empty: the option's own
    std::string_view fallback = {};        // the value taken when it is not given, as text
    std::optional<NumberRange> range = {}; // for a number: the values it takes
    bool required = false;
    const OutputKind* output = nullptr; // a file whose name must end as this kind's
};

// What an option's value names that the command writes: checked before the
// command starts its work.
enum class Writes { nothing, file, folder };

// Every option the tool knows, and the commands that take it: the one place
// that says what an option means, what it takes, its default, and who takes it.
struct OptionSpec {
    std::string_view name;
    std::string_view alias; // a short form, or empty
    std::string_view value; // what follows it, or empty for a flag
    std::string_view help;
    // Takes the option's value words, if any, into the arguments, held to
    // the use's range.
    void (*set)(Arguments& arguments, OptionWords& words, const OptionSpec& option,
                const OptionUse& use);
    std::span<const OptionUse> uses;
    std::string_view fallback = {}; // the value taken when it is not given, or empty
    Writes writes = Writes::nothing;
    // Where an option of one text (a path) keeps it.
    std::optional<std::string> Arguments::*text = nullptr;

    // The command's use of it; null when the command does not take it.
    const OptionUse* use_by(std::string_view command) const;
    // Its help, fallback and range as `command` shows them, the help ending
    // in the range, if any.
    std::string help_for(const OptionUse& use) const;
    std::string fallback_for(const OptionUse& use) const;
    // "-o FILE", "--set TOKEN=VALUE ...".
    std::string usage() const;
};
std::span<const OptionSpec> option_table();
const OptionSpec* find_option(std::string_view word);

struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    Settings settings;
    // Each option of the command that has a default is set to it before
    // the words are read.
    bool json = false;
    bool areas = false;
    bool alpha = false;
    std::optional<std::string> output;  // -o
    int scale = 0;                      // --scale as a whole number
    double zoom = 0;                    // --scale as view takes it, fractions too
    std::optional<std::string> modules; // --modules
    std::optional<std::string> out_dir; // --out
    std::vector<std::string> vary;      // --vary TOKEN=FROM:TO, one or more
    int frames = 0;                     // --frames
    Isolation isolation = Isolation::module;
    int level = 0;                         // check --level
    std::uint64_t seed = 0;                // check --seed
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

// The command is the first word; there must be one. Its options are those
// whose uses name it; their defaults are set first.
Arguments parse_arguments(const std::vector<std::string>& words);

} // namespace gauge_tool
