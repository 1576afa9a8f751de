/*
 * Reads one command's JSON arguments by key and kind, turning a missing, mistyped or out-of-range
 * value into an error that names the key and the command. Each required reader starts from
 * required(), which looks the key up in args_, then checks the JSON kind before converting. The
 * optional readers treat an absent key and a JSON null alike as no value; otherwise they check the
 * value themselves or defer to the matching required reader. Path readers and the settings reader
 * also refuse text holding NUL.
 */
#include "commands/args.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "json/reader.h"
#include "settings/settings_decode.h"

namespace mv {

using json::Number;
using json::Value;

Error CommandArgs::invalid(std::string_view key, const std::string& message) const {
    // Every refusal in this file ends up here, so each error text carries the key and the command
    // name in one fixed shape.
    return make_error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + message);
}

Error CommandArgs::wrong_type(std::string_view key, const Value& found, std::string_view expected) const {
    // The expected kind is the text a caller passes, such as "a string" or "u64", paired with a
    // description of the value actually found.
    return invalid(key, json::invalid_type_message(json::describe(found), expected));
}

Result<const Value*> CommandArgs::required(std::string_view key) const {
    const Value* v = args_.find(key);
    // The message repeats the command and key, which invalid() already prefixes.
    if (!v) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
    return v;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    // Only a JSON string is accepted; a number or boolean is not turned into text.
    if ((*v)->kind() != Value::Kind::string) return wrong_type(key, **v, "a string");
    return (*v)->string();
}

namespace {

constexpr std::string_view kPathExpected = "a path without NUL characters";

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Result<std::string> CommandArgs::path(std::string_view key) const {
    auto text_arg = text(key);
    // A missing or non-string value keeps the error from text().
    if (!text_arg) return text_arg;
    // The system calls read a path up to its first NUL: the rest would be silently dropped.
    if (holds_nul(*text_arg)) {
        return invalid(key, json::invalid_value_message(json::found_string(*text_arg), kPathExpected));
    }
    return text_arg;
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    const Value* v = args_.find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (v->kind() != Value::Kind::string) return wrong_type(key, *v, "a string");
    return std::optional<std::string>(v->string());
}

namespace {

// u64 and i64 values past 2^53 round to the nearest double, so 9007199254740993 reads as
// 9007199254740992.
double as_double(const Number& n) {
    switch (n.kind) {
        case Number::Kind::u64: return static_cast<double>(n.u);
        case Number::Kind::i64: return static_cast<double>(n.i);
        case Number::Kind::f64: break;
    }
    return n.f;
}

}  // namespace

// Any JSON number kind is accepted here, including whole numbers.
Result<double> CommandArgs::number(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    if ((*v)->kind() != Value::Kind::number) return wrong_type(key, **v, "f64");
    return as_double((*v)->number());
}

// The range checks come before the cast because converting a double outside float's range to float
// is undefined behaviour.
Result<float> CommandArgs::short_float(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    if ((*v)->kind() != Value::Kind::number) return wrong_type(key, **v, "f32");
    // The nearest float; beyond the largest float by half a step or more that is an infinity.
    const double d = as_double((*v)->number());
    const double magnitude = std::fabs(d);
    // The bound is FLT_MAX plus half a float step at that magnitude: 3.5e38 yields an infinity,
    // while a value just above FLT_MAX but under the bound clamps to FLT_MAX.
    if (magnitude >= 0x1.ffffffp+127) return d > 0 ? HUGE_VALF : -HUGE_VALF;
    if (magnitude > FLT_MAX) return d > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(d);
}

Result<std::uint64_t> CommandArgs::whole(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    if ((*v)->kind() != Value::Kind::number) return wrong_type(key, **v, "u64");
    const Number& n = (*v)->number();
    // An i64-kind number is refused as a bad value, while an f64 one is refused as a wrong type,
    // so the two give different message shapes.
    if (n.kind == Number::Kind::i64) {
        return invalid(key, json::invalid_value_message(json::found_number(n), "u64"));
    }
    if (n.kind == Number::Kind::f64) return wrong_type(key, **v, "u64");
    return n.u;
}

Result<std::optional<std::uint64_t>> CommandArgs::optional_whole(std::string_view key) const {
    const Value* v = args_.find(key);
    if (!v || v->is_null()) return std::optional<std::uint64_t>();
    // whole() looks the key up again and gives the same errors a required whole number would.
    auto n = whole(key);
    if (!n) return Error{n.error()};
    return std::optional<std::uint64_t>(*n);
}

Result<std::uint32_t> CommandArgs::short_whole(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    if ((*v)->kind() != Value::Kind::number) return wrong_type(key, **v, "u32");
    const Number& n = (*v)->number();
    if (n.kind == Number::Kind::f64) return wrong_type(key, **v, "u32");
    // 4294967296 is one past the u32 maximum and is refused here rather than wrapped to 0.
    if (n.kind == Number::Kind::i64 || n.u > std::numeric_limits<std::uint32_t>::max()) {
        return invalid(key, json::invalid_value_message(json::found_number(n), "u32"));
    }
    return static_cast<std::uint32_t>(n.u);
}

Result<std::vector<double>> CommandArgs::numbers(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    if ((*v)->kind() != Value::Kind::array) return wrong_type(key, **v, "a sequence");
    std::vector<double> out;
    // The first element that is not a number fails the whole list; the error names the list's key,
    // not the element's position.
    for (const Value& e : (*v)->elements()) {
        if (e.kind() != Value::Kind::number) return wrong_type(key, e, "f64");
        out.push_back(as_double(e.number()));
    }
    return out;
}

Result<std::vector<std::string>> CommandArgs::texts(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    if ((*v)->kind() != Value::Kind::array) return wrong_type(key, **v, "a sequence");
    std::vector<std::string> out;
    for (const Value& e : (*v)->elements()) {
        // Elements are not checked for NUL here, unlike path().
        if (e.kind() != Value::Kind::string) return wrong_type(key, e, "a string");
        out.push_back(e.string());
    }
    return out;
}

Result<std::optional<std::vector<std::string>>> CommandArgs::optional_texts(std::string_view key) const {
    const Value* v = args_.find(key);
    // An empty JSON array is still a present list and yields an empty vector, not an empty
    // optional.
    if (!v || v->is_null()) return std::optional<std::vector<std::string>>();
    auto list = texts(key);
    if (!list) return Error{list.error()};
    return std::optional<std::vector<std::string>>(std::move(*list));
}

Result<bool> CommandArgs::flag(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    if ((*v)->kind() != Value::Kind::boolean) return wrong_type(key, **v, "a boolean");
    return (*v)->as_bool();
}

Result<Settings> CommandArgs::settings(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    // A decode failure keeps the decoder's own message, wrapped with the key and command.
    auto decoded = settings_from_value(**v);
    if (!decoded) return invalid(key, decoded.error());
    // The folders and the games' executables reach the system calls as paths.
    std::vector<std::string_view> paths = {decoded->storage.clips_dir, decoded->storage.temp_dir};
    for (const GameEntry& game : decoded->games) {
        paths.push_back(game.path);
        paths.push_back(game.exe);
    }
    for (std::string_view p : paths) {
        // The first NUL-holding path fails the whole settings value.
        if (holds_nul(p)) return invalid(key, json::invalid_value_message(json::found_string(p), kPathExpected));
    }
    return std::move(*decoded);
}

Result<Mixer> CommandArgs::mixer(std::string_view key) const {
    auto v = required(key);
    if (!v) return Error{v.error()};
    // Unlike settings(), the decoded mixer gets no NUL check.
    auto decoded = mixer_from_value(**v);
    if (!decoded) return invalid(key, decoded.error());
    return std::move(*decoded);
}

}  // namespace mv
