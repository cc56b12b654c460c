/*
 * Tests CapturedOutput, which collects output appended chunk by chunk. A CR directly followed by
 * an LF becomes an LF, even when the two land in separate chunks. Every other byte is kept. Bytes
 * past the limit are dropped and flagged as truncated.
 */
#include "run/captured_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmar {
namespace run {
namespace {

// The default limit of 1000 is far above every case's length, so these cases exercise only the
// line-ending conversion.
std::string capture(const std::vector<std::string>& chunks, size_t limit = 1000) {
    CapturedOutput output(limit);
    for (const std::string& chunk : chunks) {
        output.append(chunk.data(), chunk.size());
    }
    output.finish();
    return output.text();
}

TEST(CapturedOutput, CarriageReturnLineFeedPairsBecomeLineFeeds) {
    struct Case {
        std::vector<std::string> chunks;
        std::string expected;
    };
    // For "a\r\r\n", the first CR is followed by another CR and stays; the second CR pairs with
    // the LF, giving "a\r\n".
    const std::vector<Case> cases = {
        {{"a\r\nb\r\n"}, "a\nb\n"},
        {{"a\r", "\nb"}, "a\nb"},  // pair split between reads
        {{"a\rb"}, "a\rb"},        // lone carriage return kept
        {{"a\r"}, "a\r"},          // carriage return at the end kept
        {{"a\r\r\n"}, "a\r\n"},
        {{"\n\r", "\r", "\n"}, "\n\r\n"},
        {{std::string("a\0b", 3)}, std::string("a\0b", 3)},  // NUL bytes kept
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capture(c.chunks), c.expected);
    }
}

TEST(CapturedOutput, KeepsAtMostTheLimitAndSaysSo) {
    CapturedOutput output(4);
    output.append("abcd", 4);
    EXPECT_FALSE(output.truncated());
    // "ef" goes past the 4-byte limit; "abcd" is kept whole and truncated turns true only once
    // bytes are dropped.
    output.append("ef", 2);
    output.finish();
    EXPECT_EQ(output.text(), "abcd");
    EXPECT_TRUE(output.truncated());
}

}  // namespace
}  // namespace run
}  // namespace kelmar
