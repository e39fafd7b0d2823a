// Panels: the panel file's errors, gauges placed where the file puts them,
// scaled gauges drawn and clicked as at their own size, up to the scale.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

#include "host_numbers.h"
#include "panel.h"
#include "panel_file.h"
#include "panel_render.h"
#include "test_modules.h"

namespace {

using host::Panel;
using host::PanelFileError;
using host::SentEvent;

constexpr COLORREF panel_colour = RGB(10, 60, 110);

std::string module_path(const std::filesystem::path& file) {
    return file.generic_string();
}

// A panel file in the scratch folder, with a [panel] section of the given
// size and colour and these gauge lines.
std::filesystem::path write_panel(const std::string& name, const std::string& panel_lines,
                                  const std::string& gauge_lines) {
    const auto file = test::scratch_file(name);
    std::ofstream(file, std::ios::binary) << "[panel]\n"
                                          << panel_lines << "colour = 10, 60, 110\n[gauges]\n"
                                          << gauge_lines;
    return file;
}

// A 2 x 2 BMP file of the given depth.
std::filesystem::path write_bmp(const std::string& name, int bits) {
    const int stride = (2 * bits / 8 + 3) / 4 * 4;
    const int palette = bits == 8 ? 256 * 4 : 0;
    BITMAPFILEHEADER file_header{};
    BITMAPINFOHEADER info{};
    file_header.bfType = 0x4D42;
    file_header.bfOffBits = sizeof file_header + sizeof info + palette;
    file_header.bfSize = file_header.bfOffBits + 2 * stride;
    info.biSize = sizeof info;
    info.biWidth = 2;
    info.biHeight = 2;
    info.biPlanes = 1;
    info.biBitCount = static_cast<WORD>(bits);
    info.biCompression = BI_RGB;
    const auto file = test::scratch_file(name);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file_header), sizeof file_header);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out << std::string(static_cast<std::size_t>(palette + 2 * stride), '\x40');
    return file;
}

TEST(PanelFile, ReadsSizeColourBackgroundAndGaugeLines) {
    const host::PanelFile panel = host::parse_panel_file("# a comment\n"
                                                         "[Panel]\n"
                                                         "size = 640, 480\n"
                                                         "color = 1, 2, 3\n"
                                                         "background = art/face.bmp\n"
                                                         "\n"
                                                         "[gauges]\n"
                                                         "; module, name, x, y[, w, h]\n"
                                                         "mods/a.gau, A, -5, 7\n"
                                                         "  mods/b.gau , B B , 10, 20, 30, 40\n",
                                                         "dir/p.panel");
    EXPECT_EQ(panel.size.x, 640);
    EXPECT_EQ(panel.size.y, 480);
    EXPECT_EQ(panel.colour, RGB(1, 2, 3));
    EXPECT_EQ(panel.background, std::filesystem::path("dir/art/face.bmp"));
    EXPECT_EQ(panel.background_line, 5);
    ASSERT_EQ(panel.gauges.size(), 2u);
    EXPECT_EQ(panel.gauges[0].module_file, std::filesystem::path("dir/mods/a.gau"));
    EXPECT_EQ(panel.gauges[0].position.x, -5);
    EXPECT_FALSE(panel.gauges[0].size);
    EXPECT_EQ(panel.gauges[0].line, 9);
    EXPECT_EQ(panel.gauges[1].gauge_name, "B B");
    ASSERT_TRUE(panel.gauges[1].size);
    EXPECT_EQ(panel.gauges[1].size->x, 30);
    EXPECT_EQ(panel.gauges[1].size->y, 40);
}

TEST(PanelFile, EachBadLineIsNamedWithItsFileLineAndFault) {
    const struct {
        const char* text;
        const char* message; // after "p.panel:"
    } cases[] = {
        {"size = 1, 1\n", "1: \"size = 1, 1\" stands outside every section"},
        {"[dials]\n", "1: unknown section [dials] (panel, gauges)"},
        {"[panel\n", "1: a section name must end with \"]\""},
        {"[panel]\nsize 1, 1\n", "2: \"size 1, 1\" is not KEY = VALUE"},
        {"[panel]\nwidth = 5\n", "2: unknown key \"width\" (size, colour, background)"},
        {"[panel]\nsize = 2, 2\nsize = 3, 3\n", "3: size is given twice, first on line 2"},
        {"[panel]\nsize = 0, 10\n", "2: the panel size 0 x 10 must be above 0 on both sides"},
        {"[panel]\nsize = 10, -4\n", "2: the panel size 10 x -4 must be above 0 on both sides"},
        {"[panel]\nsize = 20000, 10\n", "2: the panel size 20000 x 10 must be at most 16384"},
        {"[panel]\nsize = 10\n", "2: size needs WIDTH, HEIGHT"},
        {"[panel]\nsize = 10, 1O\n", "2: the panel height must be a whole number, not \"1O\""},
        {"[panel]\ncolour = 1, 2, 300\n", "2: a colour part must be from 0 to 255, not 300"},
        {"[panel]\nbackground =\n", "2: background needs a BMP file"},
        {"[gauges]\na.gau, A, 1\n",
         "2: a gauge line is MODULE FILE, GAUGE NAME, X, Y[, WIDTH, HEIGHT], not 3 fields"},
        {"[gauges]\na.gau, A, 1, 2, 3\n",
         "2: a gauge line is MODULE FILE, GAUGE NAME, X, Y[, WIDTH, HEIGHT], not 5 fields"},
        {"[gauges]\na.gau, A, x, 2\n", "2: x must be a whole number, not \"x\""},
        {"[gauges]\na.gau, A, 1, 2.5\n", "2: y must be a whole number, not \"2.5\""},
        {"[gauges]\na.gau, A, 1, 2, 0, 10\n",
         "2: the gauge size 0 x 10 must be above 0 on both sides"},
        {"[gauges]\na.gau, A, 1, 2, 10, -1\n",
         "2: the gauge size 10 x -1 must be above 0 on both sides"},
        {"[gauges]\n, A, 1, 2\n", "2: the gauge line names no module file"},
        {"[gauges]\na.gau, , 1, 2\n", "2: the gauge line names no gauge"},
        {"[gauges]\na.gau, A, 1, 2\n", " the [panel] section gives no size"},
    };
    for (const auto& c : cases) {
        try {
            host::parse_panel_file(c.text, "p.panel");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const PanelFileError& error) {
            EXPECT_EQ(std::string(error.what()).substr(0, std::string(c.message).size() + 8),
                      std::string("p.panel:") + c.message)
                << c.text;
        }
    }
}

TEST(PanelFile, ModulesAndBackgroundsThatCannotBeUsedAreNamedWithTheirLine) {
    const std::string epr = module_path(test::module_file("vd_epr.gau"));
    const std::string text_file = module_path(write_panel("not-a-module.gau", "", ""));
    const std::string deep_bmp = module_path(write_bmp("deep.bmp", 32));
    const struct {
        std::string panel_lines;
        std::string gauge_lines;
        int line;
        std::string what;
    } cases[] = {
        {"size = 9, 9\n", "missing.gau, VD_EPR, 0, 0\n", 5, "unknown module: "},
        {"size = 9, 9\n", text_file + ", VD_EPR, 0, 0\n", 5, "unknown module: "},
        {"size = 9, 9\n", epr + ", VD_EPR, 0, 0\n" + epr + ", vd_epr, 0, 0\n", 6,
         "the module vd_epr.gau holds no gauge \"vd_epr\"; its gauge is \"VD_EPR\""},
        {"size = 9, 9\nbackground = none.bmp\n", "", 3, "background: the file "},
        {"size = 9, 9\nbackground = " + deep_bmp + "\n", "", 3,
         "background: " + deep_bmp + " has 32 bits a pixel; an 8-bit or 24-bit BMP is needed"},
    };
    for (const auto& c : cases) {
        const auto file = write_panel("bad.panel", c.panel_lines, c.gauge_lines);
        try {
            Panel panel(host::read_panel_file(file));
            ADD_FAILURE() << "accepted: " << c.gauge_lines << c.panel_lines;
        } catch (const PanelFileError& error) {
            // The file as it was given, separators and all.
            const std::string prefix = file.string() + ":" + std::to_string(c.line) + ": " + c.what;
            EXPECT_EQ(std::string(error.what()).substr(0, prefix.size()), prefix);
        }
    }
    // 8-bit and 24-bit pictures are read.
    for (int bits : {8, 24}) {
        const auto bmp = write_bmp("plain.bmp", bits);
        Panel panel(host::read_panel_file(write_panel(
            "plain.panel", "size = 9, 9\nbackground = " + module_path(bmp) + "\n", "")));
        ASSERT_TRUE(panel.background()) << bits;
        EXPECT_EQ(panel.background()->at(1, 1), RGB(0x40, 0x40, 0x40)) << bits;
    }
}

// Two own-size gauges: every pixel of each box is the gauge's own picture,
// black showing the panel's colour, and the panel's colour around them.
TEST(Panel, GaugesAtTheirOwnSizeStandWhereTheFilePutsThem) {
    const auto render_file = test::fixture_module("render.gau");
    const auto oil_file = test::module_file("vd_low_oil_press.gau");
    Panel panel(host::read_panel_file(write_panel("placement.panel", "size = 600, 200\n",
                                                  module_path(render_file) + ", render, 30, 20\n" +
                                                      module_path(oil_file) +
                                                      ", vd_low_oil_press, 250, 40\n")));
    panel.set_variable(21, 0.5);
    panel.start();
    const host::Picture shown = host::render_panel(panel).picture;
    ASSERT_EQ(panel.gauges().size(), 2u);
    for (const host::PlacedGauge& gauge : panel.gauges()) {
        const host::Picture own = host::render_gauge(*gauge.host).picture;
        ASSERT_EQ(own.width(), gauge.box.width);
        ASSERT_EQ(own.height(), gauge.box.height);
        int differing = 0;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x) {
                const COLORREF expected =
                    own.at(x, y) == RGB(0, 0, 0) ? panel_colour : own.at(x, y);
                differing += shown.at(gauge.box.x + x, gauge.box.y + y) != expected;
            }
        EXPECT_EQ(differing, 0) << gauge.name;
        EXPECT_EQ(shown.at(gauge.box.x - 1, gauge.box.y), panel_colour) << gauge.name;
        EXPECT_EQ(shown.at(gauge.box.x, gauge.box.y - 1), panel_colour) << gauge.name;
        EXPECT_EQ(shown.at(gauge.box.x + gauge.box.width, gauge.box.y + gauge.box.height - 1),
                  panel_colour)
            << gauge.name;
    }
}

// The centre of the needle's white pixels in a box of the picture, as an
// angle and a distance from the pivot.
struct NeedleReading {
    double degrees;
    double reach;
};
NeedleReading read_needle(const host::Picture& picture, const panel::Box& box, double pivot_x,
                          double pivot_y) {
    double sum_x = 0, sum_y = 0;
    int count = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            const COLORREF colour = picture.at(x, y);
            if (GetRValue(colour) > 200 && GetGValue(colour) > 200 && GetBValue(colour) > 200) {
                sum_x += x + 0.5 - pivot_x;
                sum_y += y + 0.5 - pivot_y;
                ++count;
            }
        }
    if (count == 0)
        return {std::nan(""), 0};
    sum_x /= count;
    sum_y /= count;
    return {std::atan2(sum_y, sum_x) * 180 / std::numbers::pi, std::hypot(sum_x, sum_y)};
}

// One module placed twice, at its own size and at twice it: one host, one
// install, and the larger needle pointing the same way, twice as far.
TEST(Panel, AScaledNeedlePointsWhereTheUnscaledOneDoes) {
    const std::string render = module_path(test::fixture_module("render.gau"));
    Panel panel(host::read_panel_file(
        write_panel("scaled.panel", "size = 620, 330\n",
                    render + ", render, 0, 0\n" + render + ", render, 210, 5, 400, 320\n")));
    ASSERT_EQ(panel.hosts().size(), 1u);
    panel.start();
    const auto& calls = panel.hosts()[0]->calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const host::HostCall& call) {
                                return call.operation == host::Operation::list_install;
                            }),
              1);
    for (double value : {0.0, 0.5, 1.3, 1.9}) {
        panel.set_variable(21, value);
        panel.update();
        const host::Picture shown = host::render_panel(panel).picture;
        // The needle's pivot is (100, 80) of the gauge; the text box, also
        // white-on-blue, lies above row 40 and is left out.
        const NeedleReading own = read_needle(shown, {50, 40, 110, 110}, 100.5, 80.5);
        const NeedleReading twice = read_needle(shown, {310, 85, 220, 220}, 411, 166);
        EXPECT_NEAR(twice.degrees, own.degrees, 2.0) << value;
        EXPECT_NEAR(twice.reach / own.reach, 2.0, 0.1) << value;
    }
    // The background's black square (190..199, 150..159) shows the panel.
    const host::Picture shown = host::render_panel(panel).picture;
    EXPECT_EQ(shown.at(195, 155), panel_colour);
    EXPECT_EQ(shown.at(210 + 390, 5 + 310), panel_colour);
    EXPECT_EQ(shown.at(210 + 360, 5 + 290), RGB(100, 100, 100)); // the face beside it
}

// The quadrant placed at its own size and at twice it: a click at the same
// fraction of the throttle's height gives the worked setting for each height.
TEST(Panel, ClicksReachTheScaledQuadrantInItsOwnPixels) {
    const std::string quadrant = module_path(test::module_file("kestrum.gau"));
    Panel panel(host::read_panel_file(
        write_panel("click.panel", "size = 1000, 700\n",
                    quadrant + ", kestrum, 0, 0\n" + quadrant + ", kestrum, 340, 20, 640, 658\n")));
    panel.start();
    const struct {
        int gauge;     // 0 at its own size, 1 at twice it
        int handler_y; // the y the throttle handler is given
        std::int32_t setting;
    } cases[] = {
        {0, 0, 16371},   {0, 100, 10146}, {0, 231, 1991},
        {1, 0, 16371},   {1, 200, 10146}, {1, 462, 1991}, // the area's last row at each size
        {0, 100, 10146},                                  // the size point follows the placement
                                                          // clicked
    };
    for (const auto& c : cases) {
        const host::PlacedGauge& gauge = panel.gauges()[c.gauge];
        const int scale = gauge.box.width / 320;
        // Throttle 1's area starts at (89, 49) of the quadrant's own pixels.
        const host::PanelClick click =
            panel.click(gauge.box.x + 100 * scale, gauge.box.y + 49 * scale + c.handler_y);
        ASSERT_EQ(click.gauge, &gauge);
        EXPECT_EQ(click.point.y, 49 * scale + c.handler_y);
        EXPECT_EQ(click.result.handler_position.y, c.handler_y);
        EXPECT_EQ(gauge.host->mouse_size_point()->y, gauge.box.height);
        EXPECT_EQ(click.result.events,
                  (std::vector<SentEvent>{{panel::event::throttle_1_set, c.setting}}))
            << "height " << gauge.box.height << ", y " << c.handler_y;
    }
    // An area that sends its own event is scaled too: the upper flap area
    // (250..293, 170..229) at twice the size, and beside it nothing.
    const host::PlacedGauge& large = panel.gauges()[1];
    EXPECT_EQ(panel.click(large.box.x + 2 * 260, large.box.y + 2 * 228).result.events,
              (std::vector<SentEvent>{{panel::event::flaps_up, 0, host::EventSource::area}}));
    EXPECT_TRUE(panel.click(large.box.x + 2 * 260, large.box.y + 2 * 231).result.events.empty());
    EXPECT_EQ(panel.click(330, 680).gauge, nullptr);
}

// What the pointer is over, for the viewer's cursors and help: the topmost
// gauge under it, whether or not it has areas, and the innermost area there,
// scaled with its placement.
TEST(Panel, ThePointerFindsTheAreasOfTheTopmostGaugeAsPlaced) {
    const std::string render = module_path(test::fixture_module("render.gau"));
    const std::string epr = module_path(test::module_file("vd_epr.gau"));
    Panel panel(host::read_panel_file(write_panel("hover.panel", "size = 900, 400\n",
                                                  render + ", render, 0, 0\n" + render +
                                                      ", render, 210, 5, 400, 320\n" + epr +
                                                      ", VD_EPR, 530, 30\n")));
    panel.start();
    const std::vector<host::PlacedMouseAreas> placements = panel.mouse_areas();
    ASSERT_EQ(placements.size(), 3u);
    EXPECT_FALSE(placements[2].areas) << "the EPR gauge has no mouse areas";
    const struct {
        int x, y;
        int placement;  // -1: no gauge
        int row;        // of the mouse list; -1: no area
        panel::Box box; // the area on the panel
        std::uint32_t help;
    } cases[] = {
        {155, 5, 0, 2, {150, 0, 25, 25}, 5},    // the area, its help from its group
        {180, 40, 0, 1, {150, 0, 50, 50}, 5},   // the group around it
        {100, 100, 0, -1, {}, 0},               // the gauge, no area
        {515, 10, 1, 2, {510, 5, 50, 50}, 5},   // the same area at twice the size
        {520, 80, 1, 1, {510, 5, 100, 100}, 5}, // its group, scaled
        {540, 40, 2, -1, {}, 0},                // the EPR gauge lies over it
        {205, 100, -1, -1, {}, 0},              // between the gauges
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("at (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
        const host::AreaUnderPoint under = host::area_under(placements, c.x, c.y);
        EXPECT_EQ(under.placement, c.placement < 0 ? nullptr : &placements[c.placement]);
        ASSERT_EQ(under.area ? under.area->row_index : -1, c.row);
        if (!under.area)
            continue;
        const panel::Box box = under.box();
        EXPECT_EQ(std::vector<int>({box.x, box.y, box.width, box.height}),
                  std::vector<int>({c.box.x, c.box.y, c.box.width, c.box.height}));
        EXPECT_EQ(under.placement->areas->help_id(*under.area), c.help);
    }
}

// One variable store for every gauge, as in the simulator.
TEST(Panel, EveryGaugeReadsTheOneVariableStore) {
    const std::string epr = module_path(test::module_file("vd_epr.gau"));
    const std::string quadrant = module_path(test::module_file("kestrum.gau"));
    Panel panel(host::read_panel_file(
        write_panel("store.panel", "size = 700, 400\n",
                    epr + ", VD_EPR, 0, 0\n" + quadrant + ", kestrum, 340, 0\n")));
    panel.set_variable(panel::token::engine_pressure_ratio, 14218.75);
    panel.set_variable(panel::token::throttle_1, 8192);
    panel.start();
    for (host::GaugeHost* gauge : panel.hosts()) {
        EXPECT_EQ(gauge->variable(panel::token::engine_pressure_ratio), 14218.75);
        EXPECT_EQ(gauge->variable(panel::token::throttle_1), 8192);
    }
    panel.hosts()[0]->set_variable(panel::token::throttle_1, 16384);
    EXPECT_EQ(panel.hosts()[1]->variable(panel::token::throttle_1), 16384);
}

} // namespace

namespace {

// A picture of stripes whose colours `seed` picks; pure black at its top
// left corner, which a placement leaves out.
host::Picture stripes(int width, int height, int seed) {
    host::Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels()[y * width + x] =
                x < 3 && y < 3 ? 0u : 0x00102030u * static_cast<unsigned>(seed) + (x / 4 + y) % 7;
    return picture;
}

} // namespace

// What a gauge changed is composed again alone, yet the panel reads as if
// composed whole: the backdrop under it, the gauges that overlap it in their
// order (one scaled to its box), each cut at the part's edge.
TEST(Panel, APartComposedAgainMatchesThePanelComposedWhole) {
    host::PanelFile file;
    file.size = {120, 90};
    file.colour = panel_colour;
    host::Picture below = stripes(60, 50, 1);
    host::Picture over = stripes(50, 40, 2);
    host::Picture scaled = stripes(20, 20, 3);
    const std::vector<host::PlacedPicture> placements{
        {&below, {10, 10, 60, 50}, 1, "below"},
        {&over, {40, 30, 50, 40}, 2, "over"},
        {&scaled, {80, 5, 35, 45}, 3, "scaled"},
    };
    const struct {
        host::Picture* gauge;
        panel::Box changed; // in the gauge's own pixels
        panel::Box part;    // on the panel
    } cases[] = {
        {&below, {25, 22, 30, 20}, {35, 32, 30, 20}}, // under "over", reaching beyond it
        {&over, {0, 0, 50, 40}, {40, 30, 50, 40}},    // over "below" and "scaled"
        {&scaled, {0, 0, 20, 20}, {80, 5, 35, 45}},   // scaled: its whole box
        {&over, {45, 35, 5, 5}, {85, 65, 40, 40}},    // a part past the panel's edge
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part.x);
        host::PanelCanvas canvas;
        host::Picture composed =
            host::compose_panel(file, std::nullopt, canvas, placements, 1).picture;
        for (int y = c.changed.y; y < c.changed.y + c.changed.height; ++y)
            for (int x = c.changed.x; x < c.changed.x + c.changed.width; ++x)
                c.gauge->pixels()[y * c.gauge->width() + x] ^= 0x00404040u;
        const panel::Box drawn = host::recompose_part(canvas, placements, composed, c.part);
        EXPECT_LE(drawn.x + drawn.width, file.size.x);
        EXPECT_LE(drawn.y + drawn.height, file.size.y);
        host::PanelCanvas fresh;
        const host::Picture whole =
            host::compose_panel(file, std::nullopt, fresh, placements, 1).picture;
        int differ = 0;
        for (int i = 0; i < file.size.x * file.size.y; ++i)
            differ += composed.pixels()[i] != whole.pixels()[i];
        EXPECT_EQ(differ, 0);
    }
}
