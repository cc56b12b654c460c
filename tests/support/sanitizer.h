#pragma once
// Whether this test program runs under AddressSanitizer. Its allocator takes
// malloc and operator new over and reports a request it cannot meet itself
// (then ends the process), so tests of what the program does when memory
// runs out cannot run there.

namespace test_support {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif
#else
constexpr bool kSanitizedAllocator = false;
#endif

}  // namespace test_support
