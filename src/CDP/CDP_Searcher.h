// The searcher's services to the engine, and the searcher that feeds the result lists.
#pragma once

#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <cstdint>
#include <string>
#include <vector>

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

// The reference position of a find-near mode: 1 the map pointer, 3 the route destination, 5 and
// 6 the item chosen in the find tables (as the find screens last set them), any other mode the
// current map-matched position.
void cdp_find_near_position(utl_pos_sc *out, std::uint8_t mode);
// What the find screens set for the modes that do not follow the vehicle (1, 3, 5, 6).
void cdp_find_near_set_position(std::uint8_t mode, const utl_pos_sc &pos);

// The recently-found list, opened while the object lives. Remembering finds comes with the find
// screens; until then an added item is not kept.
class CDP_RecentlyFoundDatabase {
public:
    void AddUserPoint(std::uint16_t) {}
    void AddFeature(const mdb_obj_key &) {}
};

// The searcher as the lists see it: the results of the current search, addressed by a stable row
// index, or for an open map-database search by a window of results that moves through the
// search. This class serves a table of results held by row index; the find screens' searcher
// derives from it.
struct CDP_SearchResult {
    std::string name;
    std::uint16_t type = 133; // symbol number of the object type, 133 none
    utl_pos_sc pos{};
    std::uint32_t item_count = 1;
    mdb_obj_key record{};
};

class CDP_Searcher {
public:
    virtual ~CDP_Searcher() = default;

    void SetResults(std::vector<CDP_SearchResult> results);

    virtual void ClearSelection();
    // Moves the window of an open database search; a table has none and answers its count.
    virtual std::int32_t FetchMore(std::int32_t delta, bool relative);
    // The number of results the window of a database search holds; 0 is a fatal assertion.
    virtual void FetchUpTo(std::uint32_t n);
    // The open database search's position word (16384 once its end is known); 0 without one.
    virtual std::int16_t GetFindProgress();
    // 16384 while a database search is open, otherwise the number of results.
    virtual std::int32_t GetMoreCount();
    virtual std::uint32_t GetResultCount();
    // Result i's position; i not below the result count is a fatal assertion.
    virtual utl_pos_sc *GetResultDistance(utl_pos_sc *out, std::uint32_t i);
    // Result i's display name (at most 150 characters); empty past the results.
    virtual const char *GetResultFeature(std::uint32_t i);
    virtual std::uint32_t GetResultItemCount(std::uint32_t i);
    // Result i's 16-byte record, all zero with the second word 0xFFFFFFFF without one.
    virtual void GetResultText(std::uint32_t i, mdb_obj_key *out);
    virtual std::uint16_t GetResultType(std::uint32_t i);
    virtual bool HasRowIndex();
    virtual bool HasSelection();
    virtual bool IsCategoryNameSearch();
    virtual bool IsSelected(std::uint32_t i);
    virtual void Reset();
    // Selects result i; i not below the result count clears the selection.
    virtual void SelectResult(std::uint32_t i);

protected:
    std::vector<CDP_SearchResult> m_results;
    std::int64_t m_selected = -1;
    std::string m_name;
};
