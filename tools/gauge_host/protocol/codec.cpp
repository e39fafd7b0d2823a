/*
 * Turns typed requests and answers into the bytes of a shared block and back, checking what it
 * reads. Frames, pointer moves and other small requests travel as fixed records; start, info,
 * bench and check carry a MessagePack body of nested arrays. A request goes through write_request
 * and read_request, its answer through write_answer and read_answer, and an answer's body through
 * its type's encode and decode. Requests and answers share the block's one body area, so a request
 * must be read before its answer is written. Fields go by position, so both sides of a pair change
 * together.
 */
#include "protocol/codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "errors.h"

namespace gauge_tool::protocol {

namespace {

// ---- the bodies: MessagePack, read with every limit checked

// Deeper than any message nests; the reader recurses once a level.
constexpr int kMostDepth = 64;

// nlohmann's DOM builder behind a depth limit: a body of nested arrays
// would otherwise recurse once for each of its bytes.
class BoundedSax {
  public:
    explicit BoundedSax(Report& result) : dom_(result, false) {}
    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Report::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Report::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Report::number_float_t value, const Report::string_t& text) {
        return dom_.number_float(value, text);
    }
    bool string(Report::string_t& value) { return dom_.string(value); }
    bool binary(Report::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t count) {
        // Returning false ends the parse. Objects and arrays share depth_: 64 open levels pass,
        // the 65th is refused before dom_ sees it. end_object and end_array give their level back,
        // so values side by side do not add up.
        return ++depth_ <= kMostDepth && dom_.start_object(count);
    }
    bool key(Report::string_t& value) { return dom_.key(value); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t count) {
        return ++depth_ <= kMostDepth && dom_.start_array(count);
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // A syntax error is not handed on to dom_: the false makes sax_parse return false, which
    // parsed() turns into a DamagedMessage.
    template <class Exception> bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

  private:
    nlohmann::detail::json_sax_dom_parser<Report> dom_;
    int depth_ = 0;
};

// Checks that refuse something read from the block or a body end here, so a reader's caller has
// one exception type to catch for them. Being noreturn, it also lets a check stand as a plain if
// with no else.
[[noreturn]] void damaged(const std::string& what) {
    throw DamagedMessage(what);
}

// Parses one body into a document that no longer refers to the bytes it came from. sax_parse is
// strict by default, so bytes left over after the first value fail the parse just as a body cut
// short or an empty one does.
Report parsed(std::span<const std::uint8_t> body) {
    Report result;
    BoundedSax sax(result);
    bool whole = false;
    try {
        whole = Report::sax_parse(body.begin(), body.end(), &sax, Report::input_format_t::msgpack);
    } catch (const std::exception&) {
        // Although told not to throw on parse errors, the builder can still throw, for instance
        // when an array's header claims an impossible number of elements. To the caller that is
        // the same damage.
        whole = false;
    }
    if (!whole)
        damaged("a message body that does not parse");
    return result;
}

void put(const Report& document, std::vector<std::uint8_t>& body) {
    // to_msgpack appends, so without the clear an earlier message would stay in front of this one.
    // Clearing keeps the vector's capacity for reuse.
    body.clear();
    Report::to_msgpack(document, body);
}

// Readers of a parsed body: each checks the type and the range it reads.
const Report& array_of(const Report& value, std::size_t size) {
    // The size must match exactly: extra elements are refused as well as missing ones. Callers
    // index the result by position, and nlohmann does not check an index past the end of a const
    // array.
    if (!value.is_array() || value.size() != size)
        damaged("a message part of the wrong shape");
    return value;
}

const Report& list_of(const Report& value) {
    if (!value.is_array())
        damaged("a message part that is no list");
    return value;
}

// Reads a whole number within least and most, both included. A number that came as floating point
// is refused even when it has no fraction, since neither branch takes it.
std::int64_t integer(const Report& value, std::int64_t least, std::int64_t most) {
    std::int64_t number = 0;
    // Unsigned has to be asked first, because is_number_integer is true for unsigned numbers too.
    // A value such as 2^63 would turn negative in the cast to int64 and could then pass a range
    // that allows negatives, so it is refused before the cast.
    if (value.is_number_unsigned()) {
        const auto unsigned_number = value.get<std::uint64_t>();
        if (unsigned_number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            damaged("a number out of range");
        number = static_cast<std::int64_t>(unsigned_number);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        damaged("a message part that is no whole number");
    }
    if (number < least || number > most)
        damaged("a number out of range");
    return number;
}

std::uint32_t u32(const Report& value) {
    return static_cast<std::uint32_t>(integer(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t i32(const Report& value) {
    return static_cast<std::int32_t>(integer(value, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max()));
}

std::uint64_t u64(const Report& value) {
    // Only an unsigned number can use the whole 64-bit range. One stored as signed goes through
    // integer(), which refuses negatives, and anything that is no whole number is refused there
    // too.
    if (!value.is_number_unsigned())
        return static_cast<std::uint64_t>(
            integer(value, 0, std::numeric_limits<std::int64_t>::max()));
    return value.get<std::uint64_t>();
}

std::string text(const Report& value) {
    if (!value.is_string())
        damaged("a message part that is no text");
    return value.get<std::string>();
}

// A double as its bits: a NaN's payload and sign come back as they went.
Report double_report(double value) {
    // For example 1.0 goes as the whole number 4607182418800017408. The bits of a negative double
    // lie above the int64 maximum, so they must be read back with u64 and not with integer().
    return std::bit_cast<std::uint64_t>(value);
}

double double_of(const Report& value) {
    return std::bit_cast<double>(u64(value));
}

Report settings_report(const Settings& settings) {
    Report report = Report::array();
    for (const auto& [token, value] : settings)
        report.push_back(Report::array({token, double_report(value)}));
    return report;
}

Settings settings_of(const Report& report) {
    Settings settings;
    for (const Report& pair : list_of(report))
        settings.emplace_back(u32(array_of(pair, 2)[0]), double_of(pair[1]));
    return settings;
}

Report box_report(const panel::Box& box) {
    return Report::array({box.x, box.y, box.width, box.height});
}

panel::Box box_of(const Report& report) {
    array_of(report, 4);
    return {i32(report[0]), i32(report[1]), i32(report[2]), i32(report[3])};
}

// Ten parts in the order area_of reads them by index; a part added here needs its index there, and
// the size of 10 that area_of expects must grow with it.
Report area_report(const host::MouseArea& area) {
    const panel::MouseRect& row = area.row;
    return Report::array({area.row_index, area.depth, area.group_index, box_report(area.box),
                          row.kind, row.cursor, row.help_id, row.mouse_flags, row.event_id,
                          area.handler_offset});
}

// The row's own box is the area's, made absolute; its handler pointer stays
// on the far side, where it can be called.
host::MouseArea area_of(const Report& report) {
    array_of(report, 10);
    host::MouseArea area{};
    area.row_index = i32(report[0]);
    area.depth = i32(report[1]);
    area.group_index = i32(report[2]);
    area.box = box_of(report[3]);
    area.row.kind = u32(report[4]);
    if (area.row.kind != panel::kMouseGroup && area.row.kind != panel::kMouseArea)
        damaged("a mouse area of an unknown kind");
    area.row.box = area.box;
    area.row.cursor = i32(report[5]);
    area.row.help_id = u32(report[6]);
    area.row.mouse_flags = u32(report[7]);
    area.row.event_id = u32(report[8]);
    area.row.handler = nullptr;
    area.handler_offset = u32(report[9]);
    return area;
}

// ---- the fixed records

void set_double(ValueRecord& record, std::uint32_t token, double value) {
    // The double is split into two 32-bit halves that value_of joins again. For 1.0, with the bits
    // 0x3FF0000000000000, low is 0 and high is 0x3FF00000.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    record = {token, static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
}

std::pair<std::uint32_t, double> value_of(const ValueRecord& record) {
    return {record.token, std::bit_cast<double>((std::uint64_t{record.high} << 32) | record.low)};
}

// Resets the fields around the request, so that nothing of the previous one shows through. The old
// sets and body bytes stay in the block, but a set_count and body_bytes of 0 keep them from being
// read. A writer must call this first, as it would wipe flags or coordinates set earlier.
RequestRecord& begin_request(SharedBlock& block, RequestKind kind) {
    RequestRecord& record = block.request;
    record.kind = static_cast<std::uint32_t>(kind);
    record.flags = 0;
    record.scale = 1;
    record.x = 0;
    record.y = 0;
    record.set_count = 0;
    record.body_bytes = 0;
    return record;
}

// Copies the body into the block and then stores its size through `bytes`, a reference to the size
// field of the record. A body that is too large throws before anything is copied, which leaves
// that field as it was.
void put_body(SharedBlock& block, std::uint32_t& bytes, const std::vector<std::uint8_t>& body) {
    if (body.size() > kBodyBytes)
        throw host::HostError("a message of " + std::to_string(body.size()) +
                              " bytes does not fit the worker's shared memory");
    std::memcpy(block.body, body.data(), body.size());
    bytes = static_cast<std::uint32_t>(body.size());
}

void request_body(SharedBlock& block, RequestKind kind, const Report& document) {
    std::vector<std::uint8_t> body;
    put(document, body);
    // begin_request runs while the arguments are being made, so body_bytes is already 0 when
    // put_body gets the reference to it. If the body does not fit, the record is left naming this
    // kind with no body.
    put_body(block, begin_request(block, kind).body_bytes, body);
}

std::span<const std::uint8_t> request_body_of(const SharedBlock& block) {
    // Read once into a local, so that the size checked is the size the span gets. The span itself
    // still points into shared memory, so it has to be parsed before an answer overwrites the body
    // area.
    const std::uint32_t bytes = block.request.body_bytes;
    if (bytes > kBodyBytes)
        damaged("a request body larger than its room");
    return {block.body, bytes};
}

// FNV-1a over the parts of an answer, in the order both sides add them.
class Checksum {
  public:
    // Each byte is mixed into the running value, modulo 2^32, so the order of the bytes counts but
    // not how they are split into calls. write_answer can therefore add a whole array at once
    // while read_answer adds the same array entry by entry, and both reach the same sum.
    void add(const void* data, std::size_t bytes) {
        const auto* at = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < bytes; ++i)
            value_ = (value_ ^ at[i]) * 16777619u;
    }
    void add_word(std::uint32_t word) { add(&word, sizeof word); }
    std::uint32_t value() const { return value_; }

  private:
    std::uint32_t value_ = 2166136261u;
};

} // namespace

// The table is indexed by the number of the kind, so its order must follow RequestKind, and a new
// kind needs its name at the matching place. Kind 0, which read_request refuses, gives an empty
// text, and a number above kLastRequestKind gives "unknown".
const char* request_name(RequestKind kind) {
    constexpr const char* kNames[] = {
        "",      "ping",    "start", "info",  "frame",       "picture room",      "press",
        "drag",  "release", "state", "click", "mouse areas", "element variables", "bench",
        "check", "kill",    "quit"};
    const auto index = static_cast<std::uint32_t>(kind);
    return index <= kLastRequestKind ? kNames[index] : "unknown";
}

void Effects::clear() {
    changed.clear();
    events.clear();
    looked_up.clear();
    warnings.clear();
}

// Makes the answer ready for reuse; the vectors and texts keep their capacity. frame.notes is left
// alone on purpose of the protocol: an answer with notes_changed false sends no notes, and those
// of an earlier answer still stand. kind is not reset either; read_answer sets it.
void Answer::clear() {
    number = 0;
    error = ErrorKind::none;
    error_message.clear();
    effects.clear();
    frame.pictures.clear();
    frame.needs_room = 0;
    frame.notes_changed = false;
    frame.work_nanoseconds = 0;
    press = {};
    drag = {};
    body.clear();
}

// ---- requests

void write_request(SharedBlock& block, const Ping&) {
    begin_request(block, RequestKind::ping);
}

void write_request(SharedBlock& block, const StartRequest& request) {
    Report load_from = Report::array();
    // The explicit Report::array matters for pairs that begin with a text: nlohmann can take a
    // plain braced list of such pairs for an object, and read_request expects arrays of two.
    for (const auto& [module, file] : request.load_from)
        load_from.push_back(Report::array({module, file}));
    request_body(block, RequestKind::start,
                 Report::array({request.file, request.modules, settings_report(request.settings),
                                std::move(load_from)}));
}

void write_request(SharedBlock& block, const InfoRequest& request) {
    request_body(block, RequestKind::info,
                 Report::array({request.file, settings_report(request.settings)}));
}

void write_request(SharedBlock& block, const FrameRequest& request) {
    // Checked before begin_request, so a refused frame leaves the block untouched, and the loop
    // below cannot write more sets than the limit that read_request enforces.
    if (request.sets.size() > kMostValues)
        throw std::length_error("a frame sets at most " + std::to_string(kMostValues) + " values");
    RequestRecord& record = begin_request(block, RequestKind::frame);
    record.flags = (request.step ? std::uint32_t{kStep} : 0u) |
                   (request.draw ? std::uint32_t{kDraw} : 0u) |
                   (request.areas ? std::uint32_t{kAreas} : 0u);
    record.scale = request.scale;
    // set_count starts at 0 from begin_request and serves as the index, so after the loop it is
    // the number of sets written. Their order is kept, and so is a token that is set twice.
    for (const auto& [token, value] : request.sets)
        set_double(record.sets[record.set_count++], token, value);
}

void write_request(SharedBlock& block, const PictureRoom& request) {
    RequestRecord& record = begin_request(block, RequestKind::picture_room);
    // The record has no unsigned fields to spare, so both numbers travel in the signed coordinates
    // and read_request casts them back without loss. For example 3000000000 bytes are carried as
    // -1294967296 and read as 3000000000 again.
    record.x = static_cast<std::int32_t>(request.generation);
    record.y = static_cast<std::int32_t>(request.bytes);
}

void write_request(SharedBlock& block, const Press& request) {
    RequestRecord& record = begin_request(block, RequestKind::press);
    record.x = request.x;
    record.y = request.y;
}

void write_request(SharedBlock& block, const Drag& request) {
    RequestRecord& record = begin_request(block, RequestKind::drag);
    record.x = request.x;
    record.y = request.y;
}

void write_request(SharedBlock& block, const Release&) {
    begin_request(block, RequestKind::release);
}

void write_request(SharedBlock& block, const StateRequest&) {
    begin_request(block, RequestKind::state);
}

void write_request(SharedBlock& block, const ClickRequest& request) {
    RequestRecord& record = begin_request(block, RequestKind::click);
    record.x = request.x;
    record.y = request.y;
    record.flags = request.press ? std::uint32_t{kPress} : 0u;
}

void write_request(SharedBlock& block, const MouseAreasRequest&) {
    begin_request(block, RequestKind::mouse_areas);
}

void write_request(SharedBlock& block, const ElementVariablesRequest&) {
    begin_request(block, RequestKind::element_variables);
}

void write_request(SharedBlock& block, const BenchRequest& request) {
    Report vary = Report::array();
    for (const Sweep& sweep : request.vary)
        vary.push_back(
            Report::array({sweep.token, double_report(sweep.from), double_report(sweep.to)}));
    request_body(
        block, RequestKind::bench,
        Report::array({request.scale, request.frames, request.repetitions, std::move(vary)}));
}

void write_request(SharedBlock& block, const CheckRequest& request) {
    // The seed is read back with u64, the level with i32, so the seed may use the whole unsigned
    // range while the level must fit 32 signed bits.
    request_body(block, RequestKind::check,
                 Report::array({request.file, request.group, request.level, request.seed}));
}

void write_request(SharedBlock& block, const Kill&) {
    begin_request(block, RequestKind::kill);
}

void write_request(SharedBlock& block, const Quit&) {
    begin_request(block, RequestKind::quit);
}

// Checks the kind and fills the member of `into` that belongs to it. The other members keep what
// earlier requests left there, so the caller must go by into.kind. After a throw the member may be
// half filled and must not be used.
void read_request(const SharedBlock& block, Requests& into) {
    const RequestRecord& record = block.request;
    // Copied to a local first, so the value that is checked is also the value that is cast and
    // switched on. The same is done with the frame's count and flags below.
    const std::uint32_t kind = record.kind;
    if (kind == 0 || kind > kLastRequestKind)
        damaged("a request of an unknown kind");
    into.kind = static_cast<RequestKind>(kind);
    switch (into.kind) {
    case RequestKind::start: {
        const Report document = parsed(request_body_of(block));
        array_of(document, 4);
        into.start.file = text(document[0]);
        // `into` is used again for later requests, so each list is emptied before it is filled;
        // otherwise the modules of an earlier start would stay in front.
        into.start.modules.clear();
        for (const Report& module : list_of(document[1]))
            into.start.modules.push_back(text(module));
        into.start.settings = settings_of(document[2]);
        into.start.load_from.clear();
        for (const Report& pair : list_of(document[3]))
            into.start.load_from.emplace_back(text(array_of(pair, 2)[0]), text(pair[1]));
        break;
    }
    case RequestKind::info: {
        const Report document = parsed(request_body_of(block));
        array_of(document, 2);
        into.info.file = text(document[0]);
        into.info.settings = settings_of(document[1]);
        break;
    }
    case RequestKind::frame: {
        // The count bounds the loop over record.sets, so it must be checked before the first entry
        // is read. Flag bits other than the three tested here are ignored.
        const std::uint32_t count = record.set_count;
        if (count > kMostValues)
            damaged("a frame with more values than its record holds");
        const std::uint32_t flags = record.flags;
        FrameRequest& frame = into.frame;
        frame.step = (flags & kStep) != 0;
        frame.draw = (flags & kDraw) != 0;
        frame.areas = (flags & kAreas) != 0;
        frame.scale = record.scale;
        frame.sets.clear();
        for (std::uint32_t i = 0; i < count; ++i)
            frame.sets.push_back(value_of(record.sets[i]));
        break;
    }
    case RequestKind::picture_room:
        into.room = {static_cast<std::uint32_t>(record.x), static_cast<std::uint32_t>(record.y)};
        break;
    case RequestKind::press:
        into.press = {record.x, record.y};
        break;
    case RequestKind::drag:
        into.drag = {record.x, record.y};
        break;
    case RequestKind::click:
        into.click = {record.x, record.y, (record.flags & kPress) != 0};
        break;
    case RequestKind::bench: {
        const Report document = parsed(request_body_of(block));
        array_of(document, 4);
        into.bench.scale = i32(document[0]);
        into.bench.frames = i32(document[1]);
        into.bench.repetitions = i32(document[2]);
        into.bench.vary.clear();
        // The parts of a braced list are evaluated from left to right, so array_of has checked the
        // sweep's size before its second and third parts are read.
        for (const Report& sweep : list_of(document[3]))
            into.bench.vary.push_back(
                {u32(array_of(sweep, 3)[0]), double_of(sweep[1]), double_of(sweep[2])});
        break;
    }
    case RequestKind::check: {
        const Report document = parsed(request_body_of(block));
        array_of(document, 4);
        into.check = {text(document[0]), text(document[1]), i32(document[2]), u64(document[3])};
        break;
    }
    // These carry nothing but their kind. Listing them by name, with no default, lets a compiler
    // warn when a new kind is not handled here.
    case RequestKind::ping:
    case RequestKind::release:
    case RequestKind::state:
    case RequestKind::mouse_areas:
    case RequestKind::element_variables:
    case RequestKind::kill:
    case RequestKind::quit:
        break;
    }
}

// ---- answers

namespace {

// The texts of an answer, NUL-ended, as many as fit.
class TextsOut {
  public:
    // Starts the texts of a new answer: the counters restart at 0 and add overwrites the old
    // bytes. One TextsOut must therefore serve the whole answer.
    explicit TextsOut(AnswerRecord& record) : record_(record) {
        record_.text_count = 0;
        record_.text_bytes = 0;
    }
    // Appends a text and its NUL, cut short if needed, and returns whether all of it went in. With
    // 5 bytes left, a text of 6 characters is cut to 4 plus the NUL; the room is then 0, and the
    // next call returns false without counting a text. An empty text still takes one byte.
    bool add(std::string_view text) {
        const std::size_t room = kTextBytes - record_.text_bytes;
        if (room == 0)
            return false;
        const std::size_t length = std::min(text.size(), room - 1);
        std::memcpy(record_.text + record_.text_bytes, text.data(), length);
        record_.text[record_.text_bytes + length] = '\0';
        record_.text_bytes += static_cast<std::uint32_t>(length + 1);
        ++record_.text_count;
        return length == text.size();
    }
    std::size_t room() const { return kTextBytes - record_.text_bytes; }

  private:
    AnswerRecord& record_;
};

} // namespace

// Fills the record in place, then sums it up. The texts go in a fixed order that read_answer
// relies on: the error message if there is an error, the notes picture by picture, then the
// warnings. Lists are cut to what the record holds, but a body that is too large throws.
void write_answer(SharedBlock& block, const Answer& answer) {
    AnswerRecord& record = block.answer;
    record.number = answer.number;
    record.kind = static_cast<std::uint32_t>(answer.kind);
    record.error = static_cast<std::uint32_t>(answer.error);
    // Whatever does not fit is left out, and the warnings say so.
    std::vector<std::string> left_out;
    // Returns how many entries to write and notes a cut for the warnings. With 5 entries and a
    // limit of 4 it returns 4 and adds "the answer carried 4 of 5" with the name of the list.
    const auto count = [&](std::size_t size, std::uint32_t most, const char* what) {
        if (size > most)
            left_out.push_back("the answer carried " + std::to_string(most) + " of " +
                               std::to_string(size) + " " + what);
        return static_cast<std::uint32_t>(std::min<std::size_t>(size, most));
    };
    const Effects& effects = answer.effects;
    record.changed_count = count(effects.changed.size(), kMostValues, "changed values");
    for (std::uint32_t i = 0; i < record.changed_count; ++i)
        set_double(record.changed[i], effects.changed[i].first, effects.changed[i].second);
    record.event_count = count(effects.events.size(), kMostEvents, "events sent");
    for (std::uint32_t i = 0; i < record.event_count; ++i) {
        const host::SentEvent& event = effects.events[i];
        record.events[i] = {event.event_id, event.value,
                            event.source == host::EventSource::area ? 1u : 0u};
    }
    record.looked_up_count = count(effects.looked_up.size(), kMostLookedUp, "variables looked up");
    std::copy_n(effects.looked_up.begin(), record.looked_up_count, record.looked_up);
    record.pointer_hit = answer.press.hit;
    record.pointer_group = answer.press.group;
    // One field serves both pointer requests, and the kind says whose value it is. read_answer
    // puts it into both press and drag, so its caller has to take the one that fits the request.
    record.pointer_follows =
        answer.kind == RequestKind::drag ? answer.drag.followed : answer.press.follows;
    record.pointer_row = answer.press.row;
    const FrameAnswer& frame = answer.frame;
    record.needs_room = frame.needs_room;
    record.work_nanoseconds = frame.work_nanoseconds;
    record.picture_count = count(frame.pictures.size(), kMostGauges, "pictures");
    // Notes are sent only if there is a list for each picture written; the loop below indexes
    // frame.notes by picture. Otherwise the answer says that they did not change and carries none.
    const bool notes = frame.notes_changed && frame.notes.size() >= record.picture_count;
    record.notes_changed = notes;
    TextsOut texts(record);
    if (answer.error != ErrorKind::none)
        texts.add(answer.error_message);
    for (std::uint32_t i = 0; i < record.picture_count; ++i) {
        const GaugePicture& picture = frame.pictures[i];
        PictureRecord& out = record.pictures[i];
        out = {picture.offset,
               picture.width,
               picture.height,
               picture.changed,
               {picture.changed_box.x, picture.changed_box.y, picture.changed_box.width,
                picture.changed_box.height},
               0};
        if (notes)
            for (const std::string& note : frame.notes[i]) {
                // Room is kept for the warnings of what is left out.
                if (texts.room() < 1024)
                    break;
                // note_count grows with each note added, so it counts what was written and not
                // what the frame had. read_answer checks the sum of these counts against
                // text_count.
                texts.add(note);
                ++out.note_count;
            }
    }
    record.warning_count = 0;
    // The answer's own warnings come before those about cut lists. as_const gives both pointers
    // the same type, which the braced list needs. The room is tested first because add writes
    // nothing when it is 0, and warning_count must match the texts that are there.
    for (const std::vector<std::string>* list : {&effects.warnings, &std::as_const(left_out)})
        for (const std::string& warning : *list)
            if (texts.room() > 0) {
                texts.add(warning);
                ++record.warning_count;
            }
    // When this throws, the record is partly filled and has no new checksum, so it is no valid
    // answer until write_answer has run to its end.
    if (answer.body.size() > kBodyBytes)
        throw host::HostError("the answer does not fit the shared memory");
    std::memcpy(block.body, answer.body.data(), answer.body.size());
    record.body_bytes = static_cast<std::uint32_t>(answer.body.size());

    // The order here must be the order in which read_answer reads, field for field. Of each array
    // only the counted entries go in, since the rest holds leftovers of earlier answers.
    Checksum sum;
    for (std::uint32_t word : {record.number, record.kind, record.error, record.changed_count})
        sum.add_word(word);
    sum.add(record.changed, record.changed_count * sizeof(ValueRecord));
    sum.add_word(record.event_count);
    sum.add(record.events, record.event_count * sizeof(EventRecord));
    sum.add_word(record.looked_up_count);
    sum.add(record.looked_up, record.looked_up_count * sizeof(std::uint32_t));
    for (std::uint32_t word : {record.pointer_hit, record.pointer_group, record.pointer_follows,
                               static_cast<std::uint32_t>(record.pointer_row), record.needs_room,
                               record.work_nanoseconds, record.picture_count})
        sum.add_word(word);
    sum.add(record.pictures, record.picture_count * sizeof(PictureRecord));
    for (std::uint32_t word :
         {record.notes_changed, record.warning_count, record.text_count, record.text_bytes})
        sum.add_word(word);
    sum.add(record.text, record.text_bytes);
    sum.add_word(record.body_bytes);
    sum.add(block.body, record.body_bytes);
    record.checksum = sum.value();
}

// Copies an answer out of the shared block into `into`, and throws DamagedMessage if anything does
// not fit. `number` and `kind` are those of the request that was sent, `room` the bytes of picture
// memory. The checksum can only be compared at the end, so counts and offsets are checked as they
// are read, before they steer a loop or a copy. After a throw `into` is half filled and must not
// be used.
void read_answer(const SharedBlock& block, std::uint32_t number, RequestKind kind,
                 std::uint32_t room, Answer& into) {
    if (block.mark != kBlockMark)
        damaged("the memory it answers through was overwritten");
    const AnswerRecord& record = block.answer;
    into.clear();
    // Each word is read once, into the tool's memory: the copy is what is
    // checked and used, whatever the shared memory holds by then.
    Checksum sum;
    const auto word = [&](const std::uint32_t& shared) {
        const std::uint32_t value = shared;
        sum.add_word(value);
        return value;
    };
    // A count is checked here before the loop that it bounds; a count equal to the limit is
    // allowed.
    const auto counted = [&](const std::uint32_t& shared, std::uint32_t most) {
        const std::uint32_t value = word(shared);
        if (value > most)
            damaged("an answer that claims more than its record holds");
        return value;
    };
    into.number = word(record.number);
    const std::uint32_t answered_kind = word(record.kind);
    const std::uint32_t error = word(record.error);
    // The number tells this answer from one left over from an earlier request, even one of the
    // same kind; the kind must match as well, since it decides how the fields and the body are
    // read.
    if (into.number != number || answered_kind != static_cast<std::uint32_t>(kind))
        damaged("an answer to another request");
    if (error >= kErrorKinds)
        damaged("an answer with an unknown kind of error");
    into.kind = kind;
    into.error = static_cast<ErrorKind>(error);

    // Each entry is copied out, then checked.
    const auto copied = [&]<class Record>(const Record& shared) {
        Record entry;
        std::memcpy(&entry, &shared, sizeof entry);
        sum.add(&entry, sizeof entry);
        return entry;
    };
    const std::uint32_t changed_count = counted(record.changed_count, kMostValues);
    for (std::uint32_t i = 0; i < changed_count; ++i)
        into.effects.changed.push_back(value_of(copied(record.changed[i])));

    const std::uint32_t event_count = counted(record.event_count, kMostEvents);
    for (std::uint32_t i = 0; i < event_count; ++i) {
        const EventRecord event = copied(record.events[i]);
        if (event.sent_by > 1)
            damaged("an event sent by no one the host knows");
        into.effects.events.push_back(
            {event.event_id, event.value,
             event.sent_by ? host::EventSource::area : host::EventSource::module});
    }

    const std::uint32_t looked_up_count = counted(record.looked_up_count, kMostLookedUp);
    for (std::uint32_t i = 0; i < looked_up_count; ++i)
        into.effects.looked_up.push_back(copied(record.looked_up[i]));

    const std::uint32_t hit = word(record.pointer_hit);
    const std::uint32_t group = word(record.pointer_group);
    const std::uint32_t follows = word(record.pointer_follows);
    // The row is signed, so it goes through copied() and not word(). Its four bytes enter the sum
    // just as the writer's cast to an unsigned word adds them.
    const std::int32_t row = copied(record.pointer_row);
    if (hit > 1 || group > 1 || follows > 1)
        damaged("a pointer's answer that is no yes or no");
    into.press = {hit == 1, group == 1, row, follows == 1};
    into.drag = {follows == 1};

    FrameAnswer& frame = into.frame;
    frame.needs_room = word(record.needs_room);
    frame.work_nanoseconds = word(record.work_nanoseconds);
    if (frame.needs_room > kMostPictureBytes)
        damaged("an answer that asks for more picture memory than a picture takes");
    const std::uint32_t picture_count = counted(record.picture_count, kMostGauges);
    std::uint32_t notes_total = 0;
    for (std::uint32_t i = 0; i < picture_count; ++i) {
        const PictureRecord picture = copied(record.pictures[i]);
        const BoxRecord& box = picture.changed_box;
        // Worked out in 64 bits at 4 bytes a pixel, as the product can exceed 32 bits. A 100 by 50
        // picture takes 20000 bytes, so in a room of 65536 its offset may be at most 45536. The
        // test of offset against room comes first, because room - offset would wrap around if the
        // offset were larger.
        const std::uint64_t bytes =
            std::uint64_t(std::uint32_t(picture.width)) * std::uint32_t(picture.height) * 4;
        if (picture.width <= 0 || picture.height <= 0 || picture.offset % kPictureAlignment != 0 ||
            picture.offset > room || bytes > room - picture.offset)
            damaged("a picture outside the memory the tool made for it");
        // The box is compared by subtracting, as box.x + box.width could overflow. In a picture
        // 100 wide, a box 10 wide at x 90 passes (90 > 90 is false), while one 11 wide is refused
        // (90 > 89). An empty box at the edge is allowed.
        if (picture.changed > 1 || box.x < 0 || box.y < 0 || box.width < 0 || box.height < 0 ||
            box.x > picture.width - box.width || box.y > picture.height - box.height)
            damaged("a picture's change outside the picture");
        // Each note takes at least the byte of its NUL, so no picture can have more notes than
        // there are bytes for texts.
        if (picture.note_count > kTextBytes)
            damaged("a picture with more notes than an answer holds");
        notes_total += picture.note_count;
        frame.pictures.push_back({picture.offset,
                                  picture.width,
                                  picture.height,
                                  picture.changed == 1,
                                  {box.x, box.y, box.width, box.height},
                                  picture.note_count});
    }

    const std::uint32_t notes_changed = word(record.notes_changed);
    const std::uint32_t warning_count = word(record.warning_count);
    const std::uint32_t text_count = word(record.text_count);
    const std::uint32_t text_bytes = counted(record.text_bytes, kTextBytes);
    if (notes_changed > 1)
        damaged("an answer whose notes neither changed nor stayed");
    std::string& texts = into.texts;
    texts.assign(record.text, text_bytes);
    sum.add(texts.data(), text_bytes);
    // The texts must be exactly those the counts announce: with an error, 2 notes and 3 warnings,
    // text_count has to be 6. Summed in 64 bits so that a huge warning_count cannot wrap round to
    // a match. If the notes did not change, no picture may claim any.
    const std::uint64_t expected = std::uint64_t(into.error != ErrorKind::none) +
                                   (notes_changed ? notes_total : 0) + warning_count;
    if (expected != text_count || (!notes_changed && notes_total != 0))
        damaged("an answer whose texts do not add up");
    // The texts in turn: each ends within what was copied.
    std::uint32_t at = 0;
    std::uint32_t seen = 0;
    // Returns the next text as a view into into.texts, which the callers below copy into strings
    // of their own. Once all bytes are used up the search covers 0 bytes, finds no NUL and the
    // answer is refused, so `at` never passes text_bytes.
    const auto next_text = [&]() -> std::string_view {
        const auto* start = texts.data() + at;
        const auto* end = static_cast<const char*>(std::memchr(start, '\0', text_bytes - at));
        if (!end)
            damaged("an answer with a text that does not end");
        at += static_cast<std::uint32_t>(end - start) + 1;
        ++seen;
        return {start, static_cast<std::size_t>(end - start)};
    };
    if (into.error != ErrorKind::none)
        into.error_message = next_text();
    frame.notes_changed = notes_changed == 1;
    // Only changed notes replace the old ones; otherwise frame.notes stays as the last answer that
    // brought notes left it.
    if (frame.notes_changed) {
        frame.notes.resize(picture_count);
        for (std::uint32_t i = 0; i < picture_count; ++i) {
            frame.notes[i].clear();
            for (std::uint32_t n = 0; n < frame.pictures[i].note_count; ++n)
                frame.notes[i].emplace_back(next_text());
        }
    }
    // After the error and the notes, the texts still to come are the warnings, and the sum checked
    // above makes them exactly warning_count. The loop ends because next_text either counts one up
    // or throws.
    while (seen < text_count)
        into.effects.warnings.emplace_back(next_text());
    // Bytes after the last counted text belong to none, so they are refused instead of being
    // dropped.
    if (at != text_bytes)
        damaged("an answer whose texts do not add up");

    // The body is copied out first, and the copy is what the sum covers and what the caller
    // decodes. What the bytes mean is checked later by the decode of the answer's type.
    const std::uint32_t body_bytes = counted(record.body_bytes, kBodyBytes);
    into.body.resize(body_bytes);
    std::memcpy(into.body.data(), block.body, body_bytes);
    sum.add(into.body.data(), body_bytes);
    if (record.checksum != sum.value())
        damaged("an answer changed on its way");
}

// ---- the bodies

void encode(const StartAnswer& answer, std::vector<std::uint8_t>& body) {
    Report gauges = Report::array();
    for (const GaugeInfo& gauge : answer.gauges)
        gauges.push_back(Report::array({gauge.module, gauge.size.x, gauge.size.y}));
    Report places = Report::array();
    for (const Place& place : answer.places)
        places.push_back(Report::array({place.line, place.gauge, box_report(place.box)}));
    // The gauges come first, because decode needs their number to check the places that point to
    // them.
    put(Report::array({std::move(gauges), std::move(places), answer.element_tokens}), body);
}

void decode(std::span<const std::uint8_t> body, StartAnswer& answer) {
    const Report document = parsed(body);
    array_of(document, 3);
    // Empties all three lists at once, so an answer used again keeps nothing from before. If
    // decoding throws, it holds only the part read up to then.
    answer = {};
    for (const Report& gauge : list_of(document[0])) {
        array_of(gauge, 3);
        const panel::Point size{i32(gauge[1]), i32(gauge[2])};
        if (size.x < 0 || size.y < 0)
            damaged("a gauge of a size below 0");
        answer.gauges.push_back({text(gauge[0]), size});
    }
    for (const Report& place : list_of(document[1])) {
        array_of(place, 3);
        const std::uint32_t gauge = u32(place[1]);
        // place.gauge is an index into answer.gauges, filled by the loop before. With 3 gauges, 0
        // to 2 are accepted and 3 is refused.
        if (gauge >= answer.gauges.size())
            damaged("a place of a gauge the answer does not name");
        answer.places.push_back({i32(place[0]), gauge, box_of(place[2])});
    }
    for (const Report& token : list_of(document[2]))
        answer.element_tokens.push_back(u32(token));
}

void encode(const Report& answer, std::vector<std::uint8_t>& body) {
    put(answer, body);
}

// Accepts a document of any shape; only the parse and its depth limit are checked here, so the
// caller has to check types before it reads fields.
void decode(std::span<const std::uint8_t> body, Report& answer) {
    answer = parsed(body);
}

void encode(const StateAnswer& answer, std::vector<std::uint8_t>& body) {
    put(Report(answer.gauges), body);
}

void decode(std::span<const std::uint8_t> body, StateAnswer& answer) {
    const Report document = parsed(body);
    answer.gauges.clear();
    // Each gauge's report is taken over as it is, whatever its type; only the outer list is
    // checked.
    for (const Report& gauge : list_of(document))
        answer.gauges.push_back(gauge);
}

void encode(const ClickAnswer& answer, std::vector<std::uint8_t>& body) {
    put(answer.click, body);
}

void decode(std::span<const std::uint8_t> body, ClickAnswer& answer) {
    answer.click = parsed(body);
    // Readers of a click look its fields up by name, which nlohmann allows only on an object, so
    // another type is refused here.
    if (!answer.click.is_object())
        damaged("a click's report that is no report");
}

void encode(const MouseAreasAnswer& answer, std::vector<std::uint8_t>& body) {
    Report placements = Report::array();
    for (const host::PlacedMouseAreas& placement : answer.placements) {
        // Null stands for a placement that has no mouse areas object, which is different from one
        // whose list is empty. decode keeps the two apart as nullopt and an empty MouseAreas.
        Report areas = nullptr;
        if (placement.areas) {
            areas = Report::array();
            for (const host::MouseArea& area : placement.areas->areas())
                areas.push_back(area_report(area));
        }
        placements.push_back(Report::array({box_report(placement.box), std::move(areas)}));
    }
    put(placements, body);
}

void decode(std::span<const std::uint8_t> body, MouseAreasAnswer& answer) {
    const Report document = parsed(body);
    answer.placements.clear();
    for (const Report& placement : list_of(document)) {
        array_of(placement, 2);
        host::PlacedMouseAreas placed{box_of(placement[0]), std::nullopt};
        if (!placement[1].is_null()) {
            std::vector<host::MouseArea> areas;
            for (const Report& area : list_of(placement[1]))
                areas.push_back(area_of(area));
            // A group an area names lies before it: hit-testing follows it.
            for (std::size_t i = 0; i < areas.size(); ++i)
                if (areas[i].group_index >= static_cast<int>(i) || areas[i].group_index < -1)
                    damaged("a mouse area in a group the answer does not hold");
            // By now each group_index is -1 or the index of an earlier area: the first area can
            // only have -1, the third -1, 0 or 1. Following groups upward therefore cannot run in
            // a circle or leave the list.
            placed.areas = host::MouseAreas(std::move(areas));
        }
        answer.placements.push_back(std::move(placed));
    }
}

void encode(const ElementVariablesAnswer& answer, std::vector<std::uint8_t>& body) {
    Report variables = Report::array();
    // The bounds go as their bits, as in double_report, so an infinite or NaN bound comes through
    // unchanged.
    for (const host::WatchedVariable& variable : answer.variables)
        variables.push_back(Report::array({variable.token, double_report(variable.low),
                                           double_report(variable.high), variable.range_source}));
    put(variables, body);
}

void decode(std::span<const std::uint8_t> body, ElementVariablesAnswer& answer) {
    const Report document = parsed(body);
    answer.variables.clear();
    for (const Report& variable : list_of(document)) {
        array_of(variable, 4);
        answer.variables.push_back(
            {u32(variable[0]), double_of(variable[1]), double_of(variable[2]), text(variable[3])});
    }
}

// Two lists, the findings and the time spent by rule. The severity goes as its number, so the
// order of the Severity values is part of the format.
void encode(const CheckAnswer& answer, std::vector<std::uint8_t>& body) {
    Report findings = Report::array();
    for (const check::Finding& finding : answer.findings)
        findings.push_back(Report::array({finding.rule, static_cast<int>(finding.severity),
                                          finding.where, finding.message, finding.measure}));
    Report seconds = Report::array();
    for (const auto& [rule, spent] : answer.seconds)
        seconds.push_back(Report::array({rule, double_report(spent)}));
    put(Report::array({std::move(findings), std::move(seconds)}), body);
}

void decode(std::span<const std::uint8_t> body, CheckAnswer& answer) {
    const Report document = parsed(body);
    array_of(document, 2);
    answer.findings.clear();
    for (const Report& finding : list_of(document[0])) {
        array_of(finding, 5);
        // The severity is checked against 0 to kSeverities - 1 before the cast, so that no number
        // outside the enum's values gets into a finding.
        answer.findings.push_back(
            {text(finding[0]),
             static_cast<check::Severity>(integer(finding[1], 0, check::kSeverities - 1)),
             text(finding[2]), text(finding[3]), text(finding[4])});
    }
    // Emptied only after the findings were read, so if one of those is refused, the seconds of an
    // earlier answer are still here; the answer is not to be used after a throw.
    answer.seconds.clear();
    for (const Report& spent : list_of(document[1])) {
        array_of(spent, 2);
        answer.seconds.emplace_back(text(spent[0]), double_of(spent[1]));
    }
}

} // namespace gauge_tool::protocol
