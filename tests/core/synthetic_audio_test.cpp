/*
 * Tests SyntheticAudio's streams against a fake clock. Drain opens one process stream over one
 * source and advances time in 10 ms steps. At each step it reads packets until none is ready, or
 * until the stream reports a failure.
 */
#include <gtest/gtest.h>

#include "platform/synthetic_audio.h"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Drained {
    std::uint64_t frames = 0;
    std::uint64_t silent_packets = 0;
    std::uint64_t packets = 0;
    bool failed = false;
};

// Reads the stream every 10 ms of a fake clock for `length`.
Drained drain(SyntheticStreamSpec spec, Clock::duration length) {
    Clock::time_point now{};
    SyntheticWorld world;
    // The clock captures now by reference, so advancing now below moves the stream's time.
    world.clock = [&] { return now; };
    SyntheticSource source;
    source.spec = std::move(spec);
    world.sources = {source};
    SyntheticAudio audio(world);
    auto stream = audio.open_process(42);
    EXPECT_TRUE(stream.ok());
    Drained d;
    for (Clock::time_point end = now + length; now < end;) {
        now += 10ms;
        for (;;) {
            // An empty result is a stream failure and ends the drain; a size of 0 means nothing is
            // ready until the next step.
            auto size = (*stream)->next_packet_frames();
            if (!size) {
                d.failed = true;
                return d;
            }
            if (*size == 0) break;
            auto packet = (*stream)->read_packet();
            // A silent packet carries no data pointer, and every packet with data is not silent.
            EXPECT_EQ(packet->data == nullptr, packet->silent);
            d.frames += packet->frames;
            d.silent_packets += packet->silent;
            ++d.packets;
            (*stream)->release_packet(packet->frames);
        }
    }
    return d;
}

TEST(SyntheticAudio, StreamsKeepTheirOwnClock) {
    struct Case {
        const char* name;
        SyntheticStreamSpec spec;
        std::uint64_t min_frames, max_frames;
        std::uint64_t silent_packets;
        bool failed;
    };
    SyntheticStreamSpec plain, fast, slow, jitter, silent, gap, failing;
    fast.drift_ppm = 10'000;  // 1 % fast: 480 frames more per second
    slow.drift_ppm = -10'000;
    jitter.jitter = 35ms;     // late, in order, nothing lost
    silent.silent_every = 4;
    gap.gaps = {{2.0, 3.0}};  // one second never delivered
    failing.fail_after = 1.0;
    // Ten seconds at 48 kHz is 480,000 frames. A gap of one second removes 48,000 (432,000).
    // Failing after one second leaves at most 48,000. Minimums may fall one 10 ms read (480
    // frames) short, or 40 ms (1,920 frames) with 35 ms jitter, for frames still pending at the
    // end. 250 silent packets is one in four of the 1000 reads.
    const Case cases[] = {
        {"plain", plain, 480'000, 480'000, 0, false},
        {"fast clock", fast, 484'320, 484'800, 0, false},
        {"slow clock", slow, 474'720, 475'200, 0, false},
        {"jitter", jitter, 478'080, 480'000, 0, false},
        {"silent packets", silent, 480'000, 480'000, 250, false},
        {"gap", gap, 432'000, 432'000, 0, false},
        {"failure", failing, 47'520, 48'000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Drained d = drain(c.spec, 10s);
        EXPECT_GE(d.frames, c.min_frames);
        EXPECT_LE(d.frames, c.max_frames);
        EXPECT_EQ(d.silent_packets, c.silent_packets);
        EXPECT_EQ(d.failed, c.failed);
    }
}

TEST(SyntheticAudio, WhatCanBeOpened) {
    SyntheticWorld world;
    SyntheticSource game, any, headset, broken;
    game.pid = 100;
    any.pid = 0;
    any.spec.tone_hz = 0;
    headset.kind = SyntheticSource::Kind::endpoint;
    headset.endpoint_id = "synthetic-default";
    broken.pid = 7;
    broken.spec.open_error = "acesso negado (0x80070005)";
    // The broken source is listed first, yet pid 100 still finds its own source.
    world.sources = {broken, game, any, headset};
    SyntheticAudio audio(world);
    EXPECT_TRUE(audio.open_process(100).ok());
    // The source with pid 0 serves a process that has no source of its own.
    EXPECT_TRUE(audio.open_process(5).ok());  // any process
    EXPECT_EQ(audio.open_process(7).error(), "acesso negado (0x80070005)");
    EXPECT_TRUE(audio.open_device(std::nullopt, true).ok());  // the default output
    EXPECT_TRUE(audio.open_device(std::string("synthetic-default"), true).ok());
    // No source matches a default device when the flag is false.
    EXPECT_EQ(audio.open_device(std::nullopt, false).error(), "elemento não encontrado (0x80070490)");
    // Only the four successful opens are counted; the failed ones are not.
    EXPECT_EQ(audio.opened(), 4);
}

}  // namespace
}  // namespace mv::platform
