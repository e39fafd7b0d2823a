// `gauge-host check` through the tool: each fixture that breaks the contract
// in one way is found by exactly the rules it breaks, a module that kills
// its process still gets a report, a seed replays the same findings, and the
// four gauges pass at level 2.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "test_modules.h"
#include "tool_runs.h"

namespace {

using Json = nlohmann::json;

std::string fixture(const std::string& kind) {
    return test::fixture_module("rogue_" + kind + ".gau").string();
}

// The rule ids of the findings that are errors or warnings, each once.
std::set<std::string> failing_rules(const Json& module) {
    std::set<std::string> rules;
    for (const Json& finding : module.at("findings"))
        if (finding.at("severity") != "note")
            rules.insert(finding.at("rule").get<std::string>());
    return rules;
}

Json check_json(std::vector<std::string> words, test::ToolRun* out = nullptr) {
    words.insert(words.begin(), "check");
    words.push_back("--json");
    const test::ToolRun run = test::run_tool(words);
    if (out)
        *out = run;
    // Wine may print a line of its own for a worker that faults.
    EXPECT_EQ(run.err.find("gauge-host:"), std::string::npos) << run.err;
    return Json::parse(run.out);
}

struct Row {
    const char* kind; // ROGUE_<KIND> in tests/fixtures/rogue_gauge.cpp
    std::set<std::string> rules;
};

// clang-format off
const Row kRows[] = {
    {"none",                  {}},
    {"no_exports",            {"file.exports"}},
    {"read_only_export",      {"file.exports"}},
    {"wrong_kind_exports",    {"file.exports"}},
    {"wrong_linkage_id",      {"file.linkage"}},
    {"wrong_header_version",  {"file.header"}},
    {"sets_host_bytes",       {"records.hostbytes"}},
    {"null_routine",          {"module.load"}},
    {"list_loops",            {"records.tree"}},
    {"dangling_element_list", {"records.tree"}},
    {"dangling_callback",     {"records.fields"}},
    {"dangling_needle_table", {"records.fields"}},
    {"absurd_text",           {"records.fields"}},
    {"mouse_list_never_ends", {"mouse.list"}},
    {"callback_faults",       {"lifecycle.runs"}},
    {"far_overrun",           {"lifecycle.runs"}},
    {"lacks_bitmap",          {"records.bitmaps"}},
    {"faults_on_nan",         {"callbacks.sweep"}},
    {"leaves_dial",           {"callbacks.range"}},
    {"unterminated",          {"callbacks.textend"}},
    {"assumes_aligned_stack", {"callbacks.stack"}},
    {"leaks_gdi",             {"lifecycle.growth"}},
    {"init_calls_host",       {"module.routines"}},
    {"handler_faults",        {"handlers.sweep"}},
    {"unmasks_x87",           {"convention.kept"}},
    {"sets_direction_flag",   {"convention.kept"}},
    {"terminates",            {"lifecycle.runs"}},
    {"faults_unhandled",      {"lifecycle.process", "callbacks.process"}},
};
// clang-format on

TEST(Check, EachFixtureBreaksExactlyItsRules) {
    std::vector<std::string> words;
    for (const Row& row : kRows)
        words.push_back(fixture(row.kind));
    test::ToolRun run;
    const Json report = check_json(words, &run);
    EXPECT_EQ(run.exit_code, 1u);
    ASSERT_EQ(report.at("modules").size(), std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Json& module = report.at("modules")[i];
        EXPECT_EQ(failing_rules(module), kRows[i].rules)
            << "rogue_" << kRows[i].kind << ": " << module.dump(1);
    }
}

// A result that changes with the x87 unit's precision; an emulator's unit
// does not round to it, and the rule says it was not checked.
TEST(Check, ResultThatDependsOnPrecisionIsAWarning) {
    const Json report = check_json({fixture("depends_on_precision")});
    const Json& module = report.at("modules")[0];
    if (const std::string why = test::x87_single_precision_unlike_hardware(); !why.empty()) {
        EXPECT_EQ(failing_rules(module), std::set<std::string>{}) << module.dump(1);
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(failing_rules(module), std::set<std::string>{"callbacks.precision"})
        << module.dump(1);
}

// A panel is checked with every module it names.
TEST(Check, PanelAndEachModuleItNames) {
    const std::filesystem::path file = test::scratch_file("check.panel");
    std::ofstream(file, std::ios::binary) << "[panel]\nsize = 300, 200\n[gauges]\n"
                                          << fixture("none") << ", rogue, 0, 0\n"
                                          << fixture("list_loops") << ", rogue, 0, 0\n"
                                          << "no-such-module.gau, gauge, 0, 0\n";
    test::ToolRun run;
    const Json report = check_json({file.string()}, &run);
    EXPECT_EQ(run.exit_code, 1u);
    ASSERT_EQ(report.at("modules").size(), 3u) << report.dump(1);
    EXPECT_EQ(failing_rules(report.at("modules")[0]), std::set<std::string>{"panel.file"});
    EXPECT_NE(report.at("modules")[0].dump().find("line 6"), std::string::npos) << report.dump(1);
    EXPECT_EQ(failing_rules(report.at("modules")[1]), std::set<std::string>{});
    EXPECT_EQ(failing_rules(report.at("modules")[2]), std::set<std::string>{"records.tree"});
}

TEST(Check, FileThatIsNoModuleIsOneFinding) {
    const std::filesystem::path file = test::scratch_file("check-not-a-module.gau");
    std::ofstream(file, std::ios::binary) << "not a module";
    test::ToolRun run;
    const Json report = check_json({file.string()}, &run);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(failing_rules(report.at("modules")[0]), std::set<std::string>{"file.image"});
}

TEST(Check, SameSeedSameFindings) {
    const std::vector<std::string> words = {
        fixture("handler_faults"), fixture("callback_faults"), "--level", "2", "--seed", "12345"};
    const auto without_timing = [](Json report) {
        for (Json& module : report.at("modules")) {
            Json& findings = module.at("findings");
            findings.erase(
                std::remove_if(findings.begin(), findings.end(),
                               [](const Json& f) { return f.at("rule") == "callbacks.timing"; }),
                findings.end());
        }
        return report;
    };
    const Json first = without_timing(check_json(words));
    EXPECT_EQ(first.at("seed"), 12345);
    EXPECT_EQ(first, without_timing(check_json(words)));
}

TEST(Check, OurModulesPassLevelTwo) {
    std::vector<std::string> words;
    for (const char* file :
         {"ORV.Barowin.gau", "vd_epr.gau", "vd_low_oil_press.gau", "kestrum.gau"})
        words.push_back(test::module_file(file).string());
    words.insert(words.end(), {"--level", "2"});
    test::ToolRun run;
    const Json report = check_json(words, &run);
    EXPECT_EQ(run.exit_code, 0u);
    for (const Json& module : report.at("modules")) {
        EXPECT_EQ(module.at("errors"), 0) << module.dump(1);
        EXPECT_EQ(module.at("warnings"), 0) << module.dump(1);
    }
}

// What the names table does not know is a note, not a failure: the test
// gauge's own tokens are unnamed, the deliverables' all named.
TEST(Check, UnnamedNumbersAreNotes) {
    const Json report = check_json({fixture("none"), test::module_file("kestrum.gau").string()});
    const auto notes_of = [](const Json& module, const std::string& rule) {
        std::set<std::string> wheres;
        for (const Json& finding : module.at("findings"))
            if (finding.at("rule") == rule) {
                EXPECT_EQ(finding.at("severity"), "note") << finding.dump();
                wheres.insert(finding.at("message").get<std::string>());
            }
        return wheres;
    };
    const Json& rogue = report.at("modules").at(0);
    EXPECT_EQ(notes_of(rogue, "variables.names"),
              (std::set<std::string>{"variable token 21 is not one the host knows by name",
                                     "variable token 22 is not one the host knows by name"}))
        << rogue.dump(1);
    const Json& quadrant = report.at("modules").at(1);
    EXPECT_TRUE(notes_of(quadrant, "variables.names").empty()) << quadrant.dump(1);
    EXPECT_TRUE(notes_of(quadrant, "mouse.names").empty()) << quadrant.dump(1);
}

// An export the contract does not name is told of, but breaks nothing.
TEST(Check, OtherExportsAreNotes) {
    const Json report = check_json({fixture("wrong_kind_exports")});
    std::vector<std::string> notes;
    for (const Json& finding : report.at("modules").at(0).at("findings"))
        if (finding.at("rule") == "file.exports" && finding.at("severity") == "note")
            notes.push_back(finding.at("message").get<std::string>());
    EXPECT_EQ(notes,
              std::vector<std::string>{
                  "the module also exports rogue_function, which a host does not look for"})
        << report.dump(1);
}

TEST(Check, JunitFileHasACaseForEachRuleAndModule) {
    const std::filesystem::path xml = test::scratch_file("check-junit.xml");
    const test::ToolRun run =
        test::run_tool({"check", fixture("none"), fixture("list_loops"), "--junit", xml.string()});
    EXPECT_EQ(run.exit_code, 1u) << run.err;
    const std::string text = test::read_file(xml);
    ASSERT_TRUE(text.starts_with("<?xml")) << text;
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const std::size_t rules = count("<testcase ") / 2;
    EXPECT_GT(rules, 0u);
    EXPECT_EQ(count("<testsuite "), 2u);
    EXPECT_EQ(count("<failure "), 1u) << text;
    EXPECT_NE(text.find("name=\"records.tree\">\n      <failure"), std::string::npos) << text;
    EXPECT_EQ(count("<"), count(">")) << text;
}

} // namespace
