// Saving a time span of the active track log as a saved track, as the save-span dialog asks.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

// Makes a saved-track name unique: while a saved track has the name, " 1", " 2", ... is written
// behind the name as it came in (moved left when the buffer is full).
void cdp_trk_unique_name(char *name, std::uint16_t size);

// Saves the points of the active log from the local time `start` to `end` as a saved track named
// `name` (cut to 29 characters) and shows it on the map. Answers the new track's index, or 255
// with the user's message in *message.
std::uint8_t cdp_trk_save_span(const char *name, utl_time start, utl_time end,
                               const char **message);
