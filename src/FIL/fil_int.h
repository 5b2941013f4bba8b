// What the image slots and the container layer of the map-image files share.
#pragma once

#include "FIL/fil.h"

#include <cstdint>

inline constexpr std::uint64_t FIL_SIZE_UNKNOWN = ~std::uint64_t{0};

// One image slot (module state of the slot layer; the container reads it under its lock).
struct fil_slot_rec {
    HANDLE handle;            // a file, a file mapping or the card's device; invalid: closed
    const std::uint8_t *view; // the whole image mapped read-only, or null
    std::uint64_t size;       // bytes of the image; FIL_SIZE_UNKNOWN for a card region
    bool card;                // the handle is the card driver's: never closed here
};
extern fil_slot_rec fil_slots[FIL_SLOT_COUNT];

// The container layer's start and end (called by fil_init and fil_close_all).
void fil_img_init();
void fil_img_term();
// Mounts the images of a slot (every partition with a valid header and directory); true when at
// least one image got mounted.
bool fil_mount(fil_slot slot);
// Unmounts the slot's images: its open handles and cached sectors are dropped.
void fil_unmount(fil_slot slot);

// Sector-cache entries that fil_init allocates (580); tests lower it to reach exhaustion.
extern unsigned fil_cache_entries;
