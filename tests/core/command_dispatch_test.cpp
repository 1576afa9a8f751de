/*
 * Drives the command dispatcher through CommandBench, which calls a command by name with a JSON
 * argument text and records whether the name was handled, how many answers came back, the ok flag
 * and the answer text, along with the effects, events and settings the call left behind. The tests
 * check that only exact command names are handled, and that each argument kind is either decoded
 * or refused with a message naming the command and the key. They also check that extra or repeated
 * keys change nothing, that inline commands run one at a time off the caller's thread while task
 * commands run beside them, and that NUL-bearing paths and non-UTF-8 bodies are refused before
 * anything changes.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>

#include "clips/clips.h"
#include "commands/commands.h"
#include "commands/handlers.h"
#include "interface/interface.h"
#include "json/reader.h"
#include "json/write.h"
#include "platform/fs.h"
#include "settings/settings_encode.h"
#include "settings/settings_file.h"
#include "platform/thread.h"
#include "support/command_support.h"

namespace mv {
namespace {

using test::CommandBench;

// Every name gets the same argument object. Handled only means the dispatcher recognised the name,
// not that the command succeeded, so these calls may still leave effects behind.
TEST(CommandDispatch, OnlyTheExactNamesAreHandled) {
    CommandBench bench;
    for (const char* name : {"get_runtime", "get_settings", "trigger_action", "clip_thumb", "mixer_snapshot"}) {
        EXPECT_TRUE(bench.call(name, R"({"action":"save_clip","path":"x"})").handled) << name;
    }
    // Takes and discards the effects the accepted calls recorded, so the final check sees only
    // what the rejected names could have caused.
    bench.effects().taken();
    // Near misses of a real name: changed case, a trailing space, a hyphen for the underscore, the
    // empty name, a bare prefix and a name of another form. None may be handled.
    for (const char* name : {"Get_runtime", "get_runtime ", "get-runtime", "", "get", "plugin:event|listen"}) {
        auto seen = bench.call(name);
        EXPECT_FALSE(seen.handled) << name;
        // An unhandled name sends no reply at all, not even a refusal.
        EXPECT_EQ(seen.answers, 0) << name;
    }
    EXPECT_TRUE(bench.effects().taken().empty());
}

// One row per refusal or acceptance of an argument kind, through the commands that use each kind.
TEST(CommandDispatch, ArgumentKindsAreReadOrRefusedNamingCommandAndKey) {
    // answer is nullptr for rows whose arguments decode but whose body then refuses the path "a".
    // Those rows are checked against kClipNotFound instead, which proves decoding passed.
    struct Case {
        const char* command;
        const char* args;
        const char* answer;  // the exact refusal, or the start of a body's answer
        bool refused;
    };
    const std::string later = kClipNotFound;
    // Number rows follow the target type: -1 is an invalid value for u64 while 1.5 is an invalid
    // type, and 5000000000 exceeds the u32 maximum of 4294967295, so it is an invalid value while
    // 0 passes. A null is accepted for the optional titles but refused as a wrong type for the
    // required persist. In nested objects such as save_settings' new or mixer_update's mixer, the
    // refusal names the top-level key even when the bad value sits deeper inside it.
    const Case cases[] = {
        {"toggle_favorite", R"({})",
         "invalid args `path` for command `toggle_favorite`: command toggle_favorite missing required key path", true},
        {"toggle_favorite", R"({"path":5})",
         "invalid args `path` for command `toggle_favorite`: invalid type: integer `5`, expected a string", true},
        {"clip_tracks", R"({"path":"a","count":-1})",
         "invalid args `count` for command `clip_tracks`: invalid value: integer `-1`, expected u64", true},
        {"clip_tracks", R"({"path":"a","count":1.5})",
         "invalid args `count` for command `clip_tracks`: invalid type: floating point `1.5`, expected u64", true},
        {"clip_tracks", R"({"path":"a","count":0})", nullptr, false},
        {"clip_share", R"({"path":"a","start":0,"end":1.5,"volumes":[1,0.5],"tracks":3,"targetMb":10.5})",
         "invalid args `targetMb` for command `clip_share`: invalid type: floating point `10.5`, expected u32", true},
        {"clip_share", R"({"path":"a","start":0,"end":1,"volumes":[],"tracks":0,"targetMb":5000000000})",
         "invalid args `targetMb` for command `clip_share`: invalid value: integer `5000000000`, expected u32", true},
        {"clip_share", R"({"path":"a","start":0,"end":1,"volumes":[],"tracks":0,"targetMb":0})", nullptr, false},
        {"clip_share", R"({"path":"a","start":"0","end":1,"volumes":[],"tracks":0,"targetMb":0})",
         "invalid args `start` for command `clip_share`: invalid type: string \"0\", expected f64", true},
        {"clip_trim", R"({"path":"a","start":0,"end":1,"volumes":[1,"x"],"tracks":0})",
         "invalid args `volumes` for command `clip_trim`: invalid type: string \"x\", expected f64", true},
        {"clip_trim", R"({"path":"a","start":0,"end":1,"volumes":[1],"tracks":0,"titles":null})", nullptr, false},
        {"clip_trim", R"({"path":"a","start":0,"end":1,"volumes":[1],"tracks":0,"titles":["Mix",2]})",
         "invalid args `titles` for command `clip_trim`: invalid type: integer `2`, expected a string", true},
        {"mixer_set_mic", R"({"volume":1,"muted":false})", "null", false},
        {"mixer_set_mic", R"({"volume":"1","muted":false})",
         "invalid args `volume` for command `mixer_set_mic`: invalid type: string \"1\", expected f32", true},
        {"mixer_set_mic", R"({"volume":1})",
         "invalid args `muted` for command `mixer_set_mic`: command mixer_set_mic missing required key muted", true},
        {"open_clip", R"({"path":"a","reveal":"yes"})",
         "invalid args `reveal` for command `open_clip`: invalid type: string \"yes\", expected a boolean", true},
        {"save_settings", R"({})",
         "invalid args `new` for command `save_settings`: command save_settings missing required key new", true},
        {"save_settings", R"({"new":{"recording":{"fps":"60"}}})",
         "invalid args `new` for command `save_settings`: invalid type: string \"60\", expected u32", true},
        {"mixer_update", R"({"mixer":{"master":{"volume":"x"}},"persist":false})",
         "invalid args `mixer` for command `mixer_update`: invalid type: string \"x\", expected f32", true},
        {"mixer_update", R"({"mixer":{},"persist":null})",
         "invalid args `persist` for command `mixer_update`: invalid type: null, expected a boolean", true},
        {"mixer_update", R"({"persist":true})",
         "invalid args `mixer` for command `mixer_update`: command mixer_update missing required key mixer", true},
        {"mixer_update", R"({"mixer":{}})",
         "invalid args `persist` for command `mixer_update`: command mixer_update missing required key persist", true},
        {"add_game", R"({"path":7})",
         "invalid args `path` for command `add_game`: invalid type: integer `7`, expected a string", true},
        {"add_game", R"({"path":"x.exe","name":3})",
         "invalid args `name` for command `add_game`: invalid type: integer `3`, expected a string", true},
    };
    // A fresh bench per row, so one row's settings or events cannot leak into the next.
    for (const auto& c : cases) {
        CommandBench bench;
        // Snapshot used to prove that a refused call leaves the settings as they were.
        const Settings before = bench.state().settings.copy();
        auto seen = bench.call(c.command, c.args);
        // ASSERT rather than EXPECT: the remaining checks mean nothing if the name was not
        // dispatched.
        ASSERT_TRUE(seen.handled) << c.command;
        // Exactly one answer either way; a refusal must not also run the body and answer a second
        // time.
        EXPECT_EQ(seen.answers, 1) << c.command << " " << c.args;
        if (c.refused) {
            EXPECT_FALSE(seen.ok) << c.command << " " << c.args;
            EXPECT_EQ(seen.text, c.answer) << c.command << " " << c.args;
            // A refusal stops before any side effect, so no event is emitted and the settings stay
            // equal to the snapshot.
            EXPECT_TRUE(bench.events().empty()) << c.command;
            EXPECT_EQ(bench.state().settings.copy(), before) << c.command;
        } else if (c.answer) {
            // Accepted rows with a known answer, such as mixer_set_mic's "null", must be ok and
            // match exactly.
            EXPECT_TRUE(seen.ok) << c.command << " " << seen.text;
            EXPECT_EQ(seen.text, c.answer) << c.command;
        } else {
            // Decoded: the body ran and refused the path "a", which is no clip.
            EXPECT_EQ(seen.text, later) << c.command << " " << c.args;
        }
    }
}

// Unknown members are ignored rather than refused, and "Action" differs in case from "action", so
// it counts as one more unknown member.
TEST(CommandDispatch, ExtraMembersAndRepeatedKeysChangeNothing) {
    CommandBench bench;
    auto seen = bench.call("trigger_action", R"({"action":"toggle_mic","extra":[1,2],"Action":"x"})");
    EXPECT_TRUE(seen.ok) << seen.text;
    // The page's text is parsed before the decoders see it: the last of a repeated key is kept.
    seen = bench.call("trigger_action", R"({"action":"bogus","action":"toggle_buffer"})");
    EXPECT_TRUE(seen.ok) << seen.text;
    // One run_action record per accepted call, in call order. Had "bogus" been the value kept, the
    // second call would have failed and left no second record.
    EXPECT_EQ(bench.effects().taken(), (std::vector<std::string>{"run_action 2", "run_action 3"}));
}

// A command body blocked on purpose inside trigger_action.
struct Gate {
    // Guards open, entered and thread; both the test and the blocked body take it before reading
    // or writing them.
    std::mutex mu;
    std::condition_variable cv;
    // Set by the test to release the blocked body; the body waits on cv until it turns true.
    bool open = false;
    // Set by the body once inside, so the test knows the inline slot is held before it starts the
    // next command.
    bool entered = false;
    // Name of the thread the body ran on, compared with the test's own thread.
    std::string thread;
};

TEST(CommandDispatch, InlineCommandsRunOneAtATimeOffTheCallersThreadAndTasksBesideThem) {
    CommandBench bench;
    // Shared so the action lambda stored in the bench and the test reach the same gate.
    auto gate = std::make_shared<Gate>();
    bench.effects().on_action = [gate](Action) {
        std::unique_lock lock(gate->mu);
        gate->entered = true;
        gate->thread = platform::current_thread_name();
        gate->cv.notify_all();
        // Keeps trigger_action in progress until the test opens the gate; the predicate guards
        // against spurious wakeups.
        gate->cv.wait(lock, [&] { return gate->open; });
    };

    auto blocked = std::make_shared<test::CommandAnswerSeen>();
    auto blocked_done = std::make_shared<std::atomic<bool>>(false);
    // The body blocks, so start must return before the command answers. The answer lands in
    // blocked, and blocked_done turns true once it is given.
    ASSERT_TRUE(bench.start("trigger_action", R"({"action":"save_clip"})", blocked, blocked_done));
    // Waits until the body is inside, so the inline slot is certainly taken before the next
    // commands are sent.
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(gate->mu);
        return gate->entered;
    }));
    EXPECT_NE(gate->thread, platform::current_thread_name());

    // The next inline command waits for the one running; a task command does not.
    auto runtime = std::make_shared<test::CommandAnswerSeen>();
    auto runtime_done = std::make_shared<std::atomic<bool>>(false);
    // get_runtime is inline too, so it must queue behind the blocked trigger_action.
    ASSERT_TRUE(bench.start("get_runtime", "{}", runtime, runtime_done));
    // clip_thumb is a task command, so this call gets its answer while the inline slot is still
    // held.
    auto thumb = bench.call("clip_thumb", R"({"path":"a.mp4"})");
    EXPECT_EQ(thumb.answers, 1);
    // Checked after clip_thumb answered: the inline get_runtime is still waiting, which shows the
    // two kinds run on separate paths.
    EXPECT_FALSE(runtime_done->load());

    {
        // open is set under the lock, so the body's predicate check cannot miss the change between
        // testing and sleeping.
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(test::wait_until([&] { return runtime_done->load() && blocked_done->load(); }));
    // trigger_action answers "null" once its action returns.
    EXPECT_EQ(blocked->text, "null");
    EXPECT_TRUE(runtime->ok);
    EXPECT_EQ(runtime->answers, 1);
}

// The system calls read a path up to its first NUL: "a.mp4\0junk" would be taken for "a.mp4". Every
// path argument holding one is refused as an argument, before anything reaches the disk.
TEST(CommandDispatch, APathHoldingNulIsRefusedAsAnArgument) {
    CommandBench bench;
    // A real clip inside the clips folder, so that the part before the NUL would name something
    // that exists.
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    test::place_clip(clip, 10, 1000);
    const std::string plain = bench.in_clips({"g"});  // a text file, no program
    test::write_text(plain, "texto");
    // Only a path. The folder is never made, so a command that stopped reading at the NUL and
    // created it would show up in the check at the end.
    const std::string folder = bench.in_clips({"nova"});
    // std::string(1, '\0') is needed because a "\0" literal appended as a C string would end at
    // the NUL and add nothing.
    const auto nul = [](const std::string& path, const char* tail) { return path + std::string(1, '\0') + tail; };
    // Renders a value as a JSON string literal through the app's own writer, so the NUL reaches
    // the command inside valid JSON.
    const auto text = [](const std::string& t) {
        std::string out;
        json::append_string(out, t);
        return out;
    };
    // Settings whose one path holds a NUL: each folder, and each path of a game.
    const auto settings_with = [&](const std::function<void(Settings&, const std::string&)>& place,
                                   const std::string& path) {
        // Starts from the current settings plus one game, so every save_settings row is a
        // complete, valid object in which only the one path differs.
        Settings s = bench.state().settings.copy();
        s.games.push_back(GameEntry{"Jogo", "jogo.exe", "C:\\Jogos\\jogo.exe", true, std::nullopt, false});
        place(s, path);
        // Wrapped under "new", the key save_settings reads its settings from.
        return "{\"new\":" + settings_to_compact_json(s) + "}";
    };

    // key is the top-level argument the refusal must name, which stays "new" for save_settings
    // even though the NUL sits in a nested field. path is the whole value, NUL included, that the
    // message must quote.
    struct Case {
        const char* command;
        std::string args;
        const char* key;
        std::string path;
    };
    const std::string clip_nul = nul(clip, "junk");
    // Each tail is picked so the part before the NUL names something the command could act on: the
    // clip, the plain text file, the uncreated folder or a bare exe name. The refusal must happen
    // before that part is used.
    const Case cases[] = {
        {"toggle_favorite", "{\"path\":" + text(clip_nul) + "}", "path", clip_nul},
        {"add_game", "{\"path\":" + text(nul(plain, ".exe")) + ",\"name\":null}", "path", nul(plain, ".exe")},
        {"check_folder", "{\"path\":" + text(nul(folder, "x")) + "}", "path", nul(folder, "x")},
        {"open_folder", "{\"path\":" + text(nul(folder, "x")) + "}", "path", nul(folder, "x")},
        {"open_clip", "{\"path\":" + text(clip_nul) + ",\"reveal\":true}", "path", clip_nul},
        {"copy_file_to_clipboard", "{\"path\":" + text(clip_nul) + "}", "path", clip_nul},
        {"clip_info", "{\"path\":" + text(clip_nul) + "}", "path", clip_nul},
        {"clip_thumb", "{\"path\":" + text(clip_nul) + "}", "path", clip_nul},
        {"clip_tracks", "{\"path\":" + text(clip_nul) + ",\"count\":1}", "path", clip_nul},
        {"clip_trim", "{\"path\":" + text(clip_nul) + R"(,"start":0,"end":1,"volumes":[],"tracks":0})", "path",
         clip_nul},
        {"clip_share", "{\"path\":" + text(clip_nul) + R"(,"start":0,"end":1,"volumes":[],"tracks":0,"targetMb":0})",
         "path", clip_nul},
        {"save_settings", settings_with([](Settings& s, const std::string& p) { s.storage.clips_dir = p; }, nul(folder, "x")),
         "new", nul(folder, "x")},
        {"save_settings", settings_with([](Settings& s, const std::string& p) { s.storage.temp_dir = p; }, nul(folder, "t")),
         "new", nul(folder, "t")},
        {"save_settings",
         settings_with([](Settings& s, const std::string& p) { s.games.back().exe = p; }, nul("jogo.exe", "x")), "new",
         nul("jogo.exe", "x")},
        {"save_settings",
         settings_with([](Settings& s, const std::string& p) { s.games.back().path = p; }, nul(plain, ".exe")), "new",
         nul(plain, ".exe")},
    };
    // One snapshot for all rows, since they share the bench and none may change it.
    const Settings before = bench.state().settings.copy();
    for (const auto& c : cases) {
        auto seen = bench.call(c.command, c.args);
        EXPECT_FALSE(seen.ok) << c.command;
        // found_string renders the path the way the decoder quotes a found value, so the whole
        // message, NUL included, must match.
        EXPECT_EQ(seen.text, std::string("invalid args `") + c.key + "` for command `" + c.command +
                                 "`: invalid value: " + json::found_string(c.path) +
                                 ", expected a path without NUL characters")
            << c.command;
    }
    EXPECT_EQ(bench.state().settings.copy(), before);
    EXPECT_FALSE(platform::exists(folder)) << "no folder made from the part before the NUL";
    // No settings file may have been written by any save_settings row.
    EXPECT_FALSE(platform::exists(settings_path()));
    EXPECT_TRUE(bench.effects().taken().empty());
    EXPECT_TRUE(bench.events().empty());
}

// Raw bytes that are not UTF-8 in a command's body would reach the settings file and spoil it for
// the next start: the body is refused before any command runs, on every way a body comes in.
TEST(CommandDispatch, ABodyThatIsNotUtf8IsRefusedBeforeAnyCommandRuns) {
    CommandBench bench;
    const Settings before = bench.state().settings.copy();
    // Valid settings text, into which one bad byte sequence is spliced.
    std::string settings = settings_to_compact_json(before);
    const std::string clips_key = "\"clips_dir\":\"";
    // Inserts right after the opening quote of the clips_dir value, so the rest of the settings
    // text stays well formed.
    settings.insert(settings.find(clips_key) + clips_key.size(), "Jogo\xFF");
    struct Case {
        const char* command;
        std::string body;
    };
    const Case cases[] = {
        {"save_settings", "{\"new\":" + settings + "}"},
        {"add_game", "{\"path\":\"C:\\\\Jogos\\\\\xC3(.exe\",\"name\":null}"},
        {"toggle_favorite", "{\"path\":\"a\xED\xA0\x80.mp4\"}"},  // an encoded surrogate
        {"add_game", "{\"path\":\"C:\\\\g.exe\",\"name\":\"\xC0\xAF\"}"},  // an overlong form
        {"mixer_update", "{\"mixer\":{\"routes\":{\"a\xE2\x82\":\"chat\"}},\"persist\":true}"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<bool, std::string>> replies;
        // Goes through handle_page_call with the raw body text, the way a page's call arrives, and
        // collects every reply.
        handle_page_call(bench.app(), c.command, c.body,
                         [&](bool ok, std::string text) { replies.emplace_back(ok, std::move(text)); });
        // Exactly one reply per body: the refusal, with nothing run afterwards that could answer
        // again.
        ASSERT_EQ(replies.size(), 1u) << c.command;
        EXPECT_FALSE(replies[0].first) << c.command;
        // This refusal names no key, because it happens before any key is read. The column differs
        // from case to case, so only the prefix is compared.
        EXPECT_TRUE(replies[0].second.starts_with(std::string("argumentos inválidos para ") + c.command +
                                                  ": invalid unicode code point at line 1 column "))
            << replies[0].second;
    }
    // Nothing changed, in memory or on disk, and no effect or event escaped for any of the rows.
    EXPECT_EQ(bench.state().settings.copy(), before);
    EXPECT_FALSE(platform::exists(settings_path()));
    EXPECT_TRUE(bench.effects().taken().empty());
    EXPECT_TRUE(bench.events().empty());
}

}  // namespace
}  // namespace mv
