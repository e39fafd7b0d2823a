/*
 * Carries requests to one far side and turns its answers into values, errors, warnings and
 * pictures. A request gets the next number and is posted; read() then waits for that number,
 * decodes the shared block into answer_ and throws the error it holds, if there is one. One
 * request is under way at a time, and pending_ remembers its kind until it is read. Frames take a
 * path of their own, send_frame() and then receive_frame(), so that several sources can work side
 * by side between the two. The pictures are views into memory made here, which is replaced under a
 * new generation when the far side needs more room.
 */
#include "gauge_source.h"

#include <algorithm>

#include "in_process.h"
#include "worker_process.h"

namespace gauge_tool {

namespace {

// Picture memory is made at least this large, so that a gauge that grows a
// little does not need more at once.
constexpr std::uint32_t kLeastRoom = 1u << 20;

std::unique_ptr<FarSide> far_side(bool in_process) {
    if (in_process)
        return std::make_unique<InProcess>();
    return std::make_unique<WorkerProcess>();
}

} // namespace

GaugeSource::GaugeSource(std::string subject, bool in_process)
    : subject_(std::move(subject)), in_process_(in_process), far_(far_side(in_process)) {}

// A request still under way is read first, because quit needs the block for itself. Nothing may
// leave a destructor, so errors from either step end here.
GaugeSource::~GaugeSource() {
    if (!quit_ && !far_->dead()) {
        try {
            if (pending_)
                read(*pending_);
            quit();
        } catch (const std::exception&) {
        }
    }
    views_.clear(); // before the memory they view
}

// quit_ stays set once a quit was posted, which keeps the destructor from sending another.
void GaugeSource::posted(protocol::RequestKind kind) {
    pending_ = kind;
    quit_ = quit_ || kind == protocol::RequestKind::quit;
    far_->post(++number_, kind);
}

// Returns a reference to answer_, which the next read overwrites. pending_ is cleared before the
// wait, so when the wait throws, the destructor does not wait for the same answer again.
const protocol::Answer& GaugeSource::read(protocol::RequestKind kind) {
    pending_.reset();
    far_->wait(number_, kind);
    try {
        protocol::read_answer(far_->block(), number_, kind, room_, answer_);
    } catch (const protocol::DamagedMessage& damage) {
        far_->give_up(damage.what());
    }
    for (std::string& warning : answer_.effects.warnings)
        warnings_.push_back(warning);
    if (kind == protocol::RequestKind::quit) {
        // Ends the far side before counting what its modules started, so the warning can speak of
        // processes already ended.
        far_->end(); // the modules are unloaded: the worker ends now
        if (const unsigned started = far_->processes_started(); started > 0)
            warnings_.push_back(subject_ + ": the module started " + std::to_string(started) +
                                (started == 1 ? " process" : " processes") +
                                ", which the host ended with the module's worker");
    }
    // Thrown last, so a failed answer still delivers its warnings, and a failed quit still ends
    // the far side.
    if (answer_.error != ErrorKind::none)
        throw_error(answer_.error, answer_.error_message);
    return answer_;
}

// Press and drag answers arrive as fields of the answer itself, so unlike the other kinds they
// have no body to decode.
void GaugeSource::decode(const protocol::Answer& answer, protocol::PressAnswer& into) const {
    into = answer.press;
}

void GaugeSource::decode(const protocol::Answer& answer, protocol::DragAnswer& into) const {
    into = answer.drag;
}

template <class Body> void GaugeSource::decode(const protocol::Answer& answer, Body& into) const {
    try {
        protocol::decode(answer.body, into);
    } catch (const protocol::DamagedMessage& damage) {
        far_->give_up(damage.what());
    }
}

// The template's body is visible only in this file, so each answer type that others decode needs a
// line here, or the program does not link.
template void GaugeSource::decode(const protocol::Answer&, protocol::StartAnswer&) const;
template void GaugeSource::decode(const protocol::Answer&, protocol::Report&) const;
template void GaugeSource::decode(const protocol::Answer&, protocol::StateAnswer&) const;
template void GaugeSource::decode(const protocol::Answer&, protocol::ClickAnswer&) const;
template void GaugeSource::decode(const protocol::Answer&, protocol::MouseAreasAnswer&) const;
template void GaugeSource::decode(const protocol::Answer&, protocol::ElementVariablesAnswer&) const;
template void GaugeSource::decode(const protocol::Answer&, protocol::CheckAnswer&) const;

void GaugeSource::send_frame(const protocol::FrameRequest& request) {
    // Values beyond what a frame's record carries go first, in frames of
    // their own that neither step nor draw.
    if (request.sets.size() > protocol::kMostValues) {
        const auto begin = request.sets.begin();
        std::size_t at = 0;
        protocol::FrameRequest values;
        // Were the limit 4, ten values would go as 4, 4 and 2, and eight as 4 and 4: the loop
        // stops while one to a full record remain, so the last frame is never empty.
        for (; request.sets.size() - at > protocol::kMostValues; at += protocol::kMostValues) {
            values.sets.assign(begin + static_cast<std::ptrdiff_t>(at),
                               begin + static_cast<std::ptrdiff_t>(at + protocol::kMostValues));
            send(values);
            // Each part must be answered before the next takes the block. The last frame is left
            // unread, for receive_frame().
            read(protocol::RequestKind::frame);
        }
        // A copy of the whole request, so step, draw, scale and areas go along once, after all
        // values are set.
        protocol::FrameRequest last = request;
        last.sets.assign(begin + static_cast<std::ptrdiff_t>(at), request.sets.end());
        send(last);
        return;
    }
    send(request);
}

// Reads the frame that send_frame() posted. When the far side lacks room, a second request brings
// the pictures, and its work time is added to the first.
const protocol::FrameAnswer& GaugeSource::receive_frame() {
    const protocol::Answer* answer = &read(protocol::RequestKind::frame);
    work_seconds_ = answer->frame.work_nanoseconds * 1e-9;
    if (answer->frame.needs_room) {
        // The far side keeps its pictures while the tool makes room.
        make_room(answer->frame.needs_room);
        send(protocol::PictureRoom{generation_, room_});
        answer = &read(protocol::RequestKind::picture_room);
        work_seconds_ += answer->frame.work_nanoseconds * 1e-9;
        if (answer->frame.needs_room)
            far_->give_up("it asked for more picture memory than it was given");
    }
    if (!answer->frame.pictures.empty())
        view_pictures(answer->frame);
    return answer->frame;
}

// room_ stays 0 until the new memory exists, so after a failure no answer is read as if there were
// room. A request for 300000 bytes gets 1048576; one for 3000000 gets just that.
void GaugeSource::make_room(std::uint32_t bytes) {
    views_.clear();
    picture_memory_.reset();
    room_ = 0;
    const std::uint32_t room = std::max(bytes, kLeastRoom);
    // A new name each time matters: CreateFileMappingW opens a mapping that already has the name,
    // at its old size, as long as the far side still holds it.
    const std::string narrow = far_->names().picture(++generation_);
    const std::wstring name(narrow.begin(), narrow.end());
    picture_memory_ = protocol::Handle(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, room, name.c_str()));
    if (!picture_memory_)
        throw host::HostError("cannot make memory for pictures of " + std::to_string(room) +
                              " bytes");
    room_ = room;
}

// Each picture as a view of the picture memory, made anew only where a
// picture moved, changed its size or the memory is new: a view made anew
// counts as changed throughout.
void GaugeSource::view_pictures(const protocol::FrameAnswer& frame) {
    views_.resize(frame.pictures.size());
    pictures_.resize(frame.pictures.size());
    for (std::size_t i = 0; i < frame.pictures.size(); ++i) {
        const protocol::GaugePicture& drawn = frame.pictures[i];
        View& view = views_[i];
        GaugeFrame& picture = pictures_[i];
        picture.changed = drawn.changed;
        picture.changed_box = drawn.changed_box;
        // The missing view is tested first, as the later tests look into it.
        if (!view.picture || view.offset != drawn.offset || view.generation != generation_ ||
            view.picture->width() != drawn.width || view.picture->height() != drawn.height) {
            view.picture.reset();
            view.picture.emplace(drawn.width, drawn.height, picture_memory_.get(), drawn.offset);
            view.offset = drawn.offset;
            view.generation = generation_;
            picture.changed = true;
            picture.changed_box = {0, 0, drawn.width, drawn.height};
        }
        // Set again even for a view that was kept, since resizing views_ can move its elements.
        picture.picture = &*view.picture;
    }
    if (frame.notes_changed)
        notes_ = frame.notes;
    // Keeps one entry for each picture, empty where the far side gave none.
    notes_.resize(frame.pictures.size());
}

void GaugeSource::quit() {
    call(protocol::Quit{});
}

} // namespace gauge_tool
