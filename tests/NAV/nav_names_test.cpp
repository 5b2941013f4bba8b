// The names of the road a maneuver leads onto, read from a road's label groups: each label to the
// text of its label class, several joined by "/", cut at the text's size.

#include "MDB/mdb_fixture.h"
#include "NAV/nav_int.h"
#include "RTE/rte_road.h"
#include "mapimg/net.h"
#include "mapimg/nod.h"

#include <string>

namespace {

using namespace mdb_test;

class ManeuverNames : public MdbTest {
protected:
    // One road whose label block holds, under key 7, item 0 with the given groups.
    void load_road(const NodLabelItem &item) {
        NodExt ext;
        ext.info = nod_info_block(0, 0, false, false, {{1, 0, 0, 0x55, 0}});
        ext.labels = nod_label_block(1, 2, false, {{7, {item}}});
        const MapFiles f = road_with_ext(ext, &rec_.road);
        key_ = f.key;
        rec_.key = 7;
        rec_.item = 0;
        load({f});
    }
    std::uint32_t key_ = 0;
    nav_road_net_rec rec_{};
};

TEST_F(ManeuverNames, LabelsGoToTheTextOfTheirClass) {
    // Two labels of class 0 (their texts are their values in hexadecimal).
    load_road(NodLabelItem{{{0x11, 0x2A}}, 1});
    char t1[16], t2[16], t3[16];
    ASSERT_TRUE(nav_road_get_mnvr_names(&rec_, key_, sizeof t1, t1, t2, t3));
    EXPECT_EQ(std::string(t1), "11/2A");
    EXPECT_EQ(std::string(t2), "");
    EXPECT_EQ(std::string(t3), "");
    // A text is never longer than its size less one.
    char s1[4], s2[4], s3[4];
    ASSERT_TRUE(nav_road_get_mnvr_names(&rec_, key_, sizeof s1, s1, s2, s3));
    EXPECT_EQ(std::string(s1), "11/");
    // Another key: the labels cannot be read; an unknown map neither.
    nav_road_net_rec other = rec_;
    other.key = 5;
    EXPECT_FALSE(nav_road_get_mnvr_names(&other, key_, sizeof t1, t1, t2, t3));
    EXPECT_EQ(std::string(t1), "");
    EXPECT_FALSE(nav_road_get_mnvr_names(&rec_, 0x123456, sizeof t1, t1, t2, t3));
}

} // namespace
