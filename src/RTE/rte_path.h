// Route search engine: the route result written from the labels of a meeting.
#pragma once

#include "RTE/rte_res.h"
#include "RTE/rte_srch.h"

#include <cstdint>

// Writes the route of a meeting into the result (its segment pointer has room for `capacity`
// segments): 0; 1 when the labels do not lead to both ends or a link is missing; 2 when the
// segments do not fit. *path_node: the node key where the halves join.
int mdb_rte_path(mdb_rte_srch *s, const mdb_rte_meet *m, mdb_rte_res *res, std::uint32_t capacity,
                 std::uint32_t *path_node);
// The links of the segments from `first` up to `last` (exclusive): directions, lengths, the
// route's distance and time, and their extra cost added to *extra.
int mdb_rte_path_links(mdb_rte_srch *s, mdb_rte_res *res, std::uint32_t first, std::uint32_t last,
                       std::uint32_t *extra);
// Turn angles at every node and the turn and junction prices.
int mdb_rte_path_turns(mdb_rte_srch *s, mdb_rte_res *res, const mdb_rte_meet *m);
