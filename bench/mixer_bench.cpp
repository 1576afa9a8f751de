// The mixer's work per page poll and per mixing pass, over the in-memory stand-in: listing sessions
// with the executable cache warm, building a snapshot, and a whole mixing pass.
//   mixer_bench [SESSIONS] [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/mixer_engine.h"
#include "platform/mixer_table.h"

int main(int argc, char** argv) {
    using namespace mv;
    using clock = std::chrono::steady_clock;
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;

    platform::MixerTable table;
    for (int i = 1; i <= sessions; ++i) {
        const auto pid = static_cast<std::uint32_t>(i);
        table.set_process(pid, {"C:\\Apps\\App" + std::to_string(i % 24) + ".exe", pid});
        table.add_session({.pid = pid, .peak = 0.01f * static_cast<float>(i % 100)});
    }
    auto backend = table.connect([] {});
    MixerState state{default_mixer(), *backend, {}};
    apply_mix(state);  // warms the cache

    auto measure = [&](const char* what, auto&& body) {
        const auto start = clock::now();
        for (int r = 0; r < rounds; ++r) body();
        const double us = std::chrono::duration<double, std::micro>(clock::now() - start).count() / rounds;
        std::printf("%-10s %d sessions: %.1f us per call\n", what, sessions, us);
    };
    std::size_t sink = 0;
    measure("snapshot", [&] { sink += take_snapshot(state).apps.size(); });
    measure("apply_mix", [&] { apply_mix(state); });
    return sink == 0 ? 1 : 0;
}
