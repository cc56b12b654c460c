/*
 * Checks that the large-page advice from heap_pages reaches only the registered region, and only
 * while a LargePagesWhileLoading guard is alive. Each test maps its own anonymous region and
 * registers it with setRegion. It then reads that mapping's VmFlags line from /proc/self/smaps and
 * looks for the "hg" or "nh" word. Tests skip when the kernel prints no VmFlags or ignores the
 * advice. TearDown clears the registration before unmapping.
 */
#include "runtime/heap_pages.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace heap_pages = RunTime::heap_pages;

// The "VmFlags" line of the mapping that holds `address`, from
// /proc/self/smaps: "hg" is the advice for large pages, "nh" against them.
std::string flagsOfMappingAt(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        // A mapping header reads "start-end perms offset dev ...", so its first colon (in the
        // device field) comes after the first space; field lines such as "Size:" have their colon
        // before any space.
        if (range >> std::hex >> start >> dash >> end && dash == '-' &&
            line.find(':') > line.find(' ')) {
            // Each header resets the flag, so only the VmFlags line that follows the mapping
            // holding the address is returned.
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    // Empty when the file is unreadable or the mapping has no VmFlags line; hasFlag then finds
    // nothing.
    return "";
}

bool hasFlag(const std::string& flags, const char* flag) {
    // Padding both sides matches whole words only: "VmFlags: rd mr hg" becomes "VmFlags: rd mr hg
    // ", which contains " hg ", while a longer word holding "hg" does not match.
    return (flags + " ").find(std::string(" ") + flag + " ") != std::string::npos;
}

// A region of its own for each test, unregistered again at the end, so no
// other test's load touches it.
class HeapPagesTest : public ::testing::Test {
  protected:
    // 8 MiB (8 << 20 = 8388608 bytes), used for mmap, setRegion and munmap alike.
    static constexpr std::size_t kSize = std::size_t{8} << 20;

    void SetUp() override {
        region_ = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(region_, MAP_FAILED);
        // A readable mapping shows "mr" whenever the kernel prints VmFlags, so its absence means
        // the flags cannot be checked at all.
        if (!hasFlag(flagsOfMappingAt(region_), "mr")) {
            GTEST_SKIP() << "/proc/self/smaps shows no VmFlags";
        }
    }
    void TearDown() override {
        // Unregistering here means the next test starts with no region, which
        // WithoutARegionNothingIsAdvised relies on.
        heap_pages::setRegion(nullptr, 0);
        if (region_ != MAP_FAILED) {
            ::munmap(region_, kSize);
        }
    }

    // MAP_FAILED marks "nothing mapped", so TearDown skips munmap when SetUp's mmap failed.
    void* region_ = MAP_FAILED;
};

TEST_F(HeapPagesTest, AskedForWhileALoadRunsAndNoLongerAfterIt) {
    heap_pages::setRegion(region_, kSize);
    {
        const heap_pages::LargePagesWhileLoading loading;
        const std::string during = flagsOfMappingAt(region_);
        if (!hasFlag(during, "hg")) {
            GTEST_SKIP() << "the kernel takes no advice for large pages: " << during;
        }
        EXPECT_FALSE(hasFlag(during, "nh")) << during;
    }
    const std::string after = flagsOfMappingAt(region_);
    EXPECT_TRUE(hasFlag(after, "nh")) << after;
    EXPECT_FALSE(hasFlag(after, "hg")) << after;
}

TEST_F(HeapPagesTest, AnInnerLoadLeavesTheAdviceToTheOuterOne) {
    heap_pages::setRegion(region_, kSize);
    const heap_pages::LargePagesWhileLoading outer;
    if (!hasFlag(flagsOfMappingAt(region_), "hg")) {
        GTEST_SKIP() << "the kernel takes no advice for large pages";
    }
    { const heap_pages::LargePagesWhileLoading inner; }
    EXPECT_TRUE(hasFlag(flagsOfMappingAt(region_), "hg")) << flagsOfMappingAt(region_);
}

TEST_F(HeapPagesTest, WithoutARegionNothingIsAdvised) {
    { const heap_pages::LargePagesWhileLoading loading; }
    const std::string flags = flagsOfMappingAt(region_);
    EXPECT_FALSE(hasFlag(flags, "hg")) << flags;
    EXPECT_FALSE(hasFlag(flags, "nh")) << flags;
}

}  // namespace
