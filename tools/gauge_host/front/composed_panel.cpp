/*
 * Presents the gauges of a panel file as one panel, though they may run in several sources. The
 * constructor groups the file's lines into sources, one per module or one for all; start() sets
 * the sources going and learns where each gauge lies, and it must come before the other requests
 * have any effect. Variable values are shared through values_: what one source changes is taken in
 * from its answer and sent to the others with the next frame. Requests such as start and frame go
 * out to all sources before answers are awaited, so that they can work at the same time. Where
 * modules run apart, a failing source is put out of use and the rest go on; otherwise its error
 * reaches the caller.
 */
#include "composed_panel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "bmp_file.h"
#include "errors.h"
#include "protocol/paths.h"
#include "reports.h"

namespace gauge_tool {

// One GaugeSource and what the panel remembers about it. The source pointer stays null until
// start(), and remains so if creating it throws, so code outside each() must test it.
struct ComposedPanel::Source {
    std::unique_ptr<GaugeSource> source;
    std::string name;                           // as the tool's lines show it
    std::vector<std::filesystem::path> modules; // none: every module of the panel
    host::VariableStore known;                  // the values the source holds
    protocol::StartAnswer started;
    bool failed = false;
};

// A gauge line of the panel file, as its source placed it.
struct ComposedPanel::Line {
    // Points into file_.gauges, so that list must not change while the lines exist.
    const host::PanelGaugeLine* line;
    Source* source = nullptr;
    std::uint32_t gauge = 0; // of the source's
    panel::Box box;          // as the source placed it, or as the file says
    bool placed = false;     // the source answered for it
    // The module's path comes from the source's answer once the line is placed, and from the panel
    // file before that.
    std::string module() const {
        return placed ? source->started.gauges[gauge].module : display_path(line->module_file);
    }
    panel::Point own_size() const {
        return placed ? source->started.gauges[gauge].size : panel::Point{0, 0};
    }
};

ComposedPanel::ComposedPanel(const std::filesystem::path& file, Isolation isolation)
    : file_(host::read_panel_file(file)), isolation_(isolation) {
    // Lines whose files give the same module key share a source. Without separation they all use
    // the empty path as key and so end up in one source.
    const bool apart = isolation == Isolation::module;
    std::map<std::filesystem::path, Source*> by_key;
    for (const host::PanelGaugeLine& line : file_.gauges) {
        Source*& source =
            by_key[apart ? host::module_key(line.module_file) : std::filesystem::path()];
        if (!source) {
            // The sources are held by pointer because lines, by_key and pressed_ keep raw pointers
            // to them, which must outlast the growth of the vector.
            sources_.push_back(std::make_unique<Source>());
            source = sources_.back().get();
            if (apart) {
                source->modules.push_back(line.module_file);
                source->name = display_path(line.module_file);
            } else {
                source->name = display_path(file_.file);
            }
        }
        // A line without a size gets an empty box for now; start() replaces it with the box its
        // source worked out.
        const panel::Point size = line.size.value_or(panel::Point{0, 0});
        lines_.push_back({&line, source, 0, {line.position.x, line.position.y, size.x, size.y}});
    }
    if (file_.background) {
        try {
            background_ = host::read_bmp_file(*file_.background);
        } catch (const host::HostError& error) {
            // The error is thrown again as one of the panel file, so that the message leads to the
            // line naming the background.
            throw host::PanelFileError(file_.file, file_.background_line,
                                       std::string("background: ") + error.what());
        }
    }
}

// Defined here, where Source and Line are complete types, as destroying their owners requires.
ComposedPanel::~ComposedPanel() = default;

std::vector<std::string> ComposedPanel::warnings() const {
    std::vector<std::string> all;
    for (const auto& source : sources_)
        if (source->source)
            all.insert(all.end(), source->source->warnings().begin(),
                       source->source->warnings().end());
    return all;
}

// Must be called from within a catch block, since the bare throw passes on the exception being
// handled. With separate modules the error becomes a line in failures_ instead.
void ComposedPanel::fail(Source& source, const std::exception& error) {
    if (isolation_ != Isolation::module)
        throw;
    // Nothing clears this mark, so each() skips the source from here on and its lines lose their
    // pictures.
    source.failed = true;
    // A module or panel file that cannot be used names itself (and its line).
    const bool named = dynamic_cast<const host::ModuleError*>(&error) != nullptr;
    failures_.push_back(named ? error.what() : source.name + ": " + error.what());
    // A drag or release must not go on to a source that can no longer answer.
    if (pressed_ == &source)
        pressed_ = nullptr;
}

// Runs `work` on a source that has not failed; what it throws of the host's
// kinds is the source's failure.
template <class Work> void ComposedPanel::each(Source& source, Work&& work) {
    // Work on a source that has failed or not started is silently skipped. Callers therefore
    // cannot count on the work having run, and must prepare their result for that case.
    if (source.failed || !source.source)
        return;
    try {
        work(*source.source);
    } catch (const host::HostError& error) {
        fail(source, error);
    }
}

// Returns the values that differ from what the source holds and marks them as known at once, so
// the caller has to send them. If the source knows token 5 as 1 and the panel has 5 as 2 and 7 as
// 0, both are returned, and a second call returns nothing.
Settings ComposedPanel::unsent(Source& source) const {
    Settings changed;
    for (const auto& [token, value] : values_) {
        const auto known = source.known.find(token);
        // Comparing bytes makes a NaN equal to the same NaN, which == would resend every frame,
        // and makes 0.0 differ from -0.0.
        if (known == source.known.end() || std::memcmp(&known->second, &value, sizeof value) != 0)
            changed.emplace_back(token, value);
    }
    for (const auto& [token, value] : changed)
        source.known[token] = value;
    return changed;
}

// A value the source changed becomes the panel's; its events and looked-up
// variables join the panel's.
void ComposedPanel::take(Source& source) {
    const protocol::Effects& effects = source.source->effects();
    for (const auto& [token, value] : effects.changed) {
        // The value is also marked as known to this source, so it is not sent back there; the
        // others still differ and get it from unsent(). If two sources change one token in the
        // same round, the one taken later wins, and the earlier one receives that value with the
        // next frame.
        values_[token] = value;
        source.known[token] = value;
    }
    effects_.events.insert(effects_.events.end(), effects.events.begin(), effects.events.end());
    effects_.looked_up.insert(effects_.looked_up.end(), effects.looked_up.begin(),
                              effects.looked_up.end());
}

// Searches from the last line to the first, so where boxes overlap the gauge listed later in the
// panel file gets the point. Returns null if no box contains it.
ComposedPanel::Line* ComposedPanel::line_at(int x, int y) {
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
        if (host::box_contains(line->box, x, y))
            return &*line;
    return nullptr;
}

protocol::StartAnswer ComposedPanel::start(const protocol::StartRequest& request) {
    effects_.clear();
    for (const auto& [token, value] : request.settings)
        values_[token] = value;
    const bool in_process = isolation_ == Isolation::none;
    for (const auto& source : sources_) {
        // The settings travel with the start request itself, so they count as known and the first
        // frame does not repeat them.
        source->known = values_;
        protocol::StartRequest part = request;
        for (const std::filesystem::path& module : source->modules)
            part.modules.push_back(utf8_of(module.wstring()));
        try {
            // Creation is inside the try as well, so a source that cannot even be set up counts as
            // failed and the others still start.
            source->source = std::make_unique<GaugeSource>(source->name, in_process);
            source->source->send(part);
        } catch (const host::HostError& error) {
            fail(*source, error);
        }
    }
    // A second pass, after all requests are out; receiving in the first would make each source
    // wait for the one before it.
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) {
            source->started = gauges.receive<protocol::StartRequest>();
            take(*source);
        });
    // Where each line's gauge lies: its source worked it out.
    protocol::StartAnswer answer;
    for (Line& line : lines_) {
        if (line.source->failed)
            continue;
        // Places are matched by line number in the panel file, which is what the sources and the
        // panel have in common. A line its source does not mention stays unplaced, with the box
        // from the file.
        for (const protocol::Place& place : line.source->started.places)
            if (place.line == line.line->line) {
                line.gauge = place.gauge;
                line.box = place.box;
                line.placed = true;
            }
    }
    for (const auto& source : sources_)
        if (!source->failed) {
            // Each source counts its gauges from 0, so the places are shifted by the number
            // already gathered. After a source with two gauges, gauge 1 of the next one becomes 3.
            // Failed sources add nothing and leave no gap.
            const std::uint32_t first = static_cast<std::uint32_t>(answer.gauges.size());
            answer.gauges.insert(answer.gauges.end(), source->started.gauges.begin(),
                                 source->started.gauges.end());
            for (protocol::Place place : source->started.places) {
                place.gauge += first;
                answer.places.push_back(place);
            }
            answer.element_tokens.insert(answer.element_tokens.end(),
                                         source->started.element_tokens.begin(),
                                         source->started.element_tokens.end());
        }
    return answer;
}

void ComposedPanel::frame(const protocol::FrameRequest& request) {
    effects_.clear();
    for (const auto& [token, value] : request.sets)
        values_[token] = value;
    // Each source draws its gauges at their own size; the panel is put
    // together, and enlarged, here.
    protocol::FrameRequest part;
    part.step = request.step;
    part.draw = request.draw;
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) {
            // The request is reused, but its sets are replaced for each source, since each may
            // lack different values.
            part.sets = unsent(*source);
            gauges.send_frame(part);
        });
    // The frame's work: the longest of the sources', which work at once,
    // then the putting together here.
    work_seconds_ = 0;
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) {
            gauges.receive_frame();
            work_seconds_ = std::max(work_seconds_, gauges.work_seconds());
            take(*source);
        });
    // Without drawing, the pictures, notes and changed box of the last drawn frame stay as they
    // were.
    if (!request.draw)
        return;
    const auto composing = std::chrono::steady_clock::now();
    std::vector<GaugeFrame> frames;
    std::vector<host::PlacedPicture> placed;
    notes_.clear();
    for (const Line& line : lines_) {
        const host::PanelGaugeLine& file_line = *line.line;
        const Source& source = *line.source;
        GaugeFrame gauge;
        // A line without a picture still gets an entry, so that frames, placed and lines_ keep the
        // same indices.
        if (!source.failed && line.placed && line.gauge < source.source->pictures().size())
            gauge = source.source->pictures()[line.gauge];
        else
            gauge.picture = nullptr;
        frames.push_back(gauge);
        placed.push_back({gauge.picture, line.box, file_line.line, file_line.gauge_name});
        // A module's notes once, at its first placement, as the panel gives them.
        if (!gauge.picture || line.gauge >= source.source->notes().size())
            continue;
        const bool first = std::none_of(
            lines_.begin(), lines_.begin() + (&line - lines_.data()), [&](const Line& before) {
                return before.source == line.source && before.gauge == line.gauge;
            });
        if (first)
            for (const std::string& note : source.source->notes()[line.gauge])
                notes_.push_back(
                    host::placement_label(file_, file_line.line, file_line.gauge_name) + ": " +
                    note);
    }
    // Only what the gauges changed is composed again; a gauge that came or
    // went, or another scale, composes the whole panel.
    bool whole = !composed_ || request.scale != 1 || composed_scale_ != 1 ||
                 frames.size() != gauge_frames_.size();
    std::optional<panel::Box> changed;
    // Gathers one box around all that changed. It stops as soon as a gauge has another picture
    // than in the last drawn frame, compared by pointer, because the whole panel is then composed
    // anyway.
    for (std::size_t i = 0; i < frames.size() && !whole; ++i) {
        const GaugeFrame& gauge = frames[i];
        if ((gauge.picture != nullptr) != (gauge_frames_[i].picture != nullptr) ||
            gauge.picture != gauge_frames_[i].picture) {
            whole = true;
            break;
        }
        if (!gauge.picture || !gauge.changed)
            continue;
        const panel::Box& box = placed[i].box;
        // A gauge scaled to its box reads its changed pixels into their neighbours.
        const bool own_size =
            gauge.picture->width() == box.width && gauge.picture->height() == box.height;
        // The changed box is relative to the gauge, so it is moved by the gauge's place: a change
        // at (3, 4) in a gauge at (100, 50) lies at (103, 54) on the panel, with its size
        // unchanged.
        const panel::Box moved =
            own_size ? panel::Box{box.x + gauge.changed_box.x, box.y + gauge.changed_box.y,
                                  gauge.changed_box.width, gauge.changed_box.height}
                     : box;
        changed = changed ? host::unite(*changed, moved) : moved;
    }
    // Both are stored before composing, which reads placed_; gauge_frames_ is what the next drawn
    // frame is compared with.
    placed_ = std::move(placed);
    gauge_frames_ = std::move(frames);
    if (whole) {
        host::Rendering rendering =
            host::compose_panel(file_, background_, canvas_, placed_, request.scale);
        // Kept apart from notes_, which is emptied for each drawn frame. Composing only a part
        // yields no notes, so those of the last whole composition are added again below.
        compose_notes_ = std::move(rendering.notes);
        composed_ = std::move(rendering.picture);
        composed_scale_ = request.scale;
        changed_ = panel::Box{0, 0, composed_->width(), composed_->height()};
    } else if (changed) {
        // Redraws only that box within the existing picture. The box it returns may be empty,
        // which is reported as no change.
        changed_ = host::recompose_part(canvas_, placed_, *composed_, *changed);
        if (changed_->width == 0 || changed_->height == 0)
            changed_.reset();
    } else {
        changed_.reset();
    }
    notes_.insert(notes_.end(), compose_notes_.begin(), compose_notes_.end());
    work_seconds_ +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - composing).count();
}

// The settings are only repeated in the report; they are not sent to the sources.
Report ComposedPanel::state_report(const Settings& settings) {
    effects_.clear();
    // A source that fails before answering has no entry here, and its lines are left out of the
    // report.
    std::map<const Source*, protocol::StateAnswer> states;
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) { gauges.send(protocol::StateRequest{}); });
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) {
            states[source.get()] = gauges.receive<protocol::StateRequest>();
            take(*source);
        });
    Report report = Report::object();
    report["panel"] = display_path(file_.file);
    report["settings"] = describe_settings(settings);
    Report gauges = Report::array();
    for (const Line& line : lines_) {
        const auto state = states.find(line.source);
        if (line.source->failed || !line.placed || state == states.end() ||
            line.gauge >= state->second.gauges.size())
            continue;
        Report entry = placed_gauge_report(line.line->line, line.line->gauge_name, line.module(),
                                           line.box, line.own_size());
        entry["elements"] = state->second.gauges[line.gauge];
        gauges.push_back(std::move(entry));
    }
    report["gauges"] = std::move(gauges);
    return report;
}

// The point is in panel pixels at scale 1 and must lie within the panel's size. A press is
// remembered for later drags and releases; a full click is not, and either kind forgets the press
// before it.
Report ComposedPanel::click_report(int x, int y, bool press) {
    effects_.clear();
    require_point_inside(x, y, file_.size.x, file_.size.y, "panel");
    Line* line = line_at(x, y);
    std::optional<protocol::ClickAnswer> answer;
    pressed_ = nullptr;
    if (line)
        each(*line->source, [&](GaugeSource& gauges) {
            answer = gauges.call(protocol::ClickRequest{x, y, press});
            take(*line->source);
            // Set only after the call has succeeded, so a source that fails during the press is
            // not kept as the pressed one.
            if (press)
                pressed_ = line->source;
        });
    Report report = Report::object();
    report["point"] = Report::array({x, y});
    if (answer) {
        Report gauge = placed_gauge_report(line->line->line, line->line->gauge_name, line->module(),
                                           line->box, line->own_size());
        Report click = std::move(answer->click);
        // The events are taken from this source's effects and put into the click's report,
        // replacing any the answer held.
        click["events"] = describe_events(line->source->source->effects().events);
        gauge["click"] = std::move(click);
        report["gauge"] = std::move(gauge);
    } else {
        report["gauge"] = nullptr;
        // Reaching this with a line means that its source gave no answer, either now or because it
        // had failed earlier.
        report["note"] =
            line ? "the gauge at this point has failed" : "no gauge lies at this point";
    }
    return report;
}

// Unlike click_report, this accepts a point outside the panel: no line is found there, nothing is
// pressed and the default answer is returned.
protocol::PressAnswer ComposedPanel::press(int x, int y) {
    effects_.clear();
    pressed_ = nullptr;
    Line* line = line_at(x, y);
    protocol::PressAnswer answer;
    if (line)
        each(*line->source, [&](GaugeSource& gauges) {
            answer = gauges.call(protocol::Press{x, y});
            take(*line->source);
            pressed_ = line->source;
        });
    return answer;
}

protocol::DragAnswer ComposedPanel::drag(int x, int y) {
    effects_.clear();
    protocol::DragAnswer answer;
    // The drag goes to the source that took the press, whichever gauge now lies under the point,
    // so a movement can go on beyond the gauge's box. With nothing pressed the answer is the
    // default one.
    if (pressed_)
        each(*pressed_, [&](GaugeSource& gauges) {
            answer = gauges.call(protocol::Drag{x, y});
            take(*pressed_);
        });
    return answer;
}

void ComposedPanel::release() {
    effects_.clear();
    if (pressed_)
        each(*pressed_, [&](GaugeSource& gauges) {
            gauges.call(protocol::Release{});
            take(*pressed_);
        });
    // Cleared even if the release failed, so that a later drag needs a new press.
    pressed_ = nullptr;
}

// Returns one entry for each line, in the order of the file. An entry without areas stands for a
// gauge that was not placed or whose source has failed.
std::vector<host::PlacedMouseAreas> ComposedPanel::mouse_areas() {
    effects_.clear();
    std::vector<host::PlacedMouseAreas> placements;
    for (const Line& line : lines_)
        placements.push_back({line.box, std::nullopt});
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) {
            std::vector<host::PlacedMouseAreas> own =
                gauges.call(protocol::MouseAreasRequest{}).placements;
            take(*source);
            // The source's places are its lines, in the panel's order.
            std::size_t next = 0;
            for (std::size_t i = 0; i < lines_.size() && next < own.size(); ++i)
                if (lines_[i].source == source.get() && lines_[i].placed)
                    placements[i] = std::move(own[next++]);
        });
    return placements;
}

// The variables come grouped by source, not in the order of the panel's lines, and those of failed
// sources are missing.
std::vector<host::WatchedVariable> ComposedPanel::element_variables() {
    effects_.clear();
    std::vector<host::WatchedVariable> variables;
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) {
            for (host::WatchedVariable& variable :
                 gauges.call(protocol::ElementVariablesRequest{}).variables)
                variables.push_back(std::move(variable));
            take(*source);
        });
    return variables;
}

// The kill is sent to all sources before any is waited for. Effects are still taken from the
// answers, since a module may change variables or send events while it ends.
void ComposedPanel::kill() {
    effects_.clear();
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) { gauges.send(protocol::Kill{}); });
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) {
            gauges.receive<protocol::Kill>();
            take(*source);
        });
}

Report ComposedPanel::bench(const protocol::BenchRequest& request) {
    // Allowed whenever there is exactly one started source, which includes a panel run apart whose
    // lines all share one module. The call does not go through each(), so its errors reach the
    // caller directly.
    if (sources_.size() != 1 || !sources_.front()->source)
        throw host::HostError("a panel whose modules run apart has no one process to measure");
    return sources_.front()->source->call(request);
}

// Waits for an answer from each working source. One that breaks down here is handled like any
// other failure: recorded if modules run apart, thrown otherwise.
void ComposedPanel::ping() {
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) { gauges.send(protocol::Ping{}); });
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) { gauges.receive<protocol::Ping>(); });
}

// Asks the sources to quit and waits for each to confirm. The GaugeSource objects themselves
// remain until the panel is destroyed.
void ComposedPanel::finish() {
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) { gauges.send(protocol::Quit{}); });
    for (const auto& source : sources_)
        each(*source, [&](GaugeSource& gauges) { gauges.receive<protocol::Quit>(); });
}

} // namespace gauge_tool
