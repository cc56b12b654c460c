// The program's heap region, handed to mimalloc before its first allocation.
//
// mimalloc takes its memory from the system in segments placed wherever the
// system puts them; a region of our own, given to it as an arena, puts the
// heap in one known place, where runtime/heap_pages.h can ask for large
// pages while a repository loads. The region is address space only until
// it is touched, as mimalloc's own segments are.
//
// The allocator is given the region from the executable's pre-initialisers:
// they run before the initialisers of the shared libraries, whose first
// allocations would otherwise open a segment elsewhere. Linked only into
// the program built with mimalloc.

#include <sys/mman.h>

#include <cstdint>

#include <mimalloc.h>

#include "runtime/heap_pages.h"

namespace {

// Room for the heap of a load of some 20,000 keys (12 KiB a key); beyond it
// mimalloc takes segments from the system as before.
constexpr std::size_t kRegionSize = std::size_t{256} << 20;
// mimalloc places its segments at multiples of their size (32 MiB) within
// an arena; the start is aligned to that.
constexpr std::size_t kAlignment = std::size_t{32} << 20;

void reserveHeapRegion(int, char**, char**) {
    void* mapped = ::mmap(nullptr, kRegionSize + kAlignment, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        return;  // mimalloc maps its segments itself, as it does by default
    }
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (base + kAlignment - 1) & ~(kAlignment - 1);
    // Give back what the alignment left over on either side.
    if (start > base) {
        ::munmap(mapped, start - base);
    }
    const std::uintptr_t end = start + kRegionSize;
    const std::uintptr_t mappedEnd = base + kRegionSize + kAlignment;
    if (mappedEnd > end) {
        ::munmap(reinterpret_cast<void*>(end), mappedEnd - end);
    }
    void* region = reinterpret_cast<void*>(start);
    // Committed (readable and writable), not large, zero: a fresh mapping.
    if (!mi_manage_os_memory(region, kRegionSize, true, false, true, -1)) {
        ::munmap(region, kRegionSize);
        return;
    }
    RunTime::heap_pages::setRegion(region, kRegionSize);
}

}  // namespace

using PreInitialiser = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) static const PreInitialiser kReserveHeapRegion =
    reserveHeapRegion;
