// The getters of map matching and navigation answer from their modules' state ("no fix, no
// route" before they run). A stand-in (the tests') may answer in their place.
#pragma once

#include "NAV/nav.h"

#include <cstdint>

// Route walks answered in place of the route lists' (all three given).
struct nav_rintf_walks {
    void (*begin)(nav_rintf_hdl *hdl, std::uint8_t route);
    std::uint8_t (*walk)(nav_rintf_hdl hdl, std::uint16_t tries, std::uint16_t count,
                         nav_rintf_req *reqs);
    void (*end)(nav_rintf_hdl *hdl);
};

// Any entry may be null: that getter then gives the "no fix, no route" answer.
struct nav_stub_hooks {
    std::uint8_t (*position)(mmp_pos_rec *out, bool advance);
    std::uint8_t (*heading)(std::int32_t *out, bool advance);
    std::uint16_t (*status)();
    std::uint8_t (*rte_idx)();
    std::uint8_t (*rte_kind)();
    std::uint16_t (*dest_wpt)();
    std::uint16_t (*cur_via)();
    std::uint16_t (*last_mnvr_idx)();
    bool (*time_to_dest)(std::uint16_t entry, float *distance, std::uint32_t *time);
    bool (*eta_info)(std::uint8_t kind, float *out);
    std::uint16_t (*next_via_ord)();
    std::uint16_t (*prev_via)(std::uint16_t entry);
    std::uint16_t (*via_to_mnvr)(std::uint16_t ordinal);
    bool (*mnvr_dist)(std::uint16_t ordinal, float *distance, std::uint32_t *time);
    bool (*goto_pos)(utl_pos_sc *out);
    bool (*direct_tgt_pos)(utl_pos_sc *out);
    // The route walks.
    const nav_rintf_walks *rintf;
    // The matched road (map key, road reference) with the status, and whether matching is on.
    std::uint8_t (*net_road)(std::uint32_t *map_key, std::uint32_t *road);
    bool (*matching)();
    // The route's final destination.
    std::uint16_t (*dest_wpt_idx)();
};

// Null puts the "no fix, no route" answers back.
void nav_stub_set(const nav_stub_hooks *hooks);
// The stand-in that answers, or null.
const nav_stub_hooks *nav_stub_get();
