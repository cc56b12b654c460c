/*
 * Checks that eventPriority maps log levels to syslog priorities and that executableName yields
 * the test binary's file name.
 */
#include "runtime/event_log.h"

#include <gtest/gtest.h>
#include <syslog.h>

TEST(EventLogTest, PriorityPerLevel) {
    // Level 0 maps to info, 1 to warning, 2 to notice; everything else, negatives included, maps
    // to err.
    const std::pair<int, int> cases[] = {{0, LOG_INFO}, {1, LOG_WARNING}, {2, LOG_NOTICE},
                                         {3, LOG_ERR},  {4, LOG_ERR},     {5, LOG_ERR},
                                         {7, LOG_ERR},  {-1, LOG_ERR}};
    for (const auto& [level, priority] : cases) {
        EXPECT_EQ(eventPriority(level), priority) << level;
    }
}

TEST(EventLogTest, IdentityIsTheExecutableFileName) {
    EXPECT_EQ(executableName(), "runtime_tests");
}
