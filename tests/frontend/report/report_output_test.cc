/*
 * Checks that outputFormat reads --format from Params. With no argument it chooses text. With
 * several, a later valid value is accepted even after an invalid one. Any value other than exactly
 * "text" or "json" raises a vexception that quotes the value and lists both choices.
 */
#include "frontend/report/report_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/params.h"
#include "runtime/vexception.h"

namespace report {
namespace {

Params paramsOf(const std::vector<const char*>& arguments) {
    return Params(static_cast<int>(arguments.size()), arguments.data());
}

TEST(OutputFormat, TextUnlessJsonIsAskedFor) {
    EXPECT_EQ(outputFormat(paramsOf({})), OutputFormat::kText);
    EXPECT_EQ(outputFormat(paramsOf({"--format=text"})), OutputFormat::kText);
    EXPECT_EQ(outputFormat(paramsOf({"--format=json"})), OutputFormat::kJson);
    // The earlier invalid "xml" is not refused here; the later "json" is what counts.
    EXPECT_EQ(outputFormat(paramsOf({"--format=xml", "--format=json"})), OutputFormat::kJson);
}

TEST(OutputFormat, AnyOtherValueIsRefusedByName) {
    // Matching is exact: case, the empty value and surrounding spaces are all refused.
    for (const char* value : {"xml", "JSON", "", " json", "json "}) {
        const std::string argument = std::string("--format=") + value;
        try {
            outputFormat(paramsOf({argument.c_str()}));
            ADD_FAILURE() << "accepted " << argument;
        } catch (const vexception& error) {
            EXPECT_EQ(error.message(), "Invalid value \"" + std::string(value) +
                                           "\" of parameter --format. Possible values: text, json");
        }
    }
    // A bare --format has the empty value.
    EXPECT_THROW(outputFormat(paramsOf({"--format"})), vexception);
}

}  // namespace
}  // namespace report
