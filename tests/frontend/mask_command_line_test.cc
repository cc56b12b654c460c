#include "frontend/mask_command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MaskCase {
    std::string line;
    std::string expected;
};

const MaskCase kMaskCases[] = {
    {"corvent --fetch", "corvent --fetch"},
    {"corvent --install --source-file=/tmp/k", "corvent --install \"--source-file=/tmp/k\""},
    {"corvent a=b=c", "corvent \"a=b=c\""},
    // Every value behind a secret name becomes "*", one per "=".
    {"corvent --db-password=x=y", "corvent \"--db-password=*=*\""},
    {"corvent --pwd=secret", "corvent \"--pwd=*\""},
    {"corvent --password==x", "corvent \"--password=*\""},
    {"corvent \"--password=a b\"", "corvent \"--password=*\""},
    {"corvent --password-file=/etc/x", "corvent \"--password-file=*\""},
    {"corvent =--password=x", "corvent \"--password=*\""},
    // The test is case-sensitive.
    {"corvent PWD=secret", "corvent \"PWD=secret\""},
    {"corvent --Password=secret", "corvent \"--Password=secret\""},
    // A secret name without a value loses its "=".
    {"corvent --password", "corvent --password"},
    {"corvent --password=", "corvent --password"},
    // The name is quoted on its own, then the whole again.
    {"corvent \"my password=a\"", "corvent \"\\\"my password\\\"=*\""},
    // Re-quoting keeps what the splitting rules gave.
    {"corvent   --fetch  \t", "corvent --fetch"},
    {"\"/opt/my tools/corvent\" --fetch", "\"/opt/my tools/corvent\" --fetch"},
    {"corvent \"\" x", "corvent \"\" x"},
    {"corvent a\\\"b", "corvent \"a\\\"b\""},
    {"corvent \"C:\\key dir\\\\\"", "corvent \"C:\\key dir\\\\\""},
    {"", "\"\""},
};

TEST(MaskCommandLine, HidesSecretValuesAndQuotesEveryArgument) {
    for (const MaskCase& c : kMaskCases) {
        EXPECT_EQ(maskCommandLine(c.line), c.expected) << "line: [" << c.line << "]";
    }
}

}  // namespace
