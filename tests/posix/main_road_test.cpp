// The program's main road on a private X server, end to end: a known game comes to the front, the
// buffer captures its window, the save-clip hotkey writes a clip into the game's folder, and the
// game's end stops the buffer and removes its folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "json/value.h"
#include "json/write.h"
#include "log.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "posix/x11_test_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Generous: on a loaded machine the encoder probe, the first segments and the clip's assembly each
// take seconds.
constexpr auto kLong = std::chrono::milliseconds(90s);

bool installed(const char* path) { return ::access(path, X_OK) == 0; }

// Output of a program run to its end; nothing when it could not start or failed.
std::optional<std::string> run_output(std::vector<std::string> argv) {
    platform::ProcessOptions o;
    o.argv = std::move(argv);
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) return std::nullopt;
    std::string out = p->read_stdout_all();
    if (p->wait_for(60s) != 0) return std::nullopt;
    return out;
}

// The program under test, ended at the end of the scope whatever happened meanwhile.
struct RunningProgram {
    platform::Process process;
    ~RunningProgram() {
        if (process.try_wait()) return;
        ::kill(static_cast<pid_t>(process.pid()), SIGTERM);
        if (!process.wait_for(10s)) process.kill();
    }
};

// The page host of the running program, from its log line "interface em {address}".
struct PageHost {
    int port = 0;
    std::string token;

    // A command's answer as JSON; a failed call fails the test and answers null.
    json::Value invoke(const std::string& command) const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30s);
        auto res = client.Post("/invoke/" + command, {{"X-Mirevolt-Token", token}}, "{}", "application/json");
        if (!res || res->status != 200) {
            ADD_FAILURE() << command << ": " << (res ? res->body : httplib::to_string(res.error()));
            return {};
        }
        auto value = json::parse_value(res->body);
        if (!value) {
            ADD_FAILURE() << command << ": " << value.error() << " in " << res->body;
            return {};
        }
        return *value;
    }
};

std::optional<PageHost> page_host_from_log() {
    std::smatch m;
    const std::string log = test::read_text(log_path());
    if (!std::regex_search(log, m, std::regex(R"(\] interface em http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)"))) {
        return std::nullopt;
    }
    return PageHost{std::stoi(m[1]), m[2]};
}

std::string game_name_of(const json::Value& runtime) {
    const json::Value* game = runtime.find("current_game");
    const json::Value* name = game ? game->find("name") : nullptr;
    return name && name->kind() == json::Value::Kind::string ? name->string() : std::string("(none)");
}

bool flag_of(const json::Value& runtime, const char* key) {
    const json::Value* v = runtime.find(key);
    return v && v->kind() == json::Value::Kind::boolean && v->as_bool();
}

// Files in a folder whose names start with `prefix` and end with `suffix`; none when it is missing.
std::vector<std::string> files_in(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(suffix)) out.push_back(e.path().string());
    }
    return out;
}

// The running processes of the FFmpeg copy beside the program, the one its capture runs.
std::vector<std::uint32_t> program_ffmpeg_processes() {
    std::vector<std::uint32_t> out;
    const auto own = platform::canonical_path(test::built_program("ffmpeg"));
    const auto processes = platform::process_snapshot();
    if (!own || !processes) return out;
    for (const auto& p : *processes) {
        const auto image = platform::process_image_path(p.pid);
        if (image && platform::canonical_path(*image) == own) out.push_back(p.pid);
    }
    return out;
}

std::size_t times_logged(const std::string& needle) {
    const std::string log = test::read_text(log_path());
    std::size_t n = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

// What ffprobe reads of a clip.
struct ClipFacts {
    int video_streams = 0;
    long width = 0, height = 0;
    std::vector<std::string> audio_titles;  // by their handler names, which MP4 keeps
    double shortest_audio = 0;               // seconds of the shortest audio track
    double duration = 0;
    double video_end = 0;                    // where each stream ends on the clip's timeline
    std::vector<double> audio_ends;
};

ClipFacts probe_clip(const std::string& path) {
    ClipFacts facts;
    const auto out = run_output({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                 "stream=codec_type,width,height,start_time,duration:stream_tags=handler_name:format=duration", "-of", "json", path});
    if (!out) {
        ADD_FAILURE() << "ffprobe failed on " << path;
        return facts;
    }
    auto doc = json::parse_value(*out);
    if (!doc || !doc->find("streams") || !doc->find("format")) {
        ADD_FAILURE() << "ffprobe said " << *out;
        return facts;
    }
    const auto seconds_of = [](const json::Value& s, const char* key) {
        const json::Value* v = s.find(key);
        return v && v->kind() == json::Value::Kind::string ? std::stod(v->string()) : 0.0;
    };
    for (const json::Value& s : doc->find("streams")->elements()) {
        const std::string type = s.find("codec_type") ? s.find("codec_type")->string() : "";
        const double end = seconds_of(s, "start_time") + seconds_of(s, "duration");
        if (type == "video") {
            facts.video_end = end;
            ++facts.video_streams;
            facts.width = static_cast<long>(s.find("width")->number().u);
            facts.height = static_cast<long>(s.find("height")->number().u);
        } else if (type == "audio") {
            const json::Value* tags = s.find("tags");
            const json::Value* title = tags ? tags->find("handler_name") : nullptr;
            facts.audio_titles.push_back(title ? title->string() : "");
            const json::Value* seconds = s.find("duration");
            const double d = seconds && seconds->kind() == json::Value::Kind::string ? std::stod(seconds->string()) : 0;
            facts.shortest_audio = facts.audio_titles.size() == 1 ? d : std::min(facts.shortest_audio, d);
            facts.audio_ends.push_back(end);
        }
    }
    const json::Value* duration = doc->find("format")->find("duration");
    if (duration && duration->kind() == json::Value::Kind::string) facts.duration = std::stod(duration->string());
    return facts;
}

TEST(MainRoadOnLinux, AKnownGameInFrontIsCapturedClippedByHotkeyAndLetGoWhenItEnds) {
    if (!installed("/usr/bin/Xvfb") || !installed("/usr/bin/xdotool") || !installed("/usr/bin/ffprobe")) {
        GTEST_SKIP() << "Xvfb, xdotool or ffprobe missing";
    }
    test::ScopedXvfb x(640, 480);
    if (!x.ok()) GTEST_SKIP() << "Xvfb would not start";
    test::ScopedAppEnv env;

    // The game: the test window program under the name of a known game's executable.
    test::TempDir game_dir;
    const std::string game_exe = game_dir.file("cs2.exe");
    fs::copy_file(test::built_program("mirevolt_test_window"), game_exe);

    // A light capture: the lowest rate, a short clip, two of the four audio stems.
    const std::string clips = env.dir().file("clips");
    const std::string temp = env.dir().file("temp");
    std::string settings = R"({"recording":{"clip_seconds":6,"fps":10,"resolution":"720p","quality":"low",)"
                           R"("audio_game":true,"audio_mic":true,"audio_chat":false,"audio_other":false},)"
                           R"("storage":{"clips_dir":)";
    json::append_string(settings, clips);
    settings += R"(,"temp_dir":)";
    json::append_string(settings, temp);
    settings += R"(},"general":{"sounds":false}})";
    const std::string settings_dir = platform::path_join(env.appdata(), "Mirevolt");
    ASSERT_TRUE(platform::create_dirs(settings_dir));
    test::write_text(platform::path_join(settings_dir, "settings.json"), settings);

    platform::ProcessOptions options;
    options.argv = {test::built_program("mirevolt"), "--minimized"};
    options.stderr_file = env.dir().file("app.err");
    auto started = platform::start_process(options);
    ASSERT_TRUE(started) << started.error();
    RunningProgram app{std::move(*started)};
    std::optional<PageHost> host;
    ASSERT_TRUE(test::wait_until([&] { return (host = page_host_from_log()).has_value(); }, kLong))
        << test::read_text(log_path());
    if (!flag_of(host->invoke("get_runtime"), "capture_engine_available")) {
        GTEST_SKIP() << "the program reports no capture engine (no FFmpeg beside it)";
    }

    // The game comes to the front.
    auto game = test::open_test_window(game_exe, 400, 300, "Counter-Strike 2", true);
    ASSERT_TRUE(game) << "the test window did not open";
    const std::string pid = std::to_string(game->process.pid());
    ASSERT_TRUE(test::wait_until([&] { return test::log_has("] jogo detectado: Counter-Strike 2 (pid " + pid + ")\n"); },
                                 kLong))
        << test::read_text(log_path());
    EXPECT_TRUE(test::log_has("] notificação: Counter-Strike 2: replay buffer ativo\n"));
    EXPECT_NE(test::read_text(platform::path_join(settings_dir, "settings.json")).find("\"cs2.exe\""), std::string::npos)
        << "a known game joins the user's list";

    // The buffer captures the game's own window.
    const std::string buffer = platform::path_join(temp, "mirevolt-buffer");
    ASSERT_TRUE(test::wait_until([] { return test::log_has("] replay buffer iniciado ("); }, kLong))
        << test::read_text(log_path());
    EXPECT_TRUE(test::log_has(", Window(" + std::to_string(game->id) + "), ")) << test::read_text(log_path());
    const json::Value running = host->invoke("get_runtime");
    EXPECT_EQ(game_name_of(running), "Counter-Strike 2");
    EXPECT_TRUE(flag_of(running, "capture_active"));

    // Once two segments of each kind are complete, the hotkey saves a clip.
    ASSERT_TRUE(test::wait_until(
        [&] { return files_in(buffer, "seg", ".ts").size() >= 3 && files_in(buffer, "aud", ".ts").size() >= 3; }, kLong))
        << test::read_text(log_path()) << test::read_text(platform::path_join(buffer, "ffmpeg.log"));
    ASSERT_EQ(run_output({"/usr/bin/xdotool", "key", "F8"}), "");
    ASSERT_TRUE(test::wait_until([] { return test::log_has("] notificação: Clip"); }, kLong));
    ASSERT_TRUE(test::log_has("] notificação: Clipe salvo (")) << test::read_text(log_path());
    const std::string folder = platform::path_join(clips, "Counter-Strike 2");
    const auto saved = files_in(folder, "Counter-Strike 2", ".mp4");
    ASSERT_EQ(saved.size(), 1u) << folder;
    EXPECT_TRUE(files_in(folder, "", ".part").empty());

    const ClipFacts facts = probe_clip(saved[0]);
    EXPECT_EQ(facts.video_streams, 1);
    EXPECT_EQ(facts.width, 400) << "the game window is captured, not the 640x480 screen";
    EXPECT_EQ(facts.height, 300);
    ASSERT_EQ(facts.audio_titles.size(), 3u) << "the mix and one track per stem";
    EXPECT_EQ(facts.audio_titles[0], "Mix");
    EXPECT_TRUE(facts.audio_titles[1].starts_with("Jogo")) << facts.audio_titles[1];
    EXPECT_EQ(facts.audio_titles[2], "Microfone");
    EXPECT_GE(facts.duration, 2.0);
    EXPECT_LE(facts.duration, 6.0 + 4.0);
    EXPECT_GE(facts.shortest_audio, 1.0) << "every track carries the sound of the span";
    for (std::size_t i = 0; i < facts.audio_ends.size(); ++i) {
        EXPECT_NEAR(facts.audio_ends[i], facts.video_end, 0.1) << "audio track " << i << " ends with the video";
    }

    // The game ends: the buffer stops and its folder goes.
    game->process.kill();
    ASSERT_TRUE(game->process.wait_for(10s));
    ASSERT_TRUE(test::wait_until([] { return test::log_has("] replay buffer parado\n"); }, kLong))
        << test::read_text(log_path());
    EXPECT_TRUE(test::log_has("] jogo encerrado: Counter-Strike 2\n"));
    EXPECT_FALSE(platform::exists(buffer));
    const json::Value after = host->invoke("get_runtime");
    EXPECT_EQ(game_name_of(after), "(none)");
    EXPECT_FALSE(flag_of(after, "capture_active"));

    // The game once more, and the program ends while it captures: its FFmpeg ends with it.
    auto again = test::open_test_window(game_exe, 400, 300, "Counter-Strike 2", true);
    ASSERT_TRUE(again) << "the test window did not open";
    ASSERT_TRUE(test::wait_until([] { return times_logged("] replay buffer iniciado (") == 2; }, kLong))
        << test::read_text(log_path());
    EXPECT_FALSE(program_ffmpeg_processes().empty());
    ASSERT_EQ(::kill(static_cast<pid_t>(app.process.pid()), SIGTERM), 0);
    EXPECT_EQ(app.process.wait_for(30s), 0);
    EXPECT_TRUE(test::wait_until([] { return program_ffmpeg_processes().empty(); }))
        << "capture FFmpeg left running after the program ended";
    again->process.kill();
}

// One program of several side by side: its data folder, its settings and its process.
struct SideProgram {
    std::string log, buffer;
    std::optional<RunningProgram> app;

    // Writes light capture settings into the data folder `env` points at and starts the program there.
    explicit SideProgram(const test::ScopedAppEnv& env) {
        const std::string temp = env.dir().file("temp");
        buffer = platform::path_join(temp, "mirevolt-buffer");
        log = platform::path_join(platform::path_join(platform::path_join(env.localappdata(), "Mirevolt"), "logs"),
                                  "mirevolt.log");
        std::string settings = R"({"recording":{"clip_seconds":6,"fps":10,"resolution":"720p","quality":"low",)"
                               R"("audio_game":true,"audio_mic":true,"audio_chat":false,"audio_other":false},)"
                               R"("storage":{"clips_dir":)";
        json::append_string(settings, env.dir().file("clips"));
        settings += R"(,"temp_dir":)";
        json::append_string(settings, temp);
        settings += R"(},"general":{"sounds":false}})";
        const std::string settings_dir = platform::path_join(env.appdata(), "Mirevolt");
        EXPECT_TRUE(platform::create_dirs(settings_dir));
        test::write_text(platform::path_join(settings_dir, "settings.json"), settings);

        platform::ProcessOptions options;
        options.argv = {test::built_program("mirevolt"), "--minimized"};
        options.stderr_file = env.dir().file("app.err");
        auto started = platform::start_process(options);
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        app.emplace(std::move(*started));
    }

    bool logged(const std::string& needle) const { return test::read_text(log).find(needle) != std::string::npos; }
    std::uint32_t pid() const { return app->process.pid(); }
    // The processes of the FFmpeg copy this program started.
    std::vector<std::uint32_t> ffmpeg_runs() const {
        std::vector<std::uint32_t> out;
        const auto own = platform::canonical_path(test::built_program("ffmpeg"));
        for (const auto& p : platform::process_snapshot().value_or(std::vector<platform::ProcessEntry>{})) {
            const auto image = platform::process_image_path(p.pid);
            if (p.parent_pid == pid() && image && platform::canonical_path(*image) == own) out.push_back(p.pid);
        }
        return out;
    }
};

// Two programs with data folders of their own run side by side, as a second user or another test run
// does: the second one's start leaves the first one's capture alone, and each, ended by SIGTERM while
// it captures, takes its FFmpeg runs and its buffer folder with it.
TEST(MainRoadOnLinux, TwoProgramsSideBySideKeepTheirCapturesAndLeaveNoBufferFolderAtExit) {
    if (!installed("/usr/bin/Xvfb") || !installed("/usr/bin/xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    test::ScopedXvfb x(640, 480);
    if (!x.ok()) GTEST_SKIP() << "Xvfb would not start";
    if (!platform::is_file(test::built_program("ffmpeg"))) GTEST_SKIP() << "no FFmpeg beside the program";
    test::TempDir game_dir;
    const std::string game_exe = game_dir.file("cs2.exe");
    fs::copy_file(test::built_program("mirevolt_test_window"), game_exe);

    test::ScopedAppEnv first_env;
    SideProgram first(first_env);
    ASSERT_TRUE(first.app);
    ASSERT_TRUE(test::wait_until([&] { return first.logged("] Mirevolt iniciado\n"); }, kLong));
    auto game = test::open_test_window(game_exe, 400, 300, "Counter-Strike 2", true);
    ASSERT_TRUE(game) << "the test window did not open";
    ASSERT_TRUE(test::wait_until(
        [&] { return files_in(first.buffer, "seg", ".ts").size() >= 2 && files_in(first.buffer, "aud", ".ts").size() >= 2; },
        kLong))
        << test::read_text(first.log);
    const std::vector<std::uint32_t> first_runs = first.ffmpeg_runs();
    ASSERT_EQ(first_runs.size(), 2u) << "the video and the audio FFmpeg";

    test::ScopedAppEnv second_env;
    SideProgram second(second_env);
    ASSERT_TRUE(second.app);
    // The game in front is the second program's game too: it captures it into its own folder.
    ASSERT_TRUE(test::wait_until([&] { return second.ffmpeg_runs().size() == 2; }, kLong)) << test::read_text(second.log);
    EXPECT_FALSE(second.logged("ffmpeg \xc3\xb3rf\xc3\xa3o encerrado")) << test::read_text(second.log);
    EXPECT_EQ(first.ffmpeg_runs(), first_runs) << "the first program's capture runs on, the same processes";
    EXPECT_FALSE(first.logged("] ffmpeg terminou (")) << test::read_text(first.log);
    const auto newest_segment = [&] {
        std::int64_t newest = 0;
        for (const auto& f : files_in(first.buffer, "seg", ".ts")) {
            if (const auto info = platform::file_info(f)) newest = std::max(newest, info->modified_100ns);
        }
        return newest;
    };
    const std::int64_t seen = newest_segment();
    EXPECT_TRUE(test::wait_until([&] { return newest_segment() > seen; }, kLong)) << "the first program's buffer still fills";

    for (SideProgram* side : {&first, &second}) {
        const std::vector<std::uint32_t> runs = side->ffmpeg_runs();
        ASSERT_EQ(::kill(static_cast<pid_t>(side->pid()), SIGTERM), 0);
        EXPECT_EQ(side->app->process.wait_for(30s), 0);
        EXPECT_FALSE(platform::exists(side->buffer)) << "buffer folder left after the exit";
        for (const std::uint32_t pid : runs) {
            EXPECT_TRUE(test::wait_until([&] { return !platform::process_exists(pid); })) << "FFmpeg " << pid << " outlived it";
        }
        if (side == &first) {
            EXPECT_EQ(second.ffmpeg_runs().size(), 2u) << "the first one's exit leaves the second's capture";
        }
    }
    game->process.kill();
}

}  // namespace
}  // namespace mv
