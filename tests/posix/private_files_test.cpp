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

}  // namespace
}  // namespace mv
