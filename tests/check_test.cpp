// `gauge-host check` through the tool: one table of fixtures, each found by
// exactly the rules it breaks, every rule broken by one of them; what
// --strict changes; modules that wreck or hang their worker, and damaged
// files, each still given a verdict; a seed replays the same findings; a
// folder is checked module by module; and the four gauges pass --strict at
// level 2.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_modules.h"
#include "tool_runs.h"

namespace {

using Json = nlohmann::json;

// A whole table of modules, some of which hang their worker until the
// check ends it: generous, and the same on every machine.
constexpr DWORD kTableLimitMs = 1800 * 1000;

// rogue_* from tests/fixtures/rogue_gauge.cpp, contract_* from
// tests/fixtures/contract_gauge.cpp.
std::string fixture(const std::string& name) {
    return test::fixture_module(name + ".gau").string();
}

// The rule ids of the findings that are errors or warnings, each once.
std::set<std::string> failing_rules(const Json& module) {
    std::set<std::string> rules;
    for (const Json& finding : module.at("findings"))
        if (finding.at("severity") != "note")
            rules.insert(finding.at("rule").get<std::string>());
    return rules;
}

Json check_json(std::vector<std::string> words, test::ToolRun* out = nullptr,
                DWORD limit_ms = 120000) {
    words.insert(words.begin(), "check");
    words.push_back("--json");
    const test::ToolRun run = test::run_tool(words, limit_ms);
    if (out)
        *out = run;
    // Wine may print a line of its own for a worker that faults.
    EXPECT_EQ(run.err.find("gauge-host:"), std::string::npos) << run.err;
    return Json::parse(run.out);
}

struct Row {
    const char* fixture;
    std::set<std::string> rules;
};

// Each fixture and the rules it breaks, checked with --strict, so that every
// breach of the contract is an error. A rule is broken by one fixture, or
// by a few where each shows a case the others do not.
// clang-format off
const Row kRows[] = {
    {"contract_none",                {}},
    {"rogue_none",                   {}},
    {"contract_hardening",           {"file.hardening"}},
    {"rogue_no_exports",             {"file.exports"}},
    {"rogue_read_only_export",       {"file.exports"}},
    {"rogue_wrong_kind_exports",     {"file.exports", "file.otherexports"}},
    {"rogue_wrong_linkage_id",       {"file.linkage"}},
    {"contract_tables_open",         {"file.linkage"}},
    {"rogue_wrong_header_version",   {"file.header"}},
    {"contract_zero_words",          {"file.zerowords"}},
    {"rogue_null_routine",           {"module.load"}},
    {"rogue_list_loops",             {"records.tree"}},
    {"rogue_dangling_element_list",  {"records.tree"}},
    {"rogue_dangling_callback",      {"records.fields"}},
    {"rogue_dangling_needle_table",  {"records.fields"}},
    {"rogue_absurd_text",            {"records.fields"}},
    {"contract_element_fields",      {"records.elements"}},
    {"rogue_lacks_bitmap",           {"records.bitmaps"}},
    {"rogue_sets_host_bytes",        {"records.hostbytes"}},
    {"contract_import_host_word",    {"records.hostbytes"}},
    {"contract_root_placed",         {"records.root"}},
    {"contract_version_two",         {"records.version"}},
    {"contract_no_version",          {"records.version"}},
    {"rogue_callback_faults",        {"lifecycle.runs"}},
    {"rogue_far_overrun",            {"lifecycle.runs"}},
    {"rogue_terminates",             {"lifecycle.runs"}},
    {"contract_slow_callbacks",      {"lifecycle.runs"}},
    {"contract_forwards_wrong",      {"lifecycle.forwards"}},
    {"contract_keeps_pointers",      {"lifecycle.rereads"}},
    {"contract_refuses_threads",     {"module.entry"}},
    {"rogue_init_calls_host",        {"module.routines", "events.handlers"}},
    {"rogue_leaks_gdi",              {"lifecycle.growth"}},
    {"contract_allocates",           {"module.allocations"}},
    {"rogue_mouse_list_never_ends",  {"mouse.list"}},
    {"contract_mouse_calls",         {"mouse.list"}},
    {"contract_mouse_rows",          {"mouse.rows"}},
    {"contract_faults_at_unload",    {"records.process", "lifecycle.process", "callbacks.process"}},
    {"rogue_faults_unhandled",       {"lifecycle.process", "callbacks.process"}},
    {"contract_closes_handles",      {"lifecycle.process", "callbacks.process"}},
    {"contract_holds_heap_lock",     {"lifecycle.process", "callbacks.process"}},
    {"rogue_faults_on_nan",          {"callbacks.sweep"}},
    {"rogue_handler_faults",         {"handlers.sweep"}},
    {"contract_handler_floods",      {"handlers.sweep"}},
    {"contract_handler_returns_one", {"handlers.result"}},
    {"rogue_leaves_dial",            {"callbacks.range"}},
    {"contract_icon_beyond",         {"callbacks.range"}},
    {"rogue_unterminated",           {"callbacks.textend"}},
    {"rogue_assumes_aligned_stack",  {"callbacks.stack"}},
    {"rogue_unmasks_x87",            {"convention.kept"}},
    {"rogue_unmasks_mxcsr",          {"convention.kept"}},
    {"rogue_sets_direction_flag",    {"convention.kept"}},
    {"rogue_clobbers_registers",     {"convention.kept"}},
    {"rogue_changes_ebp",            {"convention.kept"}},
    {"rogue_keeps_arguments",        {"convention.kept"}},
    {"rogue_leaves_x87_values",      {"convention.kept"}},
    {"contract_writes_record",       {"module.writes"}},
    {"contract_draw_sends_event",    {"events.handlers"}},
    {"contract_starts_thread",       {"module.threads"}},
};
// clang-format on

// Rules whose fixtures the tests below make or judge apart from the table:
// a file that is no module, a panel, a result that depends on the x87
// unit's precision, and what the names table does not know or the machine
// measures (notes).
const std::set<std::string> kRulesTestedApart = {
    "file.image",  "panel.file",      "callbacks.precision",
    "mouse.names", "variables.names", "callbacks.timing",
};

// The rules as the tool's help lists them.
std::vector<std::string> tool_rules() {
    const std::string help = test::run_tool({"check", "--help"}).out;
    const std::regex row(R"(\n  ([a-z]+\.[a-z]+) +(error|warning|note))");
    std::vector<std::string> ids;
    for (std::sregex_iterator it(help.begin(), help.end(), row), end; it != end; ++it)
        ids.push_back((*it)[1].str());
    return ids;
}

TEST(Check, EachFixtureBreaksExactlyItsRules) {
    std::vector<std::string> words;
    for (const Row& row : kRows)
        words.push_back(fixture(row.fixture));
    words.push_back("--strict");
    test::ToolRun run;
    const Json report = check_json(words, &run, kTableLimitMs);
    EXPECT_EQ(run.exit_code, 1u);
    ASSERT_EQ(report.at("modules").size(), std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Json& module = report.at("modules")[i];
        EXPECT_EQ(failing_rules(module), kRows[i].rules)
            << kRows[i].fixture << ": " << module.dump(1);
    }
}

// A rule that no fixture breaks would pass every test, however wrong.
TEST(Check, EveryRuleHasAFixture) {
    std::set<std::string> broken = kRulesTestedApart;
    for (const Row& row : kRows)
        broken.insert(row.rules.begin(), row.rules.end());
    const std::vector<std::string> rules = tool_rules();
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(broken, std::set<std::string>(rules.begin(), rules.end()));
}

// What a host does not rely on, or what only this family keeps, is a
// warning or a note without --strict: the module passes.
TEST(Check, StrictMakesEveryBreachAnError) {
    const std::vector<std::string> files = {fixture("contract_zero_words"),
                                            fixture("contract_element_fields")};
    test::ToolRun lenient;
    const Json without = check_json(files, &lenient);
    EXPECT_EQ(lenient.exit_code, 0u) << lenient.out;
    const auto severities = [](const Json& module, const std::string& rule) {
        std::set<std::string> found;
        for (const Json& finding : module.at("findings"))
            if (finding.at("rule") == rule)
                found.insert(finding.at("severity").get<std::string>());
        return found;
    };
    EXPECT_EQ(severities(without.at("modules")[0], "file.zerowords"),
              std::set<std::string>{"note"});
    EXPECT_EQ(severities(without.at("modules")[1], "records.elements"),
              std::set<std::string>{"warning"});
    std::vector<std::string> strict_words = files;
    strict_words.push_back("--strict");
    test::ToolRun strict;
    const Json with = check_json(strict_words, &strict);
    EXPECT_EQ(strict.exit_code, 1u);
    EXPECT_EQ(severities(with.at("modules")[0], "file.zerowords"), std::set<std::string>{"error"});
    EXPECT_EQ(severities(with.at("modules")[1], "records.elements"),
              std::set<std::string>{"error"});
}

// Without --strict, what any host relies on is an error: the calls the
// routines make, the pointers read afresh, the records unwritten, events
// from handlers only, no thread, the words that end the tables, and the
// calling convention (which the other commands repair and warn of); what
// the contract asks but a host need not rely on is a warning, and what this
// family keeps a note. Each case a fixture shows is told.
TEST(Check, EachCaseIsToldAtItsSeverityWithoutStrict) {
    struct Case {
        const char* fixture;
        const char* rule;
        const char* severity;
        std::vector<std::string> told; // each in a finding's "where: message"
    };
    const std::vector<Case> cases = {
        {"contract_forwards_wrong",
         "lifecycle.forwards",
         "error",
         {"gauge_query: it made no list_query", "it made no list_install",
          "gauge_update: it made no list_update", "gauge_generate(0xFFFFFFFF): it made no"}},
        {"contract_keeps_pointers",
         "lifecycle.rereads",
         "error",
         {"gauge_query: it made list_query", "gauge_draw: it made list_plot",
          "keeps the table's address"}},
        {"contract_writes_record", "module.writes", "error", {"the callback of the needle"}},
        {"contract_draw_sends_event",
         "events.handlers",
         "error",
         {"the gauge_draw routine sent event"}},
        {"contract_starts_thread", "module.threads", "error", {"a thread started at"}},
        {"rogue_clobbers_registers",
         "convention.kept",
         "error",
         {"left EBX", "left ESI", "left EDI"}},
        {"rogue_keeps_arguments", "convention.kept", "error", {"does not remove its arguments"}},
        {"rogue_sets_direction_flag", "convention.kept", "error", {"direction flag"}},
        {"contract_tables_open",
         "file.linkage",
         "error",
         {"the word at offset 8 is 0xF", "does not end with a 0 word"}},
        {"contract_element_fields",
         "records.elements",
         "warning",
         {"names the gauge header at", "resource id is -1"}},
        {"contract_mouse_rows",
         "mouse.rows",
         "warning",
         {"outermost group's box", "cursor id 9, not -1", "both an event and a handler"}},
        {"contract_zero_words",
         "file.zerowords",
         "note",
         {"offset 12 of ImportTable", "offset 12 of Linkage", "a second gauge header",
          "offset 40 of the gauge header", "offset 60 of the gauge header"}},
        {"contract_root_placed",
         "records.root",
         "note",
         {"lies at (30, 40)", "offset is (1, 1)", "shows bitmap 8192", "has a failure list"}},
        {"contract_version_two",
         "records.version",
         "note",
         {"file version is 2.0.0.0", "product version is 2.0.0.0", "description reads"}},
        {"contract_no_version", "records.version", "note", {"has no version resource"}},
    };
    std::vector<std::string> files;
    for (const Case& each : cases)
        files.push_back(fixture(each.fixture));
    test::ToolRun run;
    const Json report = check_json(files, &run, kTableLimitMs);
    EXPECT_EQ(run.exit_code, 1u);
    ASSERT_EQ(report.at("modules").size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json& module = report.at("modules")[i];
        std::set<std::string> severities;
        std::string texts;
        for (const Json& finding : module.at("findings"))
            if (finding.at("rule") == cases[i].rule) {
                severities.insert(finding.at("severity").get<std::string>());
                texts += finding.at("where").get<std::string>() + ": " +
                         finding.at("message").get<std::string>() + "\n";
            }
        EXPECT_EQ(severities, std::set<std::string>{cases[i].severity})
            << cases[i].fixture << ": " << module.dump(1);
        for (const std::string& told : cases[i].told)
            EXPECT_NE(texts.find(told), std::string::npos) << cases[i].fixture << ": " << texts;
    }
}

// Each of the hardening rule's cases on its own: no relocation, no
// no-execute data, a section both writable and executable.
TEST(Check, HardeningTellsEachCase) {
    const Json report = check_json({fixture("contract_hardening")});
    std::vector<std::string> messages;
    for (const Json& finding : report.at("modules")[0].at("findings"))
        if (finding.at("rule") == "file.hardening")
            messages.push_back(finding.at("where").get<std::string>() + ": " +
                               finding.at("message").get<std::string>());
    ASSERT_EQ(messages.size(), 3u) << report.dump(1);
    EXPECT_NE(messages[0].find("DYNAMIC_BASE"), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("NX_COMPAT"), std::string::npos) << messages[1];
    EXPECT_EQ(messages[2].rfind("section .wxcode:", 0), 0u) << messages[2];
}

// A result that changes with the x87 unit's precision; an emulator's unit
// does not round to it, and the rule says it was not checked.
TEST(Check, ResultThatDependsOnPrecisionIsAWarning) {
    const Json report = check_json({fixture("rogue_depends_on_precision")});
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
                                          << fixture("rogue_none") << ", rogue, 0, 0\n"
                                          << fixture("rogue_list_loops") << ", rogue, 0, 0\n"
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

// A section header that claims 0xFFFF bytes of raw data, in each section of
// a real module in turn: each copy gets its verdict, judged from bounded
// reads of the headers.
TEST(Check, SectionsClaimingTooMuchDataGetAVerdict) {
    const std::vector<unsigned char> original = [] {
        std::ifstream in(test::module_file("vd_epr.gau"), std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
    }();
    const auto dword = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, original.data() + at, 4);
        return value;
    };
    const std::size_t pe = dword(0x3C);
    const std::size_t sections = original[pe + 6] | (original[pe + 7] << 8);
    const std::size_t table = pe + 24 + (original[pe + 20] | (original[pe + 21] << 8));
    std::vector<std::string> files;
    for (std::size_t i = 0; i < sections; ++i) {
        std::vector<unsigned char> copy = original;
        const std::uint32_t claimed = 0xFFFF;
        std::memcpy(copy.data() + table + 40 * i + 16, &claimed, 4); // SizeOfRawData
        const std::filesystem::path file =
            test::scratch_file("check-raw-size-" + std::to_string(i) + ".gau");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(copy.data()), std::streamsize(copy.size()));
        files.push_back(file.string());
    }
    test::ToolRun run;
    const Json report = check_json(files, &run, kTableLimitMs);
    EXPECT_LE(run.exit_code, 1u) << run.err;
    EXPECT_EQ(report.at("modules").size(), files.size());
}

TEST(Check, SameSeedSameFindings) {
    const std::vector<std::string> words = {fixture("rogue_handler_faults"),
                                            fixture("rogue_callback_faults"),
                                            "--level",
                                            "2",
                                            "--seed",
                                            "12345"};
    // What this machine measured is told beside a finding, not in it.
    const auto without_measures = [](Json report) {
        for (Json& module : report.at("modules"))
            for (Json& finding : module.at("findings"))
                finding.erase("measure");
        return report;
    };
    const Json first = without_measures(check_json(words));
    EXPECT_EQ(first.at("seed"), 12345);
    EXPECT_EQ(first, without_measures(check_json(words)));
}

TEST(Check, OurModulesPassStrictAtLevelTwo) {
    std::vector<std::string> words;
    for (const char* file :
         {"ORV.Barowin.gau", "vd_epr.gau", "vd_low_oil_press.gau", "kestrum.gau"})
        words.push_back(test::module_file(file).string());
    words.insert(words.end(), {"--level", "2", "--strict"});
    test::ToolRun run;
    const Json report = check_json(words, &run, kTableLimitMs);
    EXPECT_EQ(run.exit_code, 0u);
    for (const Json& module : report.at("modules")) {
        EXPECT_EQ(module.at("errors"), 0) << module.dump(1);
        EXPECT_EQ(module.at("warnings"), 0) << module.dump(1);
    }
}

// A folder is checked module by module, in the order of their names.
TEST(Check, FolderOfModules) {
    const std::filesystem::path folder = test::scratch_file("check-folder");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(fixture("rogue_none"), folder / "b.gau");
    std::filesystem::copy_file(fixture("rogue_list_loops"), folder / "a.GAU");
    std::ofstream(folder / "notes.txt") << "not a module";
    test::ToolRun run;
    const Json report = check_json({folder.string()}, &run);
    EXPECT_EQ(run.exit_code, 1u);
    ASSERT_EQ(report.at("modules").size(), 2u) << report.dump(1);
    EXPECT_EQ(failing_rules(report.at("modules")[0]), std::set<std::string>{"records.tree"});
    EXPECT_EQ(failing_rules(report.at("modules")[1]), std::set<std::string>{});
    const std::filesystem::path empty = test::scratch_file("check-empty-folder");
    std::filesystem::create_directories(empty);
    EXPECT_EQ(test::run_tool({"check", empty.string()}).exit_code, 2u);
}

// What the names table does not know is a note, not a failure: the test
// gauge's own tokens are unnamed, the deliverables' all named; an unknown
// cursor, event or help id is a note too.
TEST(Check, UnnamedNumbersAreNotes) {
    const Json report =
        check_json({fixture("rogue_none"), test::module_file("kestrum.gau").string(),
                    fixture("contract_mouse_rows")});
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
    EXPECT_EQ(notes_of(report.at("modules").at(2), "mouse.names"),
              std::set<std::string>{"cursor id 9 is not one the host knows by name"});
    for (const Json& module : report.at("modules"))
        EXPECT_EQ(notes_of(module, "callbacks.timing").size(), 1u) << module.dump(1);
}

// An export the contract does not name is told of, and breaks the contract
// only under --strict.
TEST(Check, OtherExportsAreNotes) {
    const Json report = check_json({fixture("rogue_wrong_kind_exports")});
    std::vector<std::string> notes;
    for (const Json& finding : report.at("modules").at(0).at("findings"))
        if (finding.at("rule") == "file.otherexports" && finding.at("severity") == "note")
            notes.push_back(finding.at("message").get<std::string>());
    EXPECT_EQ(notes,
              std::vector<std::string>{
                  "the module also exports rogue_function, which a host does not look for"})
        << report.dump(1);
}

// An output that cannot be written is bad usage, told before any module is
// checked.
TEST(Check, UnwritableJunitFileIsBadUsage) {
    const std::filesystem::path nowhere = test::scratch_file("no-such-folder") / "check.xml";
    const test::ToolRun run =
        test::run_tool({"check", fixture("rogue_none"), "--junit", nowhere.string()});
    EXPECT_EQ(run.exit_code, 2u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--junit"), std::string::npos) << run.err;
}

} // namespace
