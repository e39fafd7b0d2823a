// The rules `gauge-host check` holds a module to, one table: each row names
// a rule, how serious a breach is, where it runs and the function that
// checks it. Adding a rule is one row and one function.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/finding.h"
#include "json.h"
#include "process_watch.h"

namespace host {
struct LoadedGauge;
}

namespace gauge_tool::check {

// Where a rule's function runs. `panel` reads a panel file and `file` a
// module's bytes, in the tool's own process; the others run in a worker,
// so that a module that ends or wrecks its process ends only that group.
// `observed` rules have no function: the host watches for their breaches
// while every worker group runs.
enum class Group { panel, file, records, lifecycle, callbacks, observed };
std::string_view group_name(Group group);
std::optional<Group> group_named(std::string_view name);
// The groups that run in a worker, in the order they run.
inline constexpr Group kWorkerGroups[] = {Group::records, Group::lifecycle, Group::callbacks};

Report finding_report(const Finding& finding);

class RuleContext;

struct Rule {
    std::string_view id;
    Severity severity;
    // A breach of the contract that a host need not rely on, or of the
    // values this family of modules keeps: --strict makes it an error.
    bool strict;
    Group group;
    std::string_view what;
    // Null for a rule the tool or the host applies itself.
    void (*check)(RuleContext& context);
};

std::span<const Rule> rules();
const Rule* find_rule(std::string_view id);
// The severity of a finding as reported: --strict makes a breach of a
// strict rule an error; notes a rule adds of its own (what it could not
// check here) stay notes.
Severity reported_severity(const Finding& finding, bool strict);
// "note (error with --strict)", as the rule's listing shows its severity.
std::string severity_text(const Rule& rule);

// The rule a group's worker breaks when it dies, hangs or ends.
std::string_view process_rule(Group group);
// The rules the host applies while module code runs, in every worker group.
inline constexpr std::string_view kConventionRule = "convention.kept";
inline constexpr std::string_view kWritesRule = "module.writes";
inline constexpr std::string_view kEventsRule = "events.handlers";
inline constexpr std::string_view kThreadsRule = "module.threads";

struct CheckOptions {
    int level = 1;
    std::uint64_t seed = 1;
};
// How long a worker group may take, by level, however busy the module
// keeps it: only a module that hangs or crawls comes near.
std::chrono::seconds group_deadline(int level);

class RuleContext {
  public:
    RuleContext(std::filesystem::path file, CheckOptions options)
        : file_(std::move(file)), options_(options) {}
    ~RuleContext();
    RuleContext(const RuleContext&) = delete;
    RuleContext& operator=(const RuleContext&) = delete;

    const std::filesystem::path& file() const { return file_; }
    const CheckOptions& options() const { return options_; }
    // The file's bytes, read once.
    std::span<const unsigned char> bytes();
    // The module loaded under a host that watches it against the contract,
    // once for the group; null when it cannot be loaded (the records group
    // says why).
    host::LoadedGauge* gauge();
    const std::string& load_problem() const { return load_problem_; }
    // Starts the gauge (query, install, initialize, update) for a rule; false
    // when the module faults, which lifecycle.runs tells of. Once a start has
    // faulted, the rules after it do not try again.
    bool started();

    // A finding of the rule being checked, with the severity of its row.
    void add(std::string where, std::string message);
    // One of another severity, such as a rule that could not be checked here.
    void add(std::string where, std::string message, Severity severity);
    // A finding of another rule than the one being checked.
    void add_to(std::string_view rule, std::string where, std::string message);
    void set_rule(const Rule& rule) { rule_ = &rule; }
    std::vector<Finding>& findings() { return findings_; }

    // Ends the group: what the host saw of the module's run-time conduct,
    // then the module unloaded (or, where a thread of its own may still run
    // its code, left loaded), each breach a finding.
    void finish_group(Group group);

  private:
    std::filesystem::path file_;
    CheckOptions options_;
    std::optional<std::vector<unsigned char>> bytes_;
    std::unique_ptr<host::LoadedGauge> gauge_;
    bool load_tried_ = false;
    std::string load_problem_;
    const Rule* rule_ = nullptr;
    std::vector<Finding> findings_;
    ThreadMark threads_before_;
    std::vector<HANDLE> handles_before_;
    bool start_failed_ = false;
    std::vector<DWORD> children_before_;
};

// Every rule of the group, in table order; then what the host saw of the
// module's conduct while they ran.
GroupResult run_group(Group group, const std::filesystem::path& file, CheckOptions options);

} // namespace gauge_tool::check
