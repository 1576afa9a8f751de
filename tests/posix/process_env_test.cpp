/*
 * Checks that variables given in ProcessOptions::env reach a started child: added ones appear,
 * ones sharing a name replace the inherited value, and the rest pass through unchanged. child_env
 * copies the options, runs the test child's "env" command with standard output piped, reads all of
 * it, then waits up to 20 s for the exit code.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

// The child prints one variable's value as hex; exit code 3 when it is unset.
std::pair<std::optional<int>, std::string> child_env(const std::string& name, const ProcessOptions& base) {
    ProcessOptions o = base;
    o.argv = {test::built_program("mirevolt_test_child"), "env", name};
    o.stdout_pipe = true;
    auto p = start_process(o);
    if (!p) {
        ADD_FAILURE() << p.error();
        // A failed start gives no exit code and empty output, so the test's comparisons fail.
        return {};
    }
    std::string out = p->read_stdout_all();
    return {p->wait_for(std::chrono::seconds(20)), out};
}

TEST(ProcessEnv, AddedVariablesReachTheChildAndReplaceInheritedOnes) {
    test::ScopedEnv inherited("MIREVOLT_TEST_INHERITED", "herdado");
    test::ScopedEnv replaced("MIREVOLT_TEST_REPLACED", "velho");
    ProcessOptions o;
    o.env = {{"MIREVOLT_TEST_REPLACED", "n\xC3\xA3o '\"x\""}, {"MIREVOLT_TEST_ADDED", ""}};
    EXPECT_EQ(child_env("MIREVOLT_TEST_REPLACED", o).second, "6ec3a36f2027227822\n");
    // An empty value still sets the variable: exit 0 and an empty line, not the unset code 3.
    EXPECT_EQ(child_env("MIREVOLT_TEST_ADDED", o), std::make_pair(std::optional<int>(0), std::string("\n")));
    EXPECT_EQ(child_env("MIREVOLT_TEST_INHERITED", o).second, "6865726461646f\n");
    EXPECT_EQ(child_env("MIREVOLT_TEST_REPLACED", ProcessOptions{}).second, "76656c686f\n");
    EXPECT_EQ(child_env("MIREVOLT_TEST_ADDED", ProcessOptions{}).first, 3);
}

}  // namespace
}  // namespace mv::platform
