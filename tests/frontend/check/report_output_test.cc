// The text and JSON forms of the health report.

#include "frontend/check/report_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

check::HealthReport twoProblems() {
    check::HealthReport report;
    report.store = "/etc/tarvo/registry.reg";
    report.repository = "/opt/tarvo/admin/repository";
    report.problems = {
        {check::kind::kInfo, "The file /x/info is wrong: restore it.", "/x/info"},
        {check::kind::kKeyFileUnreadable, "/x/keys/a\nb\x7f\xff is no key: move it.",
         "/x/keys/a\nb\x7f\xff"},
        {check::kind::kLockHeld, "Held: wait.", ""},
    };
    return report;
}

TEST(ReportOutput, TextIsOneLinePerProblemAndNothingWhenHealthy) {
    // A report without problems renders as an empty string, not as a blank line.
    EXPECT_EQ(check::renderText(check::HealthReport()), "");
    // Each problem is one line, "kind: text". Bytes that are control or not UTF-8 are written as
    // \x with two uppercase hex digits: the newline becomes \x0A, 0x7F becomes \x7F, 0xFF becomes
    // \xFF.
    EXPECT_EQ(check::renderText(twoProblems()),
              "info: The file /x/info is wrong: restore it.\n"
              "key-file-unreadable: /x/keys/a\\x0Ab\\x7F\\xFF is no key: move it.\n"
              "lock-held: Held: wait.\n");
}

TEST(ReportOutput, JsonHoldsEveryFieldAndSurvivesBytesThatAreNotUtf8) {
    const json report = json::parse(check::renderJson(twoProblems()));
    EXPECT_EQ(report["healthy"], false);
    EXPECT_EQ(report["store"], "/etc/tarvo/registry.reg");
    EXPECT_EQ(report["repository"], "/opt/tarvo/admin/repository");
    ASSERT_EQ(report["problems"].size(), 3u);
    EXPECT_EQ(report["problems"][0], json({{"kind", "info"},
                                           {"text", "The file /x/info is wrong: restore it."},
                                           {"path", "/x/info"}}));
    // The newline and 0x7F are valid UTF-8 and pass through; the lone 0xFF is replaced by the
    // three bytes of U+FFFD, so the JSON still parses.
    EXPECT_EQ(report["problems"][1]["path"], "/x/keys/a\nb\x7f\xef\xbf\xbd");
    // An empty path is written as null rather than "".
    EXPECT_TRUE(report["problems"][2]["path"].is_null());
}

TEST(ReportOutput, AHealthyJsonReportHasAnEmptyListAndNullsWhereNothingIsKnown) {
    check::HealthReport report;
    report.store = "/etc/tarvo/registry.reg";
    const std::string text = check::renderJson(report);
    // The JSON text ends with a newline.
    EXPECT_EQ(text.back(), '\n');
    const json parsed = json::parse(text);
    // healthy is true because the problem list is empty; the repository that was never set is
    // null.
    EXPECT_EQ(parsed["healthy"], true);
    EXPECT_TRUE(parsed["repository"].is_null());
    EXPECT_EQ(parsed["problems"], json::array());
}

}  // namespace
