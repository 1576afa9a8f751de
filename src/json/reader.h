#pragma once
// A strict JSON pull reader over one text, with the line and column of every fault. The settings
// decoders walk the file with it in one pass; parse_value (json/value.h) builds page values with it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace mv::json {

// A number as the reader classifies it: an integer 0..2^64-1, an integer -2^63..-1, or else a
// double (written with a fraction or exponent, an integer beyond both ranges, or minus zero).
struct Number {
    enum class Kind { u64, i64, f64 };
    Kind kind = Kind::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;

    static Number of_u64(std::uint64_t v) { return Number{Kind::u64, v, 0, 0.0}; }
    static Number of_i64(std::int64_t v) { return Number{Kind::i64, 0, v, 0.0}; }
    static Number of_f64(double v) { return Number{Kind::f64, 0, 0, v}; }
};

// How a found value is named inside "invalid type: {}, expected {}" and "invalid value: ...".
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
std::string found_bool(bool value);               // boolean `true`
std::string found_number(const Number& number);   // integer `-5`, floating point `60.0`
std::string found_string(std::string_view text);  // string "a\"b"
// A double in its shortest round-trip digits: plain with ".0" on whole values from 1e-5 up to below
// 1e16 ("60.0", "0.00001"), otherwise "1e39", "1.5e-7" (no "+" on the exponent).
std::string format_f64(double value);

// The messages a reader or a decoder puts in its errors.
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Skips whitespace (space, tab, line feed, carriage return) and looks at the next byte.
    std::optional<char> peek_ws();
    void eat() { ++pos_; }

    // "{message} at line {} column {}". error_here counts the column up to the last byte consumed,
    // error_next up to and including the byte last looked at (the one that breaks the syntax).
    Error error_here(std::string_view message) const;
    Error error_next(std::string_view message) const;

    // Scalars; each starts at the value's first byte (whitespace already skipped).
    Result<std::string> read_string();
    Result<Number> read_number();
    Result<bool> read_bool();
    Status read_null();

    // Skips one whole value of any depth, checking its syntax, without using the nesting budget.
    Status skip_value();

    // The nesting budget: every array or object a caller enters takes one level of 127.
    // Called while standing on the "[" or "{", before eating it.
    Status enter();
    void leave() { ++remaining_depth_; }

    // Array walk after the "[": true when an element follows (the reader stands on it), false
    // at the "]", which is left for end_array.
    Result<bool> next_element(bool& first);
    // Object walk after the "{": the next member name, or nothing at the "}" (left for
    // end_object). read_colon comes between the name and the value.
    Result<std::optional<std::string>> next_key(bool& first);
    Status read_colon();
    // Close the array or object whose elements the caller has stopped reading.
    Status end_array();
    Status end_object();
    // After the document: only whitespace may follow.
    Status end();

    // The "invalid type" error for the value ahead, whose kind the caller did not expect. Scalars
    // are read to describe them (their own syntax faults win); "[" and "{" are not consumed.
    Error invalid_type(std::string_view expected);

    std::size_t offset() const { return pos_; }

private:
    Error error_at(std::size_t index, std::string_view message) const;
    Status scan_string(std::string* out);
    Status read_hex4(std::uint32_t& value);
    Status read_literal(std::string_view rest);
    Result<Number> scan_number(bool classify);

    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_depth_ = 128;
};

}  // namespace mv::json
