// The gauge-host tool run as a child process: its reports, and one line on
// stderr with a non-zero exit for every kind of bad input.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_modules.h"
#include "tool_runs.h"

namespace {

using test::read_file;
using test::run_tool;
using test::ToolRun;

std::filesystem::path scratch(const std::string& name) {
    return test::scratch_file(name);
}

std::string module(const char* file) {
    return test::fixture_module(file).string();
}

TEST(HostTool, BadInputGetsOneLineOnStderrAndANonZeroExit) {
    const auto text_file = scratch("not-a-module.gau");
    std::ofstream(text_file) << "plain text\n";
    const auto bad_list = scratch("bad-list.txt");
    std::ofstream(bad_list) << "# comment\nrender.gau | a | b | 21=0\nrender.gau | c | 22=x\n";
    const std::string render = module("render.gau");
    const struct {
        std::vector<std::string> words;
        DWORD exit_code;
        const char* message; // a part of the one line
    } cases[] = {
        {{},                                                                  2, "no command given"                                                          },
        {{"frobnicate", render},                                              2, "unknown command \"frobnicate\""                                            },
        {{"state", render, "--set", "142"},                                   2, "malformed --set \"142\": expected TOKEN=VALUE"                             },
        {{"state", render, "--set", "142=fast"},                              2, "malformed --set \"142=fast\": not a number"                                },
        {{"state", render, "--set", "0=1"},                                   2, "not a variable token"                                                      },
        {{"state", render, "--set", "1=1e999"},                               2, "out of the range of a double"                                              },
        {{"state", render, "--set"},                                          2, "--set needs TOKEN=VALUE"                                                   },
        {{"state", render, "--frob"},                                         2, "unknown option \"--frob\""                                                 },
        {{"info"},                                                            2, "missing arguments: gauge-host info MODULE"                                 },
        {{"click", render, "5"},                                              2, "missing arguments"                                                         },
        {{"click", render, "5", "five"},                                      2, "Y must be a whole number"                                                  },
        {{"click", render, "200", "10"},
         2,                                                                      "the point (200, 10) lies outside the gauge (200 x 160)"                    },
        {{"click", render, "-1", "10"},                                       2, "lies outside the gauge"                                                    },
        {{"render", render},                                                  2, "render needs -o FILE.png"                                                  },
        {{"render", render, "-o", scratch("x.png").string(), "--scale", "0"},
         2,                                                                      "--scale must be from 1 to 16"                                              },
        {{"render", render, "-o"},                                            2, "-o needs a value"                                                          },
        {{"previews", bad_list.string()},                                     2, "needs --modules DIR and --out DIR"                                         },
        {{"previews", bad_list.string(), "--modules", ".", "--out", "."},
         2,                                                                      "bad-list.txt:3: expected MODULE | NAME | LABEL | TOKEN=VALUE ... [| areas]"},
        {{"info", text_file.string()},                                        1, "not a Windows module (no MZ header)"                                       },
        {{"info", scratch("missing.gau").string()},                           1, "no such file"                                                              },
        {{"render", module("probe.gau"), "-o", scratch("x.png").string()},
         1,                                                                      "the module has no bitmap 4096 for its background"                          },
        {{"click", test::module_file("vd_epr.gau").string(), "5", "5"},
         1,                                                                      "the gauge has no mouse areas registered"                                   },
 // The probe's needle callback traps on -1: a module fault, not a crash.
        {{"state", module("probe.gau"), "--set", "11=-1"},                    1, "module code faulted"                                                       },
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& word : c.words)
            shown += " " + word;
        SCOPED_TRACE("gauge-host" + shown);
        const ToolRun run = run_tool(c.words);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.err.rfind("gauge-host: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The wrapper script hands absolute Linux paths over as Z: paths; messages
// show them as the user gave them.
TEST(HostTool, MessagesShowPathsWithoutTheWineDrive) {
    const ToolRun run = run_tool({"info", "Z:/nonexistent/gauge-host-tool-test.gau"});
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.err.rfind("gauge-host: /nonexistent/gauge-host-tool-test.gau: ", 0), 0u)
        << run.err;
}

TEST(HostTool, StateReportsEveryElementForAnyDouble) {
    const ToolRun run = run_tool({"state", module("render.gau"), "--set", "21=nan", "22=-0",
                                  "23=1.5", "--set", "0x18=inf", "--json"});
    ASSERT_EQ(run.exit_code, 0u) << run.err;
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
    const struct {
        std::vector<std::string> words;
        const char* line;
    } cases[] = {
        {{"state", module("probe.gau")},                           "    text: \"\"\n"     },
        {{"state", module("probe.gau"), "--set", "12=3"},          "    text: xxx\n"      },
        {{"state", test::module_file("ORV.Barowin.gau").string()}, "    text: \" 0.00\"\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = run_tool(c.words);
        ASSERT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.line << "\n" << run.out;
    }
}

TEST(HostTool, InfoShowsTheTreeAndTheMouseAreas) {
    const ToolRun text = run_tool({"info", module("render.gau")});
    ASSERT_EQ(text.exit_code, 0u) << text.err;
    for (const char* part :
         {"  name: render\n", "  - path: root.2.0\n", "      - id: 16390\n        size: none\n",
          "    drawn_with: Liberation Mono, weight 400\n", "    event_id: 4000\n"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part;
    const ToolRun json = run_tool({"info", module("render.gau"), "--json"});
    ASSERT_EQ(json.exit_code, 0u) << json.err;
    EXPECT_NE(json.out.find(R"("needle_table":[{"value":0.0,"dial_point":[150,80]},)"),
              std::string::npos);
    EXPECT_NE(
        json.out.find(
            R"({"row":2,"kind":"area","depth":2,"box":[150,0,25,25],"cursor":1,"help_id":5,)"),
        std::string::npos);
}

TEST(HostTool, ClickReportsTheAreaAndItsEvents) {
    const ToolRun hit = run_tool({"click", module("render.gau"), "155", "5", "--json"});
    ASSERT_EQ(hit.exit_code, 0u) << hit.err;
    EXPECT_NE(hit.out.find(R"("events":[{"event_id":4000,"value":0,"sent_by":"area"}])"),
              std::string::npos)
        << hit.out;
    const ToolRun miss = run_tool({"click", module("render.gau"), "5", "5"});
    ASSERT_EQ(miss.exit_code, 0u) << miss.err;
    EXPECT_EQ(miss.out, "point: 5, 5\nhit: none\nevents: none\n");
}

TEST(HostTool, RenderWritesAPng) {
    const auto file = scratch("render.png");
    std::filesystem::remove(file);
    const ToolRun run = run_tool({"render", module("render.gau"), "--set", "21=1", "-o",
                                  file.string(), "--scale", "2", "--areas"});
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    EXPECT_NE(run.out.find(": 400 x 320\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(file).substr(1, 3), "PNG");
}

} // namespace
