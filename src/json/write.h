#pragma once
// Pieces of JSON text shared by every writer of the program (settings file, command results).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv::json {

// A JSON string: \" and \\ escaped, \b \t \n \f \r for those controls, \u00XX (lower-case hex)
// for the other controls below 0x20; everything else, "/" and non-ASCII included, as it is. Bytes
// that are not UTF-8 are written as U+FFFD, each ill-formed sequence as one.
void append_string(std::string& out, std::string_view text);
void append_u64(std::string& out, std::uint64_t value);
inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_optional_string(std::string& out, const std::optional<std::string>& text);
// A 32-bit float in its shortest round-trip digits: plain notation for decimal exponents -6..12
// ("1.0", "0.8", "0.000001"), otherwise "1e-7", "1.5e+13"; NaN and infinities as null.
void append_f32(std::string& out, float value);

// The shortest digits that read back as the same value, without trailing zeros, and the decimal
// exponent of the first digit: |value| = d.ddd x 10^exponent. For finite values only.
struct DecimalDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};
DecimalDigits shortest_digits(float value);
DecimalDigits shortest_digits(double value);

// Builds one JSON document in either layout. Compact: no whitespace outside texts. Pretty: each
// member or element on its own line, indented two spaces per level, ": " after keys, empty
// containers as "{}" / "[]", no final line break.
class Writer {
public:
    enum class Layout { compact, pretty };

    explicit Writer(Layout layout);
    // Room for a document of about this many bytes, so that a long one is not copied as it grows.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);  // the next value belongs to this key

    void value_string(std::string_view text);
    void value_optional_string(const std::optional<std::string>& text);
    void value_null();
    void value_u64(std::uint64_t value);
    void value_bool(bool value);
    void value_f32(float value);

    // key() followed by the value.
    void field_string(std::string_view name, std::string_view text);
    void field_optional_string(std::string_view name, const std::optional<std::string>& text);
    void field_u64(std::string_view name, std::uint64_t value);
    void field_bool(std::string_view name, bool value);
    void field_f32(std::string_view name, float value);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void start_item();  // the comma and line break ahead of a member or element
    void open(char bracket);
    void close(char bracket);

    Layout layout_;
    std::string out_;
    std::vector<std::size_t> counts_;  // items written so far at each open level
    bool after_key_ = false;
};

}  // namespace mv::json
