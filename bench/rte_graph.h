// The routing nodes a map's graph reaches from some first nodes, for the route benchmarks.
#pragma once

#include "RTE/rte_state.h"

#include <cstdint>
#include <set>
#include <vector>

// Node offsets reachable from `todo` over the links of `entry`, in ascending order.
inline std::vector<std::uint32_t> rte_reachable_nodes(const mdb_rte_map_ent *entry,
                                                      std::vector<std::uint32_t> todo) {
    std::set<std::uint32_t> seen;
    while (!todo.empty()) {
        const std::uint32_t off = todo.back();
        todo.pop_back();
        if (!seen.insert(off).second)
            continue;
        mdb_rte_link_rec links[64];
        unsigned count = 0;
        if (mdb_rte_rd_links(entry, off, links, 64, &count, nullptr, nullptr, true) != 0)
            continue;
        for (unsigned i = 0; i < count; ++i)
            todo.push_back(links[i].target);
    }
    return {seen.begin(), seen.end()};
}
