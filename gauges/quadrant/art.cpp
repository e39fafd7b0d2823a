// Throttle quadrant: the face with its slots and labels, the lever knobs
// and handles the host slides over it, the parking brake and gear lever in
// both positions and a gear light in its three states.
//
// The face's labels stand where the levers come to rest: a throttle knob's
// top edge at y 218 (idle) to 48 (full) and on down to 260.5 in full reverse,
// the flap handle's at 170 (UP) to 286 (DN), the spoiler handle's at 14
// (RET), 66.5 (ARM) and 119 (EXT).

#include "geometry.h"
#include "paint.h"
#include "recipe.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

using bitmap_gen::Align;
using bitmap_gen::Canvas;
using bitmap_gen::Font;
using bitmap_gen::Image;
using bitmap_gen::mix;
using bitmap_gen::Point;
using bitmap_gen::Rect;
using bitmap_gen::Rgb;
using bitmap_gen::rounded_box;
using bitmap_gen::rounded_distance;
using namespace quadrant;

// Pure black is transparent to the host: nothing drawn uses it.
constexpr Rgb panel_grey{62, 66, 71};
constexpr Rgb panel_light{98, 103, 108};
constexpr Rgb panel_dark{34, 36, 40};
constexpr Rgb slot_dark{13, 13, 15};
constexpr Rgb slot_lip{112, 116, 121};
constexpr Rgb recess_grey{46, 49, 53};
constexpr Rgb label_white{238, 238, 230};
constexpr Rgb knob_light{232, 230, 220};
constexpr Rgb knob_shadow{128, 126, 118};
constexpr Rgb metal_light{196, 199, 204};
constexpr Rgb metal_dark{92, 95, 100};
constexpr Rgb handle_red{196, 28, 30};
constexpr Rgb handle_red_light{236, 84, 76};
constexpr Rgb handle_red_dark{112, 12, 14};
constexpr Rgb light_green{70, 226, 92};
constexpr Rgb light_green_deep{22, 140, 44};
constexpr Rgb lens_dark{30, 40, 33};
constexpr Rgb lens_dark_text{72, 90, 76};
constexpr Rgb flag_red{214, 30, 28};
constexpr Rgb flag_black{14, 14, 14};
constexpr Rgb bezel{54, 56, 60};
constexpr Rgb reverse_amber{232, 168, 48};

const Font label_font{.face = "Liberation Sans", .pixel_height = 11, .weight = FW_BOLD};
const Font title_font{.face = "Liberation Sans", .pixel_height = 12, .weight = FW_BOLD};

// A slot cut into the face: dark, with a lit lip along its lower right.
void slot(Canvas& canvas, Rect box) {
    const double radius = (box.right - box.left) / 2;
    rounded_box(canvas, {box.left - 1, box.top - 1, box.right + 1, box.bottom + 1}, radius + 1,
                panel_dark);
    rounded_box(canvas, {box.left, box.top, box.right + 1, box.bottom + 1}, radius, slot_lip);
    rounded_box(canvas, box, radius, slot_dark);
}

void label(Canvas& canvas, const char* text, Point at, const Font& font = label_font) {
    canvas.text(text, at, font, label_white);
}

// A vertical double arrow from top to bottom.
void double_arrow(Canvas& canvas, double x, double top, double bottom) {
    constexpr double head = 5;
    canvas.line({x, top + head}, {x, bottom - head}, label_white, 1.6);
    // clang-format off
    const Point up[] = {
        {x,        top       },
        {x - head, top + head},
        {x + head, top + head},
    };
    // clang-format on
    // clang-format off
    const Point down[] = {
        {x,        bottom       },
        {x - head, bottom - head},
        {x + head, bottom - head},
    };
    // clang-format on
    canvas.fill_polygon(up, label_white);
    canvas.fill_polygon(down, label_white);
}

// Clockwise on the face: angles grow clockwise because y grows downward.
void clockwise_arrow(Canvas& canvas, Point centre, double radius) {
    constexpr double first = 160.0 / 180 * std::numbers::pi;
    constexpr double last = 375.0 / 180 * std::numbers::pi;
    constexpr int steps = 24;
    auto at = [&](double angle, double r) {
        return Point{centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)};
    };
    for (int i = 0; i < steps; ++i) {
        const double a = first + (last - first) * i / steps;
        const double b = first + (last - first) * (i + 1) / steps;
        canvas.line(at(a, radius), at(b, radius), label_white, 1.8);
    }
    // The head points along the arc's direction at its end.
    const Point tip = at(last + 0.45, radius);
    const Point head[] = {at(last, radius - 4.5), at(last, radius + 4.5), tip};
    canvas.fill_polygon(head, label_white);
}

void screw(Canvas& canvas, Point at) {
    canvas.fill_ellipse({at.x - 4, at.y - 4, at.x + 4, at.y + 4}, panel_dark);
    canvas.fill_ellipse({at.x - 3.2, at.y - 3.2, at.x + 3.2, at.y + 3.2}, metal_dark);
    canvas.line({at.x - 2.6, at.y + 1.2}, {at.x + 2.6, at.y - 1.2}, panel_dark, 1.1);
}

// Columns of the slots: under the middle of each throttle knob, and of the
// flap handle.
constexpr double throttle_column(int engine) {
    return kThrottlePositions[engine].x + kThrottleKnobSize.x / 2.0;
}
constexpr double flap_column = kFlapHandlePosition.x + kFlapHandleSize.x / 2.0;
constexpr double throttle_slot_half_width = 6;
constexpr double flap_slot_half_width = 6;
// A knob's stem ends at the bottom of its bitmap, 36 rows below its top
// edge: at y 84 at full thrust, 254 at idle and 296.5 in full reverse. The
// slots run past both ends; the idle gate and the amber reverse range lie
// below the idle line.
constexpr double throttle_slot_top = 61;
constexpr double throttle_slot_bottom = 302;
constexpr double throttle_idle_line = 256;
constexpr double stem_end_at_idle = kThrottlePositions[0].y + kThrottleKnobSize.y;
static_assert(throttle_slot_top < stem_end_at_idle + kThrottleFull * kThrottleScale &&
              stem_end_at_idle + kThrottleFullReverse * kThrottleScale < throttle_slot_bottom);

void draw_face(Canvas& canvas) {
    for (Rgb colour : {panel_grey, slot_dark, label_white, reverse_amber}) {
        canvas.pin_colour(colour);
    }
    const double w = canvas.width();
    const double h = canvas.height();
    canvas.fill_rect({0, 0, w, h}, panel_dark);
    canvas.fill_rect({0, 0, w - 2, h - 2}, panel_light);
    // A faint sheen from the top left, as under the cockpit's flood lights.
    const Rgb sheen = mix(panel_grey, panel_light, 0.35);
    canvas.shade({2, 2, w - 2, h - 2}, [&](double x, double y) -> std::optional<Rgb> {
        return mix(sheen, panel_grey, std::min(1.0, (x + y) / (w + h) * 2.2));
    });
    // clang-format off
    for (Point at : {
             Point{8,   8  },
             Point{312, 8  },
             Point{312, 320}
    }) {
        // clang-format on
        screw(canvas, at);
    }

    // Spoiler: the slot, its three positions and its name below.
    slot(canvas, {47, 36, 65, 183});
    label(canvas, "RET", {78, 56});
    label(canvas, "ARM", {78, 109});
    label(canvas, "EXT", {78, 163});
    label(canvas, "SPOILER", {44, 198}, title_font);

    // Throttles: full forward at the top, the idle gate across the slots,
    // the reverse range below it marked amber beside each slot, and its name
    // below the lowest knobs.
    canvas.line({94, throttle_idle_line}, {216, throttle_idle_line}, label_white, 1.6);
    for (int engine = 0; engine < 3; ++engine) {
        const double x = throttle_column(engine);
        for (double side : {-1.0, 1.0}) {
            const double at = x + side * (throttle_slot_half_width + 4);
            canvas.line({at, throttle_idle_line + 3}, {at, throttle_slot_bottom - 2}, reverse_amber,
                        2.4);
        }
        slot(canvas, {x - throttle_slot_half_width, throttle_slot_top, x + throttle_slot_half_width,
                      throttle_slot_bottom});
        const char number[] = {static_cast<char>('1' + engine), '\0'};
        label(canvas, number, {x, 41});
    }
    label(canvas, "REVERSE", {155, 314}, title_font);

    // Gear: a recess behind the lever, the lever's two ends beside it.
    label(canvas, "GEAR", {282, 62}, title_font);
    rounded_box(canvas, {263, 74, 301, 150}, 6, recess_grey);
    rounded_box(canvas, {278, 80, 286, 146}, 4, slot_dark);
    label(canvas, "UP", {310, 73});
    double_arrow(canvas, 310, 81, 133);
    label(canvas, "DN", {310, 141});

    // Flaps: the slot and its detents, UP at the top.
    label(canvas, "FLAPS", {276, 161}, title_font);
    slot(canvas,
         {flap_column - flap_slot_half_width, 174, flap_column + flap_slot_half_width, 313});
    label(canvas, "UP", {306, 187});
    label(canvas, "8", {306, 223});
    label(canvas, "20", {306, 259});
    label(canvas, "DN", {306, 296});

    // Parking brake: how to set it, above the handle.
    label(canvas, "PARK BRAKE", {44, 224});
    label(canvas, "PULL &", {44, 237});
    clockwise_arrow(canvas, {44, 259}, 9);
}

// Light from above: bright along the top, shadowed along the bottom.
Rgb lit_from_above(Rgb light, Rgb shadow, double down) {
    return mix(light, shadow, std::pow(down, 1.6));
}

// A throttle knob: a T grip over a short stem that runs into the slot.
void draw_throttle_knob(Canvas& canvas) {
    canvas.pin_colour(knob_light);
    rounded_box(canvas, {16, 14, 24, 36}, 2, [](double across, double) {
        return mix(metal_light, metal_dark, std::abs(across - 0.4) * 1.6);
    });
    rounded_box(canvas, {1, 4, 39, 24}, 7,
                [](double, double down) { return lit_from_above(knob_light, knob_shadow, down); });
    // Finger grooves across the grip.
    for (double x : {9.0, 15.0, 25.0, 31.0}) {
        canvas.line({x, 8}, {x, 20}, knob_shadow, 1.0);
    }
}

// The flap handle: a bar with a white index line across the slot.
void draw_flap_handle(Canvas& canvas) {
    canvas.pin_colour(label_white);
    rounded_box(canvas, {1, 4, 43, 24}, 4,
                [](double, double down) { return lit_from_above(metal_light, metal_dark, down); });
    rounded_box(canvas, {4, 7, 40, 21}, 3,
                [](double, double down) { return lit_from_above(knob_light, knob_shadow, down); });
    canvas.fill_rect({2, 13, 42, 15}, label_white);
    canvas.fill_rect({2, 15, 42, 16}, knob_shadow);
}

// The spoiler handle: a square knob whose stem leaves at its lower right and
// reaches the slot at row 42, where the RET, ARM and EXT labels stand.
void draw_spoiler_handle(Canvas& canvas) {
    canvas.pin_colour(knob_light);
    // clang-format off
    const Point stem[] = {
        {28, 30},
        {36, 30},
        {46, 38},
        {54, 38},
        {54, 47},
        {40, 47},
        {28, 38},
    };
    // clang-format on
    canvas.fill_polygon(stem, metal_dark);
    // clang-format off
    const Point stem_top[] = {
        {28, 30},
        {36, 30},
        {46, 38},
        {54, 38},
        {54, 41},
        {44, 41},
        {30, 33},
    };
    // clang-format on
    canvas.fill_polygon(stem_top, metal_light);
    rounded_box(canvas, {2, 2, 38, 38}, 5, [](double across, double down) {
        return lit_from_above(knob_light, knob_shadow, (across + down * 2) / 3);
    });
    rounded_box(canvas, {8, 8, 32, 32}, 3,
                [](double, double down) { return lit_from_above(knob_shadow, knob_light, down); });
}

// The parking-brake T handle: a grip lettered PARKING BRAKE on a shaft that
// leaves its middle downward. Turning the handle turns the grip about the
// shaft; the shaft stays. Drawn at `scale` times its size so that the turned
// grip can be sampled from a sharp copy.
constexpr Rect brake_grip{3, 25, 88, 48};
constexpr Point brake_shaft{45.5, 36.5}; // the middle of the grip

Rect scaled(Rect box, double scale) {
    return {box.left * scale, box.top * scale, box.right * scale, box.bottom * scale};
}

void draw_brake_shaft(Canvas& canvas) {
    rounded_box(canvas, {37, 44, 54, 64}, 3, [](double across, double) {
        return mix(metal_light, metal_dark, std::abs(across - 0.35) * 1.8);
    });
}

void draw_brake_grip(Canvas& canvas, double scale) {
    rounded_box(canvas, scaled(brake_grip, scale), 9 * scale, [](double, double down) {
        return down < 0.5 ? mix(handle_red_light, handle_red, down * 2)
                          : mix(handle_red, handle_red_dark, (down - 0.5) * 2);
    });
    const Font lettering{.face = "Liberation Sans", .pixel_height = 9.5 * scale, .weight = FW_BOLD};
    canvas.text("PARKING BRAKE", {brake_shaft.x * scale, brake_shaft.y * scale}, lettering,
                label_white);
}

void draw_brake_level(Canvas& canvas) {
    canvas.pin_colour(handle_red);
    draw_brake_shaft(canvas);
    draw_brake_grip(canvas, 1);
}

// Turned clockwise as far as keeps the grip's ends inside the picture, and
// so inside the face, whose bottom edge lies just below the picture's.
void draw_brake_turned(Canvas& canvas) {
    constexpr int scale = 4;
    Canvas sharp(canvas.width() * scale, canvas.height() * scale);
    draw_brake_grip(sharp, scale);
    const Image level = sharp.image();
    canvas.pin_colour(handle_red);
    draw_brake_shaft(canvas);
    constexpr double turn = 25.0 / 180 * std::numbers::pi;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    canvas.shade({0, 0, static_cast<double>(canvas.width()), static_cast<double>(canvas.height())},
                 [&](double x, double y) -> std::optional<Rgb> {
                     const double dx = x - brake_shaft.x;
                     const double dy = y - brake_shaft.y;
                     const double lx = brake_shaft.x + c * dx + s * dy;
                     const double ly = brake_shaft.y - s * dx + c * dy;
                     const int sx = static_cast<int>(std::floor(lx * scale));
                     const int sy = static_cast<int>(std::floor(ly * scale));
                     if (sx < 0 || sy < 0 || sx >= level.width() || sy >= level.height())
                         return std::nullopt;
                     const Rgb colour = level.at(sx, sy);
                     if (colour == bitmap_gen::transparent_black)
                         return std::nullopt;
                     return colour;
                 });
}

// The gear lever: a wheel seen edge-on on a short stem, in columns 19 to 48
// and 67 rows from `top`.
void draw_gear_lever(Canvas& canvas, double top) {
    canvas.pin_colour(knob_light);
    rounded_box(canvas, {29, top + 36, 39, top + 67}, 2, [](double across, double) {
        return mix(metal_light, metal_dark, std::abs(across - 0.4) * 1.6);
    });
    rounded_box(canvas, {19, top, 49, top + 40}, 9, [](double across, double down) {
        const double round = std::abs(across - 0.4) * 1.4 + std::abs(down - 0.35) * 0.4;
        return mix(knob_light, knob_shadow, round);
    });
    // Tread grooves round the tyre.
    for (double row = top + 7; row < top + 36; row += 5) {
        canvas.line({21, row}, {47, row}, knob_shadow, 1.0);
    }
}

void draw_gear_lever_down(Canvas& canvas) {
    draw_gear_lever(canvas, 8);
}

void draw_gear_lever_up(Canvas& canvas) {
    draw_gear_lever(canvas, 0);
}

constexpr Rect gear_lens{3, 2, 25, 22};
const Font gear_light_font{.face = "Liberation Sans", .pixel_height = 11, .weight = FW_BOLD};

void gear_light(Canvas& canvas, Rgb lens_centre, Rgb lens_edge, Rgb text) {
    canvas.pin_colour(lens_centre);
    rounded_box(canvas, {0, 0, kGearLightSize.x, kGearLightSize.y}, 4, bezel);
    rounded_box(canvas, gear_lens, 3, [&](double across, double down) {
        const double r = std::hypot(across - 0.5, down - 0.5) * 1.6;
        return mix(lens_centre, lens_edge, r);
    });
    canvas.text("DN", {14, 12.5}, gear_light_font, text);
}

void draw_gear_light_down(Canvas& canvas) {
    gear_light(canvas, light_green, light_green_deep, Rgb{236, 255, 236});
}

void draw_gear_light_dark(Canvas& canvas) {
    gear_light(canvas, lens_dark, Rgb{22, 28, 24}, lens_dark_text);
}

// A leg in transit: red and black bars across the upper half of the dark lens.
void draw_gear_light_transit(Canvas& canvas) {
    draw_gear_light_dark(canvas);
    canvas.pin_colour(flag_red);
    canvas.pin_colour(flag_black);
    const Rect flag{gear_lens.left, gear_lens.top, gear_lens.right, 12};
    canvas.shade(flag, [](double x, double y) -> std::optional<Rgb> {
        if (rounded_distance(gear_lens, 3, x, y) > 0)
            return std::nullopt;
        const double band = std::fmod(x + y + 100, 8);
        return band < 4 ? flag_red : flag_black;
    });
}

constexpr bitmap_gen::BitmapRecipe recipe(std::int32_t id, panel::Point size,
                                          void (*draw)(Canvas&)) {
    return {id, size.x, size.y, draw};
}

constexpr std::int32_t state(std::int32_t id, std::int32_t k) {
    return panel::icon_bitmap_id(id, k);
}

constexpr bitmap_gen::BitmapRecipe recipes[] = {
    recipe(panel::kBackgroundBitmapId, kFaceSize, draw_face),
    recipe(kThrottleKnobBitmap, kThrottleKnobSize, draw_throttle_knob),
    recipe(kFlapHandleBitmap, kFlapHandleSize, draw_flap_handle),
    recipe(kSpoilerHandleBitmap, kSpoilerHandleSize, draw_spoiler_handle),
    recipe(state(kParkingBrakeBitmap, 0), kParkingBrakeSize, draw_brake_level),
    recipe(state(kParkingBrakeBitmap, 1), kParkingBrakeSize, draw_brake_turned),
    recipe(state(kGearLeverBitmap, 0), kGearLeverSize, draw_gear_lever_down),
    recipe(state(kGearLeverBitmap, 1), kGearLeverSize, draw_gear_lever_up),
    recipe(state(kGearLightBitmap, 0), kGearLightSize, draw_gear_light_down),
    recipe(state(kGearLightBitmap, 1), kGearLightSize, draw_gear_light_dark),
    recipe(state(kGearLightBitmap, 2), kGearLightSize, draw_gear_light_transit),
};

} // namespace

GAUGE_ART(kestrum, recipes);
