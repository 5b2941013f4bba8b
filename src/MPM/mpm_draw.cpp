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
