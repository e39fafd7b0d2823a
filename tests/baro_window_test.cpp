// The barometric setting window ("ORV.Pressure" in ORV.Barowin.gau), driven
// through the host: the setting text in both units, the text for readings the
// five-character box cannot hold, the mismatch light, the install step, the
// room of the failure list and the bitmaps. Its records are in
// tests/golden/ORV.Barowin.json (golden_test).
#include <gtest/gtest.h>

#include <float.h>
#include <windows.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_numbers.h"
#include "render.h"
#include "test_modules.h"

using host::HostCall;
using host::Operation;
using host::word;
using test::Build;

namespace {

constexpr std::uint32_t kSetting = panel::token::barometric_setting;
constexpr std::uint32_t kUnits = panel::token::pressure_units;
// The module looks this variable up itself; the light compares the setting with it, in millibars.
constexpr std::uint32_t kReference = 75;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double denorm = std::numeric_limits<double>::denorm_min();
// The units variable reads as a switch: zero means inches, and 1.0 is just one of the values that
// mean millibars.
constexpr double inches = 0.0;
constexpr double millibars = 1.0;

using test::SinglePrecisionX87;

// Tells -0.0 from 0.0, which == does not, and takes two NaNs as equal, whatever their sign.
bool same_double(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// Each test gets its own fixture and LoadedGauge. The helpers show and light keep one order:
// install, set the variables, update, then read the element's state.
class BaroWindow : public testing::TestWithParam<Build> {
  protected:
    BaroWindow() : gauge(test::module_file("ORV.Barowin.gau", GetParam())) {}

    // The root element, whose address the module passes to list_install and list_kill.
    panel::StaticImageElement& background() { return *gauge.module.root(); }
    panel::StringElement& setting_text() {
        return test::element_at<panel::StringElement>(gauge.module, {0});
    }
    panel::IconElement& mismatch_icon() {
        return test::element_at<panel::IconElement>(gauge.module, {1});
    }

    // The host installs a gauge before it calls any callback.
    void install_once() {
        // show and light run in loops, so the flag limits them to one install. A test that calls
        // gauge.host.install() itself leaves the flag unset; calling show or light after that
        // would install a second time.
        if (!installed_)
            gauge.host.install();
        installed_ = true;
    }

    // What the text element shows after one update.
    host::ElementState show(double setting, double units) {
        install_once();
        gauge.host.set_variable(kSetting, setting);
        gauge.host.set_variable(kUnits, units);
        gauge.host.update();
        return *gauge.host.state(&setting_text().header);
    }

    // The icon's value after one update, 1 for lit and 0 for dark. The setting is in sixteenths of
    // a millibar and the reference in millibars, so 16212 matches 1013.25.
    double light(double setting, double reference) {
        install_once();
        gauge.host.set_variable(kSetting, setting);
        gauge.host.set_variable(kReference, reference);
        gauge.host.update();
        return gauge.host.state(&mismatch_icon().header)->value;
    }

    // Every case of the text table, shown and checked.
    void expect_texts(bool single_x87_precision);

    // The module's own variable, found through the call that prepares it.
    panel::ModuleVar* reference_pressure_var() {
        // Depends on the call log: install must have run and the log must not have been cleared
        // since, or the result is null.
        for (const HostCall& call : gauge.host.calls())
            if (call.operation == Operation::var_initialize)
                return reinterpret_cast<panel::ModuleVar*>(call.arguments.at(0));
        return nullptr;
    }

    test::LoadedGauge gauge;

  private:
    bool installed_ = false;
};

// Both builds have to meet the same expectations in every TEST_P below.
INSTANTIATE_TEST_SUITE_P(Builds, BaroWindow, testing::Values(Build::release, Build::checked),
                         [](const auto& info) { return test::build_name(info.param); });

// A setting shown in one of the units.
struct TextCase {
    double setting; // token 348, sixteenths of a millibar
    double units;   // token 335
    // Padded with blanks on the left to five characters. Digits that do not fit are cut, not
    // rounded: 15999 / 16 = 999.9375 reads "  999", and -8 / 16 = -0.5 reads "    0".
    const char* text;
};

// The normal range, then readings the box cannot hold or that are no number.
// Readings on a hundredth tell the order of the steps: only multiplying
// before dividing, and subtracting whole * 100 from a * 100, give these digits.
const TextCase text_cases[] = {
    {16212, inches, "29.92"},
    {16212, millibars, " 1013"},
    {16208, inches, "29.91"},
    {16208, millibars, " 1013"},
    {16223, inches, "29.94"},
    {16223, millibars, " 1013"},
    {16000, inches, "29.53"},
    {16000, millibars, " 1000"},
    {15999, inches, "29.52"},
    {15999, millibars, "  999"},
    {15200, inches, "28.05"},
    {15200, millibars, "  950"},
    {16800, inches, "31.00"},
    {16800, millibars, " 1050"},
    {5417.6, inches, " 9.99"},
    {5417.6, millibars, "  338"},
    {0, inches, " 0.00"},
    {0, millibars, "    0"},
    {-0.0, inches, " 0.00"},
    {-0.0, millibars, "    0"},
    {15913.2, inches, "29.36"}, // on a hundredth (see above)
    {15972.8, inches, "29.48"},
    {15198.0, inches, "28.05"},
    {15317.2, inches, "28.27"},
    {15376.8, inches, "28.38"},
    {54181.76, inches, "99.99"}, // the widest that fit
    {1599999, millibars, "99999"},
    {-159999, millibars, "-9999"},
    {-16, millibars, "   -1"},
    {-8, millibars, "    0"},
    {-1, inches, " 0.00"}, // negative inches: one leading sign
    {-160, inches, "-0.29"},
    {-560, inches, "-1.03"},
    {-5417.6, inches, "-9.99"},
    {54181.92, inches, "-----"}, // 100 in, 100000 mb, -10 in, -10000 mb
    {1600000, inches, "-----"},
    {1600000, millibars, "-----"},
    {-5419.2, inches, "-----"},
    {-160000, millibars, "-----"},
    {-160000, inches, "-----"},
    {2147483648.0 * 16, millibars, "-----"}, // beyond 32 bits, and no number
    {-2147483649.0 * 16, millibars, "-----"},
    {1e300, inches, "-----"},
    {-1e300, millibars, "-----"},
    {DBL_MAX, inches, "-----"},
    {DBL_MAX, millibars, "-----"},
    {-DBL_MAX, inches, "-----"},
    {-DBL_MAX, millibars, "-----"},
    {inf, inches, "-----"},
    {inf, millibars, "-----"},
    {-inf, inches, "-----"},
    {-inf, millibars, "-----"},
    {nan, inches, "-----"},
    {nan, millibars, "-----"},
    {-nan, millibars, "-----"},
    {denorm, inches, " 0.00"}, // denormals read zero
    {-denorm, millibars, "    0"},
    {DBL_MIN, inches, " 0.00"},
    {-DBL_MIN, inches, " 0.00"},
    {-DBL_MIN, millibars, "    0"},
};

void BaroWindow::expect_texts(bool single_x87_precision) {
    for (const TextCase& c : text_cases) {
        // The element returns millibars in both units, as the units change only the text: 16212
        // gives 1013.25 either way. This is worked out before the precision guard below exists, so
        // the expected value does not depend on it.
        const double expected_value = c.setting / 16;
        host::ElementState state;
        if (single_x87_precision) {
            // The block ends the guard's life right after show, so the checks below run outside
            // it.
            SinglePrecisionX87 x87;
            state = show(c.setting, c.units);
        } else {
            state = show(c.setting, c.units);
        }
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << ", units " << c.units);
        EXPECT_EQ(state.text, c.text);
        EXPECT_LE(state.text.size(), 5u);
        // A plain == would fail the NaN rows and would let a lost sign pass on the -0.0 rows.
        EXPECT_TRUE(same_double(state.value, expected_value))
            << "returned " << state.value << ", expected " << expected_value;
    }
}

TEST_P(BaroWindow, SettingTextForEverySettingFitsTheBoxAndReturnsMillibars) {
    expect_texts(false);
}

// Repeats the whole table with the x87 unit rounding to a 24-bit significand, about seven decimal
// digits. Module arithmetic that counts on the precision it finds would show other digits or
// return another value here.
TEST_P(BaroWindow, SingleX87PrecisionChangesNoResult) {
    // Where the helper reports that this precision does not act as on hardware, a result would say
    // nothing about the module, so the test is skipped with the helper's reason.
    if (const std::string why = test::x87_single_precision_unlike_hardware(); !why.empty())
        GTEST_SKIP() << why;
    // volatile forces the division to happen at run time; a quotient folded by the compiler would
    // ignore the guard.
    volatile double one = 1.0, three = 3.0;
    {
        SinglePrecisionX87 x87;
        // Shows that the guard works before the table relies on it. One third has no finite binary
        // form, so with fewer bits the quotient must differ from the double constant.
        ASSERT_NE(one / three, 1.0 / 3.0) << "the x87 unit did not switch to single precision";
    }
    expect_texts(true);
}

// The smallest denormal and -1.0 both select millibars, so the test in the module is against
// exactly zero, without a tolerance or a sign check. NaN goes with zero because an unordered
// comparison counts as equal.
TEST_P(BaroWindow, AnyUnitsValueButZeroOrNaNSelectsMillibars) {
    const std::pair<double, const char*> cases[] = {
        {1.0, " 1013"},    {-1.0, " 1013"}, {0.5, " 1013"},  {inf, " 1013"},
        {denorm, " 1013"}, {0.0, "29.92"},  {-0.0, "29.92"}, {nan, "29.92"},
    };
    for (auto [units, text] : cases) {
        const host::ElementState state = show(16212, units);
        EXPECT_EQ(state.text, text) << "units " << units;
        EXPECT_EQ(state.value, 1013.25) << "units " << units;
    }
}

TEST_P(BaroWindow, LightIsLitWhileSettingDiffersFromReference) {
    struct LightCase {
        double setting;
        double reference;
        double state;
    };
    // clang-format off
    const LightCase cases[] = {
        {16212, 1013.25,      0},
        {16212, 1013.2,       1},
        {16212, 1013.2500001, 1},
        {0,     -0.0,         0},
        {16212, nan,          0}, // unordered counts as equal
        {nan,   1013.25,      0},
        {nan,   nan,          0},
        {inf,   inf,          0},
        {-inf,  inf,          1},
        {16212, -1013.25,     1},
    };
    // clang-format on
    for (const LightCase& c : cases)
        EXPECT_EQ(light(c.setting, c.reference), c.state)
            << "setting " << c.setting << ", reference " << c.reference;
}

// Calls the icon's callback directly instead of through an update, so that each copy of the
// reference can be given a wrong value just before the comparison.
TEST_P(BaroWindow, LightComparesWhatVarLookupHasJustStored) {
    auto& h = gauge.host;
    h.install();
    // Has to be fetched before the loop clears the log, since the address comes from the logged
    // var_initialize call.
    panel::ModuleVar* reference = reference_pressure_var();
    ASSERT_NE(reference, nullptr);
    panel::IconElement& icon = mismatch_icon();
    // Filled by hand, because no host update runs before the callback.
    icon.var.value = 16212; // 1013.25 mb

    // Neither the stale module variable nor the text element's copy of
    // token 75 may decide: only the value var_lookup stores.
    const std::pair<double, double> cases[] = {
        {1013.25, 999.0}, // host value, stale copies
        {999.0, 1013.25},
    };
    for (auto [host_value, stale] : cases) {
        SCOPED_TRACE(testing::Message() << "host value " << host_value << ", stale " << stale);
        h.set_variable(kReference, host_value);
        reference->value = stale;
        setting_text().vars[2].value = stale;
        h.clear_log();
        // Neither of the light's two states, so a callback that never ran fails the check below.
        double state = -1;
        h.run_module_code([&] { state = icon.callback(&icon.var); });
        // With 1013.25 from the host the light stays dark although both copies say 999; in the
        // second case it is lit although both copies match the setting.
        EXPECT_EQ(state, host_value == 1013.25 ? 0.0 : 1.0);
        // Comparing the whole log also shows that the callback makes this one call and no other.
        EXPECT_EQ(h.calls(), (std::vector<HostCall>{{Operation::var_lookup, {word(reference)}}}));
        EXPECT_EQ(reference->value, host_value);
    }
}

// Snapshot of the module variable as var_initialize receives it.
panel::ModuleVar var_at_initialize{};
// The host's own function, to which the snapshot passes the call on. It sits outside the test
// because snapshot_var_initialize receives nothing but the variable.
panel::HostServices::VarOp host_var_initialize = nullptr;
std::int32_t PANEL_STDCALL snapshot_var_initialize(panel::ModuleVar* var) {
    // The copy must come before the host's function runs, because that call fills in the value and
    // would hide what the module's static data held.
    std::memcpy(&var_at_initialize, var, sizeof var_at_initialize);
    return host_var_initialize(var);
}

// Swaps one entry of the service table for the length of install, so the test can see the variable
// before the host touches it.
TEST_P(BaroWindow, InstallPreparesTheReferenceVariableFirstAndKillLeavesIt) {
    auto& h = gauge.host;
    panel::HostServices services = h.services();
    // Saved before the entry is replaced; the other way round the snapshot would call itself
    // without end.
    host_var_initialize = services.var_initialize;
    services.var_initialize = snapshot_var_initialize;
    gauge.module.import_table().services = &services;
    h.set_variable(kReference, 1013.25);
    // The same number is expected as the second argument of list_install below, so the module has
    // to hand it on unchanged.
    h.install(0xFFFFFFFF);
    // Goes back to the host's table, as `services` is a local copy that ends with this test, and
    // kill below should run with the host's own entries.
    gauge.module.import_table().services = &h.services();

    panel::ModuleVar* reference = reference_pressure_var();
    ASSERT_NE(reference, nullptr);
    // The vector fixes order and number: the variable is prepared before the element list is
    // installed, and nothing else is called.
    EXPECT_EQ(h.calls(), (std::vector<HostCall>{
                             {Operation::var_initialize, {word(reference)}},
                             {Operation::list_install, {word(&background()), 0xFFFFFFFF}},
                         }));
    // Static data: token 75 and nothing else; the host filled the value.
    EXPECT_EQ(var_at_initialize.token, kReference);
    EXPECT_EQ(var_at_initialize.host_word_4, 0u);
    EXPECT_EQ(var_at_initialize.host_word_8, 0u);
    EXPECT_EQ(var_at_initialize.value, 0.0);
    EXPECT_EQ(var_at_initialize.host_value_20, 0.0);
    EXPECT_EQ(reference->value, 1013.25);
    // The module's own variable, not one of an element.
    EXPECT_TRUE(gauge.module.contains(reference, sizeof *reference));
    const auto overlaps = [&](const auto& record) {
        const auto* begin = reinterpret_cast<const char*>(&record);
        const auto* at = reinterpret_cast<const char*>(reference);
        // Two half-open byte ranges overlap when each begins before the other ends; records that
        // merely touch do not count.
        return at + sizeof *reference > begin && at < begin + sizeof record;
    };
    EXPECT_FALSE(overlaps(setting_text()));
    EXPECT_FALSE(overlaps(mismatch_icon()));

    panel::ModuleVar before_kill;
    // Copying and comparing raw bytes covers every field and any padding, and a NaN would still
    // compare equal to itself.
    std::memcpy(&before_kill, reference, sizeof before_kill);
    // Drops the install calls, so the log compared below holds only what kill causes.
    h.clear_log();
    h.kill();
    EXPECT_EQ(h.calls(), (std::vector<HostCall>{{Operation::list_kill, {word(&background())}}}));
    EXPECT_EQ(std::memcmp(&before_kill, reference, sizeof before_kill), 0);
}

// The shared failure list's array holds one more zero record past its end
// record, where info stops.
TEST_P(BaroWindow, FailureListHoldsAZeroRecordPastItsEnd) {
    const panel::FailureRecord* failures = setting_text().header.failure_list;
    ASSERT_NE(failures, nullptr);
    // Index 1 is the end record, so index 2 is the extra one.
    EXPECT_EQ(failures[2].key, 0u);
    EXPECT_EQ(failures[2].action, 0u);
}

TEST_P(BaroWindow, BitmapsAreEightBitPicturesOfTheirSizes) {
    const struct {
        std::int32_t id;
        std::int32_t width;
        std::int32_t height;
    } bitmaps[] = {
        {0x1000, 210, 126},
        {0x2000, 38, 38},
        {0x2003, 38, 38},
    };
    for (const auto& expected : bitmaps)
        EXPECT_TRUE(test::has_bitmap(gauge.module, expected.id, expected.width, expected.height));
    // The icon's state 2 has no picture: the light has two states.
    EXPECT_FALSE(gauge.module.bitmap_resource(0x2006));

    gauge.host.install();
    EXPECT_TRUE(gauge.host.problems().empty());
}

TEST_P(BaroWindow, BitmapsShowTheWindowWhereTheTextAndLightSit) {
    // The surround is pure black, the host's transparent colour, while the window is a near black
    // that is drawn. Mixing up the two would open or close the hole round the display.
    constexpr COLORREF surround = RGB(0, 0, 0), window = RGB(8, 8, 8), strip = RGB(40, 40, 40);
    const host::Picture panel = host::bitmap_picture(gauge.module, 0x1000).value();
    ASSERT_EQ(panel.width(), 210);
    // Black all round; the window under the text box and the light; the
    // label strip below it.
    const struct {
        int x;
        int y;
        COLORREF colour;
    } points[] = {
        {0, 0, surround},     {20, 40, surround},   {190, 40, surround}, {100, 13, surround},
        {100, 113, surround}, {209, 125, surround}, {21, 14, window},    {25, 25, window},
        {149, 77, window},    {150, 35, window},    {187, 72, window},   {189, 77, window},
        {21, 78, strip},      {40, 84, strip},      {189, 112, strip},   {150, 95, strip},
    };
    // The points lie on both sides of each edge: x 20 and 21, 189 and 190, y 13 and 14, 77 and 78,
    // 112 and 113. Shifting the art by a single pixel makes at least one of them fail.
    for (const auto& point : points)
        EXPECT_EQ(panel.at(point.x, point.y), point.colour) << point.x << ", " << point.y;
    // The strip's own red is 40, so a threshold of 150 picks out the lettering. Each bright pixel
    // must lie in the label's box, x 50 to 137 and y 84 to 102.
    int label_pixels = 0;
    for (int y = 78; y <= 112; ++y)
        for (int x = 21; x <= 189; ++x)
            if (GetRValue(panel.at(x, y)) > 150) {
                ++label_pixels;
                EXPECT_TRUE(x >= 50 && x <= 137 && y >= 84 && y <= 102) << x << ", " << y;
            }
    // The loop alone would also pass on a strip with no label at all.
    EXPECT_GT(label_pixels, 100) << "the Pressure label";

    const host::Picture dark = host::bitmap_picture(gauge.module, 0x2000).value();
    ASSERT_EQ(dark.width() * dark.height(), 38 * 38);
    // The dark picture is the window colour throughout, so an unlit light cannot be told from the
    // window. ASSERT stops at the first wrong pixel instead of reporting up to 1444.
    for (int y = 0; y < 38; ++y)
        for (int x = 0; x < 38; ++x)
            ASSERT_EQ(dark.at(x, y), window) << x << ", " << y;

    const host::Picture red = host::bitmap_picture(gauge.module, 0x2003).value();
    ASSERT_EQ(red.width() * red.height(), 38 * 38);
    EXPECT_EQ(red.at(19, 19), RGB(255, 0, 0));
    // The lamp is round, so the corners of its square picture have to match the window around it.
    for (int x : {0, 37})
        for (int y : {0, 37})
            EXPECT_EQ(red.at(x, y), window) << "corner " << x << ", " << y;
    // Darker towards the rim, and red all the way.
    const COLORREF rim = red.at(19, 1);
    // Row 1 lies 18 rows above the centre sample. Its red must be 91 to 199: below the 255 of the
    // centre, yet far above the window's 8.
    EXPECT_LT(GetRValue(rim), 200);
    EXPECT_GT(GetRValue(rim), 90);
    EXPECT_EQ(GetGValue(rim), 0);
    EXPECT_EQ(GetBValue(rim), 0);
}

// A plain TEST, because it reads the version resource from the file and needs no installed gauge.
// It names no build, so it runs once, on the file module_file picks by default.
TEST(BaroWindowModule, VersionRecordDescribesAGauge) {
    const std::wstring file = test::module_file("ORV.Barowin.gau").wstring();
    DWORD ignored = 0;
    // The size is 0 when the file has no version resource, and the check below then ends the test
    // before anything reads the buffer.
    std::vector<char> info(GetFileVersionInfoSizeW(file.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    // VerQueryValueW hands out pointers into `info` and copies nothing, so the buffer must outlive
    // fixed, translation and description.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    // Each half holds two 16-bit numbers, the higher one first: 0x00010000 is 1.0, and with a low
    // half of 0 the version is 1.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    // Matches the layout of a Translation entry, two 16-bit words with the language first. Only
    // the first entry is used.
    struct Translation {
        WORD language;
        WORD code_page;
    }* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &size));
    wchar_t key[64];
    // String tables are named by language and code page, four hex digits each: 0x0409 and 0x04b0
    // give 040904b0. The finished path has 40 characters, so 64 leave room for the terminator.
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", translation->language,
             translation->code_page);
    wchar_t* description = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&description), &size));
    EXPECT_STREQ(description, L"Panel Gauge");
}

} // namespace
