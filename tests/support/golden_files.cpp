/*
 * Makes a module's info comparable between machines and builds, and words how it differs from a
 * stored copy. golden_info parses the JSON, drops what varies and replaces addresses by labels;
 * golden_text lays the result out for a file; golden_differences compares two such values. The
 * ordered JSON type keeps members in the order of the text, so labels and layout follow that
 * order, while the comparison takes the plain type, whose sorted members make order irrelevant.
 */
#include "golden_files.h"

#include <algorithm>
#include <map>

namespace test {

using Json = nlohmann::ordered_json;

std::filesystem::path golden_file(std::string_view module_file_name) {
    return std::filesystem::path(GOLDEN_DIR) /
           std::filesystem::path(module_file_name).replace_extension(".json");
}

namespace {

// Addresses are numbered in the order they are met, and labels is shared by the whole walk, so
// equal addresses stay recognisably equal: "+0x10", "+0x20", "+0x10" become "address 1", "address
// 2", "address 1".
void leave_out_machine_and_build(Json& value, std::map<std::string, std::string>& labels) {
    if (value.is_object()) {
        value.erase("drawn_with");
        for (auto& [key, member] : value.items())
            leave_out_machine_and_build(member, labels);
    } else if (value.is_array()) {
        for (Json& item : value)
            leave_out_machine_and_build(item, labels);
    } else if (value.is_string() && value.get_ref<const std::string&>().starts_with("+0x")) {
        const std::string address = value.get<std::string>();
        const auto found = labels.find(address);
        value = found != labels.end()
                    ? found->second
                    : labels.emplace(address, "address " + std::to_string(labels.size() + 1))
                          .first->second;
    }
}

// Objects and arrays with nested items get one item a line, two spaces deeper; arrays of plain
// values stay on one line. The caller has already written the start of the line, and no newline
// follows the value.
void write_value(std::string& out, const Json& value, int indent) {
    const std::string pad(static_cast<std::size_t>(indent) + 2, ' ');
    const std::string close(static_cast<std::size_t>(indent), ' ');
    if (value.is_object() && !value.empty()) {
        out += "{\n";
        std::size_t i = 0;
        for (const auto& [key, member] : value.items()) {
            out += pad + Json(key).dump() + ": ";
            write_value(out, member, indent + 2);
            out += ++i < value.size() ? ",\n" : "\n";
        }
        out += close + "}";
    } else if (value.is_array() && !value.empty() &&
               std::any_of(value.begin(), value.end(),
                           [](const Json& item) { return item.is_structured(); })) {
        out += "[\n";
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += pad;
            write_value(out, value[i], indent + 2);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        out += close + "]";
    } else if (value.is_array()) {
        out += "[";
        for (std::size_t i = 0; i < value.size(); ++i)
            out += (i ? ", " : "") + value[i].dump();
        out += "]";
    } else {
        out += value.dump();
    }
}

} // namespace

Json golden_info(const std::string& info_json) {
    Json info = Json::parse(info_json);
    info.erase("file");
    std::map<std::string, std::string> labels;
    leave_out_machine_and_build(info, labels);
    return info;
}

std::string golden_text(const Json& value) {
    std::string out;
    write_value(out, value, 0);
    return out + '\n';
}

std::string golden_differences(const nlohmann::json& golden, const nlohmann::json& now) {
    std::string out;
    // The patch writes an added item's path as "/-", without an index. Counting them gives one:
    // two items added to an array of three are reported as 3 and 4.
    std::map<std::string, std::size_t> appended; // per array: items added at its end
    for (const nlohmann::json& change : nlohmann::json::diff(golden, now)) {
        std::string path = change["path"].get<std::string>();
        const std::string op = change["op"].get<std::string>();
        const nlohmann::json::json_pointer pointer(path);
        if (path.ends_with("/-")) { // an item past the array's end: name its index
            const std::string array = pointer.parent_pointer().to_string();
            path = array + "/" +
                   std::to_string(golden.at(pointer.parent_pointer()).size() + appended[array]++);
        }
        out += (path.empty() ? "/" : path) + ": ";
        if (op == "replace")
            out += golden.at(pointer).dump() + " in the golden file, " + change["value"].dump() +
                   " now";
        else if (op == "remove")
            out += golden.at(pointer).dump() + " in the golden file, missing now";
        else
            out += "not in the golden file, " + change["value"].dump() + " now";
        out += '\n';
    }
    return out;
}

} // namespace test
