/*
 * Opens the capture streams of the Game, Chat and Other stems that the job selects, in that order,
 * from a plan's endpoints and process entries. For each stem, its own output endpoint is opened as
 * loopback first. Then, in whole-device mode, the default output is opened once for Game and no
 * per-process streams are opened for any stem; otherwise one stream is opened per planned process.
 * A source that fails to open is logged and left out. Each source that does open adds an item to
 * one summary line, which is logged at the end.
 */
#include "capture/audio_sources.h"

#include <algorithm>

#include "log.h"

namespace mv {

namespace {

bool has_stem(const AudioCaptureJob& job, Stem stem) {
    return std::find(job.stems.begin(), job.stems.end(), stem) != job.stems.end();
}

AudioSource make_source(platform::AudioStreamPtr stream, std::optional<std::string> name, SourceDevice device,
                        Stem stem) {
    AudioSource source;
    source.stream = std::move(stream);
    source.name = std::move(name);
    source.device = std::move(device);
    source.stem = stem;
    return source;
}

}  // namespace

// A value outside the four listed stems gets an empty label.
const char* stem_label(Stem stem) {
    switch (stem) {
        case Stem::Game: return "Jogo";
        case Stem::Chat: return "Chat";
        case Stem::Other: return "Mídia";
        case Stem::Mic: return "Microfone";
    }
    return "";
}

void log_audio_error(const std::string& label, const std::string& error) {
    log_line("áudio (" + label + "): " + error);
}

Result<platform::AudioStreamPtr> open_audio_device(const std::optional<std::string>& endpoint_id, bool loopback) {
    return platform::audio_system()->open_device(endpoint_id, loopback);
}

std::vector<AudioSource> open_audio_sources(const AudioCaptureJob& job, const StemsPlan& plan, bool fallback) {
    auto system = platform::audio_system();
    const auto& game_endpoint = plan.endpoints[static_cast<std::size_t>(Stem::Game)];
    const bool game_selected = has_stem(job, Stem::Game);
    // Whole-device mode needs all three: a fallback request, Game selected, and no endpoint for
    // Game.
    const bool whole_device = fallback && game_selected && !game_endpoint;

    std::vector<AudioSource> sources;
    std::string summary;
    const auto add_item = [&](Stem stem, const std::string& value) {
        if (!summary.empty()) summary += " | ";
        summary += std::string(stem_label(stem)) + ": " + value;
    };

    for (Stem stem : {Stem::Game, Stem::Chat, Stem::Other}) {
        if (!has_stem(job, stem)) continue;
        const auto s = static_cast<std::size_t>(stem);
        if (const auto& endpoint = plan.endpoints[s]) {
            // An endpoint shared with the Game stem is captured once, there.
            const bool shared = stem != Stem::Game && game_selected && game_endpoint == endpoint;
            if (!shared) {
                auto stream = system->open_device(*endpoint, true);
                // The friendly name is looked up before checking the stream so that the failure
                // log can use it as well.
                const std::string friendly = device_friendly_name(*endpoint);
                if (stream) {
                    sources.push_back(make_source(std::move(*stream), std::nullopt,
                                                  SourceDevice{SourceDevice::Kind::Endpoint, *endpoint}, stem));
                    add_item(stem, "dispositivo " + friendly);
                } else {
                    log_audio_error(friendly, stream.error());
                }
            }
        }
        if (whole_device) {
            // Chat and Other keep only their endpoint streams in this mode; the default output is
            // opened once, for Game.
            if (stem != Stem::Game) continue;
            auto stream = system->open_device(std::nullopt, true);
            if (stream) {
                sources.push_back(make_source(std::move(*stream), std::nullopt,
                                              SourceDevice{SourceDevice::Kind::DefaultEndpoint, {}}, stem));
                add_item(stem, "dispositivo padrão inteiro");
            } else {
                log_audio_error("dispositivo padrão", stream.error());
            }
            continue;
        }
        for (const auto& [pid, exe] : plan.entries[s]) {
            // The game's own process is shown under the job's game name rather than a name derived
            // from its executable.
            std::string name = pid == job.game_pid ? job.game_name : app_display_name(exe);
            auto stream = system->open_process(pid);
            if (stream) {
                // The summary item is added before the name is moved into the source.
                add_item(stem, name);
                sources.push_back(make_source(std::move(*stream), std::move(name), SourceDevice{}, stem));
            } else {
                log_audio_error(name, stream.error());
            }
        }
    }
    // When no source opened, the summary reads "nenhuma fonte".
    log_line("áudio: " + (summary.empty() ? std::string("nenhuma fonte") : summary));
    return sources;
}

}  // namespace mv
