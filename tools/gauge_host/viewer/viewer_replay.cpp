/*
 * Writes the worker's changes to a record file and feeds a replay file's values back to the
 * worker; either half works without the other. The record takes its times from the output itself,
 * while the replay runs on a steady clock that starts at the first play() able to run and is
 * shifted past each pause.
 */
#include "viewer_replay.h"

#include <cstdio>
#include <cstring>

#include "known_names.h"

namespace gauge_tool {

ViewerReplay::ViewerReplay(const ReplayOptions& options) {
    if (options.record)
        recorder_.emplace(*options.record);
    if (!options.replay.empty())
        cursor_.emplace(options.replay);
}

double ViewerReplay::since(std::chrono::steady_clock::time_point start) const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ViewerReplay::record(const WorkerOutput& output, EventLog& log) {
    if (!recorder_)
        return;
    using Kind = host::ReplayRow::Kind;
    try {
        for (const LoggedEvent& logged : output.events)
            recorder_->write({logged.seconds, Kind::event, logged.event.event_id,
                              static_cast<double>(logged.event.value)});
        for (const auto& [token, value] : output.values) {
            const auto last = recorded_.find(token);
            // Bit for bit: a NaN is written once, and -0 after 0 is not lost.
            if (last != recorded_.end() && std::memcmp(&last->second, &value, sizeof value) == 0)
                continue;
            recorded_[token] = value;
            recorder_->write({output.seconds, Kind::variable, token, value});
        }
    } catch (const host::ReplayError& error) {
        // The gauge goes on; only the record ends.
        log.add(std::string("record stopped: ") + error.what());
        // Later calls then return at the top, so the failure is logged once.
        recorder_.reset();
    }
}

void ViewerReplay::pause(bool paused) {
    const auto now = std::chrono::steady_clock::now();
    if (paused && !paused_at_) {
        paused_at_ = now;
    } else if (!paused && paused_at_) {
        // Moving the start by the pause's length leaves the elapsed time as it was: started at 10,
        // paused at 15 and resumed at 40, the start becomes 35 and 5 seconds have still gone by.
        if (playing_since_)
            *playing_since_ += now - *paused_at_;
        paused_at_.reset();
    }
}

void ViewerReplay::play(GaugeWorker& worker, EventLog& log) {
    // The finished check also keeps the end lines below from being written twice.
    if (!cursor_ || cursor_->finished() || paused_at_)
        return;
    if (!playing_since_)
        playing_since_ = std::chrono::steady_clock::now();
    // One call may hand over several rows, when more than one came due since the last.
    for (const host::ReplayRow& row : cursor_->due(since(*playing_since_))) {
        if (row.kind == host::ReplayRow::Kind::variable) {
            worker.set_variable(row.number, row.value);
            continue;
        }
        std::string line = "replay: event " + std::to_string(row.number);
        if (const auto name = host::event_name(row.number))
            line.append(" ").append(*name);
        log.add(line.append(" = ").append(host::value_text(row.value)).append(" (not sent)"));
    }
    if (cursor_->finished()) {
        log.add("replay: finished");
        std::printf("replay end\n");
        std::fflush(stdout);
    }
}

} // namespace gauge_tool
