// The find categories, their availability in the loaded maps, the search modes with the
// reference position of each, the places of the two "Near" modes that other screens set, and
// the radius list of the search along the route.
#pragma once

#include "MDB/mdb.h"
#include "TXT/txt.h"
#include "UTL/utl.h"

#include <cstddef>
#include <cstdint>

class CDP_SearchMapList;
class CDP_SearchMaps;

inline constexpr unsigned CDP_FIND_CATEGORIES = 26;
// The object type of the category that stands for all point categories together.
inline constexpr std::uint16_t CDP_FIND_ALL_POINTS = 0x200;
// The search mode that says no mode can be used.
inline constexpr std::uint8_t CDP_FIND_NO_MODE = 8;

struct cdp_find_cat_rec {
    std::uint8_t id;
    txt_id list_text;
    txt_id second_text;
    std::uint16_t type_count;
    std::uint16_t type;
    const std::uint16_t *types;
    std::uint32_t subtypes;
    const std::uint32_t *masks;
    std::uint32_t find_by_name;
    std::uint32_t find_near;
};

// Which categories the loaded maps can serve: by name (mode 2), near (the other modes), and per
// point category 6-25 the subtypes the maps hold. The layout is the map database's.
struct find_enable_block {
    std::uint32_t by_name;
    std::uint32_t near;
    std::uint32_t subtypes[20];
};
static_assert(sizeof(find_enable_block) == MDB_FEAT_SIZE);

// The category of an id; an id not in the table is a fatal assertion.
const cdp_find_cat_rec *cdp_find_category(std::uint8_t id);
// The category's table record by its place in the list (0-25).
const cdp_find_cat_rec *cdp_find_category_at(unsigned index);
std::uint32_t cdp_find_category_find_type(std::uint8_t id, std::uint8_t mode);
// Whether a category can be searched in the loaded maps; a subtype mask other than 0 and
// 0xFFFFFFFF also asks that the maps hold one of those subtypes.
bool cdp_find_category_enabled(std::uint8_t id, std::uint32_t subtypes);
std::uint32_t cdp_find_category_subtypes(std::uint8_t id);
void cdp_find_set_category_subtypes(std::uint8_t id, std::uint32_t mask);
// A copy of the current availability.
find_enable_block cdp_find_enable_get();
// Availability back to waypoints and recent finds only.
void cdp_find_enable_reset();

// Engine start and stop of the tables.
void cdp_find_tables_init();
void cdp_find_tables_free();
// Event 199: one map's features merged into its storage location's block (mdb_feat_evt).
void cdp_find_tables_set_map_features(const void *record);
// Event 106: the availability rebuilt from the storage locations' blocks.
void cdp_find_tables_update();

bool cdp_find_near_mode_usable(std::uint8_t category, std::uint8_t mode);
std::uint8_t cdp_find_near_mode_default(std::uint8_t category);
// The reference position of a search mode.
void cdp_find_near_position(utl_pos_sc *out, std::uint8_t mode);
void cdp_find_set_selected_feature(std::uint16_t wpt);
void cdp_find_set_selected_location(std::uint16_t wpt);
// Whether the place of mode 6 (feature) or 5 (location) exists: its position and its "Near ..."
// text.
bool cdp_find_selected_feature(utl_pos_sc *pos, char *text, std::size_t size);
bool cdp_find_selected_location(utl_pos_sc *pos, char *text, std::size_t size);
// The mode's text; modes 5 and 6 name their place.
void cdp_find_mode_text(std::uint8_t mode, char *text, std::size_t size);
void cdp_find_default_map_sets(CDP_SearchMapList *list);
bool cdp_find_default_map_set(CDP_SearchMaps *out);

// The radius list of the search along the route, in the current distance unit.
inline constexpr unsigned CDP_FIND_RADII = 7;
double cdp_find_radius_metres(unsigned index);
const char *cdp_find_radius_text(unsigned index);
