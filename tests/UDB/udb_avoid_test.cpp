// Avoided areas and roads: default names, expiry on the device clock, the arrays a route
// calculation takes, road avoidances made from routes, and positions out of range.

#include "udb_rte_fixture.h"

#include "SYS/sys.h"
#include "UTL/utl.h"

namespace udb_rte_test {
namespace {

using Avoid = Routes;

// Expiry times in these tests are plain seconds, so one day back is now - 86400 and 90 days ahead
// is now + 7776000.
constexpr std::uint32_t kDay = 86400;

// The clock reading is converted with UTL_CNVT_LOCAL because the expiry checks below compare
// stored values with this result directly. A plain UTC value would be off by the device's zone.
utl_time now_local() {
    utl_time utc = 0, local = 0;
    EXPECT_EQ(utl_get_gps_time(&utc), 1);
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &utc, 1);
    return local;
}

// Takes the area list as a route calculation would: the call hands over a count and a memory
// handle, the items are copied out under the lock, and the handle is then freed here, since it
// belongs to the caller.
std::vector<avoid_area_item> area_array() {
    std::uint16_t n = 0;
    tsk_mhndl copy = 0;
    avoid_area_copy(&n, &copy);
    std::vector<avoid_area_item> out(n);
    // A zero handle is neither locked nor freed. With a count of 0 the result is then simply
    // empty.
    if (copy != 0) {
        std::memcpy(out.data(), tsk_mem_lock(copy), sizeof(avoid_area_item) * n);
        tsk_mem_free(&copy);
    }
    return out;
}

TEST_F(Avoid, AreasGetFreeDefaultNamesAndLeaveTheArrayWhenExpired) {
    const std::uint32_t now = static_cast<std::uint32_t>(now_local());
    // One area per case: index 0 has the default expiry, index 1 ran out a day ago, and index 2 is
    // switched off but never expires. The names 000 and 002 leave 001 unused.
    write_files({{0,
                  {tf::Tag{tf::kAvoidAreaTag,
                           {tf::avoid_area(
                                {"Avoid Area 000", true, tf::AvoidArea{}.expiry, {10, 20, 0, 0}}),
                            tf::avoid_area({"Avoid Area 002", true, now - kDay, {30, 40, 0, 0}}),
                            tf::avoid_area({"Off", false, 0xFFFFFFFF, {50, 60, 0, 0}})}}}}});
    ASSERT_EQ(avoid_area_count(), 3);
    EXPECT_FALSE(avoid_area_expired(0)) << "0xFFFFFFFF never expires";
    EXPECT_TRUE(avoid_area_expired(1));

    const avoid_area_item rect{70, 80, 60, 70};
    ASSERT_EQ(avoid_area_add(&rect), AVOID_OK);
    const avoid_area_rec *rec = nullptr;
    ASSERT_EQ(avoid_area_get(3, &rec), AVOID_OK);
    // Three areas are held, so the search starts at 003. The unused 001 is not picked, because the
    // numbering starts from the count and not from the first gap.
    EXPECT_STREQ(rec->name, "Avoid Area 003") << "from the count on, past the names held";
    EXPECT_EQ(rec->expiry, 0xFFFFFFFFu);

    // The expired area is disabled (and stored so) and stays out of the array.
    const std::vector<avoid_area_item> arr = area_array();
    // Of the four areas, index 1 is expired and index 2 is off, which leaves 0 and 3 in list
    // order, with norths 10 and 70.
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0].north, 10);
    EXPECT_EQ(arr[1].north, 70);
    ASSERT_EQ(avoid_area_get(1, &rec), AVOID_OK);
    EXPECT_EQ(rec->enabled, 0);

    // Enabled again, it gets 90 days from now.
    ASSERT_EQ(avoid_area_enable(1, 1), AVOID_OK);
    ASSERT_EQ(avoid_area_get(1, &rec), AVOID_OK);
    // The expiry is unsigned, so both sides are compared as doubles. The 5 seconds allow for the
    // time passed since now was read at the start of the test.
    EXPECT_NEAR(double(rec->expiry), double(now) + 90.0 * kDay, 5.0);
    EXPECT_EQ(area_array().size(), 3u);

    // The restart reloads everything from the files, so the enabled flag below must have been
    // stored and not only changed in memory.
    restart();
    ASSERT_EQ(avoid_area_count(), 4);
    ASSERT_EQ(avoid_area_get(1, &rec), AVOID_OK);
    EXPECT_EQ(rec->enabled, 1);
}

TEST_F(Avoid, RenamesDeletesAndPositionsOutOfRange) {
    const avoid_area_item rect{1, 2, 0, 0};
    ASSERT_EQ(avoid_area_add(&rect), AVOID_OK);
    ASSERT_EQ(avoid_area_add(&rect), AVOID_OK);
    // The first argument picks the name check and the second is the index: 0 refuses a name that
    // another area holds, 1 accepts the duplicate.
    EXPECT_EQ(avoid_area_rename(0, 1, "Avoid Area 000"), AVOID_NAME_TAKEN);
    EXPECT_EQ(avoid_area_rename(1, 1, "Avoid Area 000"), AVOID_OK) << "the dialogs do not check";
    EXPECT_EQ(avoid_area_rename(1, 0, std::string(50, 'x').c_str()), AVOID_OK);
    const avoid_area_rec *rec = nullptr;
    ASSERT_EQ(avoid_area_get(0, &rec), AVOID_OK);
    // A name of 50 characters is accepted and cut to 34, not refused.
    EXPECT_EQ(std::string(rec->name), std::string(34, 'x'));

    const std::vector<std::string> before = stored(AVOID_AREA_TAG);
    struct Case {
        const char *what;
        std::uint8_t rc, expect;
    };
    // The calls run while this array is being initialised, in the order listed, so they are all
    // done before the loop looks at any result. An index of 50 is the first one past a full list.
    // Calls that change an entry answer AVOID_BAD_INDEX, while get, delete and build answer 0.
    const Case cases[] = {
        {"enable", avoid_area_enable(50, 1), AVOID_BAD_INDEX},
        {"rename", avoid_area_rename(1, 50, "x"), AVOID_BAD_INDEX},
        {"set", avoid_area_set(50, 0), AVOID_BAD_INDEX},
        {"get", avoid_area_get(50, &rec), 0},
        {"delete", avoid_area_delete(50), 0},
        {"road enable", avoid_road_enable(50, 1), AVOID_BAD_INDEX},
        {"road delete", avoid_road_delete(50), 0},
        {"road build", avoid_road_build(52, 50), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, c.expect) << c.what;
    // None of the refused calls may have touched the stored records.
    EXPECT_EQ(stored(AVOID_AREA_TAG), before);

    ASSERT_EQ(avoid_area_delete(0), AVOID_OK);
    EXPECT_EQ(avoid_area_count(), 1);
    avoid_area_clear();
    EXPECT_EQ(avoid_area_count(), 0);
    EXPECT_TRUE(stored(AVOID_AREA_TAG).empty());
    EXPECT_TRUE(area_array().empty());
}

TEST_F(Avoid, RoadAvoidanceFromARouteTakesItsMapViasUpTo150) {
    // Slot 52 holding user waypoints themselves (as when no copies could be made).
    write_files(
        {{tf::kActiveRouteFile,
          {tf::Tag{tf::kActiveRouteTag, {tf::active_route({"", false, 52, 3}, {0, 1, 2})}}}}});
    // The route was loaded before these waypoints existed. They must land in slots 0 to 2, which
    // the route already names as its vias.
    for (std::uint16_t i = 0; i < 3; ++i)
        ASSERT_EQ(user_wpt(std::string("U").append(std::to_string(i)).c_str(), {i * 100, 0}), i);
    EXPECT_EQ(avoid_road_add_rte(52), AVOID_BAD_ROUTE) << "no map vias";
    EXPECT_EQ(avoid_road_add_rte(7), AVOID_BAD_ROUTE) << "no such route";

    std::vector<std::uint16_t> road;
    // 200 road points are 50 more than an avoidance takes, so the cut is certain to happen.
    for (int i = 0; i < 200; ++i)
        road.push_back(map_wpt("R", {i * 512, 1024}, MDB_OBJ_ROAD_POS));
    ASSERT_EQ(udb_rte_put(64, 52, record(road).get()), UDB_OK);
    // AVOID_CUT still creates the avoidance, which is why record 0 can be read right after it.
    EXPECT_EQ(avoid_road_add_rte(52), AVOID_CUT);
    const avoid_road_rec *rec = nullptr;
    ASSERT_EQ(avoid_road_get(0, &rec), AVOID_OK);
    ASSERT_EQ(rec->pieces, 150);
    EXPECT_EQ(rec->enabled, 1);
    EXPECT_EQ(rec->expiry, 0xFFFFFFFFu);
    std::uint8_t key[16];
    ASSERT_EQ(dbm_wpt_get(7, road[149], key), 1);
    // Piece 149 equals the key of via 149, so the cut keeps the first 150 vias in route order and
    // drops the tail.
    EXPECT_EQ(std::memcmp(avoid_road_piece(rec, 149), key, 16), 0);
    // The stored record is 48 bytes of header and 16 for each piece: (150 + 3) * 16 = 2448.
    EXPECT_EQ(stored(AVOID_ROAD_TAG)[0].size(), (150u + 3u) * 16u);
}

TEST_F(Avoid, RoadsOnMapsThatAreNotLoadedGiveNoItems) {
    // Pieces of a map that is not loaded, and pieces whose reference could not be read.
    tf::AvoidRoad r{"On a missing map", true, true, 0xFFFFFFFF, {}};
    for (std::uint32_t i = 0; i < 5; ++i)
        r.pieces.push_back(tf::road_piece(0x00ABCDEF, 100 + i, 1, 1000 + i));
    write_files({{0, {tf::Tag{tf::kAvoidRoadTag, {tf::avoid_road(r)}}}}});
    ASSERT_EQ(avoid_road_count(), 1);
    avoid_road_rebuild();
    // Starts at 7 so that the check for 0 proves the call writes the count even when it has
    // nothing to give.
    std::uint16_t n = 7;
    tsk_mhndl copy = 0;
    avoid_road_copy(&n, &copy);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(copy, 0u);
    const avoid_road_rec *rec = nullptr;
    ASSERT_EQ(avoid_road_get(0, &rec), AVOID_OK);
    EXPECT_EQ(rec->available, 0);
    // The record was written with its flag set, and the rebuild cleared it both in memory and at
    // byte 40 of the stored record.
    EXPECT_EQ(stored(AVOID_ROAD_TAG)[0][40], 0) << "the flag is stored";
}

TEST_F(Avoid, DamagedRecordsAreDroppedAndOnly50Listed) {
    std::vector<std::string> areas;
    for (int i = 0; i < 60; ++i)
        areas.push_back(
            tf::avoid_area({std::string("A").append(std::to_string(i)), true, 0xFFFFFFFF, {}}));
    // The damaged record goes in at position 1. When it is dropped the later ones close up, so
    // index 1 must be A1. In numbers: 61 written, 60 kept in the store, 50 listed.
    areas.insert(areas.begin() + 1, std::string(55, 'x'));
    tf::AvoidRoad one{"One piece", true, true, 0xFFFFFFFF, {tf::road_piece(1, 2, 1, 3)}};
    write_files(
        {{0,
          {tf::Tag{tf::kAvoidAreaTag, areas}, tf::Tag{tf::kAvoidRoadTag, {tf::avoid_road(one)}}}}});
    EXPECT_EQ(avoid_area_count(), 50);
    EXPECT_EQ(avoid_road_count(), 0);
    EXPECT_EQ(stored(AVOID_AREA_TAG).size(), 60u) << "records past 50 stay stored";
    const avoid_area_rec *rec = nullptr;
    ASSERT_EQ(avoid_area_get(1, &rec), AVOID_OK);
    EXPECT_STREQ(rec->name, "A1");
    EXPECT_NE(log().find("Avoidance: record of"), std::string::npos);
    const avoid_area_item rect{};
    // A full list is refused with 0, which is a different answer from the AVOID_OK of a successful
    // add.
    EXPECT_EQ(avoid_area_add(&rect), 0) << "50 held";
}

} // namespace
} // namespace udb_rte_test
