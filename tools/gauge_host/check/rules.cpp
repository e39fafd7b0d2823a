/*
 * Checks a gauge module or a panel file against a table of rules, one group at a time. run_group
 * builds one RuleContext for the file, then walks the table in order, making each fitting rule
 * current before calling its check, so that findings land under that rule's id and severity. The
 * context reads the file's bytes and loads the module when first asked, and the rules of the group
 * share the result, including any state earlier rules left in the host. Checks that need a live
 * gauge start it first and do nothing when that fails. Several swallow a fault another rule
 * reports, so one defect is not told many times.
 */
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
#include "protocol/paths.h"
#include "record_check.h"
#include "rule_parts.h"
#include "watched_variables.h"

namespace gauge_tool::check {

namespace {

// ---- panel: the panel file, whose modules are checked as modules --------

void check_panel_file(RuleContext& context) {
    // A panel file that does not read gives one finding, while one that reads gives a finding for
    // each gauge line whose module is missing.
    try {
        const host::PanelFile panel = host::read_panel_file(context.file());
        for (const host::PanelGaugeLine& gauge : panel.gauges) {
            std::error_code error;
            // The overload taking an error code returns false instead of throwing, so a path that
            // cannot be queried is reported like one that is missing, and the loop goes on to the
            // next gauge.
            if (!std::filesystem::is_regular_file(gauge.module_file, error))
                context.add("line " + std::to_string(gauge.line),
                            "the module " + display_path(gauge.module_file) + " does not exist");
        }
    } catch (const host::PanelFileError& error) {
        // A line of 0 or less means the problem belongs to no single line, so the place is left
        // empty.
        context.add(error.line > 0 ? "line " + std::to_string(error.line) : "",
                    display_message(error.problem));
    }
}

// ---- file: the bytes, nothing of the module runs -------------------------

void check_image(RuleContext& context) {
    // A missing file is told apart first. bytes() gives an empty span for a file it cannot open,
    // and image_problem would then be judging nothing instead of the finding saying the file is
    // absent.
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
    // The whole image check runs again here because rules do not stop one another: check_hardening
    // is called even after check_image has found a problem. The pointer returned leads into
    // `bytes`, so it must not outlive them.
    if (!host::image_problem(bytes).empty())
        return nullptr;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(bytes.data() + dos->e_lfanew);
}

// Returns silently on a broken image, which file.image reports. Each missing flag and each
// offending section is a finding of its own, so one module can get several.
void check_hardening(RuleContext& context) {
    const IMAGE_NT_HEADERS32* nt = nt_headers(context.bytes());
    if (!nt)
        return;
    const auto header_offset = static_cast<std::uint32_t>(
        reinterpret_cast<const unsigned char*>(nt) - context.bytes().data());
    const WORD flags = nt->OptionalHeader.DllCharacteristics;
    // The flags word lies past the 4-byte signature, the 20-byte file header and 70 bytes of the
    // 32-bit optional header. With the PE headers at 0x80 the place reported is 0x80 + 94 = 0xDE.
    const std::string where = "file offset " + host::hex(header_offset + 4 + 20 + 70);
    if (!(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE))
        context.add(where, "the module is not marked relocatable (DYNAMIC_BASE): a host must be "
                           "free to load it anywhere");
    if (!(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT))
        context.add(where, "the module is not marked for no-execute data (NX_COMPAT)");
    // The macro finds the first section header through the optional header size stored in the
    // file, and the loop steps the index and the pointer together.
    const auto* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const DWORD both = IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE;
        // Both bits have to be set: a section that is only writable or only executable passes.
        if ((section->Characteristics & both) == both) {
            // A section name fills its 8 bytes without a terminator when it is 8 characters long;
            // the ninth byte stays 0 and ends the string.
            char name[9] = {};
            std::memcpy(name, section->Name, 8);
            context.add("section " + std::string(name),
                        "the section is both writable and executable");
        }
    }
}

// ---- records: the module loaded, none of its routines called -------------

void check_load(RuleContext& context) {
    // In the records group this is the first rule of the table to ask for the gauge, so the load
    // happens here. Later rules of the group get the same null on failure and return without a
    // finding.
    if (context.gauge())
        return;
    // The message names the file first; the report names it already.
    std::string problem = context.load_problem();
    // For a file displayed as `a.dll`, the message `a.dll: no entry point` becomes `no entry
    // point`. A message that does not begin with exactly that prefix is kept whole.
    if (const std::string file = display_path(context.file()) + ": "; problem.starts_with(file))
        problem.erase(0, file.size());
    context.add("", problem);
}

// Does nothing when the module did not load, as module.load has already reported that.
void check_header(RuleContext& context) {
    if (host::LoadedGauge* gauge = context.gauge())
        if (std::string problem = gauge->module.header_problem(); !problem.empty())
            context.add("gauge header", problem);
}

// The walk begins from what the header gives, so a header with a problem ends the check here and
// leaves the finding to records.header. The same guard opens the other record checks below.
void check_tree(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !gauge->module.header_problem().empty())
        return;
    std::string problem;
    // Only the problem text is wanted here, so the nodes are dropped. The checks that work on
    // nodes call tree_of without the text, and so do not report a broken tree again.
    tree_of(gauge->module, &problem);
    if (!problem.empty())
        context.add("element tree", problem);
}

// Places are worked out for the whole walk before any element is checked, and nodes[i] and
// places[i] belong together. Anything that filters or reorders one list must do the same to the
// other.
void check_fields(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !gauge->module.header_problem().empty())
        return;
    std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(gauge->module, nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The try sits inside the loop so that a fault in one element does not hide those of the
        // next. Within one element the first fault ends its check, so each element gets at most
        // one finding.
        try {
            host::check_element(gauge->module, nodes[i]);
        } catch (const host::ModuleFault& fault) {
            context.add(places[i], fault.what());
        }
    }
}

// Asks each element's kind what it would draw in a default-constructed state, then looks that
// bitmap up in the module. Bitmaps shown only in other states are not looked at.
void check_bitmaps(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !gauge->module.header_problem().empty())
        return;
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(gauge->module, nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const host::TreeNode& node = nodes[i];
        const host::ElementKind& kind = host::element_kind(node.checked().kind);
        // A kind without a blit function, or one whose function gives no result for this state,
        // has no bitmap to verify and is passed over.
        if (!kind.blit)
            continue;
        const auto blit = kind.blit(node.checked(), host::ElementState{});
        if (!blit)
            continue;
        const auto bitmap = gauge->module.bitmap_resource(blit->bitmap_id);
        if (!bitmap)
            context.add(places[i], "the module has no bitmap " + std::to_string(blit->bitmap_id) +
                                       " for the element's first state");
        else if (bitmap->bits_per_pixel != 8)
            context.add(places[i], "bitmap " + std::to_string(blit->bitmap_id) + " has " +
                                       std::to_string(bitmap->bits_per_pixel) +
                                       " bits a pixel; the host takes 8-bit bitmaps");
    }
}

// ---- lifecycle: the routines in the order a host calls them -------------

void check_lifecycle_runs(RuleContext& context) {
    // Runs the whole sequence once. A fault ends it, so later steps, kill included, are not tried
    // and the rule gives at most one finding.
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    host::GaugeHost& host = gauge->host;
    // The name is set before each call, so when a routine faults the catch block reports the one
    // that was running.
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
    // The two routines are judged separately: whatever goes wrong with the init routine, the
    // deinit routine is still tried. A null entry is allowed and skipped.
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
        // This has to come before the call, since running an address outside the module's code
        // would test something other than the module.
        if (!gauge->module.contains_code(address)) {
            context.add("linkage", std::string("the ") + role + " at " + host::hex(address) +
                                       " is not code of the module");
            continue;
        }
        // Clearing the log first makes calls() hold only what this routine did. The log is read
        // after the catch, so a routine that calls the host and then faults gets two findings.
        host.clear_log();
        try {
            host.run_module_code(host::Callee{role}, routine);
        } catch (const host::ModuleFault& fault) {
            context.add(role, fault.what());
        }
        // Only the first call is named, however many the routine made.
        if (!host.calls().empty())
            context.add(role, "it called the host (" + host::to_string(host.calls().front()) +
                                  "); the contract's module init and deinit call no host "
                                  "operation");
    }
}

// Levels below 2 give 10 cycles and levels above 3 still give 1000.
int lifecycle_cycles(int level) {
    return level >= 3 ? 1000 : level == 2 ? 100 : 10;
}

// Compares the process's counts before and after many identical cycles, taken at the same point of
// the cycle with the gauge killed, so that what a living gauge holds is not mistaken for a leak.
void check_growth(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    host::GaugeHost& host = gauge->host;
    const auto cycle = [&] {
        // The host's log of calls is emptied each time; left to build up over the cycles it could
        // count as heap growth of the module.
        host.clear_log();
        host.install();
        host.update();
        host.draw();
        host.kill();
    };
    // Caches the host and the system fill once are full after a few cycles.
    constexpr int kWarmUp = 8;
    // `done` counts warm-up and measured cycles together, so a fault is numbered from the very
    // first cycle. A fault in the third measured cycle finds done at 8 + 2 and is reported as
    // cycle 11.
    const int cycles = lifecycle_cycles(context.options().level);
    int done = 0;
    try {
        for (; done < kWarmUp; ++done)
            cycle();
        const host::ProcessCounts before = host::ProcessCounts::read();
        for (int i = 0; i < cycles; ++i, ++done)
            cycle();
        const host::ProcessCounts after = host::ProcessCounts::read();
        // Growth must exceed its bound to be reported: one handle more is too many, while exactly
        // 4096 heap bytes pass. A leak of 64 bytes a cycle adds 640 bytes at level 1 and passes,
        // but 6400 at level 2 and is reported. Counts that shrank are negative and pass.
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

// The list is built only for the exception a bad one raises; the areas themselves are not used.
void check_mouse_list(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !started(gauge->host))
        return;
    host::GaugeHost& host = gauge->host;
    try {
        if (host.has_mouse_areas())
            host.mouse_areas();
    } catch (const host::HostError& error) {
        context.add("mouse list", error.what());
    }
    // Kill has a try of its own so that it also runs after a list that could not be read, and so
    // that its fault is not reported as a problem of the list.
    try {
        host.kill();
    } catch (const host::ModuleFault&) {
        // lifecycle.runs tells of it
    }
}

// Looks up three separate ids for each row, so one row can yield up to three findings. An id of 0
// is taken as none and skipped.
void check_names(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !started(gauge->host))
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
                // Group rows are exempt from the event check, but their cursor and help ids are
                // still looked up.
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

// Gathers tokens from two sources, the elements' bindings first and the module's lookups second,
// so a token found in both is reported at its element, which is the more useful place.
void check_variable_names(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !started(gauge->host))
        return;
    host::GaugeHost& host = gauge->host;
    // Holds the tokens already reported. If three elements read the same unknown token, only the
    // first in walk order gets the finding.
    std::set<std::uint32_t> told;
    const auto tell = [&](std::uint32_t token, const std::string& where) {
        // The insert comes last in the condition, so only unknown, non-zero tokens enter the set,
        // and its result tells whether this is the first time.
        if (token != 0 && !host::variable_name(token) && told.insert(token).second)
            context.add(where, "variable token " + std::to_string(token) +
                                   " is not one the host knows by name");
    };
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    const std::vector<std::string> places = element_places(gauge->module, nodes);
    // A kind without a bindings function reads no variables this way and is skipped. Otherwise
    // each binding contributes var_count tokens, all told under the element's place.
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
    if (!gauge || !started(gauge->host))
        return;
    // sweep_updates kills the gauge itself, so no kill follows here. It stops at the first module
    // fault, which makes one finding at most; the level and the seed reach it through the values.
    if (const auto fault = sweep_updates(gauge->host, swept_values(context.options())))
        context.add(fault->place, fault->what);
}

// Calls the handlers directly with made-up positions, not through the host's own mouse handling,
// so a handler also sees points outside its area.
void check_handlers(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !started(gauge->host))
        return;
    host::GaugeHost& host = gauge->host;
    std::optional<host::MouseAreas> areas;
    try {
        if (host.has_mouse_areas())
            areas = host.mouse_areas();
    } catch (const host::HostError&) {
        // mouse.list tells of it
    }
    if (!areas)
        return;
    try {
        // One generator serves all areas, so the same seed, level and mouse list give the same
        // positions again and a finding can be repeated.
        std::mt19937_64 generator(context.options().seed);
        const int random = context.options().level >= 3   ? 256
                           : context.options().level == 2 ? 32
                                                          : 4;
        constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
        constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
        for (const host::MouseArea& area : areas->areas()) {
            if (area.is_group() || !area.row.handler)
                continue;
            const panel::Box& box = area.box;
            // For a box 40 wide and 20 high these are (0, 0) and (39, 19) inside, (-1, -1) and
            // (40, 20) just outside, then the extremes of the 32-bit range. With the random ones,
            // level 1 tries 7 + 4 = 11 positions on each area.
            std::vector<panel::MousePosition> positions = {
                {0, 0},           {box.width - 1, box.height - 1},
                {-1, -1},         {box.width, box.height},
                {kLeast, kLeast}, {kMost, kMost},
                {kLeast, kMost}};
            // The cast keeps the low 32 bits of each draw, so negative and very large coordinates
            // occur. Braces fix the order of evaluation, x before y. All positions are drawn
            // before the first call, so a fault does not shift those of later areas.
            for (int i = 0; i < random; ++i)
                positions.push_back({static_cast<std::int32_t>(generator()),
                                     static_cast<std::int32_t>(generator())});
            const host::Callee callee{"mouse handler", nullptr, &area.row};
            // The handler is given the address of the loop's copy, so the list stays as built
            // whatever the handler writes there.
            for (panel::MousePosition position : positions)
                try {
                    host.run_module_code(callee, area.row.handler, &position, area.row.mouse_flags);
                } catch (const host::ModuleFault& fault) {
                    context.add("mouse row " + std::to_string(area.row_index) + " at (" +
                                    std::to_string(position.x) + ", " + std::to_string(position.y) +
                                    ")",
                                fault.what());
                    // One fault is enough for an area; the remaining areas are still tried.
                    break;
                }
        }
        host.kill();
    } catch (const host::ModuleFault& fault) {
        // Handler faults are caught inside the loop, so what arrives here is a fault from kill,
        // which has no mouse row to name.
        context.add("", fault.what());
    }
}

// Whether this x87 unit rounds to the precision asked as the hardware does:
// results, and only results. An emulator's may ignore the precision, or
// round a double as it is loaded too, which changes what a callback returns
// whatever the module does.
bool x87_rounds_like_hardware() {
    // A mask of 0 changes nothing and returns the current control word. The later calls use the
    // precision mask, so rounding mode and exception bits are left alone.
    const unsigned saved = _controlfp(0, 0);
    _controlfp(_PC_24, _MCW_PC);
    const double dividend = 1.0, divisor = 3.0, eight_tenths = 0.8;
    // The arithmetic is written as volatile assembly with memory operands so that it runs on the
    // x87 unit at the precision just set, and the compiler can neither fold it nor move it to SSE.
    double quotient, loaded;
    asm volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(quotient) : "m"(dividend), "m"(divisor));
    // 0.8 has no exact binary form, so rounding it to 24 bits on load would change it. 1.0 and 3.0
    // are exact in 24 bits and could not reveal that.
    asm volatile("fldl %1\n\tfstpl %0" : "=m"(loaded) : "m"(eight_tenths));
    _controlfp(saved, _MCW_PC);
    // At 24 bits, one third comes out near 0.33333334, unlike the double quotient; equality would
    // mean the precision was ignored. The second test demands that a plain load and store returns
    // the double unchanged.
    return quotient != 1.0 / 3.0 && loaded == eight_tenths;
}

// For each variable and value the gauge is updated three times, differing only in x87 precision,
// and what the elements show is compared with the 24-bit result.
void check_precision(RuleContext& context) {
    if (!x87_rounds_like_hardware()) {
        // Given as a note in place of the rule's own severity, because it speaks of the machine
        // and not of the module.
        context.add("",
                    "not checked on this machine: its x87 unit (an emulator) does not round "
                    "to the precision asked",
                    Severity::note);
        return;
    }
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !started(gauge->host))
        return;
    host::GaugeHost& host = gauge->host;
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    // Each value costs three updates for each variable, so the sweep uses the values of level 1
    // whatever level was asked. The seed is kept.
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
                    // The precision is lowered or raised only around the update. It is put back
                    // before shown() runs, so the host's own arithmetic cannot cause a difference.
                    _controlfp(precision.control, _MCW_PC);
                    host.update();
                    _controlfp(saved, _MCW_PC);
                    std::vector<std::string> states = shown(host, nodes);
                    // The first entry of the table, 24-bit, becomes the reference. With no
                    // elements `first` stays empty and nothing is compared.
                    if (first.empty()) {
                        first = std::move(states);
                        continue;
                    }
                    // The first element that differs ends the work on this variable, so each
                    // variable gives at most one finding, naming the value and precision where it
                    // showed.
                    for (std::size_t i = 0; i < nodes.size(); ++i)
                        if (states[i] != first[i]) {
                            context.add(variable_place(token, value),
                                        "the " + host::describe_element(nodes[i].checked()) +
                                            " shows otherwise with the x87 unit in " +
                                            std::to_string(precision.bits) +
                                            "-bit precision than in 24-bit");
                            // The jump passes over the reset at the end of the loop, so it is done
                            // here as well. Without it the next variable would be swept with this
                            // one still at the offending value.
                            host.set_variable(token, 0.0);
                            goto next_token;
                        }
                }
            }
            host.set_variable(token, 0.0);
        // The empty statement gives the label something to stand on before the closing brace.
        next_token:;
        }
        host.kill();
    } catch (const host::ModuleFault&) {
        // A fault inside update skips the restore that follows it, and the changed precision would
        // otherwise stay in force for every later rule on this thread.
        _controlfp(saved, _MCW_PC);
        // callbacks.sweep tells of it
    }
}

// started() has already made one update, so the cost of the very first is not in the average. Only
// the updates lie between the two clock readings: 5000 us for 200 of them is reported as 25.0 us.
void check_timing(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !started(gauge->host))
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
        char text[96];
        std::snprintf(text, sizeof text, "an update of every callback takes %.1f us here",
                      spent.count() / kUpdates);
        context.add("update", text);
    } catch (const host::ModuleFault&) {
        // callbacks.sweep tells of it
    }
}

// clang-format off
constexpr Rule kRules[] = {
    {"panel.file",       Severity::error,   1, Group::panel,
     "a panel file reads whole and every module it names exists (each is then checked as a "
     "module)", check_panel_file},
    {"file.image",       Severity::error,   1, Group::file,
     "the file is a 32-bit Windows DLL whose headers, sections and directories hold together",
     check_image},
    {"file.hardening",   Severity::warning, 1, Group::file,
     "the module is relocatable, marked for no-execute data, and has no writable code",
     check_hardening},
    {"file.exports",     Severity::error,   1, Group::file,
     "the module exports ImportTable and Linkage, each in writable data; any other export is a "
     "note", check_exports},
    {"file.linkage",     Severity::error,   1, Group::file,
     "ImportTable and Linkage carry the identifiers the contract fixes, and Linkage lists a gauge "
     "header inside the module", check_linkage_words},
    {"file.header",      Severity::error,   1, Group::file,
     "the gauge header Linkage lists has the version the contract fixes", check_header_words},
    {"module.load",      Severity::error,   1, Group::records,
     "the module loads, its entry point succeeds, and it exports the import table and linkage in "
     "writable data with the identifiers the contract fixes", check_load},
    {"records.header",   Severity::error,   1, Group::records,
     "the gauge header's routines are code of the module", check_header},
    {"records.tree",     Severity::error,   1, Group::records,
     "every record reachable from the root lies inside the module, in writable memory, of a known "
     "kind; every list ends within its bound; no record is reached twice", check_tree},
    {"records.fields",   Severity::error,   1, Group::records,
     "each element's callbacks are code of the module, its failure list ends inside it, its needle "
     "table and text size are within what the host accepts", check_fields},
    {"records.bitmaps",  Severity::error,   1, Group::records,
     "every bitmap an element shows in its first state is an 8-bit bitmap resource of the module",
     check_bitmaps},
    {"records.hostbytes", Severity::warning, 1, Group::records,
     "the bytes of the records that are the host's to fill are 0 as the module is loaded",
     check_host_bytes},
    {"records.process",  Severity::error,   1, Group::records,
     "loading the module and reading its records leaves its process running", nullptr},
    {"lifecycle.runs",   Severity::error,   1, Group::lifecycle,
     "query, install, initialize, update, draw and kill run without a fault or a hang", check_lifecycle_runs},
    {"module.routines",  Severity::error,   1, Group::lifecycle,
     "the linkage's module init and deinit are code of the module, return, and call no host "
     "operation", check_module_routines},
    {"lifecycle.growth", Severity::error,   1, Group::lifecycle,
     "repeated install, update, draw and kill (10, 100 or 1,000 cycles by level) leave handles, "
     "GDI objects and memory where they were", check_growth},
    {"mouse.list",       Severity::error,   1, Group::lifecycle,
     "the registered mouse list lies inside the module, closes every group and ends", check_mouse_list},
    {"mouse.names",      Severity::note,    1, Group::lifecycle,
     "cursor and event ids of the mouse list are ones the host knows by name, and its help ids "
     "have a text there", check_names},
    {"variables.names",  Severity::note,    1, Group::lifecycle,
     "every variable token the records name or the module looks up is one the host knows by name",
     check_variable_names},
    {"lifecycle.process", Severity::error,  1, Group::lifecycle,
     "the lifecycle leaves the module's process running and answering", nullptr},
    {"callbacks.sweep",  Severity::error,   1, Group::callbacks,
     "every element callback, over special and seeded random values of every variable it reads, "
     "returns without a fault, a hang or a write past its text", check_callbacks},
    {"handlers.sweep",   Severity::error,   1, Group::callbacks,
     "every mouse handler, over edge and seeded random positions, returns without a fault or a hang",
     check_handlers},
    {"callbacks.range",  Severity::warning, 1, Group::callbacks,
     "over the swept values within each variable's known range, a needle's callback gives values "
     "within its table and a slider's vertical callback keeps its picture on the background",
     check_ranges},
    {"callbacks.textend", Severity::error,  1, Group::callbacks,
     "over the swept values, every string callback ends its text within its buffer",
     check_text_ends},
    {"callbacks.stack",  Severity::error,   1, Group::callbacks,
     "every callback and mouse handler gives the same result called on a stack aligned to 4 bytes "
     "only as on one aligned to 16", check_stack_alignment},
    {"callbacks.precision", Severity::warning, 1, Group::callbacks,
     "what every element shows is the same with the x87 unit in 24-, 53- and 64-bit precision",
     check_precision},
    {"callbacks.timing", Severity::note,    1, Group::callbacks,
     "how long an update of every callback takes on this machine", check_timing},
    {"convention.kept",  Severity::warning, 1, Group::callbacks,
     "every call into the module keeps EBX, ESI, EDI, EBP, the stack, the direction flag, the x87 "
     "control word and MXCSR as the calling convention asks", nullptr},
    {"callbacks.process", Severity::error,  1, Group::callbacks,
     "the callbacks and handlers leave the module's process running and answering", nullptr},
};
// clang-format on

} // namespace

// The switch has no default, so a compiler can warn when a new severity is left without a name.
// The fallback is reached only by a value outside the enumerators.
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

// Indexed by the enumerator's value, so the names must stand in the order of Group: value 2, for
// instance, has to be `records`. A new group needs its name at the matching position.
constexpr std::string_view kGroupNames[] = {"panel", "file", "records", "lifecycle", "callbacks"};

std::string_view group_name(Group group) {
    return kGroupNames[static_cast<int>(group)];
}

// The reverse of group_name: the index of the match is the enumerator's value. The comparison is
// exact, so different case or a shortened name gives nullopt.
std::optional<Group> group_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kGroupNames); ++i)
        if (kGroupNames[i] == name)
            return static_cast<Group>(i);
    return std::nullopt;
}

// The ids returned are rows of the table whose check is null, so run_group never reports them
// itself. The panel and file groups have no such row of their own and share that of the records
// group.
std::string_view process_rule(Group group) {
    switch (group) {
    case Group::panel:
    case Group::file:
    case Group::records:
        return "records.process";
    case Group::lifecycle:
        return "lifecycle.process";
    case Group::callbacks:
        return "callbacks.process";
    }
    return "";
}

// The span covers the constant table, so it and the rules in it stay valid for as long as the
// program runs.
std::span<const Rule> rules() {
    return kRules;
}

// Returns the first match, which makes unique ids a condition for the table. An unknown id gives
// null, which a caller taking ids from outside has to test.
const Rule* find_rule(std::string_view id) {
    for (const Rule& rule : kRules)
        if (rule.id == id)
            return &rule;
    return nullptr;
}

// The severity is written as its word, so a change in severity_name also changes the report's
// content. An empty place is still written, as an empty string.
Report finding_report(const Finding& finding) {
    Report report = Report::object();
    report["rule"] = finding.rule;
    report["severity"] = std::string(severity_name(finding.severity));
    report["where"] = finding.where;
    report["message"] = finding.message;
    return report;
}

// Defined here, where the includes make LoadedGauge a complete type, because destroying the
// unique_ptr that holds it needs that.
RuleContext::~RuleContext() = default;

// The file is read on the first call and kept, so all rules judge the same bytes even if the file
// changes meanwhile. The span points into the context's own buffer and must not outlive the
// context. A file that cannot be opened gives an empty span and no error.
std::span<const unsigned char> RuleContext::bytes() {
    if (!bytes_) {
        std::ifstream in(file_, std::ios::binary);
        bytes_.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return *bytes_;
}

// Loads at most once for each context. A null result is remembered along with its message, which
// check_load reports, so the other rules neither retry nor report it.
host::LoadedGauge* RuleContext::gauge() {
    if (!load_tried_) {
        // Set before the attempt, so that a load that throws is not tried again by the next rule.
        load_tried_ = true;
        try {
            gauge_ = std::make_unique<host::LoadedGauge>(file_);
        } catch (const host::HostError& error) {
            load_problem_ = error.what();
        }
    }
    return gauge_.get();
}

// Takes the severity from the current rule, so a rule must have been set with set_rule before
// anything is added.
void RuleContext::add(std::string where, std::string message) {
    add(std::move(where), std::move(message), rule_->severity);
}

// The finding copies the rule's id into a string of its own, and the severity given here overrides
// the rule's, as check_precision does for its note.
void RuleContext::add(std::string where, std::string message, Severity severity) {
    findings_.push_back({std::string(rule_->id), severity, std::move(where), std::move(message)});
}

// Rules run in table order. One is skipped when it belongs to another group, when its level is
// above the one asked, or when it has no check function; those entries are there for their id,
// severity and text.
std::vector<Finding> run_group(Group group, const std::filesystem::path& file,
                               CheckOptions options) {
    RuleContext context(file, options);
    for (const Rule& rule : kRules)
        if (rule.group == group && rule.level <= options.level && rule.check) {
            context.set_rule(rule);
            rule.check(context);
        }
    // The host's warnings are collected after the checks because any of them may call into the
    // module and add one. The file and panel groups are ruled out before gauge() is asked, since
    // asking would load the module.
    if (group != Group::file && group != Group::panel && context.gauge()) {
        // kConventionRule has to be the id of a row in the table, as the pointer found is
        // dereferenced at once.
        context.set_rule(*find_rule(kConventionRule));
        for (const std::string& warning : context.gauge()->host.warnings())
            context.add("", warning);
    }
    return std::move(context.findings());
}

} // namespace gauge_tool::check
