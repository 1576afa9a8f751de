/*
 * Turns settings JSON into Settings and its parts along two paths that share one set of rules.
 * TextIn pulls tokens from a json::Reader and reports errors with their position, while ValueIn
 * walks an already parsed json::Value and reports bare messages. Each record type has a RecordSpec
 * with its name for error texts, its field-name table and its count of required leading fields,
 * plus a decode_field overload that maps a table index to a call on the input. record_from_text
 * and record_from_value accept a record either as an object keyed by those names or as an array in
 * table order. Both start from the record's defaults, so absent fields keep them.
 */
#include "settings/settings_decode.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "json/reader.h"
#include "json/value.h"

// One rule set, two inputs. The file decoders pull each record straight from the reader, members
// in file order, and put the reader's position on every error. The value decoders take the page's
// parsed values, members in byte order of their names, and give bare messages. Both share the
// field tables, the number rules and the field setters below.

namespace mv {

namespace {

using json::Number;
using json::Reader;
using json::Value;

// Type names that fill the "expected {}" part of error messages; the number rules and both inputs
// use the same names, so the file and the page report alike.
constexpr std::string_view kU32 = "u32";
constexpr std::string_view kF32 = "f32";
constexpr std::string_view kBoolean = "a boolean";
constexpr std::string_view kString = "a string";
constexpr std::string_view kSequence = "a sequence";
constexpr std::string_view kMap = "a map";

// Field tables in declaration order. A name's index is the case number its decode_field overload
// switches on and the position it takes in the array form, so reordering or inserting a name needs
// the matching switch changed too. Given fields are tracked in a 32-bit mask, so no table may
// exceed 32 names; the longest has 16.
constexpr std::string_view kSettingsFields[] = {"recording", "storage", "hotkeys", "general", "games", "mixer"};
constexpr std::string_view kRecordingFields[] = {
    "clip_seconds", "quality",    "resolution",      "fps",          "codec",      "bitrate_auto",
    "bitrate_kbps", "encoder",    "record_cursor",   "capture_mode", "audio_game", "audio_mic",
    "audio_chat",   "audio_other", "separate_tracks", "container"};
constexpr std::string_view kStorageFields[] = {"clips_dir",    "temp_dir",          "max_gb",
                                               "auto_cleanup", "protect_favorites", "favorites"};
constexpr std::string_view kHotkeysFields[] = {"save_clip", "toggle_recording", "toggle_mic", "toggle_buffer"};
constexpr std::string_view kGeneralFields[] = {"autostart", "open_ui_on_autostart", "close_to_tray", "notifications",
                                               "sounds"};
constexpr std::string_view kGameEntryFields[] = {"name", "exe", "path", "capture_enabled", "hotkey", "manual"};
constexpr std::string_view kMixerFields[] = {"master", "game", "chat", "media", "aux", "chatmix", "routes"};
constexpr std::string_view kChannelFields[] = {"volume", "muted"};

// Linear search by exact comparison that returns the first match. With no repeated names in a
// table this is the field's unique position. Unknown keys give nullopt, which the object decoders
// skip.
std::optional<std::size_t> index_in(std::span<const std::string_view> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == key) return i;
    }
    return std::nullopt;
}

// Everything the generic record decoders need for one record type: its name for type and length
// errors, its field table, and a function giving a default-filled value to start from.
template <class Rec>
struct RecordSpec {
    std::string_view expecting;
    std::span<const std::string_view> fields;
    std::size_t required;  // leading fields that must be given (GameEntry: name, exe, path, capture_enabled)
    // A function rather than a stored value, so each decode starts from a fresh default; types
    // with only a default constructor get the small adapters below.
    Rec (*make_default)();
};

// Adapters that give each record a no-argument function usable as make_default.
Settings settings_defaults() { return default_settings(); }
General general_defaults() { return General{}; }
Channel channel_defaults() { return Channel{}; }
GameEntry game_entry_defaults() { return GameEntry{}; }  // hotkey none, manual false; the rest is required

// Only GameEntry has required fields; every other record accepts any subset of its fields,
// including none.
const RecordSpec<Settings> kSettingsSpec{"struct Settings", kSettingsFields, 0, settings_defaults};
const RecordSpec<Recording> kRecordingSpec{"struct Recording", kRecordingFields, 0, default_recording};
const RecordSpec<Storage> kStorageSpec{"struct Storage", kStorageFields, 0, default_storage};
const RecordSpec<Hotkeys> kHotkeysSpec{"struct Hotkeys", kHotkeysFields, 0, default_hotkeys};
const RecordSpec<General> kGeneralSpec{"struct General", kGeneralFields, 0, general_defaults};
const RecordSpec<GameEntry> kGameEntrySpec{"struct GameEntry", kGameEntryFields, 4, game_entry_defaults};
const RecordSpec<Mixer> kMixerSpec{"struct Mixer", kMixerFields, 0, default_mixer};
const RecordSpec<Channel> kChannelSpec{"struct Channel", kChannelFields, 0, channel_defaults};

// Builds the message for a short array. For a GameEntry array of two elements it gives "invalid
// length 2, expected struct GameEntry with 6 elements".
template <class Rec>
std::string length_message(std::size_t found, const RecordSpec<Rec>& spec) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(spec.expecting) + " with " +
           std::to_string(spec.fields.size()) + " elements";
}

// Moves a failed Status's error text into an Error so it can be returned where a Result is
// expected.
Error fail(const Status& s) { return Error{s.error()}; }

// ---- numbers: the same rules for the file and for values; a failure is the bare message ----

std::optional<std::string> to_u32(const Number& n, std::uint32_t& out) {
    // Stores the value and returns nullopt on success, else returns the message. A u64 above
    // 4294967295 is an invalid value, and any i64 is refused as an invalid value too. An f64 such
    // as 1.5 breaks out of the switch and is reported as an invalid type.
    switch (n.kind) {
        case Number::Kind::u64:
            if (n.u > std::numeric_limits<std::uint32_t>::max()) {
                return json::invalid_value_message(json::found_number(n), kU32);
            }
            out = static_cast<std::uint32_t>(n.u);
            return std::nullopt;
        case Number::Kind::i64: return json::invalid_value_message(json::found_number(n), kU32);
        case Number::Kind::f64: break;
    }
    return json::invalid_type_message(json::found_number(n), kU32);
}

// Integers are converted by rounding to a float; no u64 or i64 exceeds FLT_MAX, so they need no
// range check.
std::optional<std::string> to_f32(const Number& n, float& out) {
    switch (n.kind) {
        case Number::Kind::u64: out = static_cast<float>(n.u); return std::nullopt;
        case Number::Kind::i64: out = static_cast<float>(n.i); return std::nullopt;
        case Number::Kind::f64: break;
    }
    // From half an ulp above the largest float the nearest float is an infinity, which every written
    // form spells null and no later load accepts: refused here instead of stored.
    const double magnitude = std::fabs(n.f);
    if (magnitude >= 0x1.ffffffp+127) return json::invalid_value_message(json::found_number(n), kF32);
    // Magnitudes above FLT_MAX but below the refusal threshold are clamped by hand, so the cast
    // below only sees values within float's range.
    if (magnitude > FLT_MAX) out = n.f > 0 ? FLT_MAX : -FLT_MAX;
    else out = static_cast<float>(n.f);
    return std::nullopt;
}

// ---- the file: one pass over the reader ----

class TextIn {
public:
    // Holds the caller's reader by reference, so the reader must outlive this object. Each method
    // reads one value at the reader's current position; its errors are placed by the reader.
    explicit TextIn(Reader& reader) : r_(reader) {}
    Reader& reader() { return r_; }

    Status u32(std::uint32_t& out) {
        return number(kU32, [&](const Number& n) { return to_u32(n, out); });
    }
    Status f32(float& out) {
        return number(kF32, [&](const Number& n) { return to_f32(n, out); });
    }
    Status boolean(bool& out) {
        // The first non-whitespace character decides the error: anything but t or f is an invalid
        // type before read_bool runs, and end of input is reported as EOF.
        const auto p = r_.peek_ws();
        if (!p) return eof();
        if (*p != 't' && *p != 'f') return r_.invalid_type(kBoolean);
        auto b = r_.read_bool();
        if (!b) return Error{b.error()};
        out = *b;
        return {};
    }
    Status text(std::string& out) {
        const auto p = r_.peek_ws();
        if (!p) return eof();
        if (*p != '"') return r_.invalid_type(kString);
        auto s = r_.read_string();
        if (!s) return Error{s.error()};
        out = std::move(*s);
        return {};
    }
    Status optional_text(std::optional<std::string>& out) {
        const auto p = r_.peek_ws();
        // Only a value starting with n is treated as null. Everything else, end of input included,
        // goes through text, which reports the EOF or type error.
        if (p && *p == 'n') {
            if (auto s = r_.read_null(); !s) return s;
            out.reset();
            return {};
        }
        std::string t;
        if (auto s = text(t); !s) return s;
        out = std::move(t);
        return {};
    }
    Status text_list(std::vector<std::string>& out) {
        // Cleared first, so a given list replaces the default one rather than adding to it; after
        // an error the list may hold the elements read so far.
        out.clear();
        return sequence([&] {
            std::string t;
            if (auto s = text(t); !s) return s;
            out.push_back(std::move(t));
            return Status();
        });
    }
    Status games(std::vector<GameEntry>& out) {
        out.clear();
        return sequence([&] {
            // Each element is a full GameEntry record, so it may be an object or an array and must
            // give its four required fields.
            GameEntry g;
            if (auto s = record(g, kGameEntrySpec); !s) return s;
            out.push_back(std::move(g));
            return Status();
        });
    }
    Status routes(Routes& out) {
        const auto p = r_.peek_ws();
        if (!p) return eof();
        if (*p != '{') return r_.invalid_type(kMap);
        // enter is balanced by leave only on the successful exit; an error returns with the reader
        // still inside the map.
        if (auto s = r_.enter(); !s) return s;
        r_.eat();
        out.clear();
        bool first = true;
        for (;;) {
            // The outer failure is a reader error, and an empty inner value means the closing
            // brace was reached.
            auto key = r_.next_key(first);
            if (!key) return Error{key.error()};
            if (!*key) break;
            if (auto s = r_.read_colon(); !s) return s;
            std::string channel;
            if (auto s = text(channel); !s) return s;
            out[std::move(**key)] = std::move(channel);  // a repeated executable: the later one wins
        }
        if (auto s = r_.end_object(); !s) return s;
        r_.leave();
        return {};
    }
    template <class Rec>
    Status record(Rec& out, const RecordSpec<Rec>& spec);

private:
    Error eof() const { return r_.error_next("EOF while parsing a value"); }

    template <class Convert>
    Status number(std::string_view expected, Convert convert) {
        const auto p = r_.peek_ws();
        if (!p) return eof();
        // A number must start with a minus or a digit; any other character is an invalid type
        // named by the expected kind, such as "u32".
        if (*p != '-' && (*p < '0' || *p > '9')) return r_.invalid_type(expected);
        auto n = r_.read_number();
        if (!n) return Error{n.error()};
        // The conversion's bare message is positioned wherever the reader stands after read_number
        // has consumed the number.
        if (auto message = convert(*n)) return r_.error_here(*message);
        return {};
    }

    template <class Element>
    Status sequence(Element element) {
        // Calls element once per array entry; element must read exactly one value from the reader
        // before next_element is asked again.
        const auto p = r_.peek_ws();
        if (!p) return eof();
        if (*p != '[') return r_.invalid_type(kSequence);
        if (auto s = r_.enter(); !s) return s;
        r_.eat();
        bool first = true;
        for (;;) {
            auto more = r_.next_element(first);
            if (!more) return Error{more.error()};
            if (!*more) break;
            if (auto s = element(); !s) return s;
        }
        if (auto s = r_.end_array(); !s) return s;
        r_.leave();
        return {};
    }

    Reader& r_;
};

// ---- values from the page ----

class ValueIn {
public:
    // Borrows one parsed value, and the nested decoders make a new ValueIn for each member or
    // element. Its errors carry no position, and the found part of a type error comes from
    // describe.
    explicit ValueIn(const Value& value) : v_(value) {}

    Status u32(std::uint32_t& out) {
        return number(kU32, [&](const Number& n) { return to_u32(n, out); });
    }
    Status f32(float& out) {
        return number(kF32, [&](const Number& n) { return to_f32(n, out); });
    }
    Status boolean(bool& out) {
        if (v_.kind() != Value::Kind::boolean) return wrong_type(kBoolean);
        out = v_.as_bool();
        return {};
    }
    Status text(std::string& out) {
        if (v_.kind() != Value::Kind::string) return wrong_type(kString);
        out = v_.string();
        return {};
    }
    Status optional_text(std::optional<std::string>& out) {
        // Null clears the hotkey; any kind other than string is a type error.
        if (v_.is_null()) {
            out.reset();
            return {};
        }
        if (v_.kind() != Value::Kind::string) return wrong_type(kString);
        out = v_.string();
        return {};
    }
    Status text_list(std::vector<std::string>& out) {
        if (v_.kind() != Value::Kind::array) return wrong_type(kSequence);
        out.clear();
        for (const Value& element : v_.elements()) {
            std::string t;
            if (auto s = ValueIn(element).text(t); !s) return s;
            out.push_back(std::move(t));
        }
        return {};
    }
    Status games(std::vector<GameEntry>& out) {
        if (v_.kind() != Value::Kind::array) return wrong_type(kSequence);
        out.clear();
        for (const Value& element : v_.elements()) {
            GameEntry g;
            if (auto s = ValueIn(element).record(g, kGameEntrySpec); !s) return s;
            out.push_back(std::move(g));
        }
        return {};
    }
    Status routes(Routes& out) {
        if (v_.kind() != Value::Kind::object) return wrong_type(kMap);
        out.clear();
        // Every member's value must be a string; the first that is not ends the decode and leaves
        // the map partly filled.
        for (const auto& [exe, channel] : v_.members()) {
            std::string t;
            if (auto s = ValueIn(channel).text(t); !s) return s;
            out[exe] = std::move(t);
        }
        return {};
    }
    template <class Rec>
    Status record(Rec& out, const RecordSpec<Rec>& spec);

    const Value& value() const { return v_; }

private:
    Error wrong_type(std::string_view expected) const {
        return Error{json::invalid_type_message(json::describe(v_), expected)};
    }

    template <class Convert>
    Status number(std::string_view expected, Convert convert) {
        if (v_.kind() != Value::Kind::number) return wrong_type(expected);
        // Uses the same conversion as the file path, so the messages match word for word; here
        // they are returned unpositioned.
        if (auto message = convert(v_.number())) return Error{std::move(*message)};
        return {};
    }

    const Value& v_;
};

// ---- the fields of each record, in declaration order ----

template <class In>
Status decode_field(In& in, Recording& r, std::size_t i) {
    // Index i comes from index_in or from the positional loop bounded by the table size, so
    // default is reached only for the last field, container.
    switch (i) {
        case 0: return in.u32(r.clip_seconds);
        case 1: return in.text(r.quality);
        case 2: return in.text(r.resolution);
        case 3: return in.u32(r.fps);
        case 4: return in.text(r.codec);
        case 5: return in.boolean(r.bitrate_auto);
        case 6: return in.u32(r.bitrate_kbps);
        case 7: return in.text(r.encoder);
        case 8: return in.boolean(r.record_cursor);
        case 9: return in.text(r.capture_mode);
        case 10: return in.boolean(r.audio_game);
        case 11: return in.boolean(r.audio_mic);
        case 12: return in.boolean(r.audio_chat);
        case 13: return in.boolean(r.audio_other);
        case 14: return in.boolean(r.separate_tracks);
        default: return in.text(r.container);
    }
}

template <class In>
Status decode_field(In& in, Storage& s, std::size_t i) {
    switch (i) {
        case 0: return in.text(s.clips_dir);
        case 1: return in.text(s.temp_dir);
        case 2: return in.u32(s.max_gb);
        case 3: return in.boolean(s.auto_cleanup);
        case 4: return in.boolean(s.protect_favorites);
        default: return in.text_list(s.favorites);
    }
}

template <class In>
Status decode_field(In& in, Hotkeys& h, std::size_t i) {
    switch (i) {
        case 0: return in.text(h.save_clip);
        case 1: return in.text(h.toggle_recording);
        case 2: return in.text(h.toggle_mic);
        default: return in.text(h.toggle_buffer);
    }
}

template <class In>
Status decode_field(In& in, General& g, std::size_t i) {
    switch (i) {
        case 0: return in.boolean(g.autostart);
        case 1: return in.boolean(g.open_ui_on_autostart);
        case 2: return in.boolean(g.close_to_tray);
        case 3: return in.boolean(g.notifications);
        default: return in.boolean(g.sounds);
    }
}

template <class In>
Status decode_field(In& in, GameEntry& g, std::size_t i) {
    switch (i) {
        case 0: return in.text(g.name);
        case 1: return in.text(g.exe);
        case 2: return in.text(g.path);
        case 3: return in.boolean(g.capture_enabled);
        case 4: return in.optional_text(g.hotkey);
        default: return in.boolean(g.manual);
    }
}

template <class In>
Status decode_field(In& in, Channel& c, std::size_t i) {
    // Any index other than 0 is muted, the table's only other field.
    if (i == 0) return in.f32(c.volume);
    return in.boolean(c.muted);
}

template <class In>
Status decode_field(In& in, Mixer& m, std::size_t i) {
    // The five channels are nested records decoded by the same rules, so each may be an object or
    // an array, and a partial channel keeps its remaining defaults.
    switch (i) {
        case 0: return in.record(m.master, kChannelSpec);
        case 1: return in.record(m.game, kChannelSpec);
        case 2: return in.record(m.chat, kChannelSpec);
        case 3: return in.record(m.media, kChannelSpec);
        case 4: return in.record(m.aux, kChannelSpec);
        case 5: return in.f32(m.chatmix);
        default: return in.routes(m.routes);  // present: replaces the default table whole
    }
}

template <class In>
Status decode_field(In& in, Settings& s, std::size_t i) {
    // games is a sequence of GameEntry records rather than a record, so it goes through games
    // instead of record.
    switch (i) {
        case 0: return in.record(s.recording, kRecordingSpec);
        case 1: return in.record(s.storage, kStorageSpec);
        case 2: return in.record(s.hotkeys, kHotkeysSpec);
        case 3: return in.record(s.general, kGeneralSpec);
        case 4: return in.games(s.games);
        default: return in.record(s.mixer, kMixerSpec);
    }
}

// ---- one record, keyed (object) or positional (array) ----

template <class Rec>
Result<Rec> record_from_text(TextIn& in, const RecordSpec<Rec>& spec) {
    // Any first character other than an opening brace or bracket is an invalid type naming the
    // record, such as "struct Mixer".
    Reader& r = in.reader();
    const auto p = r.peek_ws();
    if (!p) return r.error_next("EOF while parsing a value");
    if (*p != '{' && *p != '[') return r.invalid_type(spec.expecting);
    // enter runs before any content is read and is balanced by leave only on the successful exits.
    if (auto s = r.enter(); !s) return fail(s);
    r.eat();
    Rec rec = spec.make_default();
    bool first = true;
    if (*p == '{') {
        std::uint32_t given = 0;  // one bit per field
        for (;;) {
            auto key = r.next_key(first);
            if (!key) return Error{key.error()};
            if (!*key) break;
            const auto index = index_in(spec.fields, **key);
            // An unknown key has its value skipped whole, so it neither fails the load nor affects
            // later fields.
            if (!index) {
                if (auto s = r.read_colon(); !s) return fail(s);
                if (auto s = r.skip_value(); !s) return fail(s);
                continue;
            }
            // A field given twice fails instead of the later value winning; the repeat is caught
            // before its value is read.
            if (given & (1u << *index)) {
                // The result is discarded; the call is made only for its effect on the reader
                // before error_here takes the position.
                r.peek_ws();
                return r.error_here("duplicate field `" + **key + "`");
            }
            if (auto s = r.read_colon(); !s) return fail(s);
            if (auto s = decode_field(in, rec, *index); !s) return fail(s);
            given |= 1u << *index;
        }
        if (auto s = r.end_object(); !s) return fail(s);
        r.leave();
        // Required fields are checked after the closing brace, so the error lands past the whole
        // object. A GameEntry object without path gives "missing field `path`".
        for (std::size_t i = 0; i < spec.required; ++i) {
            if (!(given & (1u << i))) return r.error_here("missing field `" + std::string(spec.fields[i]) + "`");
        }
        return rec;
    }
    // Array form: elements map to fields by position, and the loop reads at most as many elements
    // as the table has.
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        auto more = r.next_element(first);
        if (!more) return Error{more.error()};
        if (!*more) {
            // When the array is too short, the closing bracket is consumed first so the error is
            // placed after it. A three-element GameEntry array stops at i 3, below the four
            // required, giving "invalid length 3, expected struct GameEntry with 6 elements".
            if (i < spec.required) {
                if (auto s = r.end_array(); !s) return fail(s);
                return r.error_here(length_message(i, spec));
            }
            break;  // the remaining fields keep their defaults
        }
        if (auto s = decode_field(in, rec, i); !s) return fail(s);
    }
    if (auto s = r.end_array(); !s) return fail(s);  // a further element: "trailing characters"
    r.leave();
    return rec;
}

template <class Rec>
Status TextIn::record(Rec& out, const RecordSpec<Rec>& spec) {
    // Assigns to out only on success, so a failed nested record leaves the caller's field
    // unchanged.
    auto rec = record_from_text(*this, spec);
    if (!rec) return Error{rec.error()};
    out = std::move(*rec);
    return {};
}

template <class Rec>
Result<Rec> record_from_value(const Value& v, const RecordSpec<Rec>& spec) {
    // Accepts the same two forms as the file path, but the object's members arrive in byte order
    // of their names, so fields decode in that order. No duplicate check is made here.
    if (v.kind() == Value::Kind::object) {
        Rec rec = spec.make_default();
        std::uint32_t given = 0;
        for (const auto& [name, member] : v.members()) {  // byte order of the names
            const auto index = index_in(spec.fields, name);
            // Unknown names are ignored, as in the file.
            if (!index) continue;
            ValueIn field(member);
            if (auto s = decode_field(field, rec, *index); !s) return fail(s);
            given |= 1u << *index;
        }
        for (std::size_t i = 0; i < spec.required; ++i) {
            if (!(given & (1u << i))) return Error{"missing field `" + std::string(spec.fields[i]) + "`"};
        }
        return rec;
    }
    if (v.kind() == Value::Kind::array) {
        Rec rec = spec.make_default();
        const auto& elements = v.elements();
        for (std::size_t i = 0; i < spec.fields.size(); ++i) {
            // Short arrays follow the file rule: with fewer elements than required fields the
            // length error counts the elements given, otherwise the missing tail keeps its
            // defaults.
            if (i >= elements.size()) {
                if (i < spec.required) return Error{length_message(elements.size(), spec)};
                break;
            }
            ValueIn field(elements[i]);
            if (auto s = decode_field(field, rec, i); !s) return fail(s);
        }
        // Extra elements are reported only after the first ones decoded, so a bad field within the
        // table's length is reported first. Seven elements for a GameEntry give "invalid length 7,
        // expected fewer elements in array".
        if (elements.size() > spec.fields.size()) {
            return Error{"invalid length " + std::to_string(elements.size()) + ", expected fewer elements in array"};
        }
        return rec;
    }
    // Any other kind is a type error naming the record, with describe giving the found part.
    return Error{json::invalid_type_message(json::describe(v), spec.expecting)};
}

template <class Rec>
Status ValueIn::record(Rec& out, const RecordSpec<Rec>& spec) {
    auto rec = record_from_value(v_, spec);
    if (!rec) return Error{rec.error()};
    out = std::move(*rec);
    return {};
}

template <class Rec>
Result<Rec> group_from_text(Reader& reader, const RecordSpec<Rec>& spec) {
    // TextIn borrows the caller's reader, so the reader's position after the record is what the
    // group decoders hand back.
    TextIn in(reader);
    return record_from_text(in, spec);
}

}  // namespace

Result<Settings> settings_from_text(std::string_view text) {
    Reader reader(text);
    auto settings = group_from_text(reader, kSettingsSpec);
    if (!settings) return settings;
    // The end check runs only once the whole Settings record has decoded; if it fails, the decoded
    // value is dropped and its error returned.
    if (auto s = reader.end(); !s) return fail(s);
    return settings;
}

Result<Settings> settings_from_value(const json::Value& value) { return record_from_value(value, kSettingsSpec); }
Result<Mixer> mixer_from_value(const json::Value& value) { return record_from_value(value, kMixerSpec); }

// The group decoders make no end check, so the caller can go on reading after the group's value.
Result<Recording> recording_from_text(json::Reader& reader) { return group_from_text(reader, kRecordingSpec); }
Result<Storage> storage_from_text(json::Reader& reader) { return group_from_text(reader, kStorageSpec); }
Result<Hotkeys> hotkeys_from_text(json::Reader& reader) { return group_from_text(reader, kHotkeysSpec); }
Result<General> general_from_text(json::Reader& reader) { return group_from_text(reader, kGeneralSpec); }
Result<Mixer> mixer_from_text(json::Reader& reader) { return group_from_text(reader, kMixerSpec); }
Result<Channel> channel_from_text(json::Reader& reader) { return group_from_text(reader, kChannelSpec); }

Result<std::vector<GameEntry>> games_from_text(json::Reader& reader) {
    // A bare sequence of GameEntry records, decoded by the same games method the Settings record
    // uses.
    TextIn in(reader);
    std::vector<GameEntry> games;
    if (auto s = in.games(games); !s) return fail(s);
    return games;
}

Result<Recording> recording_from_value(const json::Value& value) { return record_from_value(value, kRecordingSpec); }
Result<Storage> storage_from_value(const json::Value& value) { return record_from_value(value, kStorageSpec); }
Result<Hotkeys> hotkeys_from_value(const json::Value& value) { return record_from_value(value, kHotkeysSpec); }
Result<General> general_from_value(const json::Value& value) { return record_from_value(value, kGeneralSpec); }
Result<Channel> channel_from_value(const json::Value& value) { return record_from_value(value, kChannelSpec); }

Result<std::vector<GameEntry>> games_from_value(const json::Value& value) {
    std::vector<GameEntry> games;
    // The value must be an array whose every element decodes as a GameEntry; any other kind is a
    // type error naming "a sequence".
    ValueIn in(value);
    if (auto s = in.games(games); !s) return fail(s);
    return games;
}

// Expose the tables' positions to other code; the numbers are the same ones decode_field switches
// on.
std::optional<std::size_t> settings_field_index(std::string_view key) { return index_in(kSettingsFields, key); }
std::optional<std::size_t> recording_field_index(std::string_view key) { return index_in(kRecordingFields, key); }
std::optional<std::size_t> storage_field_index(std::string_view key) { return index_in(kStorageFields, key); }
std::optional<std::size_t> hotkeys_field_index(std::string_view key) { return index_in(kHotkeysFields, key); }
std::optional<std::size_t> general_field_index(std::string_view key) { return index_in(kGeneralFields, key); }
std::optional<std::size_t> game_entry_field_index(std::string_view key) { return index_in(kGameEntryFields, key); }
std::optional<std::size_t> mixer_field_index(std::string_view key) { return index_in(kMixerFields, key); }
std::optional<std::size_t> channel_field_index(std::string_view key) { return index_in(kChannelFields, key); }

// The record names used in type and length errors, for callers that build matching messages.
std::string_view settings_expecting() { return kSettingsSpec.expecting; }
std::string_view recording_expecting() { return kRecordingSpec.expecting; }
std::string_view storage_expecting() { return kStorageSpec.expecting; }
std::string_view hotkeys_expecting() { return kHotkeysSpec.expecting; }
std::string_view general_expecting() { return kGeneralSpec.expecting; }
std::string_view game_entry_expecting() { return kGameEntrySpec.expecting; }
std::string_view mixer_expecting() { return kMixerSpec.expecting; }
std::string_view channel_expecting() { return kChannelSpec.expecting; }

}  // namespace mv
