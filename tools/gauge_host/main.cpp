// gauge-host: loads any gauge module under the host and shows what it is,
// what it shows for given variable values, what a click does, and what it
// looks like. Errors are one line on stderr and a non-zero exit:
// 2 for bad usage, 1 for a module or file the host cannot use.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "bench.h"
#include "describe.h"
#include "errors.h"
#include "panel_commands.h"
#include "panel_file.h"
#include "previews.h"
#include "render.h"

namespace {

using namespace gauge_tool;

void print(const Report& value, bool json) {
    const std::string text = json ? json_text(value) : readable_text(value);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

using host::LoadedGauge;

int run_info(const Arguments& arguments) {
    LoadedGauge gauge(arguments.positional[0]);
    start_gauge(gauge.host, arguments.settings);
    print(describe_module(gauge.host), arguments.json);
    gauge.host.kill();
    return 0;
}

int run_state(const Arguments& arguments) {
    LoadedGauge gauge(arguments.positional[0]);
    start_gauge(gauge.host, arguments.settings);
    Report report = Report::object();
    report["settings"] = describe_settings(arguments.settings);
    report["elements"] = describe_state(gauge.host);
    print(report, arguments.json);
    gauge.host.kill();
    return 0;
}

int run_click(const Arguments& arguments) {
    const int x = parse_integer(arguments.positional[1], "X");
    const int y = parse_integer(arguments.positional[2], "Y");
    LoadedGauge gauge(arguments.positional[0]);
    start_gauge(gauge.host, arguments.settings);
    const panel::ImageRecord* background = gauge.host.image(gauge.module.root());
    if (!background || !gauge.module.bitmap_resource(gauge.module.root()->header.bitmap_id))
        throw host::HostError("the gauge has no background bitmap to click on");
    const panel::Point size = background->size;
    if (x < 0 || y < 0 || x >= size.x || y >= size.y)
        throw UsageError("the point (" + std::to_string(x) + ", " + std::to_string(y) +
                         ") lies outside the gauge (" + std::to_string(size.x) + " x " +
                         std::to_string(size.y) + ")");
    const host::ClickResult click = gauge.host.click(x, y);
    print(describe_click(gauge.host, click, x, y), arguments.json);
    gauge.host.kill();
    return 0;
}

int run_render(const Arguments& arguments) {
    if (!arguments.output)
        throw UsageError("render needs -o FILE.png");
    LoadedGauge gauge(arguments.positional[0]);
    start_gauge(gauge.host, arguments.settings);
    const host::Rendering rendering =
        host::render_gauge(gauge.host, {.scale = arguments.scale, .mouse_areas = arguments.areas});
    rendering.picture.save_png(*arguments.output);
    for (const std::string& note : rendering.notes)
        std::printf("note: %s\n", note.c_str());
    std::printf("%s: %d x %d\n", display_path(*arguments.output).c_str(), rendering.picture.width(),
                rendering.picture.height());
    gauge.host.kill();
    return 0;
}

int run_previews(const Arguments& arguments) {
    if (!arguments.modules || !arguments.out_dir)
        throw UsageError("previews needs --modules DIR and --out DIR");
    const auto entries = read_preview_list(arguments.positional[0]);
    std::printf("Previews:\n");
    const int failures = make_previews(entries, *arguments.modules, *arguments.out_dir);
    if (failures > 0)
        throw host::HostError(std::to_string(failures) + " of " + std::to_string(entries.size()) +
                              " previews failed");
    return 0;
}

struct Command {
    std::string_view name;
    std::size_t operands; // the positional arguments it takes
    std::string_view arguments;
    std::string_view summary;
    int (*run)(const Arguments& arguments);
    // The same command on a panel file in place of the module, if it has one.
    int (*run_panel)(const Arguments& arguments) = nullptr;
};

int run_view(const Arguments&) {
    throw UsageError("view: the live viewer is not available yet; render draws a picture");
}

// --help and the usage errors are made from this table.
// clang-format off
constexpr Command kCommands[] = {
    {"info",     1, "MODULE [--json]",
     "header, element tree, failure lists, mouse areas", run_info},
    {"state",    1, "MODULE|PANEL [--set TOKEN=VALUE ...] [--json]",
     "what every element shows after an update", run_state, panel_state},
    {"click",    3, "MODULE|PANEL X Y [--set TOKEN=VALUE ...] [--json]",
     "the area hit at (X, Y) and the events sent", run_click, panel_click},
    {"render",   1, "MODULE|PANEL [--set TOKEN=VALUE ...] -o FILE.png [--scale N] [--areas]",
     "the gauge (or every gauge of the panel) as a PNG picture", run_render, panel_render},
    {"previews", 1, "LIST --modules DIR --out DIR",
     "every preview of LIST and a contact sheet", run_previews},
    {"bench",    1, "MODULE|PANEL [--set TOKEN=VALUE ...] [--scale N] [--frames N] [--json]",
     "what a frame costs against a bare blit of its bitmaps", run_bench, panel_bench},
    {"view",     1, "MODULE|PANEL",
     "the live viewer (not available yet)", run_view, run_view},
};
// clang-format on

std::string command_names() {
    std::string names;
    for (const Command& command : kCommands)
        names += std::string(names.empty() ? "" : ", ") + std::string(command.name);
    return names;
}

std::string usage() {
    constexpr std::size_t kSummaryColumn = 44;
    std::string text = "usage: gauge-host COMMAND ...\n";
    for (const Command& command : kCommands) {
        std::string line = "  " + std::string(command.name) + " " + std::string(command.arguments);
        line += line.size() + 2 > kSummaryColumn ? "\n" + std::string(kSummaryColumn, ' ')
                                                 : std::string(kSummaryColumn - line.size(), ' ');
        text += line + std::string(command.summary) + "\n";
    }
    return text + "A panel is a file named *.panel; its clicks are in panel pixels.\n"
                  "Values are doubles (\"nan\", \"inf\", \"-0\" included); tokens are decimal or "
                  "0x hex.\n";
}

int run(const std::vector<std::string>& words) {
    if (words.empty())
        throw UsageError("no command given (" + command_names() + "; try --help)");
    const Arguments arguments = parse_arguments(words);
    if (arguments.command == "--help" || arguments.command == "help") {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    for (const Command& command : kCommands) {
        if (command.name != arguments.command)
            continue;
        if (arguments.positional.size() < command.operands)
            throw UsageError("missing arguments: gauge-host " + std::string(command.name) + " " +
                             std::string(command.arguments));
        if (arguments.positional.size() > command.operands)
            throw UsageError("unexpected argument \"" + arguments.positional[command.operands] +
                             "\"");
        if (command.operands > 0 && host::is_panel_file(arguments.positional[0])) {
            if (!command.run_panel)
                throw UsageError(std::string(command.name) +
                                 " works on a module, not a panel (state, click, render)");
            return command.run_panel(arguments);
        }
        return command.run(arguments);
    }
    throw UsageError("unknown command \"" + arguments.command + "\" (" + command_names() + ")");
}

// One line, whatever the message holds.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// One line on stderr; returns the exit code.
int report_error(const std::exception& error, int exit_code) {
    std::fprintf(stderr, "gauge-host: %s\n", one_line(display_message(error.what())).c_str());
    return exit_code;
}

// A fault outside guarded module calls ends the program with one line
// instead of the debugger's backtrace.
LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "gauge-host: internal error: exception 0x%08lX at 0x%08lX\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 static_cast<unsigned long>(
                     reinterpret_cast<ULONG_PTR>(info->ExceptionRecord->ExceptionAddress)));
    std::fflush(stderr);
    ExitProcess(3);
}

} // namespace

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(report_crash);
    // Plain "\n" line ends: the output is read on Linux.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        return report_error(error, 2);
    } catch (const std::exception& error) {
        return report_error(error, 1);
    }
}
