#include "runtime/heap_pages.h"

#include <sys/mman.h>

#include <atomic>

namespace RunTime {
namespace heap_pages {

namespace {

// Constant-initialised: set before any constructor runs.
void* regionStart = nullptr;
std::size_t regionSize = 0;
// A load that begins while another is under way (two repository objects)
// leaves the asking to the one that began first.
std::atomic<int> loadsUnderWay{0};

void advise(int advice) noexcept {
    // Performance only: a kernel without transparent huge pages refuses the
    // advice, and the heap works as before.
    ::madvise(regionStart, regionSize, advice);
}

}  // namespace

void setRegion(void* start, std::size_t size) noexcept {
    regionStart = start;
    regionSize = size;
}

LargePagesWhileLoading::LargePagesWhileLoading() noexcept {
    if (regionStart == nullptr || loadsUnderWay++ > 0) {
        return;
    }
    advise(MADV_HUGEPAGE);
    asked_ = true;
}

LargePagesWhileLoading::~LargePagesWhileLoading() {
    if (regionStart == nullptr) {
        return;
    }
    --loadsUnderWay;
    if (asked_) {
        advise(MADV_NOHUGEPAGE);
    }
}

}  // namespace heap_pages
}  // namespace RunTime
