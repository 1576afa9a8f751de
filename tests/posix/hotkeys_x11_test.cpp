#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's macro; the program's own Status is meant here
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/hotkeys.h"
#include "platform/hotkeys.h"
#include "platform/process.h"
#include "support/action_probe.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

bool installed(const char* path) { return ::access(path, X_OK) == 0; }

// A private Xvfb on a free display, ended with this test process (the hotkey thread keeps its
// connection to the last moment, and a display that vanished under it would end the process).
std::string start_private_display() {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                "640x480x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

// xdotool, waited for; its own exit code.
int xdotool(const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>("xdotool")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/usr/bin/xdotool", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HotkeysX11, KeysSentToTheDisplayRunTheirActionsAndATakenKeyIsRefused) {
    if (!installed("/usr/bin/Xvfb") || !installed("/usr/bin/xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    const std::string display = start_private_display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    test::ScopedEnv env("DISPLAY", display);

    // Another program holds Alt+F9 before ours registers.
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_NE(other, nullptr);
    const KeyCode f9 = XKeysymToKeycode(other, XStringToKeysym("F9"));
    XGrabKey(other, f9, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    test::ProbeApp probe(platform::hotkeys::system_service());
    const auto errors = apply_hotkeys(*probe.app, Hotkeys{"F8", "Alt+F9", "ctrl+shift+a", "F11"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("\"Alt+F9\" indisponível (em uso por outro programa ou inválido): ", 0), 0u)
        << errors[0];

    // xdotool's key press and release: the release is ignored, so one action each.
    ASSERT_EQ(xdotool({"key", "F8"}), 0);
    ASSERT_TRUE(test::wait_until([&] { return probe.probe.actions().size() >= 1; }));
    ASSERT_EQ(xdotool({"key", "ctrl+shift+a"}), 0);
    ASSERT_TRUE(test::wait_until([&] { return probe.probe.actions().size() >= 2; }));
    ASSERT_EQ(xdotool({"key", "a"}), 0);  // without its modifiers: not the hotkey
    ASSERT_EQ(xdotool({"key", "F11"}), 0);
    ASSERT_TRUE(test::wait_until([&] { return probe.probe.actions().size() >= 3; }));
    EXPECT_EQ(probe.probe.actions(),
              (std::vector<Action>{Action::SaveClip, Action::ToggleMic, Action::ToggleBuffer}));

    // A new set of bindings lets go of the old keys.
    ASSERT_TRUE(apply_hotkeys(*probe.app, Hotkeys{"", "F8", "", ""}).empty());
    ASSERT_EQ(xdotool({"key", "F11"}), 0);
    ASSERT_EQ(xdotool({"key", "F8"}), 0);
    ASSERT_TRUE(test::wait_until([&] { return probe.probe.actions().size() >= 4; }));
    EXPECT_EQ(probe.probe.actions().at(3), Action::ToggleRecording);
    XCloseDisplay(other);
}

// A key held down past the server's auto-repeat delay runs its action once, as on Windows; the next
// press runs it again, also when a modifier of the combination was let go first.
TEST(HotkeysX11, AHeldKeyRunsItsActionOnce) {
    if (!installed("/usr/bin/Xvfb") || !installed("/usr/bin/xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    const std::string display = start_private_display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    test::ScopedEnv env("DISPLAY", display);
    // The server repeats held keys after 100 ms, 50 times a second.
    Display* own = XOpenDisplay(display.c_str());
    ASSERT_NE(own, nullptr);
    XAutoRepeatOn(own);
    ASSERT_TRUE(XkbSetAutoRepeatRate(own, XkbUseCoreKbd, 100, 20));
    XSync(own, False);

    test::ProbeApp probe(platform::hotkeys::system_service());
    ASSERT_TRUE(apply_hotkeys(*probe.app, Hotkeys{"F8", "ctrl+F9", "", ""}).empty());

    ASSERT_EQ(xdotool({"keydown", "F8", "sleep", "1.5", "keyup", "F8"}), 0);
    ASSERT_EQ(xdotool({"keydown", "ctrl+F9", "sleep", "1.5", "keyup", "ctrl", "sleep", "0.3", "keyup", "F9"}), 0);
    ASSERT_EQ(xdotool({"key", "F8"}), 0);
    EXPECT_TRUE(test::wait_until([&] { return probe.probe.actions().size() >= 3; }, 5s));
    std::this_thread::sleep_for(500ms);  // any repeat still on its way arrives meanwhile
    EXPECT_EQ(probe.probe.actions(),
              (std::vector<Action>{Action::SaveClip, Action::ToggleRecording, Action::SaveClip}));
    XCloseDisplay(own);
}

TEST(HotkeysX11, TheProgramLogsAKeyTakenByAnotherClientAndRunsOn) {
    if (!installed("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb missing";
    const std::string display = start_private_display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_NE(other, nullptr);
    const KeyCode f9 = XKeysymToKeycode(other, XStringToKeysym("F9"));
    XGrabKey(other, f9, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    test::ScopedAppEnv env;
    test::ScopedEnv env_display("DISPLAY", display);
    platform::ProcessOptions options;
    options.argv = {test::program_alone(), "--minimized"};
    options.stderr_file = env.dir().file("app.err");
    auto app = platform::start_process(options);
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(test::wait_until([] { return test::log_has("] Mirevolt iniciado\n"); }));
    EXPECT_TRUE(test::wait_until(
        [] { return test::log_has("] \"F9\" indisponível (em uso por outro programa ou inválido): "); }));
    EXPECT_FALSE(test::log_has("\"F8\" indisponível"));
    ASSERT_EQ(::kill(static_cast<pid_t>(app->pid()), SIGTERM), 0);
    EXPECT_EQ(app->wait_for(10s), 0);
    XCloseDisplay(other);
}

TEST(HotkeysX11, WithoutADisplayEveryFreeBindingIsAccepted) {
    test::ScopedEnv env("DISPLAY", std::nullopt);
    test::ProbeApp probe(platform::hotkeys::system_service());
    EXPECT_EQ(apply_hotkeys(*probe.app, Hotkeys{}), std::vector<std::string>{});
    const auto errors = apply_hotkeys(*probe.app, Hotkeys{"Ctrl+F8", "Ctrl + F8", "", ""});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("\"Ctrl + F8\" indisponível", 0), 0u) << errors[0];
}

}  // namespace
}  // namespace mv
