// gauge-host: loads any gauge module under the host and shows what it is,
// what it shows for given variable values, what a click does, and what it
// looks like. Errors are one line on stderr and a non-zero exit:
// 2 for bad usage, 1 for a module or file the host cannot use.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "describe.h"
#include "errors.h"
#include "guard.h"
#include "previews.h"
#include "render.h"

namespace {

using namespace gauge_tool;

constexpr const char* kUsage =
    R"(usage: gauge-host COMMAND ...
  info MODULE [--json]                      header, element tree, failure lists, mouse areas
  state MODULE [--set TOKEN=VALUE ...] [--json]
                                            what every element shows after an update
  click MODULE X Y [--set TOKEN=VALUE ...] [--json]
                                            the area hit at (X, Y) and the events sent
  render MODULE [--set TOKEN=VALUE ...] -o FILE.png [--scale N] [--areas]
                                            the gauge as a PNG picture
  previews LIST --modules DIR --out DIR     every preview of LIST and a contact sheet
Values are doubles ("nan", "inf", "-0" included); tokens are decimal or 0x hex.
)";

void print(const Report& value, bool json) {
    const std::string text = json ? json_text(value) : readable_text(value);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void require_positional(const Arguments& arguments, std::size_t count, const char* shape) {
    if (arguments.positional.size() < count)
        throw UsageError(std::string("missing arguments: gauge-host ") + shape);
    if (arguments.positional.size() > count)
        throw UsageError("unexpected argument \"" + arguments.positional[count] + "\"");
}

using host::LoadedGauge;

int run(const Arguments& arguments) {
    const std::string& command = arguments.command;
    if (command == "--help" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "info") {
        require_positional(arguments, 1, "info MODULE");
        LoadedGauge gauge(arguments.positional[0]);
        start_gauge(gauge.host, arguments.settings);
        print(describe_module(gauge.host), arguments.json);
        gauge.host.kill();
        return 0;
    }
    if (command == "state") {
        require_positional(arguments, 1, "state MODULE [--set TOKEN=VALUE ...]");
        LoadedGauge gauge(arguments.positional[0]);
        start_gauge(gauge.host, arguments.settings);
        Report report = Report::object();
        report["settings"] = describe_settings(arguments.settings);
        report["elements"] = describe_state(gauge.host);
        print(report, arguments.json);
        gauge.host.kill();
        return 0;
    }
    if (command == "click") {
        require_positional(arguments, 3, "click MODULE X Y [--set TOKEN=VALUE ...]");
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
    if (command == "render") {
        require_positional(arguments, 1, "render MODULE [--set ...] -o FILE.png");
        if (!arguments.output)
            throw UsageError("render needs -o FILE.png");
        LoadedGauge gauge(arguments.positional[0]);
        start_gauge(gauge.host, arguments.settings);
        const host::Rendering rendering = host::render_gauge(
            gauge.host, {.scale = arguments.scale, .mouse_areas = arguments.areas});
        rendering.picture.save_png(*arguments.output);
        for (const std::string& note : rendering.notes)
            std::printf("note: %s\n", note.c_str());
        std::printf("%s: %d x %d\n", display_path(*arguments.output).c_str(),
                    rendering.picture.width(), rendering.picture.height());
        gauge.host.kill();
        return 0;
    }
    if (command == "previews") {
        require_positional(arguments, 1, "previews LIST --modules DIR --out DIR");
        if (!arguments.modules || !arguments.out_dir)
            throw UsageError("previews needs --modules DIR and --out DIR");
        const auto entries = read_preview_list(arguments.positional[0]);
        std::printf("Previews:\n");
        const int failures = make_previews(entries, *arguments.modules, *arguments.out_dir);
        if (failures > 0)
            throw host::HostError(std::to_string(failures) + " of " +
                                  std::to_string(entries.size()) + " previews failed");
        return 0;
    }
    throw UsageError("unknown command \"" + command + "\" (info, state, click, render, previews)");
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
    std::string module_file; // the module a command works on, named in its errors
    try {
        const Arguments arguments =
            parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
        if (arguments.command != "previews" && !arguments.positional.empty())
            module_file = display_path(arguments.positional[0]);
        host::set_last_resort_prefix("gauge-host: " +
                                     (module_file.empty() ? "" : module_file + ": "));
        return run(arguments);
    } catch (const UsageError& error) {
        return report_error(error, 2);
    } catch (const host::ModuleError& error) {
        return report_error(error, 1); // names the file already
    } catch (const host::HostError& error) {
        if (module_file.empty())
            return report_error(error, 1);
        return report_error(host::HostError(module_file + ": " + error.what()), 1);
    } catch (const std::exception& error) {
        return report_error(error, 1);
    }
}
