// Search map sets and type filters.

#include "CDP/CDP_SearchMaps.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/cdp_utl_text_prj.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Sorts the maps a find could use into sets that can be searched together. Build asks the map
// engine for candidates, puts each into the first set that IsCompatible accepts it for, or into a
// new one, and then moves the set covering the reference position to the front. IsCompatible
// compares product families and, for some find types, runs trial searches through CDP_Searcher.
// CDP_TypeFilter narrows the engine request by lending it two parallel arrays of types and masks.
constexpr char kSearchMapsFile[] = "CDP/CDP_SearchMaps";
constexpr std::uint16_t kNoFamily = 0xFFFF;
constexpr unsigned kOverviewMax = 98;

// Two indexes of one family are searched apart when only one of them lists countries and only
// one lists regions (unless neither lists either).
bool regions_agree(mdb_map_id a, mdb_map_id b) {
    // Each index gets a set of its own, so every count below belongs to one index. Adding to an
    // empty set needs no compatibility check, so this cannot recurse.
    CDP_SearchMaps one, two;
    one.Add(a);
    two.Add(b);
    CDP_Searcher s;
    s.SearchCountries(one);
    // The count is read before the next search, as one searcher serves all four.
    const std::uint32_t c1 = s.GetResultCount();
    s.SearchCountries(two);
    const std::uint32_t c2 = s.GetResultCount();
    s.SearchRegions(one);
    const std::uint32_t r1 = s.GetResultCount();
    s.SearchRegions(two);
    const std::uint32_t r2 = s.GetResultCount();
    // Counts of 5 countries and 0 regions against 0 and 12 are apart. With 5 and 7 countries both
    // list some, so they agree; so do two indexes that list nothing.
    const bool apart = (c1 == 0 || c2 == 0) && (r1 == 0 || r2 == 0) && (c1 | c2 | r1 | r2) != 0;
    return !apart;
}

} // namespace

void CDP_SearchMaps::Assign(const CDP_SearchMaps &other) {
    if (&other != this)
        m_ids = other.m_ids;
}

void CDP_SearchMaps::Add(mdb_map_id id) {
    // Checks without the region test, so a caller that needs it must run IsCompatible first, as
    // Build does.
    if (!IsCompatible(id, false))
        tsk_assert_fail(kSearchMapsFile, __LINE__);
    m_ids.push_back(id);
}

mdb_map_id CDP_SearchMaps::GetMapId(unsigned i) const {
    if (i >= m_ids.size())
        tsk_assert_fail(kSearchMapsFile, __LINE__);
    return m_ids[i];
}

void CDP_SearchMaps::GetMapObjectKey(mdb_obj_key *out, unsigned i) const {
    mdb_obj_key_empty(out);
    mdb_map_get_info(GetMapId(i), out);
}

bool CDP_SearchMaps::IsIndexSet() const {
    return !m_ids.empty() && mdb_map_is_idx(m_ids[0]);
}

bool CDP_SearchMaps::IsFirstOnCurrentLocation() const {
    return !m_ids.empty() && mdb_map_cur_loc_on(m_ids[0]);
}

std::uint16_t CDP_SearchMaps::GetProductFamily(mdb_map_id id) {
    const mdb_idx_rec *rec = mdb_idx_get(id);
    if (!rec)
        tsk_assert_fail(kSearchMapsFile, __LINE__);
    char name[16];
    std::snprintf(name, sizeof name, "%c:????????", static_cast<char>('0' + (rec[0] & 7u)));
    auto ctx = std::make_unique<mdb_mdr_ctx>();
    // A failed open returns without a close; only an opened context is closed.
    if (mdb_mdr_open(ctx.get(), name, nullptr, id) != 0)
        return kNoFamily;
    const std::uint16_t family = mdb_mdr_prod_num(ctx.get());
    mdb_mdr_close(ctx.get());
    return family;
}

// Comparing with the first map is enough for the family, because each later one passed the same
// check when added. An empty set takes any map, while a first map that is no index keeps all
// others out. The region test comes last, since it costs four searches.
bool CDP_SearchMaps::IsCompatible(mdb_map_id id, bool region_test) const {
    if (m_ids.empty())
        return true;
    const mdb_map_id first = m_ids[0];
    if (!mdb_map_is_idx(first) || !mdb_map_is_idx(id))
        return false;
    if (GetProductFamily(first) != GetProductFamily(id))
        return false;
    if (!region_test)
        return true;
    return regions_agree(first, id);
}

bool CDP_SearchMaps::Equals(const CDP_SearchMaps &other) const {
    if (other.m_ids.size() != m_ids.size())
        return false;
    // Order matters: the same maps added in another order make a different set.
    for (unsigned i = 0; i < m_ids.size(); ++i) {
        mdb_obj_key a, b;
        GetMapObjectKey(&a, i);
        other.GetMapObjectKey(&b, i);
        if (std::memcmp(&a, &b, sizeof a) != 0)
            return false;
    }
    return true;
}

void CDP_SearchMaps::GetNames(PLM_String *out, std::uint8_t category, std::uint8_t mode) const {
    const std::uint32_t type = cdp_find_category_find_type(category, mode);
    std::vector<std::string> names;
    for (const mdb_map_id id : m_ids) {
        char name[151];
        cdp_txt_map_name(id, type, name, sizeof name);
        // A map that went away with its card since the sets were built has no name; the others
        // still label the set.
        if (name[0] != 0 && std::find(names.begin(), names.end(), name) == names.end())
            names.emplace_back(name);
    }
    out->Empty();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0)
            out->Append(" / ");
        out->Append(names[i].c_str());
    }
}

void CDP_SearchMapList::Assign(const CDP_SearchMapList &other) {
    if (&other != this)
        m_sets = other.m_sets;
}

// The pointer leads into the list's own storage and holds only until the list is changed. An empty
// list is a fatal assertion, for GetDefault too.
const CDP_SearchMaps *CDP_SearchMapList::Get(unsigned i) const {
    if (i >= m_sets.size())
        tsk_assert_fail(kSearchMapsFile, __LINE__);
    return &m_sets[i];
}

// Failures before the sets are made leave the list empty. Failures in the later lookup of the
// reference product keep the sets in the order they were made.
void CDP_SearchMapList::Build(std::uint32_t type, std::uint8_t mode, std::uint8_t category,
                              const CDP_TypeFilter *filter) {
    Clear();
    if (mode > 7)
        mode = cdp_get_find_near_mode();
    if (category > 25)
        category = cdp_get_find_category();
    if (type >= 28)
        return;
    utl_pos_sc pos{};
    cdp_find_near_position(&pos, mode);
    mdb_find_req req{};
    req.loc = type == 12 ? 0x40 : (type == 24 && category != 25 && category != 1) ? 0x42 : 0x43;
    req.type = type;
    req.cap = 0x100;
    req.lat = pos.lat;
    req.lon = pos.lon;
    if (filter) {
        // The request borrows the filter's arrays, so the filter must stay unchanged until the
        // engine call returns. Without a filter the count stays 0.
        req.type_count = filter->GetCount();
        req.types = filter->GetTypes();
        req.masks = filter->GetMasks();
    }
    const std::int16_t room = mdb_map_count(3);
    if (room <= 0)
        return;
    // The engine lists up to the request's cap, product indexes included, which the map count
    // leaves out: the list holds that many.
    std::vector<std::uint16_t> ids(req.cap);
    // Goes in as the room in the list, 256, and comes back as the number of maps listed.
    std::uint16_t count = static_cast<std::uint16_t>(ids.size());
    const mdb_find_list_out out{&count, ids.data(), nullptr, nullptr};
    if (mdb_find_map_list(0, &req, &out) != 0)
        return;
    const bool region_test =
        type == 2 || type == 3 || type == 4 || type == 7 || type == 10 || type == 14 || type == 15;
    for (unsigned i = 0; i < count && i < ids.size(); ++i) {
        // First fit: maps X1, Y1, X2 of families X, Y, X give the sets X1, X2 and Y1.
        auto set = std::find_if(m_sets.begin(), m_sets.end(), [&](const CDP_SearchMaps &s) {
            return s.IsCompatible(ids[i], region_test);
        });
        if (set == m_sets.end())
            set = m_sets.emplace(m_sets.end());
        // Adding may have moved the vector's storage, so the iterator used here is the one emplace
        // returned.
        set->Add(ids[i]);
    }
    if (m_sets.empty())
        return;
    // The set of the product at the reference position comes first.
    mdb_find_blk block{};
    block.pos = pos;
    std::uint32_t request = type;
    mdb_obj_key here{};
    if (mdb_find_start(25, &block, &request, &here) != 0 || here.map_key == 0)
        return;
    // Starts at 1, as a match in set 0 would need no move.
    for (std::size_t s = 1; s < m_sets.size(); ++s) {
        for (unsigned i = 0; i < m_sets[s].GetCount(); ++i) {
            mdb_obj_key key;
            m_sets[s].GetMapObjectKey(&key, i);
            if (mdb_key_map_id(key) == mdb_key_map_id(here)) {
                // The two sets trade places and the rest stay put: A, B, C with the product in C
                // becomes C, B, A.
                std::swap(m_sets[0], m_sets[s]);
                return;
            }
        }
    }
}

void CDP_TypeFilter::Clear() {
    m_masks.clear();
    m_types.clear();
}

// A type and its mask share one index in the two vectors, so both must grow together. Adding type
// 5 with mask 1 and again with mask 4 leaves one entry with mask 5.
void CDP_TypeFilter::Add(std::uint16_t type, std::uint32_t mask) {
    const auto it = std::find(m_types.begin(), m_types.end(), type);
    if (it != m_types.end()) {
        m_masks[static_cast<std::size_t>(it - m_types.begin())] |= mask;
        return;
    }
    m_types.push_back(type);
    m_masks.push_back(mask);
}

bool CDP_TypeFilter::Has(std::uint16_t type, std::uint32_t mask) const {
    const auto it = std::find(m_types.begin(), m_types.end(), type);
    if (it == m_types.end())
        return false;
    // The all-ones mask asks for the type alone and succeeds even if the held mask is 0. A mask of
    // 0 never matches.
    return mask == 0xFFFFFFFFu || (m_masks[static_cast<std::size_t>(it - m_types.begin())] & mask);
}

void CDP_TypeFilter::LoadFromMap(mdb_map_ctx *ctx) {
    Clear();
    std::uint16_t types[kOverviewMax] = {};
    std::uint32_t masks[kOverviewMax] = {};
    unsigned count = 0;
    const int rc = mdb_tre_ovw_points(ctx, types, kOverviewMax, &count, masks, nullptr, 0, nullptr);
    // Results 0 and 2 both deliver usable points; on others the filter stays empty, as it was
    // cleared above.
    if (rc != 0 && rc != 2)
        return;
    // Limits the count to the local arrays before they are copied. The entries are taken as
    // listed, without the merging that Add does.
    count = std::min(count, kOverviewMax);
    m_types.assign(types, types + count);
    m_masks.assign(masks, masks + count);
}
