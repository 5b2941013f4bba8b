// The find-category tables. They come with the find screens; until then there are no categories
// to enable or rebuild.

#include "CDP/CDP_Searcher.h"

void cdp_find_tables_update() {}

void cdp_find_tables_set_map_features(const void *) {}

void cdp_find_tables_init() {}

void cdp_find_tables_free() {}

bool cdp_find_category_enabled(std::uint8_t, int) {
    return true;
}
