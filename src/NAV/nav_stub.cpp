// Map matching while it does not run: the receiver's own position, unmatched, unless a stand-in
// answers; the navigation getters answer from the navigation state unless a stand-in answers.

#include "NAV/nav_stub.h"

#include "NAV/nav_int.h"

#include "PVT/pvt.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cstdint>

namespace {

std::atomic<const nav_stub_hooks *> g_hooks{nullptr};

const nav_stub_hooks *hooks() {
    return g_hooks;
}

} // namespace

void nav_stub_set(const nav_stub_hooks *hooks) {
    g_hooks = hooks;
}

namespace {

// The receiver's course over ground in semicircles; false when it has none.
bool fix_heading(std::int32_t *out) {
    float track = 0.0f;
    if (!pvt_get_track(&track))
        return false;
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(
        static_cast<std::int64_t>(static_cast<double>(track) * 2147483648.0 / 3.14159265358979)));
    return true;
}

} // namespace

std::uint8_t mmp_get_position(mmp_pos_rec *out, bool advance) {
    if (const nav_stub_hooks *h = hooks(); h && h->position)
        return h->position(out, advance);
    // Until map matching runs, the record is the receiver's own fix, unmatched: every position
    // is where the receiver stands (its default position without a fix), status 1 with a valid
    // fix and 0 without; with advance, the receiver's position now.
    utl_pos_rad rad{};
    const bool valid = pvt_get_fix_type() >= 2;
    if (!(valid && advance && pvt_get_pos_now(tsk_get_tick(), 0, &rad)))
        pvt_get_position(0, &rad);
    utl_pos_sc here{};
    utl_cnvt_run(UTL_CNVT_POS, &here, &rad, UTL_TO_INTERNAL);
    *out = mmp_pos_rec{};
    out->fix = out->display = out->road = here;
    if (!valid)
        return MMP_NO_FIX;
    if (fix_heading(&out->fix_heading))
        out->road_heading = out->fix_heading;
    out->fix_valid = 1;
    return MMP_OFF_ROAD;
}

// Off a road (always, until map matching runs): the fix's heading, the same one the position
// record gives, and status 1 when the fix is 2-D or better at 2.2352 m/s (5 mph) or more.
std::uint8_t mmp_get_heading(std::int32_t *out, bool advance) {
    if (const nav_stub_hooks *h = hooks(); h && h->heading)
        return h->heading(out, advance);
    *out = 0;
    if (pvt_get_fix_type() < 2 || !fix_heading(out))
        return MMP_NO_FIX;
    float speed = 0.0f;
    return pvt_get_velocity(&speed) && speed >= 2.2352f ? 1 : 0;
}

std::uint16_t mmp_get_status() {
    const nav_stub_hooks *h = hooks();
    return h && h->status ? h->status() : 0;
}

std::uint8_t nav_get_rte_idx() {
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

std::uint16_t nav_get_cur_via() {
    const nav_stub_hooks *h = hooks();
    return h && h->cur_via ? h->cur_via() : nav_state_cur_via();
}

std::uint16_t nav_get_last_mnvr_idx() {
    const nav_stub_hooks *h = hooks();
    return h && h->last_mnvr_idx ? h->last_mnvr_idx() : nav_state_last_mnvr_idx();
}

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

std::uint16_t nav_road_get_cur_mnvr() {
    return nav_road_live_cur_mnvr();
}

// Until the matcher runs no fix is on a road, and matching counts as switched off.
std::uint8_t mmp_get_net_road(std::uint32_t *map_key, std::uint32_t *road) {
    *map_key = 0;
    *road = 0xFFFFFFFF;
    const nav_stub_hooks *h = hooks();
    return h && h->net_road ? h->net_road(map_key, road) : MMP_NO_FIX;
}

bool mmp_matching_on() {
    const nav_stub_hooks *h = hooks();
    return h && h->matching ? h->matching() : false;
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
    return h && h->mnvr_dist
               ? h->mnvr_dist(ordinal, distance, time)
               : nav_road_live_mnvr_dist(ordinal, prev_dist, heading, turn, distance, time);
}

// Until the map-matching task runs there is none.

TCB *mmp_get_task() {
    return nullptr;
}

void nav_save() {
    if (nav_g().sem.lock == nullptr)
        return; // not started: nothing was loaded to save
    nav_road_speeds_save();
    nav_resume_save(&nav_g().resume);
}

bool nav_get_goto_pos(utl_pos_sc *out) {
    const nav_stub_hooks *h = hooks();
    return h && h->goto_pos ? h->goto_pos(out) : nav_est_goto_pos(out);
}

bool nav_get_direct_tgt_pos(utl_pos_sc *out) {
    const nav_stub_hooks *h = hooks();
    return h && h->direct_tgt_pos ? h->direct_tgt_pos(out) : nav_est_direct_tgt_pos(out);
}

// Route walks: a stand-in answers them when it has an answer for them, else the walks of the
// route lists.
void nav_rintf_begin(nav_rintf_hdl *hdl, std::uint8_t route) {
    const nav_stub_hooks *h = hooks();
    if (h == nullptr || h->rintf_call == nullptr) {
        nav_rintf_own_begin(hdl, route);
        return;
    }
    *hdl = reinterpret_cast<nav_rintf_hdl>(static_cast<std::uintptr_t>(route) + 1);
}

std::uint8_t nav_rintf_walk(nav_rintf_hdl hdl, std::uint16_t tries, std::uint16_t count,
                            nav_rintf_req *reqs) {
    const nav_stub_hooks *h = hooks();
    if (h == nullptr || h->rintf_call == nullptr)
        return nav_rintf_own_walk(hdl, tries, count, reqs);
    const auto route = static_cast<std::uint8_t>(reinterpret_cast<std::uintptr_t>(hdl) - 1);
    for (std::uint16_t i = 0; i < count; ++i)
        if (reqs[i].status != nullptr)
            *reqs[i].status = 1;
    for (std::uint16_t i = 0; i < count; ++i)
        h->rintf_call(route, &reqs[i]);
    return 0;
}

void nav_rintf_end(nav_rintf_hdl *hdl) {
    const nav_stub_hooks *h = hooks();
    if (h == nullptr || h->rintf_call == nullptr) {
        nav_rintf_own_end(hdl);
        return;
    }
    *hdl = nullptr;
}
