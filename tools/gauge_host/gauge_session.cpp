/*
 * Passes requests to one of three back ends: a worker process, the workers of a panel, or a
 * session in this process. The first send() has open() choose one from the isolation and the
 * request, and later calls tell the mode by which pointer is set. A worker process gets its
 * request at send(); for the other two it is kept and worked on only in receive(). The typed
 * operations build a request, run it through call() and unpack the answer, while warnings gather
 * on the way until print_warnings().
 */
#include "gauge_session.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>

#include "arguments.h"
#include "panel_file.h"
#include "panel_workers.h"
#include "session.h"
#include "tool_lines.h"
#include "unread_settings.h"
#include "wire.h"
#include "worker_process.h"

namespace gauge_tool {

namespace {

// The worker's error, thrown again as the kind the work threw.
[[noreturn]] void rethrow(const Report& error) {
    // An error is an array: its kind, then its message.
    const std::string kind = error.at(0).get<std::string>();
    const std::string message = error.at(1).get<std::string>();
    if (kind == "usage")
        throw UsageError(message);
    if (kind == "module_error")
        throw host::ModuleError(message);
    if (kind == "module_fault")
        throw host::ModuleFault(message);
    if (kind == "host")
        throw host::HostError(message);
    // A fault of the host's work in the worker, after module code ran there.
    throw host::HostError("the module's process failed: " + message);
}

} // namespace

GaugeSession::GaugeSession(std::string subject, Isolation isolation)
    : subject_(std::move(subject)), isolation_(isolation) {}

void GaugeSession::open(const Report& first_request) {
    if (isolation_ == Isolation::none) {
        local_ = std::make_unique<WorkerSession>();
        return;
    }
    const auto file = first_request.find("file");
    // All of these must hold for a panel to be split among workers. An "info" request on the same
    // panel file, or a "start" that names a module, gets one worker process for the whole.
    if (isolation_ == Isolation::module && first_request.at("op") == "start" &&
        !first_request.contains("module") && file != first_request.end() &&
        host::is_panel_file(path_of(file->get<std::string>()))) {
        panel_ = std::make_unique<PanelWorkers>(path_of(file->get<std::string>()));
        return;
    }
    worker_ = std::make_unique<WorkerProcess>();
}

std::vector<std::string> GaugeSession::failures() const {
    return panel_ ? panel_->failures() : std::vector<std::string>{};
}

// Defined here because the header only declares the three back ends, and unique_ptr needs their
// full types to destroy them.
GaugeSession::~GaugeSession() = default;

// False for a panel and for a session in this process, whatever happened there; a panel's troubles
// are listed by failures().
bool GaugeSession::dead() const {
    return worker_ && worker_->dead();
}

Report GaugeSession::call(const Report& request, const host::Picture** picture) {
    send(request);
    return receive(picture);
}

void GaugeSession::send(const Report& request) {
    // True again after finish() has dropped an in-process session, so a further request then opens
    // a fresh one.
    if (!local_ && !worker_ && !panel_)
        open(request);
    // Without a worker process nothing runs yet, and a second send() before receive() would
    // replace the request kept here.
    if (worker_)
        worker_->send(request);
    else
        unsent_ = request;
}

Report GaugeSession::receive(const host::Picture** picture) {
    if (!worker_) {
        const Report request = std::exchange(unsent_, Report{});
        if (panel_)
            return panel_->call(request, picture);
        Report answer = local_->handle(request);
        // Kept in a member so that the pointer handed out outlives this call; the next receive()
        // replaces the picture and the pointer must not be used after that.
        local_picture_ = local_->take_picture();
        if (picture)
            *picture = local_picture_ ? &*local_picture_ : nullptr;
        for (const Report& warning : local_->new_warnings())
            warnings_.push_back(warning.get<std::string>());
        return answer;
    }
    Report answer = worker_->receive(picture);
    // Gathered before the error is looked at, since rethrow() leaves the method and the warnings
    // of a failed request would be lost.
    if (const auto warnings = answer.find("warnings"); warnings != answer.end())
        for (const Report& warning : *warnings)
            warnings_.push_back(warning.get<std::string>());
    if (const auto error = answer.find("error"); error != answer.end())
        rethrow(*error);
    return answer;
}

void GaugeSession::print_warnings() const {
    // A copy, as the method is const: the panel's warnings are joined for printing only and do not
    // show up in warnings().
    std::vector<std::string> all = warnings_;
    if (panel_)
        std::ranges::move(panel_->take_warnings(), std::back_inserter(all));
    std::fflush(stdout); // after the command's own output, wherever both go
    // A command of several sessions on one target (bench) hears each once.
    static std::set<std::string> printed;
    // The set is shared by all sessions of the process and compares whole texts, so "a", "b", "a"
    // prints two lines, even when the second "a" comes from another session.
    for (const std::string& warning : all)
        if (printed.insert(warning).second)
            print_warning(warning);
}

void GaugeSession::finish() {
    if (panel_) {
        panel_->finish();
        if (!panel_->failures().empty()) {
            std::string all;
            // Failures become one message: "a failed" and "b failed" give "a failed; b failed".
            for (const std::string& failure : panel_->failures())
                all += (all.empty() ? "" : "; ") + failure;
            throw host::ModuleFault(all);
        }
        return;
    }
    // Also reached when no request was ever sent; there is then nothing to drop and finish() does
    // nothing.
    if (!worker_) {
        local_.reset();
        return;
    }
    const Report answer = worker_->quit();
    if (const auto error = answer.find("error"); error != answer.end())
        rethrow(*error);
}

namespace {

Report request(const char* op) {
    Report value = Report::object();
    value["op"] = op;
    return value;
}

Report file_request(const char* op, const std::filesystem::path& file, const Settings& settings) {
    Report value = request(op);
    // The path travels as UTF-8 text, which open() turns back with path_of() to tell a panel from
    // a module.
    value["file"] = utf8_of(file.wstring());
    value["settings"] = wire::settings_report(settings);
    return value;
}

} // namespace

void GaugeSession::start(const std::filesystem::path& file, const Settings& settings) {
    const Report answer = call(file_request("start", file, settings));
    // Can only be worked out after the answer, which tells the tokens that were read. If call()
    // throws, no such warning is added.
    for (std::string& warning :
         unread_setting_warnings(settings, tokens_read(answer), host::is_panel_file(file)))
        warnings_.push_back(std::move(warning));
}

Report GaugeSession::info(const std::filesystem::path& file, const Settings& settings) {
    return call(file_request("info", file, settings)).at("report");
}

Report GaugeSession::state_report(const Settings& settings) {
    Report value = request("state_report");
    value["settings"] = wire::settings_report(settings);
    return call(value).at("report");
}

Report GaugeSession::click_report(int x, int y) {
    Report value = request("click_report");
    value["x"] = x;
    value["y"] = y;
    return call(value).at("report");
}

GaugeSession::Frame GaugeSession::frame(const Settings& sets, bool step,
                                        std::optional<host::RenderOptions> render) {
    Report value = request("frame");
    value["sets"] = wire::settings_report(sets);
    value["step"] = step;
    // Without render options the key is left out altogether, not sent as null.
    if (render) {
        Report options = Report::object();
        options["scale"] = render->scale;
        options["areas"] = render->mouse_areas;
        value["render"] = std::move(options);
    }
    Frame frame;
    const Report answer = call(value, &frame.picture);
    // Notes may be missing from an answer, but "variables", "events" and "looked_up" are fetched
    // with at(), so an answer without one of them throws instead of giving a half-filled frame.
    if (const auto notes = answer.find("notes"); notes != answer.end())
        for (const Report& note : *notes)
            frame.notes.push_back(note.get<std::string>());
    for (const auto& [token, value] : wire::settings_of(answer.at("variables")))
        frame.variables[token] = value;
    for (const Report& event : answer.at("events"))
        frame.events.push_back(wire::event_of(event));
    for (const Report& token : answer.at("looked_up"))
        frame.looked_up.push_back(token.get<std::uint32_t>());
    // An answer without a time counts as 0.0, so zero can also mean that none was given.
    frame.work_seconds = answer.value("work_seconds", 0.0);
    return frame;
}

void GaugeSession::kill() {
    call(request("kill"));
}

} // namespace gauge_tool
