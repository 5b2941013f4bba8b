// User-data layers, in their first form: the page's route selection; routes, tracks and
// waypoints are not drawn yet.

#include "MPM/mpm_int.h"

#include "NAV/nav.h"

void mpm_route_init(mpm_page *p) {
    p->route = {0, 0xFF, 0};
    p->hidden_via = MPM_NO_IDX;
}

void mpm_route_event(mpm_page *p) {
    p->route.fixed = 0;
    p->route.route = nav_get_rte_idx();
}

void mpm_draw_track(mpm_page *, std::uint8_t, std::uint8_t) {}

void mpm_draw_route(mpm_page *, bool) {}
void mpm_draw_route_vias(mpm_page *, bool) {}
void mpm_draw_tracks(mpm_page *) {}
void mpm_draw_wpts(mpm_page *, bool) {}
void mpm_via_bits_clear(mpm_page *) {}
bool mpm_route_flag97(const mpm_page *) {
    return false;
}

bool mpm_track_last_point(const mpm_page *, utl_pos_sc *) {
    return false;
}

std::uint8_t mpm_route_leg_at(mpm_page *, const utl_pos_sc *, std::uint16_t *leg) {
    *leg = MPM_NO_IDX;
    return 11;
}

void mpm_draw_leg_hilite(mpm_page *, std::uint16_t, bool) {}
