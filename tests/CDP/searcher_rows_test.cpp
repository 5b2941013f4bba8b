// The searcher against the scripted find engine: windows, complete lists, request records, row
// texts and the pick.

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "DBM/dbm.h"
#include "NVM/nvm.h"
#include "TXT/txt.h"
#include "ce/files.h"
#include "support/searcher/find_script.h"

#include "searcher_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

using tessel::test::find_script;
using tessel::test::find_script_mutex;
using tessel::test::script_key;
using tessel::test::ScriptedFinds;

// The base fixture prepares the searcher's surroundings, and this class adds one map and two
// helpers. texts() collects what a searcher shows and rows() builds what the script should have
// answered, so a test compares a window as one whole list.
class SearcherRows : public SearcherTest {
protected:
    void SetUp() override {
        SearcherTest::SetUp();
        // The searches need a map to run on: with an empty CDP_SearchMaps the same calls end with
        // no rows, as a test below checks.
        maps_.Add(1);
    }

    // Reads the rows the searcher holds now, by their place in the window and not in the whole
    // list. The texts are copied into strings, so a later fetch cannot change a list already
    // taken.
    static std::vector<std::string> texts(CDP_Searcher &s) {
        std::vector<std::string> out;
        for (std::uint32_t r = 0; r < s.GetResultCount(); ++r)
            out.emplace_back(s.GetRowText(r));
        return out;
    }
    // The names the script gives its entries, counted from zero: rows(5, 4) is ROW 5 to ROW 8.
    static std::vector<std::string> rows(std::uint32_t first, std::uint32_t n) {
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < n; ++i)
            out.push_back("ROW " + std::to_string(first + i));
        return out;
    }

    CDP_SearchMaps maps_;
};

TEST_F(SearcherRows, AWindowMovesThroughALongList) {
    ScriptedFinds finds(100);
    CDP_Searcher s;
    s.SearchCities(maps_, "HA", 10, nullptr);
    EXPECT_FALSE(s.HasRowIndex());
    // A windowed list does not report its length here. It answers 16384, while the complete list
    // of 20 in the next test answers 20.
    EXPECT_EQ(s.GetMoreCount(), 16384);
    EXPECT_EQ(s.GetFindType(), 3u);
    EXPECT_EQ(texts(s), rows(0, 10));
    EXPECT_EQ(s.GetFindProgress(), 0);

    // A move by zero steps nowhere and must leave the window as it was.
    EXPECT_EQ(s.FetchMore(0, true), 0);
    EXPECT_EQ(texts(s), rows(0, 10));
    // The engine moves from the window's last row: four back to the fifth.
    EXPECT_EQ(s.FetchMore(5, true), 4);
    // The window held rows 0 to 9. Starting it at row 5 takes the engine from 9 back to 5, which
    // is the 4 returned, not the 5 asked for.
    EXPECT_EQ(texts(s), rows(5, 10));
    // Progress is the window's first row scaled to 16384: 5 * 16384 / 100 is 819 in whole numbers.
    EXPECT_EQ(s.GetFindProgress(), 5 * 16384 / 100);

    // Shortens the window from its end: the first row stays ROW 5 and four rows remain.
    s.FetchUpTo(4);
    EXPECT_EQ(texts(s), rows(5, 4));

    // Past the end the window keeps the last row and reads complete.
    s.FetchMore(500, true);
    EXPECT_EQ(texts(s), rows(99, 1));
    EXPECT_EQ(s.GetFindProgress(), 16384);
    // At the end a further step returns 0, and neither the row nor the progress may change.
    EXPECT_EQ(s.FetchMore(1, true), 0);
    EXPECT_EQ(texts(s), rows(99, 1));
    EXPECT_EQ(s.GetFindProgress(), 16384);
}

TEST_F(SearcherRows, CompleteListsGrowByDoublingAndAreCached) {
    ScriptedFinds finds(20);
    CDP_Searcher s;
    // No row count is passed, unlike the city search: the searcher fetches the whole list and can
    // then index its rows.
    s.SearchCountries(maps_);
    EXPECT_TRUE(s.HasRowIndex());
    EXPECT_EQ(s.GetMoreCount(), 20);
    EXPECT_EQ(texts(s), rows(0, 20));
    EXPECT_EQ(s.GetFindType(), 4u);

    // The number of finds run so far. A second searcher asking for the same list must not add to
    // it, so its rows have to come from storage the two searchers share.
    const std::size_t calls = find_script().calls.size();
    CDP_Searcher again;
    again.SearchCountries(maps_);
    EXPECT_EQ(find_script().calls.size(), calls) << "a cached list runs no find";
    EXPECT_EQ(texts(again), rows(0, 20));
    EXPECT_EQ(again.GetFindType(), 4u);

    // The script is cut to one entry, which tells a fresh find from the cached 20 countries:
    // regions are another list and must not be served from that cache.
    find_script().entries = 1;
    again.SearchRegions(maps_);
    EXPECT_EQ(texts(again), rows(0, 1));
}

TEST_F(SearcherRows, FailedOrKeylessFindsShowNoRows) {
    ScriptedFinds finds(30);
    CDP_Searcher s;
    // Without maps no find is started, so the find type stays CDP_FIND_NONE. Asking for a row past
    // the end gives an empty string, not null.
    s.SearchCities(CDP_SearchMaps{}, "A", 10, nullptr);
    EXPECT_EQ(s.GetResultCount(), 0u);
    EXPECT_EQ(s.GetFindType(), CDP_FIND_NONE);
    EXPECT_STREQ(s.GetRowText(0), "");

    // The script still has 30 entries, but a first entry without a key is enough to leave the list
    // empty.
    find_script().keyless_first = true;
    s.SearchCities(maps_, "A", 10, nullptr);
    EXPECT_EQ(s.GetResultCount(), 0u);

    // Each failure is switched off before the next is switched on, so a result can be put down to
    // one cause.
    find_script().keyless_first = false;
    find_script().fail_start = true;
    s.SearchNearestCities(maps_, 5);
    EXPECT_EQ(s.GetResultCount(), 0u);

    find_script().fail_start = false;
    // The find itself works here and only the progress query fails: the five rows must still be
    // shown.
    find_script().fail_progress = true;
    s.SearchPostalCodes(maps_, "17", 5);
    EXPECT_EQ(s.GetResultCount(), 5u);
    EXPECT_EQ(s.GetFindProgress(), 16384) << "an unanswered progress reads as complete";
}

// Checks the bytes handed to the engine by each kind of search. The calls are cleared before each
// search, so the front call is the one that started it. Its request is copied into the struct for
// that find, whose pointers are compared with null and not followed.
TEST_F(SearcherRows, StartFunctionsFillTheirRequests) {
    ScriptedFinds finds(3);
    CDP_Searcher s;
    CDP_TypeFilter filter;
    // Two entries in the filter, which the requests below must report as a type_count of 2.
    filter.Add(0x2A00, 1);
    filter.Add(1, 4);
    const mdb_find_res place[1] = {[] {
        mdb_find_res k = script_key(9);
        k.type = 22;
        return k;
    }()};

    // The place of type 22 must go out in the regions field, leaving countries null.
    s.SearchCities(maps_, "HARR", 5, place);
    {
        mdb_find_req03 r;
        std::memcpy(&r, find_script().calls.front().request.data(), sizeof r);
        EXPECT_NE(r.regions, nullptr);
        EXPECT_EQ(r.countries, nullptr);
        EXPECT_EQ(r.typed_len, 4);
        EXPECT_EQ(r.flags, 0u);
        EXPECT_EQ(find_script().calls.front().text, "HARR");
    }

    find_script().calls.clear();
    s.SearchCityNames(maps_, "YO", 5);
    {
        mdb_find_req0b r;
        std::memcpy(&r, find_script().calls.front().request.data(), sizeof r);
        // This search takes no place, and both place fields must say so with 0xFFFFFFFF, not with
        // zero.
        EXPECT_EQ(r.region, 0xFFFFFFFFu);
        EXPECT_EQ(r.country, 0xFFFFFFFFu);
        // The fields are joined by OR, so one stray bit in any of the six fails the check.
        EXPECT_EQ(r.w3 | r.w5 | r.w6 | r.w7 | r.w9 | r.w10, 0u);
        EXPECT_EQ(r.typed_len, 2);
    }

    find_script().calls.clear();
    s.SearchCategoryByName(maps_, "GAS", 5, filter);
    EXPECT_TRUE(s.IsCategoryNameSearch());
    {
        mdb_find_type_req r;
        std::memcpy(&r, find_script().calls.front().request.data(), sizeof r);
        EXPECT_EQ(r.flags, 0x20000000u);
        EXPECT_EQ(r.type_count, 2u);
        EXPECT_EQ(r.typed_len, 3);
    }

    find_script().calls.clear();
    // The last argument, true, has to show in two places: as variant 1 in the request and as text
    // flags 2 in the searcher. The null scope stays null.
    s.SearchStreets(maps_, "MAIN", 5, nullptr, true);
    {
        mdb_find_req0f r;
        std::memcpy(&r, find_script().calls.front().request.data(), sizeof r);
        EXPECT_EQ(r.variant, 1);
        EXPECT_EQ(r.scopes, nullptr);
        EXPECT_EQ(s.GetTextFlags(), 2u);
    }

    find_script().calls.clear();
    s.SearchNearCategory(maps_, 120, filter, "");
    {
        mdb_find_req18 r;
        std::memcpy(&r, find_script().calls.front().request.data(), sizeof r);
        EXPECT_EQ(r.want, 120u);
        EXPECT_EQ(r.w9, 0xFFFFFFFFu);
        EXPECT_EQ(r.type_count, 2u);
        EXPECT_EQ(find_script().calls.front().scope.map_key, 0u)
            << "the first map is not on the current location: the whole database";
    }
    // Cities among the types: the rows read as places.
    EXPECT_EQ(texts(s), rows(0, 3));

    find_script().calls.clear();
    // The one place passed gives one type, and the count of 150 goes out unchanged as want.
    s.SearchDuplicates(maps_, 150, place, 1);
    {
        mdb_find_req17 r;
        std::memcpy(&r, find_script().calls.front().request.data(), sizeof r);
        EXPECT_EQ(r.type_count, 1u);
        EXPECT_EQ(r.want, 150u);
        EXPECT_EQ(r.w7, 1u);
    }

    find_script().calls.clear();
    s.SearchAlongRoute(maps_, 120, filter, "", 500);
    EXPECT_TRUE(find_script().calls.empty()) << "no route: no find";
    EXPECT_EQ(s.GetResultCount(), 0u);
}

// A pasted text longer than any name: the request says as much of it as its byte can, never a
// wrapped length that would make the text's first letters alone the typed prefix.
TEST_F(SearcherRows, ALongTypedTextKeepsItsLength) {
    ScriptedFinds finds(3);
    CDP_Searcher s;
    // 255 just fits a byte. Cut to a byte, 256 would become 0, 257 would become 1 and 300 would
    // become 44, so all of them must be held at 255.
    for (const std::size_t len : {255u, 256u, 257u, 300u}) {
        SCOPED_TRACE(len);
        const std::string text = "MAIN" + std::string(len - 4, 'Z');
        find_script().calls.clear();
        s.SearchStreets(maps_, text.c_str(), 5, nullptr, false);
        // Stops the test if no find ran, since front() on an empty list is undefined.
        ASSERT_FALSE(find_script().calls.empty());
        mdb_find_req0f r;
        std::memcpy(&r, find_script().calls.front().request.data(), sizeof r);
        EXPECT_EQ(r.typed_len, 255);
    }
}

TEST_F(SearcherRows, NamelessRowsSayWhatTheyAre) {
    ScriptedFinds finds(2);
    // Entry 0 loses its name while entry 1 keeps ROW 1. What stands in for the missing name
    // depends on the kind of list, so the same entry is shown by two searches.
    find_script().names[0] = "";
    CDP_Searcher s;
    const mdb_find_res street[1] = {script_key(1)};
    s.SearchStreetAffixes(maps_, street, nullptr, true, false);
    EXPECT_TRUE(s.HasRowIndex());
    EXPECT_EQ(s.GetTextFlags(), 0xA0000u);
    EXPECT_STREQ(s.GetRowText(0), "<None>");

    s.SearchNearestCities(maps_, 5);
    EXPECT_STREQ(s.GetRowText(0), "Unnamed  ()");
    EXPECT_STREQ(s.GetRowText(1), "ROW 1");
}

TEST_F(SearcherRows, APickSurvivesScrollingAndRebuilding) {
    ScriptedFinds finds(50);
    CDP_Searcher s;
    s.SearchCityNames(maps_, "", 5);
    s.SelectResult(2);
    ASSERT_TRUE(s.HasSelection());
    // The window now covers entries 20 to 24. Had the pick been kept as a row number, row 2, now
    // entry 22, would read as selected.
    s.FetchMore(20, true);
    for (std::uint32_t r = 0; r < s.GetResultCount(); ++r)
        EXPECT_FALSE(s.IsSelected(r));
    s.FetchMore(-20, true);
    EXPECT_TRUE(s.IsSelected(2));
    EXPECT_FALSE(s.IsSelected(1));
    mdb_obj_key key;
    s.GetSelectedKey(&key);
    EXPECT_EQ(key.ref, 2u);

    // A new list takes the pick over by key.
    CDP_Searcher rebuilt;
    // The script gives entry n the same key in both finds, so the pick from the city names can be
    // found again in this other list.
    rebuilt.SearchNearestCities(maps_, 10);
    rebuilt.CopySelectionFrom(&s);
    EXPECT_TRUE(rebuilt.IsSelected(2));

    const mdb_obj_key four = script_key(4);
    EXPECT_EQ(rebuilt.SelectByRef(&four), 4);
    EXPECT_TRUE(rebuilt.IsSelected(4));
    // Key 40 is not among the ten rows fetched. A failed SelectByRef returns -1 and also drops the
    // pick made just before.
    const mdb_obj_key gone = script_key(40);
    EXPECT_EQ(rebuilt.SelectByRef(&gone), -1);
    EXPECT_FALSE(rebuilt.HasSelection());

    // Affix lists match by text when the keys differ.
    find_script().entries = 8;
    CDP_Searcher affixes;
    const mdb_find_res street[1] = {script_key(7)};
    affixes.SearchStreetAffixes(maps_, street, nullptr, false, false);
    // Changing the type after the affix list is built gives the second list different keys for the
    // same names. Only the text ROW 3 is left to match on.
    find_script().type = 5;
    CDP_Searcher other;
    other.SearchNearestCities(maps_, 8);
    other.SelectResult(3);
    affixes.CopySelectionFrom(&other);
    EXPECT_TRUE(affixes.IsSelected(3));
}

// The search runs on a second thread while this one reads. A row counted by GetResultCount must
// already have its full text.
TEST_F(SearcherRows, AOnePassFindFillsRowsWhileTheListReads) {
    ScriptedFinds finds(200);
    CDP_Searcher s;
    std::atomic<bool> done{false};
    std::thread task([&] {
        s.SearchNearestCities(maps_, 200);
        done = true;
    });
    std::uint32_t seen = 0;
    // done is read before the count. Once it is set the count is final, so the loop cannot end
    // with rows unread.
    while (!done || seen < s.GetResultCount()) {
        // The count can grow during the loop, so it is read once: the rows checked and the new
        // value of seen then agree.
        const std::uint32_t n = s.GetResultCount();
        for (std::uint32_t r = seen; r < n; ++r)
            EXPECT_EQ(std::string(s.GetRowText(r)), "ROW " + std::to_string(r));
        seen = n;
        std::this_thread::yield();
    }
    task.join();
    EXPECT_EQ(s.GetResultCount(), 200u);
    EXPECT_EQ(s.GetFindType(), 21u);
}

} // namespace

namespace {

TEST_F(SearcherRows, ARowOfSeveralObjectsIsHandedOverThroughItsDuplicates) {
    ScriptedFinds finds(5);
    // Entry 2 now stands for three objects, so picking that row does not yet name a single one.
    find_script().items[2] = 3;
    CDP_TypeFilter filter;
    filter.Add(0x2A00, 0xFF);
    CDP_Searcher s;
    s.SearchCategoryByName(maps_, "", 5, filter);
    EXPECT_EQ(s.GetResultItemCount(2), 3u);
    s.SelectResult(2);
    EXPECT_EQ(s.GetSelectedItemCount(), 3u);

    dbm_init();
    find_script().calls.clear();
    // The waypoint itself is not looked at. What counts is the first find this call makes, which
    // is why the calls were cleared just before.
    s.GetSelectedWaypoint();
    ASSERT_FALSE(find_script().calls.empty());
    const tessel::test::FindCall &dup = find_script().calls.front();
    // 23 is 0x17, the find whose request SearchDuplicates fills above. Here it is asked for one
    // object, of the picked row's place.
    EXPECT_EQ(dup.code, 23u);
    mdb_find_req17 r;
    std::memcpy(&r, dup.request.data(), sizeof r);
    EXPECT_EQ(r.want, 1u);
    EXPECT_EQ(r.w7, 1u);
    // The scripted objects are of type 0x2A00 with subtype bit 3.
    EXPECT_EQ(dup.types, (std::vector<std::uint16_t>{0x2A00}));
    // Bit 3 gives 1 << 3 = 8: the mask follows the picked objects' subtype and not the filter's
    // 0xFF.
    EXPECT_EQ(dup.masks, (std::vector<std::uint32_t>{8}));
}

} // namespace
