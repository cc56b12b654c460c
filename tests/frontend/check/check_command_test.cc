// The parameters of "--check": refused before anything is looked at.

#include "frontend/check/check_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/params.h"
#include "runtime/vexception.h"

namespace {

// Builds Params from the bare argument list and runs the check command, returning the message of
// the vexception it throws. When nothing is thrown it returns "(no error)", so an accepted case
// fails with a readable value.
std::string errorOf(const std::vector<const char*>& arguments) {
    const Params params(static_cast<int>(arguments.size()), arguments.data());
    try {
        runCheck(params);
    } catch (const vexception& error) {
        return error.message();
    }
    return "(no error)";
}

// The cases are a format outside "text" and "json" (case counts: "JSON" is refused), and a bare
// --format read as an empty value. They also cover --expires-within values that are negative,
// empty, not all digits or past 999999999 days, and a parameter the command does not take at all.
TEST(CheckCommand, RefusesBadParameters) {
    const struct {
        std::vector<const char*> arguments;
        std::string message;
    } kCases[] = {
        {{"--format=xml"},
         "Invalid value \"xml\" of parameter --format. Possible values: text, json"},
        {{"--format"}, "Invalid value \"\" of parameter --format. Possible values: text, json"},
        {{"--format=JSON"},
         "Invalid value \"JSON\" of parameter --format. Possible values: text, json"},
        {{"--expires-within=-1"},
         "Invalid value \"-1\" of parameter --expires-within. Possible values: a number of days "
         "from 0 to 999999999"},
        {{"--expires-within="},
         "Invalid value \"\" of parameter --expires-within. Possible values: a number of days from "
         "0 to 999999999"},
        {{"--expires-within=3d"},
         "Invalid value \"3d\" of parameter --expires-within. Possible values: a number of days "
         "from 0 to 999999999"},
        {{"--expires-within=1234567890"},
         "Invalid value \"1234567890\" of parameter --expires-within. Possible values: a number of "
         "days from 0 to 999999999"},
        {{"--source-file=x"},
         "Unexpected parameter --source-file. Possible parameters:\n    [--format]\n    "
         "[--expires-within]"},
    };
    for (const auto& c : kCases) {
        // The first argument names the failing case in the message.
        EXPECT_EQ(errorOf(c.arguments), c.message) << c.arguments.front();
    }
}

}  // namespace
