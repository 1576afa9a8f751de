// The cost of the capture-audio loop itself: one minute of audio from four synthetic sources (game,
// chat, other, microphone), mixed and written to a pipe that discards it, on a clock advanced 10 ms per
// cycle. Prints the CPU time that minute took as a percentage of one core:
//   audio_loop: cpu_pct=N ms_per_minute=N
#include <chrono>
#include <cstdio>
#include <ctime>

#include "capture/audio_loop.h"
#include "platform/synthetic_audio.h"

int main() {
    using namespace mv;
    using Clock = std::chrono::steady_clock;
    Clock::time_point now{};
    platform::SyntheticWorld world;
    world.clock = [&] { return now; };
    for (double hz : {440.0, 1000.0, 2200.0}) {
        platform::SyntheticSource s;
        s.spec.tone_hz = hz;
        s.spec.drift_ppm = hz / 10;
        s.spec.jitter = std::chrono::milliseconds(5);
        world.sources.push_back(s);
    }
    platform::SyntheticAudio audio(world);

    AudioCaptureJob job;
    job.stems = {Stem::Game, Stem::Chat, Stem::Other, Stem::Mic};
    job.game_name = "Jogo";
    job.audio_stop = std::make_shared<std::atomic<bool>>(false);
    int cycles = 0;
    std::size_t bytes = 0;
    AudioLoopEnv env;
    env.now = [&] { return now; };
    env.sleep = [&](std::chrono::milliseconds d) {
        now += d;
        if (++cycles == 6000) job.audio_stop->store(true);
    };
    env.filetime_now = [&] { return std::uint64_t(133'000'000'000'000'000ull) + now.time_since_epoch().count() / 100; };
    env.enter_thread = [] {};
    env.leave_thread = [] {};
    env.plan = [](const AudioCaptureJob&) { return AudioSourcePlan{}; };
    env.open_sources = [&](const AudioCaptureJob&, const StemsPlan&, bool) {
        std::vector<AudioSource> list;
        for (std::uint32_t i = 0; i < 3; ++i) {
            AudioSource s;
            s.stem = static_cast<Stem>(i);
            s.name = "fonte";
            s.stream = std::move(*audio.open_process(0));
            list.push_back(std::move(s));
        }
        return list;
    };
    env.open_mic = [&]() -> Result<platform::AudioStreamPtr> { return audio.open_process(0); };
    env.write = [&](std::string_view b) {
        bytes += b.size();
        return true;
    };
    env.close_pipe = [] {};
    job.audio_start_filetime = env.filetime_now();

    const std::clock_t start = std::clock();
    run_audio_loop(job, env);
    const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    std::printf("frames written: %zu\n", bytes / 32);
    std::printf("audio_loop: cpu_pct=%.2f ms_per_minute=%.0f\n", cpu_ms / 600.0, cpu_ms);
    return bytes > 0 ? 0 : 1;
}
