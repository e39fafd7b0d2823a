/*
 * Builds the whole prefixed line in memory, with line breaks turned to spaces, and hands it to
 * stderr in a single write.
 */
#include "protocol/tool_lines.h"

#include <cstdio>

namespace gauge_tool {

void print_tool_line(std::string_view text) {
    std::string line(kToolPrefix);
    line.append(text);
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void print_warning(std::string_view text) {
    print_tool_line("warning: " + std::string(text));
}

} // namespace gauge_tool
