// Animated GIF files: the frames share one palette and loop, each shown
// for a fixed delay. The palette is the frames' own colours where they have
// 256 or fewer together, else the 256 that the platform's quantiser (WIC)
// picks from all of them. After the first, a frame holds only the box of
// pixels that changed since the one before, drawn over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "render.h"

namespace host {

// The animation's bytes. Throws HostError when there are no frames or the
// pictures differ in size.
std::vector<std::uint8_t> gif_animation(const std::vector<Picture>& frames, int delay_centiseconds);

// The same, written whole to `file` (output_file.h). Throws HostError, too,
// when the file cannot be written.
void save_gif_animation(const std::vector<Picture>& frames, int delay_centiseconds,
                        const std::filesystem::path& file);

} // namespace host
