/*
 * Builds Value trees from JSON text, and compares and describes them. parse_value runs one Reader
 * over the text. parse_any looks at the next non-whitespace byte and either calls the reader's
 * scalar readers or walks an array or object with enter, next_element or next_key and read_colon,
 * end_array or end_object, then leave. After the top value, end() must succeed. Object members
 * pass through Value::object, which sorts them by name and keeps the last of a repeated name, so
 * find can binary-search them.
 */
#include "json/value.h"

#include <algorithm>
#include <cmath>

namespace mv::json {

Value Value::object(std::vector<Member> members) {
    // The sort must be stable so that repeated names stay in input order and the merge below keeps
    // the one written last; {"b":1,"a":2,"b":3} becomes a:2, b:3.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    Value v;
    v.kind_ = Kind::object;
    for (auto& m : members) {
        // After the sort, equal names sit next to each other, so comparing with the last kept
        // member is enough to fold repeats.
        if (!v.members_.empty() && v.members_.back().first == m.first) v.members_.back().second = std::move(m.second);
        else v.members_.push_back(std::move(m));
    }
    return v;
}

const Value* Value::find(std::string_view name) const {
    // Binary search over members_ as object() left it sorted; every non-object Value has an empty
    // members_, so the search finds nothing there.
    auto it = std::lower_bound(members_.begin(), members_.end(), name,
                               [](const Member& m, std::string_view n) { return std::string_view(m.first) < n; });
    return it != members_.end() && it->first == name ? &it->second : nullptr;
}

bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::null: return true;
        case Kind::boolean: return bool_ == other.bool_;
        case Kind::number:
            // Numbers of different classes are never equal: 1 read as u64 differs from 1.0 read as
            // f64.
            if (number_.kind != other.number_.kind) return false;
            switch (number_.kind) {
                case Number::Kind::u64: return number_.u == other.number_.u;
                case Number::Kind::i64: return number_.i == other.number_.i;
                case Number::Kind::f64:
                    // == alone treats 0.0 and -0.0 as equal; comparing the sign bit as well keeps
                    // minus zero apart.
                    return number_.f == other.number_.f && std::signbit(number_.f) == std::signbit(other.number_.f);
            }
            return false;
        case Kind::string: return string_ == other.string_;
        case Kind::array: return array_ == other.array_;
        case Kind::object: return members_ == other.members_;
    }
    return false;
}

// Scalars are described with their content, arrays and objects only by their kind.
std::string describe(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::null: return std::string(kFoundNull);
        case Value::Kind::boolean: return found_bool(value.as_bool());
        case Value::Kind::number: return found_number(value.number());
        case Value::Kind::string: return found_string(value.string());
        case Value::Kind::array: return std::string(kFoundSequence);
        case Value::Kind::object: return std::string(kFoundMap);
    }
    return {};
}

namespace {

// Nesting is bounded by the reader's budget (127 levels), so recursion depth is too.
Result<Value> parse_any(Reader& reader) {
    // No byte left means the text ended where a value was due, as in "[1," or an empty text.
    const auto peek = reader.peek_ws();
    if (!peek) return reader.error_next("EOF while parsing a value");
    switch (*peek) {
        case 'n': {
            if (auto s = reader.read_null(); !s) return Error{s.error()};
            return Value();
        }
        case 't':
        case 'f': {
            auto b = reader.read_bool();
            if (!b) return Error{b.error()};
            return Value(*b);
        }
        case '"': {
            auto s = reader.read_string();
            if (!s) return Error{s.error()};
            return Value(std::move(*s));
        }
        case '[': {
            // The level is taken while the reader still stands on the bracket, so a depth error
            // points at it, and it is given back only after the closing bracket is read.
            if (auto s = reader.enter(); !s) return Error{s.error()};
            reader.eat();
            std::vector<Value> elements;
            bool first = true;
            for (;;) {
                auto more = reader.next_element(first);
                if (!more) return Error{more.error()};
                // false leaves the reader on the "]", which end_array consumes.
                if (!*more) break;
                auto element = parse_any(reader);
                if (!element) return element;
                elements.push_back(std::move(*element));
            }
            if (auto s = reader.end_array(); !s) return Error{s.error()};
            reader.leave();
            return Value(std::move(elements));
        }
        case '{': {
            if (auto s = reader.enter(); !s) return Error{s.error()};
            reader.eat();
            std::vector<Value::Member> members;
            bool first = true;
            for (;;) {
                auto key = reader.next_key(first);
                if (!key) return Error{key.error()};
                if (!*key) break;
                if (auto s = reader.read_colon(); !s) return Error{s.error()};
                auto member = parse_any(reader);
                if (!member) return member;
                // Members are collected in input order, repeats included; Value::object sorts and
                // folds them.
                members.emplace_back(std::move(**key), std::move(*member));
            }
            if (auto s = reader.end_object(); !s) return Error{s.error()};
            reader.leave();
            return Value::object(std::move(members));
        }
        default:
            // Only "-" or a digit can open a number; anything else, such as "}" or "+1", is
            // reported at that byte.
            if (*peek == '-' || (*peek >= '0' && *peek <= '9')) {
                auto n = reader.read_number();
                if (!n) return Error{n.error()};
                return Value(*n);
            }
            return reader.error_next("expected value");
    }
}

}  // namespace

Result<Value> parse_value(std::string_view text) {
    Reader reader(text);
    auto value = parse_any(reader);
    if (!value) return value;
    // A second value or any other non-whitespace after the first, as in "1 2", fails here.
    if (auto s = reader.end(); !s) return Error{s.error()};
    return value;
}

}  // namespace mv::json
