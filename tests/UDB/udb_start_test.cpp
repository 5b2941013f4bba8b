// Start-up and shut-down of the user data over tag files: the default waypoints of a first
// start, the track log's full behaviour setting, and the beacon slots.

#include "trk_fixture.h"

#include "support/osmref/osmref.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

namespace trk_test {
namespace {

// The user data started as at power-up.
class UserData : public Tracks {
protected:
    // The tag files have to be opened before the user data can load from them, so nvm_init comes
    // first. Tests that prepare files call nvm_term, write them and then call start(), which reads
    // everything afresh.
    void start() override {
        nvm_init();
        udb_init();
        udb_start();
    }
    static std::vector<std::string> waypoints() {
        std::vector<std::string> out;
        // 0xFFFF means before the first slot; udb_wpt_next moves the variable on to the next slot
        // in use and returns false after the last. Name and symbol are joined, as in "HOME/18", so
        // one comparison covers both.
        std::uint16_t slot = 0xFFFF;
        while (udb_wpt_next(&slot)) {
            udb_wpt_rec w{};
            udb_wpt_get(18, slot, &w);
            out.push_back(std::string(w.name) + std::string("/").append(std::to_string(w.symbol)));
        }
        return out;
    }
};

using Beacons = UserData;

const std::vector<std::string> kDefaults = {"Morvex/85", "Morvex Fontvieille/85",
                                            "Morvex Harrisburg/85"};

TEST_F(UserData, DefaultWaypointsOnAFirstStartOnly) {
    EXPECT_EQ(waypoints(), kDefaults) << "in table order";
    // The single record with value 0 marks the defaults as made. It is what keeps the second start
    // from adding them again, and the third from restoring them after the user has deleted them.
    EXPECT_EQ(stored(UDB_DEFAULTS_TAG), (std::vector<std::string>{tf::u8_record(0)}));
    restart();
    EXPECT_EQ(waypoints(), kDefaults);
    udb_wpt_delete_all(0xFFFF);
    restart();
    EXPECT_TRUE(waypoints().empty()) << "never made again";
}

// Each default waypoint lies on the map of its extract: within the extent of the extract's
// roads, as an independent reading of the extract gives it.
TEST_F(UserData, DefaultWaypointsLieOnTheirMaps) {
    namespace ref = tessel::test::osmref;
    const std::filesystem::path src(TESSEL_SOURCE_DIR);
    const std::string table = (src / "tools" / "osm2img" / "tagmap").string();
    const auto extent = [&](const char *file) {
        const ref::Extract &ex = ref::kept((src / "data" / "osm" / file).string(), table);
        // The box starts inside out, with south at 90 and north at -90, so the first road point
        // sets all four sides.
        std::array<double, 4> box{90, 180, -90, -180}; // south, west, north, east
        for (const ref::Road &r : ex.roads)
            for (const ref::Pos &p : r.pts) {
                box[0] = std::min(box[0], p.lat), box[1] = std::min(box[1], p.lon);
                box[2] = std::max(box[2], p.lat), box[3] = std::max(box[3], p.lon);
            }
        return box;
    };
    const std::array<double, 4> monaco = extent("monaco.osm.pbf"),
                                harrisburg = extent("harrisburg.osm.pbf");
    // Positions are 32-bit angles in which 2^31 stands for 180 degrees, so 0x40000000 * kDeg is
    // 90.
    constexpr double kDeg = 180.0 / 2147483648.0;
    std::uint16_t slot = 0xFFFF;
    unsigned seen = 0;
    while (udb_wpt_next(&slot)) {
        udb_wpt_rec w{};
        udb_wpt_get(18, slot, &w);
        const std::string name = w.name;
        // The other two default waypoints both belong to the Monaco extract.
        const std::array<double, 4> &box = name == "Morvex Harrisburg" ? harrisburg : monaco;
        const double lat = w.pos.lat * kDeg, lon = w.pos.lon * kDeg;
        EXPECT_TRUE(lat >= box[0] && lat <= box[2] && lon >= box[1] && lon <= box[3])
            << name << " at " << lat << ", " << lon;
        ++seen;
    }
    // Without this count the test would also pass if no default waypoint had been made, since the
    // loop would check nothing.
    EXPECT_EQ(seen, 3u);
}

TEST_F(UserData, DefaultsWaitForAnEmptyStore) {
    struct Case {
        const char *what;
        std::vector<std::string> defaults_record; // tag 8
        bool waypoint;
        std::vector<std::string> want;
        std::vector<std::string> record_after;
    } const cases[] = {
        {"a waypoint held, no record", {}, true, {"HOME/18"}, {}},
        {"record 1, empty store", {tf::u8_record(1)}, false, kDefaults, {tf::u8_record(0)}},
        {"record 0, empty store", {tf::u8_record(0)}, false, {}, {tf::u8_record(0)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The files are replaced underneath the store, so it is closed first and opened again by
        // start(). Otherwise it would go on with the contents it had already loaded.
        nvm_term();
        tf::WaypointRecord home;
        home.name = "HOME";
        home.symbol = 18;
        device_.write_file(
            tf::path(tf::kWaypointFile),
            tf::encode(tf::saved(
                {{tf::kWaypointTag, c.waypoint ? std::vector<std::string>{tf::waypoint_record(home)}
                                               : std::vector<std::string>{}}})));
        std::vector<tf::Tag> main;
        if (!c.defaults_record.empty())
            main.push_back({tf::kDefaultsTag, c.defaults_record});
        device_.write_file(tf::path(0), tf::encode(tf::saved(main)));
        start();
        EXPECT_EQ(waypoints(), c.want);
        EXPECT_EQ(stored(UDB_DEFAULTS_TAG), c.record_after);
    }
    // The user deleted every waypoint on a start that found one: made at the next start.
    nvm_term();
    tf::WaypointRecord home;
    home.name = "HOME";
    device_.write_file(tf::path(tf::kWaypointFile),
                       tf::encode(tf::saved({{tf::kWaypointTag, {tf::waypoint_record(home)}}})));
    device_.write_file(tf::path(0), tf::encode(tf::saved({})));
    start();
    EXPECT_TRUE(stored(UDB_DEFAULTS_TAG).empty());
    // The store is empty now and there is still no record 0, so the next start treats it like a
    // first one.
    udb_wpt_delete_all(0xFFFF);
    restart();
    EXPECT_EQ(waypoints(), kDefaults);
}

TEST_F(UserData, TheFullBehaviourSettingOfTheTrackLog) {
    struct Case {
        const char *what;
        std::vector<std::string> record;
        std::uint32_t want;
    } const cases[] = {
        {"none", {}, 0},
        {"stop", {tf::u32_record(1)}, 1},
        {"wrap", {tf::u32_record(0)}, 0},
        {"of 2 bytes", {std::string(2, '\x01')}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nvm_term();
        device_.write_file(tf::path(0),
                           tf::encode(tf::saved({{tf::kLogFullTag, c.record},
                                                 {tf::kDefaultsTag, {tf::u8_record(0)}}})));
        start();
        EXPECT_EQ(udb_trk_get_setting(), c.want);
    }
    // The setting is also taken the other way, from the call through the save to a record of the
    // full 4 bytes, and back after a restart.
    udb_trk_set_setting(1);
    udb_save();
    restart();
    EXPECT_EQ(udb_trk_get_setting(), 1u);
    EXPECT_EQ(stored(UDB_TRK_SETTING_TAG), (std::vector<std::string>{tf::u32_record(1)}));
}

TEST_F(Beacons, LoadedAsStoredAndPut) {
    // Of the 20 records, 15 fill the slots 0 to 14. The one for slot 20, the second one for slot 3
    // and the short one are skipped but stay in the store; the two after the 15th beacon are
    // deleted. That leaves 20 - 2 = 18 records and 3 reported as skipped.
    std::vector<std::string> recs;
    recs.push_back(tf::beacon(100, 1, 20, {})); // beyond the slots
    for (std::uint8_t i = 0; i < 14; ++i)
        recs.push_back(tf::beacon(static_cast<std::uint8_t>(i + 1), 1, i, {i, 0, 0}));
    recs.push_back(tf::beacon(101, 1, 3, {}));        // slot 3 again
    recs.push_back(std::string(15, '\x02'));          // short
    recs.push_back(tf::beacon(15, 2, 14, {7, 8, 9})); // the 15th
    recs.push_back(tf::beacon(102, 1, 5, {}));        // past 15: deleted
    recs.push_back(tf::beacon(103, 1, 6, {}));        // past 15: deleted
    // Each pair is a ranking key and a slot, and the higher key ranks first: slot 0 has key 15 and
    // slot 14 has key 1. This makes beacon 15 in slot 14 the one to give way later.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> order;
    for (std::uint8_t i = 0; i < 15; ++i)
        order.emplace_back(static_cast<std::uint8_t>(15 - i), i); // slot i ranked i-th
    nvm_term();
    device_.write_file(tf::path(0),
                       tf::encode(tf::saved({{tf::kDefaultsTag, {tf::u8_record(0)}},
                                             {tf::kBeaconTag, recs},
                                             {tf::kBeaconOrderTag, {tf::beacon_order(order)}}})));
    start();
    EXPECT_EQ(udb_bcn_count(), 15);
    EXPECT_EQ(stored(UDB_BCN_TAG).size(), 18u) << "the two past the 15th are deleted";
    EXPECT_NE(log().find("Beacons: 3 records skipped"), std::string::npos) << log();
    std::uint8_t id = 0, kind = 0;
    // Ranks count from 1, so rank 2 is slot 1, which holds identifier 2.
    ASSERT_EQ(udb_bcn_next(2, &id, &kind), UDB_OK);
    EXPECT_EQ(id, 2);
    ASSERT_EQ(udb_bcn_next(1, &id, &kind), UDB_OK);
    EXPECT_EQ(id, 1);
    // A held identifier of the same kind answers its stored data and changes nothing.
    std::uint32_t data[3] = {0, 0, 0};
    // data goes in as zeros and comes back as 7, 8, 9: for a beacon already held, the array is an
    // output and the caller's values are not stored.
    ASSERT_EQ(udb_bcn_put(15, 2, 1, data), UDB_OK);
    EXPECT_EQ(std::vector<std::uint32_t>(data, data + 3), (std::vector<std::uint32_t>{7, 8, 9}));
    // A 16th identifier takes over the slot of the lowest-ranked beacon (slot 14, id 15).
    std::uint32_t fresh[3] = {4, 5, 6};
    ASSERT_EQ(udb_bcn_put(200, 3, 15, fresh), UDB_OK);
    EXPECT_EQ(udb_bcn_count(), 15);
    const std::vector<std::string> after = stored(UDB_BCN_TAG);
    EXPECT_NE(std::find(after.begin(), after.end(), tf::beacon(200, 3, 14, {4, 5, 6})),
              after.end());
    // The old record must be gone as well; if both stayed, two records would claim slot 14 at the
    // next load.
    EXPECT_EQ(std::find(after.begin(), after.end(), tf::beacon(15, 2, 14, {7, 8, 9})), after.end());
    ASSERT_EQ(udb_bcn_next(1, &id, &kind), UDB_OK);
    EXPECT_EQ(id, 200) << "its key 15 ranks it first";
    // An update does not create a beacon: identifier 99 is not held, so the call returns 0.
    EXPECT_EQ(udb_bcn_update(99, fresh), 0);
    EXPECT_EQ(udb_bcn_update(200, data), UDB_OK);
}

TEST_F(Beacons, ANewBeaconTakesAFreeSlot) {
    // Two beacons loaded in slots 1 and 2: a third goes to slot 0, and both stay.
    nvm_term();
    device_.write_file(
        tf::path(0),
        tf::encode(tf::saved(
            {{tf::kDefaultsTag, {tf::u8_record(0)}},
             {tf::kBeaconTag, {tf::beacon(1, 1, 1, {1, 1, 1}), tf::beacon(2, 1, 2, {2, 2, 2})}}})));
    start();
    std::uint32_t data[3] = {3, 3, 3};
    // Two beacons are held, but slot 2 is taken, so a slot chosen by the count would overwrite
    // beacon 2. The free slot has to be searched for, and the lowest one is 0. The new record is
    // added after the loaded ones, which keep their places.
    ASSERT_EQ(udb_bcn_put(3, 1, 5, data), UDB_OK);
    EXPECT_EQ(udb_bcn_count(), 3);
    const std::vector<std::string> recs = stored(UDB_BCN_TAG);
    EXPECT_EQ(recs, (std::vector<std::string>{tf::beacon(1, 1, 1, {1, 1, 1}),
                                              tf::beacon(2, 1, 2, {2, 2, 2}),
                                              tf::beacon(3, 1, 0, {3, 3, 3})}));
}

} // namespace
} // namespace trk_test
