// Core Audio and the process list under Wine: what a machine without sound hardware gives, the registry
// names of endpoints, a capture stream over stand-in clients, and the static Windows FFmpeg fed by the
// capture-audio thread.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "capture/audio_capture.h"
#include "capture/audio_plan.h"
#include "capture/audio_sources.h"
#include "log.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32/capture_stream.h"
#include "support/audio_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Matches an error message ending in an HRESULT written in parentheses as "0x" plus eight
// upper-case hex digits, such as "... (0x1234ABCD)".
const std::regex kCode(".*\\(0x[0-9A-F]{8}\\)$");

// Runs the Windows reg tool and returns its exit code. The -1 covers both a process that could not
// start and one that did not end within 60 s.
int run_reg(std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.argv = {"reg"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    auto p = platform::start_process(o);
    if (!p) return -1;
    return p->wait_for(60s).value_or(-1);
}

TEST(AudioWin, ToolhelpSnapshotListsProcessesWithParentsAndLowerCaseNames) {
    platform::ProcessOptions o;
    // The child is told to sleep so that it is still alive when the snapshot below is taken. It is
    // killed at the end of the test.
    o.argv = {test::built_program("mirevolt_test_child"), "sleep", "20000"};
    auto child = platform::start_process(o);
    ASSERT_TRUE(child) << child.error();
    // The snapshot is taken only once, after the child started, so both this process and the child
    // must be in it.
    const auto snapshot = audio_process_snapshot();
    const auto find = [&](std::uint32_t pid) {
        return std::find_if(snapshot.begin(), snapshot.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
    };
    auto self = find(platform::current_pid());
    auto kid = find(child->pid());
    ASSERT_NE(self, snapshot.end());
    ASSERT_NE(kid, snapshot.end());
    EXPECT_EQ(self->exe, "mirevolt_win_tests.exe");
    EXPECT_EQ(kid->exe, "mirevolt_test_child.exe");
    EXPECT_EQ(kid->parent_pid, platform::current_pid());
    // process_tree_pids, starting from this process, must reach the child through the child's
    // parent_pid.
    EXPECT_TRUE(process_tree_pids(snapshot, platform::current_pid()).count(child->pid()));
    // Kill the child and wait for it, so it does not outlive the test.
    child->kill();
    child->wait_for(10s);
}

TEST(AudioWin, DeviceFriendlyNameReadsTheRegistry) {
    // An endpoint id made up for this test. The friendly-name value goes under its Properties key,
    // under a value name that device_friendly_name looks up.
    const std::string key = "{7f3c1a52-0d4e-4b7a-9c1e-5a2b3c4d5e6f}";
    const std::string path =
        "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" + key + "\\Properties";
    // /f overwrites an existing value, so a rerun doesn't stop at a prompt. Exit code 0 is
    // required before any lookup.
    ASSERT_EQ(run_reg({"add", path, "/v", "{a45c254e-df1c-4efd-8020-67d146a850e0},2", "/t", "REG_SZ", "/d",
                       "Saída de áudio (USB)", "/f"}),
              0);
    // The lookup accepts the full endpoint id, with its prefix before the dot, and also the bare
    // key.
    EXPECT_EQ(device_friendly_name("{0.0.0.00000000}." + key), "Saída de áudio (USB)");
    EXPECT_EQ(device_friendly_name(key), "Saída de áudio (USB)");
    // Without a value the id itself.
    EXPECT_EQ(device_friendly_name("{0.0.0.00000000}.{00000000-1111-2222-3333-444444444444}"),
              "{0.0.0.00000000}.{00000000-1111-2222-3333-444444444444}");
    // Deletes the whole endpoint key so the registry is left as it was. Its exit code is not
    // checked.
    run_reg({"delete", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" + key, "/f"});
}

TEST(AudioWin, ProcessLoopbackFailsCleanlyWithItsCode) {
    test::ScopedAppEnv env;
    platform::set_audio_system(nullptr);
    auto system = platform::audio_system();
    // enter_thread is called on this thread before any stream is opened from it.
    system->enter_thread();
    // The timer bounds the failure: opening a process loopback must fail within 30 s, not hang.
    const auto started = std::chrono::steady_clock::now();
    auto stream = system->open_process(platform::current_pid());
    ASSERT_FALSE(stream.ok());
    EXPECT_TRUE(std::regex_match(stream.error(), kCode)) << stream.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    AudioCaptureJob job;
    job.stems = {Stem::Game};
    job.game_name = "Meu Jogo";
    job.game_pid = platform::current_pid();
    StemsPlan plan;
    // Entry 0 of the plan maps the game stem to this process. The open fails, so no source comes
    // back. The log must hold one line naming the game and ending with the code, plus the "no
    // source" line.
    plan.entries[0] = {{job.game_pid, "mirevolt_win_tests.exe"}};
    EXPECT_TRUE(open_audio_sources(job, plan, false).empty());
    const std::string log = test::read_text(log_path());
    EXPECT_TRUE(std::regex_search(log, std::regex("áudio \\(Meu Jogo\\): .*\\(0x[0-9A-F]{8}\\)\n"))) << log;
    EXPECT_TRUE(test::log_has("áudio: nenhuma fonte"));
}

TEST(AudioWin, MicrophoneWithoutADeviceFailsCleanly) {
    platform::set_audio_system(nullptr);
    auto system = platform::audio_system();
    system->enter_thread();
    // With no sound device this open fails. The regex accepts the code with or without a closing
    // parenthesis.
    auto mic = open_audio_device(std::nullopt, false);
    ASSERT_FALSE(mic.ok());
    EXPECT_TRUE(std::regex_match(mic.error(), std::regex(".*0x[0-9A-F]{8}\\)?$"))) << mic.error();
    // The plan still comes back, without sessions or endpoints.
    AudioCaptureJob job;
    job.stems = {Stem::Game, Stem::Chat};
    job.game_pid = platform::current_pid();
    // Even with nothing to capture, the game stem's list holds exactly one entry, and game_active
    // stays false.
    const AudioSourcePlan plan = plan_audio_sources(job);
    EXPECT_EQ(plan.stems.entries[0].size(), 1u);
    EXPECT_FALSE(plan.game_active);
}

// The capture-audio thread leaves COM's multithreaded apartment when it ends: the same thread can then
// enter the single-threaded one, which COM refuses while the other is still joined.
TEST(AudioWin, TheCaptureAudioThreadLeavesItsApartmentWhenItEnds) {
    test::ScopedAppEnv env;
    platform::set_audio_system(nullptr);
    // Two stem sets, each run on a fresh thread: mic alone, then game with mic. The apartment is
    // checked after each kind of job.
    for (const auto& stems : {std::vector<Stem>{Stem::Mic}, std::vector<Stem>{Stem::Game, Stem::Mic}}) {
        HRESULT after = E_FAIL;
        std::thread worker([&] {
            AudioCaptureJob job;
            job.stems = stems;
            job.game_name = "Meu Jogo";
            job.game_pid = platform::current_pid();
            // audio_stop starts out true, so the capture thread is asked to stop at once and the
            // worker ends quickly.
            job.audio_stop = std::make_shared<std::atomic<bool>>(true);
            capture_audio_thread(std::move(job));
            // Asking for the single-threaded apartment returns S_OK only on a thread with no
            // apartment. A thread still in the multithreaded one gets RPC_E_CHANGED_MODE, and one
            // already single-threaded gets S_FALSE.
            after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            // Balance a successful CoInitializeEx, so the worker thread ends without an apartment.
            if (SUCCEEDED(after)) CoUninitialize();
        });
        worker.join();
        EXPECT_EQ(after, S_OK) << "RPC_E_CHANGED_MODE (-2147417850) while the thread stays in the MTA";
    }
}

// Stand-ins for the two Core Audio objects of a stream: the client records how it was initialised, the
// capture service hands out one packet with the flags the test chose.
class FakeCaptureClient : public IAudioCaptureClient {
public:
    // Flags handed out with every packet; each case sets its own.
    DWORD flags = 0;
    // Two interleaved stereo float frames (left, right, left, right), returned as the packet's
    // data by address.
    float values[4] = {0.25f, -0.25f, 0.5f, -0.5f};
    // Hands out itself for any interface id and counts one reference, which whoever asked must
    // Release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Release only counts down and never deletes, because these objects live on the test's stack.
    // The refs count lets the test check that every reference was given back.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Each call returns the same two frames and the case's flags. The position arguments are left
    // unwritten.
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* out_flags, UINT64*, UINT64*) override {
        *data = reinterpret_cast<BYTE*>(values);
        *frames = 2;
        *out_flags = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
        *frames = 2;
        return S_OK;
    }
    // Starts at 1 for the test's own reference.
    ULONG refs = 1;
};

class FakeAudioClient : public IAudioClient {
public:
    FakeCaptureClient capture;
    // Exclusive mode and a period of -1 are the starting values, so the checks see that Initialize
    // really wrote shared mode and 0.
    AUDCLNT_SHAREMODE mode = AUDCLNT_SHAREMODE_EXCLUSIVE;
    DWORD flags = 0;
    REFERENCE_TIME buffer = 0, period = -1;
    WAVEFORMATEX format{};
    bool started = false;
    ULONG refs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE m, DWORD f, REFERENCE_TIME b, REFERENCE_TIME p,
                                         const WAVEFORMATEX* w, LPCGUID) override {
        mode = m;
        flags = f;
        buffer = b;
        period = p;
        // The format is copied so it can still be checked after the caller's structure is gone.
        format = *w;
        return S_OK;
    }
    // These calls return E_NOTIMPL, so the test passes only if opening and reading a stream
    // succeed without relying on them.
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override {
        started = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }
    // Any requested service is answered with the capture client through its QueryInterface. The
    // capture client's refs therefore count the stream's hold on it.
    HRESULT STDMETHODCALLTYPE GetService(REFIID, void** out) override {
        return capture.QueryInterface(IID_IUnknown, out);
    }
};

// Every stream keeps a second of sound for its reader, so that a reader held up for a moment loses
// nothing, and tells when the system dropped sound all the same.
TEST(AudioWin, CaptureStreamsKeepASecondOfSoundAndReportWhatTheSystemDropped) {
    // The flags put on the packet, and the silent and discontinuity values read_packet must report
    // for them.
    struct Case {
        DWORD flags;
        bool silent, dropped;
    };
    const Case cases[] = {
        {0, false, false},
        {AUDCLNT_BUFFERFLAGS_SILENT, true, false},
        {AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, false, true},
        {AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY | AUDCLNT_BUFFERFLAGS_SILENT, true, true},
        {AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        FakeAudioClient client;
        client.capture.flags = c.flags;
        client.AddRef();  // the stream's reference; the object itself lives on this stack
        // The test passes 0x80020000 as the stream flags and checks that Initialize receives them
        // unchanged.
        auto stream = platform::win32::init_audio_client(platform::win32::Com<IAudioClient>(&client), 0x80020000);
        ASSERT_TRUE(stream.ok()) << stream.error();
        EXPECT_EQ(client.mode, AUDCLNT_SHAREMODE_SHARED);
        EXPECT_EQ(client.flags, 0x80020000u);
        EXPECT_EQ(client.buffer, 10'000'000) << "a second, in 100-ns units";
        EXPECT_EQ(client.period, 0);
        EXPECT_EQ(client.format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        EXPECT_EQ(client.format.nChannels, 2);
        EXPECT_EQ(client.format.nSamplesPerSec, 48'000u);
        EXPECT_TRUE(client.started);

        auto packet = (*stream)->read_packet();
        ASSERT_TRUE(packet.ok());
        EXPECT_EQ(packet->frames, 2u);
        EXPECT_EQ(packet->silent, c.silent);
        EXPECT_EQ(packet->discontinuity, c.dropped);
        // The packet points straight at the capture client's array, not at a copy.
        EXPECT_EQ(packet->data, client.capture.values);
        // Dropping the stream must release both the client and its capture service, bringing each
        // count back to the test's 1.
        stream->reset();
        EXPECT_EQ(client.refs, 1u) << "the stream released the client";
        EXPECT_EQ(client.capture.refs, 1u) << "and its capture service";
    }
}

// Wine's drive Z: is the Unix root, so "/opt/ff/ffmpeg.exe" becomes "Z:\opt\ff\ffmpeg.exe".
std::string windows_path(std::string unix_path) {
    std::replace(unix_path.begin(), unix_path.end(), '/', '\\');
    return "Z:" + unix_path;
}

struct Probe {
    // -1 marks a value that was not found in FFmpeg's output.
    double start = -1, duration = -1;
};

// What the Windows FFmpeg reports of a segment on its standard error.
Probe probe(const std::string& ffmpeg, const std::string& file, const std::string& log) {
    platform::ProcessOptions o;
    o.argv = {ffmpeg, "-hide_banner", "-i", file};
    o.stderr_file = log;
    auto p = platform::start_process(o);
    if (!p) return {};
    // The exit code is ignored: with only an input given, the stream information written to the
    // log is all that matters.
    p->wait_for(60s);
    const std::string text = test::read_text(log);
    Probe r;
    int h = 0, m = 0;
    double s = 0;
    const auto d = text.find("Duration: ");
    // "Duration: 00:00:02.01" gives 0·3600 + 0·60 + 2.01 = 2.01 seconds.
    if (d != std::string::npos && std::sscanf(text.c_str() + d, "Duration: %d:%d:%lf", &h, &m, &s) == 3)
        r.duration = h * 3600 + m * 60 + s;
    const auto st = text.find("start: ");
    // start stays -1 when the text has no "start: ".
    if (st != std::string::npos) std::sscanf(text.c_str() + st, "start: %lf", &r.start);
    return r;
}

TEST(AudioWin, WindowsFfmpegWritesTwoSecondSegmentsFromThePipe) {
    const std::string ffmpeg = windows_path(MV_WIN_FFMPEG);
    ASSERT_TRUE(platform::is_file(ffmpeg)) << ffmpeg << ": run scripts/setup";
    test::TempDir tmp;
    test::ScopedAppEnv env;
    platform::SyntheticWorld world;
    // A 440 tone attributed to this process, so the game stem has sound to capture.
    world.sources = {test::synthetic_tone(platform::SyntheticSource::Kind::process, platform::current_pid(), 440)};
    test::ScopedAudioWorld scoped(world);

    Recording recording;
    recording.clip_seconds = 4;
    recording.audio_mic = false;
    AudioCaptureJob job;
    job.stems = selected_stems(recording);
    job.game_name = "Meu Jogo";
    job.game_pid = platform::current_pid();
    const std::string dir = tmp.file("mirevolt-buffer");
    ASSERT_TRUE(platform::create_dirs(dir));
    // The 12.0 here is the offset into the session that the start checks at the end rely on.
    test::AudioRun run{ffmpeg, recording, dir, 12.0, 2, {}};
    // This FFmpeg (4.1) predates amix's normalize option; the rest of the graph is the program's own.
    run.adapt = [](std::vector<std::string>& args) {
        for (std::string& a : args)
            if (auto at = a.find(":normalize=0"); at != std::string::npos) a.erase(at, 12);
    };
    ASSERT_EQ(test::run_audio_ffmpeg(job, run), 0) << test::read_text(platform::path_join(dir, "ffmpeg-audio.log"));

    // aud000 and aud001 are the first two segments the run wrote.
    const Probe zero = probe(ffmpeg, platform::path_join(dir, "aud000.ts"), tmp.file("p0.log"));
    const Probe first = probe(ffmpeg, platform::path_join(dir, "aud001.ts"), tmp.file("p1.log"));
    EXPECT_NEAR(zero.duration, 2.0, 0.1);
    EXPECT_NEAR(first.duration, 2.0, 0.1);
    // Consecutive segments must start 2 s apart, within 0.05 s.
    EXPECT_NEAR(first.start - zero.start, 2.0, 0.05);
    // On the session timeline: the run started 12 s into the session (the muxer adds its constant delay).
    EXPECT_GE(zero.start, 12.0);
    // The upper bound is one segment length past the 12 s offset the run began at.
    EXPECT_LT(zero.start, 14.0);
}

}  // namespace
}  // namespace mv
