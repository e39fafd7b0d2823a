/*
 * Gives one set of requests for a gauge module on its own and for a whole panel. start() looks at
 * the file and either makes a ComposedPanel in panel_ or goes through module(), which makes a
 * GaugeSource in module_; the requests after it test panel_ first and fall back to the module.
 * What a frame gives is gathered in frame_, whose picture pointer refers to a picture held by the
 * panel or the source. effects() speaks of the latest request, so it has to be read before the
 * next one. finish() comes last and can still add warnings, so printing them after it misses none.
 */
#include "gauge_session.h"

#include <cstdio>
#include <set>

#include "composed_panel.h"
#include "panel_file.h"
#include "protocol/tool_lines.h"
#include "reports.h"
#include "unread_settings.h"

namespace gauge_tool {

GaugeSession::GaugeSession(std::string subject, Isolation isolation)
    : subject_(std::move(subject)), isolation_(isolation) {}

GaugeSession::~GaugeSession() = default;

// Makes the source on first use and hands out the same one afterwards, so info() works without
// start(). Calling it in a session that runs a panel would start a far side nobody needs, which is
// why callers test panel_ first.
GaugeSource& GaugeSession::module() {
    if (!module_)
        module_ = std::make_unique<GaugeSource>(subject_, isolation_ == Isolation::none);
    return *module_;
}

// Tests module_ itself instead of calling module(), since asking must not start a far side. A
// session that holds only a panel answers false; a panel's losses show in failures().
bool GaugeSession::dead() const {
    return module_ && module_->dead();
}

const protocol::Effects& GaugeSession::effects() const {
    // Static, so that the reference returned stays valid when neither a panel nor a module exists
    // yet.
    static const protocol::Effects none;
    if (panel_)
        return panel_->effects();
    return module_ ? module_->effects() : none;
}

protocol::StartAnswer
GaugeSession::start(const std::filesystem::path& file, const Settings& settings,
                    const std::vector<std::pair<std::string, std::string>>& load_from, bool quiet) {
    protocol::StartRequest request{utf8_of(file.wstring()), {}, settings, load_from};
    protocol::StartAnswer answer;
    const bool panel = host::is_panel_file(file);
    if (panel) {
        panel_ = std::make_unique<ComposedPanel>(file, isolation_);
        answer = panel_->start(request);
    } else {
        answer = module().call(request);
        // Kept for click_report(). A module on its own counts as one gauge, so the first entry is
        // the one wanted, and front() needs the answer to hold at least one.
        own_size_ = answer.gauges.front().size;
    }
    // Has to happen before another request is made: tokens_read() takes effects(), which by then
    // would tell of that request and no longer of the start.
    if (!quiet)
        for (std::string& warning :
             unread_setting_warnings(settings, tokens_read(answer, effects()), panel))
            start_warnings_.push_back(std::move(warning));
    return answer;
}

Report GaugeSession::info(const std::filesystem::path& file, const Settings& settings) {
    return module().call(protocol::InfoRequest{utf8_of(file.wstring()), settings});
}

Report GaugeSession::state_report(const Settings& settings) {
    if (panel_)
        return panel_->state_report(settings);
    Report report = Report::object();
    report["settings"] = describe_settings(settings);
    report["elements"] = module().call(protocol::StateRequest{}).gauges.at(0);
    return report;
}

// The point is checked here only when start() learnt a size above zero both ways. With a size of
// 200 by 0, or none at all, the request goes to the module unchecked.
Report GaugeSession::click_report(int x, int y, bool press) {
    if (panel_)
        return panel_->click_report(x, y, press);
    // A gauge without a background says so itself.
    if (own_size_ && own_size_->x > 0 && own_size_->y > 0)
        require_point_inside(x, y, own_size_->x, own_size_->y, "gauge");
    // The call comes first and the events second, because effects() belongs to this click only
    // once it is answered.
    Report report = module().call(protocol::ClickRequest{x, y, press}).click;
    report["events"] = describe_events(module().effects().events);
    return report;
}

const GaugeSession::Frame& GaugeSession::frame(const Settings& sets, bool step,
                                               std::optional<host::RenderOptions> render) {
    protocol::FrameRequest request;
    request.sets = sets;
    request.step = step;
    request.draw = render.has_value();
    if (render) {
        request.scale = render->scale;
        request.areas = render->mouse_areas;
    }
    // Cleared before the request, which may replace the picture memory: if it throws, or draws
    // nothing, no stale pointer is left in frame_. The gauges and notes are not cleared, so after
    // a frame without drawing they are still those of an earlier one.
    frame_.picture = nullptr;
    frame_.changed.reset();
    if (panel_) {
        panel_->frame(request);
        frame_.work_seconds = panel_->work_seconds();
        if (!render)
            return frame_;
        frame_.picture = panel_->picture();
        frame_.changed = panel_->changed();
        frame_.gauges = panel_->gauges();
        frame_.notes = panel_->notes();
        return frame_;
    }
    GaugeSource& source = module();
    source.frame(request);
    frame_.work_seconds = source.work_seconds();
    if (!render || source.pictures().empty())
        return frame_;
    frame_.gauges = source.pictures();
    frame_.picture = frame_.gauges.front().picture;
    const GaugeFrame& drawn = frame_.gauges.front();
    frame_.changed = drawn.changed ? std::optional(drawn.changed_box) : std::nullopt;
    // Compared first, so that notes which stay the same from frame to frame are not copied each
    // time. front() is there because the source keeps one notes entry for each picture.
    if (frame_.notes != source.notes().front())
        frame_.notes = source.notes().front();
    return frame_;
}

protocol::PressAnswer GaugeSession::press(int x, int y) {
    return panel_ ? panel_->press(x, y) : module().call(protocol::Press{x, y});
}

protocol::DragAnswer GaugeSession::drag(int x, int y) {
    return panel_ ? panel_->drag(x, y) : module().call(protocol::Drag{x, y});
}

void GaugeSession::release() {
    if (panel_)
        panel_->release();
    else
        module().call(protocol::Release{});
}

std::vector<host::PlacedMouseAreas> GaugeSession::mouse_areas() {
    if (panel_)
        return panel_->mouse_areas();
    return module().call(protocol::MouseAreasRequest{}).placements;
}

std::vector<host::WatchedVariable> GaugeSession::element_variables() {
    if (panel_)
        return panel_->element_variables();
    return module().call(protocol::ElementVariablesRequest{}).variables;
}

Report GaugeSession::bench(const protocol::BenchRequest& request) {
    return panel_ ? panel_->bench(request) : module().call(request);
}

void GaugeSession::ping() {
    if (panel_)
        panel_->ping();
    else
        module().call(protocol::Ping{});
}

void GaugeSession::kill() {
    if (panel_)
        panel_->kill();
    else
        module().call(protocol::Kill{});
}

// Empty for a module on its own, whose failure reaches the caller as an exception from the request
// that met it.
std::vector<std::string> GaugeSession::failures() const {
    return panel_ ? panel_->failures() : std::vector<std::string>{};
}

// Puts the warnings about unread settings before those the answers carried. The list is built anew
// on each call, so it grows as further requests are answered.
std::vector<std::string> GaugeSession::warnings() const {
    std::vector<std::string> all = start_warnings_;
    const std::vector<std::string> answered = panel_    ? panel_->warnings()
                                              : module_ ? module_->warnings()
                                                        : std::vector<std::string>{};
    all.insert(all.end(), answered.begin(), answered.end());
    return all;
}

void GaugeSession::print_warnings() const {
    std::fflush(stdout); // after the command's own output, wherever both go
    // A command of several sessions on one target (bench) hears each once.
    static std::set<std::string> printed;
    // insert() reports true only the first time a text is seen in this process, so a second
    // session with the same warning prints nothing.
    for (const std::string& warning : warnings())
        if (printed.insert(warning).second)
            print_warning(warning);
}

void GaugeSession::finish() {
    if (panel_) {
        panel_->finish();
        if (!panel_->failures().empty()) {
            // Joins the failures into one message: "a" and "b" become "a; b". The panel has
            // finished by now, so throwing does not keep any source from being asked to quit.
            std::string all;
            for (const std::string& failure : panel_->failures())
                all += (all.empty() ? "" : "; ") + failure;
            throw host::ModuleFault(all);
        }
        return;
    }
    // Tested directly, since module() would start a far side only to end it.
    if (module_)
        module_->quit();
}

} // namespace gauge_tool
