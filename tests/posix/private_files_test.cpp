// The program's files on Linux: private to their owner, and a settings file that is no regular file
// (a FIFO, a link to a device, something huge) read as an unreadable one, never blocking the start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "log.h"
#include "platform/fs.h"
#include "settings/settings_encode.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sets the process's umask for the scope: the modes must not depend on the one the user runs with.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(PrivateFiles, LogAndSettingsAre0600InFolders0700) {
    ScopedUmask open_umask(0);
    test::ScopedAppEnv env;
    log_line("token abc");
    ASSERT_TRUE(write_settings_file(default_settings()));
    ASSERT_TRUE(platform::copy_file(settings_path(), settings_path() + ".copy"));

    const std::string files[] = {log_path(), settings_path(), settings_path() + ".copy"};
    for (const std::string& file : files) EXPECT_EQ(mode_of(file), 0600u) << file;
    const std::string folders[] = {env.localappdata(), app_data_dir(), log_dir(), env.appdata(),
                                   platform::path_parent(settings_path())};
    for (const std::string& folder : folders) EXPECT_EQ(mode_of(folder), 0700u) << folder;
}

TEST(PrivateFiles, SettingsThatAreNoRegularFileGiveTheDefaults) {
    struct Case {
        const char* name;
        void (*place)(const std::string& path);
    };
    const Case cases[] = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
        {"larger than the cap",
         [](const std::string& path) {
             // Valid JSON all through: only its size makes it unreadable.
             test::write_text(path, "{\"general\":{}" + std::string(kSettingsFileLimit, ' ') + "}");
         }},
    };
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
        c.place(settings_path());

        // Run on a thread of its own, so that a read that blocks fails the test instead of hanging it.
        auto promise = std::make_shared<std::promise<Settings>>();
        auto loading = promise->get_future();
        std::thread([promise] { promise->set_value(load_settings()); }).detach();
        ASSERT_EQ(loading.wait_for(20s), std::future_status::ready) << c.name;
        EXPECT_EQ(loading.get(), default_settings()) << c.name;
        EXPECT_TRUE(test::log_has("] settings ilegível (")) << c.name;
        EXPECT_TRUE(test::log_has("); usando padrões\n")) << c.name;
    }
}

// A settings.json that is no regular file never blocks a save: the write moves it aside, as it is,
// and puts a file in its place, on the first save and every one after, with or without a load first.
TEST(PrivateFiles, ASettingsEntryThatIsNoFileIsMovedAsideAndSavesWork) {
    struct Case {
        const char* name;
        void (*place)(const std::string& path);
        mode_t kind;  // of the entry moved aside, as lstat sees it
    };
    const Case cases[] = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, S_IFIFO},
        {"link to /dev/null", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); },
         S_IFLNK},
        {"link to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
         S_IFLNK},
    };
    for (const Case& c : cases) {
        for (const bool loaded_first : {false, true}) {
            test::ScopedAppEnv env;
            ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
            c.place(settings_path());
            if (loaded_first) {
                ASSERT_EQ(load_settings(), default_settings()) << c.name;
            }

            Settings changed = default_settings();
            changed.recording.fps = 30;
            // On a thread of its own, so that a write that blocks fails the test instead of hanging it.
            auto promise = std::make_shared<std::promise<std::pair<Status, Status>>>();
            auto saving = promise->get_future();
            std::thread([promise, changed] {
                Status first = write_settings_file(changed);
                Status second = write_settings_file(default_settings());
                promise->set_value({first, second});
            }).detach();
            ASSERT_EQ(saving.wait_for(20s), std::future_status::ready) << c.name;
            const auto [first, second] = saving.get();
            EXPECT_TRUE(first.ok()) << c.name << ": " << (first ? "" : first.error());
            EXPECT_TRUE(second.ok()) << c.name << ": " << (second ? "" : second.error());

            struct stat st {};
            ASSERT_EQ(::lstat(settings_path().c_str(), &st), 0) << c.name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
            EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(default_settings())) << c.name;
            ASSERT_EQ(::lstat((settings_path() + ".corrupt.1").c_str(), &st), 0) << c.name;
            EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << c.name;
            EXPECT_FALSE(platform::exists(settings_path() + ".bak")) << c.name;
            EXPECT_TRUE(test::log_has("] settings.json não era um arquivo; movido para settings.json.corrupt.1\n"))
                << c.name;
            EXPECT_EQ(load_settings(), default_settings()) << c.name;
        }
    }
}

}  // namespace
}  // namespace mv
