#include "repository/update_time_draw.h"

#include <unistd.h>
#include <ctime>

namespace kelmar {
namespace key {

namespace {

constexpr std::uint64_t kMultiplier = 0x5DEECE66DULL;
constexpr std::uint64_t kIncrement = 0xB;
constexpr std::uint64_t kStateMask = (std::uint64_t(1) << 48) - 1;
constexpr std::uint64_t kOutputRange = std::uint64_t(1) << 31;

Drand48Generator& processGenerator() {
    static Drand48Generator generator(static_cast<long>(std::time(nullptr)) +
                                      static_cast<long>(::getpid()));
    return generator;
}

// Seeded when the program starts, not at the first install: the seed is the
// start time, as every other tool of the panel seeds it.
const bool kSeededAtStart = (processGenerator(), true);

}  // namespace

Drand48Generator::Drand48Generator(long seed)
    : state_(((std::uint64_t(static_cast<std::uint32_t>(seed)) << 16) | 0x330E) & kStateMask) {}

std::uint32_t Drand48Generator::next() {
    state_ = (kMultiplier * state_ + kIncrement) & kStateMask;
    return static_cast<std::uint32_t>(state_ >> 17);
}

std::uint32_t Drand48Generator::below(std::uint32_t bound) {
    const std::uint64_t bucket = kOutputRange / bound;
    std::uint64_t drawn;
    do {
        drawn = next() / bucket;
    } while (drawn > bound - 1);
    return static_cast<std::uint32_t>(drawn);
}

std::uint32_t drawSecondOfDay() {
    (void)kSeededAtStart;
    return processGenerator().below(kSecondsPerDay);
}

}  // namespace key
}  // namespace kelmar
