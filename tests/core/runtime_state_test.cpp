/*
 * Tests how the runtime state is written as JSON and how AppState guards it. The JSON tests check
 * the fixed key order, the escaping of texts and a key that appears only when set. The lock test
 * updates the state from several threads through with() and reads it back through copy().
 */
#include <gtest/gtest.h>

#include <thread>

#include "state/state.h"

namespace mv {
namespace {

TEST(RuntimeJson, StartStateInKeyOrder) {
    EXPECT_EQ(runtime_to_json(initial_runtime(true, true)),
              "{\"current_game\":null,\"buffer_enabled\":true,\"mic_in_recording\":true,"
              "\"manual_recording\":false,\"candidates\":[],\"hotkey_errors\":[],"
              "\"capture_engine_available\":true,\"capture_active\":false,\"last_clip\":null}");
    EXPECT_NE(runtime_to_json(initial_runtime(false, false)).find("\"mic_in_recording\":false"), std::string::npos);
}

TEST(RuntimeJson, FilledStateWithEscapedTexts) {
    RuntimeState r = initial_runtime(false, false);
    r.current_game = CurrentGame{"Jogo \"X\"", "x.exe", "C:\\Games\\x.exe", 4242, 1700000000};
    r.candidates = {{"a.exe", "C:\\a.exe"}, {"b.exe", "D:\\b\tc.exe"}};
    r.hotkey_errors = {"F8 em uso"};
    r.capture_active = true;
    r.last_clip = "C:\\Clips\\Jo\xc3\xa3o.mp4";
    // Quotes become \", backslashes are doubled and a tab becomes \t, while the UTF-8 bytes of "ã"
    // pass through unescaped.
    EXPECT_EQ(runtime_to_json(r),
              "{\"current_game\":{\"name\":\"Jogo \\\"X\\\"\",\"exe\":\"x.exe\",\"path\":\"C:\\\\Games\\\\x.exe\","
              "\"pid\":4242,\"since\":1700000000},\"buffer_enabled\":true,\"mic_in_recording\":false,"
              "\"manual_recording\":false,\"candidates\":[{\"exe\":\"a.exe\",\"path\":\"C:\\\\a.exe\"},"
              "{\"exe\":\"b.exe\",\"path\":\"D:\\\\b\\tc.exe\"}],\"hotkey_errors\":[\"F8 em uso\"],"
              "\"capture_engine_available\":false,\"capture_active\":true,"
              "\"last_clip\":\"C:\\\\Clips\\\\Jo\xc3\xa3o.mp4\"}");
    // A last clip with part of its picture without sound says so after its path.
    r.last_clip_sound_incomplete = true;
    // The key was absent from the string above while false, and appears after last_clip once true.
    EXPECT_TRUE(runtime_to_json(r).ends_with("o.mp4\",\"last_clip_sound_incomplete\":true}"));
}

TEST(AppState, LocksKeepConcurrentUpdatesWhole) {
    AppState state(Settings{}, initial_runtime(true, true));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // Each with() runs its lambda under that state's lock; unguarded push_backs from
                // four threads could lose entries and fall short of 4000.
                state.runtime.with([](RuntimeState& r) { r.hotkey_errors.push_back("x"); });
                state.settings.with([](Settings& s) { s.recording.clip_seconds++; });
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(state.runtime.copy().hotkey_errors.size(), 4000u);
    // 4 threads × 1000 increments add 4000 to the default of 60 that Settings{} gives
    // clip_seconds.
    EXPECT_EQ(state.settings.copy().recording.clip_seconds, 4060u);
}

}  // namespace
}  // namespace mv
