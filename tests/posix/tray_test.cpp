/*
 * Tests the tray built by `build_tray` and the notification and sound-cue helpers. A `ProbeApp`
 * records the actions the app receives and, in `calls()`, what the shell is asked to do.
 * `tray::built_tray` returns what was registered, and `send_menu_event` and `send_icon_event` feed
 * events into it. Most cases build a fresh `ProbeApp` so that earlier cases leave nothing
 * recorded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/actions.h"
#include "platform/posix/tray_recorder.h"
#include "sounds/sounds.h"
#include "support/action_probe.h"
#include "support/test_support.h"
#include "tray/tray.h"

namespace mv {
namespace {

namespace tray = platform::tray;

// The menu in order, and what choosing each entry does: its action, or what the shell is asked.
struct Entry {
    const char* id;
    const char* text;
    std::vector<Action> actions;
    // Shell requests in the exact form `probe.calls()` records them.
    std::vector<std::string> shell;
};
const std::vector<Entry>& menu_entries() {
    static const std::vector<Entry> entries = {
        {"open", "Abrir Mirevolt", {}, {"create main index.html"}},
        {"save", "Salvar clipe", {Action::SaveClip}, {}},
        {"record", "Iniciar/parar gravação manual", {Action::ToggleRecording}, {}},
        {"capture", "Ativar/desativar captura", {Action::ToggleBuffer}, {}},
        {"mic", "Ativar/desativar microfone", {Action::ToggleMic}, {}},
        {"mixer", "Abrir Mixer", {}, {"create main index.html#mixer"}},
        {"settings", "Configurações", {}, {"create main index.html#settings"}},
        {"", "", {}, {}},  // the separator
        {"quit", "Sair completamente", {}, {"exit 0"}},
    };
    return entries;
}

TEST(Tray, BuildsTheIconWithTheMenuInOrder) {
    test::ProbeApp probe;
    ASSERT_TRUE(build_tray(*probe.app));
    auto built = tray::built_tray();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->id, "main");
    EXPECT_EQ(built->tooltip, "Mirevolt");
    EXPECT_FALSE(built->menu_on_left_click);
    // The counts are compared first, so the indexed loop below cannot read past either list.
    ASSERT_EQ(built->menu.size(), menu_entries().size());
    for (std::size_t i = 0; i < built->menu.size(); ++i) {
        EXPECT_EQ(built->menu[i].id, menu_entries()[i].id) << i;
        EXPECT_EQ(built->menu[i].text, menu_entries()[i].text) << i;
    }
}

TEST(Tray, MenuEntriesReachTheirActionPageOrExit) {
    std::vector<Entry> cases = menu_entries();
    // Ids are matched exactly, so "Save" and "unknown" must produce no action and no shell
    // request.
    cases.push_back({"Save", "", {}, {}});  // ids are exact
    cases.push_back({"unknown", "", {}, {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        test::ProbeApp probe;
        ASSERT_TRUE(build_tray(*probe.app));
        tray::send_menu_event(c.id);
        EXPECT_EQ(probe.probe.actions(), c.actions);
        EXPECT_EQ(probe.calls(), c.shell);
    }
}

// Each menu event is passed straight through, with no filtering of repeats, so two quick presses
// give two toggles.
TEST(Tray, RecordTwiceRunsTwiceWithoutTheHotkeyFilter) {
    test::ProbeApp probe;
    ASSERT_TRUE(build_tray(*probe.app));
    tray::send_menu_event("record");
    tray::send_menu_event("record");
    EXPECT_EQ(probe.probe.actions(), (std::vector<Action>{Action::ToggleRecording, Action::ToggleRecording}));
}

TEST(Tray, OnlyTheLeftButtonsReleaseOpensTheWindow) {
    using K = tray::IconEventKind;
    using B = tray::MouseButton;
    using S = tray::ButtonState;
    // Only a click with the left button released opens the window. Every other kind, button or
    // state must do nothing.
    const struct {
        tray::IconEvent event;
        bool opens;
    } cases[] = {
        {{K::click, B::left, S::up}, true},       {{K::click, B::left, S::down}, false},
        {{K::click, B::right, S::up}, false},     {{K::click, B::right, S::down}, false},
        {{K::click, B::middle, S::up}, false},    {{K::double_click, B::left, S::up}, false},
        {{K::enter, B::left, S::up}, false},      {{K::move, B::left, S::up}, false},
        {{K::leave, B::left, S::up}, false},
    };
    for (const auto& c : cases) {
        test::ProbeApp probe;
        ASSERT_TRUE(build_tray(*probe.app));
        tray::send_icon_event(c.event);
        EXPECT_EQ(probe.calls(), c.opens ? std::vector<std::string>{"create main index.html"}
                                         : std::vector<std::string>{})
            << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button) << " "
            << static_cast<int>(c.event.state);
        // No icon event may send an action; its only effect is opening the window.
        EXPECT_TRUE(probe.probe.actions().empty());
    }
}

TEST(Notify, TitledMirevoltLoggedAndSilentWhenSwitchedOff) {
    test::ProbeApp probe;
    auto& state = probe.app->state<AppState>();
    // The shown list is kept across tests in this process, so only the entries added after
    // `before` are compared.
    const auto before = tray::shown_notifications().size();

    notify(*probe.app, "Replay buffer: ativado");
    notify(*probe.app, "Clipe salvo (30 s): jogo.mp4");
    // With notifications switched off, the next one is neither shown nor logged.
    state.settings.with([](Settings& s) { s.general.notifications = false; });
    notify(*probe.app, "não aparece");

    auto shown = tray::shown_notifications();
    shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"Mirevolt", "Replay buffer: ativado"}, {"Mirevolt", "Clipe salvo (30 s): jogo.mp4"}}));
    EXPECT_TRUE(test::log_has("Clipe salvo (30 s): jogo.mp4"));
    EXPECT_FALSE(test::log_has("não aparece"));
}

TEST(Notify, TheStandInKeepsOnlyTheLatestNotifications) {
    test::ScopedAppEnv env;
    // 1000 notifications are sent and only 64 are kept. The newest run from 1000 − 64 = 936 up to
    // 999. The log still has "0" even though it has left the list.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tray::show_notification("Mirevolt", std::to_string(i)));
    const auto shown = tray::shown_notifications();
    ASSERT_EQ(shown.size(), 64u);
    EXPECT_EQ(shown.front().second, "936");
    EXPECT_EQ(shown.back().second, "999");
    EXPECT_TRUE(test::log_has("] notificação: 0\n"));
}

// Runs in a process of its own (one per test under ctest), so no earlier cue has built the images.
TEST(PlaySound, CueImagesAreBuiltOnlyOnceACueIsPlayed) {
    test::ProbeApp probe;
    // Whether the cues are built is recorded for the whole process, so a cue played earlier in it
    // makes this test meaningless.
    if (sound_buffers_built()) GTEST_SKIP() << "an earlier test in this process played a cue";
    // With sounds off, playing all four cues must not build them.
    probe.app->state<AppState>().settings.with([](Settings& s) { s.general.sounds = false; });
    for (int i = 0; i < 4; ++i) play_sound(*probe.app, i);
    EXPECT_FALSE(sound_buffers_built());

    probe.app->state<AppState>().settings.with([](Settings& s) { s.general.sounds = true; });
    // Playing one cue builds all four images, and each must match what `synth_sound` makes for its
    // index.
    play_sound(*probe.app, 3);
    ASSERT_TRUE(sound_buffers_built());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sound_buffers()[static_cast<std::size_t>(i)], synth_sound(i));
}

}  // namespace
}  // namespace mv
