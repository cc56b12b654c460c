/*
 * Table-driven tests pin down two path helpers. normaliseRootPath turns backslashes into forward
 * slashes, merges repeated separators, drops "." segments, folds each "name/.." pair and puts a
 * device prefix back in front. combinePath joins two parts with one separator between them. Each
 * case is checked on its own, with the raw input streamed into the failure message. A last test
 * checks that a combined result reaching PATH_MAX raises a vexception with a fixed message and one
 * context label, and that one character less still combines.
 */
#include "runtime/root_path.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "runtime/vexception.h"

namespace {

struct NormaliseCase {
    const char* raw;
    const char* normalised;
};

// A trailing separator survives only when the input ends in one: "/opt/tarvo/" keeps it, but
// "/opt/./tarvo/." and "/opt/tarvo/.." end in a segment that is dropped, so the result has none.
TEST(NormaliseRootPath, SeparatorsDotsAndEnds) {
    const NormaliseCase cases[] = {
        {"/opt/tarvo", "/opt/tarvo"},
        {"/opt/tarvo/", "/opt/tarvo/"},
        {"\\opt\\tarvo\\", "/opt/tarvo/"},
        {"\\opt/tarvo", "/opt/tarvo"},
        {"opt/tarvo", "opt/tarvo"},
        {"//opt///tarvo//", "/opt/tarvo/"},
        {"/opt/./tarvo/.", "/opt/tarvo"},
        {"/opt/x/../tarvo", "/opt/tarvo"},
        {"/opt/x/y/../../tarvo/", "/opt/tarvo/"},
        {"/opt/tarvo/..", "/opt"},
        // ".." with nothing before it, or after another "..", remains.
        {"/../opt", "/../opt"},
        {"../../opt", "../../opt"},
        {"a/../../b", "../b"},
        {"a/b/../../..", ".."},
        // Names that merely contain dots are names.
        {"/opt/.tarvo/..x/...", "/opt/.tarvo/..x/..."},
        // Nothing left: the separators the value had are all that remains.
        {"", ""},
        {".", ""},
        {"/", "/"},
        {"\\", "/"},
        {"/./", "/"},
        {"a/..", ""},
        {"/a/..", "/"},
        // A device prefix is kept aside and put back in front.
        {"\\\\?\\C:\\Tarvo\\", "//?/C:/Tarvo/"},
        {"\\\\.\\pipe\\x\\..\\y", "//./pipe/y"},
        {"//?/opt/../srv", "//?/srv"},
        // A file-share path keeps one leading separator.
        {"\\\\server\\share", "/server/share"},
    };
    for (const NormaliseCase& c : cases) {
        EXPECT_EQ(RunTime::normaliseRootPath(c.raw), c.normalised) << c.raw;
    }
}

struct CombineCase {
    const char* first;
    const char* second;
    const char* combined;
};

TEST(CombinePath, ExactlyOneSeparatorBetweenTheParts) {
    const CombineCase cases[] = {
        {"/opt/tarvo", "/admin/repository", "/opt/tarvo/admin/repository"},
        {"/opt/tarvo/", "/admin/repository", "/opt/tarvo/admin/repository"},
        {"/opt/tarvo", "admin/repository", "/opt/tarvo/admin/repository"},
        {"/opt/tarvo", "\\/\\admin/logs", "/opt/tarvo/admin/logs"},
        {"/", "/admin/repository", "/admin/repository"},
        {"", "/admin/repository", "admin/repository"},
        {"/opt/tarvo", "", "/opt/tarvo"},
        {"/opt/tarvo", "//", "/opt/tarvo"},
        // A long-path prefix of the result is removed.
        {"//?/srv", "/admin/repository", "srv/admin/repository"},
        {"/?"
         "?/srv",
         "/admin/repository", "srv/admin/repository"},
        {"//./pipe", "x", "//./pipe/x"},
    };
    for (const CombineCase& c : cases) {
        EXPECT_EQ(RunTime::combinePath(c.first, c.second), c.combined)
            << c.first << " + " << c.second;
    }
}

TEST(CombinePath, TooLongResultRaisesTheCombinationError) {
    // The root alone is PATH_MAX + 1 characters, so no combination with it can fit under the
    // limit.
    const std::string root = "/" + std::string(PATH_MAX, 'x');
    try {
        RunTime::combinePath(root, "/admin/repository");
        FAIL() << "combined without error";
    } catch (const vexception& error) {
        // The message carries both arguments unchanged and a fixed error code; only the combine
        // step appears as context.
        EXPECT_EQ(error.message(), "PathAllocCombine(" + root +
                                       ", /admin/repository) failed: error code 0x800700ce");
        ASSERT_EQ(error.context().size(), 1u);
        EXPECT_EQ(error.context()[0].label, "VFileName::combine");
    }
    // Just below the limit still combines.
    const std::string fits(PATH_MAX - 1 - std::string("/admin/repository").size(), 'x');
    // fits has PATH_MAX - 1 - 17 characters, and "/admin/repository" is 17 long and brings its own
    // separator, so the result is exactly PATH_MAX - 1 characters.
    EXPECT_EQ(RunTime::combinePath(fits, "/admin/repository").size(), size_t{PATH_MAX - 1});
}

}  // namespace
