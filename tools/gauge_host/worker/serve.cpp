#include "serve.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "arguments.h"
#include "channel.h"
#include "errors.h"
#include "guard.h"
#include "loader_guard.h"
#include "session.h"
#include "tool_lines.h"
#include "watchdog.h"
#include "wire.h"

namespace gauge_tool::worker {

namespace {

SharedBlock* the_block = nullptr;

// The images of the modules the worker runs, for the last words.
struct ImageRange {
    std::uintptr_t begin, end;
};
constexpr std::size_t kMostImages = 64;
ImageRange images[kMostImages];
std::size_t image_count = 0;

void note_images(WorkerSession& session) {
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

// Whether module code broke a heap of the process: looked at where a
// command starts and ends its gauges, not every frame, since it walks every
// block.
void check_heaps(const std::string& op) {
    if (op != "start" && op != "info" && op != "kill" && op != "quit")
        return;
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < std::min<DWORD>(count, 64); ++i)
        if (!HeapValidate(heaps[i], 0, nullptr))
            throw host::ModuleFault("the module damaged a heap of its process (found after \"" +
                                    op + "\")");
}

// The answer for what the request's work threw: its kind, as the tool
// throws it again, and its message.
Report error_answer() {
    const auto answer = [](const char* kind, const char* message) {
        Report error = Report::object();
        error["error"] = Report::array({kind, message});
        return error;
    };
    try {
        throw;
    } catch (const UsageError& error) {
        return answer("usage", error.what());
    } catch (const host::ModuleError& error) {
        return answer("module_error", error.what());
    } catch (const host::ModuleFault& error) {
        return answer("module_fault", error.what());
    } catch (const host::HostError& error) {
        return answer("host", error.what());
    } catch (const std::exception& error) {
        return answer("internal", error.what());
    } catch (...) {
        return answer("internal", "unknown error");
    }
}

// The memory the tool reads pictures from, as a picture of the size drawn:
// a gauge is drawn right into it, anything else copied in. The memory is made
// anew, larger, only when a picture outgrows it.
class PictureOut {
  public:
    PictureOut(const ChannelNames& names, SharedBlock& block) : names_(names), block_(block) {}

    host::Picture& canvas(int width, int height) {
        const std::size_t bytes = std::size_t(width) * height * 4;
        if (!mapping_ || bytes > block_.picture_bytes) {
            picture_.reset();
            const std::size_t room = std::max<std::size_t>(bytes, 1u << 20);
            const std::string narrow = names_.picture(generation_ + 1);
            const std::wstring name(narrow.begin(), narrow.end());
            mapping_ = Handle(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                 static_cast<DWORD>(room), name.c_str()));
            if (!mapping_)
                throw host::HostError("cannot make memory for a picture of " +
                                      std::to_string(width) + " x " + std::to_string(height));
            ++generation_;
            block_.picture_generation = generation_;
            block_.picture_bytes = static_cast<std::uint32_t>(room);
        }
        if (!picture_ || picture_->width() != width || picture_->height() != height) {
            picture_.reset();
            picture_.emplace(width, height, mapping_.get());
        }
        return *picture_;
    }

    void copy_in(const host::Picture& picture) {
        host::Picture& out = canvas(picture.width(), picture.height());
        GdiFlush();
        std::memcpy(out.pixels(), picture.pixels(),
                    std::size_t(picture.width()) * picture.height() * 4);
    }

  private:
    const ChannelNames& names_;
    SharedBlock& block_;
    std::uint32_t generation_ = 0;
    Handle mapping_;
    std::optional<host::Picture> picture_; // after its mapping: it goes first
};

} // namespace

int serve(const std::vector<std::string>& words) {
    if (words.size() != 3)
        return 2;
    SetUnhandledExceptionFilter(last_words);
    host::set_last_resort_prefix(std::string(kToolPrefix), "");
    host::set_loader_file_display(display_path);
    const ChannelNames names{words[1]};
    MappedView view = map_shared(names.block(), sizeof(SharedBlock), false);
    auto& block = *static_cast<SharedBlock*>(view.data());
    the_block = &block;
    const Handle request_event = named_event(names.request_event(), false);
    const Handle answer_event = named_event(names.answer_event(), false);
    const Handle parent(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(words[2])));
    // The progress the tool watches, from a thread of the worker's own: the
    // thread answering the requests may be deep in module code.
    std::thread([&block] {
        for (;;) {
            block.progress.store(static_cast<std::uint32_t>(host::guarded_calls_begun()),
                                 std::memory_order_relaxed);
            Sleep(250);
        }
    }).detach();
    PictureOut picture_out(names, block);
    auto session = std::make_unique<WorkerSession>();
    session->set_canvas(
        [&](int width, int height) -> host::Picture& { return picture_out.canvas(width, height); });
    for (std::uint32_t number = 1;; ++number) {
        if (wait_for_number(block.request_number, number, request_event.get(),
                            block.worker_sleeping, parent.get(), INFINITE) != WAIT_OBJECT_0)
            break; // the tool is gone
        Report answer = Report::object();
        bool quit = false;
        try {
            const Report request = wire::read_message(block);
            const std::string op = request.at("op").get<std::string>();
            quit = op == "quit";
            if (quit) {
                session.reset(); // modules unloaded while the tool still waits
                check_heaps(op);
            } else {
                answer = session->handle(request);
                if (op == "start")
                    note_images(*session);
                if (std::optional<host::Picture> picture = session->take_picture()) {
                    picture_out.copy_in(*picture);
                    answer["picture"] = Report::array({picture->width(), picture->height()});
                }
                check_heaps(op);
            }
        } catch (...) {
            answer = error_answer();
        }
        answer["warnings"] = session ? session->new_warnings() : Report::array();
        wire::write_message(block, answer);
        post_number(block.answer_number, number, answer_event.get(), block.tool_sleeping);
        if (quit)
            break;
    }
    // Nothing of the modules is left to run at the process's exit.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

} // namespace gauge_tool::worker
