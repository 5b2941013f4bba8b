// The searcher: one find and its results as numbered rows for the list fields and the find
// screens, with the pick of a row and its hand-over; and the searcher's services to the engine.
#pragma once

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_RecentlyFoundDatabase.h"
#include "CDP/CDP_SearchMaps.h"
#include "MDB/mdb.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Creates a task-layer semaphore in the caller's record and, when the low byte of `take` is not 0,
// takes it without time limit. Returns the record.
tsk_sem *tsk_sem_create_take(tsk_sem *sem, std::uint32_t take);

// The find entry the searcher asks through: the map database's unless a test installs its own
// (null puts the map database's back).
using cdp_find_start_fn = int (*)(std::uint32_t code, mdb_find_blk *block, void *request,
                                  mdb_find_res *results);
void cdp_find_start_set(cdp_find_start_fn fn);

// The find types of the searcher's requests.
inline constexpr std::uint32_t CDP_FIND_NONE = 28;

// The description of a pick.
struct find_selection_rec {
    mdb_obj_key key{};
    std::uint16_t recent = 0;
    const mdb_find_res *row_keys = nullptr;
    std::uint32_t row = 0xFFFFFFFFu;
    std::uint16_t wpt = 0xFFFF;
    std::string name; // a recent place without map object or user waypoint
    utl_pos_sc pos{};
};

class CDP_Searcher : public CDP_EventObserver {
public:
    CDP_Searcher();
    ~CDP_Searcher() override;
    CDP_Searcher(const CDP_Searcher &) = delete;
    CDP_Searcher &operator=(const CDP_Searcher &) = delete;

    void Notify(CDP_EventCode, std::uintptr_t) override {}

    // Ends the current search; the address, intersection, filter and street rows stay.
    virtual void Reset();
    // The common start of a database search (find type, request record of the type, rows of
    // the window or of the first array, grow to the complete list).
    void SearchByType(const CDP_SearchMaps &maps, std::uint32_t type, void *request,
                      std::uint32_t rows, bool grow, bool combine);
    void SetFilterText(const char *text);

    // Start functions.
    void SearchCities(const CDP_SearchMaps &maps, const char *text, std::uint32_t rows,
                      const mdb_find_res *place);
    void SearchCityNames(const CDP_SearchMaps &maps, const char *text, std::uint32_t rows);
    void SearchCategoryByName(const CDP_SearchMaps &maps, const char *text, std::uint32_t rows,
                              const CDP_TypeFilter &filter);
    void SearchPostalCodes(const CDP_SearchMaps &maps, const char *text, std::uint32_t rows);
    void SearchStreets(const CDP_SearchMaps &maps, const char *text, std::uint32_t rows,
                       const mdb_find_res *place, bool exact);
    void SearchStreetAffixes(const CDP_SearchMaps &maps, const mdb_find_res *street,
                             const mdb_find_res *place, bool prefix, bool flag);
    void SearchCountries(const CDP_SearchMaps &maps);
    void SearchRegions(const CDP_SearchMaps &maps);
    void SearchAddress(const CDP_SearchMaps &maps, const char *number, const mdb_find_res *street,
                       const mdb_find_res *city, const mdb_find_res *zip, std::uint32_t width,
                       std::uint32_t rows, bool street_name);
    void SearchIntersections(const CDP_SearchMaps &maps, const mdb_find_res *first,
                             const mdb_find_res *second, const mdb_find_res *city,
                             const mdb_find_res *zip, std::uint32_t width, std::uint32_t rows,
                             bool first_name, bool second_name);
    void SearchNearestCities(const CDP_SearchMaps &maps, std::uint32_t rows);
    void SearchDuplicates(const CDP_SearchMaps &maps, std::uint32_t rows, const mdb_find_res *row,
                          std::uint32_t width);
    void SearchNearCategory(const CDP_SearchMaps &maps, std::uint32_t rows,
                            const CDP_TypeFilter &filter, const char *text);
    void SearchAlongRoute(const CDP_SearchMaps &maps, std::uint32_t rows,
                          const CDP_TypeFilter &filter, const char *text, std::uint32_t distance);
    void SearchUserNear(std::uint16_t symbol);
    std::uint16_t SearchUserByName(const char *text, std::int16_t symbol);
    void SearchRecentlyFound();
    // Turns a street row picked in one map into the row of the same street in every map of the
    // set; false when the street is found in none.
    static bool ResolveStreetRow(const CDP_SearchMaps &maps, mdb_find_res *street,
                                 const mdb_find_res *place, std::uint32_t width, bool *street_name);

    // Turns a postal address from another application into a house number and the street,
    // place and postal-code rows (width keys each, written only when found).
    static void ResolveAddress(const CDP_SearchMaps &maps, const char *street, const char *city,
                               const char *region, const char *country, const char *zip,
                               std::string *number, mdb_find_res *street_row,
                               mdb_find_res *place_row, mdb_find_res *zip_row, std::uint32_t width,
                               bool *street_name);
    // The street of a typed street line, found through the spans of its words.
    static void ResolveStreet(const CDP_SearchMaps &maps, const std::string &text,
                              mdb_find_res *street_row, const mdb_find_res *place_row,
                              std::uint32_t width, bool *street_name);
    // The region (or country) the address screens start with: the named one, else that of the
    // place where the vehicle is; written only when it is unambiguous.
    static void FindRegion(const CDP_SearchMaps &maps, const char *name, mdb_find_res *region_row,
                           std::uint32_t width);

    // The window of a long list: moved by delta rows (keep: relative to the window, delta 0
    // then does nothing); the engine's moved count of the first step.
    virtual std::int32_t FetchMore(std::int32_t delta, bool keep);
    // The window holds n rows, refilled from its first row.
    virtual void FetchUpTo(std::uint32_t n);

    virtual std::uint32_t GetResultCount();
    // 16384 while a window is open, else the number of rows.
    virtual std::int32_t GetMoreCount();
    // The engine's position word (16384 complete) while a window is open, else 0.
    virtual std::int16_t GetFindProgress();
    virtual bool HasRowIndex();
    virtual bool IsCategoryNameSearch();
    std::uint32_t GetWidth() const { return m_width; }
    std::uint32_t GetFindType() const { return m_find_type; }
    std::uint32_t GetTextFlags() const { return m_text_flags; }

    // Row accessors.
    const mdb_find_res *GetResultRef(std::uint32_t row);
    virtual void GetResultKey(std::uint32_t row, mdb_obj_key *out);
    // The row's text (at most 150 characters); empty past the rows.
    virtual const char *GetRowText(std::uint32_t row);
    virtual utl_pos_sc *GetResultPosition(utl_pos_sc *out, std::uint32_t row);
    // The symbol of the row's list cell; 133 none.
    virtual std::uint16_t GetResultSymbol(std::uint32_t row);
    // How many map objects the row stands for.
    virtual std::uint32_t GetResultItemCount(std::uint32_t row);
    // Frees the cached country and region lists (the loaded maps changed).
    static void FreeNearCaches();

    // Selection.
    virtual void SelectResult(std::uint32_t row);
    std::int32_t SelectByRef(const mdb_obj_key *key);
    virtual bool IsSelected(std::uint32_t row);
    virtual bool HasSelection();
    virtual void ClearSelection();
    const mdb_find_res *GetSelectedRowCopy() const;
    bool GetResult(find_selection_rec *rec);
    void GetSelectedKey(mdb_obj_key *out);
    utl_pos_sc *GetSelectedPosition(utl_pos_sc *out);
    std::uint32_t GetSelectedItemCount();
    std::uint16_t GetSelectedWaypoint();
    void GoToSelected();
    void AddSelectedToRecent();
    void CopySelectionFrom(CDP_Searcher *other);

    // The cached country or region lists of up to three map sets.
    struct ListCache;

private:
    static bool CacheLookUp(CDP_Searcher *s, const CDP_SearchMaps &maps, ListCache *cache);
    static void CacheStore(CDP_Searcher *s, const CDP_SearchMaps &maps, ListCache *&cache);
    void SearchList(const CDP_SearchMaps &maps, std::uint32_t type, ListCache *&cache);
    // Browses the open list by a step into row `at`: the engine's status.
    int Browse(std::int32_t step, std::uint32_t at, std::uint32_t *moved);
    // Entry `row` of the recently-found source; a missing one is a fatal assertion.
    recent_found_entry RecentEntry(std::uint32_t row) const;
    // Row text with other request flags, in upper case.
    std::string UpperRowText(std::uint32_t row, std::uint32_t flags);
    // Moves the window by delta rows when it held `count` rows before.
    std::int32_t Move(std::int32_t delta, std::uint32_t count);
    void AskProgress();
    void FreeHandle();
    const mdb_find_res *FirstKey(std::uint32_t row) const;
    std::uint32_t Count() const { return m_count.load(std::memory_order_acquire); }
    void Publish(std::uint32_t n) { m_count.store(n, std::memory_order_release); }

    std::unique_ptr<mdb_find_res[]> m_addr_rows[3];
    std::uint16_t m_name_pos = 0xFFFF;
    bool m_category_name = false;
    std::uint32_t m_text_flags = 0;
    bool m_early_type = false;
    std::unique_ptr<mdb_find_res[]> m_isect_rows[4];
    bool m_duplicates = false;
    bool m_several_maps = false;
    bool m_combine = false;
    char m_text[151] = {};
    std::string m_filter_text;
    std::uint32_t m_capacity = 0;
    // Rows held: written after the rows and the find type, read before them.
    std::atomic<std::uint32_t> m_count{0};
    // Where a one-pass find counts its results (the find task's alone).
    std::uint32_t m_engine_count = 0;
    std::unique_ptr<std::uint16_t[]> m_wpt_list; // {n, index[15]}
    std::unique_ptr<CDP_RecentlyFoundDatabase> m_recent;
    std::unique_ptr<mdb_find_res[]> m_results;
    std::uint32_t m_width = 0;
    std::uint16_t m_progress = 0;
    CDP_SearchMaps m_maps;
    mdb_find_blk m_block{};
    std::unique_ptr<mdb_map_id[]> m_ids;
    std::uint32_t m_selected_row = 0;
    std::unique_ptr<mdb_find_res[]> m_selected_copy;
    std::uint16_t m_selected_name_pos = 0;
    bool m_selected = false;
    std::unique_ptr<mdb_find_res[]> m_filter_row;
    std::unique_ptr<mdb_find_res[]> m_street_row;
    std::uint32_t m_find_type = CDP_FIND_NONE;
    // The open list of a window search; its first bytes are the handle set.
    std::unique_ptr<mdb_find_list> m_handle;
};
