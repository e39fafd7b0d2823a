#include "worker_process.h"

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <string_view>

#include "protocol/codec.h"
#include "protocol/tool_lines.h"
#include "worker_start.h"

namespace gauge_tool {

namespace {

using protocol::Handle;

// A wait sleeps in slices, looking at the worker's progress between them.
constexpr auto kSlice = std::chrono::milliseconds(1000);

// The worker's last words as the tool shows them: what its fault handler
// writes, in printable ASCII, or nothing (module code may have written
// anything there).
std::string last_words_of(const protocol::SharedBlock& block) {
    char words[protocol::kLastWordsBytes];
    std::memcpy(words, block.last_words, sizeof words);
    const std::string_view text(words, strnlen(words, sizeof words));
    if (!text.starts_with("faulted: ") ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return {};
    return std::string(text);
}

} // namespace

WorkerProcess::WorkerProcess() : names_(protocol::new_channel_names()) {
    block_view_ = protocol::map_shared(names_.block(), sizeof(protocol::SharedBlock), true);
    block_ = new (block_view_.data()) protocol::SharedBlock{};
    block_->mark = protocol::kBlockMark;
    request_event_ = protocol::named_event(names_.request_event(), true);
    answer_event_ = protocol::named_event(names_.answer_event(), true);
    stderr_file_ = Handle(worker_error_file());
    // Started while the tool goes on with its own work (a panel starts all
    // its workers at once); the first request waits for it.
    starting_ = std::async(std::launch::async,
                           [this] { return start_worker(names_.base, stderr_file_.get()); });
}

void WorkerProcess::started() {
    if (!starting_.valid())
        return;
    host::ContainedProcess started = starting_.get();
    job_ = std::move(started.job);
    process_ = Handle(started.process);
}

WorkerProcess::~WorkerProcess() {
    try {
        started();
    } catch (const host::HostError&) {
    }
    // The worker, and whatever its modules started, end with its job.
    if (job_)
        job_.end_all(1);
}

void WorkerProcess::died(std::string what) {
    death_ = std::move(what);
    throw WorkerDied(*death_);
}

void WorkerProcess::give_up(const std::string& why) {
    started();
    TerminateProcess(process_.get(), 1);
    died("the module's process stopped answering: " + why);
}

std::string WorkerProcess::last_tool_line() {
    std::string text(64 * 1024, '\0');
    OVERLAPPED at{};
    DWORD read = 0;
    if (!ReadFile(stderr_file_.get(), text.data(), DWORD(text.size()), &read, &at))
        return {};
    text.resize(read);
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view each(text.data() + start, end - start);
        if (!each.empty() && each.back() == '\r')
            each.remove_suffix(1);
        if (each.starts_with(kToolPrefix))
            line = each.substr(kToolPrefix.size());
        start = end + 1;
    }
    return line;
}

// What ended the worker, as the tool's line tells it.
std::string WorkerProcess::death_of_process() {
    WaitForSingleObject(process_.get(), 2000);
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    if (const std::string words = last_words_of(*block_); !words.empty())
        return "the module's process " + words;
    if (std::string line = last_tool_line(); !line.empty())
        return line;
    char text[128];
    if (code >= 0xC0000000u)
        std::snprintf(text, sizeof text, "the module's process faulted: exception 0x%08lX",
                      static_cast<unsigned long>(code));
    else
        std::snprintf(text, sizeof text,
                      "the module's process ended without answering (exit code %lu)",
                      static_cast<unsigned long>(code));
    return text;
}

void WorkerProcess::post(std::uint32_t number, protocol::RequestKind) {
    if (death_)
        throw WorkerDied(*death_);
    started();
    protocol::post_number(block_->request_number, number, request_event_.get(),
                          block_->worker_sleeping);
}

// Waits in slices: a worker whose progress moves is at work, one silent for
// kSilenceLimit is stuck, and none is waited for beyond kAnswerCap, however
// its progress moves. Only the tool's clock decides.
void WorkerProcess::wait(std::uint32_t number, protocol::RequestKind kind) {
    if (death_)
        throw WorkerDied(*death_);
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds cap = cap_                                   ? *cap_
                                          : kind == protocol::RequestKind::check ? kRuleGroupCap
                                                                                 : kAnswerCap;
    const Clock::time_point start = Clock::now();
    Clock::time_point heard = start;
    std::uint32_t progress = block_->progress.load(std::memory_order_relaxed);
    for (;;) {
        const Clock::time_point now = Clock::now();
        const auto left = std::min(
            kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(start + cap - now));
        if (left.count() <= 0)
            break;
        const DWORD woke = protocol::wait_for_number(
            block_->answer_number, number, answer_event_.get(), block_->tool_sleeping,
            process_.get(), static_cast<DWORD>(left.count()));
        if (woke == WAIT_OBJECT_0)
            return;
        if (woke != WAIT_TIMEOUT)
            died(death_of_process());
        const std::uint32_t moved = block_->progress.load(std::memory_order_relaxed);
        if (moved != progress) {
            progress = moved;
            heard = Clock::now();
        } else if (Clock::now() - heard >= kSilenceLimit) {
            TerminateProcess(process_.get(), 1);
            died("the module's process stopped answering for " +
                 std::to_string(kSilenceLimit.count() / 1000) + " s");
        }
    }
    TerminateProcess(process_.get(), 1);
    died("the module's process stopped answering within " + std::to_string(cap.count() / 1000) +
         " s");
}

void WorkerProcess::end() {
    // Its modules are unloaded: the worker, and whatever they started, end
    // now, without waiting for the worker to end itself.
    job_.end_all(0);
}

} // namespace gauge_tool
