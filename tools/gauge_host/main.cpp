// gauge-host: loads any gauge module under the host and shows what it is,
// what it shows for given variable values, what a click does, and what it
// looks like. Errors are one line on stderr and a non-zero exit:
// 2 for bad usage, 1 for a module or file the host cannot use, 3 for an
// internal error.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "bench.h"
#include "check/check_command.h"
#include "errors.h"
#include "gauge_session.h"
#include "guard.h"
#include "json.h"
#include "keys.h"
#include "known_names.h"
#include "loader_guard.h"
#include "new_project.h"
#include "output_file.h"
#include "output_paths.h"
#include "panel_file.h"
#include "picture_file.h"
#include "previews.h"
#include "protocol/tool_lines.h"
#include "render.h"
#include "replay_file.h"
#include "reports.h"
#include "serve.h"
#include "simulation_model.h"
#include "start_values.h"
#include "sweep.h"
#include "viewer_window.h"

namespace {

using namespace gauge_tool;

// The file a command works on, as its lines name it.
std::string subject_of(const Arguments& arguments) {
    // Needs at least one positional argument, which run checks before it calls a command.
    return display_path(path_of(arguments.positional[0]));
}

int run_info(const Arguments& arguments) {
    // Unlike the state, click and render commands, this one calls neither start nor kill: info is
    // given the file itself.
    GaugeSession session(subject_of(arguments), arguments.isolation);
    print(session.info(path_of(arguments.positional[0]), arguments.settings), arguments.json);
    session.finish();
    session.print_warnings();
    return 0;
}

int run_state(const Arguments& arguments) {
    GaugeSession session(subject_of(arguments), arguments.isolation);
    session.start(path_of(arguments.positional[0]), arguments.settings);
    print(session.state_report(arguments.settings), arguments.json);
    session.kill();
    session.finish();
    // Warnings come after the report and after finish, and leave the exit code at 0.
    session.print_warnings();
    return 0;
}

int run_click(const Arguments& arguments) {
    // Both coordinates are parsed before a session exists, so no module is started for text that
    // parse_integer rejects.
    const int x = parse_integer(arguments.positional[1], "X");
    const int y = parse_integer(arguments.positional[2], "Y");
    GaugeSession session(subject_of(arguments), arguments.isolation);
    session.start(path_of(arguments.positional[0]), arguments.settings);
    // The click report is made the same way with or without a drag, but is told which it is. It is
    // printed once at the end, so that a drag can still add its "drag" and "state_after" members.
    const bool dragged = !arguments.drag.empty();
    Report report = session.click_report(x, y, dragged);
    if (dragged) {
        // The area pressed, dragged through each point while held, then let
        // go; the events go through the simulation model, as in the viewer,
        // and the gauge is updated with the values they leave.
        host::SimulationModel model;
        // The simulated variables begin as the values given on the command line, and every event
        // applied below changes this one store.
        host::VariableStore values(arguments.settings.begin(), arguments.settings.end());
        const auto apply = [&](const std::vector<host::SentEvent>& events) {
            for (const host::SentEvent& event : events)
                model.apply(event.event_id, event.value, values, 0.0);
        };
        // The events of the press itself go in first, before any drag replaces what effects
        // returns, so the model sees them in the order they were sent.
        apply(session.effects().events);
        Report drags = Report::array();
        // Each point gives one entry in "drag", so two points give two entries, each with the
        // events read right after that move. The values gather in the store but are not shown to
        // the gauge until the frame after the release.
        for (const auto& [to_x, to_y] : arguments.drag) {
            Report step = Report::object();
            step["point"] = Report::array({to_x, to_y});
            step["handler_called"] = session.drag(to_x, to_y).followed;
            step["events"] = describe_events(session.effects().events);
            apply(session.effects().events);
            drags.push_back(std::move(step));
        }
        session.release();
        model.advance(values, std::numeric_limits<double>::max()); // every travel at its end
        // The gauge has to be updated with the final values before state_report is asked for them,
        // or "state_after" would describe the gauge as it was before.
        session.frame(Settings(values.begin(), values.end()), true, std::nullopt);
        report["drag"] = std::move(drags);
        report["state_after"] = session.state_report(Settings(values.begin(), values.end()));
    }
    print(report, arguments.json);
    session.kill();
    session.finish();
    session.print_warnings();
    return 0;
}

int run_render(const Arguments& arguments) {
    const std::filesystem::path file = path_of(arguments.positional[0]);
    const host::RenderOptions options{.scale = arguments.scale, .mouse_areas = arguments.areas};
    // Refused before anything is loaded: only a module's areas are outlined.
    if (options.mouse_areas && host::is_panel_file(file))
        throw UsageError("--areas outlines the mouse areas of a module, not of a panel");
    const std::filesystem::path output = path_of(*arguments.output);
    GaugeSession session(subject_of(arguments), arguments.isolation);
    session.start(file, arguments.settings);
    // The frame is held by reference, so its picture and notes are written out before the session
    // is killed and finished.
    const GaugeSession::Frame& frame = session.frame({}, false, options);
    if (!frame.picture)
        throw host::HostError("the worker drew no picture");
    write_rendering(*frame.picture, frame.notes, output, arguments.alpha);
    session.kill();
    session.finish();
    session.print_warnings();
    return 0;
}

int run_previews(const Arguments& arguments) {
    const auto entries = read_preview_list(path_of(arguments.positional[0]));
    std::printf("Previews:\n");
    // A failed preview is counted rather than thrown from here, and the total becomes one error at
    // the end, such as "2 of 5 previews failed". That is what turns a partial failure into a
    // non-zero exit code.
    const int failures =
        make_previews(entries, path_of(*arguments.modules), path_of(*arguments.out_dir));
    if (failures > 0)
        throw host::HostError(std::to_string(failures) + " of " + std::to_string(entries.size()) +
                              " previews failed");
    return 0;
}

int run_new(const Arguments& arguments) {
    // The table lets this command take more operands than its one required name, so run does not
    // refuse a third; the limit of two is kept here.
    if (arguments.positional.size() > 2)
        throw UsageError("unexpected argument \"" + arguments.positional[2] + "\"");
    const std::string& name = arguments.positional[0];
    // With one operand, back is the name itself, so the project goes into a folder of that name;
    // with two, it is the folder given.
    const std::filesystem::path folder = path_of(arguments.positional.back());
    // The names are printed only after write_project has returned, so a failure part of the way
    // through lists no files.
    for (const std::string& file : write_project(name, folder))
        std::printf("%s\n", display_path(folder / path_of(file)).c_str());
    std::printf("Its README.md says how to build, view and check the gauge.\n");
    return 0;
}

// A command; the options it takes are those whose uses name it (arguments.cpp).
struct Command {
    // Besides finding the command, the name is the key by which options_of asks each option for
    // its use, so it must match the name in the option table.
    std::string_view name;
    // An exact count, or the least number where more_operands is set. The run functions index
    // their operands without a test and depend on it.
    std::size_t operands; // the positional arguments it takes
    std::string_view operand_names;
    std::string_view summary;
    // command_help also compares this pointer to decide whether to add the check rules or the
    // viewer's start values and keys.
    int (*run)(const Arguments& arguments);
    // Whether its first operand may be a panel file in place of a module.
    bool takes_panel = false;
    // Whether it takes any number of operands past the first.
    bool more_operands = false;
    // What exit codes 0 and 1 mean for it, where that is not the usual.
    std::string_view exit_zero = {};
    // Empty means the usual wording, which exit_codes fills in.
    std::string_view exit_one = {};
    // What it does with a panel, where that is not the usual.
    std::string_view on_panel = {};
};

int run_view(const Arguments& arguments) {
    ReplayOptions replay;
    // The replay file is read here, before run_viewer is called, so a file that cannot be read is
    // refused with no window open.
    if (arguments.record)
        replay.record = path_of(*arguments.record);
    if (arguments.replay)
        replay.replay = host::read_replay_file(path_of(*arguments.replay));
    // The zoom is passed only when --scale was typed. Otherwise the viewer gets nullopt and can
    // tell a default from a chosen scale.
    return run_viewer(arguments.positional[0], arguments.settings,
                      arguments.has("--scale") ? std::optional(arguments.zoom) : std::nullopt,
                      host::is_panel_file(path_of(arguments.positional[0])), arguments.isolation,
                      replay, arguments.rate);
}

// --help, each command's help and the usage errors are made from this table.
// clang-format off
constexpr Command kCommands[] = {
    {"info",     1, "MODULE",           "header, element tree, failure lists, mouse areas",
     run_info},
    {"state",    1, "MODULE|PANEL",     "what every element shows after an update", run_state,
     true},
    {"click",    3, "MODULE|PANEL X Y", "the area hit at (X, Y) and the events sent", run_click,
     true, false, "done (a click that hits no area included)", {},
     "On a *.panel file: X and Y are panel pixels; the click goes to the topmost gauge\n"
     "placed there (the one of the latest line), no other.\n"},
    {"render",   1, "MODULE|PANEL",     "the gauge (or every gauge of the panel) as a PNG picture",
     run_render, true},
    {"previews", 1, "LIST",             "every preview of LIST and a contact sheet", run_previews,
     false, false, {}, "any preview failed, or a file the host cannot use"},
    {"sweep",    1, "MODULE",
     "an animated GIF while variables move evenly, or as a CSV file replays them", run_sweep},
    {"bench",    1, "MODULE|PANEL",     "what a frame costs against a bare blit of its bitmaps",
     run_bench, true, false, {}, {},
     "On a *.panel file: the whole panel's frame, against its background and each gauge's\n"
     "picture copied at the size of its box.\n"},
    {"view",     1, "MODULE|PANEL",
     "the gauge (or panel) live in a window, its variables, the event log", run_view, true,
     false, "the window was closed (a module that stopped included)",
     "a module, panel or file the viewer cannot use, refused before any window opens",
     "On a *.panel file: the whole panel; a click goes to the topmost gauge under it.\n"},
    {"check",    1, "MODULE|PANEL|DIR...",
     "every rule of the module contract on each module; exit 1 on any error", run_check, true,
     true, "no rule found an error (warnings and notes included)",
     "an error in any module, or a file the host cannot use",
     "On a *.panel file: the panel file, then each module it names. On a folder: each\n"
     "*.gau module in it.\n"},
    {"new",      1, "NAME [DIR]",
     "a gauge project of your own in DIR (./NAME): sources, PNG art, CMakeLists.txt", run_new,
     false, true, "the project was written", "a file that could not be written"},
};
// clang-format on

static_assert(std::ranges::all_of(kCommands,
                                  [](const Command& command) {
                                      // Checked when compiling, in both directions: a row that
                                      // names a panel but lacks the flag fails, and so does a row
                                      // with the flag but other operand names.
                                      return command.takes_panel ==
                                             command.operand_names.starts_with("MODULE|PANEL");
                                  }),
              "a command that takes a panel says so in its usage");

constexpr std::string_view kExitCodes =
    "Exit codes: 0 done; 1 a module, panel or file the host cannot use (check: an\n"
    "error in any module; previews: a failed preview); 2 bad usage; 3 an internal error.\n";

// The options the command takes, each with its use there, in table order.
std::vector<std::pair<const OptionSpec*, const OptionUse*>> options_of(const Command& command) {
    // The result points into the option table instead of copying it, so the table must outlive it.
    // An option without a use for this command is left out, which makes this the one list that
    // usage, help and checks share.
    std::vector<std::pair<const OptionSpec*, const OptionUse*>> options;
    for (const OptionSpec& option : option_table())
        if (const OptionUse* use = option.use_by(command.name))
            options.emplace_back(&option, use);
    return options;
}

// Decides whether the command's help ends with the rule on output files. Options that only read a
// file do not count.
bool writes_output(const Command& command) {
    const auto options = options_of(command);
    return std::any_of(options.begin(), options.end(),
                       [](const auto& each) { return each.first->writes != Writes::nothing; });
}

// Required options stand bare and the others in square brackets, so an optional --json would
// appear as " [--json]".
std::string command_usage(const Command& command) {
    std::string line = std::string(command.name) + " " + std::string(command.operand_names);
    for (const auto& [option, use] : options_of(command)) {
        line += use->required ? " " : " [";
        line += option->usage();
        line += use->required ? "" : "]";
    }
    return line;
}

// "render needs -o FILE.png", "previews needs --modules DIR and --out DIR".
std::string missing_options(const Command& command) {
    // Names every required option of the command, not just the absent one. It makes sense only for
    // a command that has some, which holds for its caller, since a required option led there.
    std::string needs;
    for (const auto& [option, use] : options_of(command))
        if (use->required)
            needs += (needs.empty() ? "" : " and ") + option->usage() +
                     (use->output ? std::string(use->output->extension) : "");
    return std::string(command.name) + " needs " + needs;
}

// "info, state, ...": the names of the commands `keep` takes.
std::string command_names(bool (*keep)(const Command&) = [](const Command&) { return true; }) {
    std::string names;
    for (const Command& command : kCommands)
        if (keep(command))
            names += std::string(names.empty() ? "" : ", ") + std::string(command.name);
    return names;
}

// Words filled into lines of at most 80 columns, each line indented.
std::string wrapped(std::string_view text, std::size_t indent) {
    constexpr std::size_t kWidth = 80;
    std::string lines;
    std::string line(indent, ' ');
    std::size_t at = 0;
    while (at < text.size()) {
        // At the last word find returns npos, which is cut to the end of the text. The position
        // then moves past that end and the loop stops.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        // The first test means the line already holds a word, so a word too long for any line gets
        // its own line instead of leaving a blank one before it. At 70 columns a word of 9 still
        // fits (70 + 1 + 9 = 80), and one of 10 starts a new line.
        if (line.size() > indent && line.size() + 1 + word.size() > kWidth) {
            lines += line + "\n";
            line.assign(indent, ' ');
        }
        if (line.size() > indent)
            line += ' ';
        line.append(word);
        at = end + 1;
    }
    // The last line is added whatever it holds, so empty text still gives one line with the indent
    // alone.
    return lines + line + "\n";
}

std::string usage() {
    constexpr std::size_t kSummaryColumn = 44;
    std::string text = "usage: gauge-host COMMAND ... | gauge-host COMMAND --help | "
                       "gauge-host --version\n";
    for (const Command& command : kCommands) {
        std::string line = "  " + command_usage(command);
        // At least two spaces must part the usage from its summary. A line of 42 characters is
        // padded by 2 to column 44; one of 43 puts the summary on the next line, at the same
        // column.
        line += line.size() + 2 > kSummaryColumn ? "\n" + std::string(kSummaryColumn, ' ')
                                                 : std::string(kSummaryColumn - line.size(), ' ');
        text += line + std::string(command.summary) + "\n";
    }
    return text +
           "A panel is a file named *.panel; its clicks are in panel pixels.\n"
           "Values are doubles (\"nan\", \"inf\", \"-0\" included); tokens are decimal, "
           "0x hex or names.\n"
           "An option's value follows it as a word or after \"=\" (--scale=2).\n" +
           wrapped(kOutputRule, 0) + std::string(kExitCodes);
}

std::string exit_codes(const Command& command) {
    // A command's own wording wins, and an empty one falls back to the usual text. For code 1 that
    // text depends on whether the command takes a panel.
    const auto or_usual = [](std::string_view own, std::string_view usual) {
        return std::string(own.empty() ? usual : own);
    };
    return wrapped("Exit codes: 0 " + or_usual(command.exit_zero, "done") + "; 1 " +
                       or_usual(command.exit_one,
                                command.takes_panel ? "a module, panel or file the host cannot use"
                                                    : "a module or file the host cannot use") +
                       "; 2 bad usage; 3 an internal error.",
                   0);
}

std::string command_help(const Command& command) {
    std::string text =
        "usage: gauge-host " + command_usage(command) + "\n" + std::string(command.summary) + ".\n";
    // A command's own panel text replaces the general sentence instead of being added to it.
    // Commands that take no panel get neither.
    if (!command.on_panel.empty())
        text += command.on_panel;
    else if (command.takes_panel)
        text += "On a *.panel file: the same for every gauge the panel places.\n";
    const auto options = options_of(command);
    if (!options.empty())
        text += "Options:\n";
    for (const auto& [option, use] : options) {
        std::string head = "  " + option->usage();
        if (!option->alias.empty()) {
            head += ", ";
            head.append(option->name);
        }
        // The default is asked for per use, because the same option can have different defaults in
        // different commands; an empty answer prints nothing.
        if (const std::string fallback = option->fallback_for(*use); !fallback.empty())
            head += "  (default " + fallback + ")";
        text += head + "\n" + wrapped(option->help_for(*use), 6);
    }
    if (writes_output(command))
        text += wrapped(kOutputRule, 0);
    // Variable names are listed only for commands that take --set. The lookup is used without a
    // test, so the option table must keep an entry of that name.
    if (find_option("--set")->use_by(command.name)) {
        std::string names = "Variable names:";
        for (const host::KnownName& known : host::known_variables()) {
            names += ' ';
            names.append(known.name);
            names += "\x01(" + std::to_string(known.number) + ")"; // kept on one line
        }
        std::string lines = wrapped(names, 2);
        std::replace(lines.begin(), lines.end(), '\x01', ' ');
        text += lines;
    }
    if (command.run == run_check)
        text += check_rules_help();
    if (command.run == run_view) {
        std::string start = "The viewer starts from (--set changes any):";
        for (const StartValue& value : start_values())
            start.append(" ")
                .append(host::variable_name(value.token).value_or(""))
                .append("=")
                .append(host::value_text(value.value))
                .append(" (")
                .append(value.meaning)
                .append("),");
        // Each entry ends in a comma, and the last one becomes the full stop of the sentence.
        start.back() = '.';
        text += wrapped(start, 0);
        text += "Keys in the window:\n";
        for (const KeyHelp& key : keys_help())
            text += "  " + std::string(key.names) + "\n" + wrapped(key.help, 6);
    }
    return text + exit_codes(command);
}

// Returns a pointer into the constant table, or null for an unknown name. Callers turn null into a
// usage error.
const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands)
        if (command.name == name)
            return &command;
    return nullptr;
}

std::string unknown_command(std::string_view name) {
    std::vector<std::string_view> names;
    for (const Command& command : kCommands)
        names.push_back(command.name);
    // These words are not in the command table but are valid first words, so a near miss of one of
    // them can be suggested too.
    names.push_back("help");
    names.push_back("--help");
    names.push_back("--version");
    std::string message = "unknown command \"" + std::string(name) + "\"";
    const std::string guess = did_you_mean(name, names);
    // The full list of commands appears only when no name is close enough to suggest, so the
    // message has either a guess or the list.
    if (guess.empty()) {
        message += " (";
        message += command_names();
        message += ")";
    }
    return message + guess;
}

bool asks_for_help(std::string_view word) {
    return word == "-h" || word == "--help";
}

// Carries out one command line in a fixed order: help and version, then the command's name, its
// operands, its required options, its output files, and last the command itself. Each step relies
// on those before it. Bad usage leaves by exception, so a returned value is the exit code of work
// that was done.
int run(const std::vector<std::string>& words) {
    if (words.empty())
        throw UsageError("no command given (" + command_names() + "; try --help)");
    const std::string& first = words[0];
    if (asks_for_help(first) || first == "help") {
        // Only the word "help" takes a command after it: "help render" prints that command's help,
        // while "--help render" prints the general usage.
        if (words.size() > 1 && first == "help") {
            const Command* command = find_command(words[1]);
            if (!command)
                throw UsageError(unknown_command(words[1]));
            std::fputs(command_help(*command).c_str(), stdout);
        } else {
            std::fputs(usage().c_str(), stdout);
        }
        return 0;
    }
    if (first == "--version") {
        std::printf("gauge-host %s\n", GAUGE_HOST_VERSION);
        return 0;
    }
    const Command* command = find_command(first);
    if (!command)
        throw UsageError(unknown_command(first));
    // Looked for before the arguments are parsed, so "render --help" works although its operand
    // and output are absent.
    if (std::any_of(words.begin() + 1, words.end(), asks_for_help)) {
        std::fputs(command_help(*command).c_str(), stdout);
        return 0;
    }
    const Arguments arguments = parse_arguments(words);
    if (arguments.positional.size() < command->operands)
        throw UsageError("missing arguments: gauge-host " + command_usage(*command));
    // Counting from zero, the element at the required count is the first one too many: for click,
    // which takes three, the fourth operand is named.
    if (arguments.positional.size() > command->operands && !command->more_operands)
        throw UsageError("unexpected argument \"" + arguments.positional[command->operands] + "\"");
    const auto options = options_of(*command);
    // run_render and run_previews read their output options without testing them, and this check
    // is what allows it.
    for (const auto& [option, use] : options)
        if (use->required && !arguments.has(option->name))
            throw UsageError(missing_options(*command));
    // Every output is checked before any work: its kind by its name, then
    // that it can be written.
    for (const auto& [option, use] : options) {
        // The table holds a pointer to the member of Arguments that keeps the option's text. It is
        // null for options that keep none, and the member itself is empty when the option was not
        // given; both are passed over.
        if (!option->text || !(arguments.*option->text))
            continue;
        const std::string& path = *(arguments.*option->text);
        // Messages name the option by its alias where it has one.
        const std::string typed(option->alias.empty() ? option->name : option->alias);
        // Only the check is wanted here, so its result is dropped.
        if (use->output)
            (void)checked_output(path, *use->output, command->name, typed);
        require_writable(path, option->writes, typed);
    }
    // Every operand count has been checked by now, so the first operand can be read whenever the
    // command takes one. The message lists the commands that do accept a panel.
    if (command->operands > 0 && !command->takes_panel &&
        host::is_panel_file(path_of(arguments.positional[0])))
        throw UsageError(std::string(command->name) + " works on a module, not a panel (" +
                         command_names([](const Command& each) { return each.takes_panel; }) + ")");
    return command->run(arguments);
}

// One line on stderr; returns the exit code.
int report_error(const std::string& message, int exit_code) {
    print_tool_line(display_message(message));
    return exit_code;
}

// A fault outside guarded module calls ends the program with one line
// instead of the debugger's backtrace.
LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
    // A damaged module file, not a fault of the tool.
    host::end_if_loader_at_work(*info->ExceptionRecord);
    std::fprintf(stderr, "%sinternal error: exception 0x%08lX at 0x%08lX\n", kToolPrefix.data(),
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 static_cast<unsigned long>(
                     reinterpret_cast<ULONG_PTR>(info->ExceptionRecord->ExceptionAddress)));
    // ExitProcess does not go through the C runtime's exit, so the line is flushed by hand. The
    // code 3 is the one used for internal errors elsewhere.
    std::fflush(stderr);
    ExitProcess(3);
}

} // namespace

// The wide command line, so that paths in any script reach the file system.
int wmain(int argc, wchar_t** argv) {
    // Without these flags Windows may show a message box for a failed load or a crash and wait for
    // someone to close it. The mode holds for the whole process, so it is set before any module is
    // loaded.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Reached only by exceptions that nothing handles; C++ exceptions thrown below end in the
    // catch block instead.
    SetUnhandledExceptionFilter(report_crash);
    host::end_on_interrupt();
    // Plain "\n" line ends: the output is read on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Declared outside the try block so that the catch block can still read it.
    std::string module_file; // the module a command works on, named in its errors
    try {
        std::vector<std::string> words;
        for (int i = 1; i < argc; ++i)
            words.push_back(utf8_of(argv[i]));
        // The worker's command is not in the command table, so it has to be taken out before run,
        // which would call it unknown.
        if (!words.empty() && words[0] == worker::kWorkerCommand)
            return worker::serve(words);
        // The module (or panel) a command works on is its first operand.
        if (words.size() > 1 && !words[1].starts_with("-"))
            show_paths_as_typed(words[1]);
        // The first operand of previews is a list and that of new is a project name, so neither is
        // put before an error as a module.
        if (words.size() > 1 && words[0] != "previews" && words[0] != "new" &&
            !words[1].starts_with("-"))
            module_file = display_path(path_of(words[1]));
        host::set_loader_file_display(display_path);
        // The colon goes in with the file name, so that a command without a module leaves no stray
        // separator.
        host::set_last_resort_prefix(std::string(kToolPrefix),
                                     module_file.empty() ? "" : module_file + ": ");
        return run(words);
    } catch (...) {
        std::string message;
        // Sorts the exception now being handled and fills in message; the kind then decides both
        // the wording and the exit code.
        const ErrorKind kind = current_error_kind(message);
        // What the module did, or the host's work with it, is named after the
        // command's file, unless the message names it already (a module
        // file that cannot be used does; a panel's failures may begin with
        // the panel's own file and line).
        if ((kind == ErrorKind::module_fault || kind == ErrorKind::host) && !module_file.empty() &&
            !display_message(message).starts_with(module_file + ":"))
            message = module_file + ": " + message;
        if (kind == ErrorKind::internal)
            message = "internal error: " + message;
        return report_error(message, exit_code_of(kind));
    }
}
