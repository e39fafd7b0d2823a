/*
 * Runs a target, a module alone or a panel of gauges, for the requests handed to it. start builds
 * the target; frame, press, click, state and bench work on it and fail when none runs, while info
 * and check take a file of their own. draw keeps two pictures a gauge and leaves pointers and
 * changed boxes in drawn_, for the caller to copy before the next draw or start. After a request,
 * take_effects hands over what happened besides the answer, comparing the variables with told_,
 * the values the caller already knows.
 */
#include "session.h"

#include <windows.h>

#include <cstring>
#include <set>

#include "check/rules.h"
#include "describe.h"
#include "errors.h"
#include "host_numbers.h"
#include "measure.h"
#include "panel_file.h"
#include "protocol/paths.h"
#include "render.h"
#include "target.h"
#include "watched_variables.h"

namespace gauge_tool {

// The area a press reached whose handler follows the pointer: its box is in
// the pixels of its gauge, which lies at `origin` of the picture.
struct PressedArea {
    // Not owned: start and kill drop the pressed area together with the target whose host this is.
    host::GaugeHost* host;
    host::MouseArea area;
    panel::Point origin;
};

namespace {

// The rows that differ between two pictures of one size, from the first
// changed column to the last: a box of 0 x 0 when none does.
panel::Box changed_box(const host::Picture& now, const host::Picture& before) {
    const int width = now.width();
    const int height = now.height();
    int top = -1;
    int bottom = -1;
    int left = width;
    int right = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* a = now.pixels() + std::size_t(y) * width;
        const std::uint32_t* b = before.pixels() + std::size_t(y) * width;
        if (std::memcmp(a, b, std::size_t(width) * 4) == 0)
            continue;
        if (top < 0)
            top = y;
        bottom = y;
        // Only columns left of the box so far are searched, and the loop below takes only those
        // right of it, so the box can widen but never narrow.
        for (int x = 0; x < left; ++x)
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        for (int x = width - 1; x > right; --x)
            if (a[x] != b[x]) {
                right = x;
                break;
            }
    }
    if (top < 0)
        return {0, 0, 0, 0};
    return {left, top, right - left + 1, bottom - top + 1};
}

// Fills `pressed` only for a single area, not a group, that has a handler and whose flags include
// left_held. It does not clear an earlier one, so the callers do that first.
protocol::PressAnswer pressed_answer(const TargetClick& reached,
                                     std::unique_ptr<PressedArea>& pressed) {
    protocol::PressAnswer answer;
    if (!reached.host || !reached.result.hit)
        return answer;
    const host::MouseArea& hit = *reached.result.hit;
    answer.hit = true;
    answer.group = hit.is_group();
    answer.row = hit.row_index;
    if (!hit.is_group() && hit.row.handler &&
        (hit.row.mouse_flags & panel::mouse_flag::left_held) != 0) {
        pressed = std::make_unique<PressedArea>(PressedArea{reached.host, hit, reached.origin});
        answer.follows = true;
    }
    return answer;
}

} // namespace

WorkerSession::WorkerSession() = default;
// Defined here, where PressedArea and Target are complete types: the unique_ptr members need that
// to delete them.
WorkerSession::~WorkerSession() = default;

Target& WorkerSession::target() const {
    if (!target_)
        throw host::HostError("no gauge is running");
    return *target_;
}

std::vector<std::pair<std::uintptr_t, std::uintptr_t>> WorkerSession::module_images() const {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> images;
    if (target_)
        for (host::GaugeHost* host : target_->hosts())
            images.push_back(host->module().image_range());
    return images;
}

// The order matters: take_effects clears the effects first, so the warnings about threads can only
// be added afterwards, and the unload reports are read once the session is gone. A fault is thrown
// last, when the warnings are already in the effects.
void end_session(std::unique_ptr<WorkerSession>& session, protocol::Effects& effects) {
    if (session)
        session->take_effects(effects);
    session.reset();
    std::optional<std::string> fault;
    for (const host::UnloadReport& report : host::take_unload_reports()) {
        if (report.threads_ended > 0)
            effects.warnings.push_back(
                report.file + ": the module left " + std::to_string(report.threads_ended) +
                " thread" + (report.threads_ended == 1 ? "" : "s") +
                " of its own running, which the host ended before unloading it");
        if (report.fault && !fault)
            fault = report.file + ": " + *report.fault;
    }
    if (fault)
        throw host::ModuleError(*fault); // names the module
}

// "FILE: TEXT" for each warning the host gathered since the last time.
void WorkerSession::take_warnings(const host::GaugeHost& host) {
    // How many of this host's warnings were passed on, 0 for a host not seen yet. With 3 given and
    // 5 there, the last 2 are added. The key is an address, so the entry must go before another
    // host can take it.
    std::size_t& given = warnings_given_[&host];
    const std::vector<std::string>& all = host.warnings();
    for (; given < all.size(); ++given)
        warnings_.push_back(display_path(host.module().path()) + ": " + all[given]);
}

void WorkerSession::take_effects(protocol::Effects& effects) {
    effects.clear();
    if (target_) {
        const std::vector<host::GaugeHost*>& hosts = target_->hosts();
        for (host::GaugeHost* host : hosts) {
            for (std::uint32_t token : host::looked_up_tokens(*host))
                effects.looked_up.push_back(token);
            for (const host::SentEvent& event : host->events())
                effects.events.push_back(event);
            host->clear_log();
            take_warnings(*host);
        }
        // Module code cannot set a variable; the store holds what the tool
        // sent, unless something wrote into it unasked.
        for (const auto& [token, value] : hosts.front()->variables()) {
            const auto told = told_.find(token);
            // Compared bit for bit, so a floating-point NaN that stays put counts as unchanged. A
            // difference is recorded in told_ and so reported once.
            if (told == told_.end() || std::memcmp(&told->second, &value, sizeof value) != 0) {
                effects.changed.emplace_back(token, value);
                told_[token] = value;
            }
        }
    }
    effects.warnings.swap(warnings_);
    warnings_.clear();
}

protocol::StartAnswer WorkerSession::start(const protocol::StartRequest& request) {
    // The warnings of the old target are copied while its hosts still exist; the next take_effects
    // delivers them.
    if (target_)
        for (const host::GaugeHost* host : target_->hosts())
            take_warnings(*host);
    // The old target goes before the new one loads, so a start that fails leaves none running.
    target_.reset();
    pressed_.reset();
    warnings_given_.clear();
    pictures_.clear();
    drawn_.clear();
    show_paths_as_typed(request.file);
    const std::filesystem::path file = path_of(request.file);
    std::vector<std::filesystem::path> modules;
    for (const std::string& module : request.modules)
        modules.push_back(path_of(module));
    ModuleFiles load_from;
    for (const auto& [module, copy] : request.load_from)
        load_from[host::module_key(path_of(module))] = path_of(copy);
    target_ = start_target(file, modules, request.settings, load_from);
    module_target_ = !host::is_panel_file(file);
    const std::vector<host::GaugeHost*>& hosts = target_->hosts();
    // Values set while starting count as known, so they are not reported as changes.
    told_ = hosts.front()->variables();
    protocol::StartAnswer answer;
    std::set<std::uint32_t> tokens;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        answer.gauges.push_back({display_path(hosts[i]->module().path()), target_->own_size(i)});
        tokens.merge(host::element_tokens(*hosts[i]));
    }
    answer.places = target_->places();
    answer.element_tokens.assign(tokens.begin(), tokens.end());
    return answer;
}

protocol::Report WorkerSession::info(const protocol::InfoRequest& request) {
    show_paths_as_typed(request.file);
    // A gauge of its own, apart from any running target.
    host::LoadedGauge gauge(path_of(request.file));
    const LoadedRecords loaded = loaded_records(gauge.module);
    start_gauge(gauge.host, request.settings);
    protocol::Report report = describe_module(gauge.host, loaded);
    gauge.host.kill();
    // Taken after kill, so that warnings raised while ending are included, and before the gauge is
    // destroyed at the return.
    take_warnings(gauge.host);
    warnings_given_.erase(&gauge.host);
    return report;
}

void WorkerSession::frame(const protocol::FrameRequest& request) {
    Target& target = this->target();
    host::VariableStore& store = target.hosts().front()->variables();
    // Written to told_ as well, or take_effects would send the caller's own values back as
    // changes.
    for (const auto& [token, value] : request.sets) {
        store[token] = value;
        told_[token] = value;
    }
    if (request.step)
        for (host::GaugeHost* host : target.hosts()) {
            host->update();
            host->draw();
        }
    if (request.draw)
        draw(request);
}

// A module on its own is drawn at the scale asked, with its areas if asked;
// a panel's gauges each at its own size, for the tool to place. Each gauge
// is drawn at its own size into one of its two pictures and compared with
// the other, its frame before, row by row; an enlargement is made again
// only from the rows that changed.
void WorkerSession::draw(const protocol::FrameRequest& request) {
    const std::vector<host::GaugeHost*>& hosts = target().hosts();
    const std::size_t count = module_target_ ? 1 : hosts.size();
    const int scale = module_target_ ? request.scale : 1;
    const bool areas = module_target_ && request.areas;
    if (scale < 1 || scale > host::kMaxScale)
        throw host::HostError("the scale must be a whole number from 1 to " +
                              std::to_string(host::kMaxScale));
    pictures_.resize(count);
    drawn_.resize(count);
    notes_changed_ = false;
    for (std::size_t i = 0; i < count; ++i) {
        Pictures& kept = pictures_[i];
        // No frame yet is -1 and takes buffer 0; after that the two alternate, 1, 0, 1, so the
        // frame before stays intact to be compared.
        const int next = kept.current < 0 ? 0 : 1 - kept.current;
        std::vector<std::string> notes =
            host::render_gauge_into(*hosts[i], {}, [&](int width, int height) -> host::Picture& {
                std::optional<host::Picture>& picture = kept.buffers[next];
                if (!picture || picture->width() != width || picture->height() != height)
                    picture.emplace(width, height, host::Picture::Unfilled{});
                return *picture;
            });
        const host::Picture& now = *kept.buffers[next];
        const host::Picture* before = kept.current < 0 ? nullptr : &*kept.buffers[kept.current];
        // Switched only after the rendering returned, so one that throws leaves the last whole
        // frame current.
        kept.current = next;
        const bool same_size =
            before && before->width() == now.width() && before->height() == now.height();
        panel::Box changed =
            same_size ? changed_box(now, *before) : panel::Box{0, 0, now.width(), now.height()};
        DrawnGauge& drawn = drawn_[i];
        drawn.picture = &now;
        if (areas) {
            // Outlined on the enlargement, which is then drawn whole.
            std::vector<std::string> outlined = host::render_gauge_into(
                *hosts[i], {.scale = scale, .mouse_areas = true},
                [&](int width, int height) -> host::Picture& {
                    if (!kept.enlarged || kept.enlarged->width() != width ||
                        kept.enlarged->height() != height)
                        kept.enlarged.emplace(width, height, host::Picture::Unfilled{});
                    return *kept.enlarged;
                });
            notes = std::move(outlined);
            drawn.picture = &*kept.enlarged;
            changed = {0, 0, drawn.picture->width(), drawn.picture->height()};
        } else if (scale > 1) {
            const int width = now.width() * scale;
            const int height = now.height() * scale;
            // Outlines of a frame drawn with areas would linger in the rows that are not scaled
            // again, so after such a frame the enlargement is made anew and all rows count as
            // changed.
            if (!kept.enlarged || kept.enlarged->width() != width ||
                kept.enlarged->height() != height || kept.enlarged_areas) {
                kept.enlarged.emplace(width, height, host::Picture::Unfilled{});
                changed = {0, 0, now.width(), now.height()};
            }
            if (changed.height > 0)
                now.scale_rows_into(*kept.enlarged, scale, changed.y, changed.height);
            // From pixels of the gauge to those of the enlargement: at scale 3 the box {3, 2, 3,
            // 4} becomes {9, 6, 9, 12}. An empty box stays empty.
            changed = {changed.x * scale, changed.y * scale, changed.width * scale,
                       changed.height * scale};
            drawn.picture = &*kept.enlarged;
        }
        kept.enlarged_areas = areas;
        drawn.changed_box = changed;
        drawn.changed = changed.width > 0 && changed.height > 0;
        // One gauge's new notes set the flag for all, and a first frame sets it even when there
        // are none.
        if (notes != drawn.notes || !before) {
            notes_changed_ = true;
            drawn.notes = std::move(notes);
        }
    }
}

protocol::PressAnswer WorkerSession::press(const protocol::Press& request) {
    // Forgotten before the click, so a press that fails or hits nothing leaves no area to drag.
    pressed_.reset();
    return pressed_answer(target().click(request.x, request.y), pressed_);
}

// The handler of the area pressed, with the pointer's position in its box,
// called as every call into a module is: guarded and held to the calling
// convention.
protocol::DragAnswer WorkerSession::drag(const protocol::Drag& request) {
    if (!pressed_)
        return {};
    const PressedArea& pressed = *pressed_;
    const panel::MouseRect& row = pressed.area.row;
    // From the picture to the area's box: pointer x 130, gauge at 100 and box at 20 give 10. The
    // result is not held to the box, so a pointer dragged out to the left gives a negative x.
    panel::MousePosition position{request.x - pressed.origin.x - pressed.area.box.x,
                                  request.y - pressed.origin.y - pressed.area.box.y};
    pressed.host->run_module_code(host::Callee{"mouse handler", nullptr, &row}, row.handler,
                                  &position, row.mouse_flags);
    return {.followed = true};
}

void WorkerSession::release() {
    pressed_.reset();
}

protocol::StateAnswer WorkerSession::state() {
    protocol::StateAnswer answer;
    for (host::GaugeHost* host : target().hosts())
        answer.gauges.push_back(describe_state(*host));
    return answer;
}

protocol::ClickAnswer WorkerSession::click(const protocol::ClickRequest& request) {
    Target& target = this->target();
    // Checked before the pressed area is dropped, so a click refused here changes nothing.
    if (module_target_) {
        host::GaugeHost& host = *target.hosts().front();
        const host::GaugeModule& module = host.module();
        if (!host.image(module.root()) || !module.bitmap_resource(module.root()->header.bitmap_id))
            throw host::HostError("the gauge has no background bitmap to click on");
    }
    pressed_.reset();
    const TargetClick reached = target.click(request.x, request.y);
    // The answer is not needed here; the call is for filling pressed_, so that drags can follow.
    if (request.press)
        pressed_answer(reached, pressed_);
    if (!reached.host) {
        protocol::Report report = protocol::Report::object();
        report["point"] = host::pair_of(request.x, request.y);
        report["hit"] = nullptr;
        report["note"] = "no gauge lies at this point";
        return {std::move(report)};
    }
    return {describe_click(*reached.host, reached.result, reached.point.x, reached.point.y)};
}

protocol::MouseAreasAnswer WorkerSession::mouse_areas() {
    return {target().mouse_areas()};
}

protocol::ElementVariablesAnswer WorkerSession::element_variables() {
    protocol::ElementVariablesAnswer answer;
    // Not merged as the tokens in start are: a variable that two gauges read can appear twice.
    for (host::GaugeHost* host : target().hosts())
        for (host::WatchedVariable& variable : host::element_variables(*host))
            answer.variables.push_back(std::move(variable));
    return answer;
}

protocol::Report WorkerSession::bench(const protocol::BenchRequest& request) {
    // Sweeps write into the store without telling told_, so the values they leave behind reach the
    // caller as changed variables in the effects.
    return bench_report(target(), request.scale, request.frames, request.repetitions, request.vary);
}

protocol::CheckAnswer WorkerSession::check(const protocol::CheckRequest& request) {
    const auto group = check::group_named(request.group);
    if (!group || *group == check::Group::file || *group == check::Group::panel)
        throw host::HostError("the worker has no rule group \"" + request.group + "\"");
    show_paths_as_typed(request.file);
    return {check::run_group(*group, path_of(request.file), {request.level, request.seed})};
}

void WorkerSession::kill() {
    pressed_.reset();
    if (!target_)
        return;
    // Moved out first, so that even when ending the modules throws, the session no longer has a
    // target. The hosts live until this local goes, after their warnings are taken.
    std::unique_ptr<Target> target = std::move(target_);
    target->kill();
    for (const host::GaugeHost* host : target->hosts())
        take_warnings(*host);
}

} // namespace gauge_tool
