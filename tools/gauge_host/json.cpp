#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace gauge_tool {

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string number_text(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

Value& Value::push(Value item) {
    items_.push_back(std::move(item));
    return items_.back();
}

Value& Value::set(const std::string& key, Value item) {
    for (auto& member : members_)
        if (member.first == key)
            return member.second = std::move(item);
    members_.emplace_back(key, std::move(item));
    return members_.back().second;
}

namespace {

void write_json_string(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

} // namespace

std::string Value::scalar_text() const {
    switch (type_) {
    case Type::null:
        return "none";
    case Type::boolean:
        return integer_ ? "yes" : "no";
    case Type::integer:
        return std::to_string(integer_);
    case Type::number:
        return number_text(number_);
    case Type::string:
        return text_;
    default:
        return {};
    }
}

void Value::write_json(std::string& out) const {
    switch (type_) {
    case Type::null:
        out += "null";
        break;
    case Type::boolean:
        out += integer_ ? "true" : "false";
        break;
    case Type::integer:
        out += std::to_string(integer_);
        break;
    case Type::number:
        // JSON has no NaN or infinities: those become strings.
        if (std::isfinite(number_))
            out += number_text(number_);
        else
            write_json_string(out, number_text(number_));
        break;
    case Type::string:
        write_json_string(out, text_);
        break;
    case Type::array:
        out += '[';
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (i)
                out += ',';
            items_[i].write_json(out);
        }
        out += ']';
        break;
    case Type::object:
        out += '{';
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (i)
                out += ',';
            write_json_string(out, members_[i].first);
            out += ':';
            members_[i].second.write_json(out);
        }
        out += '}';
        break;
    }
}

std::string Value::json() const {
    std::string out;
    write_json(out);
    return out + '\n';
}

// Objects as "key: value" lines, arrays of scalars on one line, arrays of
// objects as "-" items, nested by two spaces.
void Value::write_text(std::string& out, int indent, bool in_list) const {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    if (type_ == Type::object) {
        bool first = true;
        for (const auto& [key, member] : members_) {
            out += (first && in_list) ? "" : pad;
            first = false;
            out += key + ":";
            if (member.is_scalar() ||
                (member.type_ == Type::array &&
                 std::all_of(member.items_.begin(), member.items_.end(),
                             [](const Value& item) { return item.is_scalar(); }))) {
                out += ' ';
                member.write_text(out, 0, false);
                out += '\n';
            } else if (member.type_ == Type::array && member.items_.empty()) {
                out += " none\n";
            } else {
                out += '\n';
                member.write_text(out, indent + 2, false);
            }
        }
        return;
    }
    if (type_ == Type::array) {
        if (std::all_of(items_.begin(), items_.end(),
                        [](const Value& item) { return item.is_scalar(); })) {
            if (items_.empty())
                out += "none";
            for (std::size_t i = 0; i < items_.size(); ++i)
                out += (i ? ", " : "") + items_[i].scalar_text();
            return;
        }
        for (const Value& item : items_) {
            out += pad + "- ";
            if (item.is_scalar())
                out += item.scalar_text() + '\n';
            else
                item.write_text(out, indent + 2, true);
        }
        return;
    }
    out += scalar_text();
}

std::string Value::text() const {
    std::string out;
    write_text(out, 0, false);
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

} // namespace gauge_tool
