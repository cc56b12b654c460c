// The program's heap lives in the region it reserves at start-up, and the
// large pages asked for while the repository loads are no longer asked for
// once the load is over. A handler, which runs after the change, saves its
// parent's memory map for the test to read.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e/installation.h"

namespace e2e {
namespace {

struct Mapping {
    long sizeKiB = 0;
    long rssKiB = 0;
    std::string flags;  // the "VmFlags:" line
};

// The mapping of `sizeKiB` in a saved /proc/PID/smaps, if there is one.
Mapping mappingOfSize(const std::string& smaps, long sizeKiB) {
    std::istringstream lines(smaps);
    std::string line;
    Mapping current;
    while (std::getline(lines, line)) {
        long value = 0;
        if (std::sscanf(line.c_str(), "Size: %ld kB", &value) == 1) {
            current = Mapping{value, 0, ""};
        } else if (std::sscanf(line.c_str(), "Rss: %ld kB", &value) == 1) {
            current.rssKiB = value;
        } else if (line.rfind("VmFlags:", 0) == 0 && current.sizeKiB == sizeKiB) {
            current.flags = line + " ";
            return current;
        }
    }
    return Mapping{};
}

TEST(HeapRegion, HoldsTheHeapAndAsksForNoLargePagesAfterTheLoad) {
#ifndef CORVENT_HEAP_REGION
    GTEST_SKIP() << "this build has no heap region of its own (system allocator)";
#endif
    Installation site;
    writeFile(site.repository() + "/restart/maps",
              "#!/bin/sh\ncat /proc/$PPID/smaps > \"$(dirname \"$0\")/../../../../smaps\"\n", 0755);
    const std::string keyFile = site.base() + "/key.xml";
    writeFile(keyFile, issuedKey("TRV.1.0001", "tarvo-win"));

    ASSERT_EQ(site.run({"--install", "--source-file=" + keyFile}).exitCode, 0);

    const std::string smaps = readFile(site.base() + "/smaps");
    if (smaps.find("VmFlags:") == std::string::npos) {
        GTEST_SKIP() << "/proc/PID/smaps shows no VmFlags";
    }
    const Mapping region = mappingOfSize(smaps, 256 * 1024);
    ASSERT_EQ(region.sizeKiB, 256 * 1024) << "no 256 MiB region in\n" << smaps;
    // Only the allocator writes to the region.
    EXPECT_GT(region.rssKiB, 0);
    EXPECT_NE(region.flags.find(" nh "), std::string::npos) << region.flags;
    EXPECT_EQ(region.flags.find(" hg "), std::string::npos) << region.flags;
}

}  // namespace
}  // namespace e2e
