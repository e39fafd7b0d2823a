// The rules `gauge-host check` holds a module to, one table: each row names
// a rule, how serious a breach is, the least level that runs it, where it
// runs and the function that checks it. Adding a rule is one row and one
// function.
#pragma once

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

namespace host {
struct LoadedGauge;
}

namespace gauge_tool::check {

// Where a rule's function runs. `panel` reads a panel file and `file` a
// module's bytes, in the tool's own process; the others run in a worker of
// their own, so that a module that ends or wrecks its process ends only
// that group.
enum class Group { panel, file, records, lifecycle, callbacks };
std::string_view group_name(Group group);
std::optional<Group> group_named(std::string_view name);

Report finding_report(const Finding& finding);

class RuleContext;

struct Rule {
    std::string_view id;
    Severity severity;
    int level; // the least --level that runs it
    Group group;
    std::string_view what;
    // Null for a rule the tool applies itself, outside any group's functions.
    void (*check)(RuleContext& context);
};

std::span<const Rule> rules();
const Rule* find_rule(std::string_view id);

// The rule a group's worker breaks when it dies, hangs or ends.
std::string_view process_rule(Group group);
// The rule that reports how the module's calls left the calling convention.
inline constexpr std::string_view kConventionRule = "convention.kept";

struct CheckOptions {
    int level = 1;
    std::uint64_t seed = 1;
};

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
    // The module loaded under a host, once for the group; null when it
    // cannot be loaded (the records group says why).
    host::LoadedGauge* gauge();
    const std::string& load_problem() const { return load_problem_; }

    // A finding of the rule being checked, with the severity of its row.
    void add(std::string where, std::string message);
    // One of another severity, such as a rule that could not be checked here.
    void add(std::string where, std::string message, Severity severity);
    void set_rule(const Rule& rule) { rule_ = &rule; }
    std::vector<Finding>& findings() { return findings_; }

  private:
    std::filesystem::path file_;
    CheckOptions options_;
    std::optional<std::vector<unsigned char>> bytes_;
    std::unique_ptr<host::LoadedGauge> gauge_;
    bool load_tried_ = false;
    std::string load_problem_;
    const Rule* rule_ = nullptr;
    std::vector<Finding> findings_;
};

// Every rule of the group up to the level, in table order; then, for a
// worker's group, what the module's calls did to the calling convention.
std::vector<Finding> run_group(Group group, const std::filesystem::path& file,
                               CheckOptions options);

} // namespace gauge_tool::check
