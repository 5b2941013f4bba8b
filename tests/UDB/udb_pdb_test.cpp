// Route points: 254 slots, the freed slot taken again, and damaged records dropped at load.

#include "udb_rte_fixture.h"

#include "PDB/pdb.h"

namespace udb_rte_test {
namespace {

using RoutePoints = Routes;

TEST_F(RoutePoints, TheStoreHolds254AndTakesAFreedSlotAgain) {
    for (int i = 0; i < 254; ++i) {
        // Reset to 255 on each turn, so the slot compared below was written by this very add.
        // Slots are handed out upwards from 0 to 253.
        std::uint8_t slot = 255;
        const utl_pos_sc pos{i, -i};
        ASSERT_EQ(pdb_wpt_add(&pos, &slot), 1) << i;
        ASSERT_EQ(slot, i);
    }
    std::uint8_t slot = 0;
    const utl_pos_sc pos{7, 7};
    EXPECT_EQ(pdb_wpt_add(&pos, &slot), 0);
    // A failed add overwrites the 0 set above with 255, so a caller cannot mistake an old value
    // for a new slot.
    EXPECT_EQ(slot, 255);
    pdb_wpt_delete(100);
    EXPECT_EQ(pdb_wpt_add(&pos, &slot), 1);
    EXPECT_EQ(slot, 100);
    utl_pos_sc back{};
    EXPECT_EQ(pdb_wpt_get(5, 100, &back), 1);
    EXPECT_EQ(back.lat, 7);
    std::uint16_t symbol = 0;
    EXPECT_EQ(pdb_wpt_get(6, 100, &symbol), 1);
    // The add took only a position; the store itself supplied the symbol.
    EXPECT_EQ(symbol, 133);
    char name[26] = {};
    // The answer is 0, yet the buffer is filled with a substitute name.
    EXPECT_EQ(pdb_wpt_get(4, 100, name), 0) << "not a via of the track route";
    EXPECT_STREQ(name, "TURN");
}

TEST_F(RoutePoints, BadRecordsAreDroppedAtLoad) {
    write_files({{0,
                  {tf::Tag{tf::kRoutePointTag,
                           {tf::route_point(10, 20, 3), tf::route_point(11, 21, 254),
                            tf::route_point(12, 22, 3), tf::route_point(13, 23, 0),
                            tf::route_point(14, 24, 1).substr(0, 8)}}}}});
    // Slot 254 is out of range, the second record for slot 3 loses to the first, and the one cut
    // to 8 bytes is too short.
    EXPECT_EQ(stored(PDB_WPT_TAG),
              (std::vector<std::string>{tf::route_point(10, 20, 3), tf::route_point(13, 23, 0)}));
    // Starting from 255 makes the walk begin at slot 0, so slot 0 itself is found.
    std::uint8_t slot = 255;
    std::vector<int> held;
    while (pdb_wpt_next(&slot))
        held.push_back(slot);
    EXPECT_EQ(held, (std::vector<int>{0, 3}));
    EXPECT_NE(log().find("Route points: record of"), std::string::npos);
}

} // namespace
} // namespace udb_rte_test
