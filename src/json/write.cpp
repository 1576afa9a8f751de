/*
 * Turns values into JSON text. The append functions each write one scalar onto a string. Writer
 * builds a whole document from them, keeping a count of items for each open container, so
 * start_item can put the comma and, in pretty layout, the line break and indentation before each
 * item. key sets after_key_, so the one value that follows joins it with no separator. begin and
 * end calls must balance. Floats go through shortest_digits, which reads to_chars' scientific text
 * back into digits and a decimal exponent.
 */
#include "json/write.h"

#include <charconv>
#include <cmath>

#include "util/utf8.h"

namespace mv::json {

void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Bytes that are not UTF-8 (a Linux file name, say) would make the whole document unreadable.
    std::string repaired;
    // The repaired copy is made only when needed, and text is rebound to it for the rest of the
    // function.
    if (!is_valid_utf8(text)) {
        repaired = to_valid_utf8(text);
        text = repaired;
    }
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet written, which need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes needing no escape, UTF-8 bytes at 0x80 and above included, are left for one append
        // of the whole run.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.substr(run));
    out += '"';
}

void append_u64(std::string& out, std::uint64_t value) {
    // 24 bytes hold the 20 digits of 2^64-1.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text) append_string(out, *text);
    else out += "null";
}

namespace {

template <class T>
DecimalDigits shortest_digits_of(T value) {
    char buf[64];
    // Scientific format without a precision gives the shortest digits that read back as the same
    // value: 0.8f gives "8e-01", 1234.5 gives "1.2345e+03".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    DecimalDigits d;
    if (!sci.empty() && sci.front() == '-') {
        d.negative = true;
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') d.digits += c;
    }
    const char* exp_begin = sci.data() + e_pos + 1;
    // from_chars does not accept a leading "+", so "+03" is read from "03", giving exponent 3.
    if (*exp_begin == '+') ++exp_begin;
    std::from_chars(exp_begin, sci.data() + sci.size(), d.exponent);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

}  // namespace

DecimalDigits shortest_digits(float value) { return shortest_digits_of(value); }
DecimalDigits shortest_digits(double value) { return shortest_digits_of(value); }

void append_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest digits of the float itself (never widened to double, which would print 0.8 as
    // 0.800000011920929), laid out by the decimal exponent.
    const auto [negative, digits, exponent] = shortest_digits(value);
    if (negative) out += '-';
    if (exponent >= -6 && exponent <= 12) {
        // For 0.000001, digits "1" and exponent -6 give "0." + five zeros + "1".
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exponent) + 1);
        }
    } else {
        // Outside -6..12 the mantissa keeps its point only when there is more than one digit:
        // 1.5e13 gives "1.5e+13", 1e-7 gives "1e-7".
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
}

}  // namespace mv::json

namespace mv::json {

Writer::Writer(Layout layout) : layout_(layout) { out_.reserve(128); }

void Writer::start_item() {
    // The key already wrote its separator and ": ", so the value goes on the same line.
    if (after_key_) {  // the value of a key follows it on the same line
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;  // the document itself
    // Only the second and later items get a comma; the indent is two spaces per open level, e.g.
    // four inside an object within an array.
    if (counts_.back()++ > 0) out_ += ',';
    if (layout_ == Layout::pretty) {
        out_ += '\n';
        out_.append(2 * counts_.size(), ' ');
    }
}

void Writer::open(char bracket) {
    start_item();
    out_ += bracket;
    counts_.push_back(0);
}

void Writer::close(char bracket) {
    // An empty container closes right after its opening bracket, giving "{}" or "[]".
    const bool had_items = counts_.back() > 0;
    counts_.pop_back();
    // After the pop, the closing bracket is indented to its parent's level.
    if (had_items && layout_ == Layout::pretty) {
        out_ += '\n';
        out_.append(2 * counts_.size(), ' ');
    }
    out_ += bracket;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
    start_item();
    append_string(out_, name);
    out_ += layout_ == Layout::pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::value_string(std::string_view text) {
    start_item();
    append_string(out_, text);
}

void Writer::value_optional_string(const std::optional<std::string>& text) {
    start_item();
    append_optional_string(out_, text);
}

void Writer::value_null() {
    start_item();
    out_ += "null";
}

void Writer::value_u64(std::uint64_t value) {
    start_item();
    append_u64(out_, value);
}

void Writer::value_bool(bool value) {
    start_item();
    append_bool(out_, value);
}

void Writer::value_f32(float value) {
    start_item();
    append_f32(out_, value);
}

void Writer::field_string(std::string_view name, std::string_view text) {
    key(name);
    value_string(text);
}

void Writer::field_optional_string(std::string_view name, const std::optional<std::string>& text) {
    key(name);
    value_optional_string(text);
}

void Writer::field_u64(std::string_view name, std::uint64_t value) {
    key(name);
    value_u64(value);
}

void Writer::field_bool(std::string_view name, bool value) {
    key(name);
    value_bool(value);
}

void Writer::field_f32(std::string_view name, float value) {
    key(name);
    value_f32(value);
}

}  // namespace mv::json
