// Search map sets and type filters.

#include "CDP/CDP_SearchMaps.h"

#include "CDP/CDP_Searcher.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_obj.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr char kFile[] = "CDP/CDP_SearchMaps";
constexpr std::uint16_t kNoFamily = 0xFFFF;
constexpr unsigned kOverviewMax = 98;

// Two indexes of one family are searched apart when only one of them lists countries and only
// one lists regions (unless neither lists either).
bool regions_agree(mdb_map_id a, mdb_map_id b) {
    CDP_SearchMaps one, two;
    one.Add(a);
    two.Add(b);
    CDP_Searcher s;
    s.SearchCountries(one);
    const std::uint32_t c1 = s.GetResultCount();
    s.SearchCountries(two);
    const std::uint32_t c2 = s.GetResultCount();
    s.SearchRegions(one);
    const std::uint32_t r1 = s.GetResultCount();
    s.SearchRegions(two);
    const std::uint32_t r2 = s.GetResultCount();
    const bool apart = (c1 == 0 || c2 == 0) && (r1 == 0 || r2 == 0) && (c1 | c2 | r1 | r2) != 0;
    return !apart;
}

} // namespace

void CDP_SearchMaps::Assign(const CDP_SearchMaps &other) {
    if (&other != this)
        m_ids = other.m_ids;
}

void CDP_SearchMaps::Add(mdb_map_id id) {
    if (!IsCompatible(id, false))
        tsk_assert_fail(kFile, __LINE__);
    m_ids.push_back(id);
}

mdb_map_id CDP_SearchMaps::GetMapId(unsigned i) const {
    if (i >= m_ids.size())
        tsk_assert_fail(kFile, __LINE__);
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
        tsk_assert_fail(kFile, __LINE__);
    char name[16];
    std::snprintf(name, sizeof name, "%c:????????", static_cast<char>('0' + (rec[0] & 7u)));
    auto ctx = std::make_unique<mdb_mdr_ctx>();
    if (mdb_mdr_open(ctx.get(), name, nullptr, id) != 0)
        return kNoFamily;
    const std::uint16_t family = mdb_mdr_prod_num(ctx.get());
    mdb_mdr_close(ctx.get());
    return family;
}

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
    for (unsigned i = 0; i < m_ids.size(); ++i) {
        mdb_obj_key a, b;
        GetMapObjectKey(&a, i);
        other.GetMapObjectKey(&b, i);
        if (std::memcmp(&a, &b, sizeof a) != 0)
            return false;
    }
    return true;
}

void CDP_TypeFilter::Clear() {
    m_masks.clear();
    m_types.clear();
}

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
    return mask == 0xFFFFFFFFu || (m_masks[static_cast<std::size_t>(it - m_types.begin())] & mask);
}

void CDP_TypeFilter::LoadFromMap(mdb_map_ctx *ctx) {
    Clear();
    std::uint16_t types[kOverviewMax] = {};
    std::uint32_t masks[kOverviewMax] = {};
    unsigned count = 0;
    const int rc = mdb_tre_ovw_points(ctx, types, kOverviewMax, &count, masks, nullptr, 0, nullptr);
    if (rc != 0 && rc != 2)
        return;
    count = std::min(count, kOverviewMax);
    m_types.assign(types, types + count);
    m_masks.assign(masks, masks + count);
}
