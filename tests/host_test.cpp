// The host library: refusing broken module files, serving the operations
// table, walking element trees and surviving misbehaving module code.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>
#include <utility>

#include "errors.h"
#include "fixtures/probe_tokens.h"
#include "test_modules.h"

using host::HostCall;
using host::Operation;
using test::Build;

// Every allocation of this program is counted, so that a test can tell the
// host's memory after some work from its memory before.
namespace {
std::atomic<long> live_allocations{0};
} // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    ++live_allocations;
    return block;
}
void operator delete(void* block) noexcept {
    if (block) {
        --live_allocations;
        std::free(block);
    }
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

std::string load_error(const std::filesystem::path& file) {
    return test::failure_of<host::ModuleError>([&] { host::GaugeModule module(file); });
}

using test::scratch_file;

TEST(ModuleLoading, BrokenFilesAreRefusedWithTheFileAndTheReason) {
    const auto not_a_module = scratch_file("text.gau");
    std::ofstream(not_a_module) << "not a module at all\n";
    // The probe with its machine changed to x86-64.
    const auto wrong_machine = scratch_file("x64.gau");
    {
        std::filesystem::copy_file(test::fixture_module("probe.gau"), wrong_machine,
                                   std::filesystem::copy_options::overwrite_existing);
        std::fstream file(wrong_machine, std::ios::in | std::ios::out | std::ios::binary);
        char header[64];
        file.read(header, sizeof header);
        std::int32_t pe_offset;
        std::memcpy(&pe_offset, header + 0x3C, 4);
        file.seekp(pe_offset + 4);
        const unsigned char amd64[] = {0x64, 0x86};
        file.write(reinterpret_cast<const char*>(amd64), 2);
    }
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);

    const struct {
        std::filesystem::path file;
        const char* reason;
    } cases[] = {
        {scratch_file("missing.gau"), "no such file"},
        {not_a_module, "not a Windows module (no MZ header)"},
        {wrong_machine, "built for machine 0x8664, not for 32-bit x86"},
        {program, "a program, not a DLL"},
        {test::fixture_file("broken_no_linkage.gau"), "does not export Linkage"},
        {test::fixture_file("broken_import_id.gau"),
         "ImportTable asks for host table 0xE, not 0xF"},
        {test::fixture_file("broken_linkage_id.gau"), "Linkage has the identifier 0x12, not 0x13"},
        {test::fixture_file("broken_version.gau"), "the gauge header has version 611, not 610"},
        {test::fixture_file("broken_no_gauge.gau"), "Linkage lists no gauge header"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(load_error(c.file), c.file.string() + ": " + c.reason) << c.file;
}

class ProbeHost : public testing::TestWithParam<Build> {
  protected:
    ProbeHost() : gauge(test::fixture_module("probe.gau", GetParam())) { gauge.host.install(); }
    std::string update_failure() {
        return test::failure_of<host::ModuleFault>([&] { h.update(); });
    }
    test::LoadedGauge gauge;
    host::GaugeHost& h = gauge.host;
};

INSTANTIATE_TEST_SUITE_P(Builds, ProbeHost, testing::Values(Build::release, Build::checked),
                         [](const auto& info) { return test::build_name(info.param); });

TEST_P(ProbeHost, CallsToSlotsThatAreNoOperationAreReported) {
    for (unsigned slot : {1u, 23u, 30u, 35u, 37u, 39u, 41u, 63u}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        h.clear_log();
        h.set_variable(probe::kIconToken, slot);
        EXPECT_EQ(update_failure(), "the module called slot " + std::to_string(slot) +
                                        " of the host table, which is not an operation");
        ASSERT_FALSE(h.calls().empty());
        EXPECT_EQ(h.calls().back(), (HostCall{Operation::unknown_slot, {slot}}));
    }
    // The host goes on serving the module afterwards.
    h.set_variable(probe::kIconToken, 0);
    EXPECT_NO_THROW(h.update());
}

TEST_P(ProbeHost, FaultsInModuleCodeBecomeErrors) {
    // A bad read is a fault of the module whatever the machine calls it (an
    // access violation on hardware; qemu's user-mode emulator hands Wine the
    // memory fault without its trap number, and Wine raises an illegal
    // instruction), but never a trapped check, which only ud2 is.
    const struct {
        double value;
        const char* reason;
        bool trapped;
    } cases[] = {
        {-1.0, "module code faulted: illegal instruction (an undefined-behaviour check trapped)",
         true},
        {-2.0, "module code faulted: ", false},
    };
    for (const auto& c : cases) {
        h.set_variable(probe::kNeedleToken, c.value);
        const std::string failure = update_failure();
        EXPECT_NE(failure.find(c.reason), std::string::npos)
            << "needle value " << c.value << ": " << failure;
        EXPECT_EQ(failure.find("check trapped") != std::string::npos, c.trapped) << failure;
    }
    h.set_variable(probe::kNeedleToken, 1.0);
    EXPECT_NO_THROW(h.update());
}

// The guard's state and the host being served are each thread's own: a
// module faulting on one thread, inside a call of another thread's module,
// ends only its own call; and reading that state leaves the thread's last
// error alone.
TEST(Guard, EachThreadHasItsOwnGuardAndServedHost) {
    test::LoadedGauge calm(test::fixture_module("render.gau"));
    calm.host.install();
    test::LoadedGauge faulting(test::fixture_module("probe.gau"));
    faulting.host.install();
    faulting.host.set_variable(probe::kNeedleToken, -2.0); // its callback reads out of bounds
    std::string fault_on_other_thread;
    calm.host.run_module_code([&] {
        std::thread([&] {
            fault_on_other_thread =
                test::failure_of<host::ModuleFault>([&] { faulting.host.update(); });
            EXPECT_FALSE(host::inside_guarded_call());
            EXPECT_EQ(host::serving_host(), nullptr);
        }).join();
        EXPECT_TRUE(host::inside_guarded_call());
        EXPECT_EQ(host::serving_host(), &calm.host);
    });
    EXPECT_NE(fault_on_other_thread.find("module code faulted"), std::string::npos)
        << fault_on_other_thread;
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(host::inside_guarded_call());
    EXPECT_EQ(host::serving_host(), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_NO_THROW(calm.host.update());
}

// A fault in a callback unwinds the host's own frames like any error, so
// what the host holds while it updates is released.
TEST_P(ProbeHost, FaultingUpdatesLeaveMemoryAndHandlesAsTheyWere) {
    auto handles = [] {
        DWORD count = 0;
        GetProcessHandleCount(GetCurrentProcess(), &count);
        return std::pair{count, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)};
    };
    // A trap, a bad read and a call to a slot that is no operation, in turn.
    const std::pair<std::uint32_t, double> faults[] = {
        {probe::kNeedleToken, -1.0}, {probe::kNeedleToken, -2.0}, {probe::kIconToken, 30.0}};
    int faulted = 0;
    auto faulting_update = [&](int i) {
        const auto [token, value] = faults[i % 3];
        h.set_variable(token, value);
        faulted += update_failure() != "(no error)";
        h.set_variable(token, 0.0);
        h.clear_log();
    };
    for (int i = 0; i < 3; ++i) // the host's records of the elements now exist
        faulting_update(i);
    const long allocations = live_allocations;
    const auto handles_before = handles();
    for (int i = 0; i < 1000; ++i)
        faulting_update(i);
    EXPECT_EQ(faulted, 1003);
    EXPECT_EQ(live_allocations, allocations);
    EXPECT_EQ(handles(), handles_before);
}

TEST_P(ProbeHost, UpdateRefreshesVariablesThenTakesWhatCallbacksReturn) {
    h.set_variable(probe::kNeedleToken, 0.75); // twice the value
    h.set_variable(probe::kTextToken, 3);      // three 'x'
    h.set_variable(probe::kSliderToken, 10);   // value + 1
    h.set_variable(probe::kPlainSliderToken, -4.5);
    h.update();
    auto state = [&](std::initializer_list<int> path) {
        const host::ElementState* s = h.state(test::element_at(gauge.module, path));
        EXPECT_NE(s, nullptr);
        return s ? *s : host::ElementState{};
    };
    EXPECT_EQ(state({0}).value, 1.5);
    EXPECT_EQ(state({1}).value, 3.5);
    EXPECT_EQ(state({1}).text, "xxx");
    EXPECT_EQ(state({2}).value, 1.0);
    EXPECT_EQ(state({2, 0}).value, 11.0);
    EXPECT_EQ(state({2, 1}).value, -4.5);
    EXPECT_EQ(test::element_at<panel::NeedleElement>(gauge.module, {0}).var.value, 0.75);
}

TEST_P(ProbeHost, TextBufferOverrunsAreReported) {
    h.set_variable(probe::kTextToken, 4); // the character count: fits
    EXPECT_NO_THROW(h.update());
    EXPECT_EQ(h.state(test::element_at(gauge.module, {1}))->text, "xxxx");
    h.set_variable(probe::kTextToken, 5);
    EXPECT_EQ(update_failure(), "the callback of the string at (5, 40) wrote past the end of its "
                                "5-byte text buffer");
}

TEST_P(ProbeHost, ModuleVariablesAreServedFromTheStore) {
    h.set_variable(probe::kModuleVarToken, 1013.25);
    h.clear_log();
    h.install();
    ASSERT_EQ(h.calls().at(0).operation, Operation::var_initialize);
    auto* var = reinterpret_cast<panel::ModuleVar*>(h.calls()[0].arguments[0]);
    EXPECT_EQ(var->token, probe::kModuleVarToken);
    EXPECT_EQ(var->value, 1013.25);
}

TEST_P(ProbeHost, InstallSetsImageRecordsAndTextBuffers) {
    panel::StaticImageElement* root = gauge.module.root();
    ASSERT_NE(root->image, nullptr);
    auto* text = &test::element_at<panel::StringElement>(gauge.module, {1});
    ASSERT_NE(text->text, nullptr);
    EXPECT_EQ(h.text_buffer(text)->capacity, 5u);
}

TEST_P(ProbeHost, ClicksReachTheInnermostAreaWithPositionsRelativeToIt) {
    using host::EventSource;
    using host::SentEvent;
    const struct {
        int x, y;
        int row; // -1: nothing under the point
        std::vector<SentEvent> events;
    } cases[] = {
        {10, 20, 2, {{1000, 0}}},                    // handler, top-left corner
        {29, 49, 2, {{1019, 29}}},                   // handler, bottom-right corner
        {30, 20, 3, {{2000, 0, EventSource::area}}}, // the area's own event
        {36, 31, 5, {{3000, 0, EventSource::area}}}, // nested group's area wins
        {65, 5, 8, {}},                              // a group with only a help id
        {0, 0, -1, {}},                              // the outermost group has no size
        {50, 20, -1, {}},                            // just right of the first group
    };
    for (const auto& c : cases) {
        const host::ClickResult result = h.click(c.x, c.y);
        const int row = result.hit ? result.hit->row_index : -1;
        EXPECT_EQ(row, c.row) << "(" << c.x << ", " << c.y << ")";
        EXPECT_EQ(result.events, c.events) << "(" << c.x << ", " << c.y << ")";
    }
    const host::MouseAreas areas = h.mouse_areas();
    EXPECT_EQ(areas.help_id(*areas.hit(36, 31)), 78u);
    EXPECT_EQ(areas.help_id(*areas.hit(12, 22)), 77u);
}

TEST_P(ProbeHost, BrokenMouseListsAreErrors) {
    auto* list = h.mouse_list();
    ASSERT_NE(list, nullptr);
    const struct {
        int row;
        std::uint32_t kind;
        const char* message;
    } cases[] = {
        {10, panel::kMouseArea,
         "row 11 of the mouse-area list ends the list while 1 group(s) are "
         "still open"},
        {11, panel::kMouseGroupEnd,
         "row 11 of the mouse-area list closes a group, but none is open"},
        {0, panel::kMouseArea, "row 0 of the mouse-area list is an area outside every group"},
        {4, 9, "row 4 of the mouse-area list has the unknown kind 9"},
    };
    for (const auto& c : cases) {
        const std::uint32_t saved = list[c.row].kind;
        list[c.row].kind = c.kind;
        EXPECT_EQ(test::failure_of<host::ModuleFault>([&] { h.mouse_areas(); }), c.message)
            << "row " << c.row << " of kind " << c.kind;
        list[c.row].kind = saved;
    }
    h.kill();
    EXPECT_THROW(h.click(12, 22), host::HostError) << "no areas once withdrawn";
}

TEST(ElementTree, BrokenTreesAreErrorsNotHangs) {
    test::LoadedGauge gauge(test::fixture_module("probe.gau"));
    auto& h = gauge.host;
    h.install();
    auto* root = gauge.module.root();
    panel::ElementHeader** list = root->header.element_list;
    panel::ElementHeader* saved = list[3];
    const struct {
        panel::ElementHeader* entry;
        const char* message;
    } cases[] = {
        {&root->header, "static image at (0, 0) is reached twice: the element lists form a cycle "
                        "or share it"},
        {reinterpret_cast<panel::ElementHeader*>(0x10), "entry 3 of the element list of static "
                                                        "image at (0, 0) points to 0x00000010, "
                                                        "outside the module"},
    };
    for (const auto& c : cases) {
        list[3] = c.entry;
        EXPECT_EQ(test::failure_of<host::ModuleFault>([&] { h.update(); }), c.message)
            << "entry 3 set to " << c.entry;
    }
    list[3] = saved;
    EXPECT_NO_THROW(h.update());
}

} // namespace
