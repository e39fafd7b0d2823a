// Animated GIF files through the platform's imaging interface (WIC): each
// frame gets its own palette from its colours, shown for a fixed delay, and
// the animation loops.
#pragma once

#include <filesystem>
#include <vector>

#include "render.h"

namespace host {

// Writes the frames (all of one size) as a looping animated GIF, each frame
// shown for `delay_centiseconds`. Throws HostError when the file cannot be
// written or the pictures differ in size.
void save_gif_animation(const std::vector<Picture>& frames, int delay_centiseconds,
                        const std::filesystem::path& file);

} // namespace host
