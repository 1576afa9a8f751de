#include "json/reader.h"

#include "json/write.h"
#include "util/utf8.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

// Details the reader fixes for itself, kept the same everywhere (tests pin each of them):
// - Columns: a syntax fault counts the column through the byte that breaks the syntax (the byte
//   looked at, or the byte just consumed when the reader had to take it to know); a fault the
//   decoders raise counts through the last byte consumed. "invalid length" for a short positional
//   record is raised after its "]" is consumed, like "missing field" after the "}".
// - A "[" or "{" found where a scalar or another kind of container was expected is not consumed:
//   "invalid type: sequence, ..." points at the byte before it.
// - Found numbers are written by format_f64: plain from 1e-5 up to below 1e16, otherwise with an
//   exponent and no "+" ("1e39", "1e-7", "1.5e300").
// - Surrogate escapes in a string that is read: a lone trailing surrogate (\uDC00-\uDFFF) is
//   "invalid unicode code point"; a leading surrogate not followed by "\u" is "unexpected end of
//   hex escape" (the column includes the byte found instead); a leading surrogate followed by a
//   \u escape that is no trailing surrogate is "lone leading surrogate in hex escape". A string that
//   is skipped only has its escapes checked for form.
// - Raw bytes in a string that are not UTF-8 are "invalid unicode code point", the column counted
//   through the first byte that breaks the sequence; a sequence cut short by the closing quote
//   counts through that quote.
// - "number out of range" (a number beyond the double range) is raised after the whole number.
// - A skipped value is checked for syntax without its meaning: its numbers are not converted and
//   its surrogates not paired. A comma before "]" in a skipped array reads as "expected value" and
//   before "}" in a skipped object as "key must be a string" (no member follows the comma).

namespace mv::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Error error_of(const Status& s) { return Error{s.error()}; }

// The power of ten of the first significant digit of a number text already checked for syntax;
// only asked for numbers the double range cannot hold, to tell overflow from underflow.
long long decimal_magnitude(std::string_view t) {
    std::size_t i = t.empty() || t[0] != '-' ? 0 : 1;
    long long int_digits = 0;
    long long first_nonzero = -1;  // index among the mantissa digits
    long long digit_index = 0;
    for (; i < t.size() && is_digit(t[i]); ++i, ++digit_index, ++int_digits) {
        if (first_nonzero < 0 && t[i] != '0') first_nonzero = digit_index;
    }
    if (i < t.size() && t[i] == '.') {
        for (++i; i < t.size() && is_digit(t[i]); ++i, ++digit_index) {
            if (first_nonzero < 0 && t[i] != '0') first_nonzero = digit_index;
        }
    }
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        for (; i < t.size() && is_digit(t[i]); ++i) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    if (first_nonzero < 0) return std::numeric_limits<long long>::min() / 2;
    return int_digits - 1 - first_nonzero + exponent;
}

}  // namespace

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_number(const Number& number) {
    switch (number.kind) {
        case Number::Kind::u64: return "integer `" + std::to_string(number.u) + "`";
        case Number::Kind::i64: return "integer `" + std::to_string(number.i) + "`";
        case Number::Kind::f64: break;
    }
    return "floating point `" + format_f64(number.f) + "`";
}

std::string found_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "string \"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t control = 0x100;  // not a control character
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            control = c;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            control = static_cast<unsigned char>(text[++i]);  // U+0080..U+009F
        }
        if (control == 0x100) {
            out += static_cast<char>(c);
            continue;
        }
        out += "\\u{";
        if (control >= 0x10) out += kHex[control >> 4];
        out += kHex[control & 0xF];
        out += '}';
    }
    out += '"';
    return out;
}

std::string format_f64(double value) {
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    const auto [negative, digits, exponent] = json::shortest_digits(value);
    std::string out = negative ? "-" : "";
    const long long length = static_cast<long long>(digits.size());
    const long long kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    if (kk >= length && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {
std::string mismatch_message(std::string_view what, std::string_view found, std::string_view expected) {
    std::string m(what);
    m += ": ";
    m += found;
    m += ", expected ";
    m += expected;
    return m;
}
}  // namespace

std::string invalid_type_message(std::string_view found, std::string_view expected) {
    return mismatch_message("invalid type", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
    return mismatch_message("invalid value", found, expected);
}

std::optional<char> Reader::peek_ws() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
        ++pos_;
    }
    return std::nullopt;
}

Error Reader::error_at(std::size_t index, std::string_view message) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string text(message);
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(index - line_start);
    return Error{std::move(text)};
}

Error Reader::error_here(std::string_view message) const { return error_at(pos_, message); }

Error Reader::error_next(std::string_view message) const {
    return error_at(pos_ + 1 < text_.size() ? pos_ + 1 : text_.size(), message);
}

Status Reader::read_hex4(std::uint32_t& value) {
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return error_here("EOF while parsing a string");
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
        const int h = hex_value(text_[pos_++]);
        if (h < 0) return error_here("invalid escape");
        value = (value << 4) | static_cast<std::uint32_t>(h);
    }
    return {};
}

// Stands on the opening quote. With out == nullptr the string is only checked and skipped.
Status Reader::scan_string(std::string* out) {
    ++pos_;
    std::size_t run = pos_;
    for (;;) {
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
        if (pos_ == text_.size()) return error_here("EOF while parsing a string");
        // JSON text is UTF-8: raw bytes that are not would reach the settings file and spoil it.
        if (auto bad = first_invalid_utf8(text_.substr(run, pos_ - run))) {
            pos_ = run + *bad + 1;
            return error_here("invalid unicode code point");
        }
        if (out) out->append(text_.substr(run, pos_ - run));
        const char c = text_[pos_++];
        if (c == '"') return {};
        if (c != '\\') return error_here("control character (\\u0000-\\u001F) found while parsing a string");

        if (pos_ == text_.size()) return error_here("EOF while parsing a string");
        const char e = text_[pos_++];
        char plain = 0;
        switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return error_here("invalid escape");
        }
        if (plain) {
            if (out) *out += plain;
        } else {
            std::uint32_t cp = 0;
            if (auto s = read_hex4(cp); !s) return s;
            if (out) {
                if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("invalid unicode code point");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    for (char expected : {'\\', 'u'}) {
                        if (pos_ == text_.size()) return error_here("EOF while parsing a string");
                        if (text_[pos_++] != expected) return error_here("unexpected end of hex escape");
                    }
                    std::uint32_t low = 0;
                    if (auto s = read_hex4(low); !s) return s;
                    if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(*out, cp);
            }
        }
        run = pos_;
    }
}

Result<std::string> Reader::read_string() {
    std::string out;
    if (auto s = scan_string(&out); !s) return error_of(s);
    return out;
}

// Stands on "-" or the first digit. Without classify the number is only checked and skipped.
Result<Number> Reader::scan_number(bool classify) {
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == text_.size()) return error_here("EOF while parsing a value");
    const char first = text_[pos_++];
    if (first == '0') {
        if (pos_ < text_.size() && is_digit(text_[pos_])) return error_next("invalid number");
    } else if (first >= '1' && first <= '9') {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
        return error_here("invalid number");
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (pos_ == text_.size()) return error_next("EOF while parsing a value");
        if (!is_digit(text_[pos_])) return error_next("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ == text_.size()) return error_here("EOF while parsing a value");
        if (!is_digit(text_[pos_++])) return error_here("invalid number");
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    if (!classify) return Number{};

    if (!is_float) {
        std::uint64_t sig = 0;
        bool overflow = false;
        for (std::size_t i = start + (negative ? 1 : 0); i < int_end; ++i) {
            const auto d = static_cast<std::uint64_t>(text_[i] - '0');
            if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                overflow = true;
                break;
            }
            sig = sig * 10 + d;
        }
        if (!overflow) {
            if (!negative) return Number::of_u64(sig);
            constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
            if (sig != 0 && sig <= kMinMagnitude) return Number::of_i64(static_cast<std::int64_t>(0 - sig));
            return Number::of_f64(-static_cast<double>(sig));
        }
    }
    const std::string_view t = text_.substr(start, pos_ - start);
    double value = 0.0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        if (decimal_magnitude(t) > 0) return error_here("number out of range");
        value = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != t.data() + t.size()) {
        return error_here("invalid number");
    }
    return Number::of_f64(value);
}

Result<Number> Reader::read_number() { return scan_number(true); }

Status Reader::read_literal(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ == text_.size()) return error_here("EOF while parsing a value");
        if (text_[pos_++] != expected) return error_here("expected ident");
    }
    return {};
}

Result<bool> Reader::read_bool() {
    const bool value = text_[pos_++] == 't';
    if (auto s = read_literal(value ? "rue" : "alse"); !s) return error_of(s);
    return value;
}

Status Reader::read_null() {
    ++pos_;
    return read_literal("ull");
}

Status Reader::skip_value() {
    // The open arrays and objects of the skipped value, innermost last: the skip runs in a loop,
    // so any depth is fine and no stack is used up.
    std::string open;
    for (;;) {
        const auto peek = peek_ws();
        if (!peek) return error_next("EOF while parsing a value");
        char opened = 0;
        switch (*peek) {
            case 'n':
                if (auto s = read_null(); !s) return s;
                break;
            case 't':
            case 'f':
                if (auto b = read_bool(); !b) return Error{b.error()};
                break;
            case '"':
                if (auto s = scan_string(nullptr); !s) return s;
                break;
            case '[':
            case '{':
                opened = *peek;
                eat();
                break;
            default:
                if (*peek == '-' || is_digit(*peek)) {
                    if (auto n = scan_number(false); !n) return Error{n.error()};
                    break;
                }
                return error_next("expected value");
        }

        bool accept_comma = true;
        if (opened) {
            open += opened;
            accept_comma = false;
        } else if (open.empty()) {
            return {};
        }
        for (;;) {
            const char frame = open.back();
            const auto p = peek_ws();
            if (!p) return error_next(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (*p == ',' && accept_comma) {
                eat();
                break;
            }
            if ((*p == ']' && frame == '[') || (*p == '}' && frame == '{')) {
                eat();
                open.pop_back();
                if (open.empty()) return {};
                accept_comma = true;
                continue;
            }
            if (accept_comma) return error_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            break;
        }
        if (open.back() == '{') {
            auto p = peek_ws();
            if (!p) return error_next("EOF while parsing an object");
            if (*p != '"') return error_next("key must be a string");
            if (auto s = scan_string(nullptr); !s) return s;
            if (auto s = read_colon(); !s) return s;
        }
    }
}

Status Reader::enter() {
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return error_next("recursion limit exceeded");
    }
    return {};
}

Result<bool> Reader::next_element(bool& first) {
    auto p = peek_ws();
    if (!p) return error_next("EOF while parsing a list");
    if (*p == ']') return false;
    if (*p == ',' && !first) {
        eat();
        p = peek_ws();
        if (!p) return error_next("EOF while parsing a value");
        if (*p == ']') return error_next("trailing comma");
        return true;
    }
    if (!first) return error_next("expected `,` or `]`");
    first = false;
    return true;
}

Result<std::optional<std::string>> Reader::next_key(bool& first) {
    auto p = peek_ws();
    if (!p) return error_next("EOF while parsing an object");
    if (*p == '}') return std::optional<std::string>();
    if (*p == ',' && !first) {
        eat();
        p = peek_ws();
    } else if (!first) {
        return error_next("expected `,` or `}`");
    }
    first = false;
    if (!p) return error_next("EOF while parsing a value");
    if (*p == '}') return error_next("trailing comma");
    if (*p != '"') return error_next("key must be a string");
    auto key = read_string();
    if (!key) return Error{key.error()};
    return std::optional<std::string>(std::move(*key));
}

Status Reader::read_colon() {
    const auto p = peek_ws();
    if (!p) return error_next("EOF while parsing an object");
    if (*p != ':') return error_next("expected `:`");
    eat();
    return {};
}

Status Reader::end_array() {
    const auto p = peek_ws();
    if (!p) return error_next("EOF while parsing a list");
    if (*p == ']') {
        eat();
        return {};
    }
    if (*p == ',') {
        eat();
        // The comma announces an element: the text ending here ends inside the array.
        const auto q = peek_ws();
        if (!q) return error_next("EOF while parsing a value");
        return error_next(*q == ']' ? "trailing comma" : "trailing characters");
    }
    return error_next("trailing characters");
}

Status Reader::end_object() {
    const auto p = peek_ws();
    if (!p) return error_next("EOF while parsing an object");
    if (*p == '}') {
        eat();
        return {};
    }
    return error_next(*p == ',' ? "trailing comma" : "trailing characters");
}

Status Reader::end() {
    if (peek_ws()) return error_next("trailing characters");
    return {};
}

Error Reader::invalid_type(std::string_view expected) {
    const char c = pos_ < text_.size() ? text_[pos_] : '\0';
    std::string found;
    switch (c) {
        case 'n':
            if (auto s = read_null(); !s) return error_of(s);
            found = kFoundNull;
            break;
        case 't':
        case 'f': {
            auto b = read_bool();
            if (!b) return Error{b.error()};
            found = found_bool(*b);
            break;
        }
        case '"': {
            auto s = read_string();
            if (!s) return Error{s.error()};
            found = found_string(*s);
            break;
        }
        case '[': found = kFoundSequence; break;
        case '{': found = kFoundMap; break;
        default: {
            if (c != '-' && !is_digit(c)) return error_next("expected value");
            auto n = read_number();
            if (!n) return Error{n.error()};
            found = found_number(*n);
        }
    }
    return error_here(invalid_type_message(found, expected));
}

}  // namespace mv::json
