/*
 * Tests the processor share computed from two CPU samples, and the get_stats command, which
 * answers four numbers and stores the sample it took.
 */
#include <gtest/gtest.h>

#include "json/value.h"
#include "stats/stats.h"
#include "support/command_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

TEST(Stats, ProcessorShareBetweenTwoSamples) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    struct Case {
        const char* what;
        std::optional<CpuSample> previous;
        CpuSample now;
        unsigned processors;
        double percent;
    };
    // A busy time of 10,000,000 over one second on 8 processors gives 12.5, so one processor fully
    // busy adds 10,000,000 per second. With 1 processor, 20,000 in 1 ms would be 200%, and it is
    // capped at 100. With no previous sample, no elapsed time, or either counter going back, the
    // share is 0. Zero processors counts as one: 5,000,000 in a second gives 50.
    const Case cases[] = {
        {"first call", std::nullopt, {t0, 5'000'000}, 8, 0},
        {"one busy processor of eight", CpuSample{t0, 0}, {t0 + 1s, 10'000'000}, 8, 12.5},
        {"idle", CpuSample{t0, 7}, {t0 + 2s, 7}, 4, 0},
        {"rounding above 100", CpuSample{t0, 0}, {t0 + 1ms, 20'000}, 1, 100},
        {"same tick", CpuSample{t0, 0}, {t0, 10}, 2, 0},
        {"clock went back", CpuSample{t0, 0}, {t0 - 1s, 10}, 2, 0},
        {"time counter went back", CpuSample{t0, 100}, {t0 + 1s, 50}, 2, 0},
        {"no processor reported", CpuSample{t0, 0}, {t0 + 1s, 5'000'000}, 0, 50},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(cpu_percent_between(c.previous, c.now, c.processors), c.percent) << c.what;
    }
}

TEST(Stats, GetStatsAnswersTheFourFiguresAndKeepsTheSample) {
    test::CommandBench bench;
    auto seen = bench.call("get_stats");
    ASSERT_TRUE(seen.ok) << seen.text;
    auto value = json::parse_value(seen.text);
    ASSERT_TRUE(value.ok()) << seen.text;
    std::vector<std::string> keys;
    for (const auto& [key, v] : value->members()) {
        keys.push_back(key);
        EXPECT_EQ(v.kind(), json::Value::Kind::number) << key;
    }
    EXPECT_TRUE(seen.text.starts_with(R"({"ram_mb":)")) << seen.text;
    // The first call has no previous sample, so cpu_percent is 0, written as 0.0.
    EXPECT_NE(seen.text.find(R"(,"cpu_percent":0.0,"disk_free_gb":)"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find(R"(,"disk_total_gb":)"), std::string::npos) << seen.text;
    EXPECT_GT(value->find("ram_mb")->number().f, 0.0);
    EXPECT_GT(value->find("disk_total_gb")->number().f, 0.0);
    // The sample is kept so the next get_stats can compute a share.
    EXPECT_TRUE(bench.state().cpu_sample.copy().has_value());
}

}  // namespace
}  // namespace mv
