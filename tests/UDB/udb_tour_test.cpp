// Tour ordering: the shortest order for short lists (checked against every order), the start
// first and a fixed end last, and farthest insertion for longer lists.

#include "udb_rte_fixture.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace udb_rte_test {
namespace {

using Tour = Routes;

float dist(std::uint16_t a, std::uint16_t b) {
    utl_pos_sc pa{}, pb{};
    dbm_wpt_get(11, a, &pa);
    dbm_wpt_get(11, b, &pb);
    float d = 0.0f;
    nav_geo_dist(&pa, &pb, &d, nullptr);
    return d;
}

float length(const std::vector<std::uint16_t> &list) {
    float len = 0.0f;
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        len += dist(list[i], list[i + 1]);
    return len;
}

// The shortest length over every order of list[1...] (the last kept last with a fixed end).
float brute_force(std::vector<std::uint16_t> list, bool fixed_end) {
    const auto first = list.begin() + 1;
    const auto last = fixed_end ? list.end() - 1 : list.end();
    std::sort(first, last);
    float best = 1e30f;
    do
        best = std::min(best, length(list));
    while (std::next_permutation(first, last));
    return best;
}

TEST_F(Tour, ShortListsTakeTheShortestOrder) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> place(-0x400000, 0x400000);
    for (std::uint32_t n = 2; n < 7; ++n) {
        for (const bool fixed_end : {false, true}) {
            if (fixed_end && n < 3)
                continue;
            for (int round = 0; round < 4; ++round) {
                SCOPED_TRACE(testing::Message() << n << (fixed_end ? " fixed" : " free") << round);
                udb_wpt_delete_all(0xFFFF);
                std::vector<std::uint16_t> list;
                for (std::uint32_t i = 0; i < n; ++i)
                    list.push_back(user_wpt((std::string("T").append(std::to_string(i))).c_str(),
                                            {place(rng), place(rng)}));
                // Start and end given at other positions than first and last.
                const std::uint32_t start = n - 1;
                const std::uint32_t end = fixed_end ? 0 : UDB_TOUR_FREE_END;
                const std::uint16_t s = list[start], e = list[0];
                std::vector<std::uint16_t> out = list;
                udb_tour_optimize(out.data(), n, start, end);
                EXPECT_EQ(out.front(), s);
                if (fixed_end) {
                    EXPECT_EQ(out.back(), e);
                }
                EXPECT_TRUE(std::is_permutation(out.begin(), out.end(), list.begin()));
                EXPECT_FLOAT_EQ(length(out), brute_force(out, fixed_end));
            }
        }
    }
}

TEST_F(Tour, LongListsInsertTheFarthestFirst) {
    // Seven points on a line east of the start, given out of order: with a free end the farthest
    // is taken first and the tour runs out along the line, each point after all nearer ones.
    std::vector<std::uint16_t> list = {user_wpt("S", {0, 0})};
    for (int i : {3, 6, 1, 5, 2, 4, 7})
        list.push_back(
            user_wpt((std::string("P").append(std::to_string(i))).c_str(), {0, i * 0x10000}));
    std::vector<std::uint16_t> out = list;
    udb_tour_optimize(out.data(), static_cast<std::uint32_t>(out.size()), 0, UDB_TOUR_FREE_END);
    std::vector<std::string> names;
    for (std::uint16_t w : out)
        names.push_back(wpt_name(w));
    EXPECT_EQ(names, (std::vector<std::string>{"S", "P1", "P2", "P3", "P4", "P5", "P6", "P7"}));

    // With the nearest point as the fixed end the others come first.
    out = list;
    udb_tour_optimize(out.data(), static_cast<std::uint32_t>(out.size()), 0, 3);
    EXPECT_EQ(wpt_name(out.back()), "P1");
    EXPECT_EQ(wpt_name(out[1]), "P2");

    // Coinciding points: insertion costs of 0 keep the order stable and complete.
    std::vector<std::uint16_t> same(9, list[1]);
    udb_tour_optimize(same.data(), 9, 0, UDB_TOUR_FREE_END);
    EXPECT_EQ(same, std::vector<std::uint16_t>(9, list[1]));
}

} // namespace
} // namespace udb_rte_test
