// Lifecycles repeated: 10,000 install, update and kill cycles on each
// module under one host, and 1,000 load and unload cycles of each module
// file. The process's heap, private memory, handles and GDI objects are
// read before and after and may not grow beyond small bounds; the host's
// own records (its call log per cycle, its problems, its mouse list) must
// come out the same every cycle. The host tool's own paths, rendering and
// clicking, run a thousand times each in one process under the same counts.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_numbers.h"
#include "process_counts.h"
#include "render.h"
#include "test_modules.h"

namespace {

using test::measure_cycles;
using namespace panel;

// Cycles run before the first reading: every combination of the values
// below, the render scales and the mouse-area outlines comes round once.
constexpr int kWarmUp = 48;

struct ModuleCase {
    const char* file;
    std::vector<std::uint32_t> tokens; // the variables its elements follow
};

const ModuleCase kModules[] = {
    {"ORV.Barowin.gau",
     {token::barometric_setting, token::pressure_units, token::reference_pressure}},
    {"vd_epr.gau", {token::engine_pressure_ratio, token::pressure_units}},
    {"vd_low_oil_press.gau", {token::oil_pressure_1, token::oil_pressure_2, token::oil_pressure_3}},
    {"kestrum.gau",
     {token::throttle_1, token::throttle_2, token::throttle_3, token::flaps_handle,
      token::spoiler_handle, token::parking_brake, token::gear_lever, token::gear_position_centre,
      token::gear_position_left, token::gear_position_right}},
};

std::string case_name(const testing::TestParamInfo<ModuleCase>& info) {
    std::string name = info.param.file;
    name = name.substr(0, name.find(".gau"));
    for (char& c : name)
        if (c == '.')
            c = '_';
    return name;
}

// Values that take every branch of the gauges: zero, ordinary readings,
// the thresholds, NaN and values too large for the texts.
double cycle_value(int cycle, std::size_t token_index) {
    static const double values[] = {
        0.0, 16212.0, 14218.75, 11000.0, 10999.0, 16383.0,           4800.0, 1.0, -1.0,
        1e9, -1e9,    24376.0,  8125.0,  5417.6,  __builtin_nan(""), 8192.0};
    constexpr std::size_t count = sizeof values / sizeof values[0];
    return values[(static_cast<std::size_t>(cycle) + token_index * 5) % count];
}

void set_variables(host::GaugeHost& host, const ModuleCase& module, int cycle) {
    for (std::size_t t = 0; t < module.tokens.size(); ++t)
        host.set_variable(module.tokens[t], cycle_value(cycle, t));
}

class Lifecycle : public testing::TestWithParam<ModuleCase> {
  protected:
    std::filesystem::path file() const { return test::module_file(GetParam().file); }
};

INSTANTIATE_TEST_SUITE_P(Modules, Lifecycle, testing::ValuesIn(kModules), case_name);

TEST_P(Lifecycle, InstallUpdateKillCyclesKeepEveryCountLevel) {
    test::LoadedGauge gauge(file());
    host::GaugeHost& h = gauge.host;
    std::size_t calls_per_cycle = 0;
    measure_cycles(std::string(GetParam().file) + " install, update and kill", kWarmUp, 10000,
                   [&](int i) {
                       h.clear_log();
                       set_variables(h, GetParam(), i);
                       h.install();
                       h.update();
                       h.kill();
                       if (calls_per_cycle == 0)
                           calls_per_cycle = h.calls().size();
                       ASSERT_EQ(h.calls().size(), calls_per_cycle) << "cycle " << i;
                   });
    // Nothing the host noted, and no mouse list left behind.
    EXPECT_TRUE(h.problems().empty());
    EXPECT_FALSE(h.mouse_list_registered());
}

TEST_P(Lifecycle, LoadUnloadCyclesKeepEveryCountLevel) {
    const std::filesystem::path path = file();
    measure_cycles(std::string(GetParam().file) + " load, install, update, kill and unload",
                   kWarmUp, 1000, [&](int i) {
                       test::LoadedGauge gauge(path);
                       set_variables(gauge.host, GetParam(), i);
                       gauge.host.install();
                       gauge.host.update();
                       gauge.host.kill();
                   });
    // The last unload released the file.
    EXPECT_EQ(GetModuleHandleW(path.filename().c_str()), nullptr);
}

// The points that hit every mouse area of the gauge, and one that hits none.
std::vector<POINT> click_points(const host::GaugeHost& host) {
    std::vector<POINT> points{{-1, -1}};
    const host::MouseAreas areas = host.mouse_areas();
    for (const host::MouseArea& area : areas.areas())
        if (!area.is_group())
            points.push_back({area.box.x + area.box.width / 2, area.box.y + area.box.height / 3});
    return points;
}

// The four gauges loaded and installed side by side, as the tool's previews
// hold them, rendered in turn a thousand times; then a thousand clicks over
// the quadrant's areas.
TEST(ToolPaths, RenderAndClickAThousandTimesKeepEveryCountLevel) {
    std::vector<std::unique_ptr<test::LoadedGauge>> gauges;
    for (const ModuleCase& module : kModules) {
        gauges.push_back(std::make_unique<test::LoadedGauge>(test::module_file(module.file)));
        gauges.back()->host.install();
    }
    const auto count = static_cast<int>(gauges.size());
    measure_cycles("render, the four gauges in turn", kWarmUp * count, 1000, [&](int i) {
        host::GaugeHost& h = gauges[static_cast<std::size_t>(i % count)]->host;
        set_variables(h, kModules[i % count], i / count);
        h.clear_log(); // the host logs every module call until cleared
        h.update();
        const int round = i / count;
        const host::Rendering rendering =
            host::render_gauge(h, {.scale = 1 + round % 2, .mouse_areas = round % 3 == 0});
        ASSERT_GT(rendering.picture.width(), 0);
    });

    host::GaugeHost& quadrant = gauges.back()->host;
    const std::vector<POINT> points = click_points(quadrant);
    measure_cycles("click, every area of the quadrant in turn", kWarmUp, 1000, [&](int i) {
        set_variables(quadrant, kModules[count - 1], i);
        quadrant.update();
        const POINT p = points[static_cast<std::size_t>(i) % points.size()];
        (void)quadrant.click(p.x, p.y);
        quadrant.clear_log();
    });
    for (auto& gauge : gauges)
        gauge->host.kill();
}

} // namespace
