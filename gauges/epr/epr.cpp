// The "VD_EPR" gauge: an engine pressure ratio needle on a dial graduated
// 0.8 to 2.4 and a three-digit readout of the same value, both following
// token 142, whose value divided by 10156.25 is the ratio.
#include <windows.h>

#include "elements.h"
#include "geometry.h"
#include "host_numbers.h"

#include <array>

using namespace panel;
using namespace epr;

namespace {

constexpr double kRatioDivisor = 10156.25;   // token 142 per unit of ratio
constexpr double kReadoutDivisor = 101.5625; // token 142 per readout digit
constexpr double kLowestRatio = 0.8;
constexpr double kHighestRatio = 2.4;

// NaN fails every comparison and so takes the lower bound.
double PANEL_STDCALL epr_needle_cb(ModuleVar* var) {
    const double q = var->value / kRatioDivisor;
    if (q > kHighestRatio)
        return kHighestRatio;
    if (q >= kLowestRatio)
        return q;
    return kLowestRatio;
}

extern StringElement epr_readout;

// The clamp keeps r within 80 to 240, so its truncation is always defined.
double PANEL_STDCALL epr_readout_cb(double x) {
    double r = x / kReadoutDivisor;
    if (r > 80.0) {
        if (r >= 240.0)
            r = 240.0;
    } else {
        r = 80.0;
    }
    wsprintfA(epr_readout.text, "%3d", static_cast<int>(r));
    return r;
}

// A writable copy: the host may fill in the rows' own fields.
constinit std::array epr_needle_table = std::to_array(kDialTable);

constinit NeedleElement epr_needle = {
    .header = element_header(kNeedle, {.bitmap_id = kNeedleBitmap,
                                       .position = kPivot,
                                       .offset = kNeedlePivot,
                                       .image_flags = image_flags::overlay}),
    .var = {.token = token::engine_pressure_ratio},
    .callback = epr_needle_cb,
    .tip = kNeedleTip,
    .table = epr_needle_table.data(),
    .row_count = epr_needle_table.size(),
    .needle_setting = 1,
};

constinit StringElement epr_readout = {
    .header = element_header(kString, {.bitmap_id = kNoBitmap,
                                       .position = {kReadoutBox.x, kReadoutBox.y},
                                       .image_flags = image_flags::overlay}),
    // The units selector is carried, never read.
    .vars = {{.token = token::engine_pressure_ratio}, {.token = token::pressure_units}},
    .callback = epr_readout_cb,
    .box_width = kReadoutBox.width,
    .box_height = kReadoutBox.height,
    .text_colour = kFigureColour,
    .background_colour = 0x005C5C5C,
    .font_face = "Tahoma Bold",
    .font_weight = 400,
    .character_set = 1,
    .text_flags = text_flags::centred_line,
    .character_count = 3,
};

ElementHeader* epr_background_list[] = {&epr_needle.header, &epr_readout.header, nullptr};

constinit StaticImageElement epr_background = {
    .header = element_header(kStaticImage, {.bitmap_id = kBackgroundBitmapId,
                                            .image_flags = image_flags::lit_lamp,
                                            .element_list = epr_background_list}),
};

} // namespace

StaticImageElement* panel::gauge_root = &epr_background;
constinit char panel::gauge_name[] = "VD_EPR";
constinit GaugeHeader panel::gauge_header = make_gauge_header(57);
constinit const GaugeSteps panel::gauge_steps = {};
