/*
 * Interpolates each sweep linearly by frame index, after folding a benchmark's running step into
 * that index.
 */
#include "protocol/values.h"

#include <algorithm>

namespace gauge_tool {

Settings swept_settings(const std::vector<Sweep>& sweeps, int frame, int frames) {
    Settings sets;
    for (const Sweep& sweep : sweeps) {
        const double value = sweep.from + (sweep.to - sweep.from) * frame / (frames - 1);
        // Rounding in the interpolation could miss TO, so the last frame takes it directly.
        sets.emplace_back(sweep.token, frame == frames - 1 ? sweep.to : value);
    }
    return sets;
}

Settings changing_settings(const std::vector<Sweep>& vary, int step, int frames) {
    const int period = std::max(frames, 2);
    // Negative steps wrap as well: -1 with a period of 4 gives 3.
    return swept_settings(vary, ((step % period) + period) % period, period);
}

} // namespace gauge_tool
