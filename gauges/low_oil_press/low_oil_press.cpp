// The "vd_low_oil_press" gauge. Its element tree is still only its background.
#include "gauge.h"

using namespace panel;

static StaticImageElement background = {
    .header =
        {
                 .kind = kStaticImage,
                 .bitmap_id = kBackgroundBitmapId,
                 .gauge_header = &gauge_header,
                 .image_flags = 0x1,
                 },
};

StaticImageElement* panel::gauge_root = &background;
constinit GaugeHeader panel::gauge_header = make_gauge_header("vd_low_oil_press", 57);
constinit const GaugeSteps panel::gauge_steps = {};
