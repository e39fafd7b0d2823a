// The viewer's log: every event sent, with what the model made of it, and
// the viewer's notes, newest last, in a list box beside the gauge.
#pragma once

#include <windows.h>

#include <string>

#include "gauge_worker.h"

namespace gauge_tool {

class EventLog {
  public:
    // The list box the log fills; the window owns it.
    void attach(HWND list) { list_ = list; }
    // Adds a line, dropping the oldest past the log's length, and shows it.
    void add(const std::string& line);

    // "    1.25  65820 (0x1011C) throttle_1_set = 8192  [handler] throttle 1 set (variable 128)"
    static std::string describe(const LoggedEvent& logged);

  private:
    HWND list_ = nullptr;
};

} // namespace gauge_tool
