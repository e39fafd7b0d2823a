// The memory the tool shares with a worker: one block holds the numbers
// that pass each request and its answer back and forth, the fixed records
// a frame's request and answer travel in, and room for the body of a rarer
// message; the pictures travel in a mapping of their own. Every record is
// plain 32-bit words (a double as two), packed to 4 bytes: both sides are
// the same program, but the tool reads what the worker wrote only through
// the checks of codec.h, since module code in the worker's process may
// write anywhere in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace gauge_tool::protocol {

// The most a fixed record carries of each thing; a request or an answer
// with more is split (values to set) or says what it left out (events).
inline constexpr std::uint32_t kMostValues = 1024;
inline constexpr std::uint32_t kMostEvents = 1024;
inline constexpr std::uint32_t kMostLookedUp = 1024;
// The gauges one worker draws for one frame: the modules of a panel.
inline constexpr std::uint32_t kMostGauges = 256;
// The texts of an answer (its error, notes and warnings), NUL-ended.
inline constexpr std::uint32_t kTextBytes = 64 * 1024;
// The body of a rarer message (MessagePack, codec.h).
inline constexpr std::uint32_t kBodyBytes = 4u << 20;
inline constexpr std::uint32_t kLastWordsBytes = 1024;
// The most picture memory the tool makes for one worker: the largest
// picture the host draws.
inline constexpr std::uint32_t kMostPictureBytes = 256u << 20;
// Where a picture may start in the picture memory.
inline constexpr std::uint32_t kPictureAlignment = 64;

// Written by the tool when it makes the block and never again: a worker
// whose block no longer holds it has had its memory overwritten.
inline constexpr std::uint32_t kBlockMark = 0x6B636C42; // "Blck"

#pragma pack(push, 4)

struct ValueRecord {
    std::uint32_t token;
    std::uint32_t low; // the double's bits, low word first
    std::uint32_t high;
};

struct EventRecord {
    std::uint32_t event_id;
    std::int32_t value;
    std::uint32_t sent_by; // 0 a handler of the module, 1 the host for an area
};

struct BoxRecord {
    std::int32_t x, y, width, height;
};

// One gauge's picture of a frame, in the picture memory.
struct PictureRecord {
    std::uint32_t offset; // from the start of the picture memory
    std::int32_t width;
    std::int32_t height;
    std::uint32_t changed; // 1: differs from the gauge's picture of the frame before
    BoxRecord changed_box; // the rows and columns that changed; 0 x 0 when none did
    std::uint32_t note_count;
};

enum RequestFlag : std::uint32_t {
    kStep = 1,  // update and draw every gauge first
    kDraw = 2,  // draw the pictures
    kAreas = 4, // outline the mouse areas
    kPress = 8, // a click that leaves its area pressed
};

struct RequestRecord {
    std::uint32_t kind; // RequestKind (messages.h)
    std::uint32_t flags;
    std::int32_t scale;
    std::int32_t x, y; // a pointer's position
    std::uint32_t set_count;
    ValueRecord sets[kMostValues];
    std::uint32_t body_bytes;
};

struct AnswerRecord {
    std::uint32_t number; // the request's
    std::uint32_t kind;   // the request's
    std::uint32_t error;  // ErrorKind (errors.h); its message is the first text
    std::uint32_t changed_count;
    ValueRecord changed[kMostValues];
    std::uint32_t event_count;
    EventRecord events[kMostEvents];
    std::uint32_t looked_up_count;
    std::uint32_t looked_up[kMostLookedUp];
    // A press's: whether it hit, a group, the row, and whether the area's
    // handler follows the pointer; a drag's: whether a handler followed.
    std::uint32_t pointer_hit, pointer_group, pointer_follows;
    std::int32_t pointer_row;
    std::uint32_t needs_room; // the picture memory the frame's pictures need, beyond what there is
    std::uint32_t work_nanoseconds; // how long a frame's work took
    std::uint32_t picture_count;
    PictureRecord pictures[kMostGauges];
    std::uint32_t notes_changed; // 1: the notes differ from the last frame's
    std::uint32_t warning_count;
    // The error's message (if any), each picture's notes in turn (if they
    // changed), then the warnings: text_count NUL-ended texts.
    std::uint32_t text_count;
    std::uint32_t text_bytes;
    char text[kTextBytes];
    std::uint32_t body_bytes;
    // Of the record's words up to `text` and of the texts and the body
    // used: an answer changed on the way does not add up.
    std::uint32_t checksum;
};

struct SharedBlock {
    std::uint32_t mark;
    std::atomic<std::uint32_t> request_number;
    std::atomic<std::uint32_t> answer_number;
    // Set by a side about to sleep on its event: only then does the other
    // side signal it, a system call a busy frame can do without.
    std::atomic<std::uint32_t> worker_sleeping;
    std::atomic<std::uint32_t> tool_sleeping;
    // Moves while the worker gets on with a request (the guarded calls it
    // has begun, copied every quarter second): a long request that moves is
    // not a hung worker, up to the cap on every wait.
    std::atomic<std::uint32_t> progress;
    // What the worker says as it dies of a fault it caught, for the tool.
    char last_words[kLastWordsBytes];
    RequestRecord request;
    AnswerRecord answer;
    // The body of the request, then of its answer: a request's body is read
    // before the answer's is written.
    std::uint8_t body[kBodyBytes];
};

#pragma pack(pop)

static_assert(sizeof(ValueRecord) == 12 && sizeof(EventRecord) == 12);
static_assert(sizeof(PictureRecord) == 36);
static_assert(offsetof(SharedBlock, request) % 4 == 0 && offsetof(SharedBlock, answer) % 4 == 0);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

} // namespace gauge_tool::protocol
