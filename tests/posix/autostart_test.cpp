/*
 * Tests the autostart entry on the Linux host. The command quotes only the program path, with each
 * argument after it joined by single spaces. Enabling writes that command as the whole text of an
 * "autostart" file inside the entry's data folder, creating the folder and its parents. Disabling
 * removes the file and also succeeds when it is already gone. The enabled check reports false,
 * without error, when the folder is missing.
 */
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

TEST(Autostart, CommandQuotesTheProgramOnly) {
    AutostartEntry entry{"Mirevolt", "/opt/Mire volt/mirevolt", {"--minimized"}, ""};
    EXPECT_EQ(autostart_command(entry), "\"/opt/Mire volt/mirevolt\" --minimized");
    // With no arguments the command ends at the closing quote, with no trailing space.
    entry.args = {};
    EXPECT_EQ(autostart_command(entry), "\"/opt/Mire volt/mirevolt\"");
    entry.args = {"-a", "-b"};
    EXPECT_EQ(autostart_command(entry), "\"/opt/Mire volt/mirevolt\" -a -b");
}

TEST(Autostart, EnableDisableRoundTrip) {
    test::TempDir dir;
    // The data folder sits two levels below the temporary folder, and neither level exists yet.
    AutostartEntry entry{"Mirevolt", "/opt/mirevolt/mirevolt", {"--minimized"}, dir.file("Local/Mirevolt")};
    const std::string file = path_join(entry.data_dir, "autostart");

    auto before = autostart_is_enabled(entry);
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_FALSE(*before) << "a data folder that does not exist yet means not enabled";
    EXPECT_TRUE(autostart_disable(entry).ok()) << "absent already is success";

    ASSERT_TRUE(autostart_enable(entry).ok()) << "creates the data folder with its parents";
    EXPECT_EQ(test::read_text(file), "\"/opt/mirevolt/mirevolt\" --minimized");
    EXPECT_TRUE(autostart_is_enabled(entry).value());

    // Written again at every start: a changed program path replaces the old text entirely.
    test::write_text(file, "\"/a/much/longer/path/from/an/earlier/install/mirevolt\" --minimized");
    ASSERT_TRUE(autostart_enable(entry).ok());
    EXPECT_EQ(test::read_text(file), "\"/opt/mirevolt/mirevolt\" --minimized");

    ASSERT_TRUE(autostart_disable(entry).ok());
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(autostart_is_enabled(entry).value());
    EXPECT_TRUE(autostart_disable(entry).ok());
}

TEST(Autostart, AFileInPlaceOfTheFolderIsAnError) {
    test::TempDir dir;
    test::write_text(dir.file("Mirevolt"), "not a folder");
    AutostartEntry entry{"Mirevolt", "/opt/mirevolt/mirevolt", {"--minimized"}, dir.file("Mirevolt")};
    Status enabled = autostart_enable(entry);
    ASSERT_FALSE(enabled.ok());
    // The failure text carries the system's error in the "(os error" form.
    EXPECT_NE(enabled.error().find("(os error"), std::string::npos) << enabled.error();
    // The failed enable leaves the blocking file's text untouched.
    EXPECT_EQ(test::read_text(dir.file("Mirevolt")), "not a folder");
    EXPECT_FALSE(autostart_is_enabled(entry).value());
}

}  // namespace
}  // namespace mv::platform
