// The recently-found list and its record 257, compared byte for byte with the tag-file
// builder's records.

#include "CDP/CDP_RecentlyFoundDatabase.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/cdp_app.h"
#include "DBM/dbm.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "support/device/device.h"
#include "support/searcher/find_script.h"
#include "support/tagfile/tagfile.h"

#include "ce/files.h"

#include "searcher_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace tf = tessel::test::tagfile;

// Fixture for the recent-finds cases. A test changes the record through CDP_RecentlyFoundDatabase
// or writes raw bytes with store(), then compares stored() with the bytes tf::recent_finds builds
// from record_of() entries. The expected bytes therefore never come from the database class under
// test.
class RecentFinds : public SearcherTest {
protected:
    void SetUp() override {
        SearcherTest::SetUp();
        udb_wpt_init();
    }

    static std::string stored() {
        nvm_chunk_ref ref = nullptr;
        const std::uint32_t size = nvm_get(CDP_RecentlyFoundDatabase::kRecord, &ref);
        if (size == NVM_NONE || !ref)
            return "<none>";
        return std::string(static_cast<const char *>(ref), size);
    }
    // Deletes chunks until the lookup finds none, so the bytes written afterwards are the only
    // record under this id.
    static void store(const std::string &bytes) {
        nvm_chunk_ref ref = nullptr;
        while (nvm_get(CDP_RecentlyFoundDatabase::kRecord, &ref) != NVM_NONE)
            nvm_delete(ref);
        nvm_write(CDP_RecentlyFoundDatabase::kRecord, bytes.data(),
                  static_cast<std::uint32_t>(bytes.size()), nullptr);
    }
    // Builds a place with an empty object key, which leaves name and position as the only things
    // that can identify it.
    static recent_found_entry place(const std::string &name, std::int32_t lat, std::int32_t lon) {
        recent_found_entry e;
        mdb_obj_key_empty(&e.key);
        e.name = name;
        e.pos = {lat, lon};
        return e;
    }
    // Gives the entry as the record should hold it. The name is cut to 31 characters, which leaves
    // the last byte of its 32-byte field for the terminator, and the key is packed into its
    // 16-byte stored form.
    static tf::RecentPlace record_of(const recent_found_entry &e) {
        tf::RecentPlace p;
        p.name = e.name.substr(0, 31);
        p.lat = e.pos.lat;
        p.lon = e.pos.lon;
        std::uint8_t key[16];
        mdb_obj_key_pack(e.key, key);
        std::memcpy(p.key.data(), key, 16);
        return p;
    }
    std::string log() const { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }

    // A fixture member, so it exists before SetUp creates the folder and the settings store, and
    // it outlives TearDown.
    tessel::test::Device device_;
};

TEST_F(RecentFinds, KeepsTheLastFortyPlacesMostRecentFirst) {
    CDP_RecentlyFoundDatabase db;
    std::vector<tf::RecentPlace> want;
    // One add more than the list holds: PLACE 40 ends up first and PLACE 0 falls off the end,
    // which pop_back mirrors in the expected list.
    for (int i = 0; i < 41; ++i) {
        const recent_found_entry e = place("PLACE " + std::to_string(i), i, -i);
        EXPECT_TRUE(db.Add(e));
        want.insert(want.begin(), record_of(e));
    }
    want.pop_back();
    EXPECT_EQ(stored(), tf::recent_finds(want));
    EXPECT_EQ(db.GetCount(), 0) << "an add leaves nothing loaded";

    // A place already listed moves to the front as stored.
    db.Add(place("PLACE 20", 20, -20));
    // Entries run from PLACE 40 at index 0 downwards, so index 20 is PLACE 20. It is copied before
    // the erase, which shifts the later entries into its slot.
    const tf::RecentPlace moved = want[20];
    want.erase(want.begin() + 20);
    want.insert(want.begin(), moved);
    EXPECT_EQ(stored(), tf::recent_finds(want));
}

TEST_F(RecentFinds, PlacesAreTheSameByNameAndPositionOrByKey) {
    CDP_RecentlyFoundDatabase db;
    recent_found_entry object = place("OLD NAME", 5, 5);
    object.key.map_key = 0x10000;
    object.key.ref = 3;
    object.key.type = 4;
    db.Add(object);
    db.Add(place("CAMP", 1, 2));
    db.Add(place("CAMP", 1, 3)); // another position: another place
    // Same key with another name and position. The key alone makes it the same place, so the
    // expected list holds the entry as first stored and "NEW NAME" appears nowhere.
    recent_found_entry renamed = object;
    renamed.name = "NEW NAME";
    renamed.pos = {9, 9};
    db.Add(renamed);
    db.Add(place("A NAME LONGER THAN THIRTY-ONE CHARACTERS", 7, 7));
    // Five adds leave four entries, newest first, because the renamed object only moved. The long
    // name is cut to 31 characters on both sides, so the two different spellings give equal bytes.
    EXPECT_EQ(stored(),
              tf::recent_finds({record_of(place("A NAME LONGER THAN THIRTY-ONE CHA", 7, 7)),
                                record_of(object), record_of(place("CAMP", 1, 3)),
                                record_of(place("CAMP", 1, 2))}));
    // Adds leave nothing loaded, so the list has to be read back before GetCount and Get can see
    // it.
    db.Reload();
    ASSERT_EQ(db.GetCount(), 4);
    recent_found_entry first;
    ASSERT_TRUE(db.Get(0, &first));
    EXPECT_EQ(first.name, "A NAME LONGER THAN THIRTY-ONE C");
    EXPECT_FALSE(db.Get(4, &first));
}

TEST_F(RecentFinds, DamagedRecordsReadAsEmptyAndStayUntilAChange) {
    const std::vector<tf::RecentPlace> places = {record_of(place("HOME", 1, 1)),
                                                 record_of(place("WORK", 2, 2))};
    for (tf::RecentDamage d :
         {tf::RecentDamage::Version2, tf::RecentDamage::Short, tf::RecentDamage::EntrySize}) {
        const std::string bytes = tf::recent_finds(places, d);
        store(bytes);
        // A new database for each kind of damage, so no entry loaded in an earlier round can
        // affect the count.
        CDP_RecentlyFoundDatabase db;
        db.Reload();
        EXPECT_EQ(db.GetCount(), 0) << static_cast<int>(d);
        EXPECT_EQ(stored(), bytes) << "reading changes nothing";
    }
    EXPECT_NE(log().find("Recent finds: record 257"), std::string::npos) << log();

    CDP_RecentlyFoundDatabase db;
    // The record still holds the last damaged bytes from the loop. Nothing can be removed, hence
    // false, yet the call replaces them with a valid empty list.
    EXPECT_FALSE(db.Remove(3));
    EXPECT_EQ(stored(), tf::recent_finds({})) << "a removal rewrites the record";

    // A name filling its field ends at the field.
    store(tf::recent_finds(places, tf::RecentDamage::Unterminated));
    db.Reload();
    recent_found_entry e;
    ASSERT_TRUE(db.Get(0, &e));
    EXPECT_EQ(e.name.size(), 32u);
}

TEST_F(RecentFinds, APlainPlaceLinksToTheWaypointOfItsName) {
    // Waypoint names are unique here: the names that follow in name order ("CAMP 1", "CAMPING")
    // are other places.
    for (auto [name, lat] : {std::pair{"CAMP", 5000}, {"CAMP 1", 1000}, {"CAMPING", 1200}}) {
        udb_wpt_rec w{};
        w.symbol = 85;
        w.altitude = 1e25f;
        w.pos = {lat, 0};
        std::snprintf(w.name, sizeof w.name, "%s", name);
        std::uint16_t slot = 0xFFFF;
        ASSERT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
    }
    // The recent CAMP lies at latitude 1200, where the waypoint CAMPING is, while the waypoint
    // CAMP is at 5000. A link made by position would pick the wrong one, so reading 5000 back
    // shows that the name decides.
    store(tf::recent_finds({record_of(place("CAMP", 1200, 0)), record_of(place("LAKE", 0, 0))}));
    CDP_RecentlyFoundDatabase db;
    db.Reload();
    recent_found_entry camp, lake;
    ASSERT_TRUE(db.Get(0, &camp));
    ASSERT_TRUE(db.Get(1, &lake));
    EXPECT_EQ(lake.wpt, 0xFFFF);
    ASSERT_NE(camp.wpt, 0xFFFF);
    utl_pos_sc at{};
    ASSERT_EQ(udb_wpt_get(23, camp.wpt, &at), UDB_OK);
    EXPECT_EQ(at.lat, 5000);

    // The searcher hands the linked waypoint over.
    CDP_Searcher s;
    s.SearchRecentlyFound();
    s.SelectResult(0);
    find_selection_rec rec;
    ASSERT_TRUE(s.GetResult(&rec));
    EXPECT_EQ(rec.wpt, camp.wpt);
    EXPECT_EQ(s.GetResultSymbol(0), 85);
}

TEST_F(RecentFinds, TheSearcherListsAndHandsOverRecentPlaces) {
    tessel::test::ScriptedFinds finds(0);
    CDP_RecentlyFoundDatabase db;
    mdb_obj_key key = tessel::test::script_key(6);
    EXPECT_TRUE(db.AddFeature(key)); // no loaded map: "Unknown"
    // Added after the feature, so it is row 0 and "Unknown" is row 1.
    db.Add(place("NOWHERE", 10, 20));

    CDP_Searcher s;
    s.SearchRecentlyFound();
    ASSERT_EQ(s.GetResultCount(), 2u);
    EXPECT_STREQ(s.GetRowText(0), "NOWHERE");
    EXPECT_STREQ(s.GetRowText(1), "Unknown");
    EXPECT_EQ(s.GetResultSymbol(0), 133) << "no map object, no waypoint";
    utl_pos_sc pos{};
    s.GetResultPosition(&pos, 0);
    EXPECT_EQ(pos.lat, 10);
    s.SelectResult(0);
    find_selection_rec rec;
    ASSERT_TRUE(s.GetResult(&rec));
    EXPECT_EQ(rec.name, "NOWHERE");
    EXPECT_EQ(rec.wpt, 0xFFFF);
    EXPECT_EQ(rec.row, 0u);
}

} // namespace

namespace {

TEST_F(RecentFinds, UserWaypointsByNameAndNearby) {
    utl_pos_sc here{};
    // Waypoints are placed relative to the position the current find-near mode gives, so their
    // distances are known wherever that is: CAMP 50, ALPHA 100, BRIDGE 3000.
    cdp_find_near_position(&here, cdp_get_find_near_mode());
    for (auto [name, lat] : {std::pair{"BRIDGE", 3000}, {"ALPHA", 100}, {"CAMP", 50}}) {
        udb_wpt_rec w{};
        w.symbol = static_cast<std::uint16_t>(lat == 100 ? 18 : 85);
        w.altitude = 1e25f;
        w.pos = {here.lat + lat, here.lon};
        std::snprintf(w.name, sizeof w.name, "%s", name);
        std::uint16_t slot = 0xFFFF;
        ASSERT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
    }
    CDP_Searcher s;
    // Returns the row where the typed text lands and does not filter: in name order ALPHA is 0,
    // BRIDGE 1 and CAMP 2, and all three stay listed.
    EXPECT_EQ(s.SearchUserByName("BR", -1), 1);
    EXPECT_EQ(s.GetResultCount(), 3u);
    EXPECT_EQ(s.GetMoreCount(), 3);
    EXPECT_STREQ(s.GetRowText(0), "ALPHA");
    EXPECT_EQ(s.GetResultSymbol(0), 18);
    EXPECT_EQ(s.SearchUserByName("ZZZ", -1), 2) << "past the last name: the last row";

    // Symbol 85 leaves out ALPHA, so CAMP moves from row 2 to row 1. Looking up the selected
    // waypoint afterwards shows that the filtered row still leads to the right slot.
    s.SearchUserByName("", 85);
    EXPECT_EQ(s.GetResultCount(), 2u) << "only the waypoints of the symbol";
    EXPECT_STREQ(s.GetRowText(1), "CAMP");
    s.SelectResult(1);
    find_selection_rec rec;
    ASSERT_TRUE(s.GetResult(&rec));
    utl_pos_sc at{};
    ASSERT_EQ(udb_wpt_get(23, rec.wpt, &at), UDB_OK);
    EXPECT_EQ(at.lat, here.lat + 50);

    s.SearchUserNear(0xFFFF);
    ASSERT_EQ(s.GetResultCount(), 3u);
    EXPECT_STREQ(s.GetRowText(0), "CAMP") << "nearest first";
    EXPECT_STREQ(s.GetRowText(2), "BRIDGE");
}

} // namespace

namespace {

// At namespace scope because the go_wpt lambda captures nothing; the test clears it before use.
std::vector<std::uint16_t> g_went;

TEST_F(RecentFinds, GoingToARecentPlaceMovesItFirstAndStartsGuidance) {
    mdb_init_glbl();
    dbm_init();
    // Starts from a copy of the current operations, so only the two replaced below differ.
    cdp_app_ops ops = cdp_app_get_ops();
    ops.go_wpt = [](std::uint16_t wpt, bool) { g_went.push_back(wpt); };
    ops.ask_rte_pref = [] { return true; };
    cdp_app_set_ops(&ops);
    g_went.clear();

    CDP_RecentlyFoundDatabase db;
    db.Add(place("LAKE", 1000, 2000));
    db.Add(place("HOME", 10, 20));
    CDP_Searcher s;
    s.SearchRecentlyFound();
    // HOME was added last and is row 0, so row 1 is LAKE.
    s.SelectResult(1);
    s.GoToSelected();
    // Done before the assertions, since a failing ASSERT returns at once and would skip it,
    // leaving the test's operations in place.
    cdp_app_set_ops(nullptr);

    ASSERT_EQ(g_went.size(), 1u);
    ASSERT_NE(g_went[0], 0xFFFF);
    EXPECT_EQ(stored(), tf::recent_finds({record_of(place("LAKE", 1000, 2000)),
                                          record_of(place("HOME", 10, 20))}))
        << "moved to the front, not added twice";
    char name[26] = {};
    ASSERT_EQ(dbm_wpt_get(10, g_went[0], name), 1);
    EXPECT_STREQ(name, "LAKE") << "the waypoint carries the place's name";
}

} // namespace
