// The searcher.

#include "CDP/CDP_Searcher.h"

#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_Settings.h"
#include "CDP/cdp_app.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "MDB/mdb_find_req.h"
#include "NAV/mmp_main.h"
#include "NAV/nav.h"
#include "TXT/txt.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

// Hands back the same pointer it was given, ready for use. Just the low byte of take decides
// whether the semaphore starts out taken, so 1 takes it while 0x100 leaves it free.
tsk_sem *tsk_sem_create_take(tsk_sem *sem, std::uint32_t take) {
    tsk_sem_create(sem);
    if ((take & 0xFF) != 0)
        tsk_sem_take(sem);
    return sem;
}

namespace {

constexpr char kSearcherFile[] = "CDP/CDP_Searcher";
// The answer of GetResultSymbol when a row is out of range or its symbol cannot be read.
constexpr std::uint16_t kNoSymbol = 133;
// Stands for a finished search in m_progress, and doubles as the answer of GetMoreCount while the
// list is open and its length is not known. It fits the signed 16 bits that GetFindProgress
// returns.
constexpr std::uint16_t kComplete = 16384;
// Arrays of waypoint slots are allocated with one element more than this, because element 0 holds
// the count and row r is found at 1 + r.
constexpr unsigned kWptListMax = 15;
// These go to find_start in the place of a find type: the first moves along an open list and reads
// a row, the second asks how far the search has come.
constexpr std::uint32_t kStepCode = 0, kProgressCode = 0x10;
// Text flags of the street lists that say "<None>" for a nameless row.
constexpr std::uint32_t kAffixTextFlags = 0x20000 | 0x40000;
// Both affix values share a bit with kAffixTextFlags (0xA0000 holds 0x20000, 0x40000 matches
// directly), and that is how GetRowText and CopySelectionFrom recognise an affix list. The
// exact-street value 2 shares none.
constexpr std::uint32_t kExactStreetFlags = 2, kPrefixFlags = 0xA0000, kSuffixFlags = 0x40000;
constexpr txt_id kSearcherTxtNone = 720, kTxtUnnamed = 1263;

// While this is null, finds go to mdb_find_start.
std::atomic<cdp_find_start_fn> g_find{nullptr};

int find_start(std::uint32_t code, mdb_find_blk *block, void *request, mdb_find_res *results) {
    // The pointer is loaded once, so the test and the call use the same function even if
    // cdp_find_start_set runs in between.
    const cdp_find_start_fn fn = g_find.load();
    return fn ? fn(code, block, request, results) : mdb_find_start(code, block, request, results);
}

// Compares the whole key byte by byte, so keys that agree in map_key but differ elsewhere count as
// different.
bool same_key(const mdb_obj_key &a, const mdb_obj_key &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

mdb_obj_key empty_key() {
    mdb_obj_key k;
    mdb_obj_key_empty(&k);
    return k;
}

// The first key of a row that names a map object.
const mdb_find_res *first_key(const mdb_find_res *row, std::uint32_t width) {
    // A row is width consecutive keys, and a map_key of 0 marks a place without an object. A null
    // row gives null, so callers may pass an optional row straight in.
    for (std::uint32_t i = 0; row && i < width; ++i)
        if (row[i].map_key != 0)
            return &row[i];
    return nullptr;
}

// The typed length as the request's byte holds it: a longer text (no name is) keeps the largest
// length rather than wrapping to a short prefix, which would list names the text does not match.
std::uint8_t text_len(const char *text) {
    // For example, a text of 300 characters gives 255, where the bare cast would give 44.
    return static_cast<std::uint8_t>(std::min<std::size_t>(std::strlen(text), 0xFF));
}

// Works on single bytes. The cast to unsigned char is needed because toupper is undefined for
// negative values, which bytes above 0x7F become where char is signed.
std::string upper_copy(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The text of a street key in upper case, by the request flags.
std::string street_text(const mdb_obj_key &key, std::uint32_t flags) {
    CDP_MapFeature rec;
    CDP_MapFeature::Init(&rec, &key, 6);
    return upper_copy(CDP_MapFeature::GetText(&rec, 0, flags));
}

// The kind a row's text is built with, by find type; -1 none.
int searcher_kind_of(std::uint32_t type, bool several) {
    // The flag matters for types 23, 24 and 27 alone: they use kind 3, as the city finds 11 and 21
    // do, or kind 4, as 12 and 13 do. Types that SearchByType accepts but that have no case here,
    // such as 5 or 20, give -1, and GetRowText then prints the row number.
    switch (type) {
    case 2:
        return 10;
    case 3:
        return 0;
    case 4:
        return 1;
    case 7:
        return 11;
    case 10:
        return 2;
    case 11:
    case 21:
        return 3;
    case 12:
    case 13:
        return 4;
    case 14:
        return 5;
    case 15:
        return 6;
    case 23:
    case 24:
    case 27:
        return several ? 3 : 4;
    default:
        return -1;
    }
}

} // namespace

// Passing null brings back mdb_find_start. The change applies from the next find_start call,
// including steps along a list that is already open.
void cdp_find_start_set(cdp_find_start_fn fn) {
    g_find.store(fn);
}

// ---------------------------------------------------------------------------------------------
// Life cycle and the common start

struct CDP_Searcher::ListCache {
    // A stored list for one set of maps. An entry whose maps are empty is free; otherwise rows
    // holds count rows of maps.GetCount() keys.
    struct Entry {
        CDP_SearchMaps maps;
        std::unique_ptr<mdb_find_res[]> rows;
        std::uint32_t count = 0;
    };
    Entry entries[3];
};

namespace {
// The country list (A) and the region list (B), shared by all searchers on the user-interface
// thread.
CDP_Searcher::ListCache *g_countries = nullptr;
CDP_Searcher::ListCache *g_regions = nullptr;
} // namespace

CDP_Searcher::CDP_Searcher() {
    cdp_observer_attach(this);
}

// Reset comes first so that an open engine list is released through FreeHandle before the object
// goes away.
CDP_Searcher::~CDP_Searcher() {
    CDP_Searcher::Reset();
    cdp_observer_detach(this);
}

// Ends stepping but keeps the rows in m_results. From here on the list counts as complete:
// HasRowIndex answers true and GetMoreCount gives the number of rows held. The set is released
// before the memory it lives in, and a second call does nothing.
void CDP_Searcher::FreeHandle() {
    if (m_handle) {
        mdb_find_hdl_free(&m_handle->set);
        m_handle.reset();
    }
}

// Returns the searcher to an empty list. The count is published as 0 before the buffers go, so it
// does not promise rows that are gone. The copied rows in m_filter_row, m_street_row, m_addr_rows
// and m_isect_rows are left alone on purpose: search functions fill them before SearchByType,
// which calls Reset, and their requests point into them. Flags and texts cleared here must be set
// after SearchByType instead.
void CDP_Searcher::Reset() {
    Publish(0);
    FreeHandle();
    m_results.reset();
    m_wpt_list.reset();
    m_filter_text.clear();
    m_recent.reset();
    m_ids.reset();
    m_selected_copy.reset();
    // Also drops the pointer to the map ids, whose array was released just above.
    m_block = mdb_find_blk{};
    // 0xFFFF means that the list is not a search by waypoint name; several methods test for it to
    // choose their source.
    m_name_pos = 0xFFFF;
    m_category_name = false;
    m_text_flags = 0;
    m_early_type = false;
    m_duplicates = m_several_maps = m_combine = false;
    m_capacity = m_width = 0;
    m_engine_count = 0;
    m_progress = 0;
    m_selected = false;
    m_find_type = CDP_FIND_NONE;
}

void CDP_Searcher::SetFilterText(const char *text) {
    if (!text)
        tsk_assert_fail(kSearcherFile, __LINE__);
    m_filter_text = text;
}

// Moves the engine by step rows and reads the row it lands on into window row at, which must lie
// below m_capacity. The distance really moved comes back through moved; it is cleared first so
// that a failed call does not leave an old value there.
int CDP_Searcher::Browse(std::int32_t step, std::uint32_t at, std::uint32_t *moved) {
    *moved = 0;
    mdb_find_step_req req{reinterpret_cast<mdb_obj_key *>(m_handle.get()), step, moved};
    return find_start(kStepCode | (m_several_maps ? MDB_FIND_IDS : 0), &m_block, &req,
                      &m_results[std::size_t{at} * m_width]);
}

// The reply is a single 16-bit number, delivered through the argument that normally takes result
// rows. A failing call counts as a finished search, so nobody keeps waiting for more.
void CDP_Searcher::AskProgress() {
    std::uint16_t progress = 0;
    if (find_start(kProgressCode | (m_several_maps ? MDB_FIND_IDS : 0), &m_block, m_handle.get(),
                   reinterpret_cast<mdb_find_res *>(&progress)) != 0)
        progress = kComplete;
    m_progress = progress;
}

// The common start of the engine searches. The type decides which structure request must point to,
// as the casts below rely on it. Handle types open a list that is read row by row and can be moved
// later; the others fill the buffer in one call and report their count through the request. With
// grow the buffer is enlarged until the list is complete. Rows become visible when the count is
// published at the end.
void CDP_Searcher::SearchByType(const CDP_SearchMaps &maps, std::uint32_t type, void *request,
                                std::uint32_t rows, bool grow, bool combine) {
    Reset();
    // Set after Reset, which clears it.
    m_combine = combine;
    // Without maps the searcher stays empty: m_results is null and the find type is none.
    // SearchList checks for this before storing a list.
    if (maps.GetCount() == 0)
        return;
    m_capacity = rows;
    std::uint8_t ref_mode = cdp_get_find_near_mode();
    bool need_ids = false, scope_from_set = true, handle = false;
    std::uint32_t **count_at = nullptr;
    // Sorts the types into two groups: those read through a handle, and those that take a pointer
    // to m_engine_count in their own request structure. The second group also settles whether the
    // search position follows the near mode, whether map ids are needed and whether the scope
    // comes from the map set.
    switch (type) {
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 20:
        handle = true;
        break;
    case 2:
        count_at = &static_cast<mdb_find_req02 *>(request)->count;
        ref_mode = 0;
        need_ids = true;
        break;
    case 7:
        count_at = &static_cast<mdb_find_req07 *>(request)->count;
        ref_mode = 0;
        need_ids = true;
        break;
    case 21:
    case 26:
        count_at = &static_cast<mdb_find_req15 *>(request)->given;
        m_early_type = true;
        scope_from_set = false;
        break;
    case 23:
        count_at = &static_cast<mdb_find_req17 *>(request)->given;
        need_ids = static_cast<mdb_find_req17 *>(request)->key != nullptr;
        break;
    case 24:
        count_at = &static_cast<mdb_find_req18 *>(request)->given;
        m_early_type = true;
        scope_from_set = combine && maps.IsFirstOnCurrentLocation();
        break;
    case 27:
        count_at = &static_cast<mdb_find_req18 *>(request)->given;
        m_early_type = true;
        scope_from_set = false;
        break;
    default:
        break;
    }
    if (rows == 0)
        tsk_assert_fail(kSearcherFile, __LINE__);
    if (count_at)
        *count_at = &m_engine_count;
    // The list pointer is written over the first bytes of the request, so each request structure
    // of a handle type has to begin with that pointer.
    if (handle) {
        m_handle = std::make_unique<mdb_find_list>();
        mdb_find_hdl_init(&m_handle->set);
        // A set without the expected magic was not initialised, so the search is given up with an
        // empty list.
        if (m_handle->set.magic != MDB_HDL_MAGIC) {
            Reset();
            return;
        }
        *static_cast<mdb_find_list **>(request) = m_handle.get();
    }
    m_maps = maps;
    // A handle search returns one key per map in a row, the other types a single key. All indexing
    // into m_results multiplies the row by this width.
    m_width = handle ? maps.GetCount() : 1;
    if (scope_from_set)
        maps.GetMapObjectKey(&m_block.scope, 0);
    else
        m_block.scope = empty_key();
    m_results = std::make_unique<mdb_find_res[]>(std::size_t{m_capacity} * m_width);
    cdp_find_near_position(&m_block.pos, ref_mode);
    // The id array is a member because m_block keeps just a pointer to it, and Browse and
    // AskProgress hand the same block to the engine later. They also repeat the MDB_FIND_IDS flag
    // according to m_several_maps.
    if (maps.IsIndexSet() && (need_ids || handle)) {
        m_ids = std::make_unique<mdb_map_id[]>(maps.GetCount());
        for (unsigned i = 0; i < maps.GetCount(); ++i)
            m_ids[i] = maps.GetMapId(i);
        m_block.ids = m_ids.get();
        m_block.id_count = static_cast<std::uint8_t>(maps.GetCount());
        m_several_maps = true;
    }
    // These types have m_find_type set before the engine is called; for the rest it stays none
    // until the call has returned.
    if (m_early_type)
        m_find_type = type;
    const int status =
        find_start(type | (m_several_maps ? MDB_FIND_IDS : 0), &m_block, request, m_results.get());
    std::uint32_t count = 0;
    // A successful status is not enough: the first row must hold a key, or the list counts as
    // empty.
    if (status == 0 && first_key(m_results.get(), m_width)) {
        if (handle) {
            if (grow)
                m_progress = 0;
            else
                AskProgress();
            std::uint32_t moved = 0;
            // The first pass uses step 0, which reads the row the engine stands on into row 0 and
            // may rightly report no movement. Later passes step by 1, and no movement then means
            // the end of the list.
            for (std::int32_t step = 0; count < m_capacity; step = 1) {
                if (Browse(step, count, &moved) != 0 || (step != 0 && moved == 0))
                    break;
                // Doubles the buffer when its last row has just been filled. Starting from 8 rows,
                // the read into row 7 makes count + 1 equal 8, so the capacity becomes 16 before
                // the count reaches 8. The loop therefore ends at the end of the list or on an
                // error, not on a full buffer.
                if (grow && count + 1 == m_capacity) {
                    const std::size_t old = std::size_t{m_capacity} * m_width;
                    auto bigger = std::make_unique<mdb_find_res[]>(old * 2);
                    std::copy(m_results.get(), m_results.get() + old, bigger.get());
                    m_results = std::move(bigger);
                    m_capacity *= 2;
                }
                ++count;
            }
        } else {
            // The engine wrote this number through the pointer placed in the request. It is capped
            // so that no row beyond the buffer is published. A type without such a pointer keeps
            // the 0 from Reset.
            count = std::min(m_engine_count, m_capacity);
        }
    }
    m_find_type = type;
    Publish(count);
}

// ---------------------------------------------------------------------------------------------
// Windows

std::int32_t CDP_Searcher::FetchMore(std::int32_t delta, bool keep) {
    // Shifts the window by delta rows and returns how far it went, 0 when it could not move.
    // Nothing is done for a zero shift with keep set; with keep false the same window is read
    // again.
    if (delta == 0 && keep)
        return 0;
    return Move(delta, Count());
}

// Refills the window with its first row delta rows further on. It relies on the engine standing on
// the last of the count rows read before, and needs an open handle.
std::int32_t CDP_Searcher::Move(std::int32_t delta, std::uint32_t count) {
    if (!m_results || !m_handle)
        tsk_assert_fail(kSearcherFile, __LINE__);
    // Goes from the last row back to the new first one. With 5 rows held and delta 1 the step is 1
    // - 4 = -3, from row 4 to row 1, which becomes row 0.
    const std::int32_t step = delta - (static_cast<std::int32_t>(count) - 1);
    std::uint32_t moved = 0;
    const int status = Browse(step, 0, &moved);
    // Kept apart because the refill loop overwrites moved with the distance of its own steps.
    const std::uint32_t first_moved = moved;
    if (status == 0 && (moved != 0 || step == 0)) {
        std::uint32_t n = 1;
        AskProgress();
        while (n < m_capacity && Browse(1, n, &moved) == 0 && moved != 0)
            ++n;
        Publish(n);
        return static_cast<std::int32_t>(first_moved);
    }
    // The engine could not reach the wanted row: one row stays published if the call itself
    // succeeded, none after an error. The 0 returned ends loops that walk a list with FetchMore.
    Publish(status == 0 ? 1 : 0);
    m_progress = kComplete;
    return 0;
}

// Changes the window to n rows while keeping its first row. With 8 rows held and n = 3, the count
// drops to 3, the buffer is exchanged, and Move(0, 8) steps back 7 rows to the old first row and
// reads up to 3 from there. That is why the old count is saved before anything is published.
void CDP_Searcher::FetchUpTo(std::uint32_t n) {
    if (n == 0)
        tsk_assert_fail(kSearcherFile, __LINE__);
    // Only a window over an open list takes a new size: a complete list keeps its rows.
    if (n == m_capacity || !m_handle)
        return;
    // The engine stands on the window's last row: the refill steps back from there.
    const std::uint32_t held = Count();
    if (m_results) {
        auto rows = std::make_unique<mdb_find_res[]>(std::size_t{n} * m_width);
        const std::size_t keep = std::size_t{std::min(n, m_capacity)} * m_width;
        std::copy(m_results.get(), m_results.get() + keep, rows.get());
        // A shrinking window publishes its smaller count while the larger buffer is still in
        // place, so the count does not exceed the rows available.
        if (held > n)
            Publish(n);
        m_results = std::move(rows);
    }
    m_capacity = n;
    Move(0, held);
}

// ---------------------------------------------------------------------------------------------
// Counts and rows

std::uint32_t CDP_Searcher::GetResultCount() {
    return Count();
}

// An open list cannot tell its length and answers with a fixed large number. A name search answers
// with the number of waypoints, other lists with the rows they hold.
std::int32_t CDP_Searcher::GetMoreCount() {
    if (m_handle)
        return kComplete;
    if (m_name_pos != 0xFFFF)
        return udb_wpt_count();
    return static_cast<std::int32_t>(Count());
}

std::int16_t CDP_Searcher::GetFindProgress() {
    return m_handle ? static_cast<std::int16_t>(m_progress) : 0;
}

// Tells whether a row number keeps its meaning. In an open list the window moves and the same
// number soon names another object, so SelectResult records the number only when this is true.
bool CDP_Searcher::HasRowIndex() {
    return !m_handle || m_wpt_list || m_name_pos != 0xFFFF;
}

bool CDP_Searcher::IsCategoryNameSearch() {
    return m_category_name;
}

// The pointer leads into the searcher's own buffer and is valid until the next search, Reset or
// FetchUpTo. A moved window puts other keys behind the same pointer. Lists of waypoints and recent
// finds have no such rows and give null.
const mdb_find_res *CDP_Searcher::GetResultRef(std::uint32_t row) {
    const std::uint32_t count = Count();
    if (!m_results)
        return nullptr;
    if (row >= count)
        tsk_assert_fail(kSearcherFile, __LINE__);
    return &m_results[std::size_t{row} * m_width];
}

const mdb_find_res *CDP_Searcher::FirstKey(std::uint32_t row) const {
    return first_key(&m_results[std::size_t{row} * m_width], m_width);
}

// The key is emptied first, so a row out of range, or one without a map object, gives a key with
// map_key 0 instead of an assertion. Callers test for that.
void CDP_Searcher::GetResultKey(std::uint32_t row, mdb_obj_key *out) {
    if (!out)
        tsk_assert_fail(kSearcherFile, __LINE__);
    *out = empty_key();
    const std::uint32_t count = Count();
    if (row >= count)
        return;
    if (m_results) {
        if (const mdb_find_res *k = FirstKey(row))
            *out = *k;
    } else if (m_recent) {
        recent_found_entry e;
        if (m_recent->Get(row, &e))
            *out = e.key;
    }
}

// The text lives in the member m_text and is overwritten by the next call, so whoever needs two
// texts must copy the first. A row out of range gives an empty text. Waypoint lists are tried
// before engine rows, and the filtered list before the name order, since a search by name and
// symbol sets both.
const char *CDP_Searcher::GetRowText(std::uint32_t row) {
    std::memset(m_text, 0, sizeof m_text);
    const std::uint32_t count = Count();
    if (row >= count)
        return m_text;
    const auto put = [this](const char *s) { std::snprintf(m_text, sizeof m_text, "%s", s); };
    if (m_wpt_list) {
        char name[25] = {};
        udb_wpt_get(22, m_wpt_list[1 + row], name);
        put(name);
        return m_text;
    }
    if (m_name_pos != 0xFFFF) {
        char name[25] = {};
        udb_wpt_get(22, udb_wpt_by_order(static_cast<std::uint16_t>(row)), name);
        put(name);
        return m_text;
    }
    if (m_recent && !m_handle) {
        put(RecentEntry(row).name.c_str());
        return m_text;
    }
    if (!m_results)
        tsk_assert_fail(kSearcherFile, __LINE__);
    const int kind = searcher_kind_of(m_find_type, m_duplicates || m_combine);
    if (kind < 0) {
        // Find types without a text kind show their row number.
        std::snprintf(m_text, sizeof m_text, "Idx %ld", static_cast<long>(row));
        return m_text;
    }
    mdb_obj_key key;
    GetResultKey(row, &key);
    if (key.map_key != 0) {
        CDP_MapFeature rec;
        CDP_MapFeature::Init(&rec, &key, static_cast<std::uint8_t>(kind));
        put(CDP_MapFeature::GetText(&rec, 0, m_text_flags));
    }
    // Reached when the row has no key or the object has no name. In an affix list this means a
    // street without that prefix or suffix, shown in angle brackets; elsewhere the row reads as
    // unnamed, followed by a text derived from its key.
    if (m_text[0] == 0) {
        if (m_text_flags & kAffixTextFlags) {
            std::snprintf(m_text, sizeof m_text, "<%s>", txt_get(kSearcherTxtNone));
        } else {
            CDP_MapFeature rec;
            CDP_MapFeature::Init(&rec, nullptr, CDP_MapFeature::kKeyOnly);
            CDP_MapFeature::SetKey(&rec, key, 18);
            std::snprintf(m_text, sizeof m_text, "%s (%s)", txt_get(kTxtUnnamed),
                          CDP_MapFeature::GetText(&rec, 2, 0));
        }
    }
    return m_text;
}

// Fills the caller's out and returns it. A row out of range, or an engine row without a key, is an
// assertion here, unlike in GetRowText and GetResultKey.
utl_pos_sc *CDP_Searcher::GetResultPosition(utl_pos_sc *out, std::uint32_t row) {
    const std::uint32_t count = Count();
    if (row >= count)
        tsk_assert_fail(kSearcherFile, __LINE__);
    if (m_wpt_list || m_name_pos != 0xFFFF) {
        const std::uint16_t slot =
            m_wpt_list ? m_wpt_list[1 + row] : udb_wpt_by_order(static_cast<std::uint16_t>(row));
        udb_wpt_get(23, slot, out);
        return out;
    }
    if (m_recent && !m_results) {
        *out = RecentEntry(row).pos;
        return out;
    }
    mdb_obj_key key;
    GetResultKey(row, &key);
    if (!m_results || key.map_key == 0)
        tsk_assert_fail(kSearcherFile, __LINE__);
    // An object without a readable position causes just a warning; both coordinates are then set
    // to 0x80000000 so that out does not stay unset.
    if (CDP_MapFeature::GetPosition(key, out) != 0) {
        tsk_assert_warn(kSearcherFile, __LINE__);
        out->lat = out->lon = static_cast<mth_binary_angle>(0x80000000u);
    }
    return out;
}

// Problems of any kind end in kNoSymbol, so a list can be drawn without checking the row first.
std::uint16_t CDP_Searcher::GetResultSymbol(std::uint32_t row) {
    const std::uint32_t count = Count();
    if (row >= count)
        return kNoSymbol;
    std::uint16_t symbol = kNoSymbol;
    if (m_wpt_list || m_name_pos != 0xFFFF) {
        const std::uint16_t slot =
            m_wpt_list ? m_wpt_list[1 + row] : udb_wpt_by_order(static_cast<std::uint16_t>(row));
        if (udb_wpt_get(24, slot, &symbol) != UDB_OK)
            symbol = kNoSymbol;
        return symbol;
    }
    if (m_recent && !m_results) {
        recent_found_entry e;
        if (!m_recent->Get(row, &e))
            return kNoSymbol;
        // A recent find takes the symbol of its map object if it has a key, and otherwise that of
        // the waypoint it refers to.
        if (e.key.map_key != 0)
            return static_cast<std::uint16_t>(CDP_MapFeature::GetAttr25(e.key));
        if (e.wpt == 0xFFFF || udb_wpt_get(24, e.wpt, &symbol) != UDB_OK)
            return kNoSymbol;
        return symbol;
    }
    mdb_obj_key key;
    GetResultKey(row, &key);
    if (key.map_key == 0)
        return kNoSymbol;
    return static_cast<std::uint16_t>(CDP_MapFeature::GetAttr25(key));
}

namespace {

// How many map objects a row of keys stands for; 1 when one of them cannot say.
std::uint32_t item_count(const mdb_find_res *keys, std::uint32_t width) {
    // Adds up the counts of the keys present, so a row with 3 objects in one map, none in the
    // second and 4 in the third gives 7. One failed query discards the sum and gives 1, which
    // makes GetSelectedWaypoint treat the row as a single object. A row without keys gives 0.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        if (keys[i].map_key == 0)
            continue;
        std::uint32_t n = 1;
        mdb_attr_req req{8, nullptr, &n};
        if (cdp_attr_query(&keys[i], 1, &req) != 0)
            return 1;
        sum += n;
    }
    return sum;
}

} // namespace

std::uint32_t CDP_Searcher::GetResultItemCount(std::uint32_t row) {
    const std::uint32_t count = Count();
    if (!m_results || row >= count)
        return 1;
    return item_count(&m_results[std::size_t{row} * m_width], m_width);
}

// ---------------------------------------------------------------------------------------------
// Country and region lists

bool CDP_Searcher::CacheLookUp(CDP_Searcher *s, const CDP_SearchMaps &maps, ListCache *cache) {
    // On a hit the rows are copied into the searcher, so the cache and the searcher own separate
    // buffers and either may go first. No handle is opened, so the list is complete at once.
    if (!cache || maps.GetCount() == 0)
        return false;
    for (ListCache::Entry &e : cache->entries) {
        if (e.maps.GetCount() == 0 || !e.maps.Equals(maps))
            continue;
        s->Reset();
        s->m_maps = maps;
        // At least 1, so that a stored empty list still gets a buffer and m_results is not null.
        s->m_capacity = std::max<std::uint32_t>(e.count, 1);
        s->m_width = maps.GetCount();
        const std::size_t keys = std::size_t{s->m_capacity} * s->m_width;
        s->m_results = std::make_unique<mdb_find_res[]>(keys);
        std::copy(e.rows.get(), e.rows.get() + std::size_t{e.count} * s->m_width,
                  s->m_results.get());
        s->m_progress = 0;
        s->m_early_type = false;
        s->Publish(e.count);
        return true;
    }
    return false;
}

// Keeps a copy of the finished list in s for these maps. The searcher must have rows, and its
// width must equal the number of maps, as it does for the handle searches that SearchList runs.
void CDP_Searcher::CacheStore(CDP_Searcher *s, const CDP_SearchMaps &maps, ListCache *&cache) {
    if (!s->m_results)
        tsk_assert_fail(kSearcherFile, __LINE__);
    if (!cache)
        cache = new ListCache;
    // The first entry that is free or belongs to the same maps is used. With three other sets
    // stored, the last entry is replaced, so the first two stay until FreeNearCaches.
    ListCache::Entry *slot = &cache->entries[2];
    for (ListCache::Entry &e : cache->entries) {
        if (e.maps.GetCount() == 0 || e.maps.Equals(maps)) {
            slot = &e;
            break;
        }
    }
    slot->maps = maps;
    slot->count = s->Count();
    const std::size_t keys = std::size_t{std::max<std::uint32_t>(slot->count, 1)} * maps.GetCount();
    slot->rows = std::make_unique<mdb_find_res[]>(keys);
    std::copy(s->m_results.get(), s->m_results.get() + std::size_t{slot->count} * s->m_width,
              slot->rows.get());
}

// Lists already copied into searchers are not affected. The pointers are cleared because a null
// cache counts as a miss, and the next CacheStore allocates a new one.
void CDP_Searcher::FreeNearCaches() {
    delete g_countries;
    delete g_regions;
    g_countries = g_regions = nullptr;
}

// Fills the searcher from the cache, or runs the search and stores its outcome.
void CDP_Searcher::SearchList(const CDP_SearchMaps &maps, std::uint32_t type, ListCache *&cache) {
    if (CacheLookUp(this, maps, cache)) {
        // Set after the look-up, because the Reset in it cleared the type and GetRowText needs it
        // to build the texts.
        m_find_type = type;
        return;
    }
    mdb_find_name_req req{};
    // Starts with 8 rows and grows to the whole list; the handle is then of no further use and is
    // released, which turns the rows into a complete list.
    SearchByType(maps, type, &req, 8, true, false);
    FreeHandle();
    // There are no rows when the map set is empty or the handle could not be set up, and
    // CacheStore would assert on that.
    if (m_results)
        CacheStore(this, maps, cache);
}

void CDP_Searcher::SearchCountries(const CDP_SearchMaps &maps) {
    SearchList(maps, 4, g_countries);
}

void CDP_Searcher::SearchRegions(const CDP_SearchMaps &maps) {
    SearchList(maps, 14, g_regions);
}

// ---------------------------------------------------------------------------------------------
// Start functions

namespace {

// A null row or a width of 0 gives null, so an optional filter can be passed through without a
// test.
std::unique_ptr<mdb_find_res[]> copy_keys(const mdb_find_res *row, std::uint32_t width) {
    if (!row || width == 0)
        return nullptr;
    auto out = std::make_unique<mdb_find_res[]>(width);
    std::copy(row, row + width, out.get());
    return out;
}

} // namespace

void CDP_Searcher::SearchCities(const CDP_SearchMaps &maps, const char *text, std::uint32_t rows,
                                const mdb_find_res *place) {
    // The place is copied into a member, so the keys the request points to do not depend on how
    // long the caller keeps its row.
    m_filter_row = copy_keys(place, maps.GetCount());
    mdb_find_req03 req{};
    req.text = text;
    req.typed_len = text_len(text);
    // The type of the first key decides which filter the place becomes: 22 fills the regions, 6
    // the countries. With another type, or no place at all, the search runs without either.
    if (const mdb_find_res *k = first_key(m_filter_row.get(), maps.GetCount())) {
        if (k->type == 22)
            req.regions = m_filter_row.get();
        else if (k->type == 6)
            req.countries = m_filter_row.get();
    }
    SearchByType(maps, 3, &req, rows, false, false);
    // The text is stored after the search because Reset inside SearchByType clears it. The other
    // search functions keep this order too.
    SetFilterText(text);
}

void CDP_Searcher::SearchCityNames(const CDP_SearchMaps &maps, const char *text,
                                   std::uint32_t rows) {
    mdb_find_req0b req{};
    req.text = text;
    req.region = 0xFFFFFFFFu;
    req.country = 0xFFFFFFFFu;
    req.typed_len = text_len(text);
    SearchByType(maps, 11, &req, rows, false, false);
    SetFilterText(text);
}

void CDP_Searcher::SearchCategoryByName(const CDP_SearchMaps &maps, const char *text,
                                        std::uint32_t rows, const CDP_TypeFilter &filter) {
    mdb_find_type_req req{};
    req.flags = 0x20000000;
    req.text = text;
    req.type_count = filter.GetCount();
    req.types = filter.GetTypes();
    req.masks = filter.GetMasks();
    req.typed_len = text_len(text);
    SearchByType(maps, 12, &req, rows, false, false);
    // Set after the search, which clears it. It makes GetSelectedItemCount ask how many objects a
    // row stands for, as one name can cover several.
    m_category_name = true;
    SetFilterText(text);
}

void CDP_Searcher::SearchPostalCodes(const CDP_SearchMaps &maps, const char *text,
                                     std::uint32_t rows) {
    mdb_find_text_req req{};
    req.text = text;
    req.typed_len = text_len(text);
    SearchByType(maps, 10, &req, rows, false, false);
    SetFilterText(text);
}

void CDP_Searcher::SearchStreets(const CDP_SearchMaps &maps, const char *text, std::uint32_t rows,
                                 const mdb_find_res *place, bool exact) {
    m_filter_row = copy_keys(place, maps.GetCount());
    mdb_find_req0f req{};
    req.text = text;
    req.scopes = m_filter_row.get();
    req.variant = exact ? 1 : 0;
    req.typed_len = text_len(text);
    SearchByType(maps, 15, &req, rows, false, false);
    SetFilterText(text);
    if (!exact)
        return;
    // The flags must be set before GetRowText, which builds the row text with them. The comparison
    // puts just the row into upper case, so the caller's text has to be in upper case already for
    // the first row to be selected.
    m_text_flags = kExactStreetFlags;
    if (Count() > 0) {
        if (upper_copy(GetRowText(0)) == text)
            SelectResult(0);
    }
}

// Lists the prefixes or suffixes that occur with the base name of the given street. The list is
// read to its end, starting with 16 rows, and the handle is then released, so the request's
// pointer to the local string base is not needed after the return.
void CDP_Searcher::SearchStreetAffixes(const CDP_SearchMaps &maps, const mdb_find_res *street,
                                       const mdb_find_res *place, bool prefix, bool flag) {
    if (!street)
        tsk_assert_fail(kSearcherFile, __LINE__);
    const mdb_find_res *k = first_key(street, maps.GetCount());
    const std::string base = k ? street_text(*k, 2) : std::string();
    m_street_row = copy_keys(street, maps.GetCount());
    m_filter_row = copy_keys(place, maps.GetCount());
    mdb_find_req0f req{};
    req.flags = flag ? 0x10000000u : 0;
    req.text = base.c_str();
    req.scopes = m_filter_row.get();
    req.entries = m_street_row.get();
    req.variant = prefix ? 2 : 3;
    req.typed_len = text_len(base.c_str());
    SearchByType(maps, 15, &req, 16, true, false);
    m_text_flags = prefix ? kPrefixFlags : kSuffixFlags;
    FreeHandle();
}

// Replaces the caller's street row with one found again by its base name within the place. Rows
// are walked one at a time. The first row with the same base name is taken, and if street_name is
// set the walk goes on for one whose full text agrees as well. The result says whether the base
// name was found; street_name is cleared when no full match turned up.
bool CDP_Searcher::ResolveStreetRow(const CDP_SearchMaps &maps, mdb_find_res *street,
                                    const mdb_find_res *place, std::uint32_t width,
                                    bool *street_name) {
    const mdb_find_res *k = first_key(street, width);
    if (!k)
        tsk_assert_fail(kSearcherFile, __LINE__);
    // Both texts are taken now because street itself is overwritten during the walk.
    const std::string full = street_text(*k, 0), base = street_text(*k, 2);
    CDP_Searcher scratch;
    scratch.SearchStreets(maps, base.c_str(), 1, place, false);
    bool miss_left = true, found_base = false, found_full = false;
    for (bool first = true;; first = false) {
        if (!first && scratch.FetchMore(1, true) == 0)
            break;
        if (scratch.Count() == 0)
            break;
        mdb_obj_key key;
        scratch.GetResultKey(0, &key);
        // One row that does not fit is forgiven, and only at the very start. A second such row, or
        // one that follows a match, ends the walk.
        if (key.map_key == 0 || street_text(key, 2) != base) {
            if (!miss_left)
                break;
            miss_left = false;
            continue;
        }
        miss_left = false;
        const mdb_find_res *row = scratch.GetResultRef(0);
        // The smaller width keeps the copy inside both the caller's row and the row just found.
        const std::uint32_t n = std::min(width, scratch.m_width);
        if (!found_base) {
            std::copy(row, row + n, street);
            found_base = true;
            if (!*street_name)
                break;
        }
        if (street_text(key, 0) == full) {
            std::copy(row, row + n, street);
            found_full = true;
            break;
        }
    }
    if (found_base && !found_full)
        *street_name = false;
    return found_base;
}

void CDP_Searcher::SearchAddress(const CDP_SearchMaps &maps, const char *number,
                                 const mdb_find_res *street, const mdb_find_res *city,
                                 const mdb_find_res *zip, std::uint32_t width, std::uint32_t rows,
                                 bool street_name) {
    if (!street || !city || !zip || width == 0 || rows == 0)
        tsk_assert_fail(kSearcherFile, __LINE__);
    m_addr_rows[0] = copy_keys(city, width);
    m_addr_rows[1] = copy_keys(zip, width);
    m_addr_rows[2] = copy_keys(street, width);
    // Works on the copy in m_addr_rows, so the caller's street row stays as it was. The street is
    // looked up again before the search because its row and the full-name flag both go into the
    // request. If it cannot be found, the list is left empty.
    if (!ResolveStreetRow(maps, m_addr_rows[2].get(), m_addr_rows[0].get(), width, &street_name)) {
        Reset();
        return;
    }
    mdb_find_req02 req{};
    req.text = number;
    req.streets = m_addr_rows[2].get();
    req.scopes = m_addr_rows[0].get();
    req.zips = m_addr_rows[1].get();
    req.full_name = street_name ? 1 : 0;
    req.n = width;
    req.cap = rows;
    SearchByType(maps, 2, &req, rows, false, false);
}

void CDP_Searcher::SearchIntersections(const CDP_SearchMaps &maps, const mdb_find_res *first,
                                       const mdb_find_res *second, const mdb_find_res *city,
                                       const mdb_find_res *zip, std::uint32_t width,
                                       std::uint32_t rows, bool first_name, bool second_name) {
    if (!first || !second || !city || !zip || width == 0 || rows == 0)
        tsk_assert_fail(kSearcherFile, __LINE__);
    m_isect_rows[0] = copy_keys(city, width);
    m_isect_rows[1] = copy_keys(zip, width);
    m_isect_rows[2] = copy_keys(first, width);
    m_isect_rows[3] = copy_keys(second, width);
    // Both streets are resolved within the same city. The second is not tried when the first
    // fails, and either failure leaves an empty list.
    if (!ResolveStreetRow(maps, m_isect_rows[2].get(), m_isect_rows[0].get(), width, &first_name) ||
        !ResolveStreetRow(maps, m_isect_rows[3].get(), m_isect_rows[0].get(), width,
                          &second_name)) {
        Reset();
        return;
    }
    mdb_find_req07 req{};
    req.first = m_isect_rows[2].get();
    req.second = m_isect_rows[3].get();
    req.scopes = m_isect_rows[0].get();
    req.zips = m_isect_rows[1].get();
    // One byte per street: whether it is known by its full name.
    req.full_name = (first_name ? 1u : 0u) | (second_name ? 1u : 0u) << 8;
    req.n = width;
    req.cap = rows;
    SearchByType(maps, 7, &req, rows, false, false);
}

void CDP_Searcher::SearchNearestCities(const CDP_SearchMaps &maps, std::uint32_t rows) {
    mdb_find_req15 req{};
    req.want = rows;
    SearchByType(maps, 21, &req, rows, false, true);
}

// Lists the single objects behind one row of a category search. The type filter is built from the
// row's first key, and its locals may end with this function because type 23 opens no handle: the
// rows are complete when SearchByType returns.
void CDP_Searcher::SearchDuplicates(const CDP_SearchMaps &maps, std::uint32_t rows,
                                    const mdb_find_res *row, std::uint32_t width) {
    if (!row)
        tsk_assert_fail(kSearcherFile, __LINE__);
    const mdb_find_res *k = first_key(row, width);
    const mdb_obj_key key = k ? *k : empty_key();
    std::uint16_t type = CDP_MapFeature::GetAttr92(key);
    const std::uint8_t bit = CDP_MapFeature::GetAttr90(key);
    // The attribute is a bit number, so 5 gives 0x20. Values of 32 and above give an empty mask,
    // because such a shift is undefined.
    std::uint32_t mask = bit < 32 ? 1u << bit : 0u;
    mdb_find_req17 req{};
    req.type_count = 1;
    req.types = &type;
    req.masks = &mask;
    req.want = rows;
    req.key = row;
    req.w7 = width & 0xFFFF;
    SearchByType(maps, 23, &req, rows, false, false);
    // Set after the search, since Reset clears it. Row texts then use kind 3 instead of 4.
    m_duplicates = true;
}

namespace {

// The request of the point finds near a place or along the route.
mdb_find_req18 near_request(std::uint32_t rows, const CDP_TypeFilter &filter, const char *text) {
    mdb_find_req18 req{};
    req.type_count = filter.GetCount();
    req.types = filter.GetTypes();
    req.masks = filter.GetMasks();
    req.want = rows;
    req.name = text;
    req.w9 = 0xFFFFFFFFu;
    return req;
}

} // namespace

void CDP_Searcher::SearchNearCategory(const CDP_SearchMaps &maps, std::uint32_t rows,
                                      const CDP_TypeFilter &filter, const char *text) {
    mdb_find_req18 req = near_request(rows, filter, text);
    // The last argument asks for combined rows when the filter holds type 1. SearchByType then
    // takes the scope from the map set if its first map is also on the current location.
    SearchByType(maps, 24, &req, rows, false, filter.Has(1, 0xFFFFFFFFu));
    SetFilterText(text);
}

void CDP_Searcher::SearchAlongRoute(const CDP_SearchMaps &maps, std::uint32_t rows,
                                    const CDP_TypeFilter &filter, const char *text,
                                    std::uint32_t distance) {
    // Reset is called here as well, because the return below would otherwise leave the rows of an
    // earlier search in place.
    Reset();
    tsk_mhndl keys = 0;
    const std::uint16_t n = cdp_arte_get_rte_obj_keys(&keys);
    if (n == 0 || keys == 0) {
        tsk_mem_free(&keys);
        return;
    }
    mdb_find_req18 req = near_request(rows, filter, text);
    req.width = distance;
    req.keys = static_cast<const mdb_obj_key *>(tsk_mem_lock(keys));
    req.key_count = n;
    SearchByType(maps, 27, &req, rows, false, false);
    SetFilterText(text);
    // Freed after the search because the request points into the locked block.
    tsk_mem_free(&keys);
}

void CDP_Searcher::SearchUserNear(std::uint16_t symbol) {
    Reset();
    m_wpt_list = std::make_unique<std::uint16_t[]>(1 + kWptListMax);
    utl_pos_sc pos{};
    cdp_find_near_position(&pos, cdp_get_find_near_mode());
    constexpr float kAnyDistance = 1e25f;
    // The value 0xFFFF asks for waypoints of any symbol.
    if (symbol < 0xFFFF)
        udb_nrst_wpts_smbl(&pos, kAnyDistance, m_wpt_list.get(), nullptr, nullptr, symbol);
    else
        udb_nrst_wpts(&pos, kAnyDistance, m_wpt_list.get(), nullptr, nullptr);
    m_capacity = kWptListMax;
    // The number is taken from element 0 of the array and capped at the rows that were allocated.
    Publish(std::min<std::uint32_t>(m_wpt_list[0], kWptListMax));
}

// Two kinds of list come out of this. With symbol -1 the rows are all waypoints in name order and
// no array is built; otherwise m_wpt_list holds waypoints with that symbol. The returned position
// belongs to the full name order in both cases, not to the filtered rows.
std::uint16_t CDP_Searcher::SearchUserByName(const char *text, std::int16_t symbol) {
    Reset();
    std::uint32_t n = 0;
    if (symbol != -1) {
        m_wpt_list = std::make_unique<std::uint16_t[]>(1 + kWptListMax);
        const std::uint16_t total = udb_wpt_count();
        for (std::uint16_t o = 0; o < total; ++o) {
            const std::uint16_t slot = udb_wpt_by_order(o);
            std::uint16_t s = 0;
            if (udb_wpt_get(24, slot, &s) != UDB_OK || s != static_cast<std::uint16_t>(symbol))
                continue;
            // The index is held at 14 or less, so writes stay within the 16 elements and the count
            // does not pass 15.
            const std::uint16_t at = std::min<std::uint16_t>(m_wpt_list[0], kWptListMax - 1);
            m_wpt_list[1 + at] = slot;
            m_wpt_list[0] = static_cast<std::uint16_t>(at + 1);
        }
        n = m_wpt_list[0];
    } else {
        n = udb_wpt_count();
    }
    std::uint16_t pos = 0xFFFF;
    udb_wpt_next_name(UDB_NAME_PREFIX, text ? text : "", &pos);
    // Past the last name the position falls back to the last row: with 10 waypoints a result of
    // 0xFFFF becomes 9. This also keeps m_name_pos off 0xFFFF, which would make the other methods
    // take this for no name search.
    if (!m_wpt_list && pos >= n)
        pos = static_cast<std::uint16_t>(n == 0 ? 0 : n - 1);
    m_name_pos = pos;
    m_capacity = n;
    SetFilterText(text ? text : "");
    Publish(n);
    return m_name_pos;
}

void CDP_Searcher::SearchRecentlyFound() {
    Reset();
    m_recent = std::make_unique<CDP_RecentlyFoundDatabase>();
    m_recent->Reload();
    m_capacity = m_recent->GetCount();
    Publish(m_recent->GetCount());
}

// ---------------------------------------------------------------------------------------------
// Selection and hand-over

void CDP_Searcher::SelectResult(std::uint32_t row) {
    // Records the selection in the form that suits the list: a place in the name order, a row
    // number, or a copy of the row's keys. An open list gets just the copy, because its window may
    // move; a complete engine list gets both. A row out of range clears the selection.
    m_selected_copy.reset();
    if (row >= Count()) {
        m_selected = false;
        return;
    }
    if (m_name_pos != 0xFFFF && !m_wpt_list) {
        m_selected_name_pos = static_cast<std::uint16_t>(row);
    } else if (!m_results) {
        m_selected_row = row;
    } else {
        if (HasRowIndex())
            m_selected_row = row;
        m_selected_copy = copy_keys(GetResultRef(row), m_width);
    }
    m_selected = true;
}

// Looks for the key anywhere in the rows now held and selects the first row that contains it. It
// returns that row, or -1 with the selection cleared. Without engine rows or a key, the selection
// stays as it was.
std::int32_t CDP_Searcher::SelectByRef(const mdb_obj_key *key) {
    if (!m_results || !key)
        return -1;
    m_selected_copy.reset();
    const std::uint32_t count = Count();
    for (std::uint32_t r = 0; r < count; ++r) {
        const mdb_find_res *row = &m_results[std::size_t{r} * m_width];
        for (std::uint32_t i = 0; i < m_width; ++i) {
            if (same_key(row[i], *key)) {
                m_selected_copy = copy_keys(row, m_width);
                m_selected_row = r;
                m_selected = true;
                return static_cast<std::int32_t>(r);
            }
        }
    }
    m_selected = false;
    return -1;
}

bool CDP_Searcher::IsSelected(std::uint32_t row) {
    if (!m_selected || row >= Count())
        return false;
    if (m_name_pos != 0xFFFF && !m_wpt_list)
        return row == m_selected_name_pos;
    // In an open list the selected object is recognised by its keys, so the mark follows it while
    // the window moves and disappears once it has left the window.
    if (m_handle) {
        if (!m_results)
            tsk_assert_fail(kSearcherFile, __LINE__);
        return m_selected_copy &&
               std::memcmp(&m_results[std::size_t{row} * m_width], m_selected_copy.get(),
                           sizeof(mdb_find_res) * m_width) == 0;
    }
    return row == m_selected_row;
}

bool CDP_Searcher::HasSelection() {
    return m_selected;
}

void CDP_Searcher::ClearSelection() {
    m_selected = false;
}

// ClearSelection leaves the copy in place, so the flag is tested first. The row still belongs to
// the searcher and is replaced by the next selection.
const mdb_find_res *CDP_Searcher::GetSelectedRowCopy() const {
    return m_selected ? m_selected_copy.get() : nullptr;
}

// Describes the selected row according to the kind of list: a waypoint, a map object, or a bare
// name and position. The markers for nothing are written first, so after a return of false the key
// is empty and wpt is 0xFFFF. The row_keys pointer leads into the searcher and lives as long as
// the selection copy.
bool CDP_Searcher::GetResult(find_selection_rec *rec) {
    rec->key = empty_key();
    rec->recent = 0;
    rec->row_keys = nullptr;
    rec->row = 0xFFFFFFFFu;
    rec->wpt = 0xFFFF;
    if (!m_selected)
        return false;
    // Tested before the name position, because a search by name and symbol sets both and its rows
    // count within the array.
    if (m_wpt_list) {
        if (m_selected_row >= Count())
            tsk_assert_fail(kSearcherFile, __LINE__);
        rec->wpt = m_wpt_list[1 + m_selected_row];
        rec->row = m_selected_row;
    } else if (m_name_pos != 0xFFFF) {
        if (m_selected_name_pos >= udb_wpt_count())
            tsk_assert_fail(kSearcherFile, __LINE__);
        rec->wpt = udb_wpt_by_order(m_selected_name_pos);
    } else if (m_handle) {
        if (!m_selected_copy)
            tsk_assert_fail(kSearcherFile, __LINE__);
        rec->row_keys = m_selected_copy.get();
        if (const mdb_find_res *k = first_key(m_selected_copy.get(), m_width))
            rec->key = *k;
    } else if (m_recent) {
        rec->recent = static_cast<std::uint16_t>(m_selected_row);
        rec->row = m_selected_row;
        const recent_found_entry e = RecentEntry(m_selected_row);
        // A recent find is given by its key if that passes the map test. If not, the waypoint is
        // used, and an entry without one falls back to the name and position stored with it.
        if (e.key.map_key != 0 && mdb_obj_key_has_map(&e.key)) {
            rec->key = e.key;
        } else if (e.wpt == 0xFFFF) {
            rec->name = e.name;
            rec->pos = e.pos;
        } else {
            rec->wpt = e.wpt;
        }
    } else if (m_results) {
        GetResultKey(m_selected_row, &rec->key);
        if (rec->key.map_key == 0)
            tsk_assert_fail(kSearcherFile, __LINE__);
        rec->row_keys = m_selected_copy.get();
        rec->row = m_selected_row;
    } else {
        tsk_assert_fail(kSearcherFile, __LINE__);
    }
    return true;
}

// Meant for lists of map objects. Without a selection the key is empty, but a selected row that
// has no map key, as in a waypoint or recent list, is an assertion.
void CDP_Searcher::GetSelectedKey(mdb_obj_key *out) {
    *out = empty_key();
    if (!m_selected)
        return;
    if (m_handle) {
        if (!m_selected_copy)
            tsk_assert_fail(kSearcherFile, __LINE__);
        if (const mdb_find_res *k = first_key(m_selected_copy.get(), m_width))
            *out = *k;
    } else if (m_results) {
        GetResultKey(m_selected_row, out);
    }
    if (out->map_key == 0)
        tsk_assert_fail(kSearcherFile, __LINE__);
}

// Stricter than GetResultPosition: a missing selection or an object without a position is an
// assertion, not a warning. Recent finds use their stored position.
utl_pos_sc *CDP_Searcher::GetSelectedPosition(utl_pos_sc *out) {
    if (!m_selected)
        tsk_assert_fail(kSearcherFile, __LINE__);
    if (m_wpt_list || m_name_pos != 0xFFFF) {
        find_selection_rec rec;
        GetResult(&rec);
        if (udb_wpt_get(23, rec.wpt, out) != UDB_OK)
            tsk_assert_fail(kSearcherFile, __LINE__);
        return out;
    }
    if (m_recent && !m_results) {
        *out = RecentEntry(m_selected_row).pos;
        return out;
    }
    mdb_obj_key key;
    GetSelectedKey(&key);
    if (CDP_MapFeature::GetPosition(key, out) != 0)
        tsk_assert_fail(kSearcherFile, __LINE__);
    return out;
}

// Outside a search by category name a row counts as one object, without asking the map.
std::uint32_t CDP_Searcher::GetSelectedItemCount() {
    if (!m_category_name || !m_selected)
        return 1;
    if (m_handle) {
        if (!m_selected_copy)
            tsk_assert_fail(kSearcherFile, __LINE__);
        return item_count(m_selected_copy.get(), m_width);
    }
    if (!m_results)
        tsk_assert_fail(kSearcherFile, __LINE__);
    return GetResultItemCount(m_selected_row);
}

// Turns the selection into a waypoint index, or 0xFFFF when that fails. In turn it tries an
// existing waypoint, a map object, a recent find with name and position, and a bare position.
std::uint16_t CDP_Searcher::GetSelectedWaypoint() {
    constexpr std::uint16_t kNone = 0xFFFF;
    if (GetSelectedItemCount() >= 2) {
        if (!m_handle)
            tsk_assert_fail(kSearcherFile, __LINE__);
        CDP_Searcher scratch;
        // The row stands for several objects, so a second searcher finds one of them and answers
        // instead. The recursion stops there, because that searcher did not search by category
        // name and so reports one object.
        scratch.SearchDuplicates(m_maps, 1, m_selected_copy.get(), m_width);
        if (scratch.GetResultCount() == 0)
            return kNone;
        scratch.SelectResult(0);
        return scratch.GetSelectedWaypoint();
    }
    find_selection_rec rec;
    if (!GetResult(&rec))
        return kNone;
    if (rec.wpt != 0xFFFF) {
        std::uint16_t idx = kNone;
        dbm_wpt_call(&idx, &rec.wpt, 0, 1);
        return idx;
    }
    dbm_wpt_idx idx = kNone;
    if (rec.key.map_key != 0) {
        std::uint8_t packed[16];
        mdb_obj_key_pack(rec.key, packed);
        if (dbm_wpt_create(3, packed, &idx) != 1)
            return kNone;
        return idx;
    }
    if (m_recent) {
        mdb_obj_key key;
        std::uint16_t wpt = kNone;
        if (!mdb_usr_pt_make(rec.pos.lat, rec.pos.lon, rec.name.c_str(), &key, &wpt))
            return kNone;
        return wpt;
    }
    if (dbm_wpt_create(1, &rec.pos, &idx) != 1)
        return kNone;
    return idx;
}

// Does nothing if no waypoint can be made. A recent find that has a name is added to the recent
// list once more before the call.
void CDP_Searcher::GoToSelected() {
    const std::uint16_t wpt = GetSelectedWaypoint();
    if (wpt == 0xFFFF)
        return;
    if (!m_recent) {
        cdp_go_to_found_item(wpt, true, false, true);
        return;
    }
    recent_found_entry e;
    if (m_recent->Get(m_selected_row, &e) && !e.name.empty()) {
        CDP_RecentlyFoundDatabase again;
        again.Add(e);
    }
    cdp_go_to_found_item(wpt, false, false, true);
}

void CDP_Searcher::AddSelectedToRecent() {
    find_selection_rec rec;
    if (!GetResult(&rec))
        return;
    CDP_RecentlyFoundDatabase recent;
    // The waypoint is tested before the key. A selection that has neither, just a name and a
    // position, is not added.
    if (rec.wpt != 0xFFFF)
        recent.AddUserPoint(rec.wpt);
    else if (rec.key.map_key != 0)
        recent.AddFeature(rec.key);
}

// Carries the selection over to this list by looking for the same object, since row numbers of two
// lists do not correspond. Two filtered waypoint lists are compared by slot, engine lists by key.
// If nothing agrees, this list ends without a selection.
void CDP_Searcher::CopySelectionFrom(CDP_Searcher *other) {
    m_selected = false;
    if (!other->m_selected)
        return;
    if (m_wpt_list && other->m_wpt_list) {
        const std::uint16_t want = other->m_wpt_list[1 + other->m_selected_row];
        for (std::uint32_t r = 0; r < Count(); ++r) {
            if (m_wpt_list[1 + r] == want) {
                SelectResult(r);
                return;
            }
        }
        return;
    }
    if (!m_results || !other->m_results)
        return;
    mdb_obj_key key;
    other->GetSelectedKey(&key);
    if (key.map_key == 0)
        return;
    const std::uint32_t count = Count();
    for (std::uint32_t r = 0; r < count; ++r) {
        const mdb_find_res *row = &m_results[std::size_t{r} * m_width];
        for (std::uint32_t i = 0; i < m_width; ++i) {
            if (same_key(row[i], key)) {
                SelectResult(r);
                return;
            }
        }
    }
    // Affix lists get a second try by text: a row with the same prefix or suffix may carry another
    // key.
    if (!(m_text_flags & kAffixTextFlags))
        return;
    std::string want;
    if (other->m_handle) {
        // The other list's row may have moved out of its window: its text comes from the key.
        CDP_MapFeature rec;
        CDP_MapFeature::Init(&rec, &key, 6);
        want = CDP_MapFeature::GetText(&rec, 0, other->m_text_flags);
    } else {
        want = other->GetRowText(other->m_selected_row);
    }
    for (std::uint32_t r = 0; r < count; ++r) {
        if (want == GetRowText(r)) {
            SelectResult(r);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Addresses from other applications

namespace {

// The first is the length a longer postal code is cut to, the second the shortest city text tried
// after shortening.
constexpr std::size_t kZipPrefix = 5, kCityMin = 5;
constexpr std::uint32_t kShortNameFlags = 16, kBaseNameFlags = 2;
// Compared with the distance from nav_geo_dist; a nearest city beyond it does not decide the
// region.
constexpr double kRegionReach = 50000;

// Removes blanks at both ends, not tabs. In "  a b " the first other character is at 2 and the
// last at 4, so 3 characters remain. A text of blanks gives an empty string.
std::string trim(const std::string &s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

bool digits_only(const std::string &s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool given(const char *s) {
    return s && *s;
}

void copy_row(const mdb_find_res *from, mdb_find_res *to, std::uint32_t width) {
    std::copy(from, from + width, to);
}

} // namespace

recent_found_entry CDP_Searcher::RecentEntry(std::uint32_t row) const {
    recent_found_entry e;
    if (!m_recent || !m_recent->Get(row, &e))
        tsk_assert_fail(kSearcherFile, __LINE__);
    return e;
}

// Builds the text with other flags for one call and restores the list's own. The text is copied
// out of m_text, so the result survives later calls, which the comparisons of neighbouring rows
// need.
std::string CDP_Searcher::UpperRowText(std::uint32_t row, std::uint32_t flags) {
    const std::uint32_t saved = m_text_flags;
    m_text_flags = flags;
    std::string text = GetRowText(row);
    m_text_flags = saved;
    return upper_copy(text);
}

// Looks up the parts of an address and fills the rows it can find. What is not found leaves its
// row untouched, so callers should pass in rows that are already empty. The order matters: the
// region or country limits the city, and the city then replaces it in place_row and limits the
// street.
void CDP_Searcher::ResolveAddress(const CDP_SearchMaps &maps, const char *street_text,
                                  const char *city_text, const char *region_text,
                                  const char *country_text, const char *zip_text,
                                  std::string *number, mdb_find_res *street_row,
                                  mdb_find_res *place_row, mdb_find_res *zip_row,
                                  std::uint32_t width, bool *street_name) {
    if (!street_name)
        tsk_assert_fail(kSearcherFile, __LINE__);
    *street_name = false;
    // House number: a first or last word of digits.
    std::string street = trim(street_text ? street_text : "");
    number->clear();
    if (street.size() >= 2) {
        // The first word is tried before the last: "12 Main St" gives 12 and "Main St", "Main St
        // 12" gives the same, and "12 Road 7" gives 12 and "Road 7". A word such as "12A" is not a
        // number, and a single word stays the street.
        const std::size_t first_blank = street.find(' ', 1);
        const std::size_t last_blank = street.rfind(' ');
        if (first_blank != std::string::npos && digits_only(street.substr(0, first_blank))) {
            *number = street.substr(0, first_blank);
            street = trim(street.substr(first_blank + 1));
        } else if (last_blank != std::string::npos && last_blank >= 1 &&
                   digits_only(street.substr(last_blank + 1))) {
            *number = street.substr(last_blank + 1);
            street = trim(street.substr(0, last_blank));
        }
    }
    CDP_Searcher scratch;
    if (given(zip_text) && zip_row) {
        const std::string zip = upper_copy(zip_text);
        scratch.SearchPostalCodes(maps, zip.c_str(), 1);
        if (scratch.Count() > 0 && scratch.UpperRowText(0, 0) == zip) {
            copy_row(scratch.GetResultRef(0), zip_row, std::min(width, scratch.m_width));
        } else if (zip.size() > kZipPrefix) {
            const std::string prefix = zip.substr(0, kZipPrefix);
            scratch.SearchPostalCodes(maps, prefix.c_str(), 1);
            if (scratch.Count() > 0 && scratch.UpperRowText(0, 0).rfind(prefix, 0) == 0)
                copy_row(scratch.GetResultRef(0), zip_row, std::min(width, scratch.m_width));
        }
    }
    bool have_place = false;
    if (given(region_text) && place_row) {
        const std::string region = upper_copy(region_text);
        scratch.SearchRegions(maps);
        const std::uint32_t n = scratch.Count();
        for (std::uint32_t r = 0; r < n; ++r) {
            // A region may be given by its full text or by the one that kShortNameFlags produces.
            if (scratch.UpperRowText(r, 0) != region &&
                scratch.UpperRowText(r, kShortNameFlags) != region)
                continue;
            if (r + 1 < n && scratch.UpperRowText(r + 1, 0) == region)
                break; // two regions of the name: neither
            copy_row(scratch.GetResultRef(r), place_row, std::min(width, scratch.m_width));
            have_place = true;
            break;
        }
    }
    // The country serves when no region was given or found, which includes a region name that
    // occurs twice.
    if (!have_place && given(country_text) && place_row) {
        const std::string country = upper_copy(country_text);
        scratch.SearchCountries(maps);
        for (std::uint32_t r = 0; r < scratch.Count(); ++r) {
            if (scratch.UpperRowText(r, 0) == country ||
                scratch.UpperRowText(r, kShortNameFlags) == country) {
                copy_row(scratch.GetResultRef(r), place_row, std::min(width, scratch.m_width));
                have_place = true;
                break;
            }
        }
    }
    if (given(city_text) && place_row) {
        std::string city = upper_copy(city_text);
        // A copy is used because place_row itself receives the city. Without a region or country
        // the cities are not limited.
        std::unique_ptr<mdb_find_res[]> filter = have_place ? copy_keys(place_row, width) : nullptr;
        for (;;) {
            scratch.SearchCities(maps, city.c_str(), 2, filter.get());
            if (scratch.Count() == 0)
                break;
            const bool found = scratch.UpperRowText(0, 0).rfind(city, 0) == 0;
            if (found) {
                // Two rows are requested to notice an ambiguous name: if the second begins with
                // the text too, place_row keeps the region or country.
                if (scratch.Count() < 2 || scratch.UpperRowText(1, 0).rfind(city, 0) != 0)
                    copy_row(scratch.GetResultRef(0), place_row, std::min(width, scratch.m_width));
                break;
            }
            if (city.size() < kCityMin)
                break;
            // Drops the last character and tries again, so a text of 7 characters is tried with 7,
            // 6 and 5. One shorter than 5 is tried once as given.
            city.pop_back();
            if (city.size() < kCityMin)
                break;
        }
    }
    if (!street.empty() && street_row)
        ResolveStreet(maps, street, street_row, place_row, width, street_name);
}

// Finds which of the words form the base name, as the text may also hold a prefix, suffix or type.
// Each run of neighbouring words is tried: for "N MAIN ST" these are N, N MAIN, N MAIN ST, MAIN,
// MAIN ST and ST. A row whose full text equals the whole input settles the matter; otherwise a
// result is given only if a single base name was found.
void CDP_Searcher::ResolveStreet(const CDP_SearchMaps &maps, const std::string &text,
                                 mdb_find_res *street_row, const mdb_find_res *place_row,
                                 std::uint32_t width, bool *street_name) {
    std::vector<std::string> words;
    {
        const std::string up = upper_copy(text);
        std::size_t at = 0;
        while (at < up.size()) {
            const std::size_t a = up.find_first_not_of(' ', at);
            if (a == std::string::npos)
                break;
            const std::size_t b = up.find(' ', a);
            words.push_back(up.substr(a, b == std::string::npos ? std::string::npos : b - a));
            at = b == std::string::npos ? up.size() : b;
        }
    }
    // Matches are collected here so that the caller's row stays untouched until the outcome is
    // certain. Places beyond the width found remain empty keys.
    std::vector<mdb_find_res> work(width, empty_key());
    std::string best, exact;
    bool ambiguous = false;
    CDP_Searcher scratch;
    for (std::size_t start = 0; start < words.size() && exact.empty(); ++start) {
        std::string prefix;
        for (std::size_t i = 0; i < start; ++i)
            prefix += words[i] + " ";
        std::string candidate;
        for (std::size_t k = start; k < words.size() && exact.empty(); ++k) {
            if (!candidate.empty())
                candidate += ' ';
            candidate += words[k];
            std::string full = prefix + candidate;
            // Together with the words before and after, this is the whole input again, with single
            // blanks between the words, whatever the candidate.
            for (std::size_t i = k + 1; i < words.size(); ++i)
                full += " " + words[i];
            scratch.SearchStreets(maps, candidate.c_str(), 1, place_row, false);
            bool first_match = true;
            for (bool first = true;; first = false) {
                if (!first && scratch.FetchMore(1, true) == 0)
                    break;
                // The walk ends at the first row whose base name is not the candidate.
                if (scratch.Count() == 0 || scratch.UpperRowText(0, kBaseNameFlags) != candidate)
                    break;
                const mdb_find_res *row = scratch.GetResultRef(0);
                const std::uint32_t n = std::min(width, scratch.m_width);
                if (first_match) {
                    first_match = false;
                    // The first base name found is kept. A different one makes the text ambiguous,
                    // while the same word tried again from a later position does not.
                    if (best.empty() || (best == candidate && exact.empty())) {
                        std::copy(row, row + n, work.begin());
                        best = candidate;
                    } else {
                        ambiguous = true;
                    }
                }
                if (exact.empty() && scratch.UpperRowText(0, 0) == full) {
                    std::copy(row, row + n, work.begin());
                    *street_name = true;
                    exact = full;
                    break;
                }
            }
        }
    }
    // An exact match overrides ambiguity. Without one, several possible base names leave
    // street_row as it was.
    if (!best.empty() && (!ambiguous || !exact.empty()))
        std::copy(work.begin(), work.end(), street_row);
}

// Chooses the row of the region list that matches the name, or the present surroundings if no name
// is given. The row is left untouched when nothing fits.
void CDP_Searcher::FindRegion(const CDP_SearchMaps &maps, const char *name,
                              mdb_find_res *region_row, std::uint32_t width) {
    CDP_Searcher list;
    bool countries = false;
    list.SearchRegions(maps);
    // Maps without regions are divided by country instead, and the flag makes the name below be
    // taken at the same level.
    if (list.Count() == 0) {
        list.SearchCountries(maps);
        countries = true;
    }
    // With fewer than two entries there is nothing to choose between.
    if (list.Count() < 2)
        return;
    std::string wanted = name ? name : "";
    mdb_obj_key here;
    if (wanted.empty() && mmp_get_here_key(&here)) {
        // Where the vehicle is: the region of the address it stands at.
        CDP_MapFeature rec;
        // Kinds 1 and 5 are those searcher_kind_of gives for the country and region lists, so the
        // name can be compared with the row texts.
        CDP_MapFeature::Init(&rec, &here, countries ? 1 : 5);
        wanted = CDP_MapFeature::GetName(&rec);
    } else if (wanted.empty()) {
        // Else the region of the nearest city within reach.
        CDP_SearchMapList sets;
        sets.Build(cdp_find_category_find_type(1, 0), 0, 1, nullptr);
        if (sets.GetCount() == 0)
            return;
        CDP_Searcher nearest;
        nearest.SearchNearestCities(*sets.GetDefault(), 1);
        mdb_obj_key key;
        nearest.GetResultKey(0, &key);
        // GetResultKey accepts a missing row and gives an empty key, so testing the count
        // afterwards is enough.
        if (nearest.Count() == 0 || key.map_key == 0)
            return;
        utl_pos_sc city{};
        if (CDP_MapFeature::GetPosition(key, &city) != 0)
            return;
        mmp_pos_rec here{};
        mmp_get_position(&here, false);
        float dist = 0, bearing = 0;
        nav_geo_dist(&here.fix, &city, &dist, &bearing);
        if (dist > kRegionReach)
            return;
        CDP_MapFeature rec;
        CDP_MapFeature::Init(&rec, &key, countries ? 1 : 5);
        wanted = CDP_MapFeature::GetName(&rec);
    }
    if (wanted.empty())
        return;
    wanted = upper_copy(wanted);
    const std::uint32_t n = list.Count();
    for (std::uint32_t r = 0; r < n; ++r) {
        if (list.UpperRowText(r, 0) != wanted)
            continue;
        std::uint32_t take = r;
        // Looks at the next row only, which relies on equal names standing side by side in the
        // list.
        if (r + 1 < n && list.UpperRowText(r + 1, 0) == wanted) {
            // Two regions of the same name are told apart only for this one.
            if (wanted != "WASHINGTON")
                return;
            take = r + 1;
        }
        copy_row(list.GetResultRef(take), region_row, std::min(width, list.m_width));
        return;
    }
}
