// Saving a time span of the active track log as a saved track, as the save-span dialog asks.
#pragma once

#include "UTL/utl.h"

#include "gwe/window.h"

#include <cstdint>

// Appends an 8-bit text (the texts' code page) to a combo box with its item data; the item's
// index, or CB_ERR.
int cdp_combo_add_text(HWND combo, const char *text, std::uintptr_t data);

// Fills the save-span dialog's lists with the local start times (and the end times, shown at the
// next full minute) of the track's segments, oldest first, one entry a minute; each entry's item
// data is its local time.
void cdp_trk_get_time_marks(std::uint8_t track, HWND start_list, HWND end_list);

// Makes a saved-track name unique: while a saved track has the name, " 1", " 2", ... is written
// behind the name as it came in (moved left when the buffer is full).
void cdp_trk_unique_name(char *name, std::uint16_t size);

// Saves the points of the active log from the local time `start` to `end` as a saved track named
// `name` (cut to 29 characters) and shows it on the map. Answers the new track's index, or 255
// with the user's message in *message.
std::uint8_t cdp_trk_save_span(const char *name, utl_time start, utl_time end,
                               const char **message);
