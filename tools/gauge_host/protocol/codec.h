// Requests and answers into the shared block and out of it. A frame, the
// pointer and every answer's effects are the fixed records of
// shared_block.h, filled in place; the other messages carry a body in
// MessagePack. The tool reads an answer only through read_answer, which
// copies what it reads out of the shared memory first and checks all of it
// (every count within its record, every text ended, every picture within
// the memory the tool made, the checksum) before anything uses it.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/error_kind.h"
#include "protocol/messages.h"
#include "protocol/shared_block.h"

namespace gauge_tool::protocol {

// A message that is not what the other side wrote: module code in the
// worker's process wrote over it, or over the block.
struct DamagedMessage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The tool writes a request. Throws HostError for a body that does not fit,
// std::length_error for more values than a frame carries.
void write_request(SharedBlock& block, const Ping& request);
void write_request(SharedBlock& block, const StartRequest& request);
void write_request(SharedBlock& block, const InfoRequest& request);
void write_request(SharedBlock& block, const FrameRequest& request);
void write_request(SharedBlock& block, const PictureRoom& request);
void write_request(SharedBlock& block, const Press& request);
void write_request(SharedBlock& block, const Drag& request);
void write_request(SharedBlock& block, const Release& request);
void write_request(SharedBlock& block, const StateRequest& request);
void write_request(SharedBlock& block, const ClickRequest& request);
void write_request(SharedBlock& block, const MouseAreasRequest& request);
void write_request(SharedBlock& block, const ElementVariablesRequest& request);
void write_request(SharedBlock& block, const BenchRequest& request);
void write_request(SharedBlock& block, const CheckRequest& request);
void write_request(SharedBlock& block, const Kill& request);
void write_request(SharedBlock& block, const Quit& request);

// The far side reads it into the one of its kind, kept from request to
// request so that a frame allocates nothing. Throws DamagedMessage.
struct Requests {
    RequestKind kind{};
    StartRequest start;
    InfoRequest info;
    FrameRequest frame;
    PictureRoom room{};
    Press press{};
    Drag drag{};
    ClickRequest click{};
    BenchRequest bench;
    CheckRequest check;
};
void read_request(const SharedBlock& block, Requests& into);

// An answer as it travels.
struct Answer {
    std::uint32_t number = 0; // the request's
    RequestKind kind{};       // the request's
    ErrorKind error = ErrorKind::none;
    std::string error_message;
    Effects effects;
    FrameAnswer frame; // a frame's, or a picture room's
    PressAnswer press;
    DragAnswer drag;
    std::vector<std::uint8_t> body; // the other answers', MessagePack
    std::string texts;              // the texts as read, kept from answer to answer
    void clear();
};

// The far side writes its answer. What does not fit is left out, and said
// in a warning or, for a body, as an error.
void write_answer(SharedBlock& block, const Answer& answer);

// The tool reads the answer to request `number` of `kind`; `room` is the
// picture memory the tool made. Throws DamagedMessage for anything that is
// not a well-formed answer to that request.
void read_answer(const SharedBlock& block, std::uint32_t number, RequestKind kind,
                 std::uint32_t room, Answer& into);

// The bodies, each way. A decoded body is checked as a whole: a number out
// of its range, a text, array or document too large or nested too deep
// throws DamagedMessage.
void encode(const StartAnswer& answer, std::vector<std::uint8_t>& body);
void encode(const Report& answer, std::vector<std::uint8_t>& body);
void encode(const StateAnswer& answer, std::vector<std::uint8_t>& body);
void encode(const ClickAnswer& answer, std::vector<std::uint8_t>& body);
void encode(const MouseAreasAnswer& answer, std::vector<std::uint8_t>& body);
void encode(const ElementVariablesAnswer& answer, std::vector<std::uint8_t>& body);
void encode(const CheckAnswer& answer, std::vector<std::uint8_t>& body);
void decode(std::span<const std::uint8_t> body, StartAnswer& answer);
void decode(std::span<const std::uint8_t> body, Report& answer);
void decode(std::span<const std::uint8_t> body, StateAnswer& answer);
void decode(std::span<const std::uint8_t> body, ClickAnswer& answer);
void decode(std::span<const std::uint8_t> body, MouseAreasAnswer& answer);
void decode(std::span<const std::uint8_t> body, ElementVariablesAnswer& answer);
void decode(std::span<const std::uint8_t> body, CheckAnswer& answer);

} // namespace gauge_tool::protocol
