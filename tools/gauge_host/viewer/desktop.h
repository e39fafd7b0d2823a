// Which Wine desktop the viewer's windows go to. Wine's shared desktop takes
// windows only when it was started with a display, and whichever program of
// the prefix started first decides that; a desktop of the viewer's own (a
// Wine virtual desktop, one X window on the display the viewer was given)
// works whatever else runs in the prefix.
#pragma once

#include <optional>
#include <string>

#include "errors.h"

namespace gauge_tool {

struct DesktopRequest {
    std::string name;
    int width = 0; // 0: the display's size
    int height = 0;
};

// GAUGE_HOST_DESKTOP=NAME[,WIDTHxHEIGHT]; throws UsageError when malformed.
std::optional<DesktopRequest> requested_desktop();

// Whether Wine was given an X display (DISPLAY set).
bool display_given();
// The one line for a viewer that gets no window, saying what to do.
host::HostError no_window_error();

// Moves the calling thread, which must own no window yet, onto a new
// virtual desktop, and says so on stdout (`desktop NAME WIDTH HEIGHT`).
// Throws HostError without a display.
void enter_own_desktop(const DesktopRequest& request);

// Runs this program again with the same command line on a desktop of its
// own, sharing its standard handles; returns its exit code. For a process
// that already met the shared desktop: Wine keeps the first desktop's
// display driver for the life of a process.
int rerun_on_own_desktop();

} // namespace gauge_tool
