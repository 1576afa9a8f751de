// The whole program on the Linux host: start-up, the second start, SIGTERM and the orphan sweep.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "log.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

using test::log_has;
using test::wait_until;

platform::Process start(const std::vector<std::string>& argv, const std::string& stderr_file) {
    platform::ProcessOptions options;
    options.argv = argv;
    options.stderr_file = stderr_file;
    auto started = platform::start_process(options);
    if (!started) throw std::runtime_error(started.error());
    return std::move(*started);
}

void copy_program(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

TEST(AppOnLinux, StartsOnceHandsOverAndEndsOnSigterm) {
    test::ScopedAppEnv env;
    const std::string first_err = env.dir().file("first.err");
    auto first = start({test::program_alone(), "--minimized"}, first_err);
    ASSERT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); }));
    EXPECT_EQ(test::read_text(first_err).find("window main: create"), std::string::npos);
    const std::string log_before = test::read_text(log_path());

    auto second = start({test::program_alone(), "--minimized"}, env.dir().file("second.err"));
    EXPECT_EQ(second.wait_for(5s), 0);
    EXPECT_TRUE(wait_until([&] { return test::read_text(first_err).find("window main: create") != std::string::npos; }));
    // The first instance may still be logging the tail of its own start-up; the second adds nothing.
    const std::string log_after = test::read_text(log_path());
    EXPECT_EQ(log_after.substr(0, log_before.size()), log_before);
    std::size_t starts = 0;
    for (auto at = log_after.find("] Mirevolt iniciado\n"); at != std::string::npos;
         at = log_after.find("] Mirevolt iniciado\n", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u);

    ASSERT_EQ(::kill(static_cast<pid_t>(first.pid()), SIGTERM), 0);
    EXPECT_EQ(first.wait_for(10s), 0);
    EXPECT_TRUE(log_has("] Mirevolt encerrado\n"));
}

// As on any Linux desktop: none of the Windows folder variables is set.
TEST(AppOnLinux, ANewcomersDesktopKeepsFilesInTheUsualPlacesAndSaysWhere) {
    test::TempDir home;
    test::ScopedEnv appdata("APPDATA", std::nullopt), local("LOCALAPPDATA", std::nullopt),
        profile("USERPROFILE", std::nullopt), home_var("HOME", home.path()), config("XDG_CONFIG_HOME", std::nullopt),
        data("XDG_DATA_HOME", std::nullopt);
    platform::ProcessOptions options;
    options.argv = {test::program_alone(), "--minimized"};
    options.stdout_pipe = true;
    auto app = platform::start_process(options);
    ASSERT_TRUE(app) << app.error();
    const std::string log = home.path() + "/.local/share/Mirevolt/logs/mirevolt.log";
    ASSERT_TRUE(wait_until([&] { return test::read_text(log).find("] Mirevolt iniciado\n") != std::string::npos; }));
    ASSERT_EQ(::kill(static_cast<pid_t>(app->pid()), SIGTERM), 0);
    EXPECT_EQ(app->wait_for(10s), 0);
    const std::string out = app->read_stdout_all();
    EXPECT_EQ(out.substr(0, out.find('\n')), "Mirevolt: configurações em " + home.path() +
                                                "/.config/Mirevolt/settings.json; log em " + log + "; clipes em " +
                                                home.path() + "/Videos/Mirevolt")
        << "the first thing the program says";
    EXPECT_FALSE(platform::exists(platform::path_join(platform::current_dir(), "Mirevolt")));
}

TEST(AppOnLinux, WindowOpensUnlessStartedHidden) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* settings;  // nullptr: no settings file
        bool window;
    };
    const Case cases[] = {
        {"plain start", {}, nullptr, true},
        {"hidden start", {"--minimized"}, nullptr, false},
        {"hidden start with open_ui_on_autostart", {"--minimized"}, "{\"general\":{\"open_ui_on_autostart\":true}}", true},
        {"argument in other case", {"--MINIMIZED"}, nullptr, true},
    };
    for (const auto& c : cases) {
        test::ScopedAppEnv env;
        if (c.settings) {
            ASSERT_TRUE(platform::create_dirs(platform::path_join(env.appdata(), "Mirevolt")));
            test::write_text(platform::path_join(platform::path_join(env.appdata(), "Mirevolt"), "settings.json"),
                             c.settings);
        }
        std::vector<std::string> argv{test::program_alone()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string err = env.dir().file("app.err");
        auto app = start(argv, err);
        ASSERT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); })) << c.name;
        // The window, when there is one, is opened by the last step of the start-up; SIGTERM is read only by
        // the event loop after it, so once the program has ended its output tells, however slow the start.
        ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
        EXPECT_EQ(app.wait_for(30s), 0) << c.name;
        EXPECT_EQ(test::read_text(err).find("window main: create") != std::string::npos, c.window) << c.name;
    }
}

// A process started through the test child's "spawn": left behind by its parent when the launcher ends
// at once, or the child of a launcher that goes on running (kept in `stayed`). Its id as printed.
std::uint32_t start_through(const std::string& launcher, bool launcher_stays, std::vector<std::string> argv,
                            std::vector<platform::Process>& stayed) {
    platform::ProcessOptions o;
    o.argv = {launcher, "spawn", launcher_stays ? "60000" : "0"};
    o.argv.insert(o.argv.end(), argv.begin(), argv.end());
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) throw std::runtime_error(p.error());
    const std::string line = p->read_stdout_some();
    if (launcher_stays) {
        stayed.push_back(std::move(*p));
    } else {
        p->wait_for(10s);
    }
    return static_cast<std::uint32_t>(std::stoul(line));
}

// Only a true orphan of this program's capture is ended: its own FFmpeg, no running copy of the program
// as its parent, an output in this program's buffer folder.
TEST(AppOnLinux, SweepEndsOnlyOrphanedRunsIntoTheProgramsBufferFolder) {
    test::ScopedAppEnv env;
    test::TempDir program_dir, other_dir, copy_dir;
    const std::string exe = program_dir.file("mirevolt");
    copy_program(test::built_program("mirevolt"), exe);
    const std::string own_ffmpeg = program_dir.file("ffmpeg");
    copy_program(test::built_program("mirevolt_test_child"), own_ffmpeg);
    copy_program(test::built_program("mirevolt_test_child"), other_dir.file("ffmpeg"));
    const std::string launcher = test::built_program("mirevolt_test_child");
    // A running copy of the program, as far as the process list tells: an image of the same name.
    const std::string running_copy = copy_dir.file("mirevolt");
    copy_program(test::built_program("mirevolt_test_child"), running_copy);

    // The default buffer folder of this data folder, and another program's.
    const std::string buffer = platform::path_join(platform::path_join(env.localappdata(), "Mirevolt"), "buffer");
    const std::string own_segments = platform::path_join(platform::path_join(buffer, "mirevolt-buffer"), "seg%03d.ts");
    const std::string other_segments =
        platform::path_join(platform::path_join(other_dir.path(), "mirevolt-buffer"), "seg%03d.ts");
    struct Case {
        const char* name;
        std::string launcher;
        bool launcher_stays;
        std::string ffmpeg;
        std::string output;
        bool ended;
        std::uint32_t pid = 0;
    };
    Case cases[] = {
        {"orphan writing into this program's buffer", launcher, false, own_ffmpeg, own_segments, true},
        {"orphan writing into another program's buffer", launcher, false, own_ffmpeg, other_segments, false},
        {"orphan of an FFmpeg from another folder", launcher, false, other_dir.file("ffmpeg"), own_segments, false},
        {"run of a copy of the program still running", running_copy, true, own_ffmpeg, own_segments, false},
    };
    std::vector<platform::Process> launchers;
    for (Case& c : cases) {
        c.pid = start_through(c.launcher, c.launcher_stays, {c.ffmpeg, "sleep", "60000", "0", c.output}, launchers);
    }

    auto app = start({exe, "--minimized"}, env.dir().file("app.err"));
    // The page host starts after the sweep.
    ASSERT_TRUE(wait_until([] { return log_has("] interface em "); })) << test::read_text(log_path());
    for (const Case& c : cases) {
        const std::string line = "] ffmpeg \xc3\xb3rf\xc3\xa3o encerrado (pid " + std::to_string(c.pid) + ")\n";
        EXPECT_EQ(log_has(line), c.ended) << c.name;
        if (c.ended) {
            EXPECT_TRUE(wait_until([&] { return !platform::process_exists(c.pid); }, 10s)) << c.name;
        } else {
            EXPECT_TRUE(platform::process_exists(c.pid)) << c.name;
        }
    }

    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    EXPECT_EQ(app.wait_for(10s), 0);
    for (const Case& c : cases) (void)platform::terminate_process(c.pid, 1);
    for (platform::Process& l : launchers) l.kill();
}

// Start-up applies the autostart setting; a registration that cannot be written costs one log line.
TEST(AppOnLinux, AutostartIsAppliedAtStartAndAFailureIsOnlyLogged) {
    struct Case {
        const char* name;
        bool blocked;  // a folder where the registration file goes
    } cases[] = {{"written", false}, {"blocked", true}};
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        const std::string settings_dir = platform::path_join(env.appdata(), "Mirevolt");
        ASSERT_TRUE(platform::create_dirs(settings_dir));
        test::write_text(platform::path_join(settings_dir, "settings.json"), "{\"general\":{\"autostart\":true}}");
        const std::string registration = platform::path_join(app_data_dir(), "autostart");
        if (c.blocked) {
            ASSERT_TRUE(platform::create_dirs(registration));
        }

        auto app = start({test::program_alone(), "--minimized"}, env.dir().file("app.err"));
        ASSERT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); })) << c.name;
        if (c.blocked) {
            EXPECT_TRUE(wait_until([] { return log_has("] autostart: Is a directory (os error 21)\n"); })) << c.name;
        } else {
            EXPECT_TRUE(wait_until([&] {
                return test::read_text(registration) == "\"" + test::program_alone() + "\" --minimized";
            })) << c.name;
            EXPECT_FALSE(log_has("autostart:")) << c.name;
        }
        EXPECT_FALSE(app.try_wait().has_value()) << c.name << ": start-up goes on";
        ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
        EXPECT_EQ(app.wait_for(10s), 0) << c.name;
    }
}

TEST(AppOnLinux, DamagedSettingsAreLoggedAndQuarantined) {
    test::ScopedAppEnv env;
    const std::string dir = platform::path_join(env.appdata(), "Mirevolt");
    ASSERT_TRUE(platform::create_dirs(dir));
    test::write_text(platform::path_join(dir, "settings.json"), "{\"recording\":{\"fps\":60.0}}");
    auto app = start({test::program_alone(), "--minimized"}, env.dir().file("app.err"));
    ASSERT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); }));
    EXPECT_TRUE(log_has("] settings corrompido (invalid type: floating point `60.0`, expected u32 at line 1 column "));
    EXPECT_EQ(test::read_text(platform::path_join(dir, "settings.json.corrupt")), "{\"recording\":{\"fps\":60.0}}");
    EXPECT_EQ(test::read_text(platform::path_join(dir, "settings.json")), "{\"recording\":{\"fps\":60.0}}");
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    EXPECT_EQ(app.wait_for(10s), 0);
}

}  // namespace
}  // namespace mv
