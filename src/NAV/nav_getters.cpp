// The navigation getters answer from the navigation state unless a stand-in answers.

#include "NAV/nav_stub.h"

#include "NAV/nav_int.h"

#include "PVT/pvt.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cstdint>

namespace {

// The installed table of answer functions, or null when the live state answers. It is atomic
// because the getters read it without a lock while nav_stub_set may replace it; that covers the
// pointer, not the table it points to.
std::atomic<const nav_stub_hooks *> g_hooks{nullptr};

const nav_stub_hooks *hooks() {
    return g_hooks;
}

} // namespace

// Only the pointer is kept, so the table must outlive its installation. Passing null gives every
// getter back to the live state.
void nav_stub_set(const nav_stub_hooks *hooks) {
    g_hooks = hooks;
}

const nav_stub_hooks *nav_stub_get() {
    return g_hooks;
}

std::uint8_t nav_get_rte_idx() {
    // The pointer is read once into h, so both tests and the call use the same table even if
    // nav_stub_set runs in between. A table may be partly filled: a null rte_idx falls through to
    // the state while other members still answer.
    const nav_stub_hooks *h = hooks();
    return h && h->rte_idx ? h->rte_idx() : nav_state_rte_idx();
}

std::uint8_t nav_get_rte_kind() {
    const nav_stub_hooks *h = hooks();
    return h && h->rte_kind ? h->rte_kind() : nav_state_rte_kind();
}

std::uint16_t nav_get_dest_wpt() {
    const nav_stub_hooks *h = hooks();
    return h && h->dest_wpt ? h->dest_wpt() : nav_state_dest_wpt();
}

std::uint16_t nav_get_dest_wpt_idx() {
    const nav_stub_hooks *h = hooks();
    return h && h->dest_wpt_idx ? h->dest_wpt_idx() : nav_state_dest_wpt_idx();
}

std::uint16_t nav_get_cur_via() {
    const nav_stub_hooks *h = hooks();
    return h && h->cur_via ? h->cur_via() : nav_state_cur_via();
}

std::uint16_t nav_get_last_mnvr_idx() {
    const nav_stub_hooks *h = hooks();
    return h && h->last_mnvr_idx ? h->last_mnvr_idx() : nav_state_last_mnvr_idx();
}

// Both outputs get their missing values before anyone is asked, so they are defined even if the
// answering function fails without writing them.
bool nav_get_time_to_dest(std::uint16_t entry, float *distance, std::uint32_t *time) {
    *distance = UTL_MISSING_FLOAT;
    *time = 0x7FFFFFFF;
    const nav_stub_hooks *h = hooks();
    return h && h->time_to_dest ? h->time_to_dest(entry, distance, time)
                                : nav_est_time_to_dest(entry, distance, time);
}

bool nav_get_eta_info(std::uint8_t kind, float *out) {
    *out = 0.0f;
    const nav_stub_hooks *h = hooks();
    return h && h->eta_info ? h->eta_info(kind, out) : nav_est_eta_info(kind, out);
}

// This query consults no hook and goes straight to the live route.
std::uint16_t nav_road_get_cur_mnvr() {
    return nav_road_live_cur_mnvr();
}

std::uint16_t nav_road_get_next_via_ord() {
    const nav_stub_hooks *h = hooks();
    return h && h->next_via_ord ? h->next_via_ord() : nav_state_next_via_ord();
}

std::uint16_t nav_road_get_prev_via(std::uint16_t entry) {
    const nav_stub_hooks *h = hooks();
    return h && h->prev_via ? h->prev_via(entry) : nav_road_live_prev_via(entry);
}

std::uint16_t nav_road_via_to_mnvr(std::uint16_t ordinal) {
    const nav_stub_hooks *h = hooks();
    return h && h->via_to_mnvr ? h->via_to_mnvr(ordinal) : nav_road_live_via_to_mnvr(ordinal);
}

bool nav_road_get_mnvr_dist(std::uint16_t ordinal, float *prev_dist, float *heading, float *turn,
                            float *distance, std::uint32_t *time) {
    *prev_dist = *heading = *turn = *distance = UTL_MISSING_FLOAT;
    *time = 0x7FFFFFFF;
    const nav_stub_hooks *h = hooks();
    // The hook receives only distance and time, so prev_dist, heading and turn keep the missing
    // value when it answers.
    return h && h->mnvr_dist
               ? h->mnvr_dist(ordinal, distance, time)
               : nav_road_live_mnvr_dist(ordinal, prev_dist, heading, turn, distance, time);
}

void nav_save() {
    nav_block &g = nav_g();
    if (g.sem.lock == nullptr)
        return; // not started: nothing was loaded to save
    nav_road_speeds_save();
    // Navigation's task changes the record under its lock while the program saves.
    nav_resume_rec resume;
    {
        tsk_sem_hold hold(&g.sem);
        resume = g.resume;
    }
    // The copy is stored after the hold has ended, so navigation's task need not wait for the
    // write.
    nav_resume_save(&resume);
}

bool nav_get_goto_pos(utl_pos_sc *out) {
    const nav_stub_hooks *h = hooks();
    return h && h->goto_pos ? h->goto_pos(out) : nav_est_goto_pos(out);
}

bool nav_get_direct_tgt_pos(utl_pos_sc *out) {
    const nav_stub_hooks *h = hooks();
    return h && h->direct_tgt_pos ? h->direct_tgt_pos(out) : nav_est_direct_tgt_pos(out);
}

// Route walks: those of the route lists, unless others answer in their place.
void nav_rintf_begin(nav_rintf_hdl *hdl, std::uint8_t route) {
    // One rintf table answers begin, walk and end together. The hooks should stay unchanged while
    // a walk is open, or its handle would be walked or ended by the side that did not begin it.
    const nav_stub_hooks *h = hooks();
    if (h && h->rintf)
        h->rintf->begin(hdl, route);
    else
        nav_rintf_own_begin(hdl, route);
}

std::uint8_t nav_rintf_walk(nav_rintf_hdl hdl, std::uint16_t tries, std::uint16_t count,
                            nav_rintf_req *reqs) {
    const nav_stub_hooks *h = hooks();
    return h && h->rintf ? h->rintf->walk(hdl, tries, count, reqs)
                         : nav_rintf_own_walk(hdl, tries, count, reqs);
}

void nav_rintf_end(nav_rintf_hdl *hdl) {
    const nav_stub_hooks *h = hooks();
    if (h && h->rintf)
        h->rintf->end(hdl);
    else
        nav_rintf_own_end(hdl);
}
