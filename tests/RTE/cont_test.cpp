// The initial continuation's choice of the link that goes on straight from the arrival link at a
// node: on the same road first, else the least deviation within 45 degrees, and none where two
// ways ahead are alike. And the rule that keeps a boundary node from leaving for the base map where
// its own map goes on straight ahead.

#include "RTE/rte_srch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Way {
    std::uint32_t road;
    std::uint8_t bearing;
    unsigned road_class = 0;
    bool barred = false; // one-way towards the node
};

std::vector<mdb_rte_link_rec> links_of(const std::vector<Way> &ways) {
    std::vector<mdb_rte_link_rec> links(ways.size());
    for (std::size_t i = 0; i < ways.size(); ++i) {
        std::memset(&links[i], 0, sizeof links[i]);
        links[i].road = ways[i].road;
        links[i].bearing = ways[i].bearing;
        links[i].flags =
            std::uint32_t{ways[i].road_class} << 28 | (ways[i].barred ? MDB_LINK_ONEWAY_REV : 0u);
    }
    return links;
}

TEST(Continuation, ChoiceOfTheWayAhead) {
    mdb_rte_prm prm{};
    mdb_rte_prm_dflt(&prm);
    mdb_rte_srch s{};
    s.prm = &prm;
    struct Case {
        const char *what;
        std::vector<Way> ways; // the arrival link first: it points back north (bearing 0)
        int want;              // index of the choice, -1 none
    };
    const Case cases[] = {
        {"the same road straight on", {{1, 0}, {1, 128}, {2, 64}}, 1},
        {"the same road wins over a straighter lesser road",
         {{1, 0}, {2, 128, 0}, {1, 150, 2}, {3, 64}},
         2},
        {"a straighter road as great as the same road is ambiguous",
         {{1, 0}, {2, 128, 2}, {1, 150, 2}},
         -1},
        {"another road almost straight", {{1, 0}, {2, 130}, {3, 64}}, 1},
        {"a fork of two other roads is ambiguous", {{1, 0}, {2, 120}, {3, 140}}, -1},
        {"the same road beside a lesser road", {{1, 0}, {1, 136, 2}, {3, 120, 0}}, 1},
        {"the same road beside a greater road is ambiguous",
         {{1, 0}, {1, 136, 0}, {3, 120, 2}},
         -1},
        {"a side road 48 off is not in the way", {{1, 0}, {2, 128}, {3, 176}}, 1},
        {"nothing within 45 degrees", {{1, 0}, {2, 64}, {3, 192}}, -1},
        {"a bend of a two-link node", {{1, 0}, {2, 64}}, 1},
        {"a one-way towards the node is not taken", {{1, 0}, {1, 128, 0, true}, {2, 100}}, 2},
        {"the arrival link itself is never the choice", {{1, 0}}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<mdb_rte_link_rec> links = links_of(c.ways);
        unsigned choice = 99;
        const bool got = mdb_rte_cont_pick(&s, nullptr, links.data(),
                                           static_cast<unsigned>(links.size()), 0, &choice);
        EXPECT_EQ(got, c.want >= 0);
        if (c.want >= 0) {
            EXPECT_EQ(choice, static_cast<unsigned>(c.want));
        }
    }
}

// The arrival link points back south (bearing 128): straight on is bearing 0, and a way within 32
// of it either side, or any way along the arrival's road, goes on in the own map.
TEST(Continuation, BoundaryNodeGoesOnInItsOwnMap) {
    struct Case {
        const char *what;
        std::vector<Way> ways; // the arrival link first
        bool goes_on;
    };
    const Case cases[] = {
        {"straight on", {{1, 128}, {2, 0}}, true},
        {"32 to the right", {{1, 128}, {2, 32}}, true},
        {"33 to the right", {{1, 128}, {2, 33}}, false},
        {"32 to the left", {{1, 128}, {2, 224}}, true},
        {"33 to the left", {{1, 128}, {2, 223}}, false},
        {"the arrival's road at a right angle", {{1, 128}, {2, 64}, {1, 192}}, true},
        {"side roads only", {{1, 128}, {2, 64}, {3, 192}}, false},
        {"a dead end", {{1, 128}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<mdb_rte_link_rec> links = links_of(c.ways);
        const auto in_bearing = static_cast<std::uint8_t>(links[0].bearing + 128);
        EXPECT_EQ(mdb_rte_goes_on(links.data(), static_cast<unsigned>(links.size()), 0, in_bearing),
                  c.goes_on);
    }
}

} // namespace
