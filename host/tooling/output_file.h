// Output files written whole: the bytes go to a new file beside the output's
// path, which is then renamed into place, so that the path holds the old
// file or the new one, never a part of either, whatever stops the tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace host {

// Writes `bytes` as `file`, replacing any file there. Throws HostError
// naming the file and why it cannot be written; the file there stays as
// it was.
void write_whole_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// From now on Ctrl-C (Ctrl-Break, the console closing) ends the process,
// with the line "interrupted" after the program's prefix on stderr and exit code
// kInterruptedExit, once a write under way is done, so that no file is
// left beside its path.
void end_on_interrupt();
inline constexpr unsigned kInterruptedExit = 130; // as a shell reports SIGINT

// The file a write in progress goes to before it takes `file`'s place: in
// the same folder, named after `file` and this process.
std::filesystem::path partial_file(const std::filesystem::path& file);

} // namespace host
