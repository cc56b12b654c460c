/*
 * Checks the debug-log line layout, the per-name and per-day file name, and how LogFile reads its
 * own on/off switch and the product's log folder. Each test writes its configuration through
 * ScratchProduct before building the LogFile, because the constructor reads the configuration.
 */
#include "runtime/log_file.h"

#include <gtest/gtest.h>

#include "runtime/vexception.h"
#include "support/config_store.h"

using test_support::dwordValue;
using test_support::ScratchProduct;

TEST(LogFileTest, LineLayout) {
    struct Case {
        LogTime when;
        long pid, tid;
        const char* level;
        const char* text;
        const char* expected;
    };
    // Layout is "YYYY/MM/DD HH:MM:SS.mmm pid tid Level: text" plus CRLF, with milliseconds
    // zero-padded to three digits (42 becomes .042). Line feeds and tabs in the text pass through
    // unchanged; other control and formatting characters are written as escapes.
    const Case cases[] = {
        {{2024, 1, 31, 9, 5, 7, 42},
         1234,
         1240,
         "Error",
         "text",
         "2024/01/31 09:05:07.042 1234 1240 Error: text\r\n"},
        {{1999, 12, 1, 23, 59, 59, 999},
         1,
         2,
         "Unknown level",
         "",
         "1999/12/01 23:59:59.999 1 2 Unknown level: \r\n"},
        {{2024, 2, 29, 0, 0, 0, 0},
         77,
         77,
         "Info",
         "a\nb",
         "2024/02/29 00:00:00.000 77 77 Info: a\nb\r\n"},
        // Text from a key or a file name in a message cannot act on the
        // terminal that shows the log, nor end the line early.
        {{2024, 2, 29, 0, 0, 0, 0},
         77,
         77,
         "Error",
         "Invalid key ID \"A\x1b]0;x\x07\r\xc2\x9b\xe2\x80\xae\xff\"\n   at\tx",
         "2024/02/29 00:00:00.000 77 77 Error: Invalid key ID "
         "\"A\\x1B]0;x\\x07\\x0D\\u009B\\u202E\\xFF\"\n   at\tx\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatLogLine(c.when, c.pid, c.tid, c.level, c.text), c.expected);
    }
}

TEST(LogFileTest, OneFilePerNameAndDay) {
    EXPECT_EQ(logFileName("debug", {2024, 1, 31, 9, 5, 7, 42}), "tarvolog_debug20240131.log");
    // The year is padded to four digits: 987 gives 0987, so the name reads x09871203.
    EXPECT_EQ(logFileName("x", {987, 12, 3, 0, 0, 0, 0}), "tarvolog_x09871203.log");
}

TEST(LogFileTest, ReadsItsOwnSwitchAndTheProductLogFolder) {
    // "log_<name>_enabled" = 0 switches that one log off; the mutex name is built from the log
    // name as well.
    ScratchProduct product({dwordValue("log_audit_enabled", 0)});
    LogFile audit("audit");
    EXPECT_FALSE(audit.enabled());
    EXPECT_EQ(audit.mutexName(), "tarvolog_audit_mutex");

    LogFile debug("debug");  // no switch: on
    EXPECT_TRUE(debug.enabled());
    EXPECT_EQ(debug.directory(), product.root() + "/admin/logs");
    EXPECT_EQ(debug.mutexName(), "tarvolog_debug_mutex");
}

TEST(LogFileTest, SwitchedOffLogNeedsNoProductRoot) {
    // The configuration holds the switch but no product root; a disabled log is built without
    // looking the root up.
    ScratchProduct product({dwordValue("log_debug_enabled", 0)}, false);
    EXPECT_FALSE(LogFile("debug").enabled());
    // With the switch gone the log is on, and it needs the root that is missing, so construction
    // throws.
    product.writeConfig({}, false);
    EXPECT_THROW(LogFile("debug"), vexception);
}
