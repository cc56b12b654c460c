// The parameters of "--check": refused before anything is looked at.

#include "frontend/check/check_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/params.h"
#include "runtime/vexception.h"

namespace {

std::string errorOf(const std::vector<const char*>& arguments) {
    const Params params(static_cast<int>(arguments.size()), arguments.data());
    try {
        runCheck(params);
    } catch (const vexception& error) {
        return error.message();
    }
    return "(no error)";
}

TEST(CheckCommand, RefusesBadParameters) {
    const struct {
        std::vector<const char*> arguments;
        std::string message;
    } kCases[] = {
        {{"--format=xml"}, "Invalid value 'xml' of --format: text or json"},
        {{"--format"}, "Invalid value '' of --format: text or json"},
        {{"--format=JSON"}, "Invalid value 'JSON' of --format: text or json"},
        {{"--expires-within=-1"},
         "Invalid value '-1' of --expires-within: a number of days, 0 or more"},
        {{"--expires-within="},
         "Invalid value '' of --expires-within: a number of days, 0 or more"},
        {{"--expires-within=3d"},
         "Invalid value '3d' of --expires-within: a number of days, 0 or more"},
        {{"--expires-within=1234567890"},
         "Invalid value '1234567890' of --expires-within: a number of days, 0 or more"},
        {{"--source-file=x"},
         "Unexpected parameter --source-file. Possible parameters:\n    [--format]\n    "
         "[--expires-within]"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(errorOf(c.arguments), c.message) << c.arguments.front();
    }
}

}  // namespace
