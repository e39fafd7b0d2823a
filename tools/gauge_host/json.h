// A small document model for the tool's reports, printed either as JSON or
// as indented readable text, so that both outputs come from one description.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gauge_tool {

class Value {
  public:
    enum class Type { null, boolean, integer, number, string, array, object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : type_(Type::boolean), integer_(value) {}
    Value(int value) : type_(Type::integer), integer_(value) {}
    Value(std::int64_t value) : type_(Type::integer), integer_(value) {}
    Value(std::uint32_t value) : type_(Type::integer), integer_(value) {}
    Value(double value) : type_(Type::number), number_(value) {}
    Value(std::string value) : type_(Type::string), text_(std::move(value)) {}
    Value(const char* value) : type_(Type::string), text_(value) {}

    static Value array() { return Value(Type::array); }
    static Value object() { return Value(Type::object); }

    // Appends to an array.
    Value& push(Value item);
    // Sets a member of an object, keeping the order of first setting.
    Value& set(const std::string& key, Value item);

    std::string json() const;
    std::string text() const;

  private:
    explicit Value(Type type) : type_(type) {}
    void write_json(std::string& out) const;
    void write_text(std::string& out, int indent, bool in_list) const;
    bool is_scalar() const { return type_ != Type::array && type_ != Type::object; }
    std::string scalar_text() const;

    Type type_ = Type::null;
    std::int64_t integer_ = 0;
    double number_ = 0;
    std::string text_;
    std::vector<Value> items_;
    std::vector<std::pair<std::string, Value>> members_;
};

// "0x1A2B", or with at least `digits` digits: "0x00F0F0F0".
std::string hex(std::uint32_t value, int digits = 0);
// The shortest text that reads back as the same double; "nan", "inf", "-inf".
std::string number_text(double value);

} // namespace gauge_tool
