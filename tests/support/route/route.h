// A search run for the route engine's tests: the search state, the two fronts and their pools
// carved from one work area, ends placed exactly on routing nodes, and the walk back through
// both fronts from each meeting to the path it stands for, priced link by link.
#pragma once

#include "RTE/rte_srch.h"
#include "UDB/udb_avoid.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace tessel::test::route {

struct Path {
    std::vector<std::uint32_t> nodes; // node keys from the start's node to the destination's
    std::vector<std::uint32_t> roads; // the road of each step
    std::uint64_t cost = 0;           // the links' costs by the search's rules
    bool against_oneway = false;      // a step runs against a one-way link
    unsigned crossings = 0;           // steps from one map into another
    int status = 0;                   // 0, or why the labels do not make a path
};

// Parameters whose costs a plain shortest-path search over the links finds too: no stages, no
// prices at turns, junctions or meetings, U-turns allowed, and the search going on long after its
// first meeting.
void plain(mdb_rte_prm *p, bool fastest);

class Run {
public:
    // The parameters start as the defaults.
    Run();
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    mdb_rte_prm prm{};
    // Handed to the search: the maps-at-point callback (null: one that adds no map) and the context
    // (with its road-search buffer) for placing boundary nodes on other maps' roads.
    std::uint16_t (*maps_at)(const utl_pos_sc *, mdb_rte_map_ent **, std::uint16_t,
                             mdb_rte_map_ent *, std::uint8_t, void *) = nullptr;
    mdb_map_ctx *place_map = nullptr;
    utl_pos_sc *place_buf = nullptr;
    // Avoided areas of the run (their count goes into the parameters).
    std::vector<avoid_area_item> areas;

    // An end lying on routing node `node` of the map: both directions usable.
    static mdb_rte_cand at_node(const mdb_rte_map_ent *entry, std::uint32_t node);

    // Carves a work area of `size` bytes, gives the entries routing slots (the first is the
    // start's, the second the destination's; the same entry twice for one map; then the maps of
    // `loaded`) and runs the search: its status. A run may search again: the work area is kept
    // and cleared, the steps priced before forgotten.
    int search(mdb_rte_map_ent *start_map, const mdb_rte_cand &start, mdb_rte_map_ent *dest_map,
               const mdb_rte_cand &dest, std::uint32_t size = 0x4d800,
               const std::vector<mdb_rte_map_ent *> &loaded = {});

    // The path of meeting i walked back through both fronts.
    Path walk(unsigned i);
    // The cheapest of the meetings' paths (the earlier on equal cost).
    Path best();
    // Drops the steps priced for the last search's walks (the next search drops them anyway):
    // a caller that checks each round for memory left behind calls it at the round's end.
    void forget_steps() { steps_.clear(); }

    mdb_rte_srch srch{};
    mdb_rte_state state{};

private:
    // One step of a walk: the arc from node key `from` by road index `link` to `node`, priced.
    struct Step {
        int status = 0;
        std::uint32_t road = 0, cost = 0;
        bool against = false, crossing = false;
    };
    Step step(std::uint32_t from, std::uint32_t node, std::uint8_t link, bool forward);
    int half(const mdb_rte_meet &m, bool forward, Path *p);
    // Steps priced before: the walks of many meetings share most of their arcs.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t, bool>, Step> steps_;
    std::vector<std::uint64_t> area_;
    std::vector<mdb_rte_done_ent *> buckets_;
    std::vector<mdb_rte_open_ent *> held_;
    std::vector<mdb_rte_meet> meets_;
    mdb_rte_cand start_{}, dest_{};
};

} // namespace tessel::test::route
