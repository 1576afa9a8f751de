/*
 * Checks the two writers of settings text and the JSON helpers beneath them. Settings are built
 * under fixed folders, written in the pretty or the compact layout, compared with whole expected
 * documents or fragments, and decoded back to equal Settings. Lower-level tests pin string
 * escaping, the shortest-digit float form and its exact read-back, and the Writer's layout of
 * empty and nested containers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "json/write.h"
#include "platform/fs.h"
#include "settings/settings.h"
#include "settings/settings_decode.h"
#include "settings/settings_encode.h"
#include "support/test_support.h"

namespace mv {
namespace {

// Fixed folders so the defaults write the same document on every machine.
struct FixedFolders {
    // Members are built in order and undone in reverse; together they make the default clips and
    // buffer folders come from C:\Users\Ana and its local data folder on any machine.
    test::ScopedVideosFolder videos{std::nullopt};
    test::ScopedEnv profile{"USERPROFILE", "C:\\Users\\Ana"};
    test::ScopedEnv local{"LOCALAPPDATA", "C:\\Users\\Ana\\AppData\\Local"};
};

// The path separator as it appears inside a JSON string.
std::string json_sep() { return platform::kPathSep == '\\' ? "\\\\" : "/"; }

// The full pretty document for the defaults: two-space indentation, a space after each colon,
// fields in record order, floats always with a fractional part, and routes in byte order. The
// folder strings are spliced with json_sep() because the separator the defaults join with depends
// on the host.
std::string default_document() {
    return std::string(R"({
  "recording": {
    "clip_seconds": 60,
    "quality": "high",
    "resolution": "1080p",
    "fps": 60,
    "codec": "h264",
    "bitrate_auto": true,
    "bitrate_kbps": 20000,
    "encoder": "auto",
    "record_cursor": false,
    "capture_mode": "game",
    "audio_game": true,
    "audio_mic": true,
    "audio_chat": true,
    "audio_other": false,
    "separate_tracks": true,
    "container": "mp4"
  },
  "storage": {
    "clips_dir": "C:\\Users\\Ana)") + json_sep() + "Videos" + json_sep() + R"(Mirevolt",
    "temp_dir": "C:\\Users\\Ana\\AppData\\Local)" +
           json_sep() + "Mirevolt" + json_sep() + R"(buffer",
    "max_gb": 50,
    "auto_cleanup": false,
    "protect_favorites": true,
    "favorites": []
  },
  "hotkeys": {
    "save_clip": "F8",
    "toggle_recording": "F9",
    "toggle_mic": "F10",
    "toggle_buffer": "F11"
  },
  "general": {
    "autostart": false,
    "open_ui_on_autostart": false,
    "close_to_tray": true,
    "notifications": true,
    "sounds": true
  },
  "games": [],
  "mixer": {
    "master": {
      "volume": 1.0,
      "muted": false
    },
    "game": {
      "volume": 1.0,
      "muted": false
    },
    "chat": {
      "volume": 1.0,
      "muted": false
    },
    "media": {
      "volume": 1.0,
      "muted": false
    },
    "aux": {
      "volume": 1.0,
      "muted": false
    },
    "chatmix": 0.0,
    "routes": {
      "brave.exe": "media",
      "chrome.exe": "media",
      "discord.exe": "chat",
      "firefox.exe": "media",
      "ms-teams.exe": "chat",
      "msedge.exe": "media",
      "opera.exe": "media",
      "slack.exe": "chat",
      "spotify.exe": "media",
      "teamspeak.exe": "chat",
      "ts3client_win64.exe": "chat",
      "vlc.exe": "media",
      "zoom.exe": "chat"
    }
  }
})";
}

TEST(SettingsPretty, DefaultsWriteTheWholeDocumentAndDecodeBack) {
    FixedFolders folders;
    const Settings defaults = default_settings();
    const std::string text = settings_to_pretty_json(defaults);
    // The whole text is compared, so any change to field order, spacing or number form fails here.
    EXPECT_EQ(text, default_document());

    auto decoded = settings_from_text(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, defaults);
}

// Values the defaults never show: game entries with and without a binding, a list of favourites
// (elements six deep), an empty route map, texts that need escapes, a float that is not 1.0.
Settings filled_settings() {
    // Starts from the defaults so only the fields set below differ.
    Settings s = default_settings();
    s.storage.favorites = {"C:\\Clips\\a.mp4", "b \"x\".mp4"};
    s.games = {
        GameEntry{"Jogo \"A\"", "a.exe", "C:\\Jogos\\a.exe", true, std::nullopt, false},
        GameEntry{"Ação\t2", "b.exe", "/jogos/b.exe", false, "Ctrl+F1", true},
    };
    s.mixer.game.volume = 0.8f;
    s.mixer.chat.muted = true;
    s.mixer.chatmix = -0.35f;
    // Clearing the routes makes the writer produce an empty object, "routes": {}, which the
    // default table never shows.
    s.mixer.routes.clear();
    return s;
}

TEST(SettingsPretty, ListsEntriesAndEmptyMapAreLaidOutAndDecodeBack) {
    FixedFolders folders;
    const Settings s = filled_settings();
    const std::string text = settings_to_pretty_json(s);

    // favorites is the last storage field, so its closing bracket has no comma and is followed by
    // the end of the storage group.
    EXPECT_NE(text.find(R"(    "favorites": [
      "C:\\Clips\\a.mp4",
      "b \"x\".mp4"
    ]
  },)"),
              std::string::npos)
        << text;
    // A GameEntry is written as an object with all six fields; a missing hotkey is written as
    // null, and the tab in the name is written as the escape \t.
    EXPECT_NE(text.find(R"(  "games": [
    {
      "name": "Jogo \"A\"",
      "exe": "a.exe",
      "path": "C:\\Jogos\\a.exe",
      "capture_enabled": true,
      "hotkey": null,
      "manual": false
    },
    {
      "name": "Ação\t2",
      "exe": "b.exe",
      "path": "/jogos/b.exe",
      "capture_enabled": false,
      "hotkey": "Ctrl+F1",
      "manual": true
    }
  ],)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(    "game": {
      "volume": 0.8,
      "muted": false
    },
    "chat": {
      "volume": 1.0,
      "muted": true
    },)"),
              std::string::npos)
        << text;
    // -0.35f is written as -0.35, the shortest digits that read back as that float, and the empty
    // route map closes the mixer and the document.
    EXPECT_TRUE(text.ends_with(R"(    "chatmix": -0.35,
    "routes": {}
  }
})"))
        << text;

    auto decoded = settings_from_text(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, s);
}

// The compact form of the same defaults: identical keys, order and value text as the pretty
// document, with no whitespace between tokens.
std::string compact_default_document() {
    return std::string(
               R"({"recording":{"clip_seconds":60,"quality":"high","resolution":"1080p","fps":60,"codec":"h264",)"
               R"("bitrate_auto":true,"bitrate_kbps":20000,"encoder":"auto","record_cursor":false,)"
               R"("capture_mode":"game","audio_game":true,"audio_mic":true,"audio_chat":true,)"
               R"("audio_other":false,"separate_tracks":true,"container":"mp4"},)"
               R"("storage":{"clips_dir":"C:\\Users\\Ana)") + json_sep() + "Videos" + json_sep() +
           R"(Mirevolt","temp_dir":"C:\\Users\\Ana\\AppData\\Local)" +
           json_sep() + "Mirevolt" + json_sep() +
           R"(buffer","max_gb":50,"auto_cleanup":false,"protect_favorites":true,"favorites":[]},)"
           R"("hotkeys":{"save_clip":"F8","toggle_recording":"F9","toggle_mic":"F10","toggle_buffer":"F11"},)"
           R"("general":{"autostart":false,"open_ui_on_autostart":false,"close_to_tray":true,)"
           R"("notifications":true,"sounds":true},"games":[],)"
           R"("mixer":{"master":{"volume":1.0,"muted":false},"game":{"volume":1.0,"muted":false},)"
           R"("chat":{"volume":1.0,"muted":false},"media":{"volume":1.0,"muted":false},)"
           R"("aux":{"volume":1.0,"muted":false},"chatmix":0.0,"routes":{"brave.exe":"media",)"
           R"("chrome.exe":"media","discord.exe":"chat","firefox.exe":"media","ms-teams.exe":"chat",)"
           R"("msedge.exe":"media","opera.exe":"media","slack.exe":"chat","spotify.exe":"media",)"
           R"("teamspeak.exe":"chat","ts3client_win64.exe":"chat","vlc.exe":"media","zoom.exe":"chat"}}})";
}

TEST(SettingsCompact, DefaultsWriteTheWholeRecordWithoutWhitespace) {
    FixedFolders folders;
    EXPECT_EQ(settings_to_compact_json(default_settings()), compact_default_document());
}

TEST(SettingsCompact, ValuesAreWrittenAsInThePrettyForm) {
    FixedFolders folders;
    const Settings s = filled_settings();
    const std::string text = settings_to_compact_json(s);

    struct Case {
        const char* what;
        const char* fragment;
    };
    const Case cases[] = {
        {"favourites in order, escaped", R"("favorites":["C:\\Clips\\a.mp4","b \"x\".mp4"]})"},
        {"entry without a binding",
         R"({"name":"Jogo \"A\"","exe":"a.exe","path":"C:\\Jogos\\a.exe","capture_enabled":true,"hotkey":null,"manual":false})"},
        {"entry with a binding and a tab",
         R"({"name":"Ação\t2","exe":"b.exe","path":"/jogos/b.exe","capture_enabled":false,"hotkey":"Ctrl+F1","manual":true}])"},
        {"float 0.8 from the float itself", R"("game":{"volume":0.8,"muted":false})"},
        {"muted strip", R"("chat":{"volume":1.0,"muted":true})"},
        {"chatmix and an empty route map last", R"("chatmix":-0.35,"routes":{}}})"},
    };
    for (const auto& c : cases) {
        // Each fragment spans a whole group or entry, so the values must appear with the same text
        // as in the pretty layout, only without blanks.
        EXPECT_NE(text.find(c.fragment), std::string::npos) << c.what << "\n" << text;
    }
    // Nothing outside the texts is whitespace: the only blanks and tabs come from the values.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_EQ(text.find(", "), std::string::npos);
}

TEST(SettingsCompact, RecordingTextChangesWithEveryField) {
    // A default-constructed Recording is expected to hold the same values as
    // default_settings().recording, as the expected text shows.
    const Recording base;
    EXPECT_EQ(recording_to_compact_json(base),
              R"({"clip_seconds":60,"quality":"high","resolution":"1080p","fps":60,"codec":"h264",)"
              R"("bitrate_auto":true,"bitrate_kbps":20000,"encoder":"auto","record_cursor":false,)"
              R"("capture_mode":"game","audio_game":true,"audio_mic":true,"audio_chat":true,)"
              R"("audio_other":false,"separate_tracks":true,"container":"mp4"})");

    struct Case {
        const char* field;
        void (*change)(Recording&);
    };
    // Each case changes one field to a value unlike its default, so a field the encoder leaves out
    // or ignores makes the text equal to the base text.
    const Case cases[] = {
        {"clip_seconds", [](Recording& r) { r.clip_seconds = 4294967295u; }},
        {"quality", [](Recording& r) { r.quality = "custom"; }},
        {"resolution", [](Recording& r) { r.resolution = "native"; }},
        {"fps", [](Recording& r) { r.fps = 30; }},
        {"codec", [](Recording& r) { r.codec = "av1"; }},
        {"bitrate_auto", [](Recording& r) { r.bitrate_auto = false; }},
        {"bitrate_kbps", [](Recording& r) { r.bitrate_kbps = 0; }},
        {"encoder", [](Recording& r) { r.encoder = "nvenc"; }},
        {"record_cursor", [](Recording& r) { r.record_cursor = true; }},
        {"capture_mode", [](Recording& r) { r.capture_mode = "monitor"; }},
        {"audio_game", [](Recording& r) { r.audio_game = false; }},
        {"audio_mic", [](Recording& r) { r.audio_mic = false; }},
        {"audio_chat", [](Recording& r) { r.audio_chat = false; }},
        {"audio_other", [](Recording& r) { r.audio_other = true; }},
        {"separate_tracks", [](Recording& r) { r.separate_tracks = false; }},
        {"container", [](Recording& r) { r.container = "mkv"; }},
    };
    for (const auto& c : cases) {
        Recording changed = base;
        c.change(changed);
        EXPECT_NE(recording_to_compact_json(changed), recording_to_compact_json(base)) << c.field;
        // The text depends only on the field values: a copy writes the same text.
        EXPECT_EQ(recording_to_compact_json(changed), recording_to_compact_json(Recording(changed))) << c.field;
    }
    // The largest u32 is written in full as an integer, with the other fields left at their
    // defaults by the designated initializer.
    EXPECT_NE(recording_to_compact_json(Recording{.clip_seconds = 4294967295u}).find("\"clip_seconds\":4294967295,"),
              std::string::npos);
}

TEST(JsonString, EscapesQuotesBackslashesAndControlsOnlyAndWritesOnlyUtf8) {
    struct Case {
        std::string text;
        const char* written;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b", R"("a\"b")"},
        {"C:\\Users\\Ana", R"("C:\\Users\\Ana")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
        {"/ \x7f ção 🎮", "\"/ \x7f ção 🎮\""},
        // Bytes that are not UTF-8: each ill-formed sequence becomes one U+FFFD.
        {"Jogos\xFF/a", "\"Jogos\xEF\xBF\xBD/a\""},
        {"\xE2\x82\xC3(", "\"\xEF\xBF\xBD\xEF\xBF\xBD(\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::append_string(out, c.text);
        EXPECT_EQ(out, c.written);
    }
}

// Numbers use the shortest digits that read back as the same float. Decimal exponents from -6 to
// 12 are laid out in plain notation with at least one fractional digit, as 0.000001 and
// 1000000000000.0; others use an exponent with an explicit sign, as 1e-7 and 1e+13. NaN and both
// infinities are written as null.
TEST(JsonFloat, ShortestDigitsLaidOutByTheDecimalExponent) {
    struct Case {
        float value;
        const char* written;
    };
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {20.0f, "20.0"},
        {0.8f, "0.8"},
        {0.35f, "0.35"},
        {1.5f, "1.5"},
        {-2.25f, "-2.25"},
        {123456.79f, "123456.79"},
        {0.000001f, "0.000001"},
        {0.0000012345f, "0.0000012345"},
        {-0.000001f, "-0.000001"},
        {1e-7f, "1e-7"},
        {-1e-7f, "-1e-7"},
        {9.999999e-7f, "9.999999e-7"},
        {1e12f, "1000000000000.0"},
        {1.5e12f, "1500000000000.0"},
        {1e13f, "1e+13"},
        {1.5e13f, "1.5e+13"},
        {-1.5e13f, "-1.5e+13"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::append_f32(out, c.value);
        EXPECT_EQ(out, c.written) << "for " << c.value;
    }
}

// The layout must never change the value: every written number reads back as the same float, in
// either notation, across the whole range of exponents.
TEST(JsonFloat, EveryWrittenNumberReadsBackAsTheSameFloat) {
    int mismatches = 0;
    // Walks positive finite bit patterns from the smallest denormal up to just below the pattern
    // of +infinity in steps of 0x3FF1, about 130 thousand values, each also tested negated.
    for (std::uint32_t bits = 1; bits < 0x7F800000u; bits += 0x3FF1u) {
        for (float value : {std::bit_cast<float>(bits), -std::bit_cast<float>(bits)}) {
            std::string out;
            json::append_f32(out, value);
            const bool sci = out.find('e') != std::string::npos;
            // The shape check matches the layout rules: an exponent must carry its sign, and plain
            // notation must contain a point and not end with it.
            const bool shape = sci ? out.find("e+") != std::string::npos || out.find("e-") != std::string::npos
                                   : out.find('.') != std::string::npos && out.back() != '.';
            const float back = std::strtof(out.c_str(), nullptr);
            // Comparing bits demands the exact float back, not just a close one.
            if (!shape || std::bit_cast<std::uint32_t>(back) != std::bit_cast<std::uint32_t>(value)) {
                // Only the first five mismatches are reported in detail; the final count still
                // covers them all.
                if (++mismatches <= 5) ADD_FAILURE() << "written " << out << " for bits " << bits;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(JsonWriter, EmptyAndNestedContainersInBothLayouts) {
    // The same calls must give the same structure in both layouts: pretty puts each element on its
    // own line indented two spaces per level, while an empty object or array stays on one line as
    // {} or [].
    for (auto layout : {json::Writer::Layout::compact, json::Writer::Layout::pretty}) {
        json::Writer w(layout);
        w.begin_array();
        w.begin_object();
        w.end_object();
        w.begin_array();
        w.end_array();
        w.begin_array();
        // The largest u64 is written exactly, and an empty optional string is written as null.
        w.value_u64(18446744073709551615ull);
        w.value_bool(false);
        w.value_optional_string(std::nullopt);
        w.end_array();
        w.end_array();
        EXPECT_EQ(w.text(), layout == json::Writer::Layout::compact
                                ? "[{},[],[18446744073709551615,false,null]]"
                                : "[\n  {},\n  [],\n  [\n    18446744073709551615,\n    false,\n    null\n  ]\n]");
    }
}

}  // namespace
}  // namespace mv
