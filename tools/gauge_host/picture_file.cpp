/*
 * Encodes a picture as PNG in memory, hands the bytes to write_whole_file, and reports a rendering
 * on standard output.
 */
#include "picture_file.h"

#include <cstdio>

#include "arguments.h"
#include "output_file.h"

namespace gauge_tool {

void write_picture(const host::Picture& picture, const std::filesystem::path& file,
                   bool black_transparent) {
    host::write_whole_file(file, picture.png(black_transparent));
}

void write_rendering(const host::Picture& picture, const std::vector<std::string>& notes,
                     const std::filesystem::path& file, bool black_transparent) {
    // Written first, so that if writing throws, neither the notes nor the size line claims a
    // picture.
    write_picture(picture, file, black_transparent);
    for (const std::string& note : notes)
        std::printf("note: %s\n", note.c_str());
    std::printf("%s: %d x %d\n", display_path(file).c_str(), picture.width(), picture.height());
}

} // namespace gauge_tool
