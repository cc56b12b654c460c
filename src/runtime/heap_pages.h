#pragma once
// Large pages for the heap while a repository loads.
//
// A load reads every key into many small objects that live until the
// command ends: at 1,000 keys some 11 MiB of heap, each 4 KiB page touched
// for the first time. On a virtual machine such a page fault costs some
// 10 µs, as much time as the load's own work. In transparent huge pages one
// fault maps 2 MiB.
//
// Large pages are only asked for in a heap region the program reserved at
// start-up and handed to its allocator (allocator/heap_region.cc, linked
// where the allocator allows it); without one, or where the system grants
// no large pages, nothing changes. They are asked for only while a load
// runs: past the load's end, heap touched for the first time comes in
// 4 KiB pages again, so what a change allocates afterwards costs no more
// memory than it uses; pages already mapped stay as they are.

#include <cstddef>

namespace RunTime {
namespace heap_pages {

// Records the region (null: none). The program calls it once, before its
// first allocation.
void setRegion(void* start, std::size_t size) noexcept;

// Large pages are asked for from construction to destruction.
class LargePagesWhileLoading {
  public:
    LargePagesWhileLoading() noexcept;
    ~LargePagesWhileLoading();
    LargePagesWhileLoading(const LargePagesWhileLoading&) = delete;
    LargePagesWhileLoading& operator=(const LargePagesWhileLoading&) = delete;

  private:
    bool asked_ = false;
};

}  // namespace heap_pages
}  // namespace RunTime
