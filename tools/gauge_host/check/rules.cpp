#include "rules.h"

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <float.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>

#include "contract_watch.h"
#include "element_kinds.h"
#include "element_tree.h"
#include "errors.h"
#include "gauge_host.h"
#include "hex.h"
#include "image_check.h"
#include "known_names.h"
#include "mouse_areas.h"
#include "panel_file.h"
#include "process_usage.h"
#include "process_watch.h"
#include "protocol/paths.h"
#include "record_check.h"
#include "rule_parts.h"
#include "watchdog.h"
#include "watched_variables.h"

namespace gauge_tool::check {

namespace {

// How long a call into the module may take before the check calls it hung:
// a host calls a gauge many times a second, so a call of whole seconds is
// as good as one that never returns.
constexpr std::chrono::milliseconds kCallLimit{2000};

// ---- panel: the panel file, whose modules are checked as modules --------

void check_panel_file(RuleContext& context) {
    try {
        const host::PanelFile panel = host::read_panel_file(context.file());
        for (const host::PanelGaugeLine& gauge : panel.gauges) {
            std::error_code error;
            if (!std::filesystem::is_regular_file(gauge.module_file, error))
                context.add("line " + std::to_string(gauge.line),
                            "the module " + display_path(gauge.module_file) + " does not exist");
        }
    } catch (const host::PanelFileError& error) {
        context.add(error.line > 0 ? "line " + std::to_string(error.line) : "",
                    display_message(error.problem));
    }
}

// ---- file: the bytes, nothing of the module runs -------------------------

void check_image(RuleContext& context) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(context.file(), error)) {
        context.add("", "there is no such file");
        return;
    }
    if (std::string problem = host::image_problem(context.bytes()); !problem.empty())
        context.add("", problem);
}

// The PE headers, once check_image has found them whole.
const IMAGE_NT_HEADERS32* nt_headers(std::span<const unsigned char> bytes) {
    if (!host::image_problem(bytes).empty())
        return nullptr;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
}

void check_hardening(RuleContext& context) {
    const IMAGE_NT_HEADERS32* nt = nt_headers(context.bytes());
    if (!nt)
        return;
    const auto header_offset = static_cast<std::uint32_t>(
        reinterpret_cast<const unsigned char*>(nt) - context.bytes().data());
    const WORD flags = nt->OptionalHeader.DllCharacteristics;
    const std::string where = "file offset " + host::hex(header_offset + 4 + 20 + 70);
    if (!(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE))
        context.add(where, "the module is not marked relocatable (DYNAMIC_BASE): a host must be "
                           "free to load it anywhere");
    if (!(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT))
        context.add(where, "the module is not marked for no-execute data (NX_COMPAT)");
    const auto* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const DWORD both = IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE;
        if ((section->Characteristics & both) == both) {
            char name[9] = {};
            std::memcpy(name, section->Name, 8);
            context.add("section " + std::string(name),
                        "the section is both writable and executable");
        }
    }
}

// ---- records: the module loaded, none of its routines called -------------

void check_load(RuleContext& context) {
    if (context.gauge())
        return;
    // The message names the file first; the report names it already.
    std::string problem = context.load_problem();
    if (const std::string file = display_path(context.file()) + ": "; problem.starts_with(file))
        problem.erase(0, file.size());
    context.add("", problem);
}

void check_tree(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !gauge->module.header_problem().empty())
        return;
    std::string problem;
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module, &problem);
    if (!problem.empty())
        context.add("element tree", problem);
    // The host lends the root an image record, which the module reads.
    if (!nodes.empty() && !host::element_kind(nodes.front().checked().kind).lent_image_record)
        context.add(element_place(gauge->module, nodes.front(), "root"),
                    "the root is a " +
                        std::string(host::element_kind_name(nodes.front().checked().kind)) +
                        ", not the static image of the gauge's background");
}

void check_fields(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !gauge->module.header_problem().empty())
        return;
    std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(gauge->module, nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        try {
            host::check_element(gauge->module, nodes[i]);
        } catch (const host::ModuleFault& fault) {
            context.add(places[i], fault.what());
        }
    }
}

void check_bitmaps(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !gauge->module.header_problem().empty())
        return;
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(gauge->module, nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const host::TreeNode& node = nodes[i];
        const auto bitmap_ids = host::element_kind(node.checked().kind).bitmap_ids;
        if (!bitmap_ids)
            continue;
        // The first state's bitmap is the element's; a later state's may be
        // missing, which is how a gauge hides the element.
        bool first = true;
        for (const std::int32_t id : bitmap_ids(node.checked())) {
            const auto bitmap = gauge->module.bitmap_resource(id);
            if (!bitmap && first)
                context.add(places[i], "the module has no bitmap " + std::to_string(id) +
                                           " for the element's first state");
            else if (bitmap && bitmap->bits_per_pixel != 8)
                context.add(places[i], "bitmap " + std::to_string(id) + " has " +
                                           std::to_string(bitmap->bits_per_pixel) +
                                           " bits a pixel; the host takes 8-bit bitmaps");
            first = false;
        }
    }
}

// ---- lifecycle: the routines in the order a host calls them -------------

void check_lifecycle_runs(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    host::GaugeHost& host = gauge->host;
    const char* step = "query";
    try {
        host.query();
        step = "install";
        host.install();
        step = "initialize";
        host.initialize();
        step = "update";
        host.update();
        step = "draw";
        host.draw();
        step = "kill";
        host.kill();
    } catch (const host::ModuleFault& fault) {
        context.add(step, fault.what());
    }
}

// The linkage's own start and end: code of the module that calls the host
// for nothing.
void check_module_routines(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    host::GaugeHost& host = gauge->host;
    const panel::Linkage linkage = gauge->module.linkage();
    const struct {
        const char* role;
        panel::ModuleRoutine routine;
    } routines[] = {{"module_init routine", linkage.module_init},
                    {"module_deinit routine", linkage.module_deinit}};
    for (const auto& [role, routine] : routines) {
        if (!routine)
            continue;
        const void* address = reinterpret_cast<const void*>(routine);
        if (!gauge->module.contains_code(address)) {
            context.add("linkage", std::string("the ") + role + " at " + host::hex(address) +
                                       " is not code of the module");
            continue;
        }
        host.clear_log();
        try {
            host.run_module_code(host::Callee{role}, routine);
        } catch (const host::ModuleFault& fault) {
            context.add(role, fault.what());
        }
        if (!host.calls().empty())
            context.add(role, "it called the host (" + host::to_string(host.calls().front()) +
                                  "); the contract's module init and deinit call no host "
                                  "operation");
    }
}

} // namespace

std::chrono::seconds group_deadline(int level) {
    return std::chrono::seconds(level >= 3 ? 3600 : level == 2 ? 600 : 120);
}

namespace {

int lifecycle_cycles(int level) {
    return level >= 3 ? 1000 : level == 2 ? 100 : 10;
}

void check_growth(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    host::GaugeHost& host = gauge->host;
    const auto cycle = [&] {
        host.clear_log();
        host.install();
        host.update();
        host.draw();
        host.kill();
    };
    // Caches the host and the system fill once are full after a few cycles.
    constexpr int kWarmUp = 8;
    const int cycles = lifecycle_cycles(context.options().level);
    int done = 0;
    try {
        for (; done < kWarmUp; ++done)
            cycle();
        const host::ProcessCounts before = host::ProcessCounts::read();
        for (int i = 0; i < cycles; ++i, ++done)
            cycle();
        const host::ProcessCounts after = host::ProcessCounts::read();
        struct Count {
            const char* name;
            std::int64_t growth, bound;
        };
        // A heap that grows its block list once stays within these; a small
        // leak every cycle does not, over the cycles of level 2 and above.
        const Count counts[] = {
            {"handles", after.handles - before.handles, 0},
            {"GDI objects", after.gdi_objects - before.gdi_objects, 0},
            {"heap bytes", after.heap_bytes - before.heap_bytes, 4 * 1024},
            {"private bytes", after.private_bytes - before.private_bytes, 256 * 1024},
        };
        for (const Count& count : counts)
            if (count.growth > count.bound)
                context.add("install, update, draw and kill",
                            std::string(count.name) + " grew by " + std::to_string(count.growth) +
                                " over " + std::to_string(cycles) +
                                " cycles; a gauge killed must leave what it held as it was");
    } catch (const host::ModuleFault& fault) {
        if (done > 0) // a first cycle that faults is lifecycle.runs's
            context.add("cycle " + std::to_string(done + 1), fault.what());
    }
}

// The mouse-list calls of a start (install) and of a kill, with the
// arguments the host hands out: the module's gauge header, and the size
// point of the image record it lent the root.
// Whatever a gauge keeps it holds in its records: once the first calls are
// done (a runtime may set up what it keeps), its calls allocate nothing.
void check_allocations(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    const std::vector<host::MouseArea> areas = handler_areas(host);
    const auto cycle = [&] {
        host.install();
        for (int i = 0; i < 4; ++i) {
            host.update();
            host.draw();
        }
        for (const host::MouseArea& area : areas) {
            panel::MousePosition position{area.box.width / 2, area.box.height / 2};
            host.run_module_code(host::Callee{"mouse handler", nullptr, &area.row},
                                 area.row.handler, &position, area.row.mouse_flags);
        }
        host.kill();
    };
    constexpr int kCycles = 4;
    try {
        cycle();
        cycle();
        const std::uint32_t before = allocations_counted();
        for (int i = 0; i < kCycles; ++i)
            cycle();
        if (const std::uint32_t made = allocations_counted() - before)
            context.add("install, update, draw, the mouse handlers and kill",
                        "the module's calls allocated memory " + std::to_string(made) +
                            " times over " + std::to_string(kCycles) +
                            " cycles: a gauge allocates nothing while it runs");
    } catch (const host::ModuleFault&) {
        // lifecycle.runs and handlers.sweep tell of it
    }
}

void check_mouse_list(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    const std::uint32_t header = host::word(&gauge->module.header());
    const panel::ImageRecord* image = host.image(gauge->module.root());
    const std::uint32_t size_point = image ? host::word(&image->size) : 0;
    std::optional<std::uint32_t> installed;
    bool registered = false;
    for (const host::HostCall& call : host.calls()) {
        const std::string text = host::to_string(call);
        if (call.operation == host::Operation::mouse_list_install) {
            installed = call.arguments[0];
            if (call.arguments[1] != header || call.arguments[2] != size_point)
                context.add("install", text + " where the gauge header is " + host::hex(header, 8) +
                                           " and the root image's size "
                                           "point " +
                                           host::hex(size_point, 8));
        } else if (call.operation == host::Operation::mouse_list_register) {
            registered = true;
            if (call.arguments[0] != installed.value_or(call.arguments[0]) ||
                call.arguments[1] != header)
                context.add("install", text +
                                           " does not name the list installed and the gauge "
                                           "header " +
                                           host::hex(header, 8));
        }
    }
    if (installed && !registered)
        context.add("install", "the mouse list is installed but never registered");
    try {
        if (host.has_mouse_areas())
            host.mouse_areas();
    } catch (const host::HostError& error) {
        context.add("mouse list", error.what());
    }
    try {
        host.clear_log();
        host.kill();
        if (!registered)
            return;
        // Its handlers read the element tree that list_kill ends.
        const std::vector<host::HostCall>& calls = host.calls();
        const auto withdrawn = std::find_if(calls.begin(), calls.end(), [&](const auto& call) {
            return call.operation == host::Operation::mouse_list_unregister &&
                   call.arguments[0] == *installed && call.arguments[1] == header;
        });
        const auto killed = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
            return call.operation == host::Operation::list_kill;
        });
        if (withdrawn == calls.end())
            context.add("kill", "gauge_kill does not withdraw the registered mouse list "
                                "(mouse_list_unregister with the list and the gauge header)");
        else if (killed < withdrawn)
            context.add("kill", "gauge_kill withdraws the mouse list after list_kill, while the "
                                "host may call its handlers");
    } catch (const host::ModuleFault&) {
        // lifecycle.runs tells of it
    }
}

// The rows as the module holds them, from the first to the end row (kind
// 0), inside the module; empty when the list runs outside it first.
std::vector<panel::MouseRect> mouse_rows(const host::GaugeModule& module,
                                         const panel::MouseRect* list) {
    std::vector<panel::MouseRect> rows;
    for (int i = 0; i < 1024 && module.contains(list + i, sizeof *list); ++i) {
        rows.push_back(list[i]);
        if (list[i].kind == panel::kMouseEnd)
            return rows;
    }
    return {};
}

void check_mouse_rows(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    std::vector<panel::MouseRect> rows;
    try {
        // A list the host cannot read is mouse.list's.
        if (host.has_mouse_areas()) {
            (void)host.mouse_areas();
            rows = mouse_rows(gauge->module, host.mouse_list());
        }
    } catch (const host::HostError&) {
    }
    int depth = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const panel::MouseRect& row = rows[i];
        const std::string where = "mouse row " + std::to_string(i);
        std::vector<std::string> problems;
        const bool zero_box =
            row.box.x == 0 && row.box.y == 0 && row.box.width == 0 && row.box.height == 0;
        switch (row.kind) {
        case panel::kMouseGroup:
            if (depth == 0 && !zero_box)
                problems.push_back("the outermost group's box is not (0, 0, 0, 0)");
            [[fallthrough]];
        case panel::kMouseGroupEnd:
        case panel::kMouseEnd:
            if (row.cursor != -1)
                problems.push_back("cursor id " + std::to_string(row.cursor) + ", not -1");
            if (row.event_id || row.handler || row.mouse_flags)
                problems.push_back("an event, a handler or mouse flags on a row that does "
                                   "nothing");
            if (row.kind != panel::kMouseGroup && (!zero_box || row.help_id))
                problems.push_back("a box or a help id on a row that ends a group or the list");
            break;
        case panel::kMouseArea:
            if (row.event_id && row.handler)
                problems.push_back("both an event and a handler: the host would send the event "
                                   "and the handler what it chooses");
            if (!row.event_id && !row.handler && row.mouse_flags)
                problems.push_back("mouse flags on an area with no event and no handler");
            break;
        default:
            return; // mouse.list tells of it
        }
        if (row.host_word_40)
            problems.push_back("its last word, the host's, is not 0");
        depth += row.kind == panel::kMouseGroup ? 1 : row.kind == panel::kMouseGroupEnd ? -1 : 0;
        for (const std::string& problem : problems)
            context.add(where, problem);
    }
    try {
        host.kill();
    } catch (const host::ModuleFault&) {
        // lifecycle.runs tells of it
    }
}

void check_names(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    try {
        const std::optional<host::MouseAreas> areas =
            host.has_mouse_areas() ? std::optional(host.mouse_areas()) : std::nullopt;
        if (areas)
            for (const host::MouseArea& area : areas->areas()) {
                const std::string where = "mouse row " + std::to_string(area.row_index);
                if (area.row.cursor != 0 && !host::cursor_name(area.row.cursor))
                    context.add(where, "cursor id " + std::to_string(area.row.cursor) +
                                           " is not one the host knows by name");
                if (!area.is_group() && area.row.event_id != 0 &&
                    !host::event_name(area.row.event_id))
                    context.add(where, "event id " + std::to_string(area.row.event_id) +
                                           " is not one the host knows by name");
                if (area.row.help_id != 0 && !host::help_text(area.row.help_id))
                    context.add(where, "help id " + std::to_string(area.row.help_id) +
                                           " has no text in the host's names table");
            }
        host.kill();
    } catch (const host::HostError&) {
        // mouse.list and lifecycle.runs tell of it
    }
}

void check_variable_names(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    std::set<std::uint32_t> told;
    const auto tell = [&](std::uint32_t token, const std::string& where) {
        if (token != 0 && !host::variable_name(token) && told.insert(token).second)
            context.add(where, "variable token " + std::to_string(token) +
                                   " is not one the host knows by name");
    };
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(gauge->module, nodes);
    for (std::size_t n = 0; n < nodes.size(); ++n)
        if (const auto bindings = host::element_kind(nodes[n].checked().kind).bindings)
            for (const host::ElementBinding& binding : bindings(*nodes[n].element))
                for (int i = 0; i < binding.var_count; ++i)
                    tell(binding.vars[i].token, places[n]);
    for (std::uint32_t token : host::looked_up_tokens(host))
        tell(token, "var_lookup or var_initialize");
    try {
        host.kill();
    } catch (const host::HostError&) {
        // lifecycle.runs tells of it
    }
}

// ---- callbacks: every callback and handler over a sweep of values -------

void check_callbacks(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    if (const auto fault = sweep_updates(gauge->host, swept_values(context.options())))
        context.add(fault->place, fault->what);
}

// More events than any handler sends for one use of its area.
constexpr std::size_t kEventFlood = 1000;

void check_handlers(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    const std::vector<host::MouseArea> areas = handler_areas(host);
    try {
        std::mt19937_64 generator(context.options().seed);
        const int random = context.options().level >= 3   ? 256
                           : context.options().level == 2 ? 32
                                                          : 4;
        constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
        constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
        for (const host::MouseArea& area : areas) {
            const panel::Box& box = area.box;
            std::vector<panel::MousePosition> positions = {
                {0, 0},           {box.width - 1, box.height - 1},
                {-1, -1},         {box.width, box.height},
                {kLeast, kLeast}, {kMost, kMost},
                {kLeast, kMost}};
            for (int i = 0; i < random; ++i)
                positions.push_back({static_cast<std::int32_t>(generator()),
                                     static_cast<std::int32_t>(generator())});
            const host::Callee callee{"mouse handler", nullptr, &area.row};
            for (panel::MousePosition position : positions)
                try {
                    host.clear_log();
                    host.run_module_code(callee, area.row.handler, &position, area.row.mouse_flags);
                    if (const std::size_t sent = host.events().size(); sent > kEventFlood) {
                        context.add("mouse row " + std::to_string(area.row_index),
                                    "the handler sent " + std::to_string(sent) +
                                        " events in one call: a flood, where one use of an "
                                        "area means an event or a few");
                        break;
                    }
                } catch (const host::ModuleFault& fault) {
                    context.add("mouse row " + std::to_string(area.row_index) + " at (" +
                                    std::to_string(position.x) + ", " + std::to_string(position.y) +
                                    ")",
                                fault.what());
                    break;
                }
        }
        host.kill();
    } catch (const host::ModuleFault& fault) {
        context.add("", fault.what());
    }
}

void check_handler_results(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    try {
        for (const host::MouseArea& area : handler_areas(host)) {
            panel::MousePosition position{area.box.width / 2, area.box.height / 2};
            const std::int32_t result =
                host.run_module_code(host::Callee{"mouse handler", nullptr, &area.row},
                                     area.row.handler, &position, area.row.mouse_flags);
            if (result != 0)
                context.add("mouse row " + std::to_string(area.row_index),
                            "the handler returned " + std::to_string(result) + ", not 0");
        }
        host.kill();
    } catch (const host::HostError&) {
        // handlers.sweep and mouse.list tell of it
    }
}

// Whether this x87 unit rounds to the precision asked as the hardware does:
// results, and only results. An emulator's may ignore the precision, or
// round a double as it is loaded too, which changes what a callback returns
// whatever the module does.
bool x87_rounds_like_hardware() {
    const unsigned saved = _controlfp(0, 0);
    _controlfp(_PC_24, _MCW_PC);
    const double dividend = 1.0, divisor = 3.0, eight_tenths = 0.8;
    double quotient, loaded;
    asm volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(quotient) : "m"(dividend), "m"(divisor));
    asm volatile("fldl %1\n\tfstpl %0" : "=m"(loaded) : "m"(eight_tenths));
    _controlfp(saved, _MCW_PC);
    return quotient != 1.0 / 3.0 && loaded == eight_tenths;
}

void check_precision(RuleContext& context) {
    if (!x87_rounds_like_hardware()) {
        context.add("",
                    "not checked on this machine: its x87 unit (an emulator) does not round "
                    "to the precision asked",
                    Severity::note);
        return;
    }
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    CheckOptions fewer = context.options();
    fewer.level = 1;
    const std::vector<double> values = swept_values(fewer);
    constexpr struct {
        unsigned control;
        int bits;
    } kPrecisions[] = {{_PC_24, 24}, {_PC_53, 53}, {_PC_64, 64}};
    const unsigned saved = _controlfp(0, 0);
    try {
        for (std::uint32_t token : swept_tokens(host)) {
            for (double value : values) {
                host.set_variable(token, value);
                std::vector<std::string> first;
                for (const auto& precision : kPrecisions) {
                    _controlfp(precision.control, _MCW_PC);
                    host.update();
                    _controlfp(saved, _MCW_PC);
                    std::vector<std::string> states = shown(host, nodes);
                    if (first.empty()) {
                        first = std::move(states);
                        continue;
                    }
                    for (std::size_t i = 0; i < nodes.size(); ++i)
                        if (states[i] != first[i]) {
                            context.add(variable_place(token, value),
                                        "the " + host::describe_element(nodes[i].checked()) +
                                            " shows otherwise with the x87 unit in " +
                                            std::to_string(precision.bits) +
                                            "-bit precision than in 24-bit");
                            host.set_variable(token, 0.0);
                            goto next_token;
                        }
                }
            }
            host.set_variable(token, 0.0);
        next_token:;
        }
        host.kill();
    } catch (const host::ModuleFault&) {
        _controlfp(saved, _MCW_PC);
        // callbacks.sweep tells of it
    }
}

void check_timing(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !context.started())
        return;
    host::GaugeHost& host = gauge->host;
    constexpr int kUpdates = 200;
    try {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kUpdates; ++i)
            host.update();
        const std::chrono::duration<double, std::micro> spent =
            std::chrono::steady_clock::now() - start;
        host.kill();
        char text[32];
        std::snprintf(text, sizeof text, "%.1f us", spent.count() / kUpdates);
        context.add("update", "an update of every callback takes this long here");
        context.findings().back().measure = text;
    } catch (const host::ModuleFault&) {
        // callbacks.sweep tells of it
    }
}

// clang-format off
constexpr Rule kRules[] = {
    {"panel.file",          Severity::error,   false, Group::panel,
     "a panel file reads whole and every module it names exists (each is then checked as a "
     "module)", check_panel_file},
    {"file.image",          Severity::error,   false, Group::file,
     "the file is a 32-bit Windows DLL whose headers, sections and directories hold together",
     check_image},
    {"file.hardening",      Severity::warning, false, Group::file,
     "the module is relocatable, marked for no-execute data, and has no section both writable "
     "and executable", check_hardening},
    {"file.exports",        Severity::error,   false, Group::file,
     "the module exports ImportTable and Linkage by name, each in writable data",
     check_exports},
    {"file.otherexports",   Severity::note,    true,  Group::file,
     "the module exports nothing but ImportTable and Linkage", check_other_exports},
    {"file.linkage",        Severity::error,   false, Group::file,
     "ImportTable asks for table 0x0F and ends after it, Linkage has the identifier 0x13, and "
     "its list of gauge headers lies inside the module and ends", check_linkage_words},
    {"file.header",         Severity::error,   false, Group::file,
     "the gauge header Linkage lists has version 610", check_header_words},
    {"file.zerowords",      Severity::note,    true,  Group::file,
     "the words of ImportTable, Linkage and the gauge header that this family leaves 0 are 0, "
     "and Linkage lists one gauge", check_zero_words},
    {"module.load",         Severity::error,   false, Group::records,
     "the module loads, its entry point succeeds, it exports the import table and linkage in "
     "writable data with the identifiers the contract fixes, and its gauge header names the gauge "
     "and a root element and holds routines that are code of the module", check_load},
    {"records.tree",        Severity::error,   false, Group::records,
     "the root is a static image; every record reachable from it lies inside the module, in "
     "writable memory, of a known kind; every list ends within its bound; no record is reached "
     "twice", check_tree},
    {"records.fields",      Severity::error,   false, Group::records,
     "each element's callbacks are code of the module, its failure list ends inside it, its needle "
     "table and text size are within what the host accepts", check_fields},
    {"records.elements",    Severity::warning, true,  Group::records,
     "every element names the module's gauge header, a string element bitmap -1, an icon some "
     "states and a needle some table rows", check_elements},
    {"records.bitmaps",     Severity::error,   false, Group::records,
     "every bitmap an element shows in its first state is an 8-bit bitmap resource of the "
     "module, and so is each other state's bitmap the module carries", check_bitmaps},
    {"records.hostbytes",   Severity::warning, true,  Group::records,
     "the bytes of the records that are the host's to fill are 0 as the module is loaded, "
     "ImportTable's table address included", check_host_bytes},
    {"records.root",        Severity::note,    true,  Group::records,
     "the root lies at (0, 0) with offset (0, 0), shows bitmap 4096 and has no failure list",
     check_root_placement},
    {"records.version",     Severity::note,    true,  Group::records,
     "the module's version resource gives file and product version 1.0.0.0, and the description "
     "\"Panel Gauge\" or, with none, the gauge's name as product name", check_version},
    {"records.process",     Severity::error,   false, Group::records,
     "loading the module and reading its records leaves its process running", nullptr},
    {"lifecycle.runs",      Severity::error,   false, Group::lifecycle,
     "query, install, initialize, update, draw and kill run without a fault or a hang",
     check_lifecycle_runs},
    {"lifecycle.forwards",  Severity::error,   false, Group::lifecycle,
     "each routine, called in any order after install and again and again, calls its list "
     "operation with the root and its own argument unchanged (0, 0xFFFFFFFF and seeded values)",
     check_forwarding},
    {"lifecycle.rereads",   Severity::error,   false, Group::lifecycle,
     "the routines, callbacks and handlers read the host's table from ImportTable before each "
     "host call, and the routines the root variable at each call", check_rereading},
    {"module.entry",        Severity::warning, true,  Group::lifecycle,
     "the library entry point accepts thread notices, as it accepts every notice",
     check_entry_notices},
    {"module.routines",     Severity::error,   false, Group::lifecycle,
     "the linkage's module init and deinit are code of the module, return, and call no host "
     "operation", check_module_routines},
    {"lifecycle.growth",    Severity::error,   false, Group::lifecycle,
     "repeated install, update, draw and kill (10, 100 or 1,000 cycles by level) leave handles, "
     "GDI objects and memory where they were", check_growth},
    {"module.allocations",  Severity::warning, true,  Group::lifecycle,
     "once the first calls are done, the routines, callbacks and mouse handlers allocate no memory "
     "through the module's imports", check_allocations},
    {"mouse.list",          Severity::error,   false, Group::lifecycle,
     "a mouse list is installed with the module's gauge header and the root image's size point, "
     "lies inside the module, closes every group and ends, and is withdrawn in kill before "
     "list_kill", check_mouse_list},
    {"mouse.rows",          Severity::warning, true,  Group::lifecycle,
     "the outermost group's box is 0; group rows carry cursor -1 and no event or handler; end "
     "rows are 0 but for cursor -1; an area has an event or a handler, not both", check_mouse_rows},
    {"mouse.names",         Severity::note,    false, Group::lifecycle,
     "cursor and event ids of the mouse list are ones the host knows by name, and its help ids "
     "have a text there", check_names},
    {"variables.names",     Severity::note,    false, Group::lifecycle,
     "every variable token the records name or the module looks up is one the host knows by name",
     check_variable_names},
    {"lifecycle.process",   Severity::error,   false, Group::lifecycle,
     "the lifecycle leaves the module's process running and answering", nullptr},
    {"callbacks.sweep",     Severity::error,   false, Group::callbacks,
     "every element callback, over special and seeded random values of every variable it reads, "
     "returns without a fault, a hang or a write past its text", check_callbacks},
    {"handlers.sweep",      Severity::error,   false, Group::callbacks,
     "every mouse handler, over edge and seeded random positions, returns without a fault or a "
     "hang, and sends no flood of events", check_handlers},
    {"handlers.result",     Severity::note,    true,  Group::callbacks,
     "every mouse handler returns 0", check_handler_results},
    {"callbacks.range",     Severity::warning, true,  Group::callbacks,
     "over the swept values within each variable's known range, a needle's callback gives values "
     "within its table, an icon's a state it has, and a slider's vertical callback keeps its "
     "picture on the background", check_ranges},
    {"callbacks.textend",   Severity::error,   false, Group::callbacks,
     "over the swept values, every string callback ends its text within its buffer",
     check_text_ends},
    {"callbacks.stack",     Severity::error,   false, Group::callbacks,
     "every callback and mouse handler gives the same result called on a stack aligned to 4 bytes "
     "only as on one aligned to 16", check_stack_alignment},
    {"callbacks.precision", Severity::warning, false, Group::callbacks,
     "what every element shows is the same with the x87 unit in 24-, 53- and 64-bit precision",
     check_precision},
    {"callbacks.timing",    Severity::note,    false, Group::callbacks,
     "how long an update of every callback takes on this machine", check_timing},
    {"callbacks.process",   Severity::error,   false, Group::callbacks,
     "the callbacks and handlers leave the module's process running and answering", nullptr},
    {"convention.kept",     Severity::error,   false, Group::observed,
     "every call into the module keeps EBX, ESI, EDI, EBP, the stack, the direction flag, the x87 "
     "stack and control word and MXCSR as the calling convention asks", nullptr},
    {"module.writes",       Severity::error,   false, Group::observed,
     "no module code changes a record: ImportTable, Linkage, the gauge header, the root variable, "
     "the name, an element, a list or table, a mouse row (the host's fields excepted)", nullptr},
    {"events.handlers",     Severity::error,   false, Group::observed,
     "only mouse handlers send events (trigger_event)", nullptr},
    {"module.threads",      Severity::error,   false, Group::observed,
     "the module starts no thread and no process", nullptr},
};
// clang-format on

} // namespace

std::string_view severity_name(Severity severity) {
    switch (severity) {
    case Severity::error:
        return "error";
    case Severity::warning:
        return "warning";
    case Severity::note:
        return "note";
    }
    return "?";
}

std::string severity_text(const Rule& rule) {
    std::string text(severity_name(rule.severity));
    if (rule.strict)
        text += " (error with --strict)";
    return text;
}

constexpr std::string_view kGroupNames[] = {"panel",     "file",      "records",
                                            "lifecycle", "callbacks", "observed"};

std::string_view group_name(Group group) {
    return kGroupNames[static_cast<int>(group)];
}

std::optional<Group> group_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kGroupNames); ++i)
        if (kGroupNames[i] == name)
            return static_cast<Group>(i);
    return std::nullopt;
}

std::string_view process_rule(Group group) {
    switch (group) {
    case Group::panel:
    case Group::file:
    case Group::records:
        return "records.process";
    case Group::lifecycle:
        return "lifecycle.process";
    case Group::callbacks:
    case Group::observed:
        return "callbacks.process";
    }
    return "";
}

std::span<const Rule> rules() {
    return kRules;
}

const Rule* find_rule(std::string_view id) {
    for (const Rule& rule : kRules)
        if (rule.id == id)
            return &rule;
    return nullptr;
}

Severity reported_severity(const Finding& finding, bool strict) {
    const Rule* rule = find_rule(finding.rule);
    if (strict && rule && rule->strict && finding.severity == rule->severity)
        return Severity::error;
    return finding.severity;
}

Report finding_report(const Finding& finding) {
    Report report = Report::object();
    report["rule"] = finding.rule;
    report["severity"] = std::string(severity_name(finding.severity));
    report["where"] = finding.where;
    report["message"] = finding.message;
    if (!finding.measure.empty())
        report["measure"] = finding.measure;
    return report;
}

RuleContext::~RuleContext() = default;

std::span<const unsigned char> RuleContext::bytes() {
    if (!bytes_) {
        std::ifstream in(file_, std::ios::binary);
        bytes_.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return *bytes_;
}

host::LoadedGauge* RuleContext::gauge() {
    if (!load_tried_) {
        load_tried_ = true;
        threads_before_ = mark_threads();
        handles_before_ = open_handles();
        for (const ChildProcess& child : child_processes())
            children_before_.push_back(child.id);
        try {
            gauge_ = std::make_unique<host::LoadedGauge>(file_);
            gauge_->host.watch_contract();
            count_allocations(gauge_->module.handle());
            // Once loaded: a library's start-up may take its time.
            host::set_module_call_limit(kCallLimit);
        } catch (const host::HostError& error) {
            load_problem_ = error.what();
        }
    }
    return gauge_.get();
}

bool RuleContext::started() {
    if (start_failed_ || !gauge())
        return false;
    start_failed_ = !check::started(gauge_->host);
    return !start_failed_;
}

void RuleContext::add(std::string where, std::string message) {
    add(std::move(where), std::move(message), rule_->severity);
}

void RuleContext::add(std::string where, std::string message, Severity severity) {
    findings_.push_back({std::string(rule_->id), severity, std::move(where), std::move(message)});
}

void RuleContext::add_to(std::string_view rule, std::string where, std::string message) {
    const Rule& row = *find_rule(rule);
    findings_.push_back({std::string(row.id), row.severity, std::move(where), std::move(message)});
}

namespace {

// Where a thread starts, for its finding: in the module, or outside it.
std::string start_place(const host::GaugeModule& module, std::uintptr_t start) {
    const auto* address = reinterpret_cast<const void*>(start);
    if (start > 1 && module.contains(address, 1))
        return "at " + host::hex(module.relative_address(address)) + " in the module";
    if (start <= 1)
        return "at an unknown place";
    // The library it starts in, for a thread the module had the system start.
    HMODULE library = nullptr;
    wchar_t name[MAX_PATH] = L"";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const wchar_t*>(address), &library) &&
        GetModuleFileNameW(library, name, MAX_PATH))
        return "at " + host::hex(address) + " in " +
               utf8_of(std::filesystem::path(name).filename().wstring());
    return "at " + host::hex(address) + ", outside the module";
}

// Whether a heap of the process was damaged: the module's code wrote where
// it must not.
bool heaps_damaged() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < std::min<DWORD>(count, 64); ++i)
        if (!HeapValidate(heaps[i], 0, nullptr))
            return true;
    return false;
}

} // namespace

void RuleContext::finish_group(Group group) {
    if (!gauge_)
        return;
    host::GaugeHost& host = gauge_->host;
    for (const std::string& warning : host.warnings())
        add_to(kConventionRule, "", warning);
    if (const host::ContractWatch* watch = host.contract_watch())
        for (const host::ContractWatch::Breach& breach : watch->breaches())
            add_to(breach.kind == host::ContractWatch::Kind::record_written ? kWritesRule
                                                                            : kEventsRule,
                   "", breach.message);
    const std::vector<std::uintptr_t> threads = foreign_threads_since(threads_before_);
    std::set<std::string> told;
    for (std::uintptr_t start : threads)
        if (std::string place = start_place(gauge_->module, start); told.insert(place).second)
            add_to(kThreadsRule, "", "a thread started " + place);
    for (const ChildProcess& child : child_processes()) {
        if (std::find(children_before_.begin(), children_before_.end(), child.id) !=
            children_before_.end())
            continue;
        add_to(kThreadsRule, "", "a process started: " + child.name);
        // Nothing of the module may outlive the check.
        if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, child.id)) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
    if (heaps_damaged())
        add_to(process_rule(group), "", "the module damaged a heap of its process");
    if (const std::size_t closed = closed_since(handles_before_))
        add_to(process_rule(group), "",
               "the module closed " + std::to_string(closed) +
                   " handles of its process that it never opened (its worker's own among them)");
    // Unloading ends the module's own threads first; a fault on the way is
    // the group's.
    gauge_.reset();
    for (const host::UnloadReport& report : host::take_unload_reports())
        if (report.fault)
            add_to(process_rule(group), "unload", *report.fault);
}

GroupResult run_group(Group group, const std::filesystem::path& file, CheckOptions options) {
    RuleContext context(file, options);
    GroupResult result;
    for (const Rule& rule : kRules)
        if (rule.group == group && rule.check) {
            const auto start = std::chrono::steady_clock::now();
            context.set_rule(rule);
            rule.check(context);
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            result.seconds.emplace_back(rule.id, spent.count());
        }
    if (group != Group::file && group != Group::panel)
        context.finish_group(group);
    result.findings = std::move(context.findings());
    return result;
}

} // namespace gauge_tool::check
