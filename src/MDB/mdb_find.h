// The find engine's parts that the map list and the map database's life cycle use: find
// categories, the product classes of product kinds, and the engine's start and reset hooks.
#pragma once

#include "MDB/mdb.h"

#include <cstdint>

// A find category: the point types one kind of find looks for, with per type the subtypes it takes
// (bit k: subtype k; null: every subtype).
struct mdb_find_cat {
    std::uint16_t id;
    std::uint8_t count;
    std::uint8_t zero;
    const std::uint16_t *types;
    const std::uint32_t *masks;
};
inline constexpr unsigned MDB_FIND_CATS = 22;
// Category id (0-21), or null.
const mdb_find_cat *mdb_find_cat_get(unsigned id);

// The two category masks of the map open in the context: bit c of word c / 32 is set when the map
// has a point of category c; 0x80000000 in the second word: unknown, every category.
void mdb_map_cat_masks(mdb_map_ctx *ctx, std::uint32_t masks[2]);

// The product class 0-9 of a product kind.
std::uint8_t mdb_prod_kind_class(std::uint16_t kind);

// Hooks of the find engine that the map database's start and reload call.
void mdb_find_reset();
void mdb_find_choice_reset(); // the map-choice mode byte back to 0
void mdb_attr_bcast_start();
void mdb_attr_bcast_reset();
