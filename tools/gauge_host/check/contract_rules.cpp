// What the contract asks of the records beyond what the host needs to walk
// them, the values this family of modules keeps (the root's place, the
// version resource), and the library entry point's answer to thread notices.
#include <windows.h>

#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "element_kinds.h"
#include "errors.h"
#include "gauge_host.h"
#include "hex.h"
#include "rule_parts.h"

namespace gauge_tool::check {

// Walks the whole element tree once. Each element is held against the module's header and then
// against the rules of its own kind, and every breach becomes a finding, so one bad element does
// not hide the next.
void check_elements(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    // A header with a problem gives no root to start from, so the tree is walked only when the
    // header is whole.
    if (!gauge || !gauge->module.header_problem().empty())
        return;
    const host::GaugeModule& module = gauge->module;
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    // places runs parallel to nodes: places[i] is the text that tells the reader where nodes[i]
    // is.
    const std::vector<std::string> places = element_places(module, nodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const panel::ElementHeader& element = nodes[i].checked();
        // Compared by address, not by content: an equal copy of the header elsewhere in memory is
        // still a finding.
        if (element.gauge_header != &module.header())
            context.add(places[i], "it names the gauge header at " +
                                       host::hex(element.gauge_header) +
                                       ", not the module's own at " +
                                       host::hex(module.relative_address(&module.header())));
        // A kind may have no contract_problems function; its elements then pass with the header
        // comparison alone.
        if (const auto problems_of = host::element_kind(element.kind).contract_problems)
            for (const std::string& problem : problems_of(element))
                context.add(places[i], problem);
    }
}

// Takes the first node of the tree as the root and tests each fixed value by itself, so a root
// that is wrong in several ways gives several findings.
void check_root_placement(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge || !gauge->module.header_problem().empty())
        return;
    const std::vector<host::TreeNode> nodes = tree_of(gauge->module);
    // front() below needs at least one node.
    if (nodes.empty())
        return;
    const panel::ElementHeader& root = nodes.front().checked();
    const std::string where = element_place(gauge->module, nodes.front(), "root");
    if (root.position.x != 0 || root.position.y != 0)
        context.add(where, "the root lies at (" + std::to_string(root.position.x) + ", " +
                               std::to_string(root.position.y) + "), not at (0, 0)");
    if (root.offset.x != 0 || root.offset.y != 0)
        context.add(where, "the root's offset is (" + std::to_string(root.offset.x) + ", " +
                               std::to_string(root.offset.y) + "), not (0, 0)");
    if (root.bitmap_id != panel::kBackgroundBitmapId)
        context.add(where, "the root shows bitmap " + std::to_string(root.bitmap_id) + ", not " +
                               std::to_string(panel::kBackgroundBitmapId));
    if (root.failure_list)
        context.add(where, "the root has a failure list");
}

namespace {

// One block of a version resource: a key, a value and the blocks inside.
struct VersionBlock {
    std::string key;
    // A view into the resource's bytes, not a copy: a block must not outlive the bytes it was read
    // from.
    std::span<const unsigned char> value;
    // True when the block's type word is 1; the value's length is then counted in 16-bit units
    // instead of bytes.
    bool text;
    std::vector<VersionBlock> children;
};

// Reads a little-endian word, so BD 04 gives 0x04BD. It checks no bounds: the caller makes sure
// that at + 1 lies inside the bytes.
std::uint16_t word_at(std::span<const unsigned char> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays. Offsets count from the start of the
// resource, which is why read_block passes a start offset and not a subspan.
std::size_t aligned(std::size_t at) {
    return (at + 3) & ~std::size_t{3};
}

// UTF-16 text up to its end or the end of the bytes, as narrow text
// (anything beyond ASCII as '?').
std::string narrow_text(std::span<const unsigned char> bytes, std::size_t* length = nullptr) {
    std::string text;
    std::size_t at = 0;
    // Stops while a whole unit is still left, so an odd last byte is ignored.
    for (; at + 1 < bytes.size(); at += 2) {
        const std::uint16_t c = word_at(bytes, at);
        if (c == 0)
            break;
        text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    // The length in bytes with the terminator: "AB" and its 0 give 6. Without a terminator it
    // comes out past the end of the bytes, which makes read_block refuse the block.
    if (length)
        *length = at + 2;
    return text;
}

// The block at `at`, its children read to a bounded depth; none for bytes
// that do not hold one.
std::optional<VersionBlock> read_block(std::span<const unsigned char> bytes, std::size_t at,
                                       int depth = 0) {
    // The bound on depth keeps nested blocks from exhausting the stack. Root, StringFileInfo,
    // string table and string use depths 0 to 3. The 6 bytes are the three header words read next.
    if (depth > 4 || at + 6 > bytes.size())
        return std::nullopt;
    const std::size_t length = word_at(bytes, at);
    const std::size_t value_length = word_at(bytes, at + 2);
    const bool text = word_at(bytes, at + 4) == 1;
    const std::size_t end = at + length;
    // A length below 6 would make end - at - 6 wrap around in the key's subspan.
    if (length < 6 || end > bytes.size())
        return std::nullopt;
    VersionBlock block{.text = text};
    std::size_t key_length = 0;
    block.key = narrow_text(bytes.subspan(at + 6, end - at - 6), &key_length);
    // For the root at 0, "VS_VERSION_INFO" takes 32 bytes with its terminator, so 6 + 32 = 38 and
    // the value starts at 40.
    std::size_t value_at = aligned(at + 6 + key_length);
    const std::size_t value_bytes = text ? 2 * value_length : value_length;
    // The order matters: end - value_at is only meaningful once value_at is known not to pass end.
    if (value_at > end || value_bytes > end - value_at)
        return std::nullopt;
    block.value = bytes.subspan(value_at, value_bytes);
    // Children follow the value, each on a 4-byte boundary, and one is tried only while its header
    // fits before the parent's end.
    for (std::size_t child = aligned(value_at + value_bytes); child + 6 <= end;) {
        const std::size_t child_length = word_at(bytes, child);
        // Cutting the bytes at end keeps a child inside its parent, while its offsets still count
        // from the resource's start.
        std::optional<VersionBlock> inner = read_block(bytes.first(end), child, depth + 1);
        // A malformed child ends the list, but the block keeps the children read before it. A
        // block that was read is at least 6 bytes long, so the loop moves forward each time.
        if (!inner || child_length == 0)
            break;
        block.children.push_back(std::move(*inner));
        child = aligned(child + child_length);
    }
    return block;
}

std::string version_text(std::uint32_t most, std::uint32_t least) {
    return std::to_string(most >> 16) + "." + std::to_string(most & 0xFFFF) + "." +
           std::to_string(least >> 16) + "." + std::to_string(least & 0xFFFF);
}

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr WORD kVersionResourceType = 16; // RT_VERSION
constexpr WORD kVersionResourceId = 1;    // VS_VERSION_INFO

} // namespace

void check_version(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    const auto bytes = gauge->module.resource_bytes(kVersionResourceType, kVersionResourceId);
    if (!bytes) {
        context.add("version resource", "the module has no version resource");
        return;
    }
    const std::optional<VersionBlock> root = read_block(*bytes, 0);
    // 24 bytes are the six 32-bit words copied into fixed below.
    if (!root || root->key != "VS_VERSION_INFO" || root->value.size() < 24) {
        context.add("version resource", "the version resource holds no fixed version record");
        return;
    }
    std::uint32_t fixed[6];
    // Copied because a byte span promises no alignment for 32-bit reads.
    std::memcpy(fixed, root->value.data(), sizeof fixed);
    const std::string wanted = "1.0.0.0";
    // Without the signature the other words mean nothing, so the versions are compared only when
    // it is there. The strings are checked either way.
    if (fixed[0] != kFixedSignature) {
        context.add("version resource", "the fixed version record has no signature");
    } else {
        if (const std::string file = version_text(fixed[2], fixed[3]); file != wanted)
            context.add("version resource", "the file version is " + file + ", not " + wanted);
        if (const std::string product = version_text(fixed[4], fixed[5]); product != wanted)
            context.add("version resource",
                        "the product version is " + product + ", not " + wanted);
    }
    // The strings of the first string table.
    std::map<std::string, std::string> strings;
    // If a key occurs twice, the later value replaces the earlier one.
    for (const VersionBlock& info : root->children)
        if (info.key == "StringFileInfo" && !info.children.empty())
            for (const VersionBlock& string : info.children.front().children)
                strings[string.key] = narrow_text(string.value);
    // A missing version string is no finding; only one that is present and differs is.
    for (const char* key : {"FileVersion", "ProductVersion"})
        if (const auto found = strings.find(key); found != strings.end() && found->second != wanted)
            context.add("version resource", std::string("its ") + key + " string reads \"" +
                                                found->second + "\", not \"" + wanted + "\"");
    const auto description = strings.find("FileDescription");
    const auto product = strings.find("ProductName");
    const std::string name = gauge->module.header_problem().empty() ? gauge->module.name() : "";
    // A description decides alone, even when the product name is right. The product name counts
    // only where there is no description.
    if (description != strings.end()) {
        if (description->second != "Panel Gauge")
            context.add("version resource", "its description reads \"" + description->second +
                                                "\", not \"Panel Gauge\"");
    } else if (product == strings.end() || product->second != name) {
        context.add("version resource",
                    "it has neither the description \"Panel Gauge\" nor the gauge's name \"" +
                        name + "\" as product name");
    }
}

// The runtime's entry point, which hands every notice to the module's part
// of it; the loader ignores what it answers to a thread notice, so only a
// call of its own tells. This thread ends attached, as it began.
void check_entry_notices(RuleContext& context) {
    host::LoadedGauge* gauge = context.gauge();
    if (!gauge)
        return;
    const HMODULE module = gauge->module.handle();
    // A module's handle is the address its image is mapped at, so the headers can be read from
    // there.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        reinterpret_cast<const unsigned char*>(module) + dos->e_lfanew);
    if (nt->OptionalHeader.AddressOfEntryPoint == 0)
        return; // no entry point: nothing refuses
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, void*);
    // The entry point is stored relative to the image's base.
    const auto entry = reinterpret_cast<Entry>(reinterpret_cast<std::uintptr_t>(module) +
                                               nt->OptionalHeader.AddressOfEntryPoint);
    // Detach comes before attach, so that the pair leaves the thread attached.
    const struct {
        DWORD reason;
        const char* name;
    } notices[] = {{DLL_THREAD_DETACH, "thread-detach"}, {DLL_THREAD_ATTACH, "thread-attach"}};
    for (const auto& [reason, name] : notices) {
        try {
            const BOOL answer =
                gauge->host.run_module_code(host::Callee{"library entry point"}, entry, module,
                                            reason, static_cast<void*>(nullptr));
            // A refusal does not end the loop: after a refused detach the attach notice is still
            // sent.
            if (!answer)
                context.add("library entry point",
                            std::string("it refused the ") + name + " notice (returned 0)");
        } catch (const host::ModuleFault& fault) {
            context.add("library entry point",
                        std::string("the ") + name + " notice: " + fault.what());
            return;
        }
    }
}

} // namespace gauge_tool::check
