#include "static_image.h"

#include "gauge_host.h"
#include "painter.h"
#include "report.h"

namespace host {

namespace {

void install(GaugeHost& host, panel::ElementHeader& element) {
    host.lend_image(element_as<panel::StaticImageElement>(element));
}

void draw(Painter& painter, const panel::ElementHeader& element, const ElementState&) {
    painter.draw_bitmap(element, element.bitmap_id);
}

void describe(const GaugeModule& module, const panel::ElementHeader& element, Report&,
              Report& bitmaps) {
    bitmaps.push_back(bitmap_entry(module, element.bitmap_id));
}

} // namespace

const ElementKind static_image_kind = {
    .id = panel::kStaticImage,
    .name = "static image",
    .record_size = sizeof(panel::StaticImageElement),
    .install = install,
    .draw = draw,
    .describe = describe,
    .blit = own_bitmap,
};

} // namespace host
