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
#include "watchdog.h"

namespace gauge_tool::worker {

namespace {

protocol::SharedBlock* the_block = nullptr;

// The worker's last words, written where nothing may allocate: the stack or
// the heap may be what the module broke.
LONG WINAPI last_words(EXCEPTION_POINTERS* info) {
    // A damaged module file faulting in the loader says so itself.
    host::end_if_loader_at_work(*info->ExceptionRecord);
    if (the_block) {
        const auto code = static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode);
        const auto address =
            reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
        // Any module loaded so far, the one whose start the fault cut short
        // included.
        if (const std::uintptr_t image = host::module_image_holding(address))
            std::snprintf(the_block->last_words, sizeof the_block->last_words,
                          "faulted: exception 0x%08lX at offset 0x%08lx in the module", code,
                          static_cast<unsigned long>(address - image));
        else
            std::snprintf(the_block->last_words, sizeof the_block->last_words,
                          "faulted: exception 0x%08lX at address 0x%08lx outside the module", code,
                          static_cast<unsigned long>(address));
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
        protocol::post_number(block.answer_number, number, answer_event.get(), block.tool_sleeping);
        if (kind == protocol::RequestKind::quit)
            break;
    }
    // Nothing of the modules is left to run at the process's exit.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

} // namespace gauge_tool::worker
