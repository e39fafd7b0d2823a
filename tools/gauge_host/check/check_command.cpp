#include "check_command.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "check/rules.h"
#include "gauge_source.h"
#include "panel_file.h"

namespace gauge_tool {

namespace {

using check::Finding;
using check::Group;
using check::Rule;
using check::Severity;

struct ModuleResult {
    std::filesystem::path path;
    std::string subject; // the file as the lines name it
    std::vector<Finding> findings;
    int count(Severity severity) const {
        return static_cast<int>(
            std::count_if(findings.begin(), findings.end(),
                          [&](const Finding& f) { return f.severity == severity; }));
    }
};

struct ModuleCheck {
    std::filesystem::path file;
    ModuleResult result;
    bool loadable = true;
    std::unique_ptr<GaugeSource> worker; // of the group that runs
};

void add_process_finding(Group group, const std::string& what, ModuleResult& result) {
    const Rule& rule = *check::find_rule(check::process_rule(group));
    result.findings.push_back({std::string(rule.id), rule.severity, "", what});
}

// One group of rules on every module at once, each module in a worker of
// its own: a module that kills its worker is a finding of the group's
// process rule, and the check goes on.
void run_worker_group(Group group, const check::CheckOptions& options,
                      std::vector<ModuleCheck>& modules) {
    for (ModuleCheck& module : modules) {
        if (!module.loadable)
            continue;
        const protocol::CheckRequest request{utf8_of(module.file.wstring()),
                                             std::string(check::group_name(group)), options.level,
                                             options.seed};
        try {
            module.worker = std::make_unique<GaugeSource>(module.result.subject, false);
            module.worker->send(request);
        } catch (const host::HostError& error) {
            add_process_finding(group, error.what(), module.result);
            module.worker.reset();
        }
    }
    for (ModuleCheck& module : modules) {
        if (!module.worker)
            continue;
        try {
            for (check::Finding& finding :
                 module.worker->receive<protocol::CheckRequest>().findings)
                module.result.findings.push_back(std::move(finding));
            module.worker->quit();
        } catch (const host::HostError& error) {
            add_process_finding(group, error.what(), module.result);
        }
        module.worker.reset();
    }
}

std::vector<ModuleResult> check_modules(const std::vector<std::string>& operands,
                                        const check::CheckOptions& options) {
    std::vector<std::filesystem::path> files;
    const auto add_file = [&](const std::filesystem::path& file) {
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    };
    for (const std::string& operand : operands) {
        const std::filesystem::path file = path_of(operand);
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
    std::vector<ModuleCheck> modules;
    for (const std::filesystem::path& file : files) {
        ModuleCheck& module = modules.emplace_back();
        module.file = file;
        module.result.path = file;
        module.result.subject = display_path(module.file);
        if (host::is_panel_file(file)) {
            module.result.findings = check::run_group(Group::panel, file, options);
            module.loadable = false;
            continue;
        }
        module.result.findings = check::run_group(Group::file, module.file, options);
        // A file the loader must not see, or one it refuses for what the
        // file's rules found: the other groups would only repeat it.
        module.loadable = std::none_of(module.result.findings.begin(), module.result.findings.end(),
                                       [](const Finding& f) {
                                           return f.severity == Severity::error &&
                                                  check::find_rule(f.rule)->group == Group::file;
                                       });
    }
    for (Group group : {Group::records, Group::lifecycle, Group::callbacks}) {
        run_worker_group(group, options, modules);
        // Records a host cannot walk: running the gauge would only fault on them again.
        for (ModuleCheck& module : modules)
            module.loadable =
                module.loadable &&
                std::none_of(module.result.findings.begin(), module.result.findings.end(),
                             [](const Finding& f) {
                                 return f.severity == Severity::error &&
                                        f.rule != "records.bitmaps" &&
                                        check::find_rule(f.rule)->group == Group::records;
                             });
    }
    std::vector<ModuleResult> results;
    for (ModuleCheck& module : modules) {
        // Grouped by rule, in table order; a rule's findings as they came,
        // each once (every group's calls may break the convention alike).
        std::vector<Finding>& findings = module.result.findings;
        std::vector<Finding> unique;
        for (Finding& finding : findings)
            if (std::none_of(unique.begin(), unique.end(), [&](const Finding& seen) {
                    return seen.rule == finding.rule && seen.where == finding.where &&
                           seen.message == finding.message;
                }))
                unique.push_back(std::move(finding));
        findings = std::move(unique);
        std::stable_sort(module.result.findings.begin(), module.result.findings.end(),
                         [](const Finding& a, const Finding& b) {
                             return check::find_rule(a.rule) < check::find_rule(b.rule);
                         });
        results.push_back(std::move(module.result));
    }
    return results;
}

std::string count_text(int count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

std::string summary(const ModuleResult& result) {
    return count_text(result.count(Severity::error), "error") + ", " +
           count_text(result.count(Severity::warning), "warning") + ", " +
           count_text(result.count(Severity::note), "note");
}

void print_text(const std::vector<ModuleResult>& results, const check::CheckOptions& options) {
    std::printf("check at level %d, seed %llu\n", options.level,
                static_cast<unsigned long long>(options.seed));
    for (const ModuleResult& result : results) {
        std::printf("%s: %s\n", result.subject.c_str(), summary(result).c_str());
        std::string_view rule;
        for (const Finding& finding : result.findings) {
            if (finding.rule != rule) {
                rule = finding.rule;
                std::printf("  %s (%s)\n", finding.rule.c_str(),
                            std::string(check::severity_name(finding.severity)).c_str());
            }
            std::printf("    %s%s%s\n", finding.where.c_str(), finding.where.empty() ? "" : ": ",
                        finding.message.c_str());
        }
    }
}

Report json_report(const std::vector<ModuleResult>& results, const check::CheckOptions& options) {
    Report report = Report::object();
    report["level"] = options.level;
    report["seed"] = options.seed;
    Report modules = Report::array();
    for (const ModuleResult& result : results) {
        Report module = Report::object();
        module["file"] = result.subject;
        module["errors"] = result.count(Severity::error);
        module["warnings"] = result.count(Severity::warning);
        module["notes"] = result.count(Severity::note);
        Report findings = Report::array();
        for (const Finding& finding : result.findings)
            findings.push_back(check::finding_report(finding));
        module["findings"] = std::move(findings);
        modules.push_back(std::move(module));
    }
    report["modules"] = std::move(modules);
    return report;
}

// One test case for each rule that ran and each module; an error or a
// warning fails it, notes are its output.
std::string junit_xml(const std::vector<ModuleResult>& results, int level) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"gauge-host check\">\n";
    for (const ModuleResult& result : results) {
        std::string cases;
        int tests = 0;
        int failures = 0;
        for (const Rule& rule : check::rules()) {
            if (rule.level > level ||
                (rule.group == Group::panel) != host::is_panel_file(result.path))
                continue;
            ++tests;
            std::string failure;
            std::string output;
            for (const Finding& finding : result.findings) {
                if (finding.rule != rule.id)
                    continue;
                const std::string line =
                    (finding.where.empty() ? "" : finding.where + ": ") + finding.message + "\n";
                (finding.severity == Severity::note ? output : failure) += line;
            }
            cases += "    <testcase classname=\"" + xml_escaped(result.subject) + "\" name=\"" +
                     xml_escaped(rule.id) + "\">\n";
            if (!failure.empty()) {
                ++failures;
                cases += "      <failure type=\"" +
                         std::string(check::severity_name(rule.severity)) + "\" message=\"" +
                         xml_escaped(failure.substr(0, failure.find('\n'))) + "\">" +
                         xml_escaped(failure) + "</failure>\n";
            }
            if (!output.empty())
                cases += "      <system-out>" + xml_escaped(output) + "</system-out>\n";
            cases += "    </testcase>\n";
        }
        xml += "  <testsuite name=\"" + xml_escaped(result.subject) + "\" tests=\"" +
               std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
               "\" errors=\"0\">\n" + cases + "  </testsuite>\n";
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
    std::string text = "Rules (id, severity, least level, what it checks):\n";
    for (const Rule& rule : check::rules()) {
        char head[96];
        std::snprintf(head, sizeof head, "  %-18s %-8s %d  ", std::string(rule.id).c_str(),
                      std::string(check::severity_name(rule.severity)).c_str(), rule.level);
        text += head + std::string(rule.what) + "\n";
    }
    return text;
}

int run_check(const Arguments& arguments) {
    const check::CheckOptions options{arguments.level, arguments.seed};
    const std::vector<ModuleResult> results = check_modules(arguments.positional, options);
    if (arguments.json)
        print(json_report(results, options), true);
    else
        print_text(results, options);
    if (arguments.junit) {
        const std::filesystem::path file = path_of(*arguments.junit);
        std::ofstream out(file, std::ios::binary);
        out << junit_xml(results, options.level);
        if (!out.flush())
            throw host::HostError("cannot write " + display_path(file));
    }
    const bool failed = std::any_of(results.begin(), results.end(), [](const ModuleResult& r) {
        return r.count(Severity::error) > 0;
    });
    return failed ? 1 : 0;
}

} // namespace gauge_tool
