/*
 * Synthesises four two-tone cues as in-memory 16-bit mono PCM WAV images and plays them
 * asynchronously when the sounds setting is on. synth_sound mixes each cue's two tones with
 * add_tone, normalises the mix and writes the header and samples through put_u16/put_u32.
 * sound_buffers builds all four images once, under call_once, into a namespace-scope array that
 * outlives each play.
 */
#include "sounds/sounds.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "app.h"
#include "platform/sound.h"
#include "state/state.h"

namespace mv {

namespace {

struct Tone {
    float frequency, start, length, decay;
};

struct Cue {
    Tone first, second;
};

// Index order matches play_sound's cue numbers; in each cue the second tone starts before the
// first ends, so the two overlap.
constexpr Cue kCues[4] = {
    {{659.3f, 0.0f, 0.11f, 0.05f}, {880.0f, 0.075f, 0.16f, 0.07f}},   // rising: switched on, started
    {{880.0f, 0.0f, 0.11f, 0.05f}, {587.3f, 0.075f, 0.16f, 0.07f}},   // falling: switched off, stopping
    {{987.8f, 0.0f, 0.22f, 0.09f}, {1318.5f, 0.085f, 0.55f, 0.2f}},   // saved chime
    {{311.1f, 0.0f, 0.14f, 0.06f}, {293.7f, 0.12f, 0.2f, 0.08f}},     // error
};

constexpr float kRate = 44100.0f;

// Built on the first cue played; the sound system reads these bytes after play_sound has returned.
std::array<std::string, 4> g_buffers;
std::once_flag g_buffers_once;
// Set only after all four images are written, so a true reading means the whole array is ready.
std::atomic<bool> g_buffers_built{false};

void init_sound_buffers() {
    for (int i = 0; i < 4; ++i) g_buffers[static_cast<std::size_t>(i)] = synth_sound(i);
    g_buffers_built.store(true);
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void add_tone(std::vector<float>& samples, const Tone& tone) {
    const std::size_t n = samples.size();
    // Positions truncate: cue 0's second tone starts at 0.075 × 44,100 = 3307.5, so at sample
    // 3307, and runs 7056 samples; the loop also stops at the buffer's end.
    const auto first = static_cast<std::size_t>(tone.start * kRate);
    const auto count = static_cast<std::size_t>(tone.length * kRate);
    const float omega = tone.frequency * 6.2831855f;
    for (std::size_t j = 0; j < count && first + j < n; ++j) {
        const float t = static_cast<float>(j) / kRate;
        const float attack = std::min(t / 0.006f, 1.0f);
        const float release = std::min(std::max((tone.length - t) / 0.015f, 0.0f), 1.0f);
        const float decay = std::exp(-t / tone.decay);
        const float wave = std::sin(omega * t) + 0.18f * std::sin(2.0f * omega * t);
        samples[first + j] += decay * attack * release * wave;
    }
}

}  // namespace

std::string synth_sound(int index) {
    const Cue& cue = kCues[index];
    const float end = std::max({cue.first.start + cue.first.length, 0.0f, cue.second.start + cue.second.length});
    // Adds 20 ms of silence after the last tone; for cue 0, end = 0.235 s and n = 0.255 × 44,100,
    // truncated to 11245 samples.
    const auto n = static_cast<std::size_t>((end + 0.02f) * kRate);
    std::vector<float> samples(n, 0.0f);
    add_tone(samples, cue.first);
    add_tone(samples, cue.second);

    // Starting above zero keeps the division finite; the loudest sample ends at 0.16 of full
    // scale.
    float peak = 0.000001f;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    const float scale = 0.16f / peak;

    const auto data_bytes = static_cast<std::uint32_t>(2 * n);
    std::string wav;
    wav.reserve(44 + data_bytes);
    wav += "RIFF";
    put_u32(wav, 36 + data_bytes);
    wav += "WAVEfmt ";
    put_u32(wav, 16);
    put_u16(wav, 1);  // PCM
    put_u16(wav, 1);  // mono
    put_u32(wav, 44100);
    put_u32(wav, 88200);
    put_u16(wav, 2);
    put_u16(wav, 16);
    wav += "data";
    put_u32(wav, data_bytes);
    for (float x : samples) {
        // Through int16 so negative samples are written as two's-complement little-endian bytes.
        const float scaled = std::clamp(std::clamp(x * scale, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
        put_u16(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)));
    }
    return wav;
}

const std::array<std::string, 4>& sound_buffers() {
    std::call_once(g_buffers_once, init_sound_buffers);
    return g_buffers;
}

bool sound_buffers_built() { return g_buffers_built.load(); }

void play_sound(App& app, int index) {
    // Only the settings lock: ToggleMic plays its cue while it holds the runtime lock.
    const bool on = app.state<AppState>().settings.with([](const Settings& s) { return s.general.sounds; });
    // The index is checked before sound_buffers is called, so nothing is synthesised while sounds
    // are off.
    if (!on || index < 0 || index > 3) return;
    platform::sound::play_wav_async(sound_buffers()[static_cast<std::size_t>(index)]);
}

}  // namespace mv
