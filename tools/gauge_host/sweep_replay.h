// The frames of `gauge-host sweep --replay FILE.csv`: the file's values on
// its own times, a frame every kFrameDelayCentiseconds (the GIF then plays
// in the file's time) or a given number of frames spread over it, each frame
// holding the latest values up to its time.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/values.h"
#include "replay_file.h"

namespace gauge_tool {

struct FramePlan {
    std::vector<Settings> frames; // what each frame sets; the rest stays
    int delay_centiseconds;
};

// `frames`, when given, is within what sweep takes (2 to kMostFrames).
// Throws UsageError for a file too long for the frames a GIF takes here
// (`file` names it). The file's events are left out: no model runs behind
// a sweep.
FramePlan replay_plan(const std::vector<host::ReplayRow>& rows, std::optional<int> frames,
                      std::string_view file);

} // namespace gauge_tool
