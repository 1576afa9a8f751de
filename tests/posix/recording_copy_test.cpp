// A recording's copy of the buffer's segments, assembled by FFmpeg and read back as a player that counts
// samples reads it: a marked instant (the picture turns white, the sound falls silent) stays together
// however the copy met the ring: a sound segment gone before it was copied, a segment seen again
// under a newer time, or segments a save took out of the ring while the copy read them.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture/clip_assembly.h"
#include "capture/manual_recording.h"
#include "capture/mpegts.h"
#include "capture/segment_hold.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "posix/stream_spans.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// Twelve seconds of noise and of a tone, cut into 2 s segments as the capture writes them (picture and
// sound from FFmpegs of their own, on a session timeline that starts at 100 s); at 7 s the picture
// turns white and the sound falls silent for a second.
struct RingRun {
    int seconds = 12;
    int mark = 7;  // the second of the run at which the mark begins
    int offset = 100;
    int first_number = 0;
};

bool make_ring(const std::string& ffmpeg, const std::string& dir, const RingRun& run = {}) {
    const std::string d = std::to_string(run.seconds), m = std::to_string(run.mark), m1 = std::to_string(run.mark + 1);
    const std::vector<std::string> segment = {"-f", "segment", "-segment_time", "2", "-segment_format", "mpegts",
                                              "-reset_timestamps", "0", "-initial_offset", std::to_string(run.offset),
                                              "-segment_start_number", std::to_string(run.first_number),
                                              "-avoid_negative_ts", "disabled", "-segment_format_options",
                                              "avoid_negative_ts=disabled"};
    std::vector<std::string> video = {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "color=gray:s=160x120:r=25:d=" + d + ",noise=alls=60:allf=t,drawbox=x=0:y=0:w=iw:h=ih:"
                                      "color=white:t=fill:enable='between(t," + m + "," + m1 + ")'",
                                      "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "50",
                                      "-force_key_frames", "expr:gte(t,n_forced*2)"};
    video.insert(video.end(), segment.begin(), segment.end());
    video.push_back(platform::path_join(dir, "seg%03d.ts"));
    std::vector<std::string> audio = {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "sine=f=440:r=48000:d=" + d + ",volume=volume=0:enable='between(t," + m + "," + m1 + ")'",
                                      "-filter_complex", "[0:a]asplit=2[m][g]", "-map", "[m]", "-map", "[g]",
                                      "-c:a", "aac", "-b:a", "192k"};
    audio.insert(audio.end(), segment.begin(), segment.end());
    audio.push_back(platform::path_join(dir, "aud%03d.ts"));
    return test::run_program(video, dir).code == 0 && test::run_program(audio, dir).code == 0;
}

// Gives segment `n` of a kind the modification time of second `at` of the ring, as the capture wrote it.
void set_written(const std::string& dir, const char* prefix, int n, double at) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d.ts", prefix, n);
    const auto base = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    fs::last_write_time(platform::path_join(dir, name),
                        base + std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(at)));
}

// Gives the first `count` segments of both kinds the times the capture wrote them at, one every 2 s.
void set_written_in_order(const std::string& dir, int count) {
    for (int n = 0; n < count; ++n) {
        for (const char* prefix : {"seg", "aud"}) set_written(dir, prefix, n, 2.0 * n + 2);
    }
}

std::string report(const std::string& ffmpeg, const std::string& file, const std::vector<std::string>& options,
                   const std::string& scratch) {
    std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-nostats", "-copyts", "-i", file};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-f", "null", "-"});
    return test::run_program(argv, scratch).err;
}

// The first white frame of the file's picture.
std::optional<double> white_at(const std::string& ffmpeg, const std::string& file, const std::string& scratch) {
    std::istringstream lines(report(ffmpeg, file, {"-map", "0:v", "-vf", "showinfo"}, scratch));
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(" pts_time:");
        const auto mean = line.find(" mean:[");
        if (at == std::string::npos || mean == std::string::npos) continue;
        if (std::strtod(line.c_str() + mean + 7, nullptr) > 225) return std::strtod(line.c_str() + at + 10, nullptr);
    }
    return std::nullopt;
}

// The silence of the game's track nearest to `near`, counting every decoded sample as the next
// 1/48,000 s from the track's first packet, whatever the timestamps say.
std::optional<double> silence_near(const std::string& ffmpeg, const std::string& file, double near,
                                   const std::string& scratch) {
    const std::string text = report(
        ffmpeg, file, {"-map", "0:a:1", "-af", "asetpts=STARTPTS+N/SR/TB,silencedetect=n=-40dB:d=0.1"}, scratch);
    std::optional<double> best;
    for (auto at = text.find("silence_start: "); at != std::string::npos; at = text.find("silence_start: ", at + 1)) {
        const double start = std::strtod(text.c_str() + at + 15, nullptr);
        if (!best || std::abs(start - near) < std::abs(*best - near)) best = start;
    }
    return best;
}

TEST(RecordingCopy, AMarkedInstantStaysTogetherHoweverTheCopyMetTheRing) {
    const std::string ffmpeg = test::test_ffmpeg();
    struct Case {
        const char* name;
        // Between a first pass that sees the ring up to segment `first_pass` and a second one.
        int first_pass;
        std::vector<int> sound_gone;                          // removed before any pass
        std::vector<std::pair<const char*, int>> seen_again;  // rewritten under a newer time after the first pass
        // A save takes every segment out of the ring after the first pass has listed the sound and
        // before it has read the sound after the gap.
        bool moved_by_a_save = false;
    };
    const Case cases[] = {
        {"every segment copied once", 5, {}, {}},
        {"a sound segment gone before the copy took it", 5, {2}, {}},
        {"a sound segment seen again under a newer time", 2, {}, {{"aud", 1}}},
        {"a picture segment seen again under a newer time", 2, {}, {{"seg", 1}}},
        {"segments a save takes out of the ring between the copy's listing and its reads", 5, {2}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string ring = dir.file("buffer");
        const std::string copy = dir.file("rec");
        ASSERT_TRUE(platform::create_dirs(ring) && platform::create_dirs(copy));
        ASSERT_TRUE(make_ring(ffmpeg, ring));
        set_written_in_order(ring, 6);
        for (int n : c.sound_gone) {
            char name[32];
            std::snprintf(name, sizeof name, "aud%03d.ts", n);
            ASSERT_TRUE(platform::remove_file(platform::path_join(ring, name)));
        }
        GrowingFile video{platform::path_join(copy, "video.ts")}, audio{platform::path_join(copy, "audio.ts")};
        AppendedSegments appended;
        std::optional<SegmentHold> save;
        const SilenceMaker silence = [&](double from, std::size_t frames, std::size_t streams) {
            if (c.moved_by_a_save && !save) {
                std::vector<std::string> chosen;
                for (const char* prefix : {"seg", "aud"}) {
                    for (const auto& s : list_segments(ring, prefix)) chosen.push_back(s.path);
                }
                save.emplace();
                (void)save->take(chosen);
            }
            return silent_sound(ffmpeg, copy, from, frames, streams);
        };
        // The first pass sees the segments written by then; the newest of them is still being written.
        const auto hide_after = [&](int last, bool back) {
            for (int n = last + 1; n < 6; ++n) {
                for (const char* prefix : {"seg", "aud"}) {
                    char name[32];
                    std::snprintf(name, sizeof name, "%s%03d.ts", prefix, n);
                    const std::string there = platform::path_join(ring, name), away = dir.file(name);
                    if (back ? platform::exists(away) : platform::exists(there))
                        fs::rename(back ? away : there, back ? there : away);
                }
            }
        };
        hide_after(c.first_pass, false);
        const Status first = append_recording_segments(video, audio, ring, 0, appended, false, silence);
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_EQ(c.moved_by_a_save, save.has_value());
        hide_after(c.first_pass, true);
        for (const auto& [prefix, n] : c.seen_again) set_written(ring, prefix, n, 2.0 * c.first_pass + 1);
        const Status last = append_recording_segments(video, audio, ring, 0, appended, true, silence);
        ASSERT_TRUE(last.ok()) << last.error();
        // Every segment is there, the newest included: both files reach the ring's last frame.
        for (const GrowingFile* file : {&video, &audio}) {
            const auto reached = segment_reached_time(file->path);
            ASSERT_TRUE(reached) << file->path;
            EXPECT_GT(*reached, 100 + 12 - 0.1) << file->path;
        }

        const auto v = segment_start_time(video.path);
        const auto a = segment_start_time(audio.path);
        ASSERT_TRUE(v && a);
        const std::string out = dir.file("gravacao.mp4");
        ASSERT_TRUE(mux_clip(ffmpeg, "mp4", video.path, AudioInput{audio.path, *v - *a}, {"Mix", "Jogo"}, out, copy).ok());
        const auto white = white_at(ffmpeg, out, dir.path());
        ASSERT_TRUE(white);
        const auto silent = silence_near(ffmpeg, out, *white, dir.path());
        ASSERT_TRUE(silent);
        EXPECT_NEAR(*silent, *white, 0.04) << "white at " << *white << " s, silence at " << *silent << " s";
    }
}

// While the recording runs, the newest segments stay the ring's alone, where a save may still choose
// them, and each older one the copy has taken leaves the ring: on the buffer's disk a moment is kept
// once. One a save holds stays with the save. At the end the copy takes the rest and leaves it to the
// ring, which goes on with it.
TEST(RecordingCopy, WhileItRunsTheCopyTakesTheRingsOlderSegmentsOutOfIt) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const std::string ring = dir.file("buffer");
    const std::string copy = dir.file("rec");
    ASSERT_TRUE(platform::create_dirs(ring) && platform::create_dirs(copy));
    ASSERT_TRUE(make_ring(ffmpeg, ring));
    set_written_in_order(ring, 6);
    const auto in_ring = [&](const char* prefix) {
        std::vector<std::string> names;
        for (const SegmentFile& s : list_segments(ring, prefix)) names.push_back(platform::path_file_name(s.path));
        return names;
    };
    SegmentHold save;
    const std::string held = save.take({platform::path_join(ring, "seg001.ts")}).front();
    GrowingFile video{platform::path_join(copy, "video.ts")}, audio{platform::path_join(copy, "audio.ts")};
    AppendedSegments appended;
    // Six segments, the newest still being written: of the five finished, two stay the ring's.
    const Status running = append_recording_segments(video, audio, ring, 0, appended, false, {}, 2);
    ASSERT_TRUE(running.ok()) << running.error();
    EXPECT_EQ(in_ring("seg"), (std::vector<std::string>{platform::path_file_name(held), "seg003.ts", "seg004.ts",
                                                        "seg005.ts"}));
    EXPECT_EQ(in_ring("aud"), (std::vector<std::string>{"aud003.ts", "aud004.ts", "aud005.ts"}));
    EXPECT_NEAR(segment_reached_time(video.path).value_or(0), segment_reached_time(held).value_or(0) + 2, 0.2)
        << "the three oldest in the copy";

    const Status end = append_recording_segments(video, audio, ring, 0, appended, true);
    ASSERT_TRUE(end.ok()) << end.error();
    EXPECT_EQ(in_ring("aud"), (std::vector<std::string>{"aud003.ts", "aud004.ts", "aud005.ts"}));
    for (const GrowingFile* file : {&video, &audio}) {
        EXPECT_GT(segment_reached_time(file->path).value_or(0), 100 + 12 - 0.1) << file->path;
    }
}

// A clip across a restart of the capture: picture and sound stop for 3 s; the mark after the restart
// stays together when the clip is read sample by sample, the sound's hole being silence.
TEST(RecordingCopy, AClipAcrossARestartKeepsTheSoundAfterItInPlace) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const std::string ring = dir.file("buffer");
    ASSERT_TRUE(platform::create_dirs(ring));
    ASSERT_TRUE(make_ring(ffmpeg, ring, RingRun{6, 20, 100, 0}));
    ASSERT_TRUE(make_ring(ffmpeg, ring, RingRun{8, 4, 109, 3}));
    std::vector<std::string> video, sound;
    for (const auto& s : list_segments(ring, "seg")) video.push_back(s.path);
    for (const auto& s : list_segments(ring, "aud")) sound.push_back(s.path);
    ASSERT_EQ(sound.size(), 7u);
    std::vector<std::string> made;
    const auto audio = sound_with_silence(ffmpeg, ring, sound, made);
    EXPECT_EQ(made.size(), 1u) << "one hole, one silence";
    const auto v = segment_start_time(video.front());
    const auto a = segment_start_time(sound.front());
    ASSERT_TRUE(v && a);
    const std::string out = dir.file("clipe.mp4");
    ASSERT_TRUE(mux_clip(ffmpeg, "mp4", concat_input(video), AudioInput{concat_input(audio), *v - *a}, {"Mix", "Jogo"}, out,
                         dir.path())
                    .ok());
    const auto white = white_at(ffmpeg, out, dir.path());
    ASSERT_TRUE(white);
    const auto silent = silence_near(ffmpeg, out, *white, dir.path());
    ASSERT_TRUE(silent);
    EXPECT_NEAR(*silent, *white, 0.04) << "white at " << *white << " s, silence at " << *silent << " s";
    EXPECT_GT(*white, 12.0);
    for (const std::string& f : made) EXPECT_TRUE(platform::remove_file(f));
}

// A clip across a run ended by a full disk: its FFmpeg's last sound segment ends inside a packet, and the
// assembly reads it up to its last whole frame, where its tracks end a packet apart. The silence that
// fills the sound's hole up to the next run begins there, on each track where its own sound ends: no
// track has a hole between two frames, which a player counting samples would close up.
TEST(RecordingCopy, AClipAcrossASoundSegmentCutInsideAPacketKeepsTheSoundAfterItInPlace) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const std::string ring = dir.file("buffer");
    ASSERT_TRUE(platform::create_dirs(ring));
    ASSERT_TRUE(make_ring(ffmpeg, ring, RingRun{6, 20, 100, 0}));
    ASSERT_TRUE(make_ring(ffmpeg, ring, RingRun{8, 4, 109, 3}));
    // Cut where a whole packet's reading would hold the most sound beyond the last whole frame.
    const std::string cut_off = platform::path_join(ring, "aud002.ts");
    const std::string bytes = platform::read_file(cut_off).bytes;
    std::size_t cut = 0;
    double lost = 0;
    for (std::size_t at = 188 * 8 + 100; at < bytes.size(); at += 188) {
        const std::string_view part = std::string_view(bytes).substr(0, at);
        const auto packets = ts_sound_end(part.substr(0, at / 188 * 188));
        const auto frames = ts_sound_end(part.substr(0, ts_whole_frames(part)));
        if (packets && frames && *packets - *frames > lost) lost = *packets - *frames, cut = at;
    }
    ASSERT_GT(lost, 0.1) << "no packet of the segment holds that much sound";
    test::write_text(cut_off, bytes.substr(0, cut));
    set_written_in_order(ring, 7);
    std::vector<std::string> video, sound, made;
    for (const auto& s : list_segments(ring, "seg")) video.push_back(s.path);
    for (const auto& s : list_segments(ring, "aud")) sound.push_back(s.path);
    // As the save reads the segments: each one that another follows up to its last whole frame.
    const auto input = [](const std::vector<std::string>& paths) {
        std::vector<std::string> inputs;
        for (std::size_t i = 0; i < paths.size(); ++i) inputs.push_back(i + 1 < paths.size() ? segment_input(paths[i]) : paths[i]);
        return concat_input(inputs);
    };
    const auto audio = sound_with_silence(ffmpeg, ring, sound, made);
    EXPECT_FALSE(made.empty()) << "the hole filled";
    const auto v = segment_start_time(video.front());
    const auto a = segment_start_time(sound.front());
    ASSERT_TRUE(v && a);
    const std::string out = dir.file("clipe.mp4");
    ASSERT_TRUE(mux_clip(ffmpeg, "mp4", input(video), AudioInput{input(audio), *v - *a}, {"Mix", "Jogo"}, out, dir.path()).ok());
    const auto white = white_at(ffmpeg, out, dir.path());
    ASSERT_TRUE(white);
    const auto silent = silence_near(ffmpeg, out, *white, dir.path());
    ASSERT_TRUE(silent);
    EXPECT_NEAR(*silent, *white, 0.04) << "white at " << *white << " s, silence at " << *silent << " s";
    EXPECT_LT(test::largest_sound_gap(out), kAacFrame) << "sound missing on a track between two frames";
    EXPECT_GT(*white, 12.0);
    for (const std::string& f : made) EXPECT_TRUE(platform::remove_file(f));
}

// A stop of the whole capture longer than FFmpeg's 10 s for a jump in timestamps (the buffer paused on
// a full disk): the next run begins 30 s later on the session timeline. Picture and sound keep the
// hole alike, in a recording's copy as in a clip's segments: the mark after it stays together and at
// its place on the timeline.
TEST(RecordingCopy, ALongStopOfTheCaptureStaysAHoleInPictureAndSound) {
    const std::string ffmpeg = test::test_ffmpeg();
    constexpr int kGap = 30;
    test::TempDir dir;
    const std::string ring = dir.file("buffer");
    ASSERT_TRUE(platform::create_dirs(ring));
    ASSERT_TRUE(make_ring(ffmpeg, ring, RingRun{6, 20, 100, 0}));
    ASSERT_TRUE(make_ring(ffmpeg, ring, RingRun{8, 4, 106 + kGap, 3}));
    for (int n = 0; n < 7; ++n) {
        for (const char* prefix : {"seg", "aud"}) set_written(ring, prefix, n, 2.0 * n + 2 + (n >= 3 ? kGap : 0));
    }
    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "a recording's copy" : "a clip's segments");
        const std::string work = dir.file(recording ? "rec" : "clip");
        ASSERT_TRUE(platform::create_dirs(work));
        std::string video_input, audio_input;
        std::optional<double> v, a;
        if (recording) {
            GrowingFile video{platform::path_join(work, "video.ts")}, audio{platform::path_join(work, "audio.ts")};
            AppendedSegments appended;
            const SilenceMaker silence = [&](double from, std::size_t frames, std::size_t streams) {
                return silent_sound(ffmpeg, work, from, frames, streams);
            };
            const Status copied = append_recording_segments(video, audio, ring, 0, appended, true, silence);
            ASSERT_TRUE(copied.ok()) << copied.error();
            video_input = video.path;
            audio_input = audio.path;
            v = segment_start_time(video.path);
            a = segment_start_time(audio.path);
        } else {
            std::vector<std::string> video, sound, made;
            for (const auto& s : list_segments(ring, "seg")) video.push_back(s.path);
            for (const auto& s : list_segments(ring, "aud")) sound.push_back(s.path);
            video_input = concat_input(video);
            audio_input = concat_input(sound_with_silence(ffmpeg, work, sound, made));
            v = segment_start_time(video.front());
            a = segment_start_time(sound.front());
        }
        ASSERT_TRUE(v && a);
        const std::string out = platform::path_join(work, "saida.mp4");
        ASSERT_TRUE(mux_clip(ffmpeg, "mp4", video_input, AudioInput{audio_input, *v - *a}, {"Mix", "Jogo"}, out, work).ok());
        const auto white = white_at(ffmpeg, out, work);
        ASSERT_TRUE(white);
        EXPECT_NEAR(*white, 10.0 + kGap, 0.1) << "the hole stays in the picture";
        const auto silent = silence_near(ffmpeg, out, *white, work);
        ASSERT_TRUE(silent);
        EXPECT_NEAR(*silent, *white, 0.04) << "white at " << *white << " s, silence at " << *silent << " s";
    }
}

// The copy's disk full (the buffer's, which the capture pauses on): a segment it has no room for is not
// begun, and is copied whole by a later pass once there is room, so the copy can go on after the pause.
// The disk may also fill between the look at its room and the write (another writer takes it): the
// write is then taken back whole. That case has the copy's file on a full disk of its own behind a link,
// while its folder has room.
TEST(RecordingCopy, ASegmentWithoutRoomIsLeftWholeForALaterPass) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const std::string ring = dir.file("buffer");
    ASSERT_TRUE(platform::create_dirs(ring));
    ASSERT_TRUE(make_ring(ffmpeg, ring, RingRun{6, 20, 100, 0}));
    set_written_in_order(ring, 3);
    const std::uint64_t first = platform::file_size(platform::path_join(ring, "seg000.ts")).value_or(0);
    const std::uint64_t ring_bytes = first + platform::file_size(platform::path_join(ring, "seg001.ts")).value_or(0) +
                                     platform::file_size(platform::path_join(ring, "seg002.ts")).value_or(0);
    struct Case {
        const char* what;
        bool behind_the_look;
        std::uint64_t room;  // left on the copy's disk, besides a few bytes short of the first segment
        bool ring_on_the_disk = false;
    };
    const Case cases[] = {
        {"the disk full at the look", false, 0},
        {"the disk fills between the look and the write", true, 0},
        // The segment would fit, but the ring on the same disk would have no room for its next one.
        {"room for the segment, none left for the ring", false, first + first / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool behind_the_look = c.behind_the_look;
        const std::string copy = dir.file(std::string("rec-") + std::to_string(&c - cases));
        const std::string disk = behind_the_look ? dir.file("other-disk") : copy;
        ASSERT_TRUE(platform::create_dirs(copy) && platform::create_dirs(disk));
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, c.ring_on_the_disk ? "size=16m" : "size=4m") != 0) {
            GTEST_SKIP() << "no permission to mount";
        }
        struct Unmount {
            std::string at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{disk};
        const std::string ring = c.ring_on_the_disk ? platform::path_join(disk, "buffer") : dir.file("buffer");
        if (c.ring_on_the_disk) {
            fs::copy(dir.file("buffer"), ring);
            set_written_in_order(ring, 3);
        }
        GrowingFile video{platform::path_join(copy, "video.ts")}, audio{platform::path_join(copy, "audio.ts")};
        if (behind_the_look) {
            const std::string target = platform::path_join(disk, "video.ts");
            ASSERT_TRUE(platform::append_file(target, ""));
            ASSERT_EQ(::symlink(target.c_str(), video.path.c_str()), 0);
        }
        // Room for everything but a few bytes of the first picture segment.
        const std::string filler = platform::path_join(disk, "enchimento");
        const auto space = platform::disk_space(disk);
        ASSERT_TRUE(space);
        ASSERT_GT(space->available, first);
        ASSERT_TRUE(platform::append_file(filler, std::string(space->available - first + 8192 - c.room, 'x')));

        AppendedSegments appended;
        const Status full = append_recording_segments(video, audio, ring, 0, appended, true);
        EXPECT_EQ(full.ok() ? std::string() : full.error(), "Erro ao gravar: disco cheio");
        EXPECT_TRUE(video.waits_for_room);
        EXPECT_EQ(platform::file_size(video.path).value_or(0), 0u) << "a segment begun without room for it";
        EXPECT_EQ(video.whole, 0u);

        ASSERT_TRUE(platform::remove_file(filler));
        const Status later = append_recording_segments(video, audio, ring, 0, appended, true);
        ASSERT_TRUE(later.ok()) << later.error();
        EXPECT_FALSE(video.waits_for_room);
        EXPECT_EQ(video.whole, ring_bytes) << "every picture segment whole, once";
        EXPECT_EQ(platform::file_size(video.path).value_or(0), ring_bytes);
        EXPECT_EQ(segment_start_time(video.path), segment_start_time(platform::path_join(ring, "seg000.ts")));
        EXPECT_EQ(segment_reached_time(video.path), segment_reached_time(platform::path_join(ring, "seg002.ts")));
    }
}

// Frames a file holds already are left out of a segment that repeats them, the tables stay; sound
// missing before a segment is where the file's sound stops and the segment's begins.
TEST(RecordingCopy, ASegmentContinuesWhereItsFileHasGot) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    ASSERT_TRUE(make_ring(ffmpeg, dir.path()));
    const auto bytes = [&](const char* name) { return platform::read_file(dir.file(name)).bytes; };
    const std::string s0 = bytes("aud000.ts"), s1 = bytes("aud001.ts"), s3 = bytes("aud003.ts");

    TsStreamEnds ends;
    EXPECT_EQ(ts_continuing(s0, ends), s0) << "a first segment is taken whole";
    EXPECT_EQ(ts_sound_gap(ends, s1), std::nullopt) << "the next segment follows at once";
    EXPECT_EQ(ts_continuing(s1, ends), s1);
    const std::string again = ts_continuing(s1, ends);
    EXPECT_EQ(ts_start_time(again), std::nullopt) << "a segment taken already adds no frame";
    EXPECT_LT(again.size(), s1.size() / 8) << "only the tables stay";

    // The first half of a segment, then all of it: the second half follows the first, nothing twice.
    TsStreamEnds halves;
    (void)ts_continuing(s0, halves);
    const std::string head = s1.substr(0, ts_whole_frames(s1.substr(0, s1.size() / 2 / 188 * 188)));
    const std::string first = ts_continuing(head, halves);
    const std::string rest = ts_continuing(s1, halves);
    ASSERT_TRUE(ts_start_time(rest));
    EXPECT_GT(*ts_start_time(rest), *ts_reached_time(first));
    EXPECT_EQ(halves.begin()->second.end, ends.begin()->second.end);

    // Segment 2 gone: the sound stops where segment 1 ends and begins again with segment 3, 2 s later.
    const auto gap = ts_sound_gap(ends, s3);
    ASSERT_TRUE(gap);
    EXPECT_NEAR(gap->first, *ts_start_time(bytes("aud002.ts")), 0.001);
    EXPECT_NEAR(gap->second, *ts_start_time(s3), 0.001);
    EXPECT_NEAR(gap->second - gap->first, 2.0, 0.03);
}

}  // namespace
}  // namespace mv
