// Module hooks of navigation: init sets up the state, loads its stored records and creates
// "NAV main" and "NAV_bkgd".

#include "NAV/nav_int.h"

void nav_init() {
    nav_state_init();
    nav_road_cache_clear();
    nav_block &g = nav_g();
    nav_resume_rec r{};
    nav_resume_load(&r);
    {
        tsk_sem_hold hold(&g.sem);
        g.follow.kind = 0;
        g.follow.via = r.via;
        g.follow.route = r.route;
        g.follow.dest = r.dest;
        g.follow.pending = 0;
        g.follow.not_ready = 1;
        g.follow.reload = 1;
    }
    nav_road_speeds_load();
    nav_guid_load();
    if (!nav_rte_origin_load())
        g.origin_from_fix = 1;
    nav_calc_partial_reset();
    nav_main_create();
    nav_bkgd_create(false);
}

void nav_start() {
    nav_main_start();
    nav_bkgd_start();
}

void nav_stop() {
    if (nav_g().sem.lock != nullptr)
        nav_road_speeds_save();
    nav_bkgd_destroy();
    nav_main_kill();
}
