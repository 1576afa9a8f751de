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

// Whatever the load reads or copies (settings.json, its backup, the copy of a damaged file) may be an
// entry that would block or never end: the start goes on with a clear line in the log.
TEST(PrivateFiles, SettingsThatAreNoRegularFileGiveTheDefaults) {
    using Place = void (*)(const std::string& path);
    const Place fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    const Place zero = [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); };
    const Place null = [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); };
    const Place too_large = [](const std::string& path) {
        // Valid JSON all through: only its size makes it unreadable.
        test::write_text(path, "{\"general\":{}" + std::string(kSettingsFileLimit, ' ') + "}");
    };
    struct Case {
        const char* name;
        const char* companion;  // where the odd entry goes: "" for settings.json itself
        Place place;
        bool damaged_main;      // settings.json holds a file that does not decode
        const char* logged;
    };
    const Case cases[] = {
        {"fifo", "", fifo, false, "] settings ilegível ("},
        {"link to /dev/zero", "", zero, false, "] settings ilegível ("},
        {"larger than the cap", "", too_large, false, "] settings ilegível ("},
        {"damaged file, fifo for a backup", ".bak", fifo, true, "] settings corrompido ("},
        {"damaged file, backup a link to /dev/zero", ".bak", zero, true, "] settings corrompido ("},
        {"damaged file, fifo at the copy's name", ".corrupt", fifo, true, "] cópia para settings.json.corrupt falhou ("},
        {"damaged file, copy's name a link to /dev/null", ".corrupt", null, true,
         "] cópia para settings.json.corrupt falhou ("},
    };
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
        if (c.damaged_main) test::write_text(settings_path(), "{\"recording\":");
        c.place(settings_path() + c.companion);

        // Run on a thread of its own, so that a read that blocks fails the test instead of hanging it.
        auto promise = std::make_shared<std::promise<Settings>>();
        auto loading = promise->get_future();
        std::thread([promise] { promise->set_value(load_settings()); }).detach();
        ASSERT_EQ(loading.wait_for(20s), std::future_status::ready) << c.name;
        EXPECT_EQ(loading.get(), default_settings()) << c.name;
        EXPECT_TRUE(test::log_has(c.logged)) << c.name;
        EXPECT_TRUE(test::log_has("); usando padrões\n")) << c.name;
    }
}

// An entry that is no regular file at settings.json or at the write's other names (its temporary file,
// its backup) never blocks a save: the write moves it aside, as it is, and puts a file at settings.json,
// on the first save and every one after, with or without a load first.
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
        for (const char* companion : {"", ".tmp", ".bak"}) {
            for (const bool loaded_first : {false, true}) {
                const std::string trace = std::string(c.name) + " at settings.json" + companion +
                                          (loaded_first ? ", loaded first" : "");
                test::ScopedAppEnv env;
                ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
                // A damaged settings.json beside an odd backup: the load turns to the backup.
                if (std::string(companion) == ".bak") test::write_text(settings_path(), "{");
                const std::string odd = settings_path() + companion;
                c.place(odd);
                if (loaded_first) {
                    ASSERT_EQ(load_settings(), default_settings()) << trace;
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
                ASSERT_EQ(saving.wait_for(20s), std::future_status::ready) << trace;
                const auto [first, second] = saving.get();
                EXPECT_TRUE(first.ok()) << trace << ": " << (first ? "" : first.error());
                EXPECT_TRUE(second.ok()) << trace << ": " << (second ? "" : second.error());

                struct stat st {};
                ASSERT_EQ(::lstat(settings_path().c_str(), &st), 0) << trace;
                EXPECT_TRUE(S_ISREG(st.st_mode)) << trace;
                EXPECT_EQ(st.st_mode & 07777, 0600u) << trace;
                EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(default_settings())) << trace;
                ASSERT_EQ(::lstat((odd + ".corrupt.1").c_str(), &st), 0) << trace;
                EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << trace;
                EXPECT_NE(::lstat((settings_path() + ".tmp").c_str(), &st), 0) << trace;
                EXPECT_NE(::lstat((settings_path() + ".bak").c_str(), &st), 0) << trace;
                const std::string name = platform::path_file_name(odd);
                EXPECT_TRUE(test::log_has("] " + name + " não era um arquivo; movido para " + name + ".corrupt.1\n"))
                    << trace;
                EXPECT_EQ(load_settings(), default_settings()) << trace;
            }
        }
    }
}

}  // namespace
}  // namespace mv
