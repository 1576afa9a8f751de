/*
 * Exercises three layers of the hotkey code: parsing binding text into a Hotkey, applying a set of
 * bindings to a hotkey service, and the per-hotkey repeat filter that drops presses that come too
 * soon. The parser tests go over every name in key_names(), alternate spellings, modifier names
 * and each refusal message. The apply tests wrap a FakeHotkeyService in a ProbeApp, where the
 * service can refuse chosen hotkeys and can fire presses. ProbeApp records which Action each
 * accepted press ran. The filter tests pass explicit time points, so the 500 ms window is checked
 * without sleeping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "hotkeys/binding.h"
#include "hotkeys/hotkeys.h"
#include "support/action_probe.h"

namespace mv {
namespace {

namespace hk = platform::hotkeys;
using namespace std::chrono_literals;

// Flips the case of ASCII letters only and leaves every other byte as it is, so "Ctrl+f8" becomes
// "cTRL+F8". It lets each name be tried in a case its table entry does not use.
std::string swap_case(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

TEST(BindingParser, EveryKeyNameParsesInAnyCaseAloneAndAfterModifiers) {
    const auto& names = key_names();
    ASSERT_EQ(names.size(), 193u);
    std::set<std::string_view> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), 193u);
    std::set<std::string> canonical;
    for (std::string_view name : names) {
        const std::string n(name);
        auto plain = parse_binding(n);
        ASSERT_TRUE(plain) << n << ": " << plain.error();
        EXPECT_EQ(plain->modifiers, 0) << n;
        // Aliases collapse here to one key string. The final expected total of 117 means that 76
        // of the 193 names are alternate spellings of a key some other name already gives.
        canonical.insert(plain->key);
        // Each name must give the same Hotkey when its case is flipped and when it is padded with
        // spaces on both sides, so lookup ignores case and trims the token.
        for (const std::string& spelled : {swap_case(n), "  " + n + " "}) {
            auto other = parse_binding(spelled);
            ASSERT_TRUE(other) << spelled;
            EXPECT_EQ(*other, *plain) << spelled;
        }
        // Mixed-case modifiers before a case-flipped key must add exactly kCtrl | kShift and keep
        // the key string the bare name produced.
        auto with_mods = parse_binding("ctrl+SHIFT+" + swap_case(n));
        ASSERT_TRUE(with_mods) << n;
        EXPECT_EQ(*with_mods, (hk::Hotkey{hk::kCtrl | hk::kShift, plain->key})) << n;
    }
    // Letters, digits, keypad digits and F-keys each have one key per pair of spellings; the rest as listed.
    EXPECT_EQ(canonical.size(), 26u + 10u + 10u + 24u + 11u + 26u - 6u + 7u + 9u);
}

TEST(BindingParser, SpellingsOfOneKeyAgree) {
    const std::vector<std::vector<std::string>> same = {
        {"A", "KeyA", "keya"},        {"5", "Digit5"},          {"Num1", "Numpad1"},
        {"`", "Backquote"},           {"\\", "Backslash"},      {"[", "BracketLeft"},
        {"]", "BracketRight"},        {",", "Comma"},           {"=", "Equal"},
        {"-", "Minus"},               {".", "Period"},          {"'", "Quote"},
        {";", "Semicolon"},           {"/", "Slash"},           {"Up", "ArrowUp"},
        {"Down", "ArrowDown"},        {"Left", "ArrowLeft"},    {"Right", "ArrowRight"},
        {"Esc", "Escape"},            {"Pause", "PauseBreak"},
        {"NumAdd", "NumPlus", "NumpadAdd", "NumpadPlus"},        {"NumEnter", "NumpadEnter"},
        {"VolumeUp", "AudioVolumeUp"}, {"MediaTrackPrev", "MediaTrackPrevious"},
    };
    for (const auto& group : same) {
        auto first = parse_binding(group[0]);
        ASSERT_TRUE(first) << group[0];
        for (const auto& other : group) EXPECT_EQ(*parse_binding(other), *first) << other;
    }
    EXPECT_NE(*parse_binding("Enter"), *parse_binding("NumpadEnter"));
    EXPECT_NE(*parse_binding("1"), *parse_binding("Num1"));
}

// Each modifier name, as written and case-flipped, must set exactly one bit on F8. The CmdOrCtrl
// family maps to kCtrl, while Cmd and Command map to kSuper.
TEST(BindingParser, ModifierNames) {
    const struct {
        const char* name;
        std::uint8_t bit;
    } cases[] = {
        {"Alt", hk::kAlt},           {"Option", hk::kAlt},          {"Ctrl", hk::kCtrl},
        {"Control", hk::kCtrl},      {"CmdOrCtrl", hk::kCtrl},      {"CmdOrControl", hk::kCtrl},
        {"CommandOrCtrl", hk::kCtrl}, {"CommandOrControl", hk::kCtrl}, {"Shift", hk::kShift},
        {"Super", hk::kSuper},       {"Cmd", hk::kSuper},           {"Command", hk::kSuper},
    };
    for (const auto& c : cases) {
        for (const std::string& spelled : {std::string(c.name), swap_case(c.name)}) {
            auto parsed = parse_binding(spelled + "+F8");
            ASSERT_TRUE(parsed) << spelled;
            EXPECT_EQ(*parsed, (hk::Hotkey{c.bit, "F8"})) << spelled;
        }
    }
    // A repeated modifier is accepted, and its bit is set only once.
    EXPECT_EQ(*parse_binding("Ctrl+Ctrl+Alt+A"), (hk::Hotkey{hk::kCtrl | hk::kAlt, "A"}));
    // Spaces around each token are trimmed, so this spaced, mixed-case text equals the tight
    // lowercase one.
    EXPECT_EQ(*parse_binding(" Ctrl + Shift + A "), *parse_binding("ctrl+shift+a"));
}

// The order of checks shows in the messages: an empty token is reported before the format rule, so
// "A+" names the empty token. A lone "Ctrl" is the main key and unknown as one. "Ctrl+Shift" has
// no main key, so it breaks the format rule. An unknown token is quoted trimmed, as "é" shows.
TEST(BindingParser, RefusalsNameTheirCause) {
    const struct {
        const char* binding;
        const char* error;
    } cases[] = {
        {"Ctrl+", "Found empty token while parsing hotkey: Ctrl+"},
        {"Ctrl++A", "Found empty token while parsing hotkey: Ctrl++A"},
        {"+", "Found empty token while parsing hotkey: +"},
        {"Ctrl+ +A", "Found empty token while parsing hotkey: Ctrl+ +A"},
        {"A+Ctrl", "Invalid hotkey format: \"A+Ctrl\"; modifiers come first, followed by exactly one main key"},
        {"Ctrl+A+B", "Invalid hotkey format: \"Ctrl+A+B\"; modifiers come first, followed by exactly one main key"},
        {"Ctrl+Shift", "Invalid hotkey format: \"Ctrl+Shift\"; modifiers come first, followed by exactly one main key"},
        {"A+", "Found empty token while parsing hotkey: A+"},
        {"Ctrl", "\"Ctrl\" is not recognized as a valid key"},
        {"F25", "\"F25\" is not recognized as a valid key"},
        {"Ctrl+Foo", "\"Foo\" is not recognized as a valid key"},
        {"Hyper+A", "\"Hyper\" is not recognized as a valid key"},
        {"Ctrl + é", "\"é\" is not recognized as a valid key"},
        {"Numpad10", "\"Numpad10\" is not recognized as a valid key"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_binding(c.binding);
        ASSERT_FALSE(parsed) << c.binding;
        EXPECT_EQ(parsed.error(), c.error) << c.binding;
    }
}

struct ApplyCase {
    const char* what;
    // Four binding texts in action order: SaveClip, ToggleRecording, ToggleMic, ToggleBuffer, as
    // the next test shows. A default-built Hotkeys gives F8 to F11.
    Hotkeys bindings;
    std::vector<hk::Hotkey> taken;                  // held by another program
    std::vector<hk::Hotkey> registered;             // in registration order
    // Expected messages in the order apply_hotkeys returns them. Each one must also appear in the
    // log.
    std::vector<std::string> errors;
};

TEST(ApplyHotkeys, ConflictAndUnavailabilityRules) {
    // The middle of every refusal message. It goes between the quoted binding text and the
    // parser's error or the service's refusal text.
    const std::string unavailable = " indisponível (em uso por outro programa ou inválido): ";
    // Conflicts are found by comparing the trimmed binding text without regard to case, not the
    // parsed Hotkey. So "Ctrl + F8" after "Ctrl+F8" is not a conflict; both reach the service, and
    // the service refuses the second. An invalid binding still takes part in the conflict test.
    const std::vector<ApplyCase> cases = {
        {"defaults, all free", Hotkeys{}, {}, {{0, "F8"}, {0, "F9"}, {0, "F10"}, {0, "F11"}}, {}},
        {"same key twice: the earlier action keeps it",
         Hotkeys{"F8", "F9", "F10", "F8"},
         {},
         {{0, "F8"}, {0, "F9"}, {0, "F10"}},
         {"Conflito: \"F8\" está atribuído a mais de uma ação"}},
        {"case is ignored in the conflict test",
         Hotkeys{"Ctrl+F8", "ctrl+f8", "", ""},
         {},
         {{hk::kCtrl, "F8"}},
         {"Conflito: \"ctrl+f8\" está atribuído a mais de uma ação"}},
        {"different texts of one hotkey both reach the service, which refuses the second",
         Hotkeys{"Ctrl+F8", "Ctrl + F8", "", ""},
         {},
         {{hk::kCtrl, "F8"}},
         {"\"Ctrl + F8\"" + unavailable + "Hot key is already registered."}},
        {"blank bindings are skipped and never conflict",
         Hotkeys{"  ", "", "\t", "F11"},
         {},
         {{0, "F11"}},
         {}},
        {"the conflict text shows the binding trimmed",
         Hotkeys{"F8", "  f8  ", "", ""},
         {},
         {{0, "F8"}},
         {"Conflito: \"f8\" está atribuído a mais de uma ação"}},
        {"an invalid binding keeps its text: a repeat is a conflict, not a second refusal",
         Hotkeys{"Ctrl+", "F9", "CTRL+", "Ctrl+Shift"},
         {},
         {{0, "F9"}},
         {"\"Ctrl+\"" + unavailable + "Found empty token while parsing hotkey: Ctrl+",
          "Conflito: \"CTRL+\" está atribuído a mais de uma ação",
          "\"Ctrl+Shift\"" + unavailable +
              "Invalid hotkey format: \"Ctrl+Shift\"; modifiers come first, followed by exactly one main key"}},
        {"a key held by another program: the others still register",
         Hotkeys{"F8", "Alt+F9", "F10", "F11"},
         {{hk::kAlt, "F9"}},
         {{0, "F8"}, {0, "F10"}, {0, "F11"}},
         {"\"Alt+F9\"" + unavailable + "Hot key is already registered."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake service for each case. Its refused list stands for hotkeys that another
        // program holds.
        auto service = std::make_shared<test::FakeHotkeyService>();
        service->refused = c.taken;
        test::ProbeApp probe(service);
        const auto errors = apply_hotkeys(*probe.app, c.bindings);
        EXPECT_EQ(errors, c.errors);
        for (const auto& e : c.errors) EXPECT_TRUE(test::log_has(e)) << e;
        // Each apply unregisters everything exactly once, even when no hotkey had been registered
        // before.
        EXPECT_EQ(service->unregister_calls, 1);
        std::vector<hk::Hotkey> registered;
        // The live registrations list the hotkeys in registration order, so the check also proves
        // that skipped or refused bindings leave no gap.
        for (const auto& r : service->live) registered.push_back(r.hotkey);
        EXPECT_EQ(registered, c.registered);
    }
}

TEST(ApplyHotkeys, EachKeyRunsItsOwnActionAndReleasesRunNothing) {
    test::ProbeApp probe;
    ASSERT_TRUE(apply_hotkeys(*probe.app, Hotkeys{"F8", "F9", "F10", "F11"}).empty());
    auto& fake = probe.fake();
    ASSERT_EQ(fake.live.size(), 4u);
    // Index i is the registration position in fake.live. With all four free, it matches the action
    // order, so the presses give the four actions in turn.
    for (std::size_t i = 0; i < 4; ++i) {
        fake.press(i, false);  // a release first: nothing
        fake.press(i, true);
    }
    EXPECT_EQ(probe.probe.actions(), (std::vector<Action>{Action::SaveClip, Action::ToggleRecording,
                                                          Action::ToggleMic, Action::ToggleBuffer}));
}

// A second apply builds new handlers, so the repeat window starts over. Without that, the third
// press would be dropped, since it comes as soon after the first as the second did.
TEST(ApplyHotkeys, ANewApplyStartsTheRepeatFilterAfresh) {
    test::ProbeApp probe;
    apply_hotkeys(*probe.app, Hotkeys{"F8", "", "", ""});
    probe.fake().press(0);
    probe.fake().press(0);  // dropped: same hotkey, at once
    apply_hotkeys(*probe.app, Hotkeys{"F8", "", "", ""});
    probe.fake().press(0);  // a fresh registration, a fresh filter
    EXPECT_EQ(probe.probe.actions(), (std::vector<Action>{Action::SaveClip, Action::SaveClip}));
}

TEST(RepeatFilter, AcceptsOncePer500msFromTheLastAcceptedPress) {
    using T = RepeatFilter::Clock::time_point;
    // Time points are offset 1000 s from the clock's epoch, so the -5000 ms case lands at 995 s
    // rather than before the epoch.
    const T t0 = T{} + 1000s;
    const struct {
        const char* what;
        std::vector<std::chrono::milliseconds> presses;  // offsets from t0
        std::vector<bool> accepted;
    } cases[] = {
        {"100 ms apart: the first and the one at 500 ms",
         {0ms, 100ms, 200ms, 300ms, 400ms, 500ms, 600ms},
         {true, false, false, false, false, true, false}},
        {"exactly 500 ms after the last accepted one is accepted", {0ms, 500ms, 1000ms}, {true, true, true}},
        {"a stream of drops does not push the window on", {0ms, 499ms, 998ms, 1000ms}, {true, false, true, false}},
        {"a clock that goes back counts as too soon", {1000ms, 0ms, 999ms, 1500ms}, {true, false, false, true}},
        {"the first press is always accepted", {-5000ms}, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new filter for each case, so the first press of every case has no earlier accepted
        // press to compare with.
        RepeatFilter filter;
        std::vector<bool> got;
        for (auto offset : c.presses) got.push_back(filter.accept(t0 + offset));
        EXPECT_EQ(got, c.accepted);
    }
}

TEST(OnHotkey, FiltersPerHotkeyAndIgnoresReleases) {
    using T = RepeatFilter::Clock::time_point;
    const T t0 = T{} + 50s;
    test::ProbeApp probe;
    // Each handler owns its own filter, so the mic press 10 ms after the save press is not held
    // back by it.
    HotkeyHandler save(Action::SaveClip), mic(Action::ToggleMic);
    on_hotkey(*probe.app, save, false, t0);         // release: nothing, and the filter stays empty
    on_hotkey(*probe.app, save, true, t0 + 10ms);   // accepted
    on_hotkey(*probe.app, mic, true, t0 + 20ms);    // another hotkey runs at once
    on_hotkey(*probe.app, save, true, t0 + 300ms);  // dropped
    on_hotkey(*probe.app, save, false, t0 + 600ms); // release: nothing
    // This press comes earlier than the release at 600 ms. That shows releases neither run an
    // action nor move the window, and it is accepted because 510 - 10 = 500.
    on_hotkey(*probe.app, save, true, t0 + 510ms);  // 500 ms after the accepted press
    EXPECT_EQ(probe.probe.actions(), (std::vector<Action>{Action::SaveClip, Action::ToggleMic, Action::SaveClip}));
}

}  // namespace
}  // namespace mv
