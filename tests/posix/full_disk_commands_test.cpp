// The page's commands on a data folder whose disk is full, missing or closed to the program: the
// answer says in Portuguese what failed and why.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <memory>

#include <chrono>
#include <filesystem>

#include "capture/ffmpeg.h"
#include "clips/clips.h"
#include "clips/media.h"
#include "json/value.h"
#include "platform/disk.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "posix/small_disk.h"
#include "settings/settings_file.h"
#include "support/command_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

using test::SmallDisk;

// The library's FFmpeg as a private copy: program tests running beside this one end the program's own.
class PrivateFfmpeg {
public:
    PrivateFfmpeg() {
        std::filesystem::copy_file(*find_ffmpeg(), copy_);
        set_library_ffmpeg(copy_);
    }
    ~PrivateFfmpeg() { set_library_ffmpeg(std::nullopt); }

private:
    test::TempDir dir_;
    std::string copy_ = dir_.file("ffmpeg");
};

// A clip the library's FFmpeg makes from `args`, its inputs and options, in a folder made for it.
void make_clip(const std::string& clip, const std::vector<std::string>& args) {
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(clip)));
    platform::ProcessOptions make;
    make.argv = {*library_ffmpeg(), "-v", "error", "-y"};
    make.argv.insert(make.argv.end(), args.begin(), args.end());
    make.argv.push_back(clip);
    auto made = platform::start_process(make);
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->wait_for(120s), 0);
}

test::CommandAnswerSeen call_and_wait(test::CommandBench& bench, const std::string& name, const std::string& args) {
    auto seen = std::make_shared<test::CommandAnswerSeen>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (!bench.start(name, args, seen, done)) {
        ADD_FAILURE() << name << " not handled";
    } else if (!test::wait_until([&] { return done->load(); }, std::chrono::minutes(5))) {
        ADD_FAILURE() << name << " never answered";
    }
    return *seen;
}

TEST(CommandFailures, AFavouriteOnAFullDiskSaysWhatFailedAndThatTheDiskIsFull) {
    test::CommandBench bench;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    test::place_clip(clip, 10, 1000);
    const std::string data = platform::path_parent(settings_path());
    ASSERT_TRUE(platform::create_dirs(data));
    if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no permission to mount a small file system";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{data};
    // Filled to its last block.
    (void)platform::append_file(platform::path_join(data, "enchimento"), std::string(64 * 1024, 'x'));

    auto seen = bench.call("toggle_favorite", test::path_args(clip));
    EXPECT_FALSE(seen.ok);
    EXPECT_TRUE(seen.text.starts_with("Não foi possível salvar o favorito: disco cheio (os error ")) << seen.text;
    // The list says what is stored, as the answer did.
    seen = bench.call("list_clips");
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_NE(seen.text.find("\"favorite\":false"), std::string::npos) << seen.text;
    EXPECT_EQ(seen.text.find("\"favorite\":true"), std::string::npos) << seen.text;
}

// A cut and an export that meet a full clips disk say so, and leave nothing behind; the export's log
// line names the cause though FFmpeg's own log could not be written there. FFmpeg 5 ends with code 0
// when the disk fills only as it writes the file's index at its end: that too is a full disk. A
// Matroska cut ends well with its last pictures missing; its key frames 10 s apart give it a lead
// of 2 s before its selection, which must not make up for the end it lost.
TEST(CommandFailures, ATrimOrAShareOnAFullDiskSaysTheDiskIsFull) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    SmallDisk disk(bench.clips_dir(), "16m");
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount a small file system";
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"}), matroska = bench.in_clips({"Jogo", "b.mkv"});
    ASSERT_TRUE(platform::create_dirs(bench.in_clips({".share"})));
    ASSERT_NO_FATAL_FAILURE(make_clip(clip, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=6,noise=alls=30:allf=t", "-f",
                                             "lavfi", "-i", "sine=d=6", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30",
                                             "-c:a", "aac"}));
    ASSERT_GT(platform::file_size(clip).value_or(0), 500'000u);
    ASSERT_NO_FATAL_FAILURE(make_clip(matroska, {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=10,noise=alls=30:allf=t",
                                                 "-f", "lavfi", "-i", "sine=d=10", "-c:v", "libx264", "-preset",
                                                 "ultrafast", "-g", "300", "-c:a", "aac"}));
    const std::string filler = platform::path_join(disk.at, "enchimento");

    const auto selection = [](const std::string& of, double start, double end) {
        const std::string path = test::path_args(of);
        return path.substr(0, path.size() - 1) + ",\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(end) +
               R"(,"volumes":[1],"tracks":1)";
    };
    const std::string trim_full = std::string(kTrimFailedWhat) + ": disco cheio";
    // The rooms left, as parts of the file's size when whole: 0 is a disk full from the start, 1 one
    // page short at the file's end.
    const std::vector<double> ends = {0, 1};
    struct Case {
        const char* name;
        const char* command;
        std::string args;
        std::string answer;
        std::vector<double> rooms;
    } cases[] = {
        {"cut", "clip_trim", selection(clip, 0, 5) + "}", trim_full, ends},
        {"export", "clip_share", selection(clip, 0, 5) + R"(,"targetMb":0})", std::string(kShareFailedWhat) + ": disco cheio",
         ends},
        {"Matroska cut after its key frame", "clip_trim", selection(matroska, 2, 7) + "}", trim_full, {0.8, 1}},
        {"whole Matroska clip", "clip_trim", selection(matroska, 0, 10) + "}", trim_full, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Its size when whole, on a free disk.
        (void)platform::remove_file(filler);
        auto seen = call_and_wait(bench, c.command, c.args);
        ASSERT_TRUE(seen.ok) << seen.text;
        const auto whole = json::parse_value(seen.text);
        ASSERT_TRUE(whole.ok()) << seen.text;
        const std::uint64_t bytes = platform::file_size(whole->string()).value_or(0);
        ASSERT_GT(bytes, 100'000u);
        ASSERT_TRUE(platform::remove_file(whole->string()));
        for (const double room : c.rooms) {
            SCOPED_TRACE("room " + std::to_string(room));
            (void)platform::remove_file(filler);
            disk.fill_leaving(room == 0   ? 64 * 1024
                              : room == 1 ? bytes - 4096
                                          : static_cast<std::uint64_t>(static_cast<double>(bytes) * room));
            seen = call_and_wait(bench, c.command, c.args);
            EXPECT_FALSE(seen.ok);
            EXPECT_EQ(seen.text, c.answer);
            EXPECT_EQ(platform::list_folder(platform::path_parent(clip))->size(), 2u) << "only the clips";
            EXPECT_TRUE(platform::list_folder(bench.in_clips({".share"}))->empty());
        }
    }
    EXPECT_TRUE(test::log_has("compartilhar falhou (" + clip + "): disco cheio"));
}

// A thumbnail that meets a full clips disk says so as the cuts and track previews do, whether the disk
// took nothing or part of the picture, and leaves no file that a later request would serve.
TEST(CommandFailures, AThumbnailOnAFullDiskSaysTheDiskIsFull) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    SmallDisk disk(bench.clips_dir(), "8m");
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount a small file system";
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    // A picture of noise: its thumbnail holds tens of kilobytes.
    ASSERT_NO_FATAL_FAILURE(make_clip(clip, {"-f", "lavfi", "-i", "testsrc2=s=640x480:r=10:d=2,noise=alls=60:allf=t",
                                             "-c:v", "libx264", "-preset", "ultrafast"}));
    const std::string args = test::path_args(clip);
    // Made once on a free disk, for its size and folder.
    auto seen = call_and_wait(bench, "clip_thumb", args);
    ASSERT_TRUE(seen.ok) << seen.text;
    const auto made = json::parse_value(seen.text);
    ASSERT_TRUE(made.ok()) << seen.text;
    const std::string thumb = made->string();
    const std::uint64_t bytes = platform::file_size(thumb).value_or(0);
    ASSERT_GT(bytes, 16'384u);
    const std::string filler = platform::path_join(disk.at, "enchimento");
    for (const std::uint64_t room : {std::uint64_t{0}, bytes / 2}) {
        SCOPED_TRACE("room " + std::to_string(room));
        ASSERT_TRUE(platform::remove_file(thumb));
        (void)platform::remove_file(filler);
        disk.fill_leaving(room);
        seen = call_and_wait(bench, "clip_thumb", args);
        EXPECT_FALSE(seen.ok);
        EXPECT_EQ(seen.text, std::string(kThumbFailedWhat) + ": disco cheio");
        EXPECT_TRUE(platform::list_folder(platform::path_parent(thumb))->empty());
        // Room again: the thumbnail is made.
        (void)platform::remove_file(filler);
        seen = call_and_wait(bench, "clip_thumb", args);
        ASSERT_TRUE(seen.ok) << seen.text;
    }
}

// FFmpeg 5 ends with code 0 when the disk fills as it writes a preview's index at its end: a file
// no player reads. The disk fills in the first track's preview, or in the second's after a whole first.
TEST(CommandFailures, TrackPreviewsOnAFullDiskSayTheDiskIsFullAndLeaveNoUnplayableFile) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    SmallDisk disk(bench.clips_dir(), "8m");
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount a small file system";
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    // Two tracks of about 90 kB each in their previews.
    ASSERT_NO_FATAL_FAILURE(make_clip(clip, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=10", "-f", "lavfi", "-i",
                                             "sine=f=440:d=10", "-f", "lavfi", "-i", "sine=f=660:d=10", "-map", "0", "-map", "1",
                                             "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
    const std::string tracks = bench.in_clips({".tracks", "v3"});
    const std::string filler = platform::path_join(disk.at, "enchimento");
    std::string args = test::path_args(clip);
    args.pop_back();
    args += R"(,"count":2})";

    struct Case {
        const char* name;
        std::uint64_t room;
    } cases[] = {{"first track cut short", 40 * 1024}, {"second track cut short", 136 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tracks);
        (void)platform::remove_file(filler);
        disk.fill_leaving(c.room);
        auto seen = call_and_wait(bench, "clip_tracks", args);
        EXPECT_FALSE(seen.ok) << seen.text;
        EXPECT_EQ(seen.text, std::string(kTracksFailedWhat) + ": disco cheio");
        // The whole first preview may stay; nothing that does not play, and no temporary file.
        for (const auto& e : platform::list_folder(tracks).value_or(std::vector<platform::FolderEntry>{})) {
            const auto probed = probe_clip(platform::path_join(tracks, e.name));
            EXPECT_TRUE(e.name.ends_with(".a0.m4a") && probed && probed->duration > 9.5) << e.name;
        }
    }
}

}  // namespace
}  // namespace mv
