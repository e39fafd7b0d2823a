// Recorded values and events as CSV, to drive a gauge again later. Two
// layouts are read:
// - long, the one recordings use: the header `time,name,value`, then a row
//   for each change, `1.250,engine_pressure_ratio,14218.75`, or for each
//   event sent, `1.300,event:throttle_1_set,8192`;
// - wide, as flight data comes: a column `time` anywhere, every other column
//   a variable (name, decimal or 0x token) or an event (`event:NAME`); an
//   empty cell leaves that column's value as it was.
// Times are seconds, in order; playing starts at the first row's time.
// Values are doubles (nan and inf too); names are those of the host's names
// table, in any case.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace host {

struct ReplayRow {
    enum class Kind { variable, event };
    double seconds;
    Kind kind;
    std::uint32_t number; // the token, or the event id
    double value;
};

// Unusable text: the message names the file and the line. A file the host
// cannot use, like a bad module.
struct ReplayError : ModuleError {
    using ModuleError::ModuleError;
};

// The rows of `text`, in the file's order; `file` names it in errors.
// Throws ReplayError.
std::vector<ReplayRow> read_replay(std::string_view text, std::string_view file);
std::vector<ReplayRow> read_replay_file(const std::filesystem::path& file);

// Plays rows back against a clock: each call hands over the rows that have
// come due since the last one.
class ReplayCursor {
  public:
    explicit ReplayCursor(std::vector<ReplayRow> rows) : rows_(std::move(rows)) {}
    // The rows up to `elapsed` seconds after the first row's time.
    std::vector<ReplayRow> due(double elapsed);
    bool finished() const { return next_ == rows_.size(); }
    // From the first row's time to the last's.
    double length() const;

  private:
    std::vector<ReplayRow> rows_;
    std::size_t next_ = 0;
};

// Writes rows in the long layout as they come, each flushed at once, so that
// a process that dies loses none already written.
class ReplayRecorder {
  public:
    // Throws ReplayError when the file cannot be written.
    explicit ReplayRecorder(const std::filesystem::path& file);
    void write(const ReplayRow& row);

  private:
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Close> file_;
    std::string name_;
};

} // namespace host
