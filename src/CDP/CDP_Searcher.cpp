// The searcher.

#include "CDP/CDP_Searcher.h"

#include "NAV/nav.h"

#include <utility>

tsk_sem *tsk_sem_create_take(tsk_sem *sem, std::uint32_t take) {
    tsk_sem_create(sem);
    if ((take & 0xFF) != 0)
        tsk_sem_take(sem);
    return sem;
}

namespace {

constexpr char kFile[] = "CDP/CDP_Searcher";
// The longest display name a result shows.
constexpr std::size_t kNameMax = 150;

// The positions of the modes that do not follow the vehicle, indexed by mode.
utl_pos_sc g_near[7] = {};

bool fixed_mode(std::uint8_t mode) {
    return mode == 1 || mode == 3 || mode == 5 || mode == 6;
}

} // namespace

void cdp_find_near_position(utl_pos_sc *out, std::uint8_t mode) {
    if (fixed_mode(mode)) {
        *out = g_near[mode];
        return;
    }
    mmp_pos_rec rec{};
    mmp_get_position(&rec, false);
    *out = rec.display;
}

void cdp_find_near_set_position(std::uint8_t mode, const utl_pos_sc &pos) {
    if (fixed_mode(mode))
        g_near[mode] = pos;
}

void CDP_Searcher::SetResults(std::vector<CDP_SearchResult> results) {
    m_results = std::move(results);
    m_selected = -1;
}

void CDP_Searcher::ClearSelection() {
    m_selected = -1;
}

std::int32_t CDP_Searcher::FetchMore(std::int32_t, bool) {
    return static_cast<std::int32_t>(GetResultCount());
}

void CDP_Searcher::FetchUpTo(std::uint32_t n) {
    if (n == 0)
        tsk_assert_fail(kFile, __LINE__);
}

std::int16_t CDP_Searcher::GetFindProgress() {
    return 0;
}

std::int32_t CDP_Searcher::GetMoreCount() {
    return static_cast<std::int32_t>(GetResultCount());
}

std::uint32_t CDP_Searcher::GetResultCount() {
    return static_cast<std::uint32_t>(m_results.size());
}

utl_pos_sc *CDP_Searcher::GetResultDistance(utl_pos_sc *out, std::uint32_t i) {
    if (i >= m_results.size())
        tsk_assert_fail(kFile, __LINE__);
    *out = m_results[i].pos;
    return out;
}

const char *CDP_Searcher::GetResultFeature(std::uint32_t i) {
    m_name = i < m_results.size() ? m_results[i].name.substr(0, kNameMax) : std::string();
    return m_name.c_str();
}

std::uint32_t CDP_Searcher::GetResultItemCount(std::uint32_t i) {
    return i < m_results.size() && IsCategoryNameSearch() ? m_results[i].item_count : 1;
}

void CDP_Searcher::GetResultText(std::uint32_t i, mdb_obj_key *out) {
    if (!out)
        tsk_assert_fail(kFile, __LINE__);
    if (i < m_results.size()) {
        *out = m_results[i].record;
        return;
    }
    *out = mdb_obj_key{};
    out->ref = 0xFFFFFFFFu;
}

std::uint16_t CDP_Searcher::GetResultType(std::uint32_t i) {
    return i < m_results.size() ? m_results[i].type : 133;
}

bool CDP_Searcher::HasRowIndex() {
    return true;
}

bool CDP_Searcher::HasSelection() {
    return m_selected >= 0;
}

bool CDP_Searcher::IsCategoryNameSearch() {
    return false;
}

bool CDP_Searcher::IsSelected(std::uint32_t i) {
    return m_selected >= 0 && static_cast<std::uint64_t>(m_selected) == i;
}

void CDP_Searcher::Reset() {
    m_results.clear();
    m_selected = -1;
}

void CDP_Searcher::SelectResult(std::uint32_t i) {
    m_selected = i < GetResultCount() ? static_cast<std::int64_t>(i) : -1;
}
