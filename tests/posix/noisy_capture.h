// A fixture for the tests that run the real capture on a game of fresh noise with Debian's FFmpeg: the
// program with the game and microphone stems, and the session ended after each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_loop.h"
#include "capture/session.h"
#include "platform/fs.h"
#include "settings/settings.h"
#include "state/state.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv::test {

inline constexpr const char* kDebianFfmpeg = "/usr/bin/ffmpeg";

class NoisyCapture : public ::testing::Test {
protected:
    ScopedAppEnv env;
    CaptureHooks saved = capture_hooks();
    std::unique_ptr<RecordingApp> program;

    // The program with clips of `clip_seconds` at `fps`, capturing the game "Ruído" of this process.
    void start_program(int clip_seconds, int fps) {
        Settings settings = default_settings();
        settings.storage.temp_dir = env.dir().file("temp");
        settings.storage.clips_dir = env.dir().file("clips");
        settings.recording.clip_seconds = clip_seconds;
        settings.recording.fps = fps;
        settings.recording.resolution = "native";
        settings.recording.audio_game = true;
        settings.recording.audio_mic = true;
        settings.recording.audio_chat = false;
        settings.recording.audio_other = false;
        RuntimeState runtime = initial_runtime(true, true);
        runtime.current_game = CurrentGame{"Ruído", "ruido.exe", "/x/ruido.exe", platform::current_pid(), 1};
        program = std::make_unique<RecordingApp>(settings, runtime, std::string(kDebianFfmpeg));
        CaptureHooks& h = capture_hooks();
        h.find_ffmpeg = [] { return std::optional<std::string>(kDebianFfmpeg); };
        h.game_exists = [](std::uint32_t) { return true; };
    }

    // The synthetic picture, fresh noise at 640x360, in place of the game's window.
    static void capture_synthetic_noise() {
        CaptureHooks& h = capture_hooks();
        h.video_host = [] {
            platform::VideoHost host;
            host.source = platform::VideoSourceKind::synthetic;
            host.synthetic_width = 640;
            host.synthetic_height = 360;
            host.synthetic_noise = true;
            host.display_height = 360;
            return host;
        };
        h.windows_of = [](std::uint32_t) { return std::vector<platform::TopLevelWindow>{{4242, 800 * 600}}; };
    }

    void TearDown() override {
        stop_buffer();
        EXPECT_TRUE(wait_until([] { return !buffer_running(); }, std::chrono::seconds(60))) << "the session never ended";
        capture_hooks() = saved;
    }

    std::string buffer_dir() { return platform::path_join(env.dir().file("temp"), "mirevolt-buffer"); }
};

}  // namespace mv::test
