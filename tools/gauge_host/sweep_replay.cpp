/*
 * Walks a cursor over the replay rows and collects, for each frame, the variable values due by its
 * time. Count and spacing are settled first: a given count sets the spacing, otherwise the usual
 * spacing sets the count.
 */
#include "sweep_replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "arguments.h"
#include "sweep.h"

namespace gauge_tool {

namespace {

// GIF delays are in hundredths; viewers show shorter ones as a tenth.
constexpr int kShortestDelay = 2;
constexpr int kLongestDelay = 65535;

} // namespace

FramePlan replay_plan(const std::vector<host::ReplayRow>& rows, std::optional<int> frames,
                      std::string_view file) {
    host::ReplayCursor cursor(rows);
    const double length = cursor.length();
    FramePlan plan{{}, kFrameDelayCentiseconds};
    double spacing = kFrameDelayCentiseconds / 100.0;
    int count = 0;
    // The clamp affects only the playing speed, not the times sampled: 1 s over 101 frames is
    // spaced at 0.01 s but gets a delay of 2, so it plays at half speed.
    if (frames) {
        count = *frames;
        spacing = length / (count - 1);
        plan.delay_centiseconds =
            std::clamp(static_cast<int>(std::lround(spacing * 100)), kShortestDelay, kLongestDelay);
    } else {
        // The last frame shows the last row, however little past a frame it lies.
        const double needed = std::ceil(length / spacing - 1e-9) + 1;
        // Compared as a double, before the cast to int could overflow. At 0.06 s a frame, 0.6 s
        // needs 11 frames and 0.61 s needs 12; a length of 0 still gives one.
        if (needed > kMostFrames) {
            char text[160];
            std::snprintf(text, sizeof text,
                          ": %.2f s of values need %.0f frames at %.2f s, more than %d; "
                          "--frames N spreads N frames over them",
                          length, needed, spacing, kMostFrames);
            throw UsageError(std::string(file) + text);
        }
        count = static_cast<int>(needed);
    }
    for (int i = 0; i < count; ++i) {
        Settings sets;
        // The last frame asks for the length itself, since a multiple of the spacing may round to
        // just short of the final row.
        for (const host::ReplayRow& row : cursor.due(i == count - 1 ? length : i * spacing))
            if (row.kind == host::ReplayRow::Kind::variable)
                sets.emplace_back(row.number, row.value);
        plan.frames.push_back(std::move(sets));
    }
    return plan;
}

} // namespace gauge_tool
