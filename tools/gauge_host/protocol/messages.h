// The requests the tool sends the far side (a worker process, or the same
// code in the tool's own process), one type each, and their answers.
// Frames and the pointer travel in the fixed records of shared_block.h,
// the rest as a body in MessagePack (codec.h). Every answer also carries
// Effects: what module code did while the far side answered.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "check/finding.h"
#include "gauge_host.h"
#include "mouse_areas.h"
#include "protocol/values.h"
#include "report.h"
#include "watched_variables.h"

namespace gauge_tool::protocol {

using host::Report;

enum class RequestKind : std::uint32_t {
    ping = 1,
    start,
    info,
    frame,
    picture_room,
    press,
    drag,
    release,
    state,
    click,
    mouse_areas,
    element_variables,
    bench,
    check,
    kill,
    quit,
};
inline constexpr std::uint32_t kLastRequestKind = static_cast<std::uint32_t>(RequestKind::quit);
const char* request_name(RequestKind kind);

// What module code did while the far side answered a request.
struct Effects {
    // Variables whose values the far side holds otherwise than it was told.
    Settings changed;
    std::vector<host::SentEvent> events;
    std::vector<std::uint32_t> looked_up;
    // "FILE: TEXT", each once, oldest first: how the module broke the
    // calling convention, and what the far side left out of an answer.
    std::vector<std::string> warnings;
    void clear();
};

// An answer with nothing of its own.
struct Done {};

// Nothing: a bare round trip, to measure the channel.
struct Ping {
    static constexpr RequestKind kind = RequestKind::ping;
    using Answer = Done;
};

// A gauge the far side runs: its module, as lines name it, and its
// background's size (0 x 0 when it has none).
struct GaugeInfo {
    std::string module;
    panel::Point size;
};
// A panel line's gauge: which of the far side's gauges it places, and where.
struct Place {
    std::int32_t line;
    std::uint32_t gauge;
    panel::Box box;
};
struct StartAnswer {
    std::vector<GaugeInfo> gauges;
    std::vector<Place> places; // none for a module on its own
    // The variables the gauges' records name.
    std::vector<std::uint32_t> element_tokens;
};
// Loads a module, or the gauges of a panel, and starts them.
struct StartRequest {
    static constexpr RequestKind kind = RequestKind::start;
    using Answer = StartAnswer;
    std::string file; // UTF-8, as typed
    // Of a panel: the modules whose gauges the far side runs, apart from the
    // panel's background; none for the whole panel.
    std::vector<std::string> modules;
    Settings settings;
    // Files to load in place of modules: module, file (the viewer's copies).
    std::vector<std::pair<std::string, std::string>> load_from;
};

// A module's whole description: loads it, starts it, describes it, kills it.
struct InfoRequest {
    static constexpr RequestKind kind = RequestKind::info;
    using Answer = Report;
    std::string file;
    Settings settings;
};

// One gauge's picture of a frame.
struct GaugePicture {
    std::uint32_t offset; // in the picture memory
    int width;
    int height;
    bool changed;
    panel::Box changed_box; // within the picture
    std::uint32_t note_count = 0;
};
struct FrameAnswer {
    std::vector<GaugePicture> pictures; // one a gauge, in the start answer's order
    // The picture memory the pictures need; 0 when they are in it. The tool
    // makes more and asks again with PictureRoom.
    std::uint32_t needs_room = 0;
    bool notes_changed = false;
    std::vector<std::vector<std::string>> notes; // each gauge's, when they changed
    // How long the far side worked on the frame, which the tool's wait for
    // the answer holds.
    std::uint32_t work_nanoseconds = 0;
};
// Values to set, then a frame: a module on its own drawn at `scale`, a
// panel's gauges each at its own size. At most kMostValues values.
struct FrameRequest {
    static constexpr RequestKind kind = RequestKind::frame;
    using Answer = FrameAnswer;
    Settings sets;
    bool step = false; // update and draw every gauge first
    bool draw = false; // draw the pictures
    int scale = 1;
    bool areas = false; // outline the mouse areas
};
// The picture memory the tool made anew, larger: the far side answers with
// the pictures of the frame that asked for it.
struct PictureRoom {
    static constexpr RequestKind kind = RequestKind::picture_room;
    using Answer = FrameAnswer;
    std::uint32_t generation;
    std::uint32_t bytes;
};

// The mouse, as the viewer moves it: a press at a point of the picture (a
// panel's pixels for a panel), a drag of the area it pressed, the release.
struct PressAnswer {
    bool hit = false;
    bool group = false;   // a group, not an area
    int row = 0;          // of the mouse-area list
    bool follows = false; // the area's handler follows the pointer while dragged
};
struct Press {
    static constexpr RequestKind kind = RequestKind::press;
    using Answer = PressAnswer;
    int x, y;
};
struct DragAnswer {
    bool followed = false; // a pressed area's handler was called
};
struct Drag {
    static constexpr RequestKind kind = RequestKind::drag;
    using Answer = DragAnswer;
    int x, y;
};
struct Release {
    static constexpr RequestKind kind = RequestKind::release;
    using Answer = Done;
};

// What every element of each gauge shows, one report a gauge.
struct StateAnswer {
    std::vector<Report> gauges;
};
struct StateRequest {
    static constexpr RequestKind kind = RequestKind::state;
    using Answer = StateAnswer;
};

// A click at a point (a panel's pixels for a panel part): what it hit, in
// the gauge's own pixels; the events it sent come as Effects. With `press`,
// an area that follows the pointer stays pressed for Drag.
struct ClickAnswer {
    Report click;
};
struct ClickRequest {
    static constexpr RequestKind kind = RequestKind::click;
    using Answer = ClickAnswer;
    int x, y;
    bool press = false;
};

// Every gauge's mouse areas where it is placed: the module's whole picture,
// or each of the panel part's places in turn. A handler crosses as its
// offset in the module (MouseArea::handler_offset): it cannot be called here.
struct MouseAreasAnswer {
    std::vector<host::PlacedMouseAreas> placements;
};
struct MouseAreasRequest {
    static constexpr RequestKind kind = RequestKind::mouse_areas;
    using Answer = MouseAreasAnswer;
};

// The variables the gauges' elements follow, with their ranges.
struct ElementVariablesAnswer {
    std::vector<host::WatchedVariable> variables;
};
struct ElementVariablesRequest {
    static constexpr RequestKind kind = RequestKind::element_variables;
    using Answer = ElementVariablesAnswer;
};

// The benchmark's figures for the gauges started, measured where they run.
struct BenchRequest {
    static constexpr RequestKind kind = RequestKind::bench;
    using Answer = Report;
    int scale = 1;
    int frames = 1;
    int repetitions = 1;
    std::vector<Sweep> vary;
};

// One group of check's rules on a module: its findings, and how long each
// rule that ran took.
using CheckAnswer = check::GroupResult;
struct CheckRequest {
    static constexpr RequestKind kind = RequestKind::check;
    using Answer = CheckAnswer;
    std::string file;
    std::string group;
    int level = 1;
    std::uint64_t seed = 1;
};

// Kills the gauges.
struct Kill {
    static constexpr RequestKind kind = RequestKind::kill;
    using Answer = Done;
};
// Unloads the modules; the worker then ends.
struct Quit {
    static constexpr RequestKind kind = RequestKind::quit;
    using Answer = Done;
};

} // namespace gauge_tool::protocol
