// The GIF blocks that time an animation, for encoders that leave them out
// (Wine's WIC GIF encoder has no metadata writer): a graphic control
// extension with the delay before every image that has none, and the
// application extension that makes viewers loop. Image data is untouched.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

// The GIF file's bytes with the timing blocks added where missing. Throws
// HostError for bytes that are not a well-formed GIF.
std::vector<std::uint8_t> with_gif_timing(const std::vector<std::uint8_t>& gif,
                                          int delay_centiseconds);

} // namespace host
