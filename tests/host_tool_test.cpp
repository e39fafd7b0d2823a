// The gauge-host tool run as a child process: its reports, and one line on
// stderr with a non-zero exit for every kind of bad input.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_modules.h"
#include "tool_runs.h"

namespace {

using test::read_file;
using test::run_tool;
using test::ToolRun;
using test::wide;

// The path is only named here, not created. Tests write the file themselves, count on it being
// absent (as with missing.gau), or remove it first when a leftover from an earlier run could spoil
// the check.
std::filesystem::path scratch(const std::string& name) {
    return test::scratch_file(name);
}

// Path of a module built for the tests, as a string because run_tool takes the command line as
// strings. The gauges proper, such as vd_epr.gau, come from test::module_file instead.
std::string module(const char* file) {
    return test::fixture_module(file).string();
}

// Each row is one run of the tool in a child process. The expected exit code is 2 where the
// command line, an output path or the preview list is refused, and 1 where a module or panel file
// cannot be loaded or its code fails.
TEST(HostTool, BadInputGetsOneLineOnStderrAndANonZeroExit) {
    const auto text_file = scratch("not-a-module.gau");
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the child process opens it.
    std::ofstream(text_file) << "plain text\n";
    const auto bad_list = scratch("bad-list.txt");
    std::ofstream(bad_list) << "# comment\nrender.gau | a | b | 21=0\nrender.gau | c | 22=x\n";
    // A module that loads, so the rows naming it fail for their options or values and not for the
    // module.
    const std::string render = module("render.gau");
    // The message is a fragment, so a row pins the wording that matters to it and leaves the rest
    // of the line free. A suggestion such as "did you mean" is part of the fragment where the row
    // is about a misspelling.
    const struct {
        std::vector<std::string> words;
        DWORD exit_code;
        const char* message; // a part of the one line
    } cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate", render}, 2, "unknown command \"frobnicate\" (info, state, "},
        {{"rendr", render}, 2, "unknown command \"rendr\" (did you mean \"render\"?)"},
        {{"state", render, "--jsno"}, 2, "unknown option \"--jsno\" (did you mean \"--json\"?)"},
        {{"info", render, "--scale", "2"}, 2, "--scale is not an option of info"},
        {{"state", render, "--set", "engine_presure_ratio=1"},
         2,
         "unknown variable name \"engine_presure_ratio\" (did you mean "
         "\"engine_pressure_ratio\"?)"},
        // Full-width digits are not digits.
        {{"state", render, "--set", "142=\xEF\xBC\x91\xEF\xBC\x94"}, 2, "not a number"},
        {{"render", render, "-o", scratch("x.jpg").string()},
         2,
         "render writes a PNG picture; name the file *.png"},
        {{"render", render, "-o", scratch("x.png.txt").string()}, 2, "writes a PNG picture"},
        {{"render", render, "-o", (scratch("no-such-folder") / "x.png").string()},
         2,
         "x.png: cannot be written: its folder does not exist"},
        {{"state", render, "--set", "142"}, 2, "malformed --set \"142\": expected TOKEN=VALUE"},
        {{"state", render, "--set", "142=fast"}, 2, "malformed --set \"142=fast\": not a number"},
        {{"state", render, "--set", "0=1"}, 2, "not a variable token"},
        {{"state", render, "--set", "1=1e999"}, 2, "out of the range of a double"},
        {{"state", render, "--set"}, 2, "--set needs TOKEN=VALUE"},
        {{"state", render, "--frob"}, 2, "unknown option \"--frob\""},
        {{"info"}, 2, "missing arguments: gauge-host info MODULE"},
        {{"click", render, "5"}, 2, "missing arguments"},
        {{"click", render, "5", "five"}, 2, "Y must be a whole number"},
        {{"click", render, "200", "10"},
         2,
         "the point (200, 10) lies outside the gauge (200 x 160)"},
        {{"click", render, "-1", "10"}, 2, "lies outside the gauge"},
        {{"render", render}, 2, "render needs -o FILE.png"},
        {{"render", render, "-o", scratch("x.png").string(), "--scale", "0"},
         2,
         "--scale must be from 1 to 16"},
        {{"render", render, "-o", scratch("x.png").string(), "--scale", "1.5"},
         2,
         "--scale must be from 1 to 16, a whole number (view takes 0.25 to 16, fractions too), "
         "not \"1.5\""},
        // The viewer's zoom: a quarter to sixteen times.
        {{"view", render, "--scale", "0.2"}, 2, "--scale must be from 0.25 to 16, fractions"},
        {{"view", render, "--scale", "16.5"}, 2, "--scale must be from 0.25 to 16"},
        {{"view", render, "--scale", "2x"}, 2, "not \"2x\""},
        {{"render", render, "-o"}, 2, "-o needs a value"},
        {{"previews", bad_list.string()}, 2, "needs --modules DIR and --out DIR"},
        {{"previews", bad_list.string(), "--modules", ".", "--out", "."},
         2,
         "bad-list.txt:3: expected MODULE | NAME | LABEL | TOKEN=VALUE ... [| areas]"},
        {{"info", text_file.string()}, 1, "not a Windows module (no MZ header)"},
        {{"info", scratch("missing.gau").string()}, 1, "no such file"},
        // Before any window, with or without a display.
        {{"view", scratch("missing.gau").string()}, 1, "no such file"},
        {{"view", scratch("missing.panel").string()}, 1, "the panel file cannot be read"},
        {{"view", text_file.string()}, 1, "not-a-module.gau: not a Windows module (no MZ header)"},
        {{"render", module("probe.gau"), "-o", scratch("x.png").string()},
         1,
         "the module has no bitmap 4096 for its background"},
        // The probe's needle callback traps on -1: a module fault, not a crash.
        {{"state", module("probe.gau"), "--set", "11=-1"}, 1, "module code faulted"},
    };
    // The rows are independent, and the checks are EXPECT, so a failing row does not hide the ones
    // after it.
    for (const auto& c : cases) {
        std::string shown;
        // The rows carry no names, so the whole command line is put into the trace to tell which
        // one failed.
        for (const auto& word : c.words)
            shown += " " + word;
        SCOPED_TRACE("gauge-host" + shown);
        const ToolRun run = run_tool(c.words);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // rfind with position 0 can match only at the start, which makes this a test for the
        // prefix. It also rules out an empty stderr, which the one-line check below would let
        // through: find gives npos there, and 0 - 1 wraps to the same value.
        EXPECT_EQ(run.err.rfind("gauge-host: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The first newline must be the last character: a second line, or a line without its
        // newline, fails here.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        // Errors belong to stderr alone, so a script reading stdout never receives part of a
        // report from a refused command.
        EXPECT_EQ(run.out, "");
    }
}

// Every output is checked before the work starts: the module named does not
// exist, so any other line than the output's shows work begun first.
TEST(HostTool, OutputsThatCannotBeWrittenAreRefusedBeforeAnyWork) {
    // The folder is named like a picture so that the check of the .png ending passes and the
    // refusal comes from its being a folder.
    const auto folder = scratch("output-folder.png");
    std::filesystem::create_directories(folder);
    // An ordinary file that the previews row uses as if it were a folder, by asking for
    // a-file/previews.
    const auto file = scratch("a-file");
    std::ofstream(file) << "x";
    const std::string missing = scratch("missing.gau").string();
    const std::string no_folder = (scratch("no-such-folder") / "x.png").string();
    // The line must begin with the option at fault and contain the reason. The path between them
    // is not compared, because it depends on where the scratch files lie.
    const struct {
        std::vector<std::string> words;
        std::string line_start; // the option and the path
        std::string reason;
    } cases[] = {
        {{"render", missing, "-o", folder.string()}, "-o ", "cannot be written: it is a folder"},
        {{"render", missing, "-o", no_folder},
         "-o ",
         "cannot be written: its folder does not exist"},
        {{"render", missing, "-o", "Z:/sys/gauge-host-output.png"},
         "-o ",
         "cannot be written: access denied"},
        {{"sweep", missing, "--vary", "21=0:1", "-o",
          (scratch("no-such-folder") / "x.gif").string()},
         "-o ",
         "its folder does not exist"},
        {{"check", missing, "--junit", folder.string()}, "--junit ", "it is a folder"},
        {{"view", missing, "--record", no_folder}, "--record ", "its folder does not exist"},
        {{"previews", missing, "--modules", ".", "--out", (file / "previews").string()},
         "--out ",
         "a folder on its path is a file"},
    };
    for (const auto& c : cases) {
        // The output path is the last word in every row, so the command and that path are enough
        // to name the case.
        SCOPED_TRACE(c.words[0] + " " + c.words.back());
        const ToolRun run = run_tool(c.words);
        // The code tells the two failures apart as well: a refused output gives 2, while getting
        // as far as the missing module would give 1.
        EXPECT_EQ(run.exit_code, 2u) << run.err;
        EXPECT_EQ(run.err.rfind("gauge-host: " + c.line_start, 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
    // The check leaves nothing behind where the file could be written.
    const auto fresh = scratch("fresh.png");
    // A picture left by an earlier run would make the last check fail although this run wrote
    // nothing.
    std::filesystem::remove(fresh);
    // Exit code 1 shows that the output path was accepted and the run then failed on the missing
    // module. Testing whether the file can be written must therefore not leave an empty file in
    // its place.
    EXPECT_EQ(run_tool({"render", missing, "-o", fresh.string()}).exit_code, 1u);
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

// The wrapper script hands absolute Linux paths over as Z: paths; messages
// show them as the user gave them.
TEST(HostTool, MessagesShowPathsWithoutTheWineDrive) {
    // The file need not exist: the error about it is what shows the path.
    const ToolRun run = run_tool({"info", "Z:/nonexistent/gauge-host-tool-test.gau"});
    EXPECT_EQ(run.exit_code, 1u);
    // The colon after the path is part of the expected start, so the path has to appear whole,
    // with "Z:" dropped and nothing else changed.
    EXPECT_EQ(run.err.rfind("gauge-host: /nonexistent/gauge-host-tool-test.gau: ", 0), 0u)
        << run.err;
}

// Drives the four elements of the render fixture with values that are awkward to print or to draw.
// Tokens 21 to 24 feed the needle, the slider, the icon and the string in that order, as the
// values in the expected records show.
TEST(HostTool, StateReportsEveryElementForAnyDouble) {
    // One --set takes several settings and may be repeated, and a token may be written in
    // hexadecimal: 0x18 is 24.
    const ToolRun run = run_tool({"state", module("render.gau"), "--set", "21=nan", "22=-0",
                                  "23=1.5", "--set", "0x18=inf", "--json"});
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    // JSON has no number for NaN or infinity, so these are reported as the strings "nan" and
    // "inf", while -0.0 stays a number and keeps its sign. Derived fields must remain usable: the
    // needle with NaN points at 0.0 degrees, and the icon with 1.5 shows state 1.
    for (const char* part : {
             R"({"token":21,"value":"nan"})",
             R"({"token":22,"value":-0.0})",
             R"({"token":24,"value":"inf"})",
             R"({"path":"root.0","kind":"needle","value":"nan","direction_degrees":0.0})",
             R"({"path":"root.1","kind":"slider","value":-0.0,"shift":[0,0],"top_left":[10,100]})",
             R"({"path":"root.2","kind":"icon","value":1.5,"state":1,"bitmap":16387})",
             R"({"path":"root.3","kind":"string","value":"inf","text":"88"})",
         })
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
}

// Readable text quotes the strings that would read wrongly bare.
TEST(HostTool, TextQuotesEmptyStringsAndStringsWithSpacesAtTheEnds) {
    // The probe's string callback writes as many x as its variable says, so it gives an empty text
    // when nothing is set and "xxx" for 3. The third gauge supplies a text that starts with a
    // space. The newline in each fragment makes sure nothing follows the text.
    const struct {
        std::vector<std::string> words;
        const char* line;
    } cases[] = {
        {{"state", module("probe.gau")}, "    text: \"\"\n"},
        {{"state", module("probe.gau"), "--set", "12=3"}, "    text: xxx\n"},
        {{"state", test::module_file("ORV.Barowin.gau").string()}, "    text: \" 0.00\"\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.words);
        ASSERT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.line << "\n" << run.out;
    }
}

// Checks fragments of the readable and the JSON report of one module. The JSON fragments depend on
// the order of the keys, so reordering the fields of a record fails this test even if the values
// are unchanged.
TEST(HostTool, InfoShowsTheTreeAndTheMouseAreas) {
    const ToolRun text = run_tool({"info", module("render.gau")});
    ASSERT_EQ(text.exit_code, 0u) << text.err;
    for (const char* part :
         {"  name: render\n", "  - path: root.2.0\n",
          "      - id: 16390\n        size: none\n        shows: nothing: in this state the gauge "
          "hides the icon\n",
          "    drawn_with: Liberation Mono, weight 400\n", "    event_id: 4000\n"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part;
    const ToolRun json = run_tool({"info", module("render.gau"), "--json"});
    ASSERT_EQ(json.exit_code, 0u) << json.err;
    EXPECT_NE(json.out.find(
                  R"("needle_table":[{"value":0.0,"dial_point":[150,80],"host_bytes_set":[]},)"),
              std::string::npos);
    // The box is given as left, top, width and height. It is the area that
    // ClickReportsTheAreaAndItsEvents hits at (155, 5).
    EXPECT_NE(
        json.out.find(
            R"({"row":2,"kind":"area","depth":2,"box":[150,0,25,25],"cursor":1,"cursor_name":"down_arrow","help_id":5,)"),
        std::string::npos);
}

// Bytes of the host's fields are reported as the module's data holds them,
// before the host fills any (token 142's value, here) or lends the records.
TEST(HostTool, InfoReportsBytesTheModuleSetsInTheHostsFields) {
    // The module is patched in memory and saved under another name, so the built file that other
    // tests load stays as it is.
    std::string bytes = read_file(test::module_file("vd_epr.gau"));
    // Finds a record by its leading bytes and sets the byte at an offset counted from the record's
    // start. An ASSERT in a lambda returns from the lambda alone: the test is then marked as
    // failed but runs on with that byte unpatched.
    const auto set_byte = [&](const std::string& record, std::size_t offset) {
        const std::size_t at = bytes.find(record);
        ASSERT_NE(at, std::string::npos);
        // The bytes must occur once in the file. With a second match the patch might land in
        // unrelated data, and the report would not show it where it is expected.
        ASSERT_EQ(bytes.find(record, at + 1), std::string::npos);
        // A value other than zero, since the report lists the offsets of the bytes that are set.
        bytes[at + offset] = 0x5A;
    };
    // The lengths are given because the patterns contain zero bytes: built from the bare literal,
    // the string would end at the first of them.
    const std::string needle("\x01\0\0\0\0\x20\0\0\xA8\0\0\0\xB5\0\0\0", 16);
    const std::string readout("\x02\0\0\0\xFF\xFF\xFF\xFF\x75\0\0\0\x4A\0\0\0", 16);
    const std::string third_row("\xE8\0\0\0\x2A\x01\0\0", 8);
    // Offset 16 is the first byte after the 16 that are searched for, so the pattern is still
    // intact when the next call looks for the same record.
    set_byte(needle, 16);    // unused
    set_byte(needle, 75);    // in the variable's value
    set_byte(readout, 268);  // past the end of the font face
    set_byte(third_row, 19); // past the row's value
    const auto patched = scratch("host-bytes.gau");
    // Binary mode matters: in text mode Windows would write every 0x0A byte as two bytes, which
    // would shift everything after it.
    std::ofstream(patched, std::ios::binary) << bytes;

    const ToolRun run = run_tool({"info", patched.string(), "--json"});
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    const auto info = nlohmann::json::parse(run.out);
    // Element 0 was not patched and must report an empty list. The other expectations are the
    // offsets passed to set_byte, unchanged, because the report counts from the start of the
    // record too.
    EXPECT_EQ(info["elements"][0]["host_bytes_set"], nlohmann::json::array());
    EXPECT_EQ(info["elements"][1]["host_bytes_set"], nlohmann::json({16, 75}));
    EXPECT_EQ(info["elements"][1]["needle_table"][2]["host_bytes_set"], nlohmann::json({19}));
    // The row after the patched one stays empty, so a byte at the end of a row is not also counted
    // for its neighbour.
    EXPECT_EQ(info["elements"][1]["needle_table"][3]["host_bytes_set"], nlohmann::json::array());
    EXPECT_EQ(info["elements"][2]["host_bytes_set"], nlohmann::json({268}));
    std::filesystem::remove(patched);
}

TEST(HostTool, ClickReportsTheAreaAndItsEvents) {
    // The point lies 5 pixels right of and 5 below the corner of the area whose box is [150, 0,
    // 25, 25]. That area sends event 4000 itself, hence "area" as the sender.
    const ToolRun hit = run_tool({"click", module("render.gau"), "155", "5", "--json"});
    ASSERT_EQ(hit.exit_code, 0u) << hit.err;
    EXPECT_NE(hit.out.find(R"("events":[{"event_id":4000,"value":0,"sent_by":"area"}])"),
              std::string::npos)
        << hit.out;
    // A click that hits nothing is an answer, not a failure.
    const ToolRun miss = run_tool({"click", module("render.gau"), "5", "5"});
    ASSERT_EQ(miss.exit_code, 0u) << miss.err;
    // The full output is compared here, so any added or reworded line in the report of a miss has
    // to be changed in this test too.
    EXPECT_EQ(miss.out, "point: 5, 5\nhit: none\nnote: no area was hit: no mouse area lies at "
                        "this point\nevents: none\n");
    const ToolRun no_areas =
        run_tool({"click", test::module_file("vd_epr.gau").string(), "5", "5"});
    ASSERT_EQ(no_areas.exit_code, 0u) << no_areas.err;
    // A gauge without mouse areas gets a note of its own, so that the user does not go on trying
    // other points.
    EXPECT_NE(no_areas.out.find("note: no area was hit: the gauge has no mouse areas\n"),
              std::string::npos)
        << no_areas.out;
}

// Tokens, events, cursors and mouse flags carry their names; unknown
// numbers stay bare; a variable may be set by name.
TEST(HostTool, ReportsNameTheKnownNumbers) {
    const std::string quadrant = test::module_file("kestrum.gau").string();
    const ToolRun click = run_tool({"click", quadrant, "270", "180", "--json"});
    ASSERT_EQ(click.exit_code, 0u) << click.err;
    // Names are added beside the numbers and do not replace them, so a reader of the JSON can go
    // on using the ids.
    for (const char* part : {R"("cursor":2,"cursor_name":"up_arrow",)",
                             R"("mouse_flags":"0x20000000","mouse_flag_names":"left_click",)",
                             R"("event_id":65759,"event_name":"flaps_up",)",
                             R"({"event_id":65759,"name":"flaps_up","value":0,"sent_by":"area"})"})
        EXPECT_NE(click.out.find(part), std::string::npos) << part << "\n" << click.out;

    const ToolRun info = run_tool({"info", quadrant, "--json"});
    ASSERT_EQ(info.exit_code, 0u) << info.err;
    for (const char* part :
         {R"("tokens":[{"token":323,"name":"parking_brake"}])",
          R"("y":{"token":128,"name":"throttle_1",)", R"("cursor":-1,"cursor_name":"none",)",
          R"("mouse_flag_names":"left_held")"})
        EXPECT_NE(info.out.find(part), std::string::npos) << part;

    const ToolRun state = run_tool(
        {"state", module("render.gau"), "--set", "ENGINE_PRESSURE_RATIO=2", "21=1", "--json"});
    ASSERT_EQ(state.exit_code, 0u) << state.err;
    // Names are matched without regard to case, and the report gives the name in lower case. Token
    // 21 has no known name, so its record has no "name" key at all. The two literals join into one
    // string, which also fixes the order of the settings as given.
    EXPECT_NE(state.out.find(R"([{"token":142,"name":"engine_pressure_ratio","value":2.0},)"
                             R"({"token":21,"value":1.0}])"),
              std::string::npos)
        << state.out;
}

TEST(HostTool, HelpVersionAndExitCodes) {
    // Help is an answer: it goes to stdout with exit code 0. In the render row -h stands where the
    // value of -o would, and must still be taken as a request for help. The version row pins the
    // major version and leaves the rest open.
    const struct {
        std::vector<std::string> words;
        const char* start;
        const char* part;
    } cases[] = {
        {{"--help"}, "usage: gauge-host COMMAND", "  previews LIST --modules DIR --out DIR"},
        {{"-h"}, "usage: gauge-host COMMAND", "Exit codes: 0 done"},
        {{"info", "--help"},
         "usage: gauge-host info MODULE [--json] [--isolation module|panel|none]\n",
         "Exit codes: 0 done"},
        {{"render", "x.gau", "-o", "-h"},
         "usage: gauge-host render MODULE|PANEL [--set TOKEN=VALUE ...] -o FILE ",
         "  --alpha\n"},
        {{"help", "state"}, "usage: gauge-host state ", "engine_pressure_ratio (142)"},
        {{"--version"}, "gauge-host 1.", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        const ToolRun run = run_tool(c.words);
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.part), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// Paths outside the ANSI code page reach the file system intact.
TEST(HostTool, PathsInAnyScriptWork) {
    // The names are spelled as UTF-8 bytes, which is how they are handed to run_tool and how the
    // readable report is expected to print them.
    const std::string folder = scratch("x").parent_path().generic_string() +
                               "/\xC3\xBCn\xC3\xAF\xE6\x97\xA5\xE6\x9C\xAC"; // ünï日本
    // The test makes its own files through wide paths, so that what it creates does not depend on
    // how a narrow string is decoded.
    const std::filesystem::path wide_folder(wide(folder));
    std::filesystem::create_directories(wide_folder);
    std::filesystem::copy_file(module("render.gau"), wide_folder / L"\u00E9pr.gau",
                               std::filesystem::copy_options::overwrite_existing);
    // The same file as the wide name in the copy above: \xC3\xA9 is the UTF-8 form of U+00E9. The
    // two spellings must be kept in step.
    const std::string gauge_name = folder + "/\xC3\xA9pr.gau";
    const std::string picture = folder + "/\xC3\xA9pr.png";
    const ToolRun info = run_tool({"info", gauge_name});
    ASSERT_EQ(info.exit_code, 0u) << info.err;
    EXPECT_NE(info.out.find(gauge_name + "\n"), std::string::npos) << info.out;
    const ToolRun json = run_tool({"info", gauge_name, "--json"});
    EXPECT_NE(json.out.find(R"(\u00fcn\u00ef\u65e5\u672c/\u00e9pr.gau")"), std::string::npos)
        << json.out;
    const ToolRun render = run_tool({"render", gauge_name, "-o", picture});
    ASSERT_EQ(render.exit_code, 0u) << render.err;
    // Looked up by its wide name: a tool that mangled the name could still report success, but the
    // picture would lie under another one.
    EXPECT_TRUE(std::filesystem::exists(wide_folder / L"\u00E9pr.png"));
}

TEST(HostTool, RenderWritesAPng) {
    const auto file = scratch("render.png");
    // Without this, a picture from an earlier run could satisfy the checks below.
    std::filesystem::remove(file);
    const ToolRun run = run_tool({"render", module("render.gau"), "--set", "21=1", "-o",
                                  file.string(), "--scale", "2", "--areas"});
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    // The gauge is 200 x 160, and --scale 2 doubles both sides.
    EXPECT_NE(run.out.find(": 400 x 320\n"), std::string::npos) << run.out;
    // The first byte of the PNG signature is not a letter, so the name is looked for from byte 1.
    EXPECT_EQ(read_file(file).substr(1, 3), "PNG");
    // The colour type is byte 25: 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 each
    // for width and height and 1 for the bit depth come before it.
    EXPECT_EQ(read_file(file)[25], 2) << "colour type RGB";

    // Writes over the picture from the first run, so an existing file must be replaced and not
    // refused.
    const ToolRun alpha =
        run_tool({"render", module("render.gau"), "-o", file.string(), "--alpha"});
    ASSERT_EQ(alpha.exit_code, 0u) << alpha.err;
    EXPECT_EQ(read_file(file)[25], 6) << "colour type RGBA";
}

// A value that takes a slider or a needle off its gauge is noted, in the
// state report and beside the picture.
TEST(HostTool, ValuesOffTheGaugeAreNoted) {
    // Shared by the state and the render run, so both notes can be compared for the same values.
    // 1e9 is far beyond the needle's table, which ends at 2, and 1e6 drives the slider out of the
    // picture.
    const std::vector<std::string> settings = {"--set", "21=1e9", "22=1e6", "23=1"};
    std::vector<std::string> state_words = {"state", module("render.gau")};
    state_words.insert(state_words.end(), settings.begin(), settings.end());
    const ToolRun state = run_tool(state_words);
    ASSERT_EQ(state.exit_code, 0u) << state.err;
    // At rest the slider's top is at 100, and 100 - 16384 = -16284: even for 1e6 the reported move
    // is no more than 16384 pixels.
    for (const char* part :
         {"    note: the needle is held at the end of its scale: the value 1e+09 lies beyond its "
          "table (0 to 2)\n",
          "    note: the slider is moved off the gauge (its top left at 10, -16284)\n"})
        EXPECT_NE(state.out.find(part), std::string::npos) << part << "\n" << state.out;
    // The slider is off the gauge as a whole, so no note may say that something is partly off.
    EXPECT_EQ(state.out.find("partly"), std::string::npos) << state.out;

    std::vector<std::string> render_words = {"render", module("render.gau"), "-o",
                                             scratch("off.png").string()};
    render_words.insert(render_words.end(), settings.begin(), settings.end());
    const ToolRun render = run_tool(render_words);
    ASSERT_EQ(render.exit_code, 0u) << render.err;
    // The render output has no list of elements around the note, so the element is named by its
    // position. That is its place at rest, (10, 100), not the one it was moved to.
    EXPECT_NE(render.out.find("note: the slider at (10, 100) is moved off the gauge"),
              std::string::npos)
        << render.out;
    EXPECT_NE(render.out.find("note: the needle at (100, 80) is held at the end of its scale"),
              std::string::npos)
        << render.out;

    // A state with no bitmap hides the icon: no note, in any command.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"render", module("render.gau"), "-o",
                                   scratch("hidden.png").string(), "--set", "23=2"},
          std::vector<std::string>{"state", module("render.gau"), "--set", "23=2"}}) {
        const ToolRun hidden = run_tool(words);
        // Hiding the icon is normal for this gauge, so the command succeeds as well as keeping
        // quiet.
        ASSERT_EQ(hidden.exit_code, 0u) << hidden.err;
        EXPECT_EQ(hidden.out.find("note"), std::string::npos) << hidden.out;
    }
}

// Sweeps token 21 over the whole needle table, 0 to 2, in three frames. Checked are the reported
// frame count and size and the start of the file, not the pictures.
TEST(HostTool, SweepWritesAnAnimatedGif) {
    const auto file = scratch("sweep.gif");
    std::filesystem::remove(file);
    const ToolRun run = run_tool(
        {"sweep", module("render.gau"), "--vary", "21=0:2", "--frames", "3", "-o", file.string()});
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    EXPECT_NE(run.out.find(": 3 frames of 200 x 160\n"), std::string::npos) << run.out;
    // The 89a form of GIF is the one with the frame delays that an animation needs.
    EXPECT_EQ(read_file(file).substr(0, 6), "GIF89a");
}

// The module exists and the output name is acceptable, so each refusal comes from the sweep's own
// options: no range, a range without its end, an end that is no number, and a single frame, which
// cannot span a range.
TEST(HostTool, SweepRefusesBadInput) {
    const std::string render = module("render.gau");
    const std::string gif = scratch("refused.gif").string();
    const struct {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"sweep", render, "-o", gif}, "sweep needs --vary TOKEN=FROM:TO"},
        {{"sweep", render, "--vary", "21=0", "-o", gif}, "expected TOKEN=FROM:TO"},
        {{"sweep", render, "--vary", "21=0:x", "-o", gif}, "not a number"},
        {{"sweep", render, "--vary", "21=0:1", "--frames", "1", "-o", gif}, "--frames must be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = run_tool(c.words);
        EXPECT_EQ(run.exit_code, 2u);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

} // namespace

namespace {

// The sample panel: drawn whole, and its quadrant, placed at (57, 250) at
// twice its size, sends the worked setting for a height of 658.
TEST(HostTool, PanelCommandsWorkOnTheSamplePanel) {
    const auto file = scratch("pedestal.png");
    std::filesystem::remove(file);
    const ToolRun render = run_tool({"render", SAMPLE_PANEL, "-o", file.string()});
    ASSERT_EQ(render.exit_code, 0u) << render.err;
    // This is the size of the panel, which PanelMistakesGetOneLine relies on for its point just
    // outside.
    EXPECT_NE(render.out.find(": 755 x 920\n"), std::string::npos) << render.out;
    EXPECT_EQ(read_file(file).substr(1, 3), "PNG");

    // Throttle 1's area begins at (2 x 89, 2 x 49) of the scaled quadrant.
    const ToolRun click =
        run_tool({"click", SAMPLE_PANEL, "255", std::to_string(250 + 98 + 200), "--json"});
    ASSERT_EQ(click.exit_code, 0u) << click.err;
    // The click at (255, 548) is converted twice. Less the quadrant's place (57, 250) it is (198,
    // 298) in the gauge, and less the area's corner (178, 98) it is (20, 200) for the handler.
    // Both are in pixels of the doubled quadrant, not halved back to the module's own size.
    for (
        const char* part :
        {R"("gauge":"kestrum")", R"("point":[198,298])", R"("handler_position":[20,200])",
         R"("events":[{"event_id":65820,"name":"throttle_1_set","value":10146,"sent_by":"handler"}])"})
        EXPECT_NE(click.out.find(part), std::string::npos) << part << "\n" << click.out;

    // The setting names no gauge: on a panel --set is given for the panel as a whole.
    const ToolRun state = run_tool({"state", SAMPLE_PANEL, "--set", "142=14218.75"});
    ASSERT_EQ(state.exit_code, 0u) << state.err;
    EXPECT_NE(state.out.find("  - line: 13\n    gauge: VD_EPR\n"), std::string::npos) << state.out;
}

// Where module code runs changes nothing of what a command answers: each
// module in a worker of its own (a panel's put together by the tool), the
// whole panel in one worker, or the tool itself.
TEST(HostTool, EveryIsolationGivesTheSameAnswers) {
    const std::string epr = test::module_file("vd_epr.gau").string();
    // Covers pictures, readable text and JSON, a click that hits and one that misses, and NaN,
    // which has to come back from a worker unchanged.
    const std::vector<std::vector<std::string>> commands = {
        {"render", SAMPLE_PANEL, "--scale", "2"},
        {"render", epr, "--set", "142=14218.75", "--areas"},
        {"state", SAMPLE_PANEL, "--set", "142=nan", "--json"},
        {"click", SAMPLE_PANEL, "255", "548", "--json"},
        {"click", SAMPLE_PANEL, "5", "5"},
    };
    for (const auto& command : commands) {
        // Filled in the order of the loop below: 0 is module, 1 is panel and 2 is none. The
        // comparisons at the end depend on that order and take the run without a worker as the
        // reference.
        std::vector<std::string> answers;
        for (const char* isolation : {"module", "panel", "none"}) {
            // A fresh copy for each run, because the options are appended to it.
            std::vector<std::string> words = command;
            words.insert(words.end(), {"--isolation", isolation});
            const auto picture = scratch(std::string("isolation-") + isolation + ".png");
            if (command[0] == "render")
                words.insert(words.end(), {"-o", picture.string()});
            const ToolRun run = run_tool(words);
            ASSERT_EQ(run.exit_code, 0u) << command[0] << " " << isolation << ": " << run.err;
            // For render the picture is compared byte for byte and not the output, since each
            // isolation writes to a file of its own name. The other commands answer on stdout.
            answers.push_back(command[0] == "render" ? read_file(picture) : run.out);
            // The next render command uses the same names, so removing the file makes sure it
            // reads its own picture. For commands that wrote none, this does nothing.
            std::filesystem::remove(picture);
        }
        EXPECT_EQ(answers[0], answers[2]) << command[0] << " " << command[1] << ": module, none";
        EXPECT_EQ(answers[1], answers[2]) << command[0] << " " << command[1] << ": panel, none";
    }
}

// The figures are timings and vary: what holds of every run is checked.
TEST(HostTool, BenchReportsEveryFigureForAModuleAndForThePanel) {
    // One module without changing values, and a panel of four modules with two values that change
    // from frame to frame. Together they cover both sets of figures.
    const struct {
        std::string target;
        std::size_t modules;
        int scale;
        std::vector<std::string> vary; // changing frames are measured only with --vary
    } cases[] = {{module("render.gau"), 1, 2, {}},
                 {SAMPLE_PANEL, 4, 1, {"--vary", "163=-4096:16384", "--vary", "142=8125:24375"}}};
    for (const auto& c : cases) {
        // A single frame keeps the run short, as no check here depends on how precise the timings
        // are.
        std::vector<std::string> words = {
            "bench", c.target, "--frames", "1", "--scale", std::to_string(c.scale), "--json"};
        words.insert(words.end(), c.vary.begin(), c.vary.end());
        const ToolRun run = run_tool(words);
        ASSERT_EQ(run.exit_code, 0u) << run.err;
        const auto report = nlohmann::json::parse(run.out);
        EXPECT_EQ(report["scale"], c.scale);
        // The list grows as the test goes on: first the figures that must be above zero, and
        // worker_cost_us only after that check, because it may be exactly zero.
        std::vector<const char*> figures = {"callbacks_ns", "update_ns", "frame_ms", "floor_ms",
                                            "frame_to_floor"};
        const char* const changing[] = {"changing_frame_ms", "changing_frame_to_floor",
                                        "worker_changing_frame_ms"};
        // Without --vary these figures must be left out altogether: a zero would read as a
        // measurement.
        if (c.vary.empty()) {
            for (const char* figure : changing)
                EXPECT_FALSE(report.contains(figure)) << c.target << " " << figure;
        } else {
            figures.insert(figures.end(), std::begin(changing), std::end(changing));
        }
        // By default the module runs in a worker: the frame through it is
        // given too, and what the worker adds to each frame, never below 0.
        figures.push_back("worker_frame_ms");
        for (const char* figure : figures)
            EXPECT_GT(report[figure]["min"].get<double>(), 0) << c.target << " " << figure;
        EXPECT_GE(report["worker_cost_us"]["min"].get<double>(), 0) << run.out;
        figures.push_back("worker_cost_us");
        for (const char* figure : figures) {
            const auto& samples = report[figure];
            // In rising order, so comparing each entry with the next is enough to show that the
            // whole spread is ordered. Equal values are allowed, as few samples can give the same
            // figure for several of them.
            const char* const spread[] = {"min", "p10", "median", "p90", "max"};
            for (std::size_t i = 0; i + 1 < std::size(spread); ++i)
                EXPECT_LE(samples[spread[i]], samples[spread[i + 1]])
                    << c.target << " " << figure << " " << spread[i];
        }
        ASSERT_EQ(report["modules"].size(), c.modules) << run.out;
        // Both parts must add up to the module's size exactly. Comparing doubles for equality is
        // sound here because they hold whole byte counts, far below the point where a double loses
        // units.
        for (const auto& size : report["modules"]) {
            EXPECT_GT(size["bitmap_bytes"].get<double>(), 0) << run.out;
            EXPECT_EQ(size["beyond_bitmaps"].get<double>(),
                      size["bytes"].get<double>() - size["bitmap_bytes"].get<double>());
        }
    }
    const ToolRun text = run_tool({"bench", module("render.gau"), "--frames", "1"});
    ASSERT_EQ(text.exit_code, 0u) << text.err;
    for (const char* row : {"module callbacks per frame", "frame (update and draw)",
                            "floor (bare blit of the bitmaps)", "frame / floor", "render.gau"})
        EXPECT_NE(text.out.find(row), std::string::npos) << row << "\n" << text.out;
    // The expected size is read from the file on disk, so the test holds for any build of the
    // fixture. The space searched for in front of it keeps the number from matching the tail of a
    // longer one.
    const std::string size = std::to_string(std::filesystem::file_size(module("render.gau")));
    EXPECT_NE(text.out.find(" " + size + " bytes: bitmaps "), std::string::npos) << text.out;
    // Bench reads --vary by the same TOKEN=FROM:TO form as sweep, so a range without its end is
    // refused with the same words.
    const ToolRun refused = run_tool({"bench", module("render.gau"), "--vary", "21=0"});
    EXPECT_EQ(refused.exit_code, 2u);
    EXPECT_NE(refused.err.find("expected TOKEN=FROM:TO"), std::string::npos) << refused.err;
}

TEST(HostTool, PanelMistakesGetOneLine) {
    const auto bad_panel = scratch("bad.panel");
    std::ofstream(bad_panel) << "[panel]\nsize = 100, 100\n[gauges]\nnone.gau, X, 0, 0\n";
    // A command or option unfit for a panel, or a point outside it, gives 2, and a fault in the
    // panel file gives 1. Columns run from 0 to 754, so x = 755 is the first one outside. A new
    // command that takes panels has to be added to the lists in the first two rows.
    const struct {
        std::vector<std::string> words;
        DWORD exit_code;
        const char* message;
    } cases[] = {
        // The refusal names every command that does take a panel.
        {{"info", SAMPLE_PANEL},
         2,
         "info works on a module, not a panel (state, click, render, bench, view, check)\n"},
        {{"sweep", SAMPLE_PANEL, "--vary", "142=0:1", "-o", "x.gif"},
         2,
         "sweep works on a module, not a panel (state, click, render, bench, view, check)\n"},
        {{"render", SAMPLE_PANEL, "-o", "x.png", "--areas"},
         2,
         "--areas outlines the mouse areas of a module, not of a panel"},
        {{"click", SAMPLE_PANEL, "755", "0"}, 2, "lies outside the panel (755 x 920)"},
        {{"state", bad_panel.string()}, 1, "bad.panel:4: unknown module: "},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.words);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.words[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

} // namespace
