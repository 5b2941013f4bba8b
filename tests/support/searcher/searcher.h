// Scripted searchers for the result lists: a table addressed by row index (the searcher's own
// form), and an open map-database search that holds a window of results, moved through the
// search by FetchMore, with its position word and more-count.
#pragma once

#include "CDP/CDP_Searcher.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::test {

// One scripted result row.
struct CDP_SearchResult {
    std::string name;
    std::uint16_t type = 133; // symbol number of the object type, 133 none
    utl_pos_sc pos{};
    std::uint32_t item_count = 1;
    mdb_obj_key record{};
};

// n results named "<prefix> <i>" at positions along a meridian, type 148.
std::vector<CDP_SearchResult> numbered_results(std::uint32_t n, const std::string &prefix = "Item");

// The row-index table, optionally answering as a by-name search inside a find category.
class TableSearcher : public CDP_Searcher {
public:
    explicit TableSearcher(std::vector<CDP_SearchResult> results, bool category_name = false);
    void SetResults(std::vector<CDP_SearchResult> results);
    bool IsCategoryNameSearch() override { return category_name_; }
    std::uint32_t resets = 0;
    void Reset() override;
    std::int32_t FetchMore(std::int32_t, bool) override { return 0; }
    void FetchUpTo(std::uint32_t) override {}
    std::int32_t GetMoreCount() override { return static_cast<std::int32_t>(GetResultCount()); }
    std::int16_t GetFindProgress() override { return 0; }
    bool HasRowIndex() override { return true; }
    std::uint32_t GetResultCount() override;
    utl_pos_sc *GetResultPosition(utl_pos_sc *out, std::uint32_t i) override;
    const char *GetRowText(std::uint32_t i) override;
    std::uint32_t GetResultItemCount(std::uint32_t i) override;
    void GetResultKey(std::uint32_t i, mdb_obj_key *out) override;
    std::uint16_t GetResultSymbol(std::uint32_t i) override;
    bool HasSelection() override { return selected_ >= 0; }
    bool IsSelected(std::uint32_t i) override { return selected_ >= 0 && selected_ == i; }
    void SelectResult(std::uint32_t i) override;
    void ClearSelection() override { selected_ = -1; }

private:
    std::vector<CDP_SearchResult> results_;
    bool category_name_;
    std::int64_t selected_ = -1;
    std::string name_;
};

class DatabaseSearcher : public CDP_Searcher {
public:
    explicit DatabaseSearcher(std::vector<CDP_SearchResult> all, bool category_name = false);

    std::int32_t FetchMore(std::int32_t delta, bool relative) override;
    void FetchUpTo(std::uint32_t n) override;
    // start / total of 16384, 16384 once the window reached the end.
    std::int16_t GetFindProgress() override;
    std::int32_t GetMoreCount() override;
    std::uint32_t GetResultCount() override;
    utl_pos_sc *GetResultPosition(utl_pos_sc *out, std::uint32_t i) override;
    const char *GetRowText(std::uint32_t i) override;
    std::uint32_t GetResultItemCount(std::uint32_t i) override;
    void GetResultKey(std::uint32_t i, mdb_obj_key *out) override;
    std::uint16_t GetResultSymbol(std::uint32_t i) override;
    bool HasRowIndex() override { return false; }
    bool HasSelection() override { return selected_ >= 0; }
    bool IsCategoryNameSearch() override { return category_name_; }
    bool IsSelected(std::uint32_t i) override;
    void Reset() override;
    void SelectResult(std::uint32_t i) override;
    void ClearSelection() override { selected_ = -1; }

    // The deltas FetchMore was asked for, and the window now held.
    std::vector<std::int32_t> fetches;
    std::uint32_t start = 0, window = 0;

private:
    bool open() const { return !all_.empty(); }
    std::vector<CDP_SearchResult> all_;
    bool category_name_;
    std::int64_t selected_ = -1; // index into all_
    std::string name_;
};

} // namespace tessel::test
