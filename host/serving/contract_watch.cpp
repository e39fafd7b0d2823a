/*
 * Keeps a byte copy of each watched stretch of module memory and reports where the memory no
 * longer matches it. The copy is taken by watch, brought up to date by host_wrote after the host's
 * own writes, and set against the memory by compare once module code has run. A host write that is
 * not reported before the next compare is therefore blamed on the module. Events are judged as
 * they are sent, and add drops a message already told.
 */
#include "contract_watch.h"

#include <algorithm>
#include <cstring>

#include "gauge_host.h"

namespace host {

namespace {

std::string callee_text(const Callee* callee) {
    return callee ? callee->name() : "the module's code";
}

} // namespace

void ContractWatch::watch(const void* address, std::size_t size, std::string what) {
    if (!address || size == 0 || watched(address))
        return;
    const auto* bytes = static_cast<const unsigned char*>(address);
    ranges_.push_back({reinterpret_cast<std::uintptr_t>(address),
                       std::vector<unsigned char>(bytes, bytes + size), std::move(what)});
}

bool ContractWatch::watched(const void* address) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& range) {
        return at >= range.begin && at - range.begin < range.bytes.size();
    });
}

// Copies only the overlap: 20 bytes written at 110 into a range of 20 bytes at 100 refresh offsets
// 10 to 19.
void ContractWatch::host_wrote(const void* address, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    for (Range& range : ranges_) {
        const std::uintptr_t end = range.begin + range.bytes.size();
        if (begin + size <= range.begin || begin >= end)
            continue;
        const std::uintptr_t from = std::max(begin, range.begin);
        const std::uintptr_t to = std::min(begin + size, end);
        std::memcpy(range.bytes.data() + (from - range.begin), reinterpret_cast<const void*>(from),
                    to - from);
    }
}

void ContractWatch::compare(const Callee* callee) {
    for (Range& range : ranges_) {
        const auto* now = reinterpret_cast<const unsigned char*>(range.begin);
        if (std::memcmp(now, range.bytes.data(), range.bytes.size()) == 0)
            continue;
        std::size_t first = 0;
        // Needs no bound, since memcmp has just found a difference.
        while (now[first] == range.bytes[first])
            ++first;
        add(Kind::record_written, callee_text(callee) + " wrote " + range.what + " (byte " +
                                      std::to_string(first) +
                                      "): module code never changes "
                                      "its records");
        std::memcpy(range.bytes.data(), now, range.bytes.size());
    }
}

// A callee counts as a mouse handler when it carries an area, as GaugeHost::click gives it; a null
// callee is a breach.
void ContractWatch::event_sent(const Callee* callee, std::uint32_t event_id) {
    if (callee && callee->area)
        return;
    add(Kind::event_outside_handler, callee_text(callee) + " sent event " +
                                         std::to_string(event_id) +
                                         " through trigger_event: only mouse handlers send events");
}

void ContractWatch::add(Kind kind, std::string message) {
    if (told_.insert(message).second)
        breaches_.push_back({kind, std::move(message)});
}

} // namespace host
