/*
 * Provides searchers that answer from results held in memory: one serves a fixed table, the other
 * shows a window of a longer list and moves it on each fetch. Row queries go by index and give
 * fallback values for rows out of range, except positions, which throw. In the windowed searcher a
 * row index counts from start, while the selection is kept as an index into the whole list.
 */
#include "support/searcher/searcher.h"

#include <algorithm>
#include <utility>

namespace tessel::test {

std::vector<CDP_SearchResult> numbered_results(std::uint32_t n, const std::string &prefix) {
    std::vector<CDP_SearchResult> out(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        out[i].name = prefix + " " + std::to_string(i);
        out[i].type = 148;
        out[i].pos = {static_cast<mth_binary_angle>(0x1000000 + 1000 * i), 0x2000000};
        out[i].record.map_key = 1;
        out[i].record.ref = i;
    }
    return out;
}

TableSearcher::TableSearcher(std::vector<CDP_SearchResult> results, bool category_name)
    : category_name_(category_name) {
    SetResults(std::move(results));
}

void TableSearcher::SetResults(std::vector<CDP_SearchResult> results) {
    results_ = std::move(results);
    // The old index could point at a different row of the new table.
    selected_ = -1;
}

void TableSearcher::Reset() {
    ++resets;
    CDP_Searcher::Reset();
    results_.clear();
    selected_ = -1;
}

std::uint32_t TableSearcher::GetResultCount() {
    return static_cast<std::uint32_t>(results_.size());
}

utl_pos_sc *TableSearcher::GetResultPosition(utl_pos_sc *out, std::uint32_t i) {
    *out = results_.at(i).pos;
    return out;
}

const char *TableSearcher::GetRowText(std::uint32_t i) {
    // Kept in a member so that the returned pointer outlives the call; the next GetRowText
    // replaces it.
    name_ = i < results_.size() ? results_[i].name.substr(0, 150) : std::string();
    return name_.c_str();
}

std::uint32_t TableSearcher::GetResultItemCount(std::uint32_t i) {
    return category_name_ && i < results_.size() ? results_[i].item_count : 1;
}

void TableSearcher::GetResultKey(std::uint32_t i, mdb_obj_key *out) {
    if (i < results_.size()) {
        *out = results_[i].record;
        return;
    }
    *out = mdb_obj_key{};
    out->ref = 0xFFFFFFFFu;
}

std::uint16_t TableSearcher::GetResultSymbol(std::uint32_t i) {
    return i < results_.size() ? results_[i].type : 133;
}

void TableSearcher::SelectResult(std::uint32_t i) {
    // Signed 64 bits, so that -1 for no selection cannot collide with a 32-bit row index.
    selected_ = i < results_.size() ? static_cast<std::int64_t>(i) : -1;
}

DatabaseSearcher::DatabaseSearcher(std::vector<CDP_SearchResult> all, bool category_name)
    : all_(std::move(all)), category_name_(category_name) {}

std::int32_t DatabaseSearcher::FetchMore(std::int32_t delta, bool relative) {
    fetches.push_back(delta);
    // The last start that still fills the window: 100 rows and a window of 20 give 80, so a
    // relative move of 20 from 70 stops at 80. A list shorter than the window stays at 0.
    const std::int64_t last = std::max<std::int64_t>(0, static_cast<std::int64_t>(all_.size()) -
                                                            static_cast<std::int64_t>(window));
    const std::int64_t to = relative ? static_cast<std::int64_t>(start) + delta : delta;
    start = static_cast<std::uint32_t>(std::clamp<std::int64_t>(to, 0, last));
    return static_cast<std::int32_t>(GetResultCount());
}

void DatabaseSearcher::FetchUpTo(std::uint32_t n) {
    CDP_Searcher::FetchUpTo(n);
    window = n;
}

std::int16_t DatabaseSearcher::GetFindProgress() {
    if (!open())
        return 0;
    // Also catches an empty list, which would otherwise divide by zero below. With 100 rows and a
    // window of 20, start 25 gives 25 * 16384 / 100 = 4096.
    if (start + window >= all_.size())
        return 16384;
    return static_cast<std::int16_t>(static_cast<std::uint64_t>(start) * 16384 / all_.size());
}

std::int32_t DatabaseSearcher::GetMoreCount() {
    return open() ? 16384 : 0;
}

std::uint32_t DatabaseSearcher::GetResultCount() {
    // Keeps the unsigned subtraction below from wrapping.
    if (start >= all_.size())
        return 0;
    return std::min<std::uint32_t>(window, static_cast<std::uint32_t>(all_.size()) - start);
}

utl_pos_sc *DatabaseSearcher::GetResultPosition(utl_pos_sc *out, std::uint32_t i) {
    *out = all_.at(start + i).pos;
    return out;
}

const char *DatabaseSearcher::GetRowText(std::uint32_t i) {
    name_ = i < GetResultCount() ? all_[start + i].name.substr(0, 150) : std::string();
    return name_.c_str();
}

std::uint32_t DatabaseSearcher::GetResultItemCount(std::uint32_t i) {
    return category_name_ && i < GetResultCount() ? all_[start + i].item_count : 1;
}

void DatabaseSearcher::GetResultKey(std::uint32_t i, mdb_obj_key *out) {
    if (i < GetResultCount()) {
        *out = all_[start + i].record;
        return;
    }
    *out = mdb_obj_key{};
    out->ref = 0xFFFFFFFFu;
}

std::uint16_t DatabaseSearcher::GetResultSymbol(std::uint32_t i) {
    return i < GetResultCount() ? all_[start + i].type : 133;
}

bool DatabaseSearcher::IsSelected(std::uint32_t i) {
    // Selecting row 2 at start 10 stores 12; once the window starts at 12, row 0 is the selected
    // one.
    return selected_ >= 0 && i < GetResultCount() && start + i == selected_;
}

void DatabaseSearcher::Reset() {
    all_.clear();
    start = 0;
    selected_ = -1;
}

void DatabaseSearcher::SelectResult(std::uint32_t i) {
    selected_ = i < GetResultCount() ? static_cast<std::int64_t>(start + i) : -1;
}

} // namespace tessel::test
