// The tool's command line as a user meets it: what -o may name, options
// written "--name=value", how a panel's mistakes are named, settings no gauge
// reads, and each command's own help.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_modules.h"
#include "tool_runs.h"

namespace {

using test::run_tool;
using test::ToolRun;

// Gives the path as a string, because the word lists handed to run_tool and the expected messages
// are built from strings.
std::string fixture(const char* file) {
    return test::fixture_module(file).string();
}

// Rebuilds the command for the failure trace. Words are joined by single spaces without quoting,
// so an empty word or a path with a space can't be told apart here; the text is for reading, and
// the run itself gets the separate words.
std::string joined(const std::vector<std::string>& words) {
    std::string line = "gauge-host";
    for (const std::string& word : words)
        line += " " + word;
    return line;
}

// The last extension decides, compared without regard to case: out.PNG and out.Gif are accepted,
// while x.png.txt is refused although it contains ".png". A refusal is a usage mistake, exit code
// 2, and calls the option -o even when it was written --output.
TEST(CommandLine, OutputMustBeOfTheKindTheCommandWrites) {
    const std::string render = fixture("render.gau");
    // Names that are accepted lead to a written file, so they go to the scratch folder. The
    // refused ones stay bare, which lets the expected message be spelled out as a literal.
    const auto file = [](const char* name) { return test::scratch_file(name).string(); };
    const struct {
        std::vector<std::string> words;
        DWORD exit_code;
        const char* err; // the whole of stderr
    } cases[] = {
        {{"render", render, "-o", file("out.PNG")}, 0, ""},
        {{"render", render, "-o", "x.gif"},
         2,
         "gauge-host: -o x.gif: render writes a PNG picture; name the file *.png\n"},
        {{"render", render, "-o", "x.png.txt"},
         2,
         "gauge-host: -o x.png.txt: render writes a PNG picture; name the file *.png\n"},
        {{"sweep", render, "--vary", "21=0:1", "--frames", "2", "-o", file("out.Gif")}, 0, ""},
        {{"sweep", render, "--vary", "21=0:1", "-o", "x.png"},
         2,
         "gauge-host: -o x.png: sweep writes a GIF animation; name the file *.gif\n"},
        {{"sweep", render, "--vary", "21=0:1", "--output", "x"},
         2,
         "gauge-host: -o x: sweep writes a GIF animation; name the file *.gif\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const ToolRun run = run_tool(c.words);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // Compares the whole text, so an extra warning or a second line fails the case as well.
        EXPECT_EQ(run.err, c.err);
    }
}

// Both spellings are mixed on purpose: a value after "=" must be parsed and range-checked like one
// in the next word, as --rate=0 and --rate 61 show. An empty value after "=" counts as given and
// is refused with the empty text quoted, and a flag such as --json refuses any value.
TEST(CommandLine, OptionsTakeTheirValueAfterAnEqualsSign) {
    const std::string render = fixture("render.gau");
    const std::string picture = test::scratch_file("equals.png").string();
    const struct {
        std::vector<std::string> words;
        DWORD exit_code;
        const char* part; // of stdout when it succeeds, else of stderr's one line
    } cases[] = {
        {{"render", render, "--scale=2", "--output=" + picture}, 0, ": 400 x 320\n"},
        // The first setting rides with --set, more follow as words.
        {{"state", render, "--set=21=1", "22=2", "--json"},
         0,
         R"("settings":[{"token":21,"value":1.0},{"token":22,"value":2.0}])"},
        {{"state", render, "--isolation=none"}, 0, "elements:\n"},
        {{"state", render, "--json=yes"}, 2, "gauge-host: --json takes no value\n"},
        {{"render", render, "-o", picture, "--scale="},
         2,
         "--scale must be from 1 to 16, a whole number (view takes 0.25 to 16, fractions too), "
         "not \"\""},
        {{"render", render, "-o", picture, "--scale=0"}, 2, "--scale must be from 1 to 16"},
        {{"state", render, "--set="}, 2, "malformed --set \"\""},
        {{"state", render, "--sacle=2"}, 2, "unknown option \"--sacle\""},
        {{"info", render, "--scale=2"}, 2, "--scale is not an option of info"},
        // Refused before any window: the viewer asks for 1 to 60 frames a second.
        {{"view", render, "--rate=0"}, 2, "--rate must be from 1 to 60"},
        {{"view", render, "--rate", "61"}, 2, "--rate must be from 1 to 60"},
        {{"view", render, "--rate=fast"}, 2, "--rate"},
        {{"render", render, "-o", picture, "--rate=18"}, 2, "--rate is not an option of render"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const ToolRun run = run_tool(c.words);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        // The exit code picks the stream in which the part is looked for: output for a success,
        // the error text for a refusal.
        if (c.exit_code == 0) {
            EXPECT_NE(run.out.find(c.part), std::string::npos) << run.out;
        } else {
            EXPECT_NE(run.err.find(c.part), std::string::npos) << run.err;
            // Exactly one newline means the refusal is a single line, with no usage text printed
            // after it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

// The panel's file once, with its line, written as the user wrote it,
// wherever its modules run.
TEST(CommandLine, PanelMistakesNameThePanelOnceAsTyped) {
    // The folder holds one real module beside the panels, so named.panel gets as far as looking up
    // a gauge name inside it, while missing.panel already fails at finding its module.
    const std::filesystem::path folder = test::scratch_file("typed-panels");
    std::filesystem::create_directories(folder);
    // Overwriting matters when the folder is left from an earlier run: without the option
    // copy_file would throw on the existing file.
    std::filesystem::copy_file(test::module_file("vd_epr.gau"), folder / "vd_epr.gau",
                               std::filesystem::copy_options::overwrite_existing);
    // Three fixed lines come before the gauge line, so the gauge always stands on the fourth line
    // of the file; that is the ":4:" in the expected messages. The temporary stream closes at the
    // end of the statement, so the file is complete before the tool reads it.
    const auto write = [&](const char* name, const char* gauge_line) {
        std::ofstream(folder / name) << "[panel]\nsize = 100, 100\n[gauges]\n" << gauge_line;
    };
    write("missing.panel", "none.gau, VD_EPR, 0, 0\n");
    write("named.panel", "vd_epr.gau, EPR, 0, 0\n");
    const std::string back = folder.string();
    std::string forward = back;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    // Both checks make sure that the two spellings really differ and are pure. If the folder had
    // no backslash, forward and back would be equal and the loop would test one spelling twice.
    ASSERT_EQ(forward.find('\\'), std::string::npos);
    ASSERT_EQ(back.find('/'), std::string::npos) << "the folder holds both separators";
    for (const std::string& dir : {forward, back}) {
        const char separator = dir == back ? '\\' : '/';
        // Ends in the same kind of separator as the rest of the path, so the expected messages can
        // be put together by appending file names. With the forward spelling, a message that had
        // been normalised to backslashes would not match.
        const std::string panel = dir + separator;
        const struct {
            std::string file;
            std::string message;
        } cases[] = {
            {panel + "missing.panel",
             panel + "missing.panel:4: unknown module: " + panel + "none.gau: no such file"},
            {panel + "named.panel", panel + "named.panel:4: the module vd_epr.gau holds no gauge "
                                            "\"EPR\"; its gauge is \"VD_EPR\""},
            {panel + "absent.panel",
             panel + "absent.panel: the panel file cannot be read: file not found"},
        };
        // Three files in three isolation modes, for each of the two spellings, make 18 runs. The
        // expected text does not depend on the mode, so a mode that wraps the message once more or
        // drops the panel's name fails.
        for (const auto& c : cases)
            for (const char* isolation : {"module", "panel", "none"}) {
                const std::vector<std::string> words = {"state", c.file, "--isolation", isolation};
                SCOPED_TRACE(joined(words));
                const ToolRun run = run_tool(words);
                // Mistakes inside a panel end with 1, unlike the malformed options above, which
                // end with 2.
                EXPECT_EQ(run.exit_code, 1u);
                EXPECT_EQ(run.err, "gauge-host: " + c.message + "\n");
            }
    }
}

TEST(CommandLine, SettingsNoGaugeReadsAreWarnedOfOnce) {
    // Shared by the cases on a single module; the panel case has its own wording, since there the
    // whole panel's gauges are meant.
    const std::string unread = "--set 999: the gauge never reads this variable; the setting "
                               "changes nothing";
    // Settings that are read sit beside the unread one, so the warning has to pick out 999 alone.
    // Setting it twice, as in the click case, still gives one warning. The panel case writes it as
    // 0x3E7, which is 3*256 + 14*16 + 7 = 999, and the message shows the decimal number.
    const struct {
        std::vector<std::string> words;
        std::string err; // the whole of stderr
    } cases[] = {
        // 17 is read only through var_initialize, 11 by a needle.
        {{"state", fixture("probe.gau"), "--set", "17=1", "11=1", "999=1"},
         "gauge-host: warning: " + unread + "\n"},
        {{"state", fixture("probe.gau"), "--set", "17=1", "11=1"}, ""},
        {{"click", fixture("render.gau"), "5", "5", "--set", "999=1", "999=2"},
         "gauge-host: warning: " + unread + "\n"},
        // Bench runs the target in several sessions.
        {{"bench", fixture("render.gau"), "--frames", "1", "--set", "999=1"},
         "gauge-host: warning: " + unread + "\n"},
        {{"render", SAMPLE_PANEL, "-o", test::scratch_file("unread.png").string(), "--set",
          "engine_pressure_ratio=1", "throttle_1=0", "0x3E7=1", "pressure_units=1"},
         "gauge-host: warning: --set 999: no gauge of the panel reads this variable; the setting "
         "changes nothing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        const ToolRun run = run_tool(c.words);
        // A setting without a reader is a warning and no failure: the command still ends with 0
        // and prints its normal output.
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_NE(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// Several commands share an option but not its meaning or default: --frames is 36 for sweep and 30
// for bench. The present parts pin the text for the command asked about; the absent parts are
// words that belong to others, such as "click" in the help of render.
TEST(CommandLine, EachCommandsHelpIsItsOwn) {
    const struct {
        std::string command;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"sweep",
         {"  --frames N  (default 36)\n      the animation's frames (2 to 1000)\n",
          "the GIF animation to write (*.gif)",
          "Exit codes: 0 done; 1 a module or file the host cannot use;"},
         {"bench", "repetition", "click"}},
        {"bench",
         {"  --frames N  (default 30)\n      frames a repetition (1 to 100000)\n",
          "also measure changing frames", "  --scale N  (default 1)\n"},
         {"animation", "click"}},
        {"view",
         {"Keys in the window:\n", "\n  Space or P\n", "\n  R or F5\n", "\n  Esc\n",
          "  --rate N  (default 18)\n", "Exit codes: 0 the window was closed"},
         {"click that hits", "Exit codes: 0 done"}},
        {"click",
         {"the click goes to the topmost gauge", "Exit codes: 0 done (a click that hits no area "
                                                 "included)"},
         {"the same for every gauge", "Keys:"}},
        {"render",
         {"the PNG picture to write (*.png)", "On a *.panel file: the same for every gauge"},
         {"click", "GIF", "Keys:"}},
        {"check",
         {"  --level 1|2|3  (default 1)\n", "Exit codes: 0 no rule found an error"},
         {"click"}},
        {"state", {"  --isolation module|panel|none  (default module)\n"}, {"click", "--frames"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolRun run = run_tool({c.command, "-h"});
        // A failed ASSERT leaves the whole test, so the commands after this one are not tried; the
        // searches below would mean little without a help text.
        ASSERT_EQ(run.exit_code, 0u) << run.err;
        // Parts with line breaks and leading spaces also fix the layout, so a change of
        // indentation in the help has to be made here too.
        for (const std::string& part : c.present)
            EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
        for (const std::string& part : c.absent)
            EXPECT_EQ(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
}

} // namespace
