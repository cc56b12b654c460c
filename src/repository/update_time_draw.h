#pragma once
// The draw that spreads key updates over the day.
//
// Every install gives its key an update time on the key's update date at a
// second of the day drawn here, so that the panels do not all ask the key
// server at midnight. The generator has the parameters of the POSIX drand48
// family (48-bit state, multiplier 0x5DEECE66D, increment 0xB, output the top
// 31 bits), so a draw can be reproduced from its seed.

#include <cstdint>

namespace kelmar {
namespace key {

class Drand48Generator {
  public:
    // State = the low 32 bits of `seed` shifted left 16 bits, low bits 0x330E
    // (as srand48 does).
    explicit Drand48Generator(long seed);

    // The next output in 0 .. 2^31 - 1 (as lrand48 gives).
    std::uint32_t next();

    // A whole number in 0 .. bound - 1, by rejection: outputs are grouped in
    // buckets of 2^31 / bound, and a draw that lands beyond the last whole
    // bucket is drawn again. REQUIRES: 0 < bound <= 2^31.
    std::uint32_t below(std::uint32_t bound);

  private:
    std::uint64_t state_;
};

inline constexpr std::uint32_t kSecondsPerDay = 86400;

// A second of the day (0 .. 86399) from the process-wide generator, seeded
// once with the current time in whole seconds plus the process ID.
std::uint32_t drawSecondOfDay();

}  // namespace key
}  // namespace kelmar
