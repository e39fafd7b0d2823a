/*
 * Turns the words of a command line into an Arguments value, driven by one table of options that
 * also supplies the help texts, ranges and defaults. parse_arguments first runs the setters of the
 * command's options on their defaults, then walks the words and runs the same setters on what was
 * typed, so a typed value replaces a default. A setter draws its values through OptionWords, which
 * moves the walk's own index past the words it takes. Which commands take an option, and with what
 * range, help and default, is decided by the option's uses. Input that cannot be accepted is
 * reported by throwing UsageError.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <windows.h>

#include "bench.h"
#include "json.h"
#include "known_names.h"
#include "output_paths.h"
#include "render.h"
#include "sweep.h"
#include "text_case.h"
#include "zoom.h"

namespace gauge_tool {

// The words that follow an option, taken by its setter; what is left over
// goes on as operands and further options. "--name=value" brings its first
// value in the option's own word.
class OptionWords {
  public:
    // Holds references to the words and to the caller's index, so both must outlive this object.
    // The index must stand on the option's own word when the setter starts.
    OptionWords(const std::vector<std::string>& words, std::size_t& at, std::string_view typed,
                std::optional<std::string> attached)
        : words_(words), at_(at), typed_(typed), attached_(std::move(attached)) {}
    // The next word, not taken; null at the end.
    const std::string* peek() const {
        // The attached value comes before the following words, so "--set=a=1 b=2" gives a=1 first
        // and then b=2.
        if (attached_)
            return &*attached_;
        return at_ + 1 < words_.size() ? &words_[at_ + 1] : nullptr;
    }
    // Call it after peek has returned a word: the index is not checked here.
    const std::string& take() {
        if (attached_) {
            // Moved into a member so that the returned reference stays valid after attached_ is
            // emptied.
            taken_ = std::move(*attached_);
            attached_.reset();
            return taken_;
        }
        // Leaves the index on the word just taken, so the ++i in parse_arguments goes on to the
        // one after it.
        return words_[++at_];
    }
    // The option's one value; the usage error names the option as typed.
    const std::string& value() {
        // A next word is accepted whatever it begins with, so a value may start with a dash.
        if (!peek())
            throw UsageError(std::string(typed_) + " needs a value");
        return take();
    }
    // Whether an attached value was left over, as by a flag.
    bool attached_left() const { return attached_.has_value(); }

  private:
    const std::vector<std::string>& words_;
    std::size_t& at_;
    std::string_view typed_;
    std::optional<std::string> attached_;
    std::string taken_;
};

namespace {

// "16", "0.25", "100000".
std::string bound_text(double value) {
    // A whole value goes through long long to print without decimals, so it must fit one.
    return value == std::floor(value) ? std::to_string(static_cast<long long>(value))
                                      : number_text(value);
}

// "1 to 16", "0.25 to 16, fractions such as 1.5 too".
std::string range_text(const NumberRange& range) {
    return bound_text(range.least) + " to " + bound_text(range.most) +
           (range.fractions ? ", fractions such as 1.5 too" : "");
}

// The other commands' ranges where they take fractions, for a message.
std::string fractions_elsewhere(const OptionSpec& option, const OptionUse& use) {
    // Skips the current use by address, so use must be the element inside option.uses, as use_by
    // returns it, and not a copy. For --scale under render this names view, the use that takes
    // fractions.
    std::string text;
    for (const OptionUse& other : option.uses)
        if (&other != &use && other.range && other.range->fractions)
            text += std::string(text.empty() ? " (" : "; ") + std::string(other.command) +
                    " takes " + bound_text(other.range->least) + " to " +
                    bound_text(other.range->most) + ", fractions too";
    return text.empty() ? text : text + ")";
}

// The use must have a range, since it is dereferenced unchecked; a new row with this setter needs
// a range in each of its uses.
double bounded_number(OptionWords& words, const OptionSpec& option, const OptionUse& use) {
    const std::string& text = words.value();
    const NumberRange& range = *use.range;
    double value = 0;
    // The fixed format takes no exponent: "1e2" stops at the e, and the end check then refuses it.
    // from_chars also accepts "inf" and "nan", which is why isfinite is tested.
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    const bool read = !text.empty() && result.ec == std::errc() &&
                      result.ptr == text.data() + text.size() && std::isfinite(value);
    // Without fractions the value must be whole, not the spelling: "30.0" passes as 30, while
    // "30.5" is refused.
    if (read && value >= range.least && value <= range.most &&
        (range.fractions || value == std::floor(value)))
        return value;
    throw UsageError(
        std::string(option.name) + " must be from " + range_text(range) +
        (range.fractions ? "" : ", a whole number" + fractions_elsewhere(option, use)) +
        ", not \"" + text + "\"");
}

int bounded_integer(OptionWords& words, const OptionSpec& option, const OptionUse& use) {
    // The cast loses nothing while the range allows no fractions and its bounds fit an int; a
    // range with fractions would be cut toward zero.
    return static_cast<int>(bounded_number(words, option, use));
}

// One or more TOKEN=VALUE words; the first is taken whatever it holds.
void set_settings(Arguments& arguments, OptionWords& words, const OptionSpec&, const OptionUse&) {
    bool taken = false;
    while (const std::string* next = words.peek()) {
        // The first word is taken even without an equals sign, so that parse_setting can report it
        // as malformed. After that, a word without one ends the run and is left for
        // parse_arguments as an operand or option.
        if (next->starts_with("--") || (taken && next->find('=') == std::string::npos))
            break;
        // Appends, so a repeated --set adds to the settings of the one before.
        arguments.settings.push_back(parse_setting(words.take()));
        taken = true;
    }
    if (!taken)
        throw UsageError("--set needs TOKEN=VALUE");
}

// One or more X,Y words: the points a drag goes through.
void set_drag(Arguments& arguments, OptionWords& words, const OptionSpec&, const OptionUse&) {
    bool taken = false;
    while (const std::string* next = words.peek()) {
        // Two dashes end the run, one does not, so a point with a negative X such as "-5,10" is
        // still read as a point.
        if (next->starts_with("--") || (taken && next->find(',') == std::string::npos))
            break;
        const std::string point = words.take();
        // Splits at the first comma: "1,2,3" leaves "2,3" for Y, which parse_integer refuses.
        const auto comma = point.find(',');
        if (comma == std::string::npos)
            throw UsageError("malformed --drag point \"" + point + "\": expected X,Y");
        arguments.drag.emplace_back(parse_integer(point.substr(0, comma), "--drag X"),
                                    parse_integer(point.substr(comma + 1), "--drag Y"));
        taken = true;
    }
    if (!taken)
        throw UsageError("--drag needs X,Y");
}

// The value of an option of one text, kept where the option's row says.
void set_text(Arguments& arguments, OptionWords& words, const OptionSpec& option,
              const OptionUse&) {
    // option.text is a pointer to a member of Arguments, the last column of the table row. A row
    // that uses this setter must fill that column.
    arguments.*option.text = words.value();
}

template <bool Arguments::*flag>
void set_flag(Arguments& arguments, OptionWords&, const OptionSpec&, const OptionUse&) {
    // Takes no word, so the value of "--json=1" is left over and parse_arguments refuses it.
    arguments.*flag = true;
}

constexpr NumberRange kWholeScale{1, host::kMaxScale};

// A use that holds just a command name takes its help and default from the option's row. A command
// absent from an option's uses does not accept that option.
constexpr OptionUse kSetUses[] = {{"state"}, {"click"}, {"render"}, {"sweep"}, {"view"}, {"bench"}};
constexpr OptionUse kVaryUses[] = {
    {"sweep"},
    {"bench",
     "also measure changing frames: over each repetition's frames the variable moves evenly "
     "from FROM to TO (one or more), measured beside the settled ones"},
};
// A macro because adjacent string literals are joined at compile time, which a string_view
// constant could not do inside the help texts.
#define REPLAY_FORMAT                                                                              \
    "the file is a record (time,name,value), or has a time column and a column for each "          \
    "variable (names or tokens)"
// help_for replaces {frame seconds} with the actual frame delay, so the placeholder must be
// spelled the same in both places.
constexpr OptionUse kReplayUses[] = {
    {"sweep", "draw a frame each {frame seconds} s of a CSV file's times (or --frames spread "
              "over them), each with the values due; " REPLAY_FORMAT},
    {"view", "set a CSV file's values as their times come, then go on live; " REPLAY_FORMAT},
};
#undef REPLAY_FORMAT
// The last number of each range is the default: without --frames, sweep gets 36 and bench gets 30.
constexpr OptionUse kFramesUses[] = {
    {.command = "sweep",
     .help = "the animation's frames",
     .range = NumberRange{2, kMostFrames, false, 36}},
    {.command = "bench",
     .help = "frames a repetition",
     .range = NumberRange{1, kBenchMostFrames, false, 30}},
};
constexpr OptionUse kJsonUses[] = {{"info"}, {"state"}, {"click"}, {"check"}, {"bench"}};
// parse_arguments does not look at required, so a command line without --output gets through it
// without an error.
constexpr OptionUse kOutputUses[] = {
    {.command = "render",
     .help = "the PNG picture to write",
     .required = true,
     .output = &kPngOutput},
    {.command = "sweep",
     .help = "the GIF animation to write",
     .required = true,
     .output = &kGifOutput},
};
// None of these ranges has a default of its own, so the row's "1" applies to view as well. Whether
// --scale was typed shows in Arguments::given.
constexpr OptionUse kScaleUses[] = {
    {.command = "render", .range = kWholeScale},
    {.command = "view",
     .help = "the zoom the window starts at; + and - change it; without it, the whole gauge "
             "fitted to the screen, at most its own size",
     .range = NumberRange{kMinZoom, kMaxZoom, true}},
    {.command = "bench", .help = "draw each frame N times enlarged", .range = kWholeScale},
};
constexpr OptionUse kRenderUse[] = {{"render"}};
constexpr OptionUse kPreviewsUse[] = {{.command = "previews", .required = true}};
constexpr std::string_view kModuleIsolation =
    "where module code runs: a worker process (module or panel: the same for a module) or the "
    "tool's own process (none: no protection from the module)";
constexpr OptionUse kIsolationUses[] = {
    {"info", kModuleIsolation},  {"state"}, {"click"}, {"render"},
    {"sweep", kModuleIsolation}, {"view"},  {"bench"},
};
constexpr OptionUse kLevelUse[] = {{.command = "check", .range = NumberRange{1, 3}}};
constexpr OptionUse kCheckUse[] = {{"check"}};
constexpr OptionUse kViewUse[] = {{"view"}};
constexpr OptionUse kClickUse[] = {{"click"}};

constexpr OptionUse kRateUse[] = {
    {.command = "view", .range = NumberRange{1, kViewerMostRate, false, kViewerDefaultRate}}};

// clang-format off
constexpr OptionSpec kOptionTable[] = {
    {"--set",     "",   "TOKEN=VALUE ...",
     "store variable values before the update; TOKEN is a number (decimal or 0x hex) or a "
     "name such as engine_pressure_ratio; VALUE is a double (nan, inf, -0 included)",
     set_settings, kSetUses},
    {"--vary",    "",   "TOKEN=FROM:TO",
     "move a variable evenly from FROM to TO over the frames (one or more)",
     [](Arguments& arguments, OptionWords& words, const OptionSpec&, const OptionUse&) {
         // Kept as typed: the TOKEN=FROM:TO form is not checked at this point.
         arguments.vary.push_back(words.value());
     },
     kVaryUses},
    {"--replay",  "",   "FILE.csv", "play a CSV file's values on its times", set_text,
     kReplayUses, {}, Writes::nothing, &Arguments::replay},
    {"--frames",  "",   "N",         "the frames",
     [](Arguments& arguments, OptionWords& words, const OptionSpec& option, const OptionUse& use) {
         arguments.frames = bounded_integer(words, option, use);
     },
     kFramesUses},
    {"--json",    "",   "",          "print JSON instead of readable text",
     set_flag<&Arguments::json>, kJsonUses},
    {"--output",  "-o", "FILE",      "the file to write", set_text, kOutputUses, {},
     Writes::file, &Arguments::output},
    {"--scale",   "",   "N",         "enlarge the picture N times",
     [](Arguments& arguments, OptionWords& words, const OptionSpec& option, const OptionUse& use) {
         // zoom keeps the fraction and scale the whole part: 1.5 gives zoom 1.5 and scale 1. Under
         // render and bench the range is whole, so the two agree.
         arguments.zoom = bounded_number(words, option, use);
         arguments.scale = static_cast<int>(arguments.zoom);
     },
     kScaleUses, "1"},
    {"--areas",   "",   "",          "outline the mouse areas", set_flag<&Arguments::areas>,
     kRenderUse},
    {"--alpha",   "",   "",          "write pure black as transparent (an RGBA PNG)",
     set_flag<&Arguments::alpha>, kRenderUse},
    {"--modules", "",   "DIR",       "the folder of the modules the list names", set_text,
     kPreviewsUse, {}, Writes::nothing, &Arguments::modules},
    {"--out",     "",   "DIR",       "the folder the pictures are written to", set_text,
     kPreviewsUse, {}, Writes::folder, &Arguments::out_dir},
    {"--isolation", "", "module|panel|none",
     "where module code runs: a worker process for each module, one for the whole panel, or "
     "the tool's own process (no protection from the module)",
     [](Arguments& arguments, OptionWords& words, const OptionSpec&, const OptionUse&) {
         arguments.isolation = parse_isolation(words.value());
     },
     kIsolationUses, "module"},
    {"--level",   "",   "1|2|3",
     "how hard to try (lifecycle cycles 10, 100 or 1,000; more random values)",
     [](Arguments& arguments, OptionWords& words, const OptionSpec& option, const OptionUse& use) {
         arguments.level = bounded_integer(words, option, use);
     },
     kLevelUse, "1"},
    {"--seed",    "",   "N",
     "the seed of the random values, to replay a run",
     [](Arguments& arguments, OptionWords& words, const OptionSpec&, const OptionUse&) {
         const std::string& text = words.value();
         std::uint64_t seed = 0;
         // An unsigned target makes from_chars refuse a minus sign. Empty text and a number past
         // 64 bits set ec, and trailing characters show in ptr.
         const auto result = std::from_chars(text.data(), text.data() + text.size(), seed);
         if (result.ec != std::errc() || result.ptr != text.data() + text.size())
             throw UsageError("--seed takes a whole number from 0 to 2^64-1, not \"" + text +
                              "\"");
         arguments.seed = seed;
     },
     kCheckUse, "1"},
    {"--junit",   "",   "FILE",
     "also write a JUnit XML file, a test case for each rule and module", set_text, kCheckUse,
     {}, Writes::file, &Arguments::junit},
    {"--strict",  "",   "",
     "hold the module to every requirement of the contract, this family's own values too: "
     "each breach an error",
     set_flag<&Arguments::strict>, kCheckUse},
    {"--record",  "",   "FILE.csv",
     "write every variable change and event, with its time, to a CSV file as it comes",
     set_text, kViewUse, {}, Writes::file, &Arguments::record},
    {"--rate",    "",   "N",
     "the frames a second the window asks for; the simulator's own rate unless given",
     [](Arguments& arguments, OptionWords& words, const OptionSpec& option, const OptionUse& use) {
         arguments.rate = bounded_integer(words, option, use);
     },
     kRateUse},
    {"--drag",    "",   "X,Y ...",
     "press at X Y, drag through the points (pixels as X and Y are) and release: the events "
     "each point sent, and the state after the release",
     set_drag, kClickUse},
};
// clang-format on

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the usual distance table is enough: after pass i, row[j] is the number of edits
    // from the first i characters of a to the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    // From an empty a, reaching j characters of b takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The previous row's value one column to the left, saved before row[0] is overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] changes, because the next column needs it as its diagonal.
            const std::size_t above = row[j];
            const bool same = host::lower_char(a[i - 1]) == host::lower_char(b[j - 1]);
            // The three choices are deleting from a, inserting from b, and matching or
            // substituting. Letters that differ just in case count as equal, so "--JSON" is at
            // distance 0 from "--json".
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool starts_with_letter(std::string_view text) {
    // The cast is needed because std::isalpha is undefined for negative char values other than
    // EOF.
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text[0]));
}

} // namespace

// The words are matched exactly, in lower case. The default "module" of --isolation passes through
// here too.
Isolation parse_isolation(std::string_view text) {
    if (text == "module")
        return Isolation::module;
    if (text == "panel")
        return Isolation::panel;
    if (text == "none")
        return Isolation::none;
    throw UsageError("--isolation takes module, panel or none, not \"" + std::string(text) + "\"");
}

// Null means that the command does not take the option. Otherwise the pointer is to the element in
// uses itself, which fractions_elsewhere relies on.
const OptionUse* OptionSpec::use_by(std::string_view command) const {
    for (const OptionUse& use : uses)
        if (use.command == command)
            return &use;
    return nullptr;
}

std::string OptionSpec::help_for(const OptionUse& use) const {
    std::string text(use.help.empty() ? help : use.help);
    constexpr std::string_view kFrameSeconds = "{frame seconds}";
    // Replaces the first placeholder only, so a help text can hold one.
    if (const auto at = text.find(kFrameSeconds); at != std::string::npos)
        text.replace(at, kFrameSeconds.size(), number_text(kFrameDelayCentiseconds / 100.0));
    // The range is added just where the value is shown as N. --level has a range too, but its
    // "1|2|3" already spells it out.
    if (use.range && value == "N")
        text += " (" + range_text(*use.range) + ")";
    if (use.output)
        text += " (*" + std::string(use.output->extension) + ")";
    return text;
}

std::string OptionSpec::fallback_for(const OptionUse& use) const {
    // The most specific default wins: the range's number, then the use's own text, then the row's.
    // An empty result means no default, and parse_arguments then leaves the setter uncalled.
    if (use.range && use.range->fallback)
        return bound_text(*use.range->fallback);
    return std::string(use.fallback.empty() ? fallback : use.fallback);
}

std::string OptionSpec::usage() const {
    // The short form is shown where there is one: "-o FILE" for --output, but "--scale N". A flag
    // has an empty value and shows its name alone.
    std::string text(alias.empty() ? name : alias);
    if (!value.empty()) {
        text += ' ';
        text.append(value);
    }
    return text;
}

std::span<const OptionSpec> option_table() {
    // The table is a constant of the whole program, so the span and the pointers from find_option
    // stay valid.
    return kOptionTable;
}

const OptionSpec* find_option(std::string_view word) {
    for (const OptionSpec& option : kOptionTable)
        if (option.name == word || (!option.alias.empty() && option.alias == word))
            return &option;
    return nullptr;
}

std::optional<std::string_view> closest_word(std::string_view word,
                                             std::span<const std::string_view> candidates) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (std::string_view candidate : candidates) {
        const std::size_t distance = edit_distance(word, candidate);
        // The strict comparison keeps the earlier candidate on a tie, so the order of candidates
        // decides between equally near words.
        if (!best || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    // Near enough: a third of the longer word, and at least one edit.
    const std::size_t limit =
        best ? std::max<std::size_t>(1, std::max(word.size(), best->size()) / 3) : 0;
    // For "--frame" against "--frames" the limit is 8 / 3 = 2 and the distance 1, so it is
    // suggested. Words under three characters still get a limit of 1. With no candidates there is
    // no guess.
    if (!best || best_distance > limit)
        return std::nullopt;
    return best;
}

std::string did_you_mean(std::string_view word, std::span<const std::string_view> candidates) {
    const auto guess = closest_word(word, candidates);
    // The text starts with its own space and is empty without a guess, so callers append it
    // directly to their message.
    return guess ? " (did you mean \"" + std::string(*guess) + "\"?)" : std::string();
}

double parse_value(std::string_view text) {
    bool out_of_range = false;
    if (const auto value = host::value_number(text, &out_of_range))
        return *value;
    // Looked at only after the conversion gave no value, to tell a number too large or small from
    // text that is no number.
    if (out_of_range)
        throw UsageError("out of the range of a double: \"" + std::string(text) + "\"");
    throw UsageError("not a number: \"" + std::string(text) + "\"");
}

std::uint32_t parse_token(std::string_view text) {
    // The first character decides: a letter means a name, anything else a number. "0x10" begins
    // with a digit and so is read as a number, and an unknown name is not tried as one.
    if (starts_with_letter(text)) {
        if (const auto token = host::token_named(text))
            return *token;
        std::vector<std::string_view> names;
        for (const host::KnownName& known : host::known_variables())
            names.push_back(known.name);
        throw UsageError("unknown variable name \"" + std::string(text) + "\"" +
                         did_you_mean(text, names));
    }
    if (const auto token = host::token_number(text))
        return *token;
    throw UsageError("not a variable token (1 to 4294967295): \"" + std::string(text) + "\"");
}

std::pair<std::uint32_t, double> parse_setting(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos)
        throw UsageError("malformed --set \"" + std::string(text) + "\": expected TOKEN=VALUE");
    try {
        // Braces evaluate from left to right, so when both halves are bad the token is the one
        // reported.
        return {parse_token(text.substr(0, equals)), parse_value(text.substr(equals + 1))};
    } catch (const UsageError& error) {
        // Puts the whole word in front of the inner message, so that one bad setting among several
        // can be found.
        throw UsageError("malformed --set \"" + std::string(text) + "\": " + error.what());
    }
}

int parse_integer(std::string_view text, std::string_view what) {
    int value = 0;
    // from_chars accepts a leading minus but no plus sign or space. "12px" stops before its end,
    // and a number too large for an int sets ec; both are refused.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        throw UsageError(std::string(what) + " must be a whole number, not \"" + std::string(text) +
                         "\"");
    return value;
}

void require_point_inside(int x, int y, int width, int height, std::string_view what) {
    // The far edges are outside: a width of 100 allows x from 0 to 99.
    if (x < 0 || y < 0 || x >= width || y >= height)
        throw UsageError("the point (" + std::to_string(x) + ", " + std::to_string(y) +
                         ") lies outside the " + std::string(what) + " (" + std::to_string(width) +
                         " x " + std::to_string(height) + ")");
}

Arguments parse_arguments(const std::vector<std::string>& words) {
    Arguments arguments;
    // There must be at least one word. The command itself is not checked here: an unknown one
    // matches no use, so it gets no defaults and its options are refused.
    arguments.command = words[0];
    std::vector<std::string_view> allowed;
    for (const OptionSpec& option : kOptionTable) {
        const OptionUse* use = option.use_by(arguments.command);
        if (!use)
            continue;
        allowed.push_back(option.name);
        // The default, taken as a value given would be.
        if (std::string fallback = option.fallback_for(*use); !fallback.empty()) {
            // The default goes in as an attached value, so the setter finds it without reading a
            // word; the empty list and the index just give OptionWords something to refer to. A
            // setter that appends, such as that of --vary, would keep a default ahead of the typed
            // values, so those rows have none.
            static const std::vector<std::string> kNoWords;
            std::size_t at = 0;
            OptionWords values(kNoWords, at, option.name, std::move(fallback));
            option.set(arguments, values, option, *use);
        }
    }
    // The setters move i as well, past the values they take.
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        std::optional<std::string> attached;
        // Splits at the first equals sign, and only words with two dashes: "--set=a=1" gives the
        // value "a=1", while "-o=x" stays whole and is refused as unknown.
        if (const auto equals = word.find('='); word.starts_with("--") && equals != word.npos) {
            attached.emplace(word.substr(equals + 1));
            word = word.substr(0, equals);
        }
        const OptionSpec* option = find_option(word);
        const OptionUse* use = option ? option->use_by(arguments.command) : nullptr;
        // A dash followed by a digit is an operand, so negative numbers such as "-5" get through,
        // and so does a lone "-".
        const bool looks_like_option =
            word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
        // An option of another command gets its own message. A misspelt one is compared with this
        // command's options alone, so a suggestion is one the command takes.
        if (looks_like_option && !use) {
            if (option)
                throw UsageError(std::string(option->name) + " is not an option of " +
                                 arguments.command);
            throw UsageError("unknown option \"" + std::string(word) + "\"" +
                             did_you_mean(word, allowed));
        }
        // Past this point use is not null: the table's names and alias begin with a dash and no
        // digit after it, so a known option without a use has already thrown. A name of another
        // shape would break the dereference below.
        if (!option) {
            arguments.positional.push_back(words[i]);
            continue;
        }
        // Records the full name even when the alias was typed. Defaults are not recorded, so a
        // typed "--scale 1" can be told from the default 1.
        arguments.given.push_back(option->name);
        OptionWords values(words, i, word, std::move(attached));
        option->set(arguments, values, *option, *use);
        // Checked after the setter has run, since only then is it known whether the attached value
        // was taken.
        if (values.attached_left())
            throw UsageError(std::string(word) + " takes no value");
    }
    return arguments;
}

} // namespace gauge_tool
