// User waypoints: the stored records bit for bit, the name order and its reserved names, the
// merging add of desktop waypoints, the events of each change, and damaged records at load.

#include "udb_fixture.h"

#include <cmath>
#include <limits>

namespace {

using namespace udb_test;

// Record bytes against records packed by hand from the layout.
TEST_F(Store, RecordsAreStoredBitForBit) {
    // One waypoint as a caller adds it, the record it must be stored as, and the altitude it must
    // read back with. The slot is missing from the table because the store chooses it.
    struct Case {
        const char *what;
        udb_wpt_rec in;
        tf::WaypointRecord packed;
        float read_back; // altitude; NaN: exactly the input
        // Altitude codes have 17 bits and spread 31500 m over 131071 steps, 0.24 m each. Sea level
        // is stored as 6241 and reads back as 6241 * 31500 / 131071 - 1500 = -0.11 m. The highest
        // code, 0x1FFFD, reads back as 29999.52 m.
        float tolerance;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto in = [](float alt, std::uint16_t symbol, const char *name, const char *comment) {
        // The position is the same in all cases and uses its low bits too, so rounding it as the
        // tracks do would show up in the comparison.
        udb_wpt_rec w = wpt(name, {0x12345678, -0x2468ACE}, symbol, comment);
        w.altitude = alt;
        return w;
    };
    const auto rec = [](std::uint32_t alt, std::uint8_t symbol, const char *name,
                        const char *comment) {
        // The 0 after the altitude holds the place of the slot; the loop fills in the one the
        // store handed out.
        return tf::WaypointRecord{0x12345678, -0x2468ACE, symbol, alt, 0, name, comment};
    };
    const Case cases[] = {
        {"missing", in(1e25f, 85, "A", ""), rec(0x1FFFF, 85, "A", ""), 1e25f, 0},
        {"second marker", in(9.9e24f, 85, "A", ""), rec(0x1FFFE, 85, "A", ""), 9.9e24f, 0},
        {"below the range", in(-2000, 85, "A", ""), rec(0, 85, "A", ""), -1500, 0},
        {"above the range", in(40000, 85, "A", ""), rec(0x1FFFD, 85, "A", ""), 29999.5f, 0.05f},
        {"sea level", in(0, 85, "A", ""), rec(6241, 85, "A", ""), 0, 0.12f},
        {"not a number", in(nan, 85, "A", ""), rec(0x1FFFF, 85, "A", ""), 1e25f, 0},
        {"symbol outside the table", in(1e25f, 150, "A", ""), rec(0x1FFFF, 85, "A", ""), 1e25f, 0},
        {"full name beside a comment", in(1e25f, 3, "ABCDEFGHIJKLMNOPQRSTUVWX", "Yz comment"),
         rec(0x1FFFF, 3, "ABCDEFGHIJKLMNOPQRSTUVWX", "Yz comment"), 1e25f, 0},
        {"trailing blanks and underscores", in(1e25f, 3, "Dock _ _", "x"),
         rec(0x1FFFF, 3, "Dock", "x"), 1e25f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 0xFFFF deletes waypoints of any symbol, so each case finds an empty store and leaves one
        // record.
        udb_wpt_delete_all(0xFFFF);
        std::uint16_t slot = 0xFFFF;
        ASSERT_EQ(udb_wpt_add(0, &c.in, &slot), UDB_OK);
        const std::vector<std::string> recs = stored();
        ASSERT_EQ(recs.size(), 1u);
        tf::WaypointRecord want = c.packed;
        want.slot = slot;
        EXPECT_EQ(recs[0], tf::waypoint_record(want));
        float alt = 0;
        ASSERT_EQ(udb_wpt_get(19, slot, &alt), UDB_OK);
        EXPECT_NEAR(alt, c.read_back, c.tolerance);
        udb_wpt_rec back{};
        ASSERT_EQ(udb_wpt_get(18, slot, &back), UDB_OK);
        // Compares with the packed record and not with the input, since trailing blanks,
        // underscores and an unknown symbol are changed on the way in.
        EXPECT_STREQ(back.name, want.name.c_str());
        EXPECT_STREQ(back.comment, want.comment.c_str());
        EXPECT_EQ(back.symbol, want.symbol);
        EXPECT_EQ(back.pos.lat, 0x12345678);
        EXPECT_EQ(back.pos.lon, -0x2468ACE);
    }
}

// A record of the last slot, read from a file and changed field by field, keeps every other bit.
TEST_F(Store, FieldsAreRewrittenInPlaceInTheLastSlot) {
    // The name fills its 24 characters completely, so writing one character too many would spill
    // into the neighbouring field. The expected record r is changed along with each update and
    // compared as a whole.
    tf::WaypointRecord r{1000, -2000, 7, 6241, 999, "ABCDEFGHIJKLMNOPQRSTUVWX", "first words"};
    write_waypoints({tf::waypoint_record(r)});
    ASSERT_EQ(udb_wpt_count(), 1);
    // The slot comes from the record itself; loading does not number the waypoints anew.
    EXPECT_EQ(udb_wpt_by_order(0), 999);
    char name[25] = {};
    ASSERT_EQ(udb_wpt_get(22, 999, name), UDB_OK);
    EXPECT_STREQ(name, "ABCDEFGHIJKLMNOPQRSTUVWX");

    ASSERT_EQ(udb_wpt_update(11, 999, "Zz"), UDB_OK);
    r.comment = "Zz";
    // The new comment is shorter than the old one, and the whole record has to match, so no
    // letters of "first words" may remain behind "Zz".
    EXPECT_EQ(stored(), std::vector<std::string>{tf::waypoint_record(r)});
    ASSERT_EQ(udb_wpt_update(4, 999, "NAME OF TWENTY-FOUR CHAR"), UDB_OK);
    r.name = "NAME OF TWENTY-FOUR CHAR";
    EXPECT_EQ(stored(), std::vector<std::string>{tf::waypoint_record(r)}) << "comment intact";
    const std::uint16_t symbol = 40;
    ASSERT_EQ(udb_wpt_update(6, 999, &symbol), UDB_OK);
    r.symbol = 40;
    const float alt = 1e25f;
    ASSERT_EQ(udb_wpt_update(8, 999, &alt), UDB_OK);
    r.altitude = 0x1FFFF;
    const utl_pos_sc pos{-5, 6};
    ASSERT_EQ(udb_wpt_update(UDB_WPT_MOVE, 999, &pos), UDB_OK);
    r.lat = -5;
    r.lon = 6;
    EXPECT_EQ(stored(), std::vector<std::string>{tf::waypoint_record(r)});
    // A field number that does not exist gives 0, while an empty slot gives the no-waypoint code,
    // and neither changes the record.
    EXPECT_EQ(udb_wpt_update(7, 999, &pos), 0) << "no such field";
    EXPECT_EQ(udb_wpt_update(11, 998, "x"), UDB_NO_WPT);

    // And through a restart, as the file holds it.
    restart();
    const auto file = tf::decode(device_.read_file(tf::path(tf::kWaypointFile)));
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->tags.size(), 1u);
    ASSERT_EQ(file->tags[0].chunks.size(), 1u);
    // Compares decoded fields from the device's file, which shows that the updates reached the
    // file and not just the running store.
    EXPECT_EQ(tf::read_waypoint_record(file->tags[0].chunks[0]), r);
    EXPECT_EQ(udb_wpt_by_order(0), 999);
}

TEST_F(Store, TextsLongerThanTheirFieldsAreCutWithALogLine) {
    udb_wpt_rec w = wpt("");
    // Fills the whole array, so the add has to stop at the field's size and not look for a
    // terminator.
    std::memset(w.name, 'N', sizeof w.name); // no terminator in reach
    std::uint16_t slot = 0;
    ASSERT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
    ASSERT_EQ(udb_wpt_update(11, slot, std::string(80, 'c').c_str()), UDB_OK);
    udb_wpt_rec back{};
    ASSERT_EQ(udb_wpt_get(18, slot, &back), UDB_OK);
    EXPECT_EQ(std::string(back.name), std::string(24, 'N'));
    EXPECT_EQ(std::string(back.comment), std::string(50, 'c'));
    EXPECT_NE(log().find("name longer than 24 characters, cut"), std::string::npos) << log();
    EXPECT_NE(log().find("comment longer than 50 characters, cut"), std::string::npos) << log();
}

// Names: unique ignoring case, "MAP" and "MOB" with their room kept, and the events of each case.
TEST_F(Store, NamesAndTheirEvents) {
    const std::uint16_t dock = add("DOCK");
    take_events();

    udb_wpt_rec w = wpt("Dock");
    std::uint16_t slot = 0;
    EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_NAME_HELD);
    // When a name is held, the call reports the holder's slot, so the caller can go on with that
    // waypoint.
    EXPECT_EQ(slot, dock);
    EXPECT_TRUE(take_events().empty());

    w = wpt("MOB", {10, 10});
    ASSERT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
    const std::uint16_t mob = slot;
    EXPECT_EQ(take_events(), (std::vector<Event>{{109, mob, 0, true}}));
    ASSERT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
    EXPECT_EQ(slot, mob) << "a reserved name is overwritten";
    EXPECT_TRUE(take_events().empty()) << "the same data: no change";
    // Other letters and another place: the reserved waypoint keeps its slot and takes both over,
    // which the name order below shows as "mob".
    w = wpt("mob", {20, 10});
    ASSERT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
    EXPECT_EQ(slot, mob);
    EXPECT_EQ(take_events(), (std::vector<Event>{{110, mob, 0, true}}));

    // Renaming onto another waypoint's name is refused, also from a reserved name.
    EXPECT_EQ(udb_wpt_update(4, mob, "dock"), UDB_NAME_HELD);
    EXPECT_EQ(udb_wpt_update(4, dock, "Mob"), UDB_NAME_HELD);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"DOCK", "mob"}));
    ASSERT_EQ(udb_wpt_update(4, dock, "Dock"), UDB_OK) << "its own name in another case";
    ASSERT_EQ(udb_wpt_update(4, dock, "ZULU"), UDB_OK);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"mob", "ZULU"}));
    // Two renames that succeeded, so two events; the refused ones raised none.
    EXPECT_EQ(take_events(), (std::vector<Event>{{110, dock, 0, true}, {110, dock, 0, true}}));

    udb_wpt_delete(mob);
    udb_wpt_delete(mob);
    EXPECT_EQ(take_events(), (std::vector<Event>{{111, mob, 0, true}, {111, mob, 0, true}}))
        << "a slot without a waypoint still raises the event";
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"ZULU"}));
}

// Of the 1000 slots two are kept for MAP and MOB, so other names can use 998 at most.
TEST_F(Store, TheRoomOfMapAndMobIsKept) {
    for (int i = 0; i < 998; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "W%03d", i);
        add(n);
    }
    take_events();
    // Counts the room for ordinary names: it is 0 although two slots are still unused.
    EXPECT_EQ(udb_wpt_free_count(), 0);
    udb_wpt_rec w = wpt("ONE MORE");
    std::uint16_t slot = 0;
    EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_FULL);
    EXPECT_EQ(slot, 0xFFFF);
    const std::uint16_t map = add("MAP");
    const std::uint16_t mob = add("MOB");
    EXPECT_EQ(udb_wpt_count(), 1000);
    EXPECT_EQ(take_events(), (std::vector<Event>{{109, map, 0, true}, {109, mob, 0, true}}));
    // W999 is not taken, as the names end at W997, so the refusal comes from the limit: the rename
    // would make 999 ordinary names.
    EXPECT_EQ(udb_wpt_update(4, map, "W999"), UDB_FULL) << "MAP would give up its room";
    // MAP and MOB sort before the W names, so position 500 is W498. Deleting an ordinary waypoint
    // is what makes room for another one.
    const std::uint16_t freed = udb_wpt_by_order(500);
    udb_wpt_delete(freed);
    EXPECT_EQ(add("ONE MORE"), freed) << "the slot freed last is handed out next";
}

TEST_F(Store, NameOrderAndPrefixWalk) {
    add("beta");
    add("Alpha");
    add("\xC4rger"); // from 0x80 on, characters sort first
    add("ALPINE");
    add("Camp");
    EXPECT_EQ(names_in_order(),
              (std::vector<std::string>{"\xC4rger", "Alpha", "ALPINE", "beta", "Camp"}));

    const auto walk = [](const char *prefix) {
        std::vector<std::string> out;
        // 0xFFFF starts the walk before the first name; each call then goes on from the position
        // the last one left.
        std::uint16_t pos = 0xFFFF;
        for (std::uint8_t rc = udb_wpt_next_name(UDB_NAME_PREFIX, prefix, &pos); rc == UDB_OK;
             rc = udb_wpt_next_name(UDB_NAME_PREFIX, prefix, &pos)) {
            char n[25] = {};
            // The walk gives positions in the name order, so each has to be turned into a slot
            // before the name can be read.
            udb_wpt_get(22, udb_wpt_by_order(pos), n);
            out.emplace_back(n);
        }
        return out;
    };
    EXPECT_EQ(walk(""), names_in_order());
    EXPECT_EQ(walk("alp"), (std::vector<std::string>{"Alpha", "ALPINE"}));
    EXPECT_EQ(walk("Alpx"), std::vector<std::string>{});
    std::uint16_t pos = 0xFFFF;
    EXPECT_EQ(udb_wpt_next_name(UDB_NAME_PREFIX, "b", &pos), UDB_OK);
    EXPECT_EQ(pos, 3);
    pos = 0xFFFF;
    // The order is 0 \xC4rger, 1 Alpha, 2 ALPINE, 3 beta, 4 Camp. "Bz" sorts after beta and before
    // Camp, hence position 4.
    EXPECT_EQ(udb_wpt_next_name(UDB_NAME_PREFIX, "Bz", &pos), UDB_NOT_FOUND);
    EXPECT_EQ(pos, 4) << "where it would stand";

    EXPECT_EQ(udb_wpt_next_name(UDB_NAME_FIND, "CAMP", &pos), UDB_OK);
    EXPECT_EQ(pos, 4);
    // Looking for a name needs all of it: "Cam" merely begins Camp, and the position becomes
    // 0xFFFF instead of the place where it would stand.
    EXPECT_EQ(udb_wpt_next_name(UDB_NAME_FIND, "Cam", &pos), UDB_NOT_FOUND);
    EXPECT_EQ(pos, 0xFFFF);
}

// Desktop waypoints merge into held ones of their name unless an active route holds that one
// somewhere else.
TEST_F(Store, TheMergingAdd) {
    const utl_pos_sc here{0x10000000, 0x20000000};
    // Flipping bits below 0x80 alters the numbers but still counts as the same place.
    const utl_pos_sc near{here.lat ^ 0x55, here.lon ^ 0x7F}; // within the lowest 7 bits
    const utl_pos_sc away{here.lat + 5370, here.lon};        // about 500 m north
    struct Case {
        const char *what;
        bool on_route;
        utl_pos_sc from_desktop;
        std::vector<std::string> names;
        utl_pos_sc held_at; // where "Camp" is afterwards
        std::vector<int> events;
    };
    const Case cases[] = {
        {"no route holds it: rewritten", false, away, {"Camp"}, away, {110}},
        {"on a route, at its place: rewritten, its place kept", true, near, {"Camp"}, here, {110}},
        {"on a route elsewhere: a new name", true, away, {"Camp", "Camp 1"}, here, {109}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        udb_wpt_delete_all(0xFFFF);
        const std::uint16_t camp = add("Camp", here);
        routes().clear();
        // Without this entry no route refers to the waypoint, and the add may move it.
        if (c.on_route)
            routes()[51] = {7, camp};
        take_events();
        const udb_wpt_rec w = wpt("Camp", c.from_desktop, 18, "from the desktop");
        std::uint16_t slot = 0;
        // The first argument 1 asks for the merging add; with 0 a held name such as Camp would be
        // refused.
        ASSERT_EQ(udb_wpt_add(1, &w, &slot), UDB_OK);
        EXPECT_EQ(names_in_order(), c.names);
        utl_pos_sc at{};
        ASSERT_EQ(udb_wpt_get(23, camp, &at), UDB_OK);
        EXPECT_EQ(at.lat, c.held_at.lat);
        EXPECT_EQ(at.lon, c.held_at.lon);
        std::vector<int> codes;
        for (const Event &e : take_events()) {
            codes.push_back(e.code);
            // The event carries the slot the add returned: that of the held Camp when it was
            // rewritten, or the new one when a second waypoint was made.
            EXPECT_EQ(e.wpt, slot);
        }
        EXPECT_EQ(codes, c.events);
    }
    // A second desktop Camp away from both goes on counting.
    routes()[50] = {udb_wpt_by_order(1)};
    // Relies on what the last case left behind: Camp is still on route 51, and Camp 1 was just put
    // on route 50. Neither may be moved, so the search for a free name passes both and ends at
    // Camp 2.
    const udb_wpt_rec w = wpt("Camp", {here.lat - 9000, here.lon});
    std::uint16_t slot = 0;
    ASSERT_EQ(udb_wpt_add(1, &w, &slot), UDB_OK);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"Camp", "Camp 1", "Camp 2"}));
}

TEST_F(Store, DeletingBySymbolAndTheUnusedOnes) {
    const utl_pos_sc p{0, 0};
    udb_wpt_rec a = wpt("A", p, 5), b = wpt("B", p, 6), c = wpt("C", p, 5);
    std::uint16_t sa = 0, sb = 0, sc = 0;
    udb_wpt_add(0, &a, &sa);
    udb_wpt_add(0, &b, &sb);
    udb_wpt_add(0, &c, &sc);
    routes()[52] = {sc};
    take_events();
    // Symbol 5 is on A and C. C is on route 52, so A alone is deleted and counted; B has another
    // symbol and is not considered.
    EXPECT_EQ(udb_wpt_delete_unused(5), 1) << "C is kept for the route";
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"B", "C"}));
    udb_wpt_delete_all(0xFFFF);
    EXPECT_EQ(udb_wpt_count(), 0);
    EXPECT_TRUE(stored().empty());
    std::vector<std::uint16_t> deleted;
    for (const Event &e : take_events()) {
        EXPECT_EQ(e.code, 111);
        EXPECT_TRUE(e.store_free);
        deleted.push_back(e.wpt);
    }
    // A went first, by its symbol. Deleting all then works from the end of the name order, C
    // before B, so the positions of names still to be deleted do not shift.
    EXPECT_EQ(deleted, (std::vector<std::uint16_t>{sa, sc, sb})) << "the last name first";
}

// Damaged records are dropped at load with one log line; the good ones stay.
TEST_F(Store, DamagedRecordsAreDroppedAtLoad) {
    const std::string good = tf::waypoint_record({1, 2, 3, 0x1FFFF, 4, "GOOD", ""});
    // The same slot as GOOD under another name. The record that comes first keeps the slot, and
    // the later one counts as damaged.
    const std::string twin = tf::waypoint_record({1, 2, 3, 0x1FFFF, 4, "TWIN", ""});
    const std::string slot1000 = tf::waypoint_record({1, 2, 3, 0x1FFFF, 1000, "FAR", ""});
    // Four records to drop around one good one: cut short, a slot beyond the last one, 999, a slot
    // already taken, and one byte too long.
    write_waypoints({good, good.substr(0, 86), slot1000, twin, good + '\0'});
    EXPECT_EQ(names_in_order(), std::vector<std::string>{"GOOD"});
    EXPECT_EQ(stored(), std::vector<std::string>{good});
    const std::string l = log();
    EXPECT_NE(l.find("User waypoints: 4 damaged records dropped"), std::string::npos) << l;
    EXPECT_EQ(l.find("dropped", l.find("dropped") + 1), std::string::npos) << "one line";
    // Slot 4 is taken by GOOD, and the dropped records hold no slot, so the next waypoint gets 0.
    EXPECT_EQ(add("NEXT"), 0) << "free slots from the lowest";
}

} // namespace
