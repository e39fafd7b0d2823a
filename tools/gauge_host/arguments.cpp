#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <windows.h>

#include "known_names.h"
#include "render.h"
#include "text_case.h"
#include "zoom.h"

namespace gauge_tool {

namespace {

constexpr int kMaxFrames = 100000;

} // namespace

// The words that follow an option, taken by its setter; what is left over
// goes on as operands and further options. "--name=value" brings its first
// value in the option's own word.
class OptionWords {
  public:
    OptionWords(const std::vector<std::string>& words, std::size_t& at, std::string_view typed,
                std::optional<std::string> attached)
        : words_(words), at_(at), typed_(typed), attached_(std::move(attached)) {}
    // The next word, not taken; null at the end.
    const std::string* peek() const {
        if (attached_)
            return &*attached_;
        return at_ + 1 < words_.size() ? &words_[at_ + 1] : nullptr;
    }
    const std::string& take() {
        if (attached_) {
            taken_ = std::move(*attached_);
            attached_.reset();
            return taken_;
        }
        return words_[++at_];
    }
    // The option's one value; the usage error names the option as typed.
    const std::string& value() {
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

int bounded_integer(OptionWords& words, std::string_view option, int least, int most) {
    const int value = parse_integer(words.value(), option);
    if (value < least || value > most)
        throw UsageError(std::string(option) + " must be from " + std::to_string(least) + " to " +
                         std::to_string(most));
    return value;
}

// One or more TOKEN=VALUE words; the first is taken whatever it holds.
void set_settings(Arguments& arguments, OptionWords& words) {
    bool taken = false;
    while (const std::string* next = words.peek()) {
        if (next->starts_with("--") || (taken && next->find('=') == std::string::npos))
            break;
        arguments.settings.push_back(parse_setting(words.take()));
        taken = true;
    }
    if (!taken)
        throw UsageError("--set needs TOKEN=VALUE");
}

// One or more X,Y words: the points a drag goes through.
void set_drag(Arguments& arguments, OptionWords& words) {
    bool taken = false;
    while (const std::string* next = words.peek()) {
        if (next->starts_with("--") || (taken && next->find(',') == std::string::npos))
            break;
        const std::string point = words.take();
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

// What an option means where commands differ.
constexpr CommandText kOutputTexts[] = {
    {"render", "the PNG picture to write (*.png)", ""},
    {"sweep", "the GIF animation to write (*.gif)", ""},
};
constexpr CommandText kScaleTexts[] = {
    {"view",
     "the zoom the window starts at (0.25 to 16, fractions such as 1.5 too; + and - "
     "change it); without it, the whole gauge fitted to the screen, at most its own size",
     ""},
    {"bench", "draw each frame N times enlarged (1 to 16)", ""},
};
constexpr CommandText kVaryTexts[] = {
    {"bench",
     "also measure changing frames: over each repetition's frames the variable moves evenly "
     "from FROM to TO (one or more), measured beside the settled ones",
     ""},
};
constexpr std::string_view kModuleIsolation =
    "where module code runs: a worker process (module or panel: the same for a module) or the "
    "tool's own process (none: no protection from the module)";
constexpr CommandText kIsolationTexts[] = {
    {"info", kModuleIsolation, ""},
    {"sweep", kModuleIsolation, ""},
};
constexpr CommandText kFramesTexts[] = {
    {"sweep", "the animation's frames (2 to 1000)", "36"},
    {"bench", "frames a repetition (1 to 100000)", "30"},
};
#define REPLAY_FORMAT                                                                              \
    "the file is a record (time,name,value), or has a time column and a column for each "          \
    "variable (names or tokens)"
constexpr CommandText kReplayTexts[] = {
    {"view", "set a CSV file's values as their times come, then go on live; " REPLAY_FORMAT, ""},
    {"sweep",
     "draw a frame each 0.06 s of a CSV file's times (or --frames spread over them), each with "
     "the values due; " REPLAY_FORMAT,
     ""},
};
#undef REPLAY_FORMAT

// A whole number as text, at compile time: an option's fallback made from
// the constant it names.
template <int Value> struct DecimalText {
    char text[12]{};
    constexpr DecimalText() {
        int value = Value;
        int length = 0;
        char reversed[12]{};
        do {
            reversed[length++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        for (int i = 0; i < length; ++i)
            text[i] = reversed[length - 1 - i];
    }
    constexpr std::string_view view() const { return text; }
};
constexpr DecimalText<kViewerDefaultRate> kDefaultRateText;

// clang-format off
constexpr OptionSpec kOptionTable[] = {
    {"--set",     "",   "TOKEN=VALUE ...",
     "store variable values before the update; TOKEN is a number (decimal or 0x hex) or a "
     "name such as engine_pressure_ratio; VALUE is a double (nan, inf, -0 included)",
     set_settings},
    {"--json",    "",   "",          "print JSON instead of readable text",
     [](Arguments& arguments, OptionWords&) { arguments.json = true; }},
    {"--output",  "-o", "FILE",      "the file to write",
     [](Arguments& arguments, OptionWords& words) { arguments.output = words.value(); },
     "", kOutputTexts},
    {"--scale",   "",   "N",         "enlarge the picture N times (1 to 16)",
     [](Arguments& arguments, OptionWords& words) {
         arguments.zoom = parse_scale(words.value(), arguments.command == "view");
         arguments.scale = static_cast<int>(arguments.zoom);
     },
     "1", kScaleTexts},
    {"--areas",   "",   "",          "outline the mouse areas",
     [](Arguments& arguments, OptionWords&) { arguments.areas = true; }},
    {"--alpha",   "",   "",          "write pure black as transparent (an RGBA PNG)",
     [](Arguments& arguments, OptionWords&) { arguments.alpha = true; }},
    {"--modules", "",   "DIR",       "the folder of the modules the list names",
     [](Arguments& arguments, OptionWords& words) { arguments.modules = words.value(); }},
    {"--out",     "",   "DIR",       "the folder the pictures are written to",
     [](Arguments& arguments, OptionWords& words) { arguments.out_dir = words.value(); }},
    {"--vary",    "",   "TOKEN=FROM:TO",
     "move a variable evenly from FROM to TO over the frames (one or more)",
     [](Arguments& arguments, OptionWords& words) { arguments.vary.push_back(words.value()); },
     "", kVaryTexts},
    // Each command bounds it further (bench, sweep).
    {"--frames",  "",   "N",         "the frames",
     [](Arguments& arguments, OptionWords& words) {
         arguments.frames = bounded_integer(words, "--frames", 1, kMaxFrames);
     },
     "", kFramesTexts},
    {"--isolation", "", "module|panel|none",
     "where module code runs: a worker process for each module, one for the whole panel, or "
     "the tool's own process (no protection from the module)",
     [](Arguments& arguments, OptionWords& words) {
         arguments.isolation = parse_isolation(words.value());
     },
     "module", kIsolationTexts},
    {"--level",   "",   "1|2|3",
     "how hard to try (lifecycle cycles 10, 100 or 1,000; more random values)",
     [](Arguments& arguments, OptionWords& words) {
         arguments.level = bounded_integer(words, "--level", 1, 3);
     },
     "1"},
    {"--seed",    "",   "N",
     "the seed of the random values, to replay a run",
     [](Arguments& arguments, OptionWords& words) {
         const std::string& text = words.value();
         std::uint64_t seed = 0;
         const auto result = std::from_chars(text.data(), text.data() + text.size(), seed);
         if (result.ec != std::errc() || result.ptr != text.data() + text.size())
             throw UsageError("--seed takes a whole number from 0 to 2^64-1, not \"" + text +
                              "\"");
         arguments.seed = seed;
     },
     "1"},
    {"--junit",   "",   "FILE",
     "also write a JUnit XML file, a test case for each rule and module",
     [](Arguments& arguments, OptionWords& words) { arguments.junit = words.value(); }},
    {"--strict",  "",   "",
     "hold the module to every requirement of the contract, this family's own values too: "
     "each breach an error",
     [](Arguments& arguments, OptionWords&) { arguments.strict = true; }},
    {"--record",  "",   "FILE.csv",
     "write every variable change and event, with its time, to a CSV file as it comes",
     [](Arguments& arguments, OptionWords& words) { arguments.record = words.value(); }},
    {"--replay",  "",   "FILE.csv",
     "play a CSV file's values on its times",
     [](Arguments& arguments, OptionWords& words) { arguments.replay = words.value(); },
     "", kReplayTexts},
    {"--rate",    "",   "N",
     "the frames a second the window asks for (1 to 60); the simulator's own rate unless given",
     [](Arguments& arguments, OptionWords& words) {
         arguments.rate = bounded_integer(words, "--rate", 1, kViewerMostRate);
     },
     kDefaultRateText.view()},
    {"--drag",    "",   "X,Y ...",
     "press at X Y, drag through the points (pixels as X and Y are) and release: the events "
     "each point sent, and the state after the release",
     set_drag},
};
// clang-format on

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = host::lower_char(a[i - 1]) == host::lower_char(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool starts_with_letter(std::string_view text) {
    return !text.empty() && std::isalpha(static_cast<unsigned char>(text[0]));
}

} // namespace

Isolation parse_isolation(std::string_view text) {
    if (text == "module")
        return Isolation::module;
    if (text == "panel")
        return Isolation::panel;
    if (text == "none")
        return Isolation::none;
    throw UsageError("--isolation takes module, panel or none, not \"" + std::string(text) + "\"");
}

CommandText OptionSpec::text_for(std::string_view command) const {
    for (const CommandText& text : per_command)
        if (text.command == command)
            return {command, text.help.empty() ? help : text.help,
                    text.fallback.empty() ? fallback : text.fallback};
    return {command, help, fallback};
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
        if (!best || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    // Near enough: a third of the longer word, and at least one edit.
    const std::size_t limit =
        best ? std::max<std::size_t>(1, std::max(word.size(), best->size()) / 3) : 0;
    if (!best || best_distance > limit)
        return std::nullopt;
    return best;
}

std::string did_you_mean(std::string_view word, std::span<const std::string_view> candidates) {
    const auto guess = closest_word(word, candidates);
    return guess ? " (did you mean \"" + std::string(*guess) + "\"?)" : std::string();
}

double parse_value(std::string_view text) {
    bool out_of_range = false;
    if (const auto value = host::value_number(text, &out_of_range))
        return *value;
    if (out_of_range)
        throw UsageError("out of the range of a double: \"" + std::string(text) + "\"");
    throw UsageError("not a number: \"" + std::string(text) + "\"");
}

std::uint32_t parse_token(std::string_view text) {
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

void require_point_inside(int x, int y, int width, int height, std::string_view what) {
    if (x < 0 || y < 0 || x >= width || y >= height)
        throw UsageError("the point (" + std::to_string(x) + ", " + std::to_string(y) +
                         ") lies outside the " + std::string(what) + " (" + std::to_string(width) +
                         " x " + std::to_string(height) + ")");
}

Arguments parse_arguments(const std::vector<std::string>& words,
                          std::span<const std::string_view> allowed) {
    Arguments arguments;
    arguments.command = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        std::optional<std::string> attached;
        if (const auto equals = word.find('='); word.starts_with("--") && equals != word.npos) {
            attached.emplace(word.substr(equals + 1));
            word = word.substr(0, equals);
        }
        const OptionSpec* option = find_option(word);
        const bool looks_like_option =
            word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
        if (looks_like_option &&
            (!option || std::find(allowed.begin(), allowed.end(), option->name) == allowed.end())) {
            if (option)
                throw UsageError(std::string(option->name) + " is not an option of " +
                                 arguments.command);
            throw UsageError("unknown option \"" + std::string(word) + "\"" +
                             did_you_mean(word, allowed));
        }
        if (!option) {
            arguments.positional.push_back(words[i]);
            continue;
        }
        arguments.given.push_back(option->name);
        OptionWords values(words, i, word, std::move(attached));
        option->set(arguments, values);
        if (values.attached_left())
            throw UsageError(std::string(word) + " takes no value");
    }
    return arguments;
}

std::filesystem::path checked_output(const std::string& output, const OutputKind& kind,
                                     std::string_view command) {
    const std::filesystem::path file = path_of(output);
    if (host::lower(utf8_of(file.extension().wstring())) != kind.extension)
        throw UsageError("-o " + display_path(file) + ": " + std::string(command) + " writes " +
                         std::string(kind.what) + "; name the file *" +
                         std::string(kind.extension));
    return file;
}

} // namespace gauge_tool
