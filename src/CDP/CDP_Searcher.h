// The searcher's services to the engine.
#pragma once

#include "TSK/tsk.h"

#include <cstdint>

// Creates a task-layer semaphore in the caller's record and, when the low byte of `take` is not 0,
// takes it without time limit. Returns the record.
tsk_sem *tsk_sem_create_take(tsk_sem *sem, std::uint32_t take);

// The find-category tables: rebuilt from the loaded maps, and enabled by a map's feature
// record.
void cdp_find_tables_update();
void cdp_find_tables_set_map_features(const void *record);
// Whether a find category can be searched in the loaded maps (map -1: any of them). The tables
// do not say it yet: every category answers enabled.
bool cdp_find_category_enabled(std::uint8_t category, int map);
// Engine start and shutdown of the tables.
void cdp_find_tables_init();
void cdp_find_tables_free();
