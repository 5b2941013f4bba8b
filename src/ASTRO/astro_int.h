// The steps of the phase and hunting and fishing computations that the module's tests reach
// directly: the phase record of an elongation, the rating of a phase and the best times of a day
// from its lunar transits. Not for other modules.
#pragma once

#include "ASTRO/astro.h"

#include <cstdint>
#include <optional>

namespace astro_detail {

// The phase record of an elongation (Moon's minus Sun's longitude, 0..2 pi).
astro_phase phase_of_elongation(double elongation);

// The hunting and fishing rating (0-3) of a phase.
std::uint8_t rating_of(const astro_phase &phase);

// The Moon's upper (highest) and lower transits of a day and of the next day, local program
// times; none where the Moon's rise or set is missing.
struct Transits {
    std::optional<std::int64_t> upper, next_upper, lower, next_lower;
};

// The eight best times of the local day starting at `day` (local program time) from its transits.
void best_times(std::int64_t day, const Transits &transits, std::uint32_t times[8]);

} // namespace astro_detail
