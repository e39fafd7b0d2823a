// The records that a gauge module shares with its host. The host reads and
// writes them at fixed byte offsets for 32-bit pointers, little-endian, with
// no field aligned beyond 4 bytes; every offset is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

// Defines the static records through which a gauge and its host find and call each other. Linkage
// leads to a GaugeHeader, its root_variable to the variable that holds the root element, and
// element lists lead from there to the children. Each element record starts with an ElementHeader,
// so one list can hold mixed kinds as header pointers, and the kind word tells which record
// surrounds a header. Functions cross the boundary as stdcall, where the callee pops its own
// arguments, so both sides must agree on every signature.
#define PANEL_STDCALL __attribute__((stdcall))

namespace panel {

// Declarations are enough for the pointers below. HostServices cannot be completed here, because
// host_services.h includes this header.
struct GaugeHeader;
struct ModuleVar;
struct HostServices;

// Shapes of the module's functions that the host calls.
using ElementCallback = double(PANEL_STDCALL*)(ModuleVar* var);
using StringCallback = double(PANEL_STDCALL*)(double value);
struct MousePosition {
    std::int32_t x;
    std::int32_t y;
};
using MouseHandler = std::int32_t(PANEL_STDCALL*)(MousePosition* position, std::uint32_t extra);
using ModuleRoutine = void(PANEL_STDCALL*)();
using HandleRoutine = void(PANEL_STDCALL*)(std::uint32_t argument);

#pragma pack(push, 4)

struct Point {
    std::int32_t x;
    std::int32_t y;
};

// The last two members are extents, not a second corner: the right edge is x + width.
struct Box {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

struct ImportTable {
    std::uint32_t table_id;
    // Null until the host stores its table's address. host::services() dereferences it without a
    // test, so no wrapper may run before then.
    HostServices* services;
    std::uint32_t end;
    std::uint32_t end_pad;
};

struct Linkage {
    std::uint32_t linkage_id;
    ModuleRoutine module_init;
    ModuleRoutine module_deinit;
    std::uint32_t host_words[3];
    // Ends with a null, so two places hold one gauge. A second gauge needs a third place, which
    // takes the record from 32 to 36 bytes and fails the size check.
    GaugeHeader* gauges[2];
};

// Declared early because the types form a cycle: the gauge header points to the root, whose own
// header points back to a gauge header.
struct StaticImageElement;

// make_gauge_header fills this with designated initialisers, which must follow the member order;
// the host words it does not name become zero.
struct GaugeHeader {
    std::uint32_t version;
    char* name; // writable static data, like the records
    // Holds the address of gauge_root, not of the element, so a later change of that variable is
    // seen through it.
    StaticImageElement** root_variable;
    ModuleRoutine gauge_query;
    HandleRoutine gauge_install;
    ModuleRoutine gauge_initialize;
    ModuleRoutine gauge_update;
    HandleRoutine gauge_generate;
    ModuleRoutine gauge_draw;
    ModuleRoutine gauge_kill;
    std::uint32_t host_word_40;
    std::int32_t size_word;
    std::uint32_t host_words[10];
};

// The fixed 32-bit type matches ElementHeader::kind. The compiler does not check that a kind fits
// its record, so an IconElement must be given kIcon by hand.
enum ElementKind : std::uint32_t {
    kStaticImage = 0,
    kNeedle = 1,
    kString = 2,
    kSlider = 3,
    kIcon = 4,
};

// Used in arrays that end with a key of 0, so a real entry needs a nonzero key.
struct FailureRecord {
    std::uint32_t key;
    std::uint32_t action;
};

// Must stay the first member of every element record, so that the header and its element share one
// address.
struct ElementHeader {
    std::uint32_t kind;
    std::int32_t bitmap_id;
    Point position;
    std::int32_t host_words_16[2];
    Point offset;
    GaugeHeader* gauge_header;
    void* host_word_36;
    // Points to an array of child headers that ends with a null; the pressure window lists its
    // text, then its light.
    ElementHeader** element_list;
    FailureRecord* failure_list;
    std::uint32_t image_flags;
    std::uint32_t host_word_52;
    std::uint32_t host_word_56;
};

struct ModuleVar {
    std::uint32_t token;
    std::uint32_t host_word_4;
    std::uint32_t host_word_8;
    // Stands at byte 12, after three words. Eight-byte alignment would move it to 16 and grow the
    // record from 28 to 32 bytes, hence the packing.
    double value;
    double host_value_20;
};

// Only the size point of the host's image record is part of the interface.
struct ImageRecord {
    std::uint32_t host_word_0;
    Point size;
};

struct StaticImageElement {
    ElementHeader header;
    // A gauge's static definition leaves this null. install_mouse_list reads through it, so that
    // step belongs in after_install and not in before_install.
    ImageRecord* image;
    std::uint32_t host_words_64[4];
};

struct NeedlePoint {
    Point dial_point;
    double value;
    double host_value_16;
};

struct NeedleElement {
    ElementHeader header;
    ModuleVar var;
    ElementCallback callback;
    std::uint32_t host_words_92[3];
    Point tip;
    NeedlePoint* table;
    // The table pointer carries no length, so this count must change together with the table.
    std::uint32_t row_count;
    std::uint32_t needle_setting;
    std::uint8_t host_bytes_124[100];
};

struct StringElement {
    ElementHeader header;
    // The string callback receives one double and no pointer, so it reads further variables from
    // its own element: the pressure text takes its units from vars[1].value.
    ModuleVar vars[3];
    std::uint8_t host_bytes_144[36];
    StringCallback callback;
    // The callback writes here through wsprintfA, which takes no buffer length, so the callback
    // itself has to bound what it writes.
    char* text;
    std::uint32_t host_word_188;
    std::int32_t box_width;
    std::int32_t box_height;
    std::uint32_t host_words_200[2];
    std::uint32_t text_colour;
    std::uint32_t host_word_212;
    std::uint32_t background_colour;
    std::uint8_t host_bytes_220[28];
    // Stored inline with its terminating null, so a face name can have at most 31 characters; a
    // longer literal does not compile.
    char font_face[32];
    std::uint32_t font_weight;
    std::uint32_t character_set;
    std::uint32_t text_flags;
    // The pressure text sets 5 and keeps to it by range tests: 99999 fits "%5d", while 100000 is
    // replaced by dashes.
    std::uint32_t character_count;
    std::uint8_t host_bytes_296[16];
};

// One axis of a slider. The x axis is unused in every gauge of the system;
// it is laid out like the y axis.
struct SliderAxis {
    ModuleVar var;
    ElementCallback callback;
    double scale;
};

struct SliderElement {
    ElementHeader header;
    SliderAxis x;
    // This word separates the axes: x covers bytes 60 to 99 and y starts at 104, so the two cannot
    // become a plain array.
    std::uint32_t host_word_100;
    SliderAxis y;
    std::uint8_t host_bytes_144[24];
};

struct IconElement {
    ElementHeader header;
    ModuleVar var;
    ElementCallback callback;
    std::uint8_t host_bytes_92[20];
    // The callback returns a state from 0 up to one less than this; the pressure light has 2
    // states and returns 0.0 or 1.0.
    std::uint32_t state_count;
    std::uint8_t host_bytes_116[20];
};

enum MouseRectKind : std::uint32_t {
    // Zero, so a zero-filled MouseRect has this kind.
    kMouseEnd = 0,
    kMouseGroup = 1,
    kMouseArea = 2,
    kMouseGroupEnd = 3,
};

// install_mouse_list takes the list as a template argument, so the array must have static storage.
struct MouseRect {
    std::uint32_t kind;
    Box box;
    // Signed, because cursor::none is -1.
    std::int32_t cursor;
    std::uint32_t help_id;
    std::uint32_t mouse_flags;
    std::uint32_t event_id;
    MouseHandler handler;
    std::uint32_t host_word_40;
};

#pragma pack(pop)

// Icon state k shows the bitmap of the icon's id plus 3 k.
constexpr std::int32_t icon_bitmap_id(std::int32_t state0_id, std::int32_t state) {
    // A base id of 100 gives 100, 103 and 106 for states 0, 1 and 2. The pressure window's art
    // numbers its lit lamp through this function too, which keeps bitmap and icon in step.
    return state0_id + 3 * state;
}

constexpr std::uint32_t kImportTableId = 0x0F;
constexpr std::uint32_t kLinkageId = 0x13;
constexpr std::uint32_t kGaugeHeaderVersion = 610;
// Shared by the background element and the art recipe, so both name the same bitmap.
constexpr std::int32_t kBackgroundBitmapId = 0x1000;

// Layout checks: the host reads these records at these offsets. One row per
// field, here and in host_services.h.
#define PANEL_AT(record, field, offset)                                                            \
    static_assert(offsetof(record, field) == (offset), #record "." #field " must stand "           \
                                                               "at " #offset)

// Stops a 64-bit build at once; 8-byte pointers would shift the fields behind them.
static_assert(sizeof(void*) == 4, "records are laid out for 32-bit pointers");

static_assert(sizeof(ImportTable) == 16);
PANEL_AT(ImportTable, table_id, 0);
PANEL_AT(ImportTable, services, 4);
PANEL_AT(ImportTable, end, 8);
PANEL_AT(ImportTable, end_pad, 12);

static_assert(sizeof(Linkage) == 32);
PANEL_AT(Linkage, linkage_id, 0);
PANEL_AT(Linkage, module_init, 4);
PANEL_AT(Linkage, module_deinit, 8);
PANEL_AT(Linkage, host_words, 12);
PANEL_AT(Linkage, gauges, 24);

static_assert(sizeof(GaugeHeader) == 88);
PANEL_AT(GaugeHeader, version, 0);
PANEL_AT(GaugeHeader, name, 4);
PANEL_AT(GaugeHeader, root_variable, 8);
PANEL_AT(GaugeHeader, gauge_query, 12);
PANEL_AT(GaugeHeader, gauge_install, 16);
PANEL_AT(GaugeHeader, gauge_initialize, 20);
PANEL_AT(GaugeHeader, gauge_update, 24);
PANEL_AT(GaugeHeader, gauge_generate, 28);
PANEL_AT(GaugeHeader, gauge_draw, 32);
PANEL_AT(GaugeHeader, gauge_kill, 36);
PANEL_AT(GaugeHeader, host_word_40, 40);
PANEL_AT(GaugeHeader, size_word, 44);
PANEL_AT(GaugeHeader, host_words, 48);

static_assert(sizeof(ElementHeader) == 60);
PANEL_AT(ElementHeader, kind, 0);
PANEL_AT(ElementHeader, bitmap_id, 4);
PANEL_AT(ElementHeader, position, 8);
// Checking the nested y as well catches a change inside Point, not only a shift of the whole
// member.
PANEL_AT(ElementHeader, position.y, 12);
PANEL_AT(ElementHeader, host_words_16, 16);
PANEL_AT(ElementHeader, offset, 24);
PANEL_AT(ElementHeader, offset.y, 28);
PANEL_AT(ElementHeader, gauge_header, 32);
PANEL_AT(ElementHeader, host_word_36, 36);
PANEL_AT(ElementHeader, element_list, 40);
PANEL_AT(ElementHeader, failure_list, 44);
PANEL_AT(ElementHeader, image_flags, 48);
PANEL_AT(ElementHeader, host_word_52, 52);
PANEL_AT(ElementHeader, host_word_56, 56);

// Three words and two doubles: 12 + 16 = 28, which holds only under 4-byte packing.
static_assert(sizeof(ModuleVar) == 28);
PANEL_AT(ModuleVar, token, 0);
PANEL_AT(ModuleVar, host_word_4, 4);
PANEL_AT(ModuleVar, host_word_8, 8);
PANEL_AT(ModuleVar, value, 12);
PANEL_AT(ModuleVar, host_value_20, 20);

static_assert(sizeof(ImageRecord) == 12);
PANEL_AT(ImageRecord, size, 4);
PANEL_AT(ImageRecord, size.y, 8);

static_assert(sizeof(StaticImageElement) == 80);
PANEL_AT(StaticImageElement, image, 60);
PANEL_AT(StaticImageElement, host_words_64, 64);

static_assert(sizeof(NeedlePoint) == 24);
PANEL_AT(NeedlePoint, dial_point, 0);
PANEL_AT(NeedlePoint, dial_point.y, 4);
PANEL_AT(NeedlePoint, value, 8);
PANEL_AT(NeedlePoint, host_value_16, 16);

static_assert(sizeof(NeedleElement) == 224);
PANEL_AT(NeedleElement, var, 60);
PANEL_AT(NeedleElement, var.value, 72);
PANEL_AT(NeedleElement, callback, 88);
PANEL_AT(NeedleElement, host_words_92, 92);
PANEL_AT(NeedleElement, tip, 104);
PANEL_AT(NeedleElement, tip.y, 108);
PANEL_AT(NeedleElement, table, 112);
PANEL_AT(NeedleElement, row_count, 116);
PANEL_AT(NeedleElement, needle_setting, 120);
PANEL_AT(NeedleElement, host_bytes_124, 124);

static_assert(sizeof(StringElement) == 312);
// The variables stand 28 bytes apart, at 60, 88 and 116, and end at 144, where the host bytes
// begin.
PANEL_AT(StringElement, vars, 60);
PANEL_AT(StringElement, vars[0].value, 72);
PANEL_AT(StringElement, vars[1], 88);
PANEL_AT(StringElement, vars[1].value, 100);
PANEL_AT(StringElement, vars[2], 116);
PANEL_AT(StringElement, vars[2].value, 128);
PANEL_AT(StringElement, host_bytes_144, 144);
PANEL_AT(StringElement, callback, 180);
PANEL_AT(StringElement, text, 184);
PANEL_AT(StringElement, host_word_188, 188);
PANEL_AT(StringElement, box_width, 192);
PANEL_AT(StringElement, box_height, 196);
PANEL_AT(StringElement, host_words_200, 200);
PANEL_AT(StringElement, text_colour, 208);
PANEL_AT(StringElement, host_word_212, 212);
PANEL_AT(StringElement, background_colour, 216);
PANEL_AT(StringElement, host_bytes_220, 220);
PANEL_AT(StringElement, font_face, 248);
PANEL_AT(StringElement, font_weight, 280);
PANEL_AT(StringElement, character_set, 284);
PANEL_AT(StringElement, text_flags, 288);
PANEL_AT(StringElement, character_count, 292);
PANEL_AT(StringElement, host_bytes_296, 296);

static_assert(sizeof(SliderAxis) == 40);
static_assert(sizeof(SliderElement) == 168);
PANEL_AT(SliderElement, x, 60);
PANEL_AT(SliderElement, host_word_100, 100);
PANEL_AT(SliderElement, y.var, 104);
PANEL_AT(SliderElement, y.var.value, 116);
PANEL_AT(SliderElement, y.callback, 132);
// Follows from the axis layout: 104 + 28 for the variable + 4 for the callback = 136.
PANEL_AT(SliderElement, y.scale, 136);
PANEL_AT(SliderElement, host_bytes_144, 144);

static_assert(sizeof(IconElement) == 136);
PANEL_AT(IconElement, var, 60);
PANEL_AT(IconElement, callback, 88);
PANEL_AT(IconElement, host_bytes_92, 92);
PANEL_AT(IconElement, state_count, 112);
PANEL_AT(IconElement, host_bytes_116, 116);

static_assert(sizeof(FailureRecord) == 8);
PANEL_AT(FailureRecord, key, 0);
PANEL_AT(FailureRecord, action, 4);

static_assert(sizeof(MouseRect) == 44);
PANEL_AT(MouseRect, kind, 0);
PANEL_AT(MouseRect, box, 4);
PANEL_AT(MouseRect, box.y, 8);
PANEL_AT(MouseRect, box.width, 12);
PANEL_AT(MouseRect, box.height, 16);
PANEL_AT(MouseRect, cursor, 20);
PANEL_AT(MouseRect, help_id, 24);
PANEL_AT(MouseRect, mouse_flags, 28);
PANEL_AT(MouseRect, event_id, 32);
PANEL_AT(MouseRect, handler, 36);
PANEL_AT(MouseRect, host_word_40, 40);

} // namespace panel
