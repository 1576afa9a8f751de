// Decoding settings from the file's text (positioned errors, file order, duplicates refused) and from
// the page's values (bare errors, members in byte order, longer arrays refused by length).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "settings/settings.h"
#include "settings/settings_decode.h"
#include "settings/settings_encode.h"
#include "support/test_support.h"

namespace mv {
namespace {

// Storage defaults read the environment: every test runs with its own folders.
class SettingsDecode : public ::testing::Test {
protected:
    // Held by the fixture for the whole test, so the defaults the decoder falls back on and the
    // defaults each expected Settings starts from read the same folders.
    test::ScopedAppEnv env_;
};

// One refused input: the text handed to the decoder and the exact error message it must return,
// compared as whole strings.
struct Fault {
    const char* text;
    const char* error;
};

// Decodes the file form and returns the result; on failure it records a non-fatal failure with the
// text and error, then returns Settings{} so the caller's comparison fails too instead of reading
// an error result.
Settings decoded(std::string_view text) {
    auto s = settings_from_text(text);
    EXPECT_TRUE(s.ok()) << text << "\n" << s.error();
    return s.ok() ? *s : Settings{};
}

// Takes the page's route: the text is first parsed into a json value, then that value is decoded.
// A parse failure returns Settings{} before decoding, so the value decoder only sees well-formed
// input.
Settings from_page(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v.ok()) << v.error();
    if (!v.ok()) return Settings{};
    auto s = settings_from_value(*v);
    EXPECT_TRUE(s.ok()) << text << "\n" << s.error();
    return s.ok() ? *s : Settings{};
}

// Returns the value decoder's error for the text, or the marker "(decoded)" when decoding
// succeeds, so an input that wrongly decodes shows up as a mismatch against the expected message.
// Text that does not parse yields an empty string.
std::string page_error(std::string_view text) {
    auto v = json::parse_value(text);
    EXPECT_TRUE(v.ok()) << v.error();
    if (!v.ok()) return {};
    auto s = settings_from_value(*v);
    return s.ok() ? "(decoded)" : s.error();
}

// The file form must name the line, and a column that counts the characters read on that line when
// the fault is raised. In "{} {}" the fourth character begins the trailing value, giving column 4;
// in the first fps case the column is 24, the last character of 60.0; empty text reports column 0.
TEST_F(SettingsDecode, FileFaultsNameTheirPlace) {
    const Fault cases[] = {
        // The document itself.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"recording\":{\"fps\":60}} x", "trailing characters at line 1 column 26"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"[{},{},{},{},[],{},1]", "trailing characters at line 1 column 20"},
        {"[1]", "invalid type: integer `1`, expected struct Recording at line 1 column 2"},
        {"{\"recording\":{},\"recording\":{}}", "duplicate field `recording` at line 1 column 27"},
        // Numbers.
        {"{\"recording\":{\"fps\":60.0}}", "invalid type: floating point `60.0`, expected u32 at line 1 column 24"},
        {"{\"recording\":{\"fps\":-0}}", "invalid type: floating point `-0.0`, expected u32 at line 1 column 22"},
        {"{\"storage\":{\"max_gb\":-5}}", "invalid value: integer `-5`, expected u32 at line 1 column 23"},
        {"{\"storage\":{\"max_gb\":4294967296}}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        // The ends of the two integer classes: beyond them a number is a double, named by its type.
        {"{\"recording\":{\"fps\":18446744073709551615}}",
         "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 40"},
        {"{\"recording\":{\"fps\":18446744073709551616}}",
         "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 40"},
        {"{\"recording\":{\"clip_seconds\":-9223372036854775808}}",
         "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 49"},
        {"{\"recording\":{\"clip_seconds\":-9223372036854775809}}",
         "invalid type: floating point `-9.223372036854776e18`, expected u32 at line 1 column 49"},
        // Half an ulp above the largest float rounds to an infinity: refused.
        {"{\"mixer\":{\"chatmix\":3.4028235677973366e38}}",
         "invalid value: floating point `3.4028235677973366e38`, expected f32 at line 1 column 41"},
        {"{\"mixer\":{\"master\":{\"volume\":1e39}}}",
         "invalid value: floating point `1e39`, expected f32 at line 1 column 33"},
        {"{\"mixer\":{\"chatmix\":-3.5e38}}",
         "invalid value: floating point `-3.5e38`, expected f32 at line 1 column 27"},
        {"{\"mixer\":{\"master\":{\"volume\":\"x\"}}}",
         "invalid type: string \"x\", expected f32 at line 1 column 32"},
        {"{\"mixer\":{\"chatmix\":1e400}}", "number out of range at line 1 column 25"},
        // Wrong kinds; a "[" or "{" is named without being consumed.
        {"{\"hotkeys\":{\"save_clip\":null}}", "invalid type: null, expected a string at line 1 column 28"},
        {"{\"recording\":null}", "invalid type: null, expected struct Recording at line 1 column 17"},
        {"{\"games\":null}", "invalid type: null, expected a sequence at line 1 column 13"},
        {"{\"storage\":{\"favorites\":{}}}", "invalid type: map, expected a sequence at line 1 column 24"},
        {"{\"recording\":{\"fps\": [60]}}", "invalid type: sequence, expected u32 at line 1 column 21"},
        {"{\"mixer\":{\"routes\":5}}", "invalid type: integer `5`, expected a map at line 1 column 20"},
        {"{\"mixer\":{\"routes\":{\"a.exe\":1}}}", "invalid type: integer `1`, expected a string at line 1 column 29"},
        {"{\"general\":{\"sounds\":\"yes\"}}",
         "invalid type: string \"yes\", expected a boolean at line 1 column 26"},
        {"{\"games\":[[\"a\",\"b\",\"c\",true,5]]}", "invalid type: integer `5`, expected a string at line 1 column 29"},
        // Game entries: required keys, lengths, duplicates.
        {"{\"games\":[{\"name\":\"a\",\"exe\":\"b\",\"path\":\"c\"}]}",
         "missing field `capture_enabled` at line 1 column 43"},
        {"{\"games\":[{\"name\":\"a\",\"capture_enabled\":true}]}", "missing field `exe` at line 1 column 45"},
        {"{\"games\":[{\"name\":\"a\",\"exe\":\"b\",\"capture_enabled\":true}]}",
         "missing field `path` at line 1 column 55"},
        {"{\"games\":[[\"a\",\"b\"]]}",
         "invalid length 2, expected struct GameEntry with 6 elements at line 1 column 19"},
        {"{\"games\":[[]]}", "invalid length 0, expected struct GameEntry with 6 elements at line 1 column 12"},
        {"{\"games\":[[\"a\",\"b\",\"c\",true,null,false,1]]}", "trailing characters at line 1 column 40"},
        {"{\"games\":[{\"hotkey\":null,\"hotkey\" :\"F1\"}]}", "duplicate field `hotkey` at line 1 column 34"},
        {"{\"recording\":{\"fps\":60,\"fps\":60}}", "duplicate field `fps` at line 1 column 28"},
        // Positional groups end where their fields do.
        {"{\"general\":[true,true,true,true,true,true]}", "trailing characters at line 1 column 38"},
        {"{\"mixer\":{\"master\":[1,false,3]}}", "trailing characters at line 1 column 29"},
        {"{\"mixer\":{\"master\":[1,false, ]}}", "trailing comma at line 1 column 30"},
        // Syntax inside groups and inside skipped values.
        {"{\"x\":[1}", "expected `,` or `]` at line 1 column 8"},
        {"{\"recording\":{fps:1}}", "key must be a string at line 1 column 15"},
        {"{\"general\":{\"autostart\":ture}}", "expected ident at line 1 column 26"},
        {"{\"games\":[{\"name\":\"a\",\"exe\":\"b\",\"path\":\"c\",\"capture_enabled\":true,}]}",
         "trailing comma at line 1 column 67"},
        {"{\"hotkeys\":{\"save_clip\":\"a\\u00\"}}", "invalid escape at line 1 column 31"},
        {"{\"hotkeys\":{\"save_clip\":\"a\tb\"}}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 27"},
        // Text that ends inside a group.
        {"{\"recording\":{\"fps\":60", "EOF while parsing an object at line 1 column 22"},
        {"{\"games\":[{\"name\":\"a\"", "EOF while parsing an object at line 1 column 21"},
        {"{\"storage\":{\"favorites\":[\"a\"", "EOF while parsing a list at line 1 column 28"},
        {"{\"recording\":", "EOF while parsing a value at line 1 column 13"},
        // A comma after the last field announces an element the text no longer holds.
        {"{\"general\":[true,true,true,true,true,", "EOF while parsing a value at line 1 column 37"},
        // Lines and columns in a pretty document.
        {"{\n  \"recording\": {\n    \"fps\": \"60\"\n  }\n}",
         "invalid type: string \"60\", expected u32 at line 3 column 15"},
    };
    // SCOPED_TRACE adds the input text to any failure in this iteration, which is the only way to
    // tell the cases apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = settings_from_text(c.text);
        // An ASSERT ends the whole test, so a text that decodes stops the loop here and its
        // error() is never read.
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.error);
    }
}

// Texts that hold no known key, or only empty groups, must decode to default_settings():
// whitespace of any kind around the object, an empty top-level array, and unknown keys whatever
// their contents.
TEST_F(SettingsDecode, EmptyAndUnknownContentGiveDefaults) {
    // Five thousand nested arrays under an unknown key: the skipped value must be walked to its
    // end and still leave every group at its default.
    const std::string deep = "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    const std::string cases[] = {
        "{}",
        "[]",
        " \r\n\t{ } \n",
        deep,
        // Unknown keys, repeated or not, of any shape; keys differing only in case are unknown.
        R"({"theme":{"a":[1,{"b":null}],"c":1e999},"theme":5,"recording":{"FPS":"x","Fps":[]}})",
        R"({"recording":{},"storage":{},"hotkeys":[],"general":{},"games":[],"mixer":{}})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decoded(text), default_settings());
    }
}

// One document that uses each form of each record; the page sends the same content as a value.
const char* kMixedDocument = R"({
  "recording": {"fps": 30, "quality": "custom", "FPS": 1, "separate_tracks": false},
  "storage": ["D:\\Clips", "", 4294967295, true, false, ["a", "a", "\u00e9"]],
  "hotkeys": {"toggle_mic": "Ctrl+M"},
  "general": [true],
  "games": [
    ["A", "a.exe", "C:\\a.exe", true],
    {"manual": true, "hotkey": "", "capture_enabled": false, "path": "p", "exe": "b.exe", "name": "B"},
    {"name": "C", "exe": "c", "path": "q", "capture_enabled": true, "hotkey": null},
    {"capture_enabled": false, "path": "r", "exe": "d", "name": "D"}
  ],
  "mixer": {
    "master": {}, "game": [0.5], "chat": {"volume": 1, "muted": true}, "aux": {"volume": 3.4028235e38},
    "media": [1e-50],
    "chatmix": 0.25,
    "routes": {"zoom.exe": "chat", "brave.exe": "media", "Zoom.exe": "x", "zoom.exe": "game"}
  },
  "unknown": [1, 2]
})";

// The settings kMixedDocument must decode to, built on default_settings() because every field the
// document leaves out keeps its default. The document's "FPS" key is unknown, not a second fps,
// since field names match by exact bytes.
Settings mixed_expected() {
    Settings s = default_settings();
    s.recording.fps = 30;
    s.recording.quality = "custom";
    s.recording.separate_tracks = false;
    s.storage = Storage{"D:\\Clips", "", 4294967295u, true, false, {"a", "a", "\xC3\xA9"}};
    s.hotkeys.toggle_mic = "Ctrl+M";
    // "general": [true] fills only the first positional field, so the other general fields stay at
    // their defaults.
    s.general.autostart = true;
    // An entry written as four values leaves hotkey unset and manual false; B's empty hotkey
    // string stays an empty string, while C's null hotkey decodes the same as D's absent one.
    s.games = {
        GameEntry{"A", "a.exe", "C:\\a.exe", true, std::nullopt, false},
        GameEntry{"B", "b.exe", "p", false, std::string(), true},
        GameEntry{"C", "c", "q", true, std::nullopt, false},
        GameEntry{"D", "d", "r", false, std::nullopt, false},
    };
    s.mixer.game.volume = 0.5f;
    s.mixer.chat = Channel{1.0f, true};
    // 3.4028235e38 is the written form of the largest float and reads back as FLT_MAX, not as an
    // overflow.
    s.mixer.aux.volume = FLT_MAX;
    // 1e-50 lies below the smallest float, so the media volume reads as zero rather than being
    // refused.
    s.mixer.media.volume = 0.0f;
    s.mixer.chatmix = 0.25f;
    // The document's routes object replaces the default table whole, so only three pairs remain.
    // Repeated route keys are not refused, unlike repeated field names: the two "zoom.exe" keys
    // collapse to the later "game", while "Zoom.exe" stays a separate key and, upper case sorting
    // before lower case in byte order, comes first.
    s.mixer.routes = {{"Zoom.exe", "x"}, {"brave.exe", "media"}, {"zoom.exe", "game"}};
    return s;
}

// The same text goes through both the file decoder and the page's value decoder, which must agree
// on the result.
TEST_F(SettingsDecode, KeyedAndPositionalRecordsFromFileAndPage) {
    EXPECT_EQ(decoded(kMixedDocument), mixed_expected());
    EXPECT_EQ(from_page(kMixedDocument), mixed_expected());

    // A positional document takes its first groups from the array and the rest from the defaults.
    Settings two = default_settings();
    // A top-level array is read positionally: its first element is the recording group and its
    // second the storage group.
    two.recording.fps = 30;
    two.storage.max_gb = 1;
    EXPECT_EQ(decoded(R"([{"fps":30},{"max_gb":1}])"), two);
    EXPECT_EQ(from_page(R"([{"fps":30},{"max_gb":1}])"), two);

    // A present routes object replaces the table whole; an absent one keeps the 13 defaults.
    EXPECT_TRUE(decoded(R"({"mixer":{"routes":{}}})").mixer.routes.empty());
    // Only the routes object replaces the table; a mixer group without it, here one that sets only
    // chatmix, leaves default_mixer()'s routes in place.
    EXPECT_EQ(decoded(R"({"mixer":{"chatmix":-1}})").mixer.routes, default_mixer().routes);
}

// Settings written by either encoder must decode to equal Settings: pretty text through the file
// decoder, compact text through the page decoder.
TEST_F(SettingsDecode, WhatIsDecodedWritesBackTheSame) {
    const Settings s = mixed_expected();
    EXPECT_EQ(decoded(settings_to_pretty_json(s)), s);
    EXPECT_EQ(from_page(settings_to_compact_json(s)), s);

    // Values that stress the writer: a float with a long shortest form, a negative zero, a float
    // small enough to be written with an exponent, and a hotkey holding a quote, a tab, a control
    // byte, a backslash, a slash and a NUL.
    Settings odd = default_settings();
    odd.mixer.master.volume = 0.8f;
    odd.mixer.chatmix = -0.0f;
    odd.mixer.game.volume = 1e-7f;
    // The explicit length 6 keeps the trailing NUL, which a plain C string literal would cut off.
    odd.hotkeys.save_clip = std::string("\"\t\x01\\/\0", 6);
    auto back = decoded(settings_to_pretty_json(odd));
    EXPECT_EQ(back, odd);
    // EXPECT_EQ treats -0.0f and 0.0f as equal, so the sign of chatmix must be checked separately.
    EXPECT_TRUE(std::signbit(back.mixer.chatmix));
    auto page = from_page(settings_to_compact_json(odd));
    EXPECT_EQ(page, odd);
    EXPECT_TRUE(std::signbit(page.mixer.chatmix));
}

// The value decoder's messages carry no line or column; otherwise the same faults read with the
// same words as in the file form.
TEST_F(SettingsDecode, PageFaultsAreBareMessages) {
    const Fault cases[] = {
        {"null", "invalid type: null, expected struct Settings"},
        {"5", "invalid type: integer `5`, expected struct Settings"},
        {R"({"recording":{"fps":60.0}})", "invalid type: floating point `60.0`, expected u32"},
        {R"({"recording":{"fps":-0}})", "invalid type: floating point `-0.0`, expected u32"},
        {R"({"storage":{"max_gb":-5}})", "invalid value: integer `-5`, expected u32"},
        {R"({"storage":{"max_gb":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"recording":{"clip_seconds":-9223372036854775808}})",
         "invalid value: integer `-9223372036854775808`, expected u32"},
        {R"({"recording":{"fps":18446744073709551616}})",
         "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {R"({"mixer":{"aux":{"volume":-1e39}}})", "invalid value: floating point `-1e39`, expected f32"},
        {R"({"mixer":{"chatmix":"0"}})", "invalid type: string \"0\", expected f32"},
        {R"({"hotkeys":{"save_clip":null}})", "invalid type: null, expected a string"},
        {R"({"storage":{"favorites":null}})", "invalid type: null, expected a sequence"},
        {R"({"storage":{"favorites":[1]}})", "invalid type: integer `1`, expected a string"},
        {R"({"mixer":{"routes":5}})", "invalid type: integer `5`, expected a map"},
        {R"({"mixer":{"master":true}})", "invalid type: boolean `true`, expected struct Channel"},
        {R"({"games":{}})", "invalid type: map, expected a sequence"},
        {R"({"games":[1.5]})", "invalid type: floating point `1.5`, expected struct GameEntry"},
        // Members are visited in byte order of their names, not in the page's order.
        {R"({"recording":{"fps":"x","audio_game":"y"}})", "invalid type: string \"y\", expected a boolean"},
        // Lengths: too many values are refused by length, not as trailing characters.
        {"[{},{},{},{},[],{},1]", "invalid length 7, expected fewer elements in array"},
        {R"({"general":[true,true,true,true,true,true]})", "invalid length 6, expected fewer elements in array"},
        {R"({"mixer":{"master":[1,false,3]}})", "invalid length 3, expected fewer elements in array"},
        {R"({"games":[["a","b"]]})", "invalid length 2, expected struct GameEntry with 6 elements"},
        {R"({"games":[["a","b","c",true,null,false,7]]})", "invalid length 7, expected fewer elements in array"},
        {R"({"games":[{"name":"a","exe":"b","path":"c"}]})", "missing field `capture_enabled`"},
        {R"({"games":[{"name":"a","capture_enabled":true}]})", "missing field `exe`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // For example "audio_game" sorts before "fps", so its wrong boolean is the error reported
        // even though the page lists fps first with a wrong value too.
        EXPECT_EQ(page_error(c.text), c.error);
    }

    // Groups too: "recording" sorts before "storage", whatever the page's order.
    EXPECT_EQ(page_error(R"({"storage":{"max_gb":-2},"recording":{"fps":-1}})"),
              "invalid value: integer `-1`, expected u32");
}

// The value decoder does not refuse a repeated key: the later value replaces the earlier one, so
// the string "x" causes no error and fps ends up 24.
TEST_F(SettingsDecode, PageRepeatedKeyKeepsTheLastValue) {
    EXPECT_EQ(from_page(R"({"recording":{"fps":"x","fps":24}})").recording.fps, 24u);
    EXPECT_EQ(from_page("{}"), default_settings());
}

// mixer_from_value decodes the mixer group on its own, with the same empty-form defaults and the
// same refusals as inside a whole Settings.
TEST_F(SettingsDecode, MixerFromValue) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: decodes
    };
    // "[]" is a positional mixer with no elements and gives default_mixer(); an eight-element
    // array is one more than the mixer's seven fields, master through routes, and is refused by
    // length.
    const Case cases[] = {
        {"{}", nullptr},
        {"[]", nullptr},
        {R"("x")", "invalid type: string \"x\", expected struct Mixer"},
        {R"({"game":{"volume":1e39}})", "invalid value: floating point `1e39`, expected f32"},
        {"[{},{},{},{},{},0,{},1]", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = json::parse_value(c.text);
        ASSERT_TRUE(v.ok());
        auto m = mixer_from_value(*v);
        if (!c.error) {
            ASSERT_TRUE(m.ok()) << m.error();
            EXPECT_EQ(*m, default_mixer());
        } else {
            ASSERT_FALSE(m.ok());
            EXPECT_EQ(m.error(), c.error);
        }
    }
    // A channel object that names only muted keeps the default volume 1.0, and the empty routes
    // object empties the table.
    auto v = json::parse_value(R"({"master":{"muted":true},"chatmix":1,"routes":{}})");
    ASSERT_TRUE(v.ok());
    auto m = mixer_from_value(*v);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->master, (Channel{1.0f, true}));
    EXPECT_EQ(m->chatmix, 1.0f);
    EXPECT_TRUE(m->routes.empty());
}

// Group decoders read from a shared Reader: channel_from_text must skip the leading blanks, read
// the object and stop right after it, leaving the following comma for the caller.
TEST_F(SettingsDecode, GroupDecodersLeaveTheReaderPastTheValue) {
    json::Reader reader(R"(  {"volume":0.5} , [1,2])");
    auto channel = channel_from_text(reader);
    ASSERT_TRUE(channel.ok()) << channel.error();
    EXPECT_EQ(channel->volume, 0.5f);
    EXPECT_EQ(reader.peek_ws(), ',');

    // Field indexes are zero-based positions in each record's written order: fps is the fourth
    // recording field after clip_seconds, quality and resolution, and mixer the sixth group of
    // Settings. Lookup is by exact bytes, so "FPS" has no index.
    EXPECT_EQ(recording_field_index("fps"), 3u);
    EXPECT_EQ(recording_field_index("FPS"), std::nullopt);
    EXPECT_EQ(game_entry_field_index("manual"), 5u);
    EXPECT_EQ(settings_field_index("mixer"), 5u);
    // The expecting names are the type names that appear after "expected" in error messages.
    EXPECT_EQ(mixer_expecting(), "struct Mixer");
    EXPECT_EQ(game_entry_expecting(), "struct GameEntry");
}

}  // namespace
}  // namespace mv
