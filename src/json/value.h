#pragma once
// A parsed JSON value, as the command bridge hands the page's arguments to the decoders: members of
// an object are held once each, in ascending byte order of their names (a repeated name keeps its
// last value), and every number keeps the class the reader gave it (minus zero is a double).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "util/result.h"

namespace mv::json {

class Value {
public:
    enum class Kind { null, boolean, number, string, array, object };
    using Member = std::pair<std::string, Value>;

    Value() = default;  // null
    explicit Value(bool b) : kind_(Kind::boolean), bool_(b) {}
    explicit Value(Number n) : kind_(Kind::number), number_(n) {}
    explicit Value(std::string s) : kind_(Kind::string), string_(std::move(s)) {}
    explicit Value(const char* s) : Value(std::string(s)) {}
    explicit Value(std::vector<Value> elements) : kind_(Kind::array), array_(std::move(elements)) {}
    // Members in any order, names may repeat: they are put in byte order and the last one of a
    // name wins.
    static Value object(std::vector<Member> members);

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::null; }
    bool as_bool() const { return bool_; }
    const Number& number() const { return number_; }
    const std::string& string() const { return string_; }
    const std::vector<Value>& elements() const { return array_; }
    const std::vector<Member>& members() const { return members_; }
    // The member of that name, or nullptr (also when this is not an object).
    const Value* find(std::string_view name) const;

    bool operator==(const Value& other) const;

private:
    Kind kind_ = Kind::null;
    bool bool_ = false;
    Number number_;
    std::string string_;
    std::vector<Value> array_;
    std::vector<Member> members_;
};

// How a value is named in "invalid type" messages: null, boolean `true`, integer `5`, ...
std::string describe(const Value& value);

// One whole JSON text (nothing but whitespace after it). Syntax errors carry their position.
Result<Value> parse_value(std::string_view text);

}  // namespace mv::json
