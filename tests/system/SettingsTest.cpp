#include "system/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace QuorixSDK {
namespace {

bool holdInitialValues()
{
    return !IsInitialised() && CreateLogFile() && LoggingEnabled() && LoggingLevel() == 0 &&
           !AllowDataLogging() && !SerialLoopbackTesting();
}

// Other tests of this program change the switches, so the values a process
// starts with are checked in a freshly started copy of it.
TEST(SettingsDeathTest, ProcessStartsWithTheInitialValues)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the child process exits at once
    EXPECT_EXIT(std::exit(holdInitialValues() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(Settings, ResetRestoresTheInitialValues)
{
    SetInitialised(true);
    SetCreateLogFile(false);
    SetLoggingEnabled(false);
    SetLoggingLevel(2);
    SetAllowDataLogging(true);
    SetSerialLoopbackTesting(true);
    EXPECT_FALSE(holdInitialValues());
    ResetSettings();
    EXPECT_TRUE(holdInitialValues());
}

TEST(Settings, LoggingLevelAboveThreeBecomesThree)
{
    struct Case
    {
        uint32_t set;
        uint32_t read;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 3}, {7, 3}, {0xFFFFFFFFu, 3}};
    for (const Case& c : cases) {
        SetLoggingLevel(c.set);
        EXPECT_EQ(c.read, LoggingLevel()) << c.set;
    }
    ResetSettings();
}

} // namespace
} // namespace QuorixSDK
