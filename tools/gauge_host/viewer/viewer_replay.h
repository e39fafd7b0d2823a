// The viewer's record and replay: every variable change and event the
// window takes from its worker written to a CSV file as it comes, and a CSV
// file's values set again on the viewer's clock. The record is the window's,
// not the worker's: a module that kills its process loses none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "event_log.h"
#include "gauge_worker.h"
#include "replay_file.h"

namespace gauge_tool {

struct ReplayOptions {
    std::optional<std::filesystem::path> record;
    std::vector<host::ReplayRow> replay; // none: nothing to play
};

class ViewerReplay {
  public:
    // Opens the record file (throws ReplayError when it cannot).
    explicit ViewerReplay(const ReplayOptions& options);

    // Writes what changed in the output since the last, events first, each
    // at the time it reached the model (the simulation's clock, which stands
    // still while paused); a file that can no longer be written ends the
    // record, with a line in the log.
    void record(const WorkerOutput& output, EventLog& log);
    // Hands the worker the values come due; the first call starts the
    // replay's clock. Events in the file are logged, not sent: the values
    // they led to stand beside them.
    void play(GaugeWorker& worker, EventLog& log);
    // Holds the replay's clock while the viewer is paused, so that a resumed
    // replay goes on where it stopped.
    void pause(bool paused);

  private:
    double since(std::chrono::steady_clock::time_point start) const;

    std::optional<host::ReplayRecorder> recorder_;
    std::map<std::uint32_t, double> recorded_;
    std::optional<host::ReplayCursor> cursor_;
    std::optional<std::chrono::steady_clock::time_point> playing_since_;
    std::optional<std::chrono::steady_clock::time_point> paused_at_;
};

} // namespace gauge_tool
