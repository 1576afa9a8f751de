#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "clips/media.h"
#include "clips/media_parts.h"
#include "platform/fs.h"
#include "util/utf8.h"
#include "support/command_support.h"

namespace mv {
namespace {

using Strings = std::vector<std::string>;

TEST(AudioMixFilter, FilterTextsAndOutputLabels) {
    struct Case {
        std::uint64_t tracks;
        std::vector<double> volumes;
        bool separate;
        const char* filter;
        Strings labels;
    };
    const Case cases[] = {
        {1, {0.5}, true, "[0:a:0]volume=0.50[mix]", {"[mix]"}},
        {1, {}, false, "[0:a:0]volume=1.00[mix]", {"[mix]"}},
        {0, {2}, true, "[0:a:0]volume=2.00[mix]", {"[mix]"}},
        {2, {1, 1.5}, false, "[0:a:1]volume=1.50[m1];[m1]amix=inputs=1:normalize=0[mix]", {"[mix]"}},
        {3, {1, 0.5, 2}, false,
         "[0:a:1]volume=0.50[m1];[0:a:2]volume=2.00[m2];[m1][m2]amix=inputs=2:normalize=0[mix]", {"[mix]"}},
        {3, {1, 0.5, 2}, true,
         "[0:a:1]volume=0.50,asplit=2[o1][m1];[0:a:2]volume=2.00,asplit=2[o2][m2];[m1][m2]amix=inputs=2:normalize=0[mix]",
         {"[mix]", "[o1]", "[o2]"}},
        {5, {1, 0, 1}, false,
         "[0:a:1]volume=0.00[m1];[0:a:2]volume=1.00[m2];[0:a:3]volume=1.00[m3];[0:a:4]volume=1.00[m4];"
         "[m1][m2][m3][m4]amix=inputs=4:normalize=0[mix]",
         {"[mix]"}},
        // Track 0's volume has no effect once the mix is rebuilt; clamping, rounding, missing and extra entries.
        {2, {9, 1}, false, "[0:a:1]volume=1.00[m1];[m1]amix=inputs=1:normalize=0[mix]", {"[mix]"}},
        {3, {1, -1, 4.5, 0.7}, false,
         "[0:a:1]volume=0.00[m1];[0:a:2]volume=4.00[m2];[m1][m2]amix=inputs=2:normalize=0[mix]", {"[mix]"}},
        {3, {1, 0.125}, false,
         "[0:a:1]volume=0.12[m1];[0:a:2]volume=1.00[m2];[m1][m2]amix=inputs=2:normalize=0[mix]", {"[mix]"}},
    };
    for (const auto& c : cases) {
        const MixFilter mix = audio_mix_filter(c.tracks, c.volumes, c.separate);
        EXPECT_EQ(mix.filter, c.filter) << c.tracks;
        EXPECT_EQ(mix.labels, c.labels) << c.filter;
    }
}

TEST(ClipTrim, CopyOrMixAndTheArgumentsOfBothForms) {
    struct CopyCase {
        std::vector<double> volumes;
        std::uint64_t tracks;
        bool copy;
    };
    const CopyCase copies[] = {
        {{1.005, 0.995, 1}, 3, true}, {{1, 1, 1.02}, 3, false}, {{}, 3, true},
        {{0.2}, 0, true},             {{0.5, 1, 1}, 3, false},  {{1, 1, 1, 0}, 3, false},
    };
    for (const auto& c : copies) EXPECT_EQ(trim_is_copy(c.volumes, c.tracks), c.copy) << c.volumes.size();

    const std::string clip = "D:\\Clipes\\Jogo\\Jogo_2025-03-01_20-15-03.mp4";
    Selection sel{clip, 12.5, 30, {1, 0.5, 1}, 3};
    EXPECT_EQ(trim_args(sel, Strings{"Mix", "Jogo", "Microfone"}, "out.part"),
              (Strings{"-hide_banner", "-loglevel", "error", "-y", "-ss", "12.500", "-to", "30.000", "-i", clip,
                       "-filter_complex",
                       "[0:a:1]volume=0.50,asplit=2[o1][m1];[0:a:2]volume=1.00,asplit=2[o2][m2];[m1][m2]amix=inputs=2:"
                       "normalize=0[mix]",
                       "-map", "0:v:0", "-map", "[mix]", "-map", "[o1]", "-map", "[o2]", "-c:v", "copy", "-c:a", "aac",
                       "-b:a", "192k", "-b:a:0", "320k", "-metadata:s:a:0", "title=Mix", "-metadata:s:a:0",
                       "handler_name=Mix", "-metadata:s:a:1", "title=Jogo", "-metadata:s:a:1", "handler_name=Jogo",
                       "-metadata:s:a:2", "title=Microfone", "-metadata:s:a:2", "handler_name=Microfone", "-f", "mp4",
                       "-movflags", "+faststart", "out.part"}));

    sel.volumes = {1, 1, 1};
    EXPECT_EQ(trim_args(sel, std::nullopt, "c.part"),
              (Strings{"-hide_banner", "-loglevel", "error", "-y", "-ss", "12.500", "-to", "30.000", "-i", clip, "-map",
                       "0", "-map", "-0:d?", "-c", "copy", "-f", "mp4", "-movflags", "+faststart", "c.part"}));
    // A clip that cannot be sought into is read through and kept from the key frame before the start.
    EXPECT_EQ(trim_args(sel, std::nullopt, "c.part", CutStart{9.999, true}),
              (Strings{"-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-ss", "9.999", "-to", "30.000", "-map",
                       "0", "-map", "-0:d?", "-c", "copy", "-f", "mp4", "-movflags", "+faststart", "c.part"}));
    // A clip sought into from the picture on screen at the start, to its microsecond where it has one.
    EXPECT_EQ(trim_args(sel, std::nullopt, "c.part", CutStart{12.483, false}),
              (Strings{"-hide_banner", "-loglevel", "error", "-y", "-ss", "12.483", "-to", "30.000", "-i", clip, "-map",
                       "0", "-map", "-0:d?", "-c", "copy", "-f", "mp4", "-movflags", "+faststart", "c.part"}));
    EXPECT_EQ(trim_args(sel, std::nullopt, "c.part", CutStart{12.466666, false})[5], "12.466666");
    EXPECT_EQ(trim_args({clip, 12.4567, 30, {}, 0}, std::nullopt, "c.part")[5], "12.457");

    // One track: its own volume, no titles; only the first title given: titles for output 0 only.
    const Strings one = trim_args({"a.mp4", 0, 1, {0.5}, 1}, Strings{"Mix"}, "p");
    EXPECT_EQ(std::count(one.begin(), one.end(), "[0:a:0]volume=0.50[mix]"), 1);
    EXPECT_EQ(std::count_if(one.begin(), one.end(), [](const std::string& a) { return a.rfind("-metadata", 0) == 0; }),
              0);
    const Strings first_only = trim_args({"a.mp4", 0, 1, {1, 2, 1}, 3}, Strings{"Mix"}, "p");
    EXPECT_EQ(std::count_if(first_only.begin(), first_only.end(),
                            [](const std::string& a) { return a.rfind("-metadata:s:a:0", 0) == 0; }),
              2);
    EXPECT_EQ(std::count(first_only.begin(), first_only.end(), "-metadata:s:a:1"), 0);
}

TEST(ClipTrim, MatroskaIsRecognisedWhateverTheCaseOfItsExtension) {
    struct Case {
        const char* clip;
        Strings container;
    };
    const Case cases[] = {
        {"a.mkv", {"-f", "matroska", "p"}},
        {"x.MKV", {"-f", "matroska", "p"}},
        {"x.Mkv", {"-f", "matroska", "p"}},
        {"a.mp4", {"-f", "mp4", "-movflags", "+faststart", "p"}},
        {"a.mkv.mp4", {"-f", "mp4", "-movflags", "+faststart", "p"}},
        {".mkv", {"-f", "mp4", "-movflags", "+faststart", "p"}},
    };
    for (const auto& c : cases) {
        const Strings args = trim_args({c.clip, 0, 1, {}, 0}, std::nullopt, "p");
        const Strings tail(args.end() - static_cast<std::ptrdiff_t>(c.container.size()), args.end());
        EXPECT_EQ(tail, c.container) << c.clip;
    }
}

TEST(ClipTrim, NamesSkipEveryEntryAlreadyThere) {
    test::TempDir dir;
    const std::string clip = dir.file("a.mp4");
    const auto name_of = [](const std::optional<TrimName>& n) { return n ? platform::path_file_name(n->path) : ""; };
    EXPECT_EQ(name_of(free_trim_name(clip)), "a_corte.mp4");
    // Numbering starts only when the base name is taken.
    test::write_text(dir.file("a_corte (2).mp4"), "x");
    EXPECT_EQ(name_of(free_trim_name(clip)), "a_corte.mp4");
    test::write_text(dir.file("a_corte.mp4"), "x");
    EXPECT_EQ(name_of(free_trim_name(clip)), "a_corte (3).mp4");
    EXPECT_EQ(free_trim_name(clip)->number, 3);
    // A folder holds a name as much as a file does.
    platform::create_dirs(dir.file("b_corte.mkv"));
    EXPECT_EQ(name_of(free_trim_name(dir.file("b.mkv"))), "b_corte (2).mkv");
    // Stems and extensions: the last "." splits, a leading one does not.
    struct Split {
        const char* name;
        const char* stem;
        const char* extension;
    };
    for (const Split& s : {Split{"a.b.mp4", "a.b", "mp4"}, Split{"semponto", "semponto", ""}, Split{".mp4", ".mp4", ""},
                           Split{"x.", "x", ""}}) {
        const NameParts parts = split_file_name(s.name);
        EXPECT_EQ(parts.stem, s.stem) << s.name;
        EXPECT_EQ(parts.extension, s.extension) << s.name;
    }
    EXPECT_EQ(platform::path_file_name(trim_name(dir.file("semponto"), 1)), "semponto_corte.");
}

TEST(ClipTrim, AFileThatAppearsUnderTheChosenNameIsNeverReplaced) {
    test::TempDir dir;
    const std::string clip = dir.file("a.mp4");
    const auto chosen = free_trim_name(clip);
    ASSERT_TRUE(chosen.has_value());
    const std::string temp = chosen->path + ".part";
    test::write_text(temp, "corte");
    // Someone else's file lands on the chosen name, and on the next, while FFmpeg runs.
    test::write_text(dir.file("a_corte.mp4"), "outro");
    test::write_text(dir.file("a_corte (2).mp4"), "outro 2");
    auto placed = place_trim(temp, clip, *chosen);
    ASSERT_TRUE(placed.ok()) << placed.error();
    EXPECT_EQ(*placed, dir.file("a_corte (3).mp4"));
    EXPECT_EQ(test::read_text(*placed), "corte");
    EXPECT_EQ(test::read_text(dir.file("a_corte.mp4")), "outro");
    EXPECT_EQ(test::read_text(dir.file("a_corte (2).mp4")), "outro 2");
    EXPECT_FALSE(platform::exists(temp));
}

// What the picture of a finished cut or export must span: the whole selection, give or take the
// last frame, and no more than the lead back to the key frame where a copied cut begins; never half
// of it (a clip that ended before the selection, a picture begun at the next key frame) nor seconds
// more (a seek that landed elsewhere). Sound that runs on past the picture asks for no picture.
TEST(ClipTrim, AnOutputIsTakenOnlyWhenItsPictureSpansTheSelection) {
    const std::optional<double> unknown, none;
    struct Case {
        std::optional<double> made;
        double start, end, clip_seconds, picture_end;
        std::optional<double> key_frame;
        double first_shown;
        bool taken;
    } cases[] = {
        {2.02, 1, 3, 16.46, 16.46, 0.0, 1.0, true},        // the lead hidden
        {3.0, 1, 3, 16.46, 16.46, 0.0, 0.0, true},         // read packet by packet, shown from the key frame at 0
        {2.0, 1, 3, 30, 30, 1.0, 1.0, true},               // a key frame right at the start
        {11.1, 13.7, 21.1, 30, 30, 10.0, 10.0, true},      // a Matroska cut shows its 3.7 s lead
        {7.4, 13.7, 21.1, 30, 30, 10.0, 13.7, true},       // an MP4 hides it behind its edit list
        {11.5, 13.7, 21.1, 30, 30, 10.0, 10.0, false},     // more than the lead
        {9.0, 13.7, 21.1, 30, 30, unknown, 13.7, false},
        {7.1, 13.7, 21.1, 30, 30, 10.0, 13.7, false},      // the picture began 0.3 s late
        {1.67, 5, 10, 15, 15, 4.0, 4.0, false},            // began at the next key frame
        {0.8, 5.3, 6.8, 30, 30, 4.0, 4.0, false},
        {2.5, 5, 10, 30, 30, 0.0, 0.0, false},             // half the selection
        {1.5, 15.5, 20, 16.46, 16.46, 14.0, 15.5, true},   // the selection runs past the end: what the clip has
        {0.49, 20, 25, 16.46, 16.46, 14.0, 20, false},     // only the clip's last half second
        {8.27, 5, 10, 30, 30, 4.0, 4.0, false},            // the seek landed seconds before the start
        {3.6, 0, 4, 30, 30, 0.4, 0.4, true},               // a picture that begins 0.4 s in is asked from there
        {3.3, 0, 4, 30, 30, 0.4, 0.4, false},
        {0.5, 0, 0.5, 30, 30, 0.0, 0.0, true},
        {0.0, 0, 0.5, 30, 30, 0.0, 0.0, false},            // no picture at all
        {none, 0, 0.5, 30, 30, 0.0, 0.0, false},
        // A Matroska copy shows its lead: one that lost its end (a full disk) is short by that much
        // though its lead makes up the selection's length.
        {6.0, 2, 7, 10, 10, 1.0, 1.0, true},
        {5.37, 2, 7, 10, 10, 1.0, 1.0, false},
        {7.0, 12, 17, 30, 30, 10.0, 10.0, true},
        {6.27, 12, 17, 30, 30, 10.0, 10.0, false},
        {5.03, 12, 17, 30, 30, 10.0, 10.0, false},
        // 30 s of picture and 30.5 (or 34) of sound: the whole clip and its last seconds hold all the
        // picture there is; a stretch of sound alone holds at most the picture from its key frame.
        {30.0, 0, 30.5, 30.5, 30.0, 0.0, 0.0, true},
        {4.5, 25.5, 30.5, 30.5, 30.0, 25.0, 25.5, true},   // an MP4 hides the lead
        {5.0, 25.5, 30.5, 30.5, 30.0, 25.0, 25.0, true},   // a Matroska file shows it
        {4.5, 25.5, 30.5, 30.5, 30.0, 25.0, 25.0, false},  // and so must end where the picture ends
        {30.0, 0, 34, 34, 30.0, 0.0, 0.0, true},
        {1.0, 29, 34, 34, 30.0, 29.0, 29.0, true},
        {none, 31, 34, 34, 30.0, 29.0, 31.0, true},        // behind an MP4's edit list
        {1.0, 31, 34, 34, 30.0, 29.0, 29.0, true},         // shown by Matroska
        {1.5, 31, 34, 34, 30.0, 29.0, 29.0, false},        // more picture than there is from the key frame
        {25.0, 0, 30.5, 30.5, 30.0, 0.0, 0.0, false},      // the picture still has to be whole
        {none, 0, 30.5, 30.5, 30.0, 0.0, 0.0, false},
        {none, 34.5, 36, 34, 30.0, 29.0, 34.5, false},     // past the sound too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_matches_selection(c.made, c.start, c.end, c.clip_seconds, c.picture_end, c.key_frame,
                                           c.first_shown),
                  c.taken)
            << c.made.value_or(-1) << " for " << c.start << ".." << c.end << " of " << c.clip_seconds << " (picture "
            << c.picture_end << "), key frame " << c.key_frame.value_or(-1);
    }
    // A copy read through a clip is kept from just below its key frame, so that the key frame stays:
    // below where it is decoded, which comes before where it is shown when pictures are reordered.
    EXPECT_DOUBLE_EQ(read_through_start(5, KeyFrame{4.0333, 4.0333}), 4.032);
    EXPECT_DOUBLE_EQ(read_through_start(5, KeyFrame{4.0, 4.0}), 3.999);
    EXPECT_DOUBLE_EQ(read_through_start(7.5, KeyFrame{7.023, 6.956}), 6.955);
    EXPECT_DOUBLE_EQ(read_through_start(5, KeyFrame{0.0, 0.0}), 0.0);
    EXPECT_DOUBLE_EQ(read_through_start(5, std::nullopt), 5.0);
    EXPECT_DOUBLE_EQ(read_through_start(5, KeyFrame{6.0, 5.9}), 5.0);
}

// A stream of a cut that runs to the clip's end ends where one of the clip's streams ends (one that
// ends early in the clip ends early in the cut), or past them all; one that stops while the clip's
// streams go on was cut off, as a full disk cuts off the sound written after the picture.
TEST(ClipTrim, AStreamOfACutToTheEndEndsWhereAStreamOfTheClipEnds) {
    struct Case {
        double at;
        std::vector<double> clip_ends;
        bool in_place;
    } cases[] = {
        {20, {20, 20}, true},
        {19.85, {20, 20}, true},
        {15.02, {20, 20, 15}, true},  // a voice track that stopped at 15 s
        {5, {20, 20, 5}, true},       // a subtitle's last cue
        {9.5, {10, 9.5}, true},       // sound that ends half a second before the picture
        {10.8, {10, 10.8}, true},     // or after it
        {21, {20, 20.4}, true},       // an encoded track a little longer than any
        {16.6, {20, 15}, false},      // between the two ends
        {10, {20, 20.5}, false},      // half the sound
        {19.7, {20, 20}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(stream_end_in_place(c.at, c.clip_ends), c.in_place) << c.at;
}

TEST(ClipTrim, SelectionsOutsideTheClipAndTemporaryFilesOfTheirOwn) {
    struct Case {
        double start, end, duration;
        std::optional<std::string> refusal;
    };
    const std::optional<std::string> kOutside = kSelectionOutside;
    const double kInf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0, 5, 10, std::nullopt},  {9.5, 10.8, 10, std::nullopt}, {0, 10, 10, std::nullopt},
        {9.5, 20, 10, kOutside},   {0, 1e308, 10, kOutside},      {-3, 0.5, 10, kOutside},
        {-5, 3, 0, kOutside},      {10, 15, 10, kOutside},        {12, 20, 10, kOutside},
        {-5, 0, 10, kOutside},     {0, kInf, 0, kOutside},        {std::nan(""), 2, 10, kOutside},
        {12, 20, 0, std::nullopt},  // the clip's length unknown: FFmpeg decides
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selection_refusal(c.start, c.end, c.duration), c.refusal) << c.start << " " << c.end;
    }
    // Two runs choosing the same name still write two files.
    test::TempDir dir;
    EXPECT_EQ(trim_temp_path(dir.file("a.mp4"), 1, 7), dir.file("a_corte.mp4.7.part"));
    EXPECT_EQ(trim_temp_path(dir.file("a.mp4"), 3, 7), dir.file("a_corte (3).mp4.7.part"));
    EXPECT_NE(trim_temp_path(dir.file("a.mp4"), 1, 1), trim_temp_path(dir.file("a.mp4"), 1, 2));
}

// Every name a listed clip can have gets trims and their temporary files within one folder entry:
// the clip's stem is cut, with a hash of the whole, only where the name would not fit.
TEST(ClipTrim, LongClipNamesGetNamesWithinOneFolderEntry) {
    test::TempDir dir;
    const auto clip_of = [&](std::size_t bytes, char last) {
        std::string stem = "Counter-Strike 2_2025-03-01_20-15-03_";
        while (stem.size() + 2 <= bytes - 5) stem += "\xC3\xA9";
        while (stem.size() < bytes - 5) stem += 'x';
        return dir.file(stem + last + ".mp4");
    };
    for (const std::size_t bytes : {238u, 245u, 250u, 255u}) {
        const std::string clip = clip_of(bytes, '1');
        const std::string other = clip_of(bytes, '2');
        ASSERT_EQ(platform::path_file_name(clip).size(), bytes);
        const std::string stem = split_file_name(platform::path_file_name(clip)).stem;
        for (const int number : {1, 2, 999}) {
            const std::string name = platform::path_file_name(trim_name(clip, number));
            const std::string temp = platform::path_file_name(trim_temp_path(clip, number, 18446744073709551615u));
            for (const std::string& n : {name, temp}) {
                EXPECT_LE(n.size(), 255u) << n;
                EXPECT_TRUE(is_valid_utf8(n)) << n;
            }
            const std::string ending = number == 1 ? "_corte.mp4" : "_corte (" + std::to_string(number) + ").mp4";
            EXPECT_TRUE(name.ends_with(ending)) << name;
            EXPECT_TRUE(temp.ends_with(ending + ".18446744073709551615.part")) << temp;
            // The stem stays whole where the name fits; either way two clips keep names of their own.
            EXPECT_EQ(name == stem + ending, stem.size() + ending.size() <= 255) << name;
            EXPECT_NE(name, platform::path_file_name(trim_name(other, number)));
            EXPECT_NE(temp, platform::path_file_name(trim_temp_path(other, number, 18446744073709551615u)));
        }
    }
}

// The system's own texts ("No such file or directory (os error 2)") go to the log; the page gets what
// failed with the cause named in Portuguese.
TEST(ClipCommands, SystemErrorsAnswerOurTextsAndAreLogged) {
    test::CommandBench bench;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    platform::create_dirs(platform::path_parent(clip));
    test::write_text(clip, "x");

    // The cut's temporary file is gone when it is to be moved into place.
    auto placed = place_trim(bench.in_clips({"Jogo", "sumiu.part"}), clip, *free_trim_name(clip));
    ASSERT_FALSE(placed.ok());
    EXPECT_TRUE(placed.error().starts_with(std::string(kTrimFailedWhat) + ": pasta não encontrada (os error "))
        << placed.error();
    EXPECT_TRUE(test::log_has("falha ao mover o corte (" + bench.in_clips({"Jogo", "sumiu.part"})));

    // A file stands where the share folder must be made.
    test::write_text(bench.in_clips({".share"}), "não é pasta");
    auto seen = bench.call("clip_share", R"({"path":)" + test::path_args(clip).substr(8, test::path_args(clip).size() - 9) +
                                             R"(,"start":0,"end":1,"volumes":[],"tracks":0,"targetMb":10})");
    EXPECT_FALSE(seen.ok);
    EXPECT_TRUE(seen.text.starts_with(std::string(kShareFailedWhat) + ": já existe um arquivo com esse nome (os error "))
        << seen.text;
    EXPECT_TRUE(test::log_has("falha ao criar a pasta de compartilhamento (" + bench.in_clips({".share"}) + "): "));
    EXPECT_EQ(test::read_text(bench.in_clips({".share"})), "não é pasta");
}

TEST(ClipPreviews, LongKeysAreCutWithAHashOfTheWholeKey) {
    const std::string fits(248, 'a');  // 248 + ".a7.m4a" is 255 bytes
    EXPECT_EQ(preview_file_key(fits), fits);
    EXPECT_EQ(preview_file_key("Jogo_a.mp4"), "Jogo_a.mp4");

    // "Counter-Strike 2_" and a 240-byte name: 257 bytes.
    const std::string game = "Counter-Strike 2_";
    const std::string a = game + std::string(232, 'x') + "_1.mp4" + std::string(2, 'y');
    const std::string b = game + std::string(232, 'x') + "_2.mp4" + std::string(2, 'y');
    ASSERT_EQ(a.size(), 257u);
    const std::string ka = preview_file_key(a);
    const std::string kb = preview_file_key(b);
    EXPECT_LE(ka.size(), 248u);
    EXPECT_NE(ka, kb);  // the names differ only past the cut
    EXPECT_EQ(ka.substr(0, 200), a.substr(0, 200));
    EXPECT_EQ(preview_file_key(a), ka);  // the same every time
    EXPECT_EQ(preview_file_key(fits + "a").size(), 248u);

    // Never between a "~" and what it escapes: a cut key is then never read as a whole one, whose "~"
    // is never followed by a hex digit.
    for (const std::size_t before : {229u, 230u}) {
        const std::string key = std::string(before, 'x') + "~~" + std::string(30, 'y');
        const std::string cut = preview_file_key(key);
        const std::size_t hash = cut.size() - 17;
        EXPECT_EQ(cut.substr(0, hash), key.substr(0, before == 229 ? 231 : 230)) << before;
        EXPECT_EQ(cut[hash], '~') << before;
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(cut[hash + 1]))) << before;
    }

    // Never cut inside a character: two-byte "é" all along, at either parity.
    for (const std::string& prefix : {std::string(), std::string("J")}) {
        std::string accents = prefix;
        while (accents.size() < 300) accents += "\xC3\xA9";
        const std::string key = preview_file_key(accents);
        EXPECT_LE(key.size(), 248u);
        EXPECT_TRUE(is_valid_utf8(key)) << prefix;
    }
}

TEST(ShareExport, SizeModelAndTiers) {
    struct Case {
        double start, end;
        std::uint64_t tracks;
        std::uint32_t target;
        double v;  // the video bitrate before truncation
        std::uint32_t vk, height, fps, audio;
    };
    const Case cases[] = {
        {0, 60, 5, 10, 76000.0 / 60 - 96, 1170, 480, 30, 96},
        {0, 60, 3, 50, 380000.0 / 60 - 160, 6173, 1080, 60, 160},
        {0, 600, 3, 100, 760000.0 / 600 - 160, 1106, 480, 30, 160},
        {0, 400, 3, 10, 94, 94, 360, 30, 96},
        {0, 308.9, 3, 10, 76000.0 / 308.9 - 96, 150, 360, 30, 96},
        {0, 309, 3, 10, 76000.0 / 309 - 96, 149, 360, 30, 96},
        {0, 500, 0, 10, 152, 152, 360, 30, 96},
        {0, 60, 1, 11, 83600.0 / 60 - 160, 1233, 720, 30, 160},
        {10, 10.2, 2, 10, 76000.0 / 0.5 - 96, 151904, 1080, 60, 96},
        {10, 5, 2, 10, 76000.0 / 0.5 - 96, 151904, 1080, 60, 96},
        {0, 60, 2, 0, -96, 0, 360, 30, 96},
        // Tier edges.
        {0, 152, 0, 9, 450, 450, 480, 30, 96},
        {0, 76, 0, 12, 1200, 1200, 720, 30, 160},
        {0, 7.6, 0, 3, 3000, 3000, 720, 60, 96},
        {0, 7.6, 0, 6, 6000, 6000, 1080, 60, 96},
    };
    for (const auto& c : cases) {
        const SharePlan plan = share_plan(c.start, c.end, c.tracks, c.target);
        EXPECT_NEAR(plan.video_kbps, c.v, 1e-6) << c.end << " " << c.target;
        EXPECT_EQ(plan.video_kbps_whole, c.vk) << c.end << " " << c.target;
        EXPECT_EQ(plan.max_height, c.height) << c.end << " " << c.target;
        EXPECT_EQ(plan.fps, c.fps) << c.end << " " << c.target;
        EXPECT_EQ(plan.audio_kbps, c.audio) << c.target;
    }
    EXPECT_EQ(share_plan(0, 1e-9, 0, 4294967295u).video_kbps_whole, 4294967295u);
}

TEST(ShareExport, ArgumentsForACompressedAndACopiedExport) {
    const std::string clip = "D:\\Clipes\\Jogo\\Jogo_2025-03-01_20-15-03.mp4";
    // A source carrying more than the model's 1170 kbit/s leaves the rate alone.
    EXPECT_EQ(share_args({clip, 0, 60, {1, 1, 1, 1, 1}, 5}, 10, "h264_nvenc",
                         share_rate(share_plan(0, 60, 5, 10), 10, 21000), "t.part.mp4"),
              (Strings{"-hide_banner", "-loglevel", "error", "-y", "-ss", "0.000", "-to", "60.000", "-i", clip,
                       "-filter_complex",
                       "[0:a:1]volume=1.00[m1];[0:a:2]volume=1.00[m2];[0:a:3]volume=1.00[m3];[0:a:4]volume=1.00[m4];"
                       "[m1][m2][m3][m4]amix=inputs=4:normalize=0[mix]",
                       "-map", "0:v:0", "-map", "[mix]", "-c:a", "aac", "-b:a", "96k", "-vf",
                       "scale=-2:'min(480,ih)',fps=30", "-c:v", "h264_nvenc", "-b:v", "1170k", "-maxrate", "1170k",
                       "-bufsize", "1170k", "-preset", "p5", "-rc", "cbr", "-t", "60.000", "-movflags", "+faststart", "-progress",
                       "pipe:1", "-nostats", "-f", "mp4", "t.part.mp4"}));
    EXPECT_EQ(share_args({clip, 0, 60, {}, 0}, 0, "", {}, "o.part.mp4"),
              (Strings{"-hide_banner", "-loglevel", "error", "-y", "-ss", "0.000", "-to", "60.000", "-i", clip, "-map",
                       "0:v:0", "-c:v", "copy", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "-f",
                       "mp4", "o.part.mp4"}));
    for (const char* encoder : {"h264_amf", "h264_qsv", "h264_mf", "libx264"}) {
        const Strings args = share_args({clip, 0, 60, {}, 0}, 50, encoder, share_rate(share_plan(0, 60, 0, 50), 50, 0), "p");
        EXPECT_EQ(std::count(args.begin(), args.end(), "-preset"), 0) << encoder;
        EXPECT_EQ(std::count(args.begin(), args.end(), encoder), 1) << encoder;
    }
}

// A shared file is named after its clip and its size: the clip's stem where no other clip can have
// it (a clip the program saved in its game folder), the stem and a hash of the clip's place for any
// other; a second export of one name under way at once gets a number.
TEST(ShareExport, EveryClipHasSharedNamesOfItsOwn) {
    const std::string folder = "D:\\Clipes";
    const std::string saved = "Jogo_2025-03-01_20-15-03";
    EXPECT_EQ(share_output_name(share_stem(folder + "\\Jogo\\" + saved + ".mp4", folder), "10MB"), saved + "_10MB.mp4");
    EXPECT_EQ(share_output_name(share_stem("D:/Clipes//Jogo/./" + saved + ".mp4", folder), "original", 2),
              saved + "_original (2).mp4");
    EXPECT_EQ(share_stem(folder + "\\Jogo\\" + saved + "_gravacao_2.mp4", folder), saved + "_gravacao_2");
    EXPECT_EQ(share_stem(folder + "\\Jogo\\" + saved + ".mkv", folder), saved + "_mkv");

    const Strings clips = {
        "Jogo\\" + saved + ".mp4",   "Jogo\\" + saved + ".mkv",   "Outro\\" + saved + ".mp4",
        saved + ".mp4",              "Jogo\\" + saved + ".MP4",   "Jogo\\" + saved + "_mkv.mp4",
        "Jogo\\x.mp4",              "Outro\\x.mp4",              "Jogo\\x.mkv",
        "x.mp4",                     "Jogo_B\\Jogo_B_2025-03-01_20-15-03.mp4", "Jogo\\Jogo_B_2025-03-01_20-15-03.mp4",
    };
    std::set<std::string> names;
    for (const std::string& clip : clips) {
        const std::string stem = share_stem(folder + "\\" + clip, folder);
        EXPECT_EQ(stem, share_stem("D:/Clipes/" + clip, folder)) << clip;  // however the path is written
        const std::string name = share_output_name(stem, "original");
        EXPECT_TRUE(names.insert(ascii_lower(name)).second) << clip << " shares " << name;
        const auto slash = clip.find_last_of("\\/");
        const std::string clip_stem = split_file_name(slash == std::string::npos ? clip : clip.substr(slash + 1)).stem;
        EXPECT_EQ(name.substr(0, clip_stem.size()), clip_stem) << name;
    }
    // A long stem keeps its names within one folder entry, and apart.
    const std::string long_stem = std::string(250, 'x');
    const std::string a = share_output_name(share_stem(folder + "\\Jogo\\" + long_stem + ".mp4", folder), "100MB", 12);
    const std::string b = share_output_name(share_stem(folder + "\\Outro\\" + long_stem + ".mp4", folder), "100MB", 12);
    EXPECT_LE(a.size(), kMaxNameBytes);
    EXPECT_TRUE(a.ends_with("_100MB (12).mp4")) << a;
    EXPECT_NE(a, b);
}

// What the encoder is asked for: never more than the clip carries, a second of buffer where the
// target leaves room for it and less where it does not, and the one re-encode after an export
// landed over.
TEST(ShareExport, RateCappedAtTheSourceBufferWithinTheRoomAndLoweredByTheOvershoot) {
    struct Case {
        double end;
        std::uint64_t tracks;
        std::uint32_t target;
        double source;
        std::uint32_t video, buffer;
    };
    const Case cases[] = {
        // Short highlights of a detailed 1080p60 clip (21491 kbit/s) at 10 MB: 152 Mbit/s asked
        // for 0.5 s; capped, the target has room for a whole second of buffer.
        {0.5, 3, 10, 21491, 21491, 21491},
        {0.5, 3, 10, 21490.2, 21491, 21491},
        // 3.5 s: just capped; 5 s: the model below the clip. Room for a fraction of a second only.
        {3.5, 3, 10, 21491, 21491, 4445},
        {5, 3, 10, 21491, 15104, 4000},
        // The clip's rate unknown: the model's rate, at least a tenth of a second of buffer.
        {0.5, 3, 10, 0, 151904, 15190},
        // Long selections keep the model's rate and its second of buffer.
        {60, 5, 10, 0, 1170, 1170},
        {60, 5, 10, 5000, 1170, 1170},
        {60, 3, 50, 21491, 6173, 6173},
        {8, 0, 10, 8000, 8000, 8000},
    };
    for (const auto& c : cases) {
        const ShareRate rate = share_rate(share_plan(0, c.end, c.tracks, c.target), c.target, c.source);
        EXPECT_EQ(rate.video_kbps, c.video) << c.end << " " << c.source;
        EXPECT_EQ(rate.buffer_kbits, c.buffer) << c.end << " " << c.source;
    }

    struct Retry {
        ShareRate rate;
        std::uint64_t bytes, limit;
        std::uint32_t video, buffer;
    };
    const Retry retries[] = {
        {{15104, 4000}, 10'500'000, 10'000'000, 13665, 3619},  // both times 10 / 10.5 * 0.95
        {{15104, 4000}, 12'260'000, 10'000'000, 11703, 3099},
        {{2000, 2000}, 200'000'000, 1'000'000, 9, 9},
        {{1, 1}, 20'000'000, 10'000'000, 1, 1},                  // never down to nothing
        {{15104, 4000}, 10'000'000, 10'000'000, 15104, 4000},  // not over: unchanged
    };
    for (const auto& r : retries) {
        const ShareRate lowered = lowered_share_rate(r.rate, r.bytes, r.limit);
        EXPECT_EQ(lowered.video_kbps, r.video) << r.bytes;
        EXPECT_EQ(lowered.buffer_kbits, r.buffer) << r.bytes;
    }
}

TEST(ShareExport, ProgressLinesAndLogTail) {
    struct Case {
        const char* line;
        std::optional<double> pct;
    };
    const Case cases[] = {
        {"out_time_us=30000000", 50.0},
        {"out_time_us= 15000000 ", 25.0},
        {"out_time_us=90000000", 100.0},
        {"out_time_us=-5000", 0.0},
        {"out_time_us=N/A", std::nullopt},
        {"out_time_us=", std::nullopt},
        {"out_time_ms=30000000", std::nullopt},
        {"progress=end", std::nullopt},
        {" out_time_us=1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(progress_pct(c.line, 60.0), c.pct) << c.line;

    struct Tail {
        const char* log;
        const char* tail;
    };
    for (const Tail& t : {Tail{"a\nb\nc\nd\n", "d | c | b"}, Tail{"a\r\nb\r\nc", "c | b | a"}, Tail{"só\n", "só"},
                          Tail{"", ""}, Tail{"a\n\nb\n", "b |  | a"}}) {
        EXPECT_EQ(log_tail(t.log), t.tail) << t.log;
    }
}

// What Debian's FFmpeg 5.1 printed for a clip with five titled audio tracks, trimmed to its streams.
constexpr const char* kFiveTracks = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'five.mp4':
  Metadata:
    major_brand     : isom
    title           : Partida
    encoder         : Lavf59.27.100
  Duration: 00:01:02.50, start: 0.000000, bitrate: 709 kb/s
  Stream #0:0[0x1](und): Video: h264 (Constrained Baseline) (avc1 / 0x31637661), yuv420p(progressive), 160x120 [SAR 1:1 DAR 4:3], 357 kb/s, 30 fps, 30 tbr, 15360 tbn (default)
    Metadata:
      handler_name    : VideoHandler
      vendor_id       : [0][0][0][0]
  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 64 kb/s (default)
    Metadata:
      handler_name    : Mix
      vendor_id       : [0][0][0][0]
  Stream #0:2[0x3](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 64 kb/s
    Metadata:
      title           : Jogo
      handler_name    : Jogo e sistema
  Stream #0:3[0x4](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 64 kb/s
    Metadata:
      handler_name    : SoundHandler
  Stream #0:4[0x5](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 64 kb/s
    Metadata:
      handler_name    : Mídia
  Stream #0:5[0x6](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 64 kb/s
    Metadata:
      title:Microfone
At least one output file must be specified
)";

// The same FFmpeg on a Matroska clip with four untitled audio tracks (CRLF line ends added).
constexpr const char* kFourUntitled =
    "Input #0, matroska,webm, from 'four.mkv':\r\n"
    "  Duration: 00:00:01.02, start: 0.000000, bitrate: 443 kb/s\r\n"
    "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 59.94 fps, 59.94 tbr, 1k tbn\r\n"
    "  Stream #0:1: Video: png, rgb24(pc), 640x360, 90k tbr, 90k tbn (attached pic)\r\n"
    "  Stream #0:2: Audio: aac (LC), 48000 Hz, stereo, fltp (default)\r\n"
    "    Metadata:\r\n"
    "      ENCODER         : Lavc59.37.100 aac\r\n"
    "  Stream #0:3: Audio: aac (LC), 48000 Hz, stereo, fltp\r\n"
    "  Stream #0:4: Audio: aac (LC), 48000 Hz, stereo, fltp\r\n"
    "  Stream #0:5: Audio: aac (LC), 48000 Hz, stereo, fltp\r\n";

TEST(ClipInfoParser, CapturedProbeOutputs) {
    const ClipInfo five = parse_probe_output(kFiveTracks);
    EXPECT_DOUBLE_EQ(five.duration, 62.5);
    EXPECT_EQ(five.width, 160u);
    EXPECT_EQ(five.height, 120u);
    EXPECT_DOUBLE_EQ(five.fps, 30);
    // The file's own title names no track; a later handler_name wins over a title; SoundHandler is no title.
    EXPECT_EQ(five.audio_tracks, (Strings{"Mix", "Jogo e sistema", "Faixa 3", "Mídia", "Microfone"}));

    const ClipInfo four = parse_probe_output(kFourUntitled);
    EXPECT_NEAR(four.duration, 1.02, 1e-9);
    EXPECT_EQ(four.width, 1920u);
    EXPECT_EQ(four.height, 1080u);
    EXPECT_DOUBLE_EQ(four.fps, 59.94);  // the attached picture after it changes nothing
    EXPECT_EQ(four.audio_tracks, (Strings{"Mix", "Jogo e sistema", "Chat", "Microfone"}));
    EXPECT_EQ(four.bytes, 0u);
    // The video stream's own rate where FFmpeg gives it, else the whole file's.
    EXPECT_DOUBLE_EQ(five.video_kbps, 357);
    EXPECT_DOUBLE_EQ(four.video_kbps, 443);
}

TEST(ClipInfoParser, LinesOneByOne) {
    struct Case {
        const char* text;
        double duration;
        std::uint32_t width, height;
        double fps;
        std::size_t tracks;
        double kbps = 0;
    };
    const Case cases[] = {
        {"  Duration: N/A, start: 0.000000, bitrate: N/A\n", 0, 0, 0, 0, 0},
        {"  Duration: 01:00:00.5, start: 0\n", 3600.5, 0, 0, 0, 0},
        {"  Duration: 00:x:10, start: 0\n", 0, 0, 0, 0, 0},
        {"Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p, 1280x720, 60 tbr\n", 0, 1280, 720, 0, 0},
        {"Stream #0:0: Video: rawvideo (0x10 / 0x10), 8x8, 25 fps\n", 0, 0, 0, 25, 0},
        {"Stream #0:0: Video: mpeg4, yuv420p, 8x8, 25 fps\nStream #0:1: Video: h264, 640x480, 24 fps\n", 0, 640, 480,
         24, 0},
        {"Stream #0:0: Video: h264, +320x+200, abc fps\n", 0, 320, 200, 0, 0},
        {"Stream #0:0: Audio: aac\nStream #0:1: Audio: aac\nStream #0:2: Audio: aac\n", 0, 0, 0, 0, 3},
        {"", 0, 0, 0, 0, 0},
        // Rates: the video stream's, then the file's; an audio stream's rate is never the video's.
        {"  Duration: 00:00:08.00, start: 0.000000, bitrate: 21759 kb/s\n"
         "  Stream #0:0: Video: h264, yuv420p, 1920x1080, 21491 kb/s, 60 fps\n",
         8, 1920, 1080, 60, 0, 21491},
        {"  Duration: 00:00:08.00, start: 0.000000, bitrate: 21759 kb/s\n  Stream #0:0: Video: h264, 1920x1080, 60 fps\n"
         "  Stream #0:1: Audio: aac, 48000 Hz, 127 kb/s\n",
         8, 1920, 1080, 60, 1, 21759},
        {"  Duration: 00:00:08.00, start: 0.000000, bitrate: N/A\n  Stream #0:0: Audio: aac, 48000 Hz, 127 kb/s\n", 8,
         0, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        const ClipInfo info = parse_probe_output(c.text);
        EXPECT_DOUBLE_EQ(info.duration, c.duration) << c.text;
        EXPECT_EQ(info.width, c.width) << c.text;
        EXPECT_EQ(info.height, c.height) << c.text;
        EXPECT_DOUBLE_EQ(info.fps, c.fps) << c.text;
        EXPECT_EQ(info.audio_tracks.size(), c.tracks) << c.text;
        EXPECT_DOUBLE_EQ(info.video_kbps, c.kbps) << c.text;
    }
    // Three or five untitled tracks keep their numbers; an empty title changes nothing.
    const ClipInfo three = parse_probe_output("Stream #0:1: Audio: a\n  title :  \nStream #0:2: Audio: a\n"
                                              "Stream #0:3: Audio: a\n  titles: x\n");
    EXPECT_EQ(three.audio_tracks, (Strings{"Faixa 1", "Faixa 2", "Faixa 3"}));
}

// The clip commands refuse what they cannot do before any FFmpeg is looked for.
TEST(ClipCommands, RefusalsBeforeAnyRun) {
    test::CommandBench bench;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    platform::create_dirs(platform::path_parent(clip));
    test::write_text(clip, "x");
    const std::string quoted = test::path_args(clip).substr(8, test::path_args(clip).size() - 9);
    struct Case {
        const char* command;
        std::string args;
        const char* answer;
    };
    const Case cases[] = {
        {"clip_trim", R"({"path":)" + quoted + R"(,"start":10,"end":10.499,"volumes":[],"tracks":0})", kSelectionTooShort},
        {"clip_trim", R"({"path":)" + quoted + R"(,"start":10,"end":5,"volumes":[],"tracks":0})", kSelectionTooShort},
        {"clip_trim", R"({"path":)" + quoted + R"(,"start":-5,"end":3,"volumes":[],"tracks":0})", kSelectionOutside},
        {"clip_share", R"({"path":)" + quoted + R"(,"start":-5,"end":3,"volumes":[],"tracks":0,"targetMb":10})",
         kSelectionOutside},
        {"clip_share", R"({"path":)" + quoted + R"(,"start":3,"end":3,"volumes":[],"tracks":0,"targetMb":0})",
         kSelectionTooShort},
        {"clip_share", R"({"path":)" + quoted + R"(,"start":6,"end":2,"volumes":[],"tracks":0,"targetMb":10})",
         kSelectionTooShort},
        {"clip_trim", R"({"path":)" + quoted + R"(,"start":0,"end":5,"volumes":[0.5],"tracks":1000000000000})",
         kTrimFailed},
        {"clip_trim", R"({"path":)" + quoted + R"(,"start":0,"end":5,"volumes":[0.5],"tracks":65})", kTrimFailed},
        {"clip_share", R"({"path":)" + quoted + R"(,"start":0,"end":5,"volumes":[],"tracks":18446744073709551615,"targetMb":10})",
         kShareFailed},
        {"clip_trim", R"({"path":"/fora/a.mp4","start":0,"end":5,"volumes":[],"tracks":0})", "Clipe não encontrado na pasta de clipes."},
        {"clip_share", R"({"path":"/fora/a.mp4","start":0,"end":5,"volumes":[],"tracks":0,"targetMb":0})", "Clipe não encontrado na pasta de clipes."},
        {"clip_thumb", R"({"path":"/fora/a.mp4"})", "Clipe não encontrado na pasta de clipes."},
        {"clip_tracks", R"({"path":"/fora/a.mp4","count":2})", "Clipe não encontrado na pasta de clipes."},
        {"clip_info", R"({"path":"/fora/a.mp4"})", "Clipe não encontrado na pasta de clipes."},
    };
    for (const auto& c : cases) {
        auto seen = bench.call(c.command, c.args);
        EXPECT_FALSE(seen.ok) << c.args;
        EXPECT_EQ(seen.text, c.answer) << c.args;
    }
    // Nothing was written: no trim, no share folder, no previews of a refused path.
    EXPECT_FALSE(platform::exists(bench.in_clips({"Jogo", "a_corte.mp4"})));
    for (const char* folder : {".share", ".thumbs", ".tracks"}) EXPECT_FALSE(platform::exists(bench.in_clips({folder})));
    EXPECT_TRUE(bench.events().empty());
}

}  // namespace
}  // namespace mv
