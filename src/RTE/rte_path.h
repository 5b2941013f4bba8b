// Route search engine: the route result written from the labels of a meeting.
#pragma once

#include "RTE/rte_res.h"
#include "RTE/rte_srch.h"

#include <cstdint>

// What the extractions of one run's meetings look up again and again: the meetings' paths share
// most of their labels, so the roads of the labels' links and the links between the segments'
// nodes are kept here, stamped with the run they were read in. Only successful look-ups are
// kept; a failed one is asked again as before, so a kept answer is always the one a look-up gives.
struct mdb_rte_path_memo {
    static constexpr unsigned kSize = 1024;
    struct Road {
        std::uint32_t stamp, key, node, road;
        std::uint8_t index;
    };
    struct Link {
        std::uint32_t stamp, key, node, target, road;
        mdb_rte_link_rec link;
    };
    std::uint32_t stamp = 0;
    Road roads[kSize]{};
    Link links[kSize]{};
};
// Starts the memo over for a new run: what it kept before is not read again.
void mdb_rte_path_memo_reset(mdb_rte_path_memo *memo);

// Writes the route of a meeting into the result (its segment pointer has room for `capacity`
// segments): 0; 1 when the labels do not lead to both ends or a link is missing; 2 when the
// segments do not fit. *path_node: the node key where the halves join.
int mdb_rte_path(mdb_rte_srch *s, const mdb_rte_meet *m, mdb_rte_res *res, std::uint32_t capacity,
                 std::uint32_t *path_node, mdb_rte_path_memo *memo = nullptr);
// The links of the segments from `first` up to `last` (exclusive): directions, lengths, the
// route's distance and time, and their extra cost added to *extra.
int mdb_rte_path_links(mdb_rte_srch *s, mdb_rte_res *res, std::uint32_t first, std::uint32_t last,
                       std::uint32_t *extra, mdb_rte_path_memo *memo = nullptr);
// Turn angles at every node and the turn and junction prices.
int mdb_rte_path_turns(mdb_rte_srch *s, mdb_rte_res *res, const mdb_rte_meet *m);
