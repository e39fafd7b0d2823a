/*
 * Draws an element's bitmap unshifted at its place and lists it in the report. No value moves it,
 * so the kind has no update or bindings and draw ignores the state; install has the host lend the
 * element its image.
 */
#include "static_image.h"

#include "element_host.h"
#include "element_tree.h"
#include "painter.h"
#include "report.h"

namespace host {

namespace {

void install(ElementHost& host, const TreeNode& node) {
    host.lend_image(node);
}

void draw(Painter& painter, const TreeNode& node, const ElementState&) {
    painter.draw_bitmap(node.checked(), node.checked().bitmap_id);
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
    .lent_image_record = true,
    .install = install,
    .draw = draw,
    .describe = describe,
    .blit = own_bitmap,
    .bitmap_ids = own_bitmap_id,
};

} // namespace host
