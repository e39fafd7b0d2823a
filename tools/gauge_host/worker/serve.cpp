#include "serve.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "dispatch.h"
#include "guard.h"
#include "loader_guard.h"
#include "memory_reserve.h"
#include "protocol/channel.h"
#include "protocol/paths.h"
#include "protocol/shared_block.h"
#include "protocol/tool_lines.h"
#include "session.h"
#include "watchdog.h"

namespace gauge_tool::worker {

namespace {

protocol::SharedBlock* the_block = nullptr;

// The images of the modules the worker runs, for the last words.
struct ImageRange {
    std::uintptr_t begin, end;
};
constexpr std::size_t kMostImages = 64;
ImageRange images[kMostImages];
std::size_t image_count = 0;

void note_images(const WorkerSession& session) {
    image_count = 0;
    for (const auto& [begin, end] : session.module_images())
        if (image_count < kMostImages)
            images[image_count++] = {begin, end};
}

// The worker's last words, written where nothing may allocate: the stack or
// the heap may be what the module broke.
LONG WINAPI last_words(EXCEPTION_POINTERS* info) {
    // A damaged module file faulting in the loader says so itself.
    host::end_if_loader_at_work(*info->ExceptionRecord);
    if (the_block) {
        const auto code = static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode);
        const auto address =
            reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
        const char* where = "outside the module";
        unsigned long offset = static_cast<unsigned long>(address);
        for (std::size_t i = 0; i < image_count; ++i)
            if (address >= images[i].begin && address < images[i].end) {
                where = "in the module";
                offset = static_cast<unsigned long>(address - images[i].begin);
            }
        std::snprintf(the_block->last_words, sizeof the_block->last_words,
                      "faulted: exception 0x%08lX at %s 0x%08lx %s", code,
                      where[0] == 'i' ? "offset" : "address", offset, where);
    }
    TerminateProcess(GetCurrentProcess(), 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

int serve(const std::vector<std::string>& words) {
    if (words.size() != 3)
        return 2;
    SetUnhandledExceptionFilter(last_words);
    host::keep_memory_reserve();
    host::set_last_resort_prefix(std::string(kToolPrefix), "");
    host::set_loader_file_display(display_path);
    const protocol::ChannelNames names{words[1]};
    protocol::MappedView view =
        protocol::map_shared(names.block(), sizeof(protocol::SharedBlock), false);
    auto& block = *static_cast<protocol::SharedBlock*>(view.data());
    the_block = &block;
    const protocol::Handle request_event = protocol::named_event(names.request_event(), false);
    const protocol::Handle answer_event = protocol::named_event(names.answer_event(), false);
    const protocol::Handle parent(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(words[2])));
    // The progress the tool watches, from a thread of the worker's own: the
    // thread answering the requests may be deep in module code.
    std::thread([&block] {
        for (;;) {
            block.progress.store(static_cast<std::uint32_t>(host::guarded_calls_begun()),
                                 std::memory_order_relaxed);
            Sleep(250);
        }
    }).detach();
    Dispatcher dispatcher([&](std::uint32_t generation, std::uint32_t bytes) {
        return protocol::map_shared(names.picture(generation), bytes, false);
    });
    for (std::uint32_t number = 1;; ++number) {
        if (protocol::wait_for_number(block.request_number, number, request_event.get(),
                                      block.worker_sleeping, parent.get(),
                                      INFINITE) != WAIT_OBJECT_0)
            break; // the tool is gone
        const protocol::RequestKind kind = dispatcher.answer(block, number);
        if (kind == protocol::RequestKind::start && dispatcher.session())
            note_images(*dispatcher.session());
        protocol::post_number(block.answer_number, number, answer_event.get(), block.tool_sleeping);
        if (kind == protocol::RequestKind::quit)
            break;
    }
    // Nothing of the modules is left to run at the process's exit.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

} // namespace gauge_tool::worker
