// What a host that holds a module to its contract watches while the module
// runs: its records, which module code never writes (only the host writes
// its own fields: variable values, the background's image record, a string's
// text buffer), and the events it sends, which only mouse handlers send.
// Only a host asked to watch keeps one (`check`); the others pay nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace host {

struct Callee;

class ContractWatch {
  public:
    enum class Kind { record_written, event_outside_handler };
    struct Breach {
        Kind kind;
        std::string message;
    };

    // Module data that no module code may change from now on, as it holds
    // now; `what` names it in the breach ("the needle at (100, 80)").
    void watch(const void* address, std::size_t size, std::string what);
    bool watched(const void* address) const;
    // The host wrote there itself: what it holds now is what it must keep.
    void host_wrote(const void* address, std::size_t size);
    // After module code ran: each watched byte that changed is a breach of
    // the callee (null: module code the host did not name), and is then
    // taken as it is, so that a field written over and over is told once.
    void compare(const Callee* callee);
    // An event the module sent through trigger_event, inside the callee.
    void event_sent(const Callee* callee, std::uint32_t event_id);

    const std::vector<Breach>& breaches() const { return breaches_; }

  private:
    struct Range {
        std::uintptr_t begin;
        std::vector<unsigned char> bytes;
        std::string what;
    };
    void add(Kind kind, std::string message);

    std::vector<Range> ranges_; // in order of address, none overlapping
    std::vector<Breach> breaches_;
    std::set<std::string> told_;
};

} // namespace host
