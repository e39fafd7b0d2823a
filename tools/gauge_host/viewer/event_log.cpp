/*
 * Words events as lines of text and keeps the viewer's log through messages to its list box.
 * EventLog holds no lines itself, so the list box's own count decides when an old one goes.
 */
#include "event_log.h"

#include <cstdio>

#include "hex.h"
#include "known_names.h"

namespace gauge_tool {

namespace {

constexpr LRESULT kLogEntries = 2000;

} // namespace

void EventLog::add(const std::string& line) {
    // At 2000 entries index 0, the oldest, goes before the new line comes, so the count stays at
    // 2000.
    if (SendMessageA(list_, LB_GETCOUNT, 0, 0) >= kLogEntries)
        SendMessageA(list_, LB_DELETESTRING, 0, 0);
    const auto index = SendMessageA(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    // The list scrolls as far as it can towards this index, which brings the newest line into
    // view.
    SendMessageA(list_, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}

std::string EventLog::describe(const LoggedEvent& logged) {
    char head[96];
    std::snprintf(head, sizeof head, "%8.2f  %u (%s) ", logged.seconds, logged.event.event_id,
                  host::hex(logged.event.event_id).c_str());
    std::string line = head;
    if (const auto name = host::event_name(logged.event.event_id))
        line.append(*name).append(" ");
    char value[32];
    std::snprintf(value, sizeof value, "= %ld  ", static_cast<long>(logged.event.value));
    line += value;
    line += logged.event.source == host::EventSource::area ? "[area] " : "[handler] ";
    if (!logged.rule)
        return line + "unknown to the model: changes nothing";
    return line + std::string(logged.rule->name) + " (variable " +
           std::to_string(logged.rule->token) + ")";
}

} // namespace gauge_tool
