// Logoff or shutdown while a manual recording runs: Windows sends WM_ENDSESSION, and before the
// message returns the recording is stopped and assembled and the program logs its end, as with
// "Sair completamente". The buffer is written here by the static Windows FFmpeg while the recording runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/actions.h"
#include "capture/recording.h"
#include "capture/session.h"
#include "main/startup.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

HWND session_window() {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"MirevoltSession", nullptr));) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

TEST(SessionEndWin, ARecordingUnderWayIsAssembledAndTheEndLoggedBeforeTheMessageReturns) {
    test::ScopedAppEnv env;
    test::TempDir dir;
    const std::string buffer = dir.file("buffer"), clips = dir.file("clips");
    ASSERT_TRUE(platform::create_dirs(buffer));
    const std::string ffmpeg = test::test_ffmpeg();
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg);
    Recording recording;
    capture_session_slot().with([&](std::optional<CaptureSession>& s) {
        s = CaptureSession{buffer, "Jogo", recording, clips, std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<ChildSlot>()};
    });
    struct EndSession {
        ~EndSession() {
            capture_session_slot().with([](std::optional<CaptureSession>& s) { s.reset(); });
        }
    } end_session;

    std::thread windows;  // the capture writing segments, then the system ending the session
    test::RunResult written;
    bool log_ended_inside = false;
    platform::shell::Handlers handlers;
    handlers.session_end_reason = kSessionEndReason;
    handlers.on_run_event = [&](platform::shell::RunEvent& e) { on_run_event(app.app(), e); };
    handlers.on_start = [&]() -> Status {
        run_action(app.app(), Action::ToggleRecording);
        windows = std::thread([&] {
            // Eight seconds of moving picture and tone in two-second segments, as the capture writes them.
            written = test::run_program(
                {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=8",
                 "-f", "lavfi", "-i", "sine=f=440:d=8", "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-sc_threshold", "0", "-f", "segment",
                 "-segment_time", "2", "-segment_format", "mpegts", platform::path_join(buffer, "seg%03d.ts"), "-map",
                 "1:a", "-c:a", "aac", "-f", "segment", "-segment_time", "2", "-segment_format", "mpegts",
                 platform::path_join(buffer, "aud%03d.ts")},
                dir.path());
            HWND session = session_window();
            if (!session) return;
            SendMessageW(session, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            SendMessageW(session, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
            // Past this point Windows may end the process at any moment.
            log_ended_inside = test::log_has("] Mirevolt encerrado\n");
        });
        return {};
    };
    const int code = platform::shell::run(std::move(handlers));
    windows.join();
    ASSERT_EQ(written.code, 0) << written.err;

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(log_ended_inside) << "the end is logged before WM_ENDSESSION returns";
    EXPECT_FALSE(manual_recording_registered()) << "the recording's thread has finished";
    const std::string game_folder = platform::path_join(clips, "Jogo");
    std::vector<std::string> files;
    if (auto entries = platform::list_folder(game_folder)) {
        for (const auto& e : *entries) files.push_back(e.name);
    }
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().logs);
    EXPECT_TRUE(files[0].ends_with("_gravacao.mp4")) << files[0];
    const auto facts = test::media_facts(ffmpeg, platform::path_join(game_folder, files[0]), dir.path());
    EXPECT_EQ(facts.video_streams, 1);
    EXPECT_FALSE(facts.audio_titles.empty());
    ASSERT_TRUE(facts.duration.has_value());
    EXPECT_GE(*facts.duration, 3.5) << "at least the two finished segments of each kind";
    const auto logs = app.observed().logs;
    EXPECT_NE(std::find(logs.begin(), logs.end(), "saindo: salvando a grava\xC3\xA7\xC3\xA3o em andamento"), logs.end());
}

}  // namespace
}  // namespace mv
