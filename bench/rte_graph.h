// The routing nodes a map's graph reaches from some first nodes, for the route benchmarks.
#pragma once

#include "MDB/mdb_rgn.h"

#include "RTE/rte_road.h"
#include "RTE/rte_state.h"

#include <cstdint>
#include <set>
#include <vector>

// The road records that the most detailed level's lines of the open map name.
inline std::set<std::uint32_t> rte_line_roads(mdb_map_ctx *ctx) {
    std::vector<utl_pos_sc> buf(600);
    mdb_rgn_ref_obj line{};
    line.obj.points = buf.data();
    ctx->search = ctx->bounds;
    std::set<std::uint32_t> refs;
    for (int rc = mdb_rgn_line_first(ctx, &line, 0, nullptr); rc == 0;
         rc = mdb_rgn_line_next(ctx, &line, 0, nullptr))
        if (line.net_ref != 0xFFFFFFFF)
            refs.insert(line.net_ref);
    return refs;
}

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

// Every routing node of the open map that its lines' roads reach: the first node of each road
// seeds the walk over the links of `entry`.
inline std::vector<std::uint32_t> rte_map_nodes(mdb_map_ctx *ctx, const mdb_rte_map_ent *entry) {
    std::vector<std::uint32_t> todo;
    for (const std::uint32_t ref : rte_line_roads(ctx)) {
        mdb_net_road_rec rec{};
        rec.road = ref;
        if (mdb_net_road_read(ctx, &rec, 0, nullptr, 0) != 0)
            continue;
        mdb_nod_walk w{};
        w.rec = &rec;
        std::uint32_t first;
        if (mdb_nod_node_read(ctx, &w, &first) == 0 && first != 0xFFFFFFFF)
            todo.push_back(first);
    }
    return rte_reachable_nodes(entry, std::move(todo));
}
