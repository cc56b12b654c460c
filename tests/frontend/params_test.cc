/*
 * Tests Params, which turns argv into ordered name/value entries by splitting each argument at its
 * first "=", then checks them against required and optional name lists, formats a listing of those
 * lists, and answers get and has lookups. Every case builds an Argv, so Params receives the same
 * null-terminated argc/argv pair that main() would. Failures surface as vexceptions: the message
 * carries the violation, and a single context record names the method that raised it.
 */
#include "frontend/params.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "runtime/vexception.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Copies the entries into a plain vector before params and argv are destroyed. One EXPECT_EQ can
// then compare both the contents and the iteration order.
Entries entriesOf(std::initializer_list<std::string> args) {
    Argv argv(args);
    Params params(argv.argc(), argv.argv());
    return Entries(params.entries().begin(), params.entries().end());
}

TEST(ParamsConstruction, SplitsAtTheFirstEqualsSign) {
    struct Case {
        std::initializer_list<std::string> args;
        Entries expected;
    };
    // A later argument with the same name replaces the earlier value, so "x=1" then "x" leaves x
    // with an empty value. A missing "=" and a trailing "=" both give an empty value, and "=value"
    // gives an empty name. Iteration is sorted, so "--x", "--a", "b", "-z" come back as "--a",
    // "--x", "-z", "b", because '-' sorts below the letters.
    const Case cases[] = {
        {{}, {}},
        {{"a=b=c"}, {{"a", "b=c"}}},
        {{"--source-file=a", "--source-file=b"}, {{"--source-file", "b"}}},
        {{"x=1", "x"}, {{"x", ""}}},
        {{"--cleanup"}, {{"--cleanup", ""}}},
        {{"--cleanup="}, {{"--cleanup", ""}}},
        {{"=value"}, {{"", "value"}}},
        {{""}, {{"", ""}}},
        // Quotes, dashes and case are left alone.
        {{"--source-file='key'"}, {{"--source-file", "'key'"}}},
        {{"--A=1", "--a=2", "a=3"}, {{"--A", "1"}, {"--a", "2"}, {"a", "3"}}},
        {{"--x=1", "--a=2", "b", "-z"}, {{"--a", "2"}, {"--x", "1"}, {"-z", ""}, {"b", ""}}},
        {{"--file=C:\\keys\\k y.xml"}, {{"--file", "C:\\keys\\k y.xml"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entriesOf(c.args), c.expected);
    }
}

TEST(ParamsConstruction, IteratesInUtf16Order) {
    // U+1F600 (UTF-16 D83D DE00) sorts before U+FF01 in UTF-16, after it in UTF-8.
    EXPECT_EQ(entriesOf({"\xEF\xBC\x81=1", "\xF0\x9F\x98\x80=2"}),
              (Entries{{"\xF0\x9F\x98\x80", "2"}, {"\xEF\xBC\x81", "1"}}));
}

TEST(ParamsListing, FormatsRequiredThenOptionalNames) {
    struct Case {
        Params::NameList required;
        Params::NameList optional;
        std::string expected;
    };
    // Empty lists give an empty string. Otherwise a header line is followed by one
    // four-space-indented line per name, with the required names first and the optional ones in
    // brackets, each list in its given order and no trailing newline.
    const Case cases[] = {
        {{}, {}, ""},
        {{"--source-file"},
         {"--nobackup", "--cleanup"},
         "Possible parameters:\n    --source-file\n    [--nobackup]\n    [--cleanup]"},
        {{"--a", "--b"}, {}, "Possible parameters:\n    --a\n    --b"},
        {{}, {"--key-file"}, "Possible parameters:\n    [--key-file]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Params::listing(c.required, c.optional), c.expected);
    }
}

// These are the install command's names. kInstallListing is exactly what listing() returns for
// "--source-file" plus these, and it is the text appended to install's missing-parameter message.
const Params::NameList kInstallOptional = {"--nobackup", "--cleanup", "--norestart", "--noevent"};
const std::string kInstallListing =
    "Possible parameters:\n    --source-file\n    [--nobackup]\n    [--cleanup]\n"
    "    [--norestart]\n    [--noevent]";

struct CheckCase {
    const char* name;
    std::initializer_list<std::string> args;
    Params::NameList required;
    Params::NameList optional;
    // An empty error means check() must return normally. Anything else is the exact message the
    // thrown vexception must carry.
    std::string error;  // empty: accepted
};

// Required names are checked first, in list order, so a missing one is reported even when an
// unexpected name is also present. Unexpected names are reported in map order ("--a" before
// "--x"). The message is the violation plus ". " and the listing, so with both lists empty it ends
// in a bare trailing space. "--internal-package-name" is accepted under any lists, but only on an
// exact, case-sensitive match. Values are never checked: "--cleanup=yes" passes as the flag.
const CheckCase kCheckCases[] = {
    {"install without parameters",
     {},
     {"--source-file"},
     kInstallOptional,
     "Missing required parameter --source-file. " + kInstallListing},
    {"install with everything",
     {"--source-file=k", "--nobackup", "--cleanup=yes", "--norestart", "--noevent"},
     {"--source-file"},
     kInstallOptional,
     ""},
    {"missing is reported before unexpected",
     {"--bogus"},
     {"--source-file"},
     kInstallOptional,
     "Missing required parameter --source-file. " + kInstallListing},
    {"first missing in list order",
     {},
     {"--b", "--a"},
     {},
     "Missing required parameter --b. Possible parameters:\n    --b\n    --a"},
    {"names are case-sensitive",
     {"--Source-File=k"},
     {"--source-file"},
     {},
     "Missing required parameter --source-file. Possible parameters:\n    --source-file"},
    {"unexpected first in map order",
     {"--x=1", "--a=2"},
     {},
     {"--key-file"},
     "Unexpected parameter --a. Possible parameters:\n    [--key-file]"},
    {"unexpected with empty lists", {"x"}, {}, {}, "Unexpected parameter x. "},
    {"empty name is unexpected",
     {"=v"},
     {},
     {"--key-file"},
     "Unexpected parameter . Possible parameters:\n    [--key-file]"},
    {"internal package name everywhere", {"--internal-package-name=pkg"}, {}, {}, ""},
    {"internal package name with others",
     {"--internal-package-name", "--source-file=k"},
     {"--source-file"},
     kInstallOptional,
     ""},
    {"internal package name only exactly",
     {"--internal-package-name2=x"},
     {},
     {},
     "Unexpected parameter --internal-package-name2. "},
    {"internal package name case-sensitive",
     {"--INTERNAL-PACKAGE-NAME"},
     {},
     {},
     "Unexpected parameter --INTERNAL-PACKAGE-NAME. "},
    {"nothing given, nothing asked", {}, {}, {}, ""},
};

TEST(ParamsCheck, ReportsTheFirstViolation) {
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        Argv argv(c.args);
        Params params(argv.argc(), argv.argv());
        // If check() returns for a case that expects an error, the EXPECT_EQ fails with
        // "accepted". If it throws for a case that expects acceptance, the message is compared
        // against "" and fails.
        try {
            params.check(c.required, c.optional);
            EXPECT_EQ(c.error, "") << "accepted";
        } catch (const vexception& e) {
            EXPECT_EQ(e.message(), c.error);
            // A failing ASSERT returns from the whole test, so the cases after it go unchecked. It
            // does guard the [0] accesses below.
            ASSERT_EQ(e.context().size(), 1u);
            EXPECT_EQ(e.context()[0].label, "Params::check");
            EXPECT_EQ(e.context()[0].text, "");
        }
    }
}

TEST(ParamsAccess, GetAndHas) {
    // get() yields the last value given for a name. A name with an empty value still counts for
    // has(), and has() matches names case-sensitively.
    Argv argv{"--cleanup=yes", "--empty=", "--source-file=a", "--source-file=b"};
    Params params(argv.argc(), argv.argv());
    EXPECT_EQ(params.get("--source-file"), "b");
    EXPECT_EQ(params.get("--empty"), "");
    EXPECT_TRUE(params.has("--cleanup"));
    EXPECT_TRUE(params.has("--empty"));
    EXPECT_FALSE(params.has("--Cleanup"));
    EXPECT_FALSE(params.has("--key-file"));
}

TEST(ParamsAccess, GetOfAnAbsentNameReportsItWithoutListing) {
    // Passing a zero count with a null array gives no entries. The absent name is reported with no
    // listing, so the message ends right after ". ", and the context label is
    // reportMissingParameter rather than get.
    Params params(0, nullptr);
    try {
        params.get("--key-file");
        FAIL() << "get returned";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(), "Missing required parameter --key-file. ");
        ASSERT_EQ(e.context().size(), 1u);
        EXPECT_EQ(e.context()[0].label, "Params::reportMissingParameter");
    }
}

TEST(ParamsAccess, ReportMissingParameterListsTheNames) {
    try {
        // reportMissingParameter is static and never returns in these cases. Unlike the path
        // through get(), it appends the listing of the lists it is given.
        Params::reportMissingParameter("--key-file", {"--key-file"}, {"--norestart"});
        FAIL() << "reportMissingParameter returned";
    } catch (const vexception& e) {
        EXPECT_EQ(e.message(),
                  "Missing required parameter --key-file. Possible parameters:\n"
                  "    --key-file\n    [--norestart]");
        ASSERT_EQ(e.context().size(), 1u);
        EXPECT_EQ(e.context()[0].label, "Params::reportMissingParameter");
    }
}

}  // namespace
