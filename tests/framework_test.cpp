// The framework as every module carries it: exports, header, lifecycle
// routines and record layout, checked on loaded modules.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "element_tree.h"
#include "fixtures/probe_tokens.h"
#include "test_modules.h"

using host::HostCall;
using host::Operation;
using host::word;
using test::Build;

namespace {

// Copies the value out at a byte offset, so the layout tests check raw positions and not what a
// struct declaration says. memcpy also makes alignment irrelevant: a double is read at offset 100,
// which is no multiple of 8. T must be trivially copyable, and the caller keeps offset plus sizeof
// T within the record.
template <class T> T read_at(const void* record, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

// Loads the probe module in the build named by the parameter. GoogleTest constructs a new fixture
// object for each test, so every test starts with its own LoadedGauge.
class ProbeLifecycle : public testing::TestWithParam<Build> {
  protected:
    ProbeLifecycle() : gauge(test::fixture_module("probe.gau", GetParam())) {}
    panel::StaticImageElement* root() { return gauge.module.root(); }
    test::LoadedGauge gauge;
};

// The build's name becomes the test name's suffix, so it must be unique among the parameters and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Builds, ProbeLifecycle, testing::Values(Build::release, Build::checked),
                         [](const auto& info) { return test::build_name(info.param); });

// Install runs first and is cleared from the log; after that each routine must cause exactly one
// host call. Install and kill are left out of the table because they make further calls, which
// ExtraStepsStandAroundTheListOperations checks.
TEST_P(ProbeLifecycle, EachRoutineHandsTheRootToItsListOperation) {
    auto& h = gauge.host;
    h.install(7);
    h.clear_log();
    // The log keeps arguments as 32-bit words, so the root's address is turned into a word to
    // compare with them.
    const std::uint32_t r = word(root());
    struct Case {
        const char* routine;
        void (*call)(host::GaugeHost&);
        HostCall expected;
    };
    // The lambdas capture nothing and so convert to the plain function pointer in Case. Only
    // generate takes an argument here, and its 5 must arrive as the second word, after the root.
    const Case cases[] = {
        {"gauge_query", [](host::GaugeHost& g) { g.query(); }, {Operation::list_query, {r}}},
        {"gauge_initialize",
         [](host::GaugeHost& g) { g.initialize(); },
         {Operation::list_initialize, {r}}},
        {"gauge_update", [](host::GaugeHost& g) { g.update(); }, {Operation::list_update, {r}}},
        {"gauge_generate",
         [](host::GaugeHost& g) { g.generate(5); },
         {Operation::list_generate, {r, 5}}},
        {"gauge_draw", [](host::GaugeHost& g) { g.draw(); }, {Operation::list_plot, {r}}},
    };
    for (const Case& c : cases) {
        // An empty log before each call makes calls()[0] the call of this routine. The size is
        // asserted before the index is used.
        h.clear_log();
        c.call(h);
        ASSERT_EQ(h.calls().size(), 1u) << c.routine;
        EXPECT_EQ(h.calls()[0], c.expected) << c.routine << ": " << to_string(h.calls()[0]);
    }
}

TEST_P(ProbeLifecycle, InstallAndGeneratePassTheirArgumentUnchanged) {
    const std::uint32_t r = word(root());
    // The values stand at the edges of the signed and unsigned ranges, so a sign change, a
    // narrowing or a special case for 0 or -1 on the way would show.
    for (std::uint32_t argument : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        gauge.host.clear_log();
        gauge.host.install(argument);
        gauge.host.generate(argument);
        const auto& calls = gauge.host.calls();
        // Install logs four calls and generate one. list_install is the second of install's four,
        // at index 1, and list_generate follows them at index 4.
        ASSERT_EQ(calls.size(), 5u) << argument;
        EXPECT_EQ(calls[1], (HostCall{Operation::list_install, {r, argument}})) << argument;
        EXPECT_EQ(calls[4], (HostCall{Operation::list_generate, {r, argument}})) << argument;
    }
}

// Install must initialise variables, install the root, then install and register the mouse list,
// in that order. Kill goes the other way: it unregisters the mouse list before it kills the root.
TEST_P(ProbeLifecycle, ExtraStepsStandAroundTheListOperations) {
    auto& h = gauge.host;
    h.install(0x1234);
    const std::uint32_t r = word(root());
    const std::uint32_t header = word(&gauge.module.header());
    ASSERT_EQ(h.calls().size(), 4u);
    EXPECT_EQ(h.calls()[0].operation, Operation::var_initialize);
    EXPECT_EQ(h.calls()[1], (HostCall{Operation::list_install, {r, 0x1234}}));
    // The size point is taken from the image record that list_install set.
    ASSERT_NE(root()->image, nullptr);
    // The mouse list's address is not known beforehand, so it is taken from this call. The later
    // checks then require the same address for registering and unregistering.
    const std::uint32_t list = h.calls()[2].arguments.at(0);
    // The third argument is the address of the size field inside the root's image record, not a
    // copy of the size. That is why the image pointer has to be set by the time this call is made.
    EXPECT_EQ(h.calls()[2], (HostCall{Operation::mouse_list_install,
                                      {list, header, word(&root()->image->size)}}));
    EXPECT_EQ(h.calls()[3], (HostCall{Operation::mouse_list_register, {list, header}}));
    EXPECT_TRUE(h.mouse_list_registered());

    h.clear_log();
    h.kill();
    ASSERT_EQ(h.calls().size(), 2u);
    EXPECT_EQ(h.calls()[0], (HostCall{Operation::mouse_list_unregister, {list, header}}));
    EXPECT_EQ(h.calls()[1], (HostCall{Operation::list_kill, {r}}));
    EXPECT_FALSE(h.mouse_list_registered());
}

// Points the module's root variable at another element after a first install, then runs all seven
// routines. A routine that kept the old root from load or install time would pass the wrong
// address.
TEST_P(ProbeLifecycle, EveryRoutineReadsTheRootVariableAtTheCall) {
    auto& h = gauge.host;
    h.install(0);
    auto* second = &test::element_at<panel::StaticImageElement>(gauge.module, {3});
    ASSERT_EQ(second->header.kind, panel::kStaticImage);
    // Kept so that the variable can be put back before the fixture is torn down.
    panel::StaticImageElement* original = root();
    *gauge.module.header().root_variable = second;
    // Drops the calls of the first install, which were still made with the original root.
    h.clear_log();
    h.query();
    h.install(0);
    h.initialize();
    h.update();
    h.generate(0);
    h.draw();
    h.kill();
    *gauge.module.header().root_variable = original;
    // The seven routines log eleven calls: four from install, two from kill and one from each of
    // the other five. Passing over var_initialize and the three mouse list calls leaves seven, one
    // for each routine.
    int list_calls = 0;
    for (const HostCall& call : h.calls()) {
        if (call.operation == Operation::var_initialize ||
            call.operation == Operation::mouse_list_install ||
            call.operation == Operation::mouse_list_register ||
            call.operation == Operation::mouse_list_unregister)
            continue;
        ++list_calls;
        EXPECT_EQ(call.arguments.at(0), word(second)) << to_string(call);
    }
    EXPECT_EQ(list_calls, 7);
}

// A table of the test's own, to see which table the module calls.
int replaced_table_queries = 0;
// Must match the type and calling convention of the list_query entry, since under stdcall the
// callee removes the arguments from the stack. It logs nothing with the host, so the two counts in
// the test stay separate.
std::int32_t PANEL_STDCALL count_query(panel::StaticImageElement*) {
    ++replaced_table_queries;
    return 1;
}

// Shows that the module reads the services pointer from its import table at each call. Had it kept
// the first pointer, the counts would be 0 and 2 where the test expects 1 and 1.
TEST_P(ProbeLifecycle, TheNextHostCallGoesToAReplacedTable) {
    auto& h = gauge.host;
    // A full copy of the host's table with one entry changed, so every other service still works
    // while it is in place.
    panel::HostServices replacement = h.services();
    replacement.list_query = count_query;
    auto& import_table = gauge.module.import_table();
    ASSERT_EQ(import_table.services, &h.services());

    // The counter is a global and the test runs once for each build, so the earlier run's count
    // must be cleared.
    replaced_table_queries = 0;
    import_table.services = &replacement;
    h.query();
    // The host's table goes back before the local replacement leaves scope; otherwise the module
    // would be left with a dangling pointer.
    import_table.services = &h.services();
    h.query();
    EXPECT_EQ(replaced_table_queries, 1);
    EXPECT_EQ(h.calls().size(), 1u);
}

// Calls the entry directly with the four notices Windows defines for a DLL: 0 process detach, 1
// process attach, 2 thread attach and 3 thread detach. The pointers include null and 0xFFFFFFFF,
// so the entry can pass only if it does not dereference them.
TEST_P(ProbeLifecycle, ModuleEntryAcceptsEveryNotice) {
    using Entry = std::int32_t(PANEL_STDCALL*)(void*, std::uint32_t, void*);
    auto entry = reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(gauge.module.handle(), "module_entry")));
    // GetProcAddress gives null when the module exports no such name, and the loop would then call
    // through null.
    ASSERT_NE(entry, nullptr);
    for (std::uint32_t reason : {0u, 1u, 2u, 3u})
        for (void* pointer : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0xFFFFFFFF),
                              static_cast<void*>(gauge.module.handle())})
            EXPECT_EQ(entry(pointer, reason, pointer), 1) << "reason " << reason;
}

// Reads the import table, the linkage record and the header by byte offset, so that a field added,
// removed or reordered in a declaration shows up here.
TEST_P(ProbeLifecycle, ExportedRecordsStandAtTheirOffsets) {
    const auto& module = gauge.module;
    const void* import_table = &module.import_table();
    EXPECT_EQ(read_at<std::uint32_t>(import_table, 0), 0x0Fu);
    EXPECT_EQ(read_at<std::uint32_t>(import_table, 4), word(&gauge.host.services()));
    EXPECT_EQ(read_at<std::uint32_t>(import_table, 8), 0u);
    EXPECT_EQ(read_at<std::uint32_t>(import_table, 12), 0u);

    const void* linkage = &module.linkage();
    EXPECT_EQ(read_at<std::uint32_t>(linkage, 0), 0x13u);
    EXPECT_TRUE(module.contains(read_at<void*>(linkage, 4), 1));
    EXPECT_TRUE(module.contains(read_at<void*>(linkage, 8), 1));
    // Offset 24 is left out of the zero words because it holds the pointer to the module's header,
    // checked next.
    for (std::size_t offset : {12, 16, 20, 28})
        EXPECT_EQ(read_at<std::uint32_t>(linkage, offset), 0u) << "Linkage +" << offset;
    EXPECT_EQ(read_at<const void*>(linkage, 24), &module.header());

    const void* header = &module.header();
    EXPECT_EQ(read_at<std::uint32_t>(header, 0), 610u);
    EXPECT_STREQ(read_at<const char*>(header, 4), "probe");
    // The header holds the address of the root variable, not the root itself, so one more
    // dereference is needed to reach the element.
    EXPECT_EQ(*read_at<panel::StaticImageElement**>(header, 8), module.root());
    // Covers the seven words at 12, 16 and so on up to 36. Each must point into the module's own
    // image.
    for (std::size_t offset = 12; offset <= 36; offset += 4)
        EXPECT_TRUE(module.contains(read_at<void*>(header, offset), 1)) << "header +" << offset;
    EXPECT_EQ(read_at<std::int32_t>(header, 44), 64);
    // The zero words run from 40 to 84, with 44 left out because it holds the size word checked
    // just above.
    for (std::size_t offset : {40, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84})
        EXPECT_EQ(read_at<std::uint32_t>(header, offset), 0u) << "header +" << offset;
}

// The variables are set before install and update, so the values 3.0 and -2.5 are there to be
// carried into the text element's record.
TEST_P(ProbeLifecycle, ElementFieldsStandAtTheirOffsets) {
    auto& h = gauge.host;
    h.set_variable(probe::kTextToken, 3.0);
    h.set_variable(probe::kTextSecondToken, -2.5);
    h.install(0);
    h.update();
    const auto* text = test::element_at(gauge.module, {1});
    EXPECT_EQ(read_at<std::uint32_t>(text, 0), 2u);
    EXPECT_EQ(read_at<std::int32_t>(text, 4), -1);
    EXPECT_EQ(read_at<std::int32_t>(text, 8), 5);
    EXPECT_EQ(read_at<std::int32_t>(text, 12), 40);
    EXPECT_EQ(read_at<const void*>(text, 32), &gauge.module.header());
    EXPECT_EQ(read_at<std::uint32_t>(text, 48), 0x6u);
    // The variable records in the element are 28 bytes apart, with the value 12 bytes after the
    // first word checked: 60 and 72 for the first, 88 and 100 for the second. The third fills 116
    // to 143 and is unused here, so its seven words must be zero.
    EXPECT_EQ(read_at<std::uint32_t>(text, 60), 12u);
    EXPECT_EQ(read_at<double>(text, 72), 3.0);
    EXPECT_EQ(read_at<std::uint32_t>(text, 88), 13u);
    EXPECT_EQ(read_at<double>(text, 100), -2.5);
    for (std::size_t offset = 116; offset < 144; offset += 4)
        EXPECT_EQ(read_at<std::uint32_t>(text, offset), 0u) << "third variable +" << offset;
    EXPECT_EQ(read_at<std::int32_t>(text, 192), 50);
    EXPECT_EQ(read_at<std::uint32_t>(text, 216), 0x005C5C5Cu);
    // The font name lies inside the record itself at offset 248, unlike the header's name, which
    // is reached through a pointer.
    EXPECT_STREQ(static_cast<const char*>(static_cast<const void*>(text)) + 248, "Courier New");
    EXPECT_EQ(read_at<std::uint32_t>(text, 288), 0x25u);
    EXPECT_EQ(read_at<std::uint32_t>(text, 292), 4u);

    // The failure list is made of word pairs: 1 and 3 first, then an end record whose first word
    // is 0.
    auto* failures = read_at<const std::uint32_t*>(text, 44);
    EXPECT_EQ(failures[0], 1u);
    EXPECT_EQ(failures[1], 3u);
    EXPECT_EQ(failures[2], 0u);
    EXPECT_EQ(failures[3], 2u) << "the end record carries its action";

    const auto* slider = test::element_at(gauge.module, {2, 0});
    EXPECT_EQ(read_at<std::uint32_t>(slider, 104), 14u);
    EXPECT_EQ(read_at<double>(slider, 136), -0.5);
    const auto* needle = test::element_at(gauge.module, {0});
    EXPECT_EQ(read_at<std::int32_t>(needle, 104), 20);
    EXPECT_EQ(read_at<std::uint32_t>(needle, 116), 2u);
    // Typed as a char pointer so that adding 24 moves by bytes. The two reads therefore lie 28 and
    // 32 bytes from the table's start.
    auto* table = read_at<const char*>(needle, 112);
    EXPECT_EQ(read_at<std::int32_t>(table + 24, 4), 60);
    EXPECT_EQ(read_at<double>(table + 24, 8), 1.0);
    const auto* icon = test::element_at(gauge.module, {2});
    EXPECT_EQ(read_at<std::uint32_t>(icon, 112), 3u);
    // An element list of one element is two words; the icon's holds two.
    auto* list = read_at<void* const*>(icon, 40);
    // The slider takes up the words at 0 and 1, so index 2 is the first word after it, and the
    // null there ends the list.
    EXPECT_EQ(list[0], slider);
    EXPECT_EQ(list[2], nullptr);
}

// Needs no loaded module. Kinds 0 to 4 have a size, while 5, the first number past them, and
// 0xFFFFFFFF must give 0.
TEST(ElementKinds, TheKindWordAloneDecidesTheRecordSize) {
    const std::pair<std::uint32_t, std::size_t> sizes[] = {
        {0, 80}, {1, 224}, {2, 312}, {3, 168}, {4, 136}, {5, 0}, {0xFFFFFFFF, 0}};
    for (auto [kind, size] : sizes)
        EXPECT_EQ(host::element_record_size(kind), size) << "kind " << kind;
}

struct DeliverableCase {
    const char* file;
    const char* gauge_name;
    std::int32_t size_word;
    const char* description; // null: none
    const char* product_name;
};

constexpr const char* kGaugeDescription = "Panel Gauge";

// Each test runs for every pair of module and build: four modules in two builds make eight runs.
class Deliverables : public testing::TestWithParam<std::tuple<DeliverableCase, Build>> {};

INSTANTIATE_TEST_SUITE_P(
    Modules, Deliverables,
    testing::Combine(
        testing::Values(DeliverableCase{"ORV.Barowin.gau", "ORV.Pressure", 40, kGaugeDescription,
                                        nullptr},
                        DeliverableCase{"vd_epr.gau", "VD_EPR", 57, kGaugeDescription, nullptr},
                        DeliverableCase{"vd_low_oil_press.gau", "vd_low_oil_press", 57,
                                        kGaugeDescription, nullptr},
                        DeliverableCase{"kestrum.gau", "kestrum", 100, nullptr, "kestrum"}),
        testing::Values(Build::release, Build::checked)),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in a parameter name, so
        // "ORV.Pressure" becomes "ORV_Pressure". The cast to unsigned char matters because isalnum
        // is undefined for negative values other than EOF.
        std::string name = std::get<0>(info.param).gauge_name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name + "_" + test::build_name(std::get<1>(info.param));
    });

TEST_P(Deliverables, LoadsAndAnswersTheLifecycle) {
    const auto& [deliverable, build] = GetParam();
    test::LoadedGauge gauge(test::module_file(deliverable.file, build));
    EXPECT_EQ(gauge.module.name(), deliverable.gauge_name);
    EXPECT_EQ(gauge.module.header().size_word, deliverable.size_word);
    auto& h = gauge.host;
    h.query();
    h.install();
    h.initialize();
    h.update();
    h.generate(1);
    h.draw();
    h.kill();
    // Counts calls by their first argument, so extra calls a module makes without the root do not
    // matter. The argument count is checked first because a call without arguments has no element
    // 0.
    int list_operations = 0;
    for (const HostCall& call : h.calls())
        if (call.arguments.size() >= 1 && call.arguments[0] == word(gauge.module.root()))
            ++list_operations;
    EXPECT_EQ(list_operations, 7);
    EXPECT_TRUE(h.events().empty());
}

// What the Windows loader sees of a module: exports, imports, hardening and
// size, read from the mapped image.
TEST_P(Deliverables, ImageExportsTwoRecordsImportsSystemDllsAndIsHardened) {
    const auto& [deliverable, build] = GetParam();
    host::GaugeModule module(test::module_file(deliverable.file, build));
    // A module handle is the address the image is mapped at. Relative addresses from the headers
    // can therefore be added to it directly, with no translation to file offsets.
    const auto* base = reinterpret_cast<const unsigned char*>(module.handle());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const auto& optional = nt->OptionalHeader;

    EXPECT_TRUE(optional.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
    EXPECT_TRUE(optional.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);

    const auto& export_entry = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + export_entry.VirtualAddress);
    // Equal counts of functions and names rule out a further export by ordinal alone.
    ASSERT_EQ(exports->NumberOfFunctions, 2u);
    ASSERT_EQ(exports->NumberOfNames, 2u);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    // The export name table is sorted, as the loader searches it by halves, so the two names have
    // fixed positions.
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[0]), "ImportTable");
    EXPECT_STREQ(reinterpret_cast<const char*>(base + names[1]), "Linkage");

    const std::set<std::string> system_dlls = {"KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL"};
    const auto& import_entry = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The import table carries no count. It ends at a descriptor whose Name is 0.
    for (const auto* import =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + import_entry.VirtualAddress);
         import->Name != 0; ++import) {
        std::string dll = reinterpret_cast<const char*>(base + import->Name);
        // DLL names are matched by Windows without regard to case, so they are raised to capitals
        // before the lookup in the set.
        for (char& c : dll)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(system_dlls.count(dll)) << "imports " << dll;
    }

    const auto* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const DWORD flags = section->Characteristics;
        EXPECT_FALSE((flags & IMAGE_SCN_MEM_WRITE) && (flags & IMAGE_SCN_MEM_EXECUTE))
            << "section " << std::string(reinterpret_cast<const char*>(section->Name), 8)
            << " is writable and executable";
    }
}

// The name text is writable static data, like the records it stands with.
TEST_P(Deliverables, NameLiesInWritableData) {
    const auto& [deliverable, build] = GetParam();
    host::GaugeModule module(test::module_file(deliverable.file, build));
    const auto* base = reinterpret_cast<const unsigned char*>(module.handle());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const std::uint32_t name = module.relative_address(module.header().name);
    const auto* section = IMAGE_FIRST_SECTION(nt);
    const IMAGE_SECTION_HEADER* holder = nullptr;
    // The first comparison keeps the unsigned subtraction from wrapping for a name below the
    // section. With a section at 0x3000 of size 0x200, addresses 0x3000 to 0x31FF match.
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
        if (name >= section->VirtualAddress &&
            name - section->VirtualAddress < section->Misc.VirtualSize)
            holder = section;
    ASSERT_NE(holder, nullptr) << "the name lies in no section";
    EXPECT_TRUE(holder->Characteristics & IMAGE_SCN_MEM_WRITE)
        << "the name lies in " << std::string(reinterpret_cast<const char*>(holder->Name), 8)
        << ", which is not writable";
}

// The running total travels through the enumeration as an integer and is cast back to a pointer
// here. Returning TRUE keeps the enumeration going; FALSE would stop it after the first resource.
BOOL CALLBACK add_resource_size(HMODULE handle, LPCWSTR type, LPWSTR name, LONG_PTR total) {
    *reinterpret_cast<std::uintmax_t*>(total) +=
        SizeofResource(handle, FindResourceW(handle, name, type));
    return TRUE;
}

// The version record: 1.0.0.0 and the module's description or product name.
TEST_P(Deliverables, CarriesItsVersionRecord) {
    const auto& [deliverable, build] = GetParam();
    const std::string file = test::module_file(deliverable.file, build).string();
    DWORD ignored = 0;
    // The size call returns 0 for a file without a version record, which leaves the vector empty
    // and ends the test at the next line.
    std::vector<char> record(GetFileVersionInfoSizeA(file.c_str(), &ignored));
    ASSERT_FALSE(record.empty());
    ASSERT_TRUE(
        GetFileVersionInfoA(file.c_str(), 0, static_cast<DWORD>(record.size()), record.data()));
    // VerQueryValueA sets this to point into the record buffer, so it is valid only as long as
    // that vector lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half of the version packs two 16-bit numbers: 0x00010000 is 1 and 0, and the lower half
    // of 0 adds .0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    // Looks up one string in the table for US English in Unicode. An absent or empty string gives
    // "(none)", the same text that stands for a null in DeliverableCase.
    auto text = [&](const char* name) -> std::string {
        char* value = nullptr;
        UINT size = 0;
        const std::string path = std::string("\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueA(record.data(), path.c_str(), reinterpret_cast<void**>(&value), &size) ||
            size == 0)
            return "(none)";
        return value;
    };
    EXPECT_EQ(text("FileVersion"), "1.0.0.0");
    EXPECT_EQ(text("ProductVersion"), "1.0.0.0");
    EXPECT_EQ(text("FileDescription"),
              deliverable.description ? deliverable.description : "(none)");
    EXPECT_EQ(text("ProductName"), deliverable.product_name ? deliverable.product_name : "(none)");
}

// A module adds at most 20 KiB beyond the bytes of its bitmap resources.
TEST_P(Deliverables, ReleaseModuleIsLean) {
    const auto& [deliverable, build] = GetParam();
    if (build != Build::release)
        GTEST_SKIP() << "the checked build carries its checks";
    const auto file = test::module_file(deliverable.file, build);
    host::GaugeModule module(file);
    // Only the bitmaps' data is summed, so their resource directory entries and any padding in the
    // file count towards the module's 20480 bytes.
    std::uintmax_t bitmap_bytes = 0;
    EnumResourceNamesW(module.handle(), MAKEINTRESOURCEW(2) /* RT_BITMAP */, add_resource_size,
                       reinterpret_cast<LONG_PTR>(&bitmap_bytes));
    EXPECT_LE(std::filesystem::file_size(file) - bitmap_bytes, 20u * 1024u);
}

} // namespace
