// The route stores: the header's bit string, saved routes kept by value in name order, the active
// slots with their copies of user waypoints, events, stop lists, limits and damaged records.

#include "UDB/udb_rte_int.h"
#include "udb_rte_fixture.h"

#include "PDB/pdb.h"

#include <algorithm>
#include <limits>

namespace udb_rte_test {
namespace {

// ---------------------------------------------------------------------------------------------
// The header

TEST(RouteHeader, PacksTheFieldsWhereTheLayoutPutsThem) {
    // Each case gives the header fields as the builder writes them, and beside them the two that
    // may read back differently: the name, which can be cut or replaced, and the track, which is
    // 255 for the routes here other than 51.
    struct Case {
        const char *what;
        tf::RouteHeader stored;  // as the builder writes it
        const char *read_name;   // the name read back
        std::uint8_t read_track; // the track read back
    };
    // 26 letters and 10 digits make 36 characters, which fill the name field completely, so the
    // reader has to stop at the field's width and not look for a terminator.
    const std::string name36 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // For route 51 the stored name is a single letter that carries the track number: 'D' is three
    // after 'A', so the track reads back as 3 and the name becomes the fixed "WENDLOOP". The other
    // numbers sit at or near the ends of their ranges, so that a field packed one bit out of place
    // shows up in its neighbour.
    const Case cases[] = {
        {"36 characters, no terminator",
         {name36,
          true,
          3,
          1500,
          200,
          {0x3FFFFFFF, 0x7FFFFFFF, -0x40000000, INT32_MIN},
          123456,
          0xFFFFFFFF},
         name36.c_str(),
         255},
        {"a 0x1F inside ends the name",
         {"Home\x1Fjunk", false, 49, 2047, 0, {}, 0, 0},
         "Home",
         255},
        {"route 51: 'A' and the track", {"D", false, 51, 3, 0, {1, 2, 3, 4}, 7, 9}, "WENDLOOP", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = tf::route_header(c.stored);
        udb_rte_hdr_type h{};
        udb_rte_hdr_unpack(reinterpret_cast<const std::uint8_t *>(bytes.data()), &h);
        EXPECT_STREQ(h.name, c.read_name);
        EXPECT_EQ(h.track, c.read_track);
        EXPECT_EQ(h.auto_name, c.stored.auto_name ? 1 : 0);
        EXPECT_EQ(h.index, c.stored.index);
        EXPECT_EQ(h.count, c.stored.count);
        EXPECT_EQ(h.last_leg, c.stored.last_leg);
        EXPECT_TRUE(std::equal(h.bounds, h.bounds + 4, c.stored.bounds));
        EXPECT_EQ(h.distance, c.stored.distance);
        EXPECT_EQ(h.time, c.stored.time);
        // Written again, the same bytes (route 51's name is its track letter).
        std::uint8_t again[64];
        // Packing starts from the unpacked struct, so it can only write what unpacking kept. For
        // "Home\x1Fjunk" the expected bytes are those of plain "Home", since the text after the
        // terminator is lost. Route 51 keeps "D" as its expected name, because the packer has to
        // turn track 3 back into the letter although h.name holds "WENDLOOP".
        udb_rte_hdr_pack(h, again);
        tf::RouteHeader expect = c.stored;
        if (c.stored.index != 51)
            expect.name = c.read_name;
        // All 64 bytes are compared, so bits between the fields count as well as the fields
        // themselves.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(again), 64), tf::route_header(expect));
    }
}

// ---------------------------------------------------------------------------------------------
// Saved routes

TEST_F(Routes, SavedRouteIsKeptByValueWithDefaultNamesAndSplitRecords) {
    const std::uint16_t home = user_wpt("Home", {0x10000000, 0x20000000}, 12.0f);
    const std::uint16_t office = user_wpt("Office", {0x10100000, 0x20100000});
    // The record has an empty name and the automatic flag set, so the store builds the name from
    // the last via and the first: "Office from Home". Saving the same record twice makes the
    // second name collide, and it gets the suffix " 1".
    auto rec = record({home, office}, "", true);
    std::uint8_t first = 255, second = 255;
    ASSERT_EQ(udb_rte_save(62, rec.get(), &first), UDB_OK);
    ASSERT_EQ(udb_rte_save(62, rec.get(), &second), UDB_OK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(name_of(first), "Office from Home");
    EXPECT_EQ(name_of(second), "Office from Home 1");
    EXPECT_TRUE(take_events().empty()) << "creating a saved route raises no event";

    // Read back: the vias are user points at the same place with the same name, the same ones on
    // every read; the user waypoints may go.
    udb_wpt_delete(home);
    // The user waypoint Home is already gone here, so its name and place can only come from the
    // saved record. Two reads are held at once to show that the second reuses the points of the
    // first and does not create new ones.
    const auto a = read(first);
    const auto b = read(first);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->count, 2);
    EXPECT_EQ(vias(*a), vias(*b));
    EXPECT_EQ(dbm_wpt_class(a->vias[0]), 2);
    EXPECT_EQ(wpt_name(a->vias[0]), "Home");
    EXPECT_EQ(wpt_pos(a->vias[0]).lat, 0x10000000);
    EXPECT_EQ(wpt_pos(a->vias[1]).lon, 0x20100000);
    // The first bound is the northernmost latitude, here Office's 0x10100000, and the last is the
    // westernmost longitude, Home's 0x20000000.
    EXPECT_EQ(a->bounds[0], 0x10100000);
    EXPECT_EQ(a->bounds[3], 0x20000000);

    // 156 vias take one full record and one without vias; 157 one full and one of a single via.
    for (const unsigned n : {156u, 157u}) {
        SCOPED_TRACE(n);
        std::vector<std::uint16_t> many(n, office);
        auto big = record(many, (std::string("Long ").append(std::to_string(n))).c_str());
        std::uint8_t idx = 255;
        ASSERT_EQ(udb_rte_save(62, big.get(), &idx), UDB_OK);
        std::vector<std::size_t> sizes;
        for (const std::string &r : stored(UDB_SRTE_TAG)) {
            udb_rte_hdr_type h{};
            udb_rte_hdr_unpack(reinterpret_cast<const std::uint8_t *>(r.data()), &h);
            // The tag holds the records of all saved routes, so those of this route are picked by
            // the index in their header; each continuation record repeats that header.
            if (h.index == idx)
                sizes.push_back(r.size());
        }
        EXPECT_EQ(sizes, (std::vector<std::size_t>{8176, n == 156 ? 64u : 64u + 52u}));
        std::uint16_t count = 0;
        EXPECT_EQ(udb_rte_get(87, idx, &count), UDB_OK);
        EXPECT_EQ(count, n);
    }
    restart();
    // Four routes were saved: the two with built names and the two long ones. The long ones must
    // come back as one route each, although each takes two records.
    EXPECT_EQ(udb_srte_count(), 4);
    EXPECT_EQ(name_of(0), "Office from Home");
}

TEST_F(Routes, SavedRoutesKeepNameOrderUniqueNamesAndTheLowestFreeIndex) {
    const std::uint16_t w = user_wpt("Dock", {0, 0});
    // The names are saved out of order and in mixed case. Indexes follow the order of saving,
    // delta 0, Alpha 1, charlie 2, Bravo 3, echo 4, foxtrot 5, while the order by name ignores
    // case. The later checks rely on these numbers.
    for (const char *name : {"delta", "Alpha", "charlie", "Bravo", "echo", "foxtrot"}) {
        std::uint8_t idx = 255;
        ASSERT_EQ(udb_rte_save(62, record({w}, name).get(), &idx), UDB_OK) << name;
    }
    std::vector<std::string> order;
    // udb_srte_by_order turns a position in name order into a route index, and name_of needs the
    // index. Position 1, for example, is Bravo with index 3.
    for (std::uint8_t i = 0; i < udb_srte_count(); ++i)
        order.push_back(name_of(udb_srte_by_order(i)));
    EXPECT_EQ(order,
              (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta", "echo", "foxtrot"}));

    std::uint8_t idx = 255;
    EXPECT_EQ(udb_rte_save(62, record({w}, "ALPHA").get(), &idx), UDB_RTE_DUP_NAME);
    EXPECT_EQ(idx, 1) << "the index of the route that has the name";
    // Operation 80 also ignores case. On a miss it sets the position to 255, so a caller cannot go
    // on using the value of an earlier search.
    std::uint8_t pos = 0;
    EXPECT_EQ(udb_rte_find_name(80, "CHARLIE", &pos), UDB_OK);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(udb_rte_find_name(80, "golf", &pos), UDB_RTE_NO_NAME);
    EXPECT_EQ(pos, 255);

    // Renaming to its own name in other case is no duplicate; to another's name is.
    char upper[] = "DELTA";
    EXPECT_EQ(udb_rte_put(66, 0, upper), UDB_OK);
    char taken[] = "echo";
    EXPECT_EQ(udb_rte_put(66, 0, taken), UDB_RTE_DUP_NAME);
    EXPECT_EQ(name_of(0), "DELTA");
    // Only the successful rename raises event 114. The refused one leaves both the name and the
    // event list as they were.
    EXPECT_EQ((take_events()), (std::vector<RouteEvent>{{114, 0}}));

    // Index 3 is Bravo. With 0, 1, 2, 4 and 5 still in use, the gap it leaves is the index that
    // golf must get.
    udb_rte_delete(3);
    EXPECT_EQ((take_events()), (std::vector<RouteEvent>{{115, 3}}));
    ASSERT_EQ(udb_rte_save(62, record({w}, "golf").get(), &idx), UDB_OK);
    EXPECT_EQ(idx, 3) << "the lowest free index is taken again";

    udb_srte_delete_all();
    EXPECT_EQ(udb_srte_count(), 0);
    // From the last in name order to the first: golf(3), foxtrot(5), echo(4), DELTA(0),
    // charlie(2), Alpha(1).
    EXPECT_EQ((take_events()), (std::vector<RouteEvent>{
                                   {115, 3}, {115, 5}, {115, 4}, {115, 0}, {115, 2}, {115, 1}}));
}

TEST_F(Routes, SavedRouteCoordinatesAndAltitudesRoundTrip) {
    struct Case {
        utl_pos_sc pos;
        float alt;
        std::int32_t lat, lon; // read back, in units of 256
        float alt_back;
    };
    // Coordinates are rounded to the nearest multiple of 256: 1000 becomes 4 * 256 = 1024, 129
    // goes up to 256 and 127 down to 0. A longitude of 0x7FFFFFFF rounds up past the largest value
    // and wraps to INT32_MIN. Altitudes below -1500 are held at -1500, while 1e25 and 9.9e24 are
    // markers with codes of their own and must come back exactly.
    const Case cases[] = {
        {{0x3FFFFFFF, 0x7FFFFFFF}, 0.0f, 0x40000000, INT32_MIN, 0.0f}, // 180 E wraps to 180 W
        {{-0x40000000, INT32_MIN}, -2000.0f, -0x40000000, INT32_MIN, -1500.0f},
        {{1000, -1000}, 1e25f, 1024, -1024, 1e25f},
        {{129, 127}, 9.9e24f, 256, 0, 9.9e24f},
        {{0, 0}, std::numeric_limits<float>::quiet_NaN(), 0, 0, 1e25f}, // stored as missing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pos.lat);
        udb_wpt_delete_all(0xFFFF);
        const std::uint16_t w = user_wpt("P", c.pos, c.alt);
        std::uint8_t idx = 255;
        ASSERT_EQ(udb_rte_save(62, record({w}, "R").get(), &idx), UDB_OK);
        const auto r = read(idx);
        ASSERT_TRUE(r);
        // The route of the previous case was deleted at the end of its pass, so the last record is
        // the one just saved.
        const std::string bytes = stored(UDB_SRTE_TAG).back();
        // The 64-byte header is followed by the first via, whose altitude code is a little-endian
        // 16-bit value 6 bytes in, at offsets 70 and 71. It is taken from the raw bytes to check
        // the stored form itself.
        const std::uint16_t code =
            static_cast<std::uint8_t>(bytes[70]) | static_cast<std::uint8_t>(bytes[71]) << 8;
        // The two highest codes are the markers; every other code counts steps of 0.4806592 up
        // from -1500. Altitude 0 lies at about 3120.7 steps, so it is stored as a whole step and
        // reads back within half a metre.
        const float back = code == 65535   ? 1e25f
                           : code == 65534 ? 9.9e24f
                                           : static_cast<float>(code) * 0.4806592f - 1500.0f;
        EXPECT_EQ(wpt_pos(r->vias[0]).lat, c.lat);
        EXPECT_EQ(wpt_pos(r->vias[0]).lon, c.lon);
        EXPECT_NEAR(back, c.alt_back, c.alt_back > 1e20f ? 0.0f : 0.5f); // steps of 0.48 m
        udb_rte_delete(idx);
    }
}

TEST_F(Routes, DamagedSavedRecordsAreDroppedOrReadAsFarAsTheyGo) {
    tf::SavedVia a{0x100000, 0x200000, 0xFFFF, 0, 0, 0, 0, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                   "First"};
    tf::SavedVia b = a;
    b.name = "Second";
    b.lat = 0x180000;
    // Route 2 counts 5 vias but its records hold 2.
    std::vector<std::string> short_route = tf::saved_route({"Short", false, 2, 5}, {a, b});
    std::vector<std::string> chunks = short_route;
    chunks.push_back(std::string(30, 'x'));                             // too short
    chunks.push_back(tf::saved_route({"Stray", false, 50, 1}, {a})[0]); // index of no route
    chunks.push_back(tf::saved_route({"Twin", false, 2, 1}, {a})[0]);   // index taken
    chunks.push_back(tf::saved_route({"Good", false, 7, 1}, {b})[0]);
    write_files({{tf::kSavedRouteFile, {tf::Tag{tf::kSavedRouteTag, chunks}}}});

    // Short (index 2) and Good (index 7) remain. Good comes first by name although its record is
    // the last in the file, and the count of stored records shows that the rejected ones left the
    // store too and were not just ignored.
    EXPECT_EQ(udb_srte_count(), 2);
    EXPECT_EQ(name_of(udb_srte_by_order(0)), "Good");
    EXPECT_EQ(stored(UDB_SRTE_TAG).size(), 2u);
    const auto r = read(2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 2);
    EXPECT_EQ(wpt_name(r->vias[1]), "Second");
    const std::string l = log();
    EXPECT_NE(l.find("ending there"), std::string::npos) << l;
    EXPECT_NE(l.find("deleted"), std::string::npos) << l;
}

// ---------------------------------------------------------------------------------------------
// Active slots

TEST_F(Routes, ActiveSlotsTakeCopiesOfUserWaypointsAndTellChanges) {
    const std::uint16_t home = user_wpt("Home", {0x1000000, 0x2000000});
    const std::uint16_t office = user_wpt("Office", {0x1100000, 0x2100000});
    auto rec = record({home, office}, "", true);
    // Operation 64 writes a whole record into an active slot. It also changes the caller's record,
    // putting the indexes of the copies in place of the user waypoints.
    ASSERT_EQ(udb_rte_put(64, 50, rec.get()), UDB_OK);
    // The caller's record holds the copies: map waypoints at the same places, the same names.
    EXPECT_NE(rec->vias[0], home);
    EXPECT_EQ(dbm_wpt_class(rec->vias[0]), 2);
    EXPECT_EQ(wpt_name(rec->vias[0]), "Home");
    EXPECT_EQ(wpt_pos(rec->vias[1]).lat, 0x1100000);
    const auto r = read(50);
    ASSERT_TRUE(r);
    EXPECT_EQ(vias(*r), vias(*rec));
    // The slot keeps an automatic name with an upper-case FROM between the two parts, and the name
    // handed out for display has it in lower case. Code that reads the record directly sees the
    // stored form.
    EXPECT_STREQ(r->name, "Office FROM Home");
    EXPECT_EQ(name_of(50), "Office from Home");
    EXPECT_EQ((take_events()), (std::vector<RouteEvent>{{114, 50}}));

    // The same bytes again: no event; 72 changes without one.
    ASSERT_EQ(udb_rte_put(64, 50, rec.get()), UDB_OK);
    rec->distance = 1234;
    ASSERT_EQ(udb_rte_put(72, 50, rec.get()), UDB_OK);
    EXPECT_TRUE(take_events().empty());

    // Renamed, it keeps its name when its first via changes.
    char name[] = "Commute";
    // Giving a name by operation 66 ends the automatic naming. Without that, replacing the first
    // via in the next step would rebuild the name from the vias.
    ASSERT_EQ(udb_rte_put(66, 50, name), UDB_OK);
    // The argument of the via operations is a pair of position and waypoint index. After the call
    // the second element is the index that the route holds at position 0, so the searches below
    // use it and not the user waypoint.
    std::uint16_t replace[2] = {0, office};
    ASSERT_EQ(udb_rte_put(74, 50, replace), UDB_OK);
    EXPECT_EQ(name_of(50), "Commute");
    EXPECT_EQ(udb_rte_find_via(replace[1], 50), 0);
    EXPECT_EQ(udb_rte_find_wpt(replace[1]), 50);
    EXPECT_EQ(udb_rte_find_via(replace[1], 3), UDB_RTE_NO_VIA) << "saved routes hold no indexes";

    restart();
    EXPECT_EQ(name_of(50), "Commute");
    EXPECT_EQ(read(50)->count, 2);
}

TEST_F(Routes, PositionsAndLimitsOfTheChangeOperations) {
    const std::uint16_t p = map_wpt("P", {0, 0});
    const std::uint16_t road = map_wpt("R", {16, 16}, MDB_OBJ_ROAD_POS);
    // Kind 10 is a road point. The limit further down depends on this kind, so the fixture's point
    // is checked before it is used.
    ASSERT_EQ(dbm_wpt_get_kind(road), 10);
    ASSERT_EQ(udb_rte_put(64, 52, record({p, p}).get()), UDB_OK);
    struct Case {
        std::uint8_t op;
        std::uint16_t pos, wpt;
        std::uint8_t rc;
    };
    // The route has two vias. Operation 73 inserts and may use position 2, just past the end,
    // while 74 (replace) and 75 (delete) need an existing via and refuse 2. A waypoint of an
    // unreadable kind gives 0, not an error about the route. The cases share one route: the last
    // two add a via and remove one, so it ends with two again.
    const Case cases[] = {
        {73, 3, p, UDB_RTE_NO_ROUTE},
        {74, 2, p, UDB_RTE_NO_ROUTE},
        {75, 2, 0, UDB_RTE_NO_ROUTE},
        {73, 2, 0x3000, 0},
        {74, 0, 998, 0}, // kinds that cannot be read
        {73, 2, p, UDB_OK},
        {75, 0, 0, UDB_OK},
    };
    for (const Case &c : cases) {
        std::uint16_t arg[2] = {c.pos, c.wpt};
        EXPECT_EQ(udb_rte_put(c.op, 52, arg), c.rc) << int(c.op) << " at " << c.pos;
    }
    // Position 2 is past the end of the two vias that are left, so reading a via there fails just
    // as replacing one does.
    std::uint16_t io[2] = {2, 0};
    EXPECT_EQ(udb_rte_get(86, 52, io), UDB_RTE_NO_ROUTE);
    EXPECT_EQ(udb_rte_get(82, 49, io), UDB_RTE_NO_ROUTE);
    EXPECT_EQ(udb_rte_get(82, 53, io), UDB_RTE_NO_ROUTE) << "no build open";

    // 254 vias: no insertion; a build appends only when a via is a road point.
    std::vector<std::uint16_t> full(254, p);
    ASSERT_EQ(udb_rte_put(64, 52, record(full).get()), UDB_OK);
    std::uint16_t arg[2] = {0, p};
    EXPECT_EQ(udb_rte_put(73, 52, arg), UDB_RTE_FULL);
    // A build is opened by 78, appended to by 77 and closed by 79, and while it is open it is read
    // as route 53. With 254 plain vias the append is refused. Once the last via is a road point,
    // one more is accepted and the count reaches 255.
    EXPECT_EQ(udb_rte_build(78, 52, nullptr), UDB_OK);
    EXPECT_EQ(udb_rte_build(77, 52, arg), UDB_RTE_FULL);
    EXPECT_EQ(udb_rte_build(79, 52, nullptr), UDB_OK);
    full.back() = road;
    ASSERT_EQ(udb_rte_put(64, 52, record(full).get()), UDB_OK);
    EXPECT_EQ(udb_rte_build(78, 52, nullptr), UDB_OK);
    EXPECT_EQ(udb_rte_build(77, 52, arg), UDB_OK);
    std::uint16_t count = 0;
    EXPECT_EQ(udb_rte_get(87, 53, &count), UDB_OK);
    EXPECT_EQ(count, 255);
    EXPECT_EQ(udb_rte_build(79, 52, nullptr), UDB_OK);
    // Closing the build takes route 53 away and puts its 255 vias into slot 52, so the same count
    // is now found under the slot's own index.
    EXPECT_EQ(udb_rte_get(87, 53, &count), UDB_RTE_NO_ROUTE);
    EXPECT_EQ(udb_rte_get(87, 52, &count), UDB_OK);
    EXPECT_EQ(count, 255);
}

TEST_F(Routes, StopListsOfNineVias) {
    std::vector<std::uint16_t> stop, road;
    for (int i = 0; i < 9; ++i) {
        // Stops and road points lie on two parallel lines with one of each per position, so every
        // via of a case is a different waypoint and a wrong position in the list is noticed.
        stop.push_back(map_wpt("S", {i * 64, 0}));
        road.push_back(map_wpt("R", {i * 64, 64}, MDB_OBJ_ROAD_POS));
    }
    struct Case {
        const char *what;
        std::string kinds; // s stop, r road point, per via
        std::uint8_t rc;
        std::vector<int> stops; // via positions in the list; -1 for 0xFFFF
    };
    // The list has room for four stops and the last via has to be one of them. "srrsrrrrs" has
    // stops at 0, 3 and 8 and leaves the fourth entry at 0xFFFF; four stops followed by road
    // points, or a fifth stop, give no list at all.
    const Case cases[] = {
        {"three stops", "srrsrrrrs", UDB_OK, {0, 3, 8, -1}},
        {"four, the last the ninth via", "srsrrsrrs", UDB_OK, {0, 2, 5, 8}},
        {"four then a road point", "ssssrrrrr", 0, {}},
        {"five stops", "ssrrsrsrs", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint16_t> v;
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            v.push_back(c.kinds[i] == 's' ? stop[i] : road[i]);
        ASSERT_EQ(udb_rte_put(64, 50, record(v).get()), UDB_OK);
        // The handle starts at a nonzero value so that a refusal is seen to clear it. On success
        // the caller owns the block, four 16-bit entries or 8 bytes, and has to free it.
        tsk_mhndl h = 1;
        ASSERT_EQ(udb_rte_get(102, 50, &h), c.rc);
        if (c.rc != UDB_OK) {
            EXPECT_EQ(h, 0u);
            continue;
        }
        const auto *list = static_cast<const std::uint16_t *>(tsk_mem_lock(h));
        ASSERT_EQ(tsk_mem_get_size(h), 8u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(list[i], c.stops[i] < 0 ? 0xFFFF : v[c.stops[i]]) << i;
        tsk_mem_free(&h);
        std::uint16_t n = 0;
        EXPECT_EQ(udb_rte_get(103, 50, &n), UDB_OK);
        EXPECT_EQ(n, std::count(c.kinds.begin(), c.kinds.end(), 's'));
    }
}

TEST_F(Routes, TrackRouteNamesItsPointsAndDropsThemWithItsVias) {
    std::vector<std::uint16_t> pts;
    for (int i = 0; i < 3; ++i) {
        std::uint16_t idx = 0xFFFF;
        const utl_pos_sc pos{i * 1000, i * 1000};
        ASSERT_EQ(dbm_wpt_create(1, &pos, &idx), 1);
        pts.push_back(idx);
    }
    auto rec = record(pts);
    rec->track = 4;
    ASSERT_EQ(udb_rte_put(64, 51, rec.get()), UDB_OK);
    const auto r = read(51);
    EXPECT_STREQ(r->name, "WENDLOOP");
    EXPECT_EQ(r->track, 4);
    // Each of the three active slots has a record, whether it holds vias or not, so filling one
    // adds none.
    EXPECT_EQ(stored(UDB_ARTE_TAG).size(), 3u);
    EXPECT_EQ(wpt_name(pts[0]), "BEGIN");
    EXPECT_EQ(wpt_name(pts[1]), "TURN 1");
    EXPECT_EQ(wpt_name(pts[2]), "END");
    // The names follow the order in which the points were created and not their place in the
    // route: the first via is now the highest index and is still END.
    std::reverse(pts.begin(), pts.end());
    ASSERT_EQ(udb_rte_put(64, 51, record(pts).get()), UDB_OK);
    EXPECT_EQ(wpt_name(pts[0]), "END") << "reversed: the second via's index is below the first's";
    EXPECT_EQ(wpt_name(pts[2]), "BEGIN");
    take_events();

    std::uint16_t pos = 1;
    ASSERT_EQ(udb_rte_put(75, 51, &pos), UDB_OK);
    EXPECT_EQ(dbm_wpt_get_kind(pts[1]), 20) << "its route point went with the via";
    char name[26] = {};
    // The route point store counts from 0, while waypoint indexes of its points start at 0x1000,
    // hence the subtraction.
    EXPECT_EQ(pdb_wpt_get(4, static_cast<std::uint8_t>(pts[1] - 0x1000), name), 0);

    // Deleting a route point of the route removes it from the route.
    udb_arte_drop_wpt(pts[2]);
    EXPECT_EQ(read(51)->count, 1);
    EXPECT_EQ((take_events()), (std::vector<RouteEvent>{{114, 51}, {114, 51}}));
}

TEST_F(Routes, DeletedUserWaypointIsReplacedInTheFollowedRouteAndLeavesTheOthers) {
    const std::uint16_t a = 0x2FF0; // no waypoint: the stored slots are written before the start
    const std::uint16_t camp = user_wpt("Camp", {0x200000, 0x300000});
    // Slots that hold the user waypoint itself (stored when no copy could be made).
    write_files({{tf::kActiveRouteFile,
                  {tf::Tag{tf::kActiveRouteTag,
                           {tf::active_route({"", false, 50, 2}, {a, camp}),
                            tf::active_route({"", false, 52, 3}, {camp, a, camp})}}}}});
    // The rest of the test means something only if loading left the user waypoint itself in the
    // slot and did not replace it by a copy.
    ASSERT_EQ(read(50)->vias[1], camp);
    followed() = 50;
    udb_wpt_delete(camp);
    const auto r50 = read(50);
    const auto r52 = read(52);
    ASSERT_EQ(r50->count, 2);
    const std::uint16_t copy = r50->vias[1];
    EXPECT_NE(copy, camp);
    EXPECT_EQ(wpt_name(copy), "Camp");
    EXPECT_EQ(vias(*r52), (std::vector<std::uint16_t>{a}));
    // The followed route reports the replacement first, with the old and the new index, so that
    // navigation can switch over before it hears of the change. Slot 52 loses both its occurrences
    // of the waypoint but raises one change event.
    EXPECT_EQ((take_events()),
              (std::vector<RouteEvent>{{159, 50, camp, copy}, {114, 50}, {114, 52}}));
}

TEST_F(Routes, DamagedActiveRecordsAreDeletedOrCutAtLoad) {
    const std::uint16_t a = 0x2FF0;
    // The header counts four vias and two are stored, so the count must be cut to 2. Of the two
    // records for slot 50 the first is kept, and 40 is no index of an active slot.
    std::string counts_more = tf::active_route({"More", false, 51, 4}, {a, a});
    write_files({{tf::kActiveRouteFile,
                  {tf::Tag{tf::kActiveRouteTag,
                           {std::string(20, 'x'), tf::active_route({"Old", false, 40, 0}, {}),
                            tf::active_route({"First", false, 50, 1}, {a}),
                            tf::active_route({"Twin", false, 50, 1}, {a}), counts_more}}}}});
    EXPECT_EQ(read(50)->count, 1);
    EXPECT_STREQ(read(50)->name, "First");
    EXPECT_EQ(read(51)->count, 2);
    EXPECT_EQ(read(52)->count, 0) << "a slot without a record gets an empty one";
    EXPECT_EQ(stored(UDB_ARTE_TAG).size(), 3u);
    const std::string l = log();
    EXPECT_NE(l.find("stray record"), std::string::npos) << l;
    EXPECT_NE(l.find("cut to 2"), std::string::npos) << l;
}

TEST_F(Routes, LongNamesAreCutWithALogLine) {
    const std::uint16_t a = map_wpt("A", {0, 0});
    auto rec = record({a}, "");
    const std::string long_name(40, 'N');
    std::snprintf(rec->name, sizeof rec->name, "%s", long_name.c_str());
    char name[60];
    std::snprintf(name, sizeof name, "%s", long_name.c_str());
    // The name has 40 characters, four more than a route header can store. The rename still
    // succeeds with the first 36, and the log line is the only sign of the cut.
    ASSERT_EQ(udb_rte_put(66, 50, name), UDB_OK);
    EXPECT_EQ(name_of(50), std::string(36, 'N'));
    EXPECT_NE(log().find("longer than 36"), std::string::npos);
}

TEST_F(Routes, CopyToSavedRouteAndCourseAtAVia) {
    const std::uint16_t a = map_wpt("West", {0, 0});
    const std::uint16_t b = map_wpt("East", {0, 0x100000});
    const std::uint16_t c = map_wpt("North", {0x100000, 0x100000});
    ASSERT_EQ(udb_rte_put(64, 50, record({a, b, c}).get()), UDB_OK);
    std::uint8_t saved = 255;
    ASSERT_EQ(udb_rte_copy_to_srte(50, &saved), UDB_OK);
    EXPECT_EQ(name_of(saved), "North from West");

    struct Case {
        std::uint8_t route;
        std::uint16_t wpt;
        std::uint8_t rc;
        std::int32_t course, turn;
    };
    // Courses are signed 32-bit angles in which 0x80000000 is half a turn, so 0x40000000 is 90
    // degrees, due east. The course is that of the leg arriving at the waypoint: West to East for
    // b, East to North for c. A waypoint without such a leg gives 0 and still succeeds; only a
    // missing route is an error.
    const Case cases[] = {
        {50, b, UDB_OK, 0x40000000, 0x7FFFFFFF}, // east from the previous via, no turn measured
        {50, c, UDB_OK, 0, 0x7FFFFFFF},          // north
        {50, a, UDB_OK, 0, 0x7FFFFFFF},          // the first via
        {50, 0x2FFF, UDB_OK, 0, 0x7FFFFFFF},     // not a via
        {7, b, UDB_RTE_NO_ROUTE, 0, 0x7FFFFFFF}, // no such route
    };
    for (const Case &k : cases) {
        std::int32_t course = 1, turn = 1;
        EXPECT_EQ(udb_rte_via_bearing(k.route, k.wpt, nullptr, &course, &turn), k.rc);
        // The tolerance of 0x10000 is about 0.005 degrees, room for rounding in the course
        // calculation.
        EXPECT_NEAR(course, k.course, 0x10000) << k.wpt;
        EXPECT_EQ(turn, k.turn);
    }
}

} // namespace
} // namespace udb_rte_test
