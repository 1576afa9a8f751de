/*
 * Checks which capture sources open_audio_sources opens for a job and a StemsPlan in a synthetic
 * audio world, and the one summary line it logs. ScopedAudioWorld installs the synthetic sources
 * for a test, and only pids and endpoint ids listed there can be opened; a fresh ScopedAppEnv per
 * case gives a fresh log to read. Each opened source is reduced to an Opened record for
 * comparison. Sources that fail to open are logged one by one and left out of the result.
 */
#include <gtest/gtest.h>

#include "capture/audio_sources.h"
#include "log.h"
#include "platform/synthetic_audio.h"
#include "support/audio_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using platform::SyntheticSource;
using Kind = SyntheticSource::Kind;

// Process sources are keyed by pid and endpoint sources by endpoint id; the unused key keeps its
// default.
SyntheticSource source(Kind kind, std::uint32_t pid, std::string endpoint = {}) {
    SyntheticSource s;
    s.kind = kind;
    s.pid = pid;
    s.endpoint_id = std::move(endpoint);
    return s;
}

// A comparable projection of an AudioSource: the stem, the name it is logged under (none for
// device captures), the device kind and the endpoint id.
struct Opened {
    Stem stem;
    std::optional<std::string> name;
    SourceDevice::Kind kind;
    std::string endpoint;
    bool operator==(const Opened&) const = default;
};

std::vector<Opened> describe(const std::vector<AudioSource>& sources) {
    std::vector<Opened> out;
    for (const AudioSource& s : sources) out.push_back(Opened{s.stem, s.name, s.device.kind, s.device.endpoint_id});
    return out;
}

// Assumes the log ends with a newline and that each line has a prefix ending in "] ". The trailing
// newline is dropped, the text after the last remaining newline is taken, and that text is cut
// after its first "] ".
std::string last_log_line() {
    std::string text = test::read_text(log_path());
    if (!text.empty()) text.pop_back();
    return text.substr(text.rfind('\n') + 1).substr(text.substr(text.rfind('\n') + 1).find("] ") + 2);
}

TEST(AudioSources, WhatIsOpenedAndTheSummary) {
    platform::SyntheticWorld world;
    world.sources = {source(Kind::process, 100), source(Kind::process, 200), source(Kind::process, 300),
                     source(Kind::endpoint, 0, "headset"), source(Kind::endpoint, 0, "synthetic-default"),
                     source(Kind::endpoint, 0, "speakers")};
    test::ScopedAudioWorld scoped(world);
    constexpr auto NoDevice = SourceDevice::Kind::NoDevice;
    constexpr auto Endpoint = SourceDevice::Kind::Endpoint;
    constexpr auto Default = SourceDevice::Kind::DefaultEndpoint;

    StemsPlan base;
    // The game's source is named after the job's game, not after the executable in the plan.
    base.entries[0] = {{100, "discord.exe"}};  // the game's own process, whatever its executable
    base.entries[1] = {{200, "discord.exe"}, {201, "slack.exe"}};  // 201 has no stream: logged, left out
    base.entries[2] = {{300, "chrome.exe"}};
    // Game and chat both on the headset, to show that a shared endpoint is opened only once.
    StemsPlan shared = base;
    shared.endpoints[0] = "headset";
    shared.endpoints[1] = "headset";
    StemsPlan chat_endpoint = base;
    chat_endpoint.endpoints[1] = "speakers";

    struct Case {
        const char* name;
        std::vector<Stem> stems;
        StemsPlan plan;
        bool fallback;
        std::vector<Opened> opened;
        std::string summary;
    };
    // The summary joins one label per opened source with " | ", in the order the sources were
    // opened. In whole-device mode with no game endpoint, the game takes the whole default output
    // and the other stems open only their endpoints, so Other, which has none, opens nothing. The
    // microphone never opens a source here.
    const Case cases[] = {
        {"per process, the game under its own name", {Stem::Game, Stem::Chat, Stem::Other, Stem::Mic}, base, false,
         {{Stem::Game, "Meu Jogo", NoDevice, ""}, {Stem::Chat, "Discord", NoDevice, ""},
          {Stem::Other, "Chrome", NoDevice, ""}},
         "áudio: Jogo: Meu Jogo | Chat: Discord | Mídia: Chrome"},
        {"an endpoint shared with the game is opened once, on the game", {Stem::Game, Stem::Chat}, shared, false,
         {{Stem::Game, std::nullopt, Endpoint, "headset"}, {Stem::Game, "Meu Jogo", NoDevice, ""},
          {Stem::Chat, "Discord", NoDevice, ""}},
         "áudio: Jogo: dispositivo headset | Jogo: Meu Jogo | Chat: Discord"},
        {"without the game stem chat opens it itself", {Stem::Chat}, shared, false,
         {{Stem::Chat, std::nullopt, Endpoint, "headset"}, {Stem::Chat, "Discord", NoDevice, ""}},
         "áudio: Chat: dispositivo headset | Chat: Discord"},
        {"whole device: the default output for the game, endpoints only for the rest",
         {Stem::Game, Stem::Chat, Stem::Other}, chat_endpoint, true,
         {{Stem::Game, std::nullopt, Default, ""}, {Stem::Chat, std::nullopt, Endpoint, "speakers"}},
         "áudio: Jogo: dispositivo padrão inteiro | Chat: dispositivo speakers"},
        {"whole device does not apply when the game has an endpoint", {Stem::Game, Stem::Chat}, shared, true,
         {{Stem::Game, std::nullopt, Endpoint, "headset"}, {Stem::Game, "Meu Jogo", NoDevice, ""},
          {Stem::Chat, "Discord", NoDevice, ""}},
         "áudio: Jogo: dispositivo headset | Jogo: Meu Jogo | Chat: Discord"},
        {"nothing selected", {Stem::Mic}, base, false, {}, "áudio: nenhuma fonte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedAppEnv env;
        AudioCaptureJob job;
        job.stems = c.stems;
        job.game_name = "Meu Jogo";
        job.game_pid = 100;
        const auto sources = open_audio_sources(job, c.plan, c.fallback);
        EXPECT_EQ(describe(sources), c.opened);
        EXPECT_EQ(last_log_line(), c.summary);
        // Slack (201) is attempted only when chat is selected and per-process capture applies,
        // that is, unless whole-device mode is on while the game has no endpoint.
        const bool slack_tried = std::find(c.stems.begin(), c.stems.end(), Stem::Chat) != c.stems.end() &&
                                 !(c.fallback && !c.plan.endpoints[0]);
        EXPECT_EQ(test::log_has("áudio (Slack): processo sem fonte de áudio (0x80070490)"), slack_tried);
    }
}

TEST(AudioSources, FailuresAreLoggedPerSourceAndLeftOut) {
    platform::SyntheticWorld world;
    // With no default output, whole-device mode below has nothing to open.
    world.default_id = std::nullopt;
    SyntheticSource broken = source(Kind::process, 100);
    broken.spec.open_error = "falha de ativação (0x8000000A)";
    world.sources = {broken};
    test::ScopedAudioWorld scoped(world);
    test::ScopedAppEnv env;
    AudioCaptureJob job;
    job.stems = {Stem::Game, Stem::Chat};
    job.game_name = "Meu Jogo";
    job.game_pid = 100;
    StemsPlan plan;
    plan.entries[0] = {{100, "game.exe"}};
    plan.endpoints[1] = "gone";
    // Both requested sources fail, the game process on its open error and "gone" because it is not
    // in the world, so nothing is returned and the summary reports no source.
    EXPECT_TRUE(open_audio_sources(job, plan, false).empty());
    EXPECT_TRUE(test::log_has("áudio (Meu Jogo): falha de ativação (0x8000000A)"));
    EXPECT_TRUE(test::log_has("áudio (gone): elemento não encontrado (0x80070490)"));
    EXPECT_EQ(last_log_line(), "áudio: nenhuma fonte");
    // Whole-device mode without a default output to open.
    EXPECT_TRUE(open_audio_sources(job, StemsPlan{}, true).empty());
    EXPECT_TRUE(test::log_has("áudio (dispositivo padrão): elemento não encontrado (0x80070490)"));
    EXPECT_FALSE(open_audio_device(std::nullopt, false).ok());
}

}  // namespace
}  // namespace mv
