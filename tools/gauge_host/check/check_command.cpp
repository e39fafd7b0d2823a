#include "check_command.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "check/rules.h"
#include "gauge_source.h"
#include "output_file.h"
#include "panel_file.h"
#include "text_case.h"

namespace gauge_tool {

namespace {

using check::Finding;
using check::Group;
using check::Rule;
using check::Severity;

struct ModuleResult {
    std::filesystem::path path;
    std::string subject; // the file as the lines name it
    bool panel = false;
    std::vector<Finding> findings;
    // Each rule's time in seconds, as far as it ran.
    std::vector<std::pair<std::string, double>> seconds;
    // The groups that ran, and why the others did not.
    std::vector<Group> ran;
    std::string skipped_because;
};

int count(const ModuleResult& result, Severity severity, bool strict) {
    return static_cast<int>(
        std::count_if(result.findings.begin(), result.findings.end(), [&](const Finding& f) {
            return check::reported_severity(f, strict) == severity;
        }));
}

void add_process_finding(Group group, const std::string& what, ModuleResult& result) {
    const Rule& rule = *check::find_rule(check::process_rule(group));
    result.findings.push_back({std::string(rule.id), rule.severity, "", what});
}

bool is_error_of(const Finding& finding, Group group) {
    return finding.severity == Severity::error && check::find_rule(finding.rule)->group == group;
}

// Whether what a group found leaves its worker fit for the next group: a
// worker whose process the module ended, hung, damaged or shares with a
// thread of the module's is not used again.
bool leaves_worker_sound(const std::vector<Finding>& findings) {
    return std::none_of(findings.begin(), findings.end(), [](const Finding& f) {
        const Group group = check::find_rule(f.rule)->group;
        return f.rule == check::kThreadsRule ||
               (f.severity == Severity::error && f.rule == check::process_rule(group));
    });
}

// The rules of the records group whose errors leave nothing to run: the
// module does not load, its records cannot be walked, or its process died
// on the way (not at unload, which the group's work had done by then).
constexpr std::string_view kGateRules[] = {"module.load", "records.tree", "records.fields",
                                           "records.process"};

std::string first_error(const std::vector<Finding>& findings, Group group,
                        std::span<const std::string_view> only = {}) {
    for (const Finding& finding : findings)
        if (is_error_of(finding, group) && finding.where != "unload" &&
            (only.empty() || std::ranges::count(only, finding.rule)))
            return finding.rule + ": " + finding.message;
    return {};
}

// The file's rules in the tool; then the worker groups in one worker,
// while each group leaves it sound, each group within its deadline.
void check_module(ModuleResult& result, const check::CheckOptions& options) {
    const check::GroupResult file = check::run_group(Group::file, result.path, options);
    result.findings = file.findings;
    result.seconds = file.seconds;
    result.ran.push_back(Group::file);
    // A file the loader must not see, or one it refuses for what the file's
    // rules found: the other groups would only repeat it.
    if (std::string error = first_error(result.findings, Group::file); !error.empty()) {
        result.skipped_because = "the file's rules found it unusable (" + error + ")";
        return;
    }
    std::unique_ptr<GaugeSource> session;
    for (Group group : check::kWorkerGroups) {
        const protocol::CheckRequest request{utf8_of(result.path.wstring()),
                                             std::string(check::group_name(group)), options.level,
                                             options.seed};
        result.ran.push_back(group);
        try {
            if (!session) {
                session = std::make_unique<GaugeSource>(result.subject, false);
                session->cap_answers(check::group_deadline(options.level));
            }
            check::GroupResult answer = session->call(request);
            std::ranges::move(answer.seconds, std::back_inserter(result.seconds));
            if (!leaves_worker_sound(answer.findings))
                session.reset();
            std::ranges::move(answer.findings, std::back_inserter(result.findings));
        } catch (const host::HostError& error) {
            add_process_finding(group, error.what(), result);
            session.reset();
        }
        // A module that does not load, or records a host cannot walk: running
        // the gauge would only fault on them again.
        if (group == Group::records)
            if (std::string error = first_error(result.findings, Group::records, kGateRules);
                !error.empty()) {
                result.skipped_because = "the records group found them unusable (" + error + ")";
                break;
            }
    }
    if (session)
        try {
            session->quit();
        } catch (const host::HostError& error) {
            add_process_finding(result.ran.back(), error.what(), result);
        }
}

// Grouped by rule, in table order; a rule's findings as they came, each
// once (every group's calls may break the convention alike).
void sort_findings(ModuleResult& result) {
    std::vector<Finding> unique;
    for (Finding& finding : result.findings)
        if (std::none_of(unique.begin(), unique.end(), [&](const Finding& seen) {
                return seen.rule == finding.rule && seen.where == finding.where &&
                       seen.message == finding.message;
            }))
            unique.push_back(std::move(finding));
    std::stable_sort(unique.begin(), unique.end(), [](const Finding& a, const Finding& b) {
        return check::find_rule(a.rule) < check::find_rule(b.rule);
    });
    result.findings = std::move(unique);
}

// Every *.gau file of a folder, by name.
std::vector<std::filesystem::path> folder_modules(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error) &&
            host::lower(entry.path().extension().string()) == ".gau")
            files.push_back(entry.path());
    if (error)
        throw host::HostError("cannot read the folder " + display_path(folder) + ": " +
                              error.message());
    if (files.empty())
        throw UsageError("the folder " + display_path(folder) + " holds no *.gau module");
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<ModuleResult> results_to_check(const std::vector<std::string>& operands) {
    std::vector<std::filesystem::path> files;
    const auto add_file = [&](const std::filesystem::path& file) {
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    };
    for (const std::string& operand : operands) {
        const std::filesystem::path file = path_of(operand);
        if (std::error_code error; std::filesystem::is_directory(file, error)) {
            for (const std::filesystem::path& module : folder_modules(file))
                add_file(module);
            continue;
        }
        add_file(file);
        // A panel, then each module it names that exists.
        if (host::is_panel_file(file))
            try {
                for (const host::PanelGaugeLine& gauge : host::read_panel_file(file).gauges)
                    if (std::error_code error;
                        std::filesystem::is_regular_file(gauge.module_file, error))
                        add_file(gauge.module_file);
            } catch (const host::PanelFileError&) {
                // panel.file tells of it
            }
    }
    std::vector<ModuleResult> results(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        results[i].path = files[i];
        results[i].subject = display_path(files[i]);
        results[i].panel = host::is_panel_file(files[i]);
    }
    return results;
}

// At most as many modules at once as the machine has cores, each in a
// worker of its own.
std::vector<ModuleResult> check_modules(const std::vector<std::string>& operands,
                                        const check::CheckOptions& options) {
    std::vector<ModuleResult> results = results_to_check(operands);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < results.size();) {
            ModuleResult& result = results[i];
            if (result.panel) {
                const check::GroupResult panel =
                    check::run_group(Group::panel, result.path, options);
                result.findings = panel.findings;
                result.seconds = panel.seconds;
                result.ran.push_back(Group::panel);
            } else {
                check_module(result, options);
            }
            sort_findings(result);
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < std::min(cores, results.size()); ++i)
        threads.emplace_back(work);
    work();
    threads.clear();
    return results;
}

std::string count_text(int count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

std::string summary(const ModuleResult& result, bool strict) {
    return count_text(count(result, Severity::error, strict), "error") + ", " +
           count_text(count(result, Severity::warning, strict), "warning") + ", " +
           count_text(count(result, Severity::note, strict), "note");
}

std::string severity_of(const Finding& finding, bool strict) {
    return std::string(check::severity_name(check::reported_severity(finding, strict)));
}

std::string finding_text(const Finding& finding) {
    return (finding.where.empty() ? "" : finding.where + ": ") + finding.message +
           (finding.measure.empty() ? "" : " (" + finding.measure + ")");
}

void print_text(const std::vector<ModuleResult>& results, const check::CheckOptions& options,
                bool strict) {
    std::printf("check at level %d, seed %llu%s\n", options.level,
                static_cast<unsigned long long>(options.seed), strict ? ", strict" : "");
    for (const ModuleResult& result : results) {
        std::printf("%s: %s\n", result.subject.c_str(), summary(result, strict).c_str());
        std::string_view rule;
        for (const Finding& finding : result.findings) {
            if (finding.rule != rule) {
                rule = finding.rule;
                std::printf("  %s (%s)\n", finding.rule.c_str(),
                            severity_of(finding, strict).c_str());
            }
            std::printf("    %s\n", finding_text(finding).c_str());
        }
        if (!result.skipped_because.empty())
            std::printf("  not run further: %s\n", result.skipped_because.c_str());
    }
}

Report json_report(const std::vector<ModuleResult>& results, const check::CheckOptions& options,
                   bool strict) {
    Report report = Report::object();
    report["level"] = options.level;
    report["seed"] = options.seed;
    report["strict"] = strict;
    Report modules = Report::array();
    for (const ModuleResult& result : results) {
        Report module = Report::object();
        module["file"] = result.subject;
        module["errors"] = count(result, Severity::error, strict);
        module["warnings"] = count(result, Severity::warning, strict);
        module["notes"] = count(result, Severity::note, strict);
        Report findings = Report::array();
        for (const Finding& finding : result.findings) {
            Report entry = check::finding_report(finding);
            entry["severity"] = severity_of(finding, strict);
            findings.push_back(std::move(entry));
        }
        module["findings"] = std::move(findings);
        if (!result.skipped_because.empty())
            module["not_run"] = result.skipped_because;
        modules.push_back(std::move(module));
    }
    report["modules"] = std::move(modules);
    return report;
}

// The file's name with no dot in it, which a CI server would take for a
// package separator.
std::string class_name(const std::filesystem::path& file) {
    std::string name = utf8_of(file.filename().wstring());
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// Whether the rule ran for the module: its group ran (the observed rules
// with any worker group).
bool rule_ran(const Rule& rule, const ModuleResult& result) {
    const auto ran = [&](Group group) {
        return std::find(result.ran.begin(), result.ran.end(), group) != result.ran.end();
    };
    if (rule.group == Group::observed)
        return std::ranges::any_of(check::kWorkerGroups, ran);
    return ran(rule.group);
}

// One test case for each rule and module: an error or a warning fails it,
// notes are its output, and a rule that did not run is skipped, with why.
std::string junit_xml(const std::vector<ModuleResult>& results, bool strict) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"gauge-host check\">\n";
    for (const ModuleResult& result : results) {
        std::string cases;
        int tests = 0;
        int failures = 0;
        int skipped = 0;
        double total = 0;
        for (const Rule& rule : check::rules()) {
            if ((rule.group == Group::panel) != result.panel)
                continue;
            ++tests;
            double seconds = 0;
            for (const auto& [id, spent] : result.seconds)
                if (id == rule.id)
                    seconds += spent;
            total += seconds;
            char time[32];
            std::snprintf(time, sizeof time, "%.3f", seconds);
            cases += "    <testcase classname=\"" + xml_escaped(class_name(result.path)) +
                     "\" name=\"" + xml_escaped(rule.id) + "\" time=\"" + time + "\">\n";
            if (!rule_ran(rule, result)) {
                ++skipped;
                cases += "      <skipped message=\"" + xml_escaped(result.skipped_because) +
                         "\"/>\n    </testcase>\n";
                continue;
            }
            std::string failure;
            std::string output;
            for (const Finding& finding : result.findings) {
                if (finding.rule != rule.id)
                    continue;
                const std::string line = finding_text(finding) + "\n";
                (check::reported_severity(finding, strict) == Severity::note ? output : failure) +=
                    line;
            }
            if (!failure.empty()) {
                ++failures;
                cases += "      <failure type=\"" +
                         severity_of(Finding{std::string(rule.id), rule.severity}, strict) +
                         "\" message=\"" + xml_escaped(failure.substr(0, failure.find('\n'))) +
                         "\">" + xml_escaped(failure) + "</failure>\n";
            }
            if (!output.empty())
                cases += "      <system-out>" + xml_escaped(output) + "</system-out>\n";
            cases += "    </testcase>\n";
        }
        char time[32];
        std::snprintf(time, sizeof time, "%.3f", total);
        xml += "  <testsuite name=\"" + xml_escaped(result.subject) + "\" tests=\"" +
               std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
               "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + time +
               "\">\n" + cases + "  </testsuite>\n";
    }
    return xml + "</testsuites>\n";
}

} // namespace

std::string xml_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control characters other than tab and line ends are not XML.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += "?";
            else
                out += c;
        }
    }
    return out;
}

std::string check_rules_help() {
    std::string text = "Rules (id, severity, what it checks):\n";
    for (const Rule& rule : check::rules()) {
        char head[96];
        std::snprintf(head, sizeof head, "  %-19s %-30s ", std::string(rule.id).c_str(),
                      check::severity_text(rule).c_str());
        text += head + std::string(rule.what) + "\n";
    }
    return text;
}

int run_check(const Arguments& arguments) {
    const check::CheckOptions options{arguments.level, arguments.seed};
    std::optional<std::filesystem::path> junit;
    if (arguments.junit)
        junit = path_of(*arguments.junit); // refused before any work when it cannot be written
    const std::vector<ModuleResult> results = check_modules(arguments.positional, options);
    if (arguments.json)
        print(json_report(results, options, arguments.strict), true);
    else
        print_text(results, options, arguments.strict);
    if (junit) {
        const std::string xml = junit_xml(results, arguments.strict);
        host::write_whole_file(*junit,
                               {reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()});
    }
    const bool failed = std::any_of(results.begin(), results.end(), [&](const ModuleResult& r) {
        return count(r, Severity::error, arguments.strict) > 0;
    });
    return failed ? 1 : 0;
}

} // namespace gauge_tool
