// How the whole program on the Linux host ends and starts when things around it go wrong: SIGTERM
// while all its threads are busy, the X server going away, a settings file that is no regular file,
// a mixer stand-in file read by a second start.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "posix/x11_test_support.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

using test::log_has;
using test::wait_until;

platform::Process start_program(const std::string& stderr_file, const std::string& program = test::program_alone()) {
    platform::ProcessOptions options;
    options.argv = {program, "--minimized"};
    options.stderr_file = stderr_file;
    auto started = platform::start_process(options);
    if (!started) throw std::runtime_error(started.error());
    return std::move(*started);
}

// The port and token of the page host, from the program's log line.
struct Address {
    int port = 0;
    std::string token;
};
std::optional<Address> page_address() {
    std::optional<Address> found;
    wait_until([&] {
        std::smatch m;
        const std::string log = test::read_text(log_path());
        if (!std::regex_search(log, m, std::regex(R"(\] interface em http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))")))
            return false;
        found = Address{std::stoi(m[1]), m[2]};
        return true;
    });
    return found;
}

// A clip of noise with sound, made by Debian's FFmpeg.
void make_clip(const std::string& path, int seconds) {
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(path)));
    const std::string command = "/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i "
                                "sine=frequency=440 -vf noise=alls=60:allf=t -t " +
                                std::to_string(seconds) + " -c:v libx264 -preset ultrafast -c:a aac '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// A copy of the program with a copy of Debian's FFmpeg beside it, in a folder of the test's own: the
// program's FFmpeg runs are the processes of that copy, whatever else runs on the machine.
struct ProgramCopy {
    test::TempDir dir;
    std::string program = dir.file("mirevolt");
    std::string ffmpeg = dir.file("ffmpeg");

    ProgramCopy() {
        std::filesystem::copy_file(test::built_program("mirevolt"), program);
        std::filesystem::copy_file("/usr/bin/ffmpeg", ffmpeg);
    }
    std::vector<std::uint32_t> ffmpeg_runs() const {
        std::vector<std::uint32_t> out;
        const auto own = platform::canonical_path(ffmpeg);
        for (const auto& p : platform::process_snapshot().value_or(std::vector<platform::ProcessEntry>{})) {
            const auto image = platform::process_image_path(p.pid);
            if (own && image && platform::canonical_path(*image) == own) out.push_back(p.pid);
        }
        return out;
    }
    // No run of this copy is left 2 s after the program's end.
    bool no_ffmpeg_soon() const {
        return wait_until([&] { return ffmpeg_runs().empty(); }, std::chrono::seconds(2));
    }
};

// A command's answer body; empty when the call failed.
std::string invoke(const Address& address, const std::string& name, const std::string& args) {
    httplib::Client client("127.0.0.1", address.port);
    client.set_read_timeout(60s);
    auto res = client.Post("/invoke/" + name, {{"X-Mirevolt-Token", address.token}}, args, "application/json");
    return res && res->status == 200 ? res->body : std::string();
}

// Names in a folder that end with one of `endings`.
std::vector<std::string> names_ending(const std::string& folder, std::initializer_list<std::string_view> endings) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        for (std::string_view end : endings) {
            if (name.ends_with(end)) out.push_back(name);
        }
    }
    return out;
}

// The ending takes a few seconds at most, whatever the program's threads are doing at SIGTERM: saving
// the settings, sharing a clip through FFmpeg, streaming events to a page, answering slow commands.
TEST(AppOnLinux, EndsWithinSecondsOfSigtermWhileEveryKindOfThreadIsBusy) {
    if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "no FFmpeg";
    test::ScopedAppEnv env;
    // A copy of the program with an FFmpeg of its own beside it, for the share.
    test::TempDir program_dir;
    const std::string program = program_dir.file("mirevolt");
    std::filesystem::copy_file(test::built_program("mirevolt"), program);
    std::filesystem::copy_file("/usr/bin/ffmpeg", program_dir.file("ffmpeg"));
    const std::string clip = platform::path_join(env.userprofile(), "Videos/Mirevolt/Jogo/noise.mp4");
    make_clip(clip, 20);
    const std::string share_args = "{\"path\":\"" + clip +
                                   "\",\"start\":0,\"end\":20,\"volumes\":[1.0],\"tracks\":1,\"targetMb\":2}";

    for (int round = 0; round < 10; ++round) {
        ::unlink(log_path().c_str());
        auto app = start_program(env.dir().file("app.err"), program);
        ASSERT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); })) << round;
        const auto address = page_address();
        ASSERT_TRUE(address) << round;
        httplib::Headers token{{"X-Mirevolt-Token", address->token}};

        std::atomic<bool> ending{false};
        std::vector<std::thread> busy;
        std::atomic<int> answered{0};
        // Each caller repeats its command until the program is gone.
        const auto caller = [&](std::string name, std::string args) {
            busy.emplace_back([&, name, args] {
                httplib::Client client("127.0.0.1", address->port);
                client.set_read_timeout(30s);
                while (!ending) {
                    if (client.Post("/invoke/" + name, token, args, "application/json")) ++answered;
                    else std::this_thread::sleep_for(50ms);
                }
            });
        };
        auto settings = httplib::Client("127.0.0.1", address->port).Post("/invoke/get_settings", token, "{}",
                                                                         "application/json");
        ASSERT_TRUE(settings && settings->status == 200) << round;
        busy.emplace_back([&] {
            httplib::Client client("127.0.0.1", address->port);
            while (!ending) client.Get("/events", token, [&](const char*, std::size_t) { return !ending; });
        });
        caller("save_settings", "{\"new\":" + settings->body + "}");
        caller("clip_share", share_args);
        caller("clip_tracks", "{\"path\":\"" + clip + "\",\"count\":1}");
        caller("list_clips", "{}");
        caller("get_stats", "{}");
        EXPECT_TRUE(wait_until([&] { return answered >= 5; })) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));

        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
        const auto code = app.wait_for(20s);
        const auto took = std::chrono::steady_clock::now() - asked;
        if (!code) app.kill();
        ending = true;
        for (auto& t : busy) t.join();
        ASSERT_TRUE(code.has_value()) << "round " << round << ": still running 20 s after SIGTERM";
        // Seconds, not minutes: the library's runs get 3 s to go and the last flush 3 s more; a busy
        // machine's scheduling adds to both.
        EXPECT_LT(took, 15s) << "round " << round << "\n" << test::read_text(log_path());
        EXPECT_TRUE(log_has("] Mirevolt encerrado\n")) << round;
    }
}

// A share's FFmpeg under way when the program ends: at SIGTERM it is ended and its temporary file and
// error log are removed; after kill -9 it dies with the program, and the next start removes what it left.
TEST(AppOnLinux, TheLibrarysFfmpegRunsEndWithTheProgramAndLeaveNoTemporaryFiles) {
    if (::access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "no FFmpeg";
    test::ScopedAppEnv env;
    ProgramCopy copy;
    const std::string clips = platform::path_join(env.userprofile(), "Videos/Mirevolt");
    const std::string clip = platform::path_join(clips, "Jogo/longo.mp4");
    // Quick to make and slow to share: a plain picture, a minute long.
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(clip)));
    const std::string make = "/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i "
                             "sine=frequency=440 -t 60 -c:v libx264 -preset ultrafast -c:a aac '" + clip + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string share = platform::path_join(clips, ".share");
    const std::string share_args =
        "{\"path\":\"" + clip + "\",\"start\":0,\"end\":60,\"volumes\":[1.0],\"tracks\":1,\"targetMb\":8}";

    struct Case {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"kill -9", SIGKILL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(log_path().c_str());
        auto app = start_program(env.dir().file("app.err"), copy.program);
        ASSERT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); }));
        const auto address = page_address();
        ASSERT_TRUE(address);
        std::thread sharing([&] { (void)invoke(*address, "clip_share", share_args); });
        const bool under_way = wait_until([&] {
            return !names_ending(share, {".part.mp4"}).empty() && !copy.ffmpeg_runs().empty();
        }, 60s);

        ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), c.signal), 0);
        const auto code = app.wait_for(30s);
        if (!code) app.kill();
        sharing.join();
        ASSERT_TRUE(under_way) << "the share never started";
        ASSERT_TRUE(code.has_value()) << "still running 30 s after " << c.name;
        EXPECT_TRUE(copy.no_ffmpeg_soon()) << "FFmpeg outlived the program";
        if (c.signal == SIGTERM) {
            EXPECT_EQ(*code, 0);
            EXPECT_TRUE(log_has("] Mirevolt encerrado\n"));
            EXPECT_EQ(names_ending(share, {".part.mp4", ".log"}), std::vector<std::string>{});
            continue;
        }
        // What the killed run left goes at the next start, and the clip stays.
        ASSERT_FALSE(names_ending(share, {".part.mp4", ".log"}).empty());
        ::unlink(log_path().c_str());
        auto next = start_program(env.dir().file("app.err"), copy.program);
        EXPECT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); }));
        EXPECT_TRUE(wait_until([] { return log_has("] arquivos tempor\xc3\xa1rios de uma execu\xc3\xa7\xc3\xa3o anterior removidos: 2\n"); }))
            << test::read_text(log_path());
        EXPECT_EQ(names_ending(share, {".part.mp4", ".log"}), std::vector<std::string>{});
        EXPECT_TRUE(platform::is_file(clip));
        ::kill(static_cast<pid_t>(next.pid()), SIGTERM);
        if (!next.wait_for(30s)) next.kill();
    }
}

// A private Xvfb this test can take away; ended with the test process at the latest.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
};
Xvfb start_xvfb() {
    Xvfb x;
    int fds[2];
    if (::pipe(fds) != 0) return x;
    x.pid = ::fork();
    if (x.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') x.display += c;
    ::close(fds[0]);
    if (!x.display.empty()) x.display = ":" + x.display;
    return x;
}

// The server goes while the program's threads are busy with it (a window that keeps taking the front
// makes it ask about windows, each question on a connection of its own): whatever thread meets the
// loss, even one still opening its connection, the end is logged and goes in order. A few rounds, as
// the moment a thread meets it varies.
TEST(AppOnLinux, LosingTheXServerEndsTheProgramInOrder) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb missing";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::ScopedAppEnv env;
        const Xvfb x = start_xvfb();
        ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
        test::ScopedEnv display("DISPLAY", x.display);
        auto app = start_program(env.dir().file("app.err"));
        ASSERT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); }));
        ASSERT_TRUE(wait_until([] { return log_has("] interface em "); }));
        platform::ProcessOptions window;
        window.argv = {test::built_program("mirevolt_test_window"), "200", "100", "Bloco de notas", "--keep-activating"};
        window.stdout_pipe = true;
        auto busy = platform::start_process(window);
        ASSERT_TRUE(busy) << busy.error();
        ASSERT_NE(busy->read_stdout_all(), "") << "the test window did not open";
        std::this_thread::sleep_for(std::chrono::milliseconds(300 * round));

        ASSERT_EQ(::kill(x.pid, SIGKILL), 0);
        ::waitpid(x.pid, nullptr, 0);
        const auto code = app.wait_for(30s);
        if (!code) app.kill();
        busy->kill();
        ASSERT_TRUE(code.has_value()) << "still running after its X server went away";
        EXPECT_EQ(*code, 1);
        const std::string log = test::read_text(log_path());
        const auto lost = log.find("] conexão com o servidor X perdida (" + x.display);
        ASSERT_NE(lost, std::string::npos) << log;
        EXPECT_NE(log.find("] Mirevolt encerrado\n", lost), std::string::npos) << log;
    }
}

// The program captures a game on a private X server and ends in each way it can: SIGTERM right after a
// save was asked for while a recording runs (both are kept), its X server lost, kill -9. No FFmpeg of
// it is left running 2 s after any of them, and an orderly end leaves no buffer folder and no ".part".
TEST(ProgramEndOnLinux, EveryEndKeepsTheWorkInFlightAndLeavesNoFfmpegRunning) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/ffmpeg"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
    }
    ProgramCopy copy;
    test::TempDir game_dir;
    const std::string game_exe = game_dir.file("cs2.exe");
    std::filesystem::copy_file(test::built_program("mirevolt_test_window"), game_exe);

    enum class End { sigterm_while_saving, server_lost, kill };
    struct Case {
        const char* name;
        End end;
    } cases[] = {{"SIGTERM", End::sigterm_while_saving}, {"X server lost", End::server_lost}, {"kill -9", End::kill}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Xvfb x = start_xvfb();
        ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
        test::ScopedEnv display("DISPLAY", x.display);
        test::ScopedAppEnv env;
        const std::string clips = env.dir().file("clips");
        const std::string buffer = platform::path_join(env.dir().file("temp"), "mirevolt-buffer");
        std::string settings = R"({"recording":{"clip_seconds":6,"fps":10,"resolution":"720p","quality":"low",)"
                               R"("audio_game":true,"audio_mic":false,"audio_chat":false,"audio_other":false},)"
                               R"("storage":{"clips_dir":")" + clips + R"(","temp_dir":")" + env.dir().file("temp") +
                               R"("},"general":{"sounds":false}})";
        ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
        test::write_text(settings_path(), settings);

        auto app = start_program(env.dir().file("app.err"), copy.program);
        const auto address = page_address();
        ASSERT_TRUE(address) << test::read_text(log_path());
        auto game = test::open_test_window(game_exe, 400, 300, "Counter-Strike 2", true);
        ASSERT_TRUE(game) << "the test window did not open";
        // Enough finished segments of each kind for a clip (the newest is still being written).
        const auto written = [&](const char* prefix) {
            std::size_t n = 0;
            for (const std::string& name : names_ending(buffer, {".ts"})) {
                n += name.starts_with(prefix) && platform::file_size(platform::path_join(buffer, name)).value_or(0) > 0;
            }
            return n;
        };
        ASSERT_TRUE(wait_until([&] { return written("seg") >= 4 && written("aud") >= 4; }, 90s))
            << test::read_text(log_path());

        const std::string folder = platform::path_join(clips, "Counter-Strike 2");
        std::optional<int> code;
        switch (c.end) {
            case End::sigterm_while_saving: {
                ASSERT_NE(invoke(*address, "trigger_action", R"({"action":"toggle_recording"})"), "");
                const std::string recorded = platform::path_join(platform::path_join(buffer, "mirevolt-rec"), "video.ts");
                ASSERT_TRUE(wait_until([&] { return platform::is_file(recorded); }, 60s)) << test::read_text(log_path());
                ASSERT_NE(invoke(*address, "trigger_action", R"({"action":"save_clip"})"), "");
                ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
                code = app.wait_for(90s);
                EXPECT_EQ(code, 0);
                break;
            }
            case End::server_lost:
                ASSERT_EQ(::kill(x.pid, SIGKILL), 0);
                code = app.wait_for(60s);
                EXPECT_EQ(code, 1);
                break;
            case End::kill:
                ASSERT_EQ(::kill(static_cast<pid_t>(app.pid()), SIGKILL), 0);
                code = app.wait_for(30s);
                break;
        }
        if (!code) app.kill();
        // While the game and its server are still there, so that nothing but the program's end stops a capture.
        const bool no_ffmpeg = copy.no_ffmpeg_soon();
        game->process.kill();
        ::kill(x.pid, SIGKILL);
        ::waitpid(x.pid, nullptr, 0);
        ASSERT_TRUE(code.has_value()) << "still running after " << c.name;
        EXPECT_TRUE(no_ffmpeg) << "FFmpeg outlived the program";
        if (c.end == End::kill) continue;

        const std::string log = test::read_text(log_path());
        EXPECT_NE(log.find("] Mirevolt encerrado\n"), std::string::npos) << log;
        EXPECT_FALSE(platform::exists(buffer)) << "buffer folder left after the end";
        EXPECT_EQ(names_ending(folder, {".part"}), std::vector<std::string>{});
        if (c.end == End::sigterm_while_saving) {
            EXPECT_NE(log.find("] notifica\xc3\xa7\xc3\xa3o: Clipe salvo ("), std::string::npos) << log;
            EXPECT_NE(log.find("] notifica\xc3\xa7\xc3\xa3o: Grava\xc3\xa7\xc3\xa3o salva ("), std::string::npos) << log;
            const auto saved = names_ending(folder, {".mp4"});
            EXPECT_EQ(saved.size(), 2u) << "the clip and the recording";
            EXPECT_EQ(names_ending(folder, {"_gravacao.mp4"}).size(), 1u);
        }
    }
}

// A settings.json that would block the read or never end it: the program starts on the defaults.
TEST(AppOnLinux, StartsOnTheDefaultsWhenTheSettingsFileIsNoRegularFile) {
    struct Case {
        const char* name;
        bool fifo;  // else a link to /dev/zero
    } cases[] = {{"fifo", true}, {"link to /dev/zero", false}};
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(settings_path().c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink("/dev/zero", settings_path().c_str()), 0);
        }
        auto app = start_program(env.dir().file("app.err"));
        EXPECT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); })) << c.name;
        EXPECT_TRUE(log_has("] settings ilegível (")) << c.name;
        EXPECT_TRUE(log_has("); usando padrões\n")) << c.name;
        ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
        const auto code = app.wait_for(10s);
        if (!code) app.kill();
        EXPECT_EQ(code, 0) << c.name;
    }
}

// The mixer stand-in writes its file back with the processes it read: a second start on the same file
// finds the same applications.
TEST(AppOnLinux, TheMixerStandInFileKeepsItsProcessesForTheNextStart) {
    test::ScopedAppEnv env;
    const std::string file = env.dir().file("mixer.json");
    test::write_text(file, R"({"processes":[{"pid":101,"image":"C:\\Apps\\Discord.exe","started":1}],)"
                           R"("sessions":[{"pid":101,"peak":0.5}],"mic":{"volume":0.5,"muted":false,"peak":0.2}})");
    const std::string original = test::read_text(file);
    test::ScopedEnv stand_in("MIREVOLT_MIXER_STAND_IN", file);
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
    test::write_text(settings_path(), R"({"mixer":{"chat":{"volume":0.5,"muted":false}}})");

    for (int start = 0; start < 2; ++start) {
        ::unlink(log_path().c_str());  // the address read below is this start's
        auto app = start_program(env.dir().file("app.err"));
        ASSERT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); })) << start;
        const auto address = page_address();
        ASSERT_TRUE(address) << start;
        httplib::Client client("127.0.0.1", address->port);
        const httplib::Headers token{{"X-Mirevolt-Token", address->token}};
        std::string snapshot;
        EXPECT_TRUE(wait_until([&] {
            auto res = client.Post("/invoke/mixer_snapshot", token, "{}", "application/json");
            snapshot = res ? res->body : "";
            return snapshot.find("\"exe\":\"discord.exe\"") != std::string::npos;
        }, 15s)) << "start " << start << ": " << snapshot;
        if (start == 0) {
            EXPECT_TRUE(wait_until([&] { return test::read_text(file) != original; })) << "the levels written back";
        }
        ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
        EXPECT_EQ(app.wait_for(10s), 0) << start;
        const std::string written = test::read_text(file);
        EXPECT_NE(written.find(R"("processes":[{"pid":101,"image":"C:\\Apps\\Discord.exe","started":1}])"),
                  std::string::npos)
            << written;
    }
}

}  // namespace
}  // namespace mv
