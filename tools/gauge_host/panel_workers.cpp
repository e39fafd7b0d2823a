/*
 * Answers the requests of a single session by spreading them over one worker per module file and
 * merging the answers. The constructor reads the panel file and groups its gauge lines by module;
 * the "start" request then creates the workers and must come before the requests that reach them.
 * A request goes out through post, which adds the values the worker lacks, and comes back through
 * collect, which takes in the worker's values, events and looked-up variables. Where several
 * modules are posted to before the first is collected, they work at the same time. A HostError on
 * either half marks the module failed, and later requests skip it.
 */
#include "panel_workers.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "arguments.h"
#include "bmp_file.h"
#include "describe.h"
#include "gauge_session.h"
#include "panel_render.h"
#include "wire.h"

namespace gauge_tool {

// What the tool keeps for one module file, however many gauge lines place it.
struct PanelWorkers::Module {
    std::filesystem::path file;
    std::string name; // as the tool's lines show it
    std::unique_ptr<GaugeSession> session;
    // post compares the shared store with this copy to decide which values a request has to carry.
    host::VariableStore values;             // as its worker last reported them
    // Not owned here; null until the first drawn frame and again once the module has failed.
    const host::Picture* picture = nullptr; // where its worker drew it last
    std::vector<std::string> notes;
    // Once set it stays set: post then sends nothing and collect returns null without waiting.
    bool failed = false;
};

PanelWorkers::PanelWorkers(const std::filesystem::path& file) : file_(host::read_panel_file(file)) {
    std::map<std::filesystem::path, Module*> by_key;
    for (const host::PanelGaugeLine& line : file_.gauges) {
        // The reference is to the map's own slot, null on first sight of a key, so filling it in
        // makes later lines with the same key find the same Module. Lines placing A, B, A give two
        // modules and three entries in module_of_line_.
        Module*& module = by_key[host::module_key(line.module_file)];
        if (!module) {
            modules_.push_back(std::make_unique<Module>());
            // The raw pointers kept in module_of_line_ stay good while modules_ grows, because
            // each Module has an allocation of its own.
            module = modules_.back().get();
            module->file = line.module_file;
            module->name = display_path(line.module_file);
        }
        module_of_line_.push_back(module);
    }
    if (file_.background) {
        // A background that cannot be read is reported against the panel file and the line that
        // names it, before any worker exists.
        try {
            background_ = host::read_bmp_file(*file_.background);
        } catch (const host::HostError& error) {
            throw host::PanelFileError(file_.file, file_.background_line,
                                       std::string("background: ") + error.what());
        }
    }
}

// Defined here because the header only declares Module and GaugeSession, and unique_ptr needs the
// complete types to delete them.
PanelWorkers::~PanelWorkers() = default;

// Waits for this one module before returning; use post for all and then collect for all where the
// modules should work side by side.
std::optional<Report> PanelWorkers::ask(Module& module, Report request,
                                        const host::Picture** picture) {
    post(module, std::move(request));
    return collect(module, picture);
}

void PanelWorkers::post(Module& module, Report request) {
    if (module.failed)
        return;
    // Replaces any "sets" the request already had, so a caller's values reach the worker only if
    // they were put into values_ first.
    request["sets"] = wire::settings_report(wire::changed_values(values_, module.values));
    try {
        module.session->send(request);
    } catch (const host::HostError& fault) {
        // With the module marked failed here, the matching collect returns at once instead of
        // waiting for an answer to a request that was not sent.
        fail(module, fault);
    }
}

// Each call must follow one post to the same module, since it takes the next answer from that
// worker.
std::optional<Report> PanelWorkers::collect(Module& module, const host::Picture** picture) {
    if (module.failed)
        return std::nullopt;
    try {
        Report answer = module.session->receive(picture);
        // Inside the try, so that a HostError raised while reading the values counts as the
        // module's failure too.
        take_values(module, answer);
        return answer;
    } catch (const host::HostError& fault) {
        fail(module, fault);
        return std::nullopt;
    }
}

// Whatever a module's worker could not do (load it, start it, draw it, or
// live through it) is the module's failure: the others go on.
void PanelWorkers::fail(Module& module, const host::HostError& fault) {
    module.failed = true;
    // Later frames must not compose the picture it drew before it failed.
    module.picture = nullptr;
    // A module or panel file that cannot be used names itself (and its line).
    const bool named = dynamic_cast<const host::ModuleError*>(&fault) != nullptr;
    failures_.push_back(named ? fault.what() : module.name + ": " + fault.what());
    // A drag or release that follows then finds no pressed module and sends nothing.
    if (pressed_ == &module)
        pressed_ = nullptr;
}

// A value the module's answer changed (it differs from what the module had
// been given) becomes the panel's; its events and looked-up variables join
// the panel's.
void PanelWorkers::take_values(Module& module, const Report& answer) {
    // Some answers carry no shared values and leave the panel's untouched; one that has
    // "variables" must have "events" and "looked_up" as well, because at() throws without them.
    const auto variables = answer.find("variables");
    if (variables == answer.end())
        return;
    host::VariableStore reported;
    for (const auto& [token, value] : wire::settings_of(*variables))
        reported[token] = value;
    for (const auto& [token, value] : wire::changed_values(reported, values_))
        values_[token] = value;
    // Replaced whole rather than merged, so the copy matches what the worker last reported.
    module.values = std::move(reported);
    for (const Report& event : answer.at("events"))
        events_.push_back(event);
    for (const Report& token : answer.at("looked_up"))
        looked_up_.push_back(token);
}

// An answer with what the modules share: the store, the events sent and the
// variables looked up since the last answer.
Report PanelWorkers::shared_answer(Report answer) const {
    answer["variables"] = wire::variables_report(values_);
    answer["events"] = events_;
    answer["looked_up"] = looked_up_;
    return answer;
}

PanelWorkers::Module* PanelWorkers::module_at(int x, int y) {
    // Runs from the last gauge line to the first, as a later line lies on top of an earlier one:
    // with three placements i takes 2, 1, 0. placements_ and module_of_line_ share the index of
    // the file's gauge line. Before "start" there are no placements and the result is null.
    for (std::size_t i = placements_.size(); i-- > 0;)
        if (host::box_contains(placements_[i].box, x, y))
            return module_of_line_[i];
    return nullptr;
}

Report PanelWorkers::start(const Report& request) {
    // Each module's worker starts the gauges it places, as the panel would,
    // on a part of the panel of its own; the workers start side by side.
    for (const auto& module : modules_) {
        module->session = std::make_unique<GaugeSession>(module->name, Isolation::panel);
        // Each worker gets the whole request with only "module" changed, which tells it which of
        // the panel's gauges are its own.
        Report part = request;
        part["module"] = utf8_of(module->file.wstring());
        post(*module, std::move(part));
    }
    Report element_tokens = Report::array();
    for (const auto& module : modules_)
        if (const std::optional<Report> answer = collect(*module))
            for (const Report& token : answer->at("element_tokens"))
                element_tokens.push_back(token);
    // Where each line's gauge lies: its module's worker worked it out.
    placements_.clear();
    // Every line first gets a box from the file, 0 by 0 where no size is written. A failed
    // module's lines keep that box, so the indexes still match the file's lines.
    for (const host::PanelGaugeLine& line : file_.gauges) {
        const panel::Point size = line.size.value_or(panel::Point{0, 0});
        placements_.push_back({{line.position.x, line.position.y, size.x, size.y}, std::nullopt});
    }
    for (const auto& module : modules_) {
        Report areas = Report::object();
        areas["op"] = "mouse_areas";
        const std::optional<Report> answer = ask(*module, std::move(areas));
        if (!answer)
            continue;
        const std::vector<host::PlacedMouseAreas> own =
            wire::placements_of(answer->at("placements"));
        // A worker lists only its own placements, in the order of the file's lines, so they are
        // dealt out to the lines of that module. For lines placing A, B, A, the two from A go to
        // indexes 0 and 2 and the one from B to index 1. The check on next stops the loop if the
        // list is shorter than the module's lines.
        std::size_t next = 0;
        for (std::size_t i = 0; i < file_.gauges.size() && next < own.size(); ++i)
            if (module_of_line_[i] == module.get())
                placements_[i] = own[next++];
    }
    Report answer = Report::object();
    answer["gauges"] = modules_.size();
    answer["element_tokens"] = std::move(element_tokens);
    return shared_answer(std::move(answer));
}

Report PanelWorkers::frame(const Report& request, const host::Picture** picture) {
    // Stored before the posts below, so that this frame's work already uses the new values.
    if (const auto sets = request.find("sets"); sets != request.end())
        for (const auto& [token, value] : wire::settings_of(*sets))
            values_[token] = value;
    const auto render = request.find("render");
    // A missing "render" and a null one both mean a frame without a picture; the gauges still do
    // their part.
    const bool drawing = render != request.end() && !render->is_null();
    Report part = Report::object();
    part["op"] = "frame";
    part["step"] = request.value("step", false);
    if (drawing) {
        Report own = Report::object();
        own["own"] = true;
        // Workers draw at scale 1; the scale asked for is passed to compose_panel, which puts the
        // pictures together.
        own["scale"] = 1;
        part["render"] = std::move(own);
    }
    for (const auto& module : modules_)
        post(*module, part);
    // The work of the frame: the longest of the parts', which run at once,
    // then the composing here.
    double work_seconds = 0;
    // Collecting starts only after every module has its request, otherwise the workers would run
    // one after another.
    for (const auto& module : modules_) {
        const host::Picture* drawn = nullptr;
        const std::optional<Report> answer = collect(*module, drawing ? &drawn : nullptr);
        if (answer)
            work_seconds = std::max(work_seconds, answer->value("work_seconds", 0.0));
        // A module that has just failed needs nothing more here, as fail has already cleared its
        // picture.
        if (!answer || !drawing)
            continue;
        module->picture = drawn;
        module->notes.clear();
        for (const Report& note : answer->at("notes"))
            module->notes.push_back(note.get<std::string>());
    }
    const auto composing = std::chrono::steady_clock::now();
    Report answer = Report::object();
    if (drawing) {
        std::vector<host::PlacedPicture> placed;
        std::vector<std::string> notes;
        for (std::size_t i = 0; i < file_.gauges.size(); ++i) {
            const Module& module = *module_of_line_[i];
            const host::PanelGaugeLine& line = file_.gauges[i];
            // A failed module still gets its entry, with a null picture, so that the composer
            // knows of every gauge line.
            placed.push_back({module.picture, placements_[i].box, line.line, line.gauge_name});
            // A module's notes once, at its first placement, as the panel gives them.
            if (std::find(module_of_line_.begin(), module_of_line_.begin() + i, &module) ==
                module_of_line_.begin() + i)
                for (const std::string& note : module.notes)
                    notes.push_back(host::placement_label(file_, line.line, line.gauge_name) +
                                    ": " + note);
        }
        host::Rendering rendering = host::compose_panel(file_, background_, canvas_, placed,
                                                        render->at("scale").get<int>());
        // The gauges' notes come first, in the order of the file's lines, and the composer's own
        // follow.
        notes.insert(notes.end(), rendering.notes.begin(), rendering.notes.end());
        Report note_list = Report::array();
        for (const std::string& note : notes)
            note_list.push_back(note);
        answer["notes"] = std::move(note_list);
        // Kept in the object because the caller receives a pointer to it; the next drawn frame
        // replaces it, so the pointer must not be used beyond that.
        composed_ = std::move(rendering.picture);
        if (picture)
            *picture = &*composed_;
    }
    // With parts that took 4 ms and 9 ms and 2 ms of composing, this gives 11 ms, not 15.
    answer["work_seconds"] =
        work_seconds +
        std::chrono::duration<double>(std::chrono::steady_clock::now() - composing).count();
    return shared_answer(std::move(answer));
}

// Asks the modules one after another and merges their entries into a single report that reads as
// if one process had run the panel. A failed module's gauges are missing from it.
Report PanelWorkers::state_report(const Report& request) {
    std::vector<std::pair<int, Report>> entries;
    for (const auto& module : modules_) {
        Report part = Report::object();
        part["op"] = "state_report";
        part["settings"] = request.at("settings");
        if (const std::optional<Report> answer = ask(*module, std::move(part)))
            for (const Report& entry : answer->at("report").at("gauges"))
                entries.emplace_back(entry.at("line").get<int>(), entry);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Report report = Report::object();
    report["panel"] = display_path(file_.file);
    report["settings"] = describe_settings(wire::settings_of(request.at("settings")));
    Report gauges = Report::array();
    for (auto& [line, entry] : entries)
        gauges.push_back(std::move(entry));
    report["gauges"] = std::move(gauges);
    Report answer = Report::object();
    answer["report"] = std::move(report);
    return shared_answer(std::move(answer));
}

Report PanelWorkers::click_report(const Report& request) {
    const int x = request.at("x").get<int>();
    const int y = request.at("y").get<int>();
    require_point_inside(x, y, file_.size.x, file_.size.y, "panel");
    Report answer = Report::object();
    Module* module = module_at(x, y);
    std::optional<Report> part;
    if (module) {
        // A copy is sent because ask adds "sets" to its request; the point stays in the panel's
        // coordinates.
        Report ask_part = request;
        part = ask(*module, std::move(ask_part));
    }
    // A point without a gauge and a gauge whose module failed, now or before, share the same
    // report with a null gauge; only the note tells them apart.
    if (part) {
        answer["report"] = part->at("report");
    } else {
        Report report = Report::object();
        report["point"] = Report::array({x, y});
        report["gauge"] = nullptr;
        report["note"] =
            module ? "the gauge at this point has failed" : "no gauge lies at this point";
        answer["report"] = std::move(report);
    }
    return shared_answer(std::move(answer));
}

// Answers from the placements gathered at "start", without asking a worker.
Report PanelWorkers::mouse_areas() {
    Report answer = Report::object();
    answer["placements"] = wire::placements_report(placements_);
    return answer;
}

Report PanelWorkers::call(const Report& request, const host::Picture** picture) {
    // Cleared on every call, so an answer carries only the events and lookups that this request
    // brought about.
    events_ = Report::array();
    looked_up_ = Report::array();
    const std::string op = request.at("op").get<std::string>();
    if (op == "start")
        return start(request);
    if (op == "frame")
        return frame(request, picture);
    if (op == "state_report")
        return state_report(request);
    if (op == "click_report")
        return click_report(request);
    if (op == "mouse_areas")
        return mouse_areas();
    // Put into the store before any worker is asked, since post sends values from there and
    // overwrites the request's own "sets".
    if (const auto sets = request.find("sets"); sets != request.end())
        for (const auto& [token, value] : wire::settings_of(*sets))
            values_[token] = value;
    Report answer = Report::object();
    if (op == "press") {
        // Remembered until the release, so that the drags in between go to the same module; a
        // press on no gauge forgets the last one. If the worker fails during the ask, fail sets it
        // back to null.
        pressed_ = module_at(request.at("x").get<int>(), request.at("y").get<int>());
        std::optional<Report> part;
        if (pressed_)
            part = ask(*pressed_, request);
        // Without an answer, for want of a gauge or because its module failed, the line is made
        // here, as "press 10 20 none".
        answer["line"] = part ? part->at("line").get<std::string>()
                              : "press " + std::to_string(request.at("x").get<int>()) + " " +
                                    std::to_string(request.at("y").get<int>()) + " none";
    } else if (op == "drag" || op == "release") {
        // Goes by the module pressed and not by the pointer's place, so a drag that leaves the
        // gauge still reaches it.
        if (pressed_)
            if (const std::optional<Report> part = ask(*pressed_, request);
                part && part->contains("line"))
                answer["line"] = part->at("line");
        if (op == "release") {
            pressed_ = nullptr;
            answer["line"] = "release";
        }
    } else if (op == "element_variables") {
        Report variables = Report::array();
        for (const auto& module : modules_)
            if (const std::optional<Report> part = ask(*module, request))
                for (const Report& variable : part->at("watched"))
                    variables.push_back(variable);
        answer["watched"] = std::move(variables);
        // Returned as it is, without the variables, events and lookups that shared_answer would
        // add.
        return answer;
    } else if (op == "kill") {
        // Posted to all before collecting from any, so the gauges stop side by side.
        for (const auto& module : modules_)
            post(*module, request);
        for (const auto& module : modules_)
            collect(*module);
    } else {
        throw host::HostError("a panel of workers has no operation \"" + op + "\"");
    }
    return shared_answer(std::move(answer));
}

// Asks every worker to quit and then waits for each. Modules without a session, as when "start"
// never ran, are passed over here, and failed ones inside post and collect.
void PanelWorkers::finish() {
    Report quit = Report::object();
    quit["op"] = "quit";
    for (const auto& module : modules_)
        if (module->session)
            post(*module, quit);
    for (const auto& module : modules_)
        if (module->session)
            collect(*module);
}

std::vector<std::string> PanelWorkers::take_warnings() {
    std::vector<std::string> warnings;
    for (const auto& module : modules_)
        if (module->session)
            for (const std::string& warning : module->session->warnings())
                warnings.push_back(warning);
    return warnings;
}

} // namespace gauge_tool
