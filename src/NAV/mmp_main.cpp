// "MMP main": on every new fix, matches the receiver's position to a road of the maps with a
// routing network and publishes the matched position, its road and the nearest-point record.
// Readers on every thread copy the published records under the MMP semaphore.

#include "NAV/mmp_main.h"

#include "NAV/mmp_exit.h"
#include "NAV/mmp_match.h"
#include "NAV/nav_int.h"
#include "NAV/nav_stub.h"

#include "MDB/mdb.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_obj.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "RTE/rte.h"
#include "RTE/rte_near.h"
#include "RTE/rte_road.h"
#include "TSK/tsk.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr tsk_evnt_bits kMmpMainBitStart = 0x10;
constexpr tsk_evnt_bits kMmpMainBitNewFix = 0x100;
constexpr nvm_tag_id kMatchingTag = 4127;
constexpr std::uint8_t kMatchedEvent = 218;
constexpr double kRadToSemi = 2147483648.0 / 3.14159265358979323846;
constexpr unsigned kLinePoints = 512;

struct mmp_block {
    tsk_sem sem{}; // guards pub and published
    std::atomic<TCB *> task{nullptr};
    std::atomic<bool> busy{false}; // the task has bits in hand or is about to take them
    std::atomic<std::uint8_t> matching{1};
    std::atomic<bool> road_info{false}; // a field shows the address at the position
    mdb_addr_pos addr{};                // published with pub: the address at the road point
    std::uint8_t stored = 1;            // the switch as the settings hold it
    mmp_result pub{};
    bool published = false;
    // The next exit ahead, while a field shows it.
    std::atomic<bool> exit_track{false};
    bool exit_found = false;
    mdb_obj_key exit_key{0, MMP_NONE, 0, {}};
    // The candidate roads of the last matched fix, in the map it was matched in.
    std::array<mdb_road_near, MMP_MAX_CANDS> held{};
    unsigned held_n = 0;
    mdb_map_id held_map = MDB_NO_MAP;

    // The context in which other threads read roads near the vehicle, under here_sem.
    tsk_sem here_sem{};
    std::unique_ptr<mdb_map_ctx> here_ctx;
    std::vector<utl_pos_sc> here_points = std::vector<utl_pos_sc>(kLinePoints + 2);

    // Private to "MMP main".
    mmp_matcher matcher;
    std::unique_ptr<mdb_map_ctx> ctx;
    mdb_map_id map = MDB_NO_MAP;
    std::vector<utl_pos_sc> points = std::vector<utl_pos_sc>(kLinePoints + 2);
    mmp_geom geom;        // the matched line
    mmp_exit_state exits; // exit tracking's own state
    // A reset asked for from another thread, done by "MMP main" before its next match.
    std::atomic<bool> reset_asked{false};
    // The routing nodes of the road the vehicle is on, sorted, for the roads asked about next.
    std::uint32_t nodes_key = 0, nodes_road = MMP_NONE;
    std::vector<std::uint32_t> nodes;
};

// Never destroyed: a program ended by a fatal assertion runs its exit handlers while the
// interface thread may still be shutting the engine down, stopping this task on the way.
mmp_block &mmp_main_g() {
    static mmp_block &b = *new mmp_block;
    return b;
}

const nav_stub_hooks *hooks() {
    return nav_stub_get();
}

std::int32_t to_angle(double radians) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::int64_t>(radians * kRadToSemi)));
}

// This fix as the receiver gives it.
mmp_fix read_fix() {
    mmp_fix f;
    utl_pos_rad rad{};
    float track = 0.0f, speed = 0.0f;
    f.valid = pvt_get_position(0, &rad) && pvt_get_fix_type() >= 2;
    utl_cnvt_run(UTL_CNVT_POS, &f.pos, &rad, UTL_TO_INTERNAL);
    if (pvt_get_track(&track) && std::isfinite(track))
        f.heading = to_angle(track);
    f.speed = pvt_get_velocity(&speed) ? speed : 0.0f;
    f.epe = pvt_get_epe(4);
    if (f.epe == UTL_MISSING_FLOAT)
        f.epe = NAN;
    return f;
}

void publish(const mmp_result &r, const mdb_addr_pos *addr = nullptr) {
    mmp_block &b = mmp_main_g();
    tsk_sem_hold hold(&b.sem);
    b.pub = r;
    b.published = true;
    if (addr != nullptr)
        b.addr = *addr;
    else
        mdb_addr_pos_clear(&b.addr);
}

// With road information on, the address at the matched road point.
void address_at(const mmp_result &r, mdb_addr_pos *out) {
    mmp_block &b = mmp_main_g();
    mdb_addr_pos_clear(out);
    if (!b.road_info || !r.pos.on_road)
        return;
    mdb_rgn_ref_obj line{};
    line.obj.points = b.points.data();
    line.obj.id = r.road.line;
    line.net_ref = r.road.road;
    if (mdb_addr_at_pos(b.ctx.get(), &line, kLinePoints, &r.pos.road, out) != 0)
        mdb_addr_pos_clear(out);
}

mmp_result published() {
    mmp_block &b = mmp_main_g();
    tsk_sem_hold hold(&b.sem);
    return b.pub;
}

// The published records emptied.
void clear_published() {
    mmp_block &b = mmp_main_g();
    tsk_sem_hold hold(&b.sem);
    mdb_addr_pos_clear(&b.addr);
    b.held_n = 0;
    b.held_map = MDB_NO_MAP;
    b.exit_found = false;
    mdb_obj_key_empty(&b.exit_key);
    mmp_result empty{};
    empty.near.id = empty.near.net_ref = empty.near.label = empty.near.dist = MMP_NONE;
    b.pub = empty;
    b.published = false;
}

void clear_results() {
    mmp_block &b = mmp_main_g();
    b.map = MDB_NO_MAP;
    mmp_exit_reset(&b.exits);
    b.exits.area.loaded = false;
    clear_published();
}

// The map (id) opened in a context at its lowest level; false when it cannot be opened.
bool open_map(mdb_map_ctx *ctx, mdb_map_id id) {
    if (ctx->id != id || ctx->key == 0) {
        if (mdb_map_open(ctx, id) != 0)
            return false;
    }
    ctx->level = ctx->tre.lo_level;
    return true;
}

// The map with a routing network at the position, opened in the context (the matcher's own by
// default).
mdb_map_id select_map(const utl_pos_sc &at, mdb_map_ctx *ctx = nullptr) {
    if (ctx == nullptr)
        ctx = mmp_main_g().ctx.get();
    utl_pos_sc work[263];
    mdb_rgn_obj obj{};
    obj.points = work;
    const mdb_pos_req req{0, &obj, 263};
    const mdb_map_id id = mdb_find_at_pos(ctx, &at, &req, 24, nullptr);
    if (id == MDB_NO_MAP || !open_map(ctx, id))
        return MDB_NO_MAP;
    return id;
}

// Whether matching stays in the detailed map of the last match although the best map at the
// point (`best`) is only a base map, or none: a road of a detailed map may run on beyond the area
// the map is listed for, and the vehicle on it would else be matched to a road of the base map,
// or to none. It stays while the point lies within the detailed map's bounds (the map then open
// in the context).
bool keep_detail_map(const mmp_result &last, const utl_pos_sc &at, mdb_map_id best) {
    mmp_block &b = mmp_main_g();
    if (b.map == MDB_NO_MAP || !last.pos.on_road || last.road.map_id != b.map ||
        !mdb_map_oth_loc_on(b.map) || (best != MDB_NO_MAP && mdb_map_oth_loc_on(best)))
        return false;
    if (!open_map(b.ctx.get(), b.map))
        return false;
    std::uint8_t in = 0;
    mdb_rect_has_pt(&b.ctx->bounds, &at, &in);
    return in != 0;
}

// Up to ten nearest roads around the point, nearest first, read in the context (the matcher's own
// by default) with its line buffer.
unsigned collect(const utl_pos_sc &at, std::int32_t radius, mdb_road_near *out,
                 mdb_map_ctx *ctx = nullptr, utl_pos_sc *points = nullptr) {
    mmp_block &b = mmp_main_g();
    if (ctx == nullptr) {
        ctx = b.ctx.get();
        points = b.points.data();
    }
    mdb_rgn_ref_obj line{};
    line.obj.points = points;
    mdb_srch_rect_set(ctx, &at, radius, 0);
    if (mdb_near_roads(ctx, &at, &line, MDB_RTE_RD_FLAGS, out, MMP_MAX_CANDS, nullptr) != 0)
        return 0;
    unsigned n = 0;
    while (n < MMP_MAX_CANDS && out[n].dist != MMP_NONE &&
           out[n].dist < static_cast<std::uint32_t>(radius))
        ++n;
    return n;
}

// The routing nodes of a road in the task's map, sorted; none when it has no routing data.
std::vector<std::uint32_t> road_nodes(std::uint32_t road) {
    mmp_block &b = mmp_main_g();
    std::vector<std::uint32_t> out;
    mdb_net_road_rec rec{};
    rec.road = road & 0x3FFFFF;
    if (mdb_net_road_read(b.ctx.get(), &rec, 0, nullptr, 0) != 0)
        return out;
    mdb_nod_walk walk{};
    walk.rec = &rec;
    std::uint32_t node = MMP_NONE;
    for (int rc = mdb_nod_node_read(b.ctx.get(), &walk, &node); rc == 0 && out.size() < 4096;
         rc = mdb_nod_arc_read(b.ctx.get(), &walk, &node))
        if (node != MMP_NONE)
            out.push_back(node);
    std::sort(out.begin(), out.end());
    return out;
}

// Two roads meet where they share a routing node.
bool roads_meet(void *, std::uint32_t road, std::uint32_t cur) {
    mmp_block &b = mmp_main_g();
    if (b.nodes_road != cur || b.nodes_key != b.ctx->key) {
        b.nodes = road_nodes(cur);
        b.nodes_road = cur;
        b.nodes_key = b.ctx->key;
    }
    for (const std::uint32_t n : road_nodes(road))
        if (std::binary_search(b.nodes.begin(), b.nodes.end(), n))
            return true;
    return false;
}

// The matched line looked at again near a point, in the map the fix was matched in.
bool relocate_line(void *, mdb_obj_id line, const utl_pos_sc &at, std::int32_t radius,
                   mdb_road_near *out) {
    mdb_road_near near[MMP_MAX_CANDS];
    const unsigned n = collect(at, std::max(radius, 1), near);
    for (unsigned i = 0; i < n; ++i)
        if (near[i].id == line) {
            *out = near[i];
            return true;
        }
    return false;
}

mmp_route_roads route_roads() {
    mmp_route_roads r;
    nav_mmp_route_road(0, &r.cur, &r.cur_class);
    nav_mmp_route_road(1, &r.next, &r.next_class);
    return r;
}

void match_fix() {
    mmp_block &b = mmp_main_g();
    if (!b.ctx)
        b.ctx = std::make_unique<mdb_map_ctx>();
    if (b.here_sem.lock == nullptr)
        tsk_sem_create(&b.here_sem); // matched by hand, without mmp_init
    if (b.reset_asked.exchange(false)) {
        b.matcher.reset();
        b.map = MDB_NO_MAP;
    }
    const mmp_fix fix = read_fix();
    mmp_result r;
    const mmp_step step = b.matcher.begin(fix, b.matching.load() != 0, &r);
    bool never;
    {
        tsk_sem_hold hold(&b.sem);
        never = !b.published || !b.pub.pos.fix_valid;
    }
    if (never)
        publish(r);
    if (step == mmp_step::off) {
        publish(r);
        mmp_geom_refresh(b.ctx.get(), r, &b.geom); // off a road: let go of the line
        return;
    }
    if (step == mmp_step::skip)
        return;

    const mmp_result last = published();
    const utl_pos_sc at = b.matcher.search_point();
    mdb_map_id id = select_map(at);
    if (id != b.map && keep_detail_map(last, at, id))
        id = b.map;
    if (id != b.map) {
        b.matcher.reset();
        clear_results();
        b.map = id;
    }
    mdb_road_near cands[MMP_MAX_CANDS];
    unsigned n = 0;
    bool detail = false;
    std::uint16_t product = 0;
    if (id != MDB_NO_MAP) {
        detail = mdb_map_oth_loc_on(id);
        std::uint8_t info[MDB_INFO_SIZE] = {};
        if (mdb_prod_info_get(id, info) == 0)
            product = static_cast<std::uint16_t>(info[0] | info[1] << 8);
        const std::int32_t radius = b.matcher.search_radius(detail, last.pos.on_road != 0);
        n = collect(b.matcher.search_point(), radius, cands);
    }
    {
        tsk_sem_hold hold(&b.sem);
        std::copy(cands, cands + n, b.held.begin());
        b.held_n = n;
        b.held_map = id;
    }
    b.matcher.core(cands, n, detail, product, route_roads(), last, &r);
    r.pos.matched = 1;
    if (r.pos.on_road) {
        r.road.map_key = b.ctx->key;
        r.road.map_id = id;
    }
    mdb_addr_pos addr{};
    address_at(r, &addr);
    publish(r, &addr);
    mmp_geom_refresh(b.ctx.get(), r, &b.geom);
}

std::uint8_t copy_position(mmp_result *r, bool advance);

// The next exit ahead of the matched position, published for the fields.
void track_exit() {
    mmp_block &b = mmp_main_g();
    if (!b.exit_track || !b.ctx)
        return;
    mmp_result r;
    copy_position(&r, true);
    float speed = 0.0f;
    if (!pvt_get_velocity(&speed) || !std::isfinite(speed))
        speed = -1.0f;
    const bool found = mmp_exit_track(b.ctx.get(), r, speed, b.geom, &b.exits);
    tsk_sem_hold hold(&b.sem);
    b.exit_found = found && b.exit_track;
    if (b.exit_found)
        b.exit_key = b.exits.exit;
    else
        mdb_obj_key_empty(&b.exit_key);
}

void mmp_task() {
    mmp_block &b = mmp_main_g();
    TCB *self = tsk_get_current();
    const HANDLE wake[2] = {tsk_get_stop_handle(self), tsk_get_event_handle(self)};
    tsk_evnt_bits bits = tsk_evnt_take() | kMmpMainBitStart;
    for (;;) {
        tsk_check_terminate();
        if (bits & kMmpMainBitStart) {
            if (b.ctx->key != 0)
                mdb_map_close(b.ctx.get());
            *b.ctx = mdb_map_ctx{};
            b.matcher.reset();
            clear_results();
        }
        if (bits & kMmpMainBitNewFix) {
            mmp_match_fix();
        }
        // The task counts as busy from before it takes its bits until it has handled them, so
        // that mmp_main_idle never sees the bits gone while the work is still ahead.
        b.busy = false;
        WaitForMultipleObjects(2, wake, FALSE, INFINITE);
        b.busy = true;
        tsk_check_terminate();
        bits = tsk_evnt_take();
    }
}

tsk_task_info g_mmp_main_info = {"MMP main", nullptr, nullptr, 0};
const tsk_task_desc g_mmp_main_desc = {&mmp_task, nullptr, nullptr, 0, 0, 4, 0, &g_mmp_main_info};

// The receiver's answer while nothing is published: its own fix, unmatched.
std::uint8_t receiver_position(mmp_pos_rec *out, bool advance) {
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
    float track = 0.0f;
    if (pvt_get_track(&track) && std::isfinite(track))
        out->fix_heading = out->road_heading = to_angle(track);
    out->fix_valid = 1;
    return MMP_OFF_ROAD;
}

std::uint8_t status_of(const mmp_pos_rec &p) {
    if (!p.fix_valid)
        return MMP_NO_FIX;
    if (!p.on_road)
        return MMP_OFF_ROAD;
    return p.detail_map ? MMP_ON_DETAIL_ROAD : MMP_ON_BASE_ROAD;
}

// Moves the record to where the receiver is now; on a road the road point slides along the
// matched segment by the movement's share along it, so it keeps to the road and its heading.
void advance_to_now(mmp_result *r) {
    utl_pos_rad rad{};
    if (!r->pos.fix_valid || !pvt_get_pos_now(tsk_get_tick(), 0, &rad))
        return;
    utl_pos_sc now{};
    utl_cnvt_run(UTL_CNVT_POS, &now, &rad, UTL_TO_INTERNAL);
    const std::int64_t dlat = std::int64_t{now.lat} - r->pos.fix.lat;
    const std::int64_t dlon = std::int64_t{now.lon} - r->pos.fix.lon;
    r->pos.fix = now;
    r->pos.display.lat = static_cast<std::int32_t>(r->pos.display.lat + dlat);
    r->pos.display.lon = static_cast<std::int32_t>(r->pos.display.lon + dlon);
    float track = 0.0f;
    if (pvt_get_track(&track) && std::isfinite(track))
        r->pos.fix_heading = to_angle(track);
    if (!r->pos.on_road) {
        r->pos.road = now;
        r->pos.road_heading = r->pos.fix_heading;
        return;
    }
    float speed = 0.0f;
    if (!pvt_get_velocity(&speed) || !(speed * 2.2369f > 10.0f))
        return;
    const double c = std::cos(r->pos.road.lat * 3.14159265358979323846 / 2147483648.0);
    const double sn = static_cast<double>(r->near.end.lat) - r->near.start.lat;
    const double se = (static_cast<double>(r->near.end.lon) - r->near.start.lon) * c;
    const double len2 = sn * sn + se * se;
    if (!(len2 > 0.0) || !(c > 1e-6))
        return;
    const double along = (dlat * sn + dlon * c * se) / len2;
    r->pos.road.lat = static_cast<std::int32_t>(r->pos.road.lat + std::llround(along * sn));
    r->pos.road.lon = static_cast<std::int32_t>(r->pos.road.lon + std::llround(along * se / c));
}

// The published records, or the receiver's fix while nothing is published.
std::uint8_t copy_position(mmp_result *r, bool advance) {
    mmp_block &b = mmp_main_g();
    bool have;
    {
        tsk_sem_hold hold(&b.sem);
        have = b.published;
        if (have)
            *r = b.pub;
    }
    if (!have) {
        *r = mmp_result{};
        r->near.id = r->near.net_ref = r->near.label = r->near.dist = MMP_NONE;
        return receiver_position(&r->pos, advance);
    }
    if (advance)
        advance_to_now(r);
    return status_of(r->pos);
}

// Lets go of the maps the task's side contexts hold (the map set changes or the task stops): the
// highway exit search's, which only the stopped task used, and the searches' near the vehicle.
void close_side_maps() {
    mmp_block &b = mmp_main_g();
    if (b.exits.find_ctx && b.exits.find_ctx->key != 0)
        mdb_map_close(b.exits.find_ctx.get());
    if (b.here_sem.lock == nullptr)
        return;
    tsk_sem_hold hold(&b.here_sem);
    if (b.here_ctx && b.here_ctx->key != 0)
        mdb_map_close(b.here_ctx.get());
}

// A key of the matched road: its road-network record (type 14) or its line at the road point
// (type 13); false with the empty key off a road.
bool matched_key(const mmp_result &r, std::uint8_t type, mdb_obj_key *out) {
    mdb_obj_key_empty(out);
    if (!r.pos.on_road)
        return false;
    mdb_obj_desc d{};
    d.map_key = r.road.map_key;
    d.ref = type == 14 ? r.road.road : r.road.line;
    if (type == 13) {
        d.lat = r.pos.road.lat;
        d.lon = r.pos.road.lon;
    }
    mdb_obj_key_make(type, out, &d);
    return true;
}

} // namespace

void mmp_match_fix() {
    match_fix();
    track_exit();
    vpm_event(kMatchedEvent);
}

bool mmp_roads_meet(std::uint32_t road_a, std::uint32_t road_b) {
    mmp_block &b = mmp_main_g();
    return b.ctx && b.ctx->key != 0 && roads_meet(nullptr, road_a, road_b);
}

unsigned mmp_collect(const utl_pos_sc &at, std::int32_t radius, mdb_road_near *out) {
    mmp_block &b = mmp_main_g();
    if (!b.ctx)
        b.ctx = std::make_unique<mdb_map_ctx>();
    return select_map(at) == MDB_NO_MAP ? 0 : collect(at, radius, out);
}

void mmp_init() {
    mmp_block &b = mmp_main_g();
    if (b.sem.lock == nullptr)
        tsk_sem_create(&b.sem);
    if (b.here_sem.lock == nullptr)
        tsk_sem_create(&b.here_sem);
    b.ctx = std::make_unique<mdb_map_ctx>();
    b.matcher = mmp_matcher{};
    b.matcher.set_relocate(&relocate_line, nullptr);
    b.matcher.set_connect(&roads_meet, nullptr);
    b.nodes_road = MMP_NONE;
    std::uint8_t on = 1;
    const std::uint32_t n = nvm_read(kMatchingTag, &on, 1, nullptr);
    b.stored = n == 1 ? on : 1; // an absent switch is on and needs no record
    b.matching = n == 1 ? on : 1;
    clear_results();
    mmp_start();
}

void mmp_start() {
    mmp_block &b = mmp_main_g();
    if (b.sem.lock == nullptr)
        tsk_sem_create(&b.sem);
    if (b.here_sem.lock == nullptr)
        tsk_sem_create(&b.here_sem);
    if (!b.ctx)
        b.ctx = std::make_unique<mdb_map_ctx>();
    if (TCB *old = b.task.exchange(nullptr))
        tsk_kill(old);
    b.busy = true; // until the new task has done its start
    b.task = tsk_create(&g_mmp_main_desc);
}

bool mmp_main_idle() {
    mmp_block &b = mmp_main_g();
    TCB *t = b.task;
    // Pending bits first: the task marks itself busy before it takes them.
    return t == nullptr || (tsk_evnt_pending(t) == 0 && !b.busy);
}

void mmp_reset() {
    if (TCB *t = mmp_main_g().task)
        tsk_evnt_set(t, kMmpMainBitStart);
}

void mmp_stop() {
    mmp_block &b = mmp_main_g();
    const std::uint8_t on = b.matching;
    if (on != b.stored) {
        nvm_chunk_ref ref = nullptr;
        nvm_get(kMatchingTag, &ref);
        nvm_write(kMatchingTag, &on, 1, &ref);
        b.stored = on;
    }
    if (TCB *t = b.task.exchange(nullptr))
        tsk_kill(t);
    if (b.ctx && b.ctx->key != 0)
        mdb_map_close(b.ctx.get());
    close_side_maps();
    b.matcher.reset();
    clear_results();
}

void mmp_clear() {
    mmp_block &b = mmp_main_g();
    if (b.task.load() != nullptr) {
        b.reset_asked = true; // the matcher belongs to the task while it runs
        clear_published();
        return;
    }
    b.matcher.reset();
    clear_results();
}

void mmp_shutdown() {
    mmp_block &b = mmp_main_g();
    TCB *t = b.task.exchange(nullptr);
    if (t != nullptr)
        tsk_kill(t);
    if (b.ctx && b.ctx->key != 0)
        mdb_map_close(b.ctx.get());
    close_side_maps();
    b.matcher.reset();
    b.nodes_road = MMP_NONE;
    clear_results();
    // A shutdown brings back only a task that ran (tests match by hand without it).
    if (t != nullptr)
        mmp_start();
}

void mmp_set_road_info(bool on) {
    mmp_main_g().road_info = on;
}

std::uint8_t mmp_get_record(bool keys, mmp_addr_side *left, mmp_addr_side *right) {
    mmp_block &b = mmp_main_g();
    *left = *right = mmp_addr_side{};
    mdb_obj_key_empty(&left->key);
    mdb_obj_key_empty(&right->key);
    mmp_result r;
    const std::uint8_t status = copy_position(&r, false);
    mdb_addr_pos addr{};
    {
        tsk_sem_hold hold(&b.sem);
        addr = b.addr;
    }
    if (!b.road_info || !r.pos.on_road || addr.label == MDB_ADDR_NONE)
        return 0;
    // Side 1 of an address lies right of the road's direction: against it, left of travel.
    mmp_addr_side *by_side[2] = {left, right};
    if (r.road.reversed)
        std::swap(by_side[0], by_side[1]);
    for (unsigned s = 0; s < 2; ++s) {
        mmp_addr_side &out = *by_side[s];
        out.number = addr.side[s].number;
        out.form = addr.side[s].form;
        if (keys && addr.side[s].number != 0)
            mdb_addr_pos_key(r.road.map_key, r.road.road, addr, s, &out.key);
    }
    return status;
}

void mmp_set_matching(bool on) {
    mmp_main_g().matching = on ? 1 : 0;
}

bool mmp_get_matching() {
    return mmp_main_g().matching.load() != 0;
}

TCB *mmp_get_task() {
    return mmp_main_g().task;
}

std::uint8_t mmp_get_position(mmp_pos_rec *out, bool advance) {
    if (const nav_stub_hooks *h = hooks(); h && h->position)
        return h->position(out, advance);
    mmp_result r;
    const std::uint8_t status = copy_position(&r, advance);
    *out = r.pos;
    return status;
}

std::uint8_t mmp_get_heading(std::int32_t *out, bool advance) {
    if (const nav_stub_hooks *h = hooks(); h && h->heading)
        return h->heading(out, advance);
    mmp_result r;
    const std::uint8_t status = copy_position(&r, advance);
    if (r.pos.on_road) {
        *out = r.pos.road_heading;
        return status;
    }
    *out = r.pos.fix_heading;
    if (status == MMP_NO_FIX)
        return MMP_NO_FIX;
    float speed = 0.0f;
    return pvt_get_velocity(&speed) && speed >= 2.2352f ? 1 : 0;
}

std::uint16_t mmp_get_status() {
    if (const nav_stub_hooks *h = hooks(); h && h->status)
        return h->status();
    mmp_block &b = mmp_main_g();
    tsk_sem_hold hold(&b.sem);
    return b.pub.pos.on_road ? b.pub.road.type : 0;
}

std::uint8_t mmp_get_net_road(std::uint32_t *map_key, std::uint32_t *road) {
    *map_key = 0;
    *road = MMP_NONE;
    if (const nav_stub_hooks *h = hooks(); h && h->net_road)
        return h->net_road(map_key, road);
    mmp_result r;
    const std::uint8_t status = copy_position(&r, false);
    if (!r.pos.on_road)
        return status;
    *map_key = r.road.map_key;
    *road = r.road.road;
    return status;
}

bool mmp_matching_on() {
    if (const nav_stub_hooks *h = hooks(); h && h->matching)
        return h->matching();
    mmp_block &b = mmp_main_g();
    bool ran;
    {
        tsk_sem_hold hold(&b.sem);
        ran = b.published;
    }
    return ran && b.matching.load() != 0;
}

std::uint8_t mmp_get_net_road_key(mdb_obj_key *out) {
    mmp_result r;
    const std::uint8_t status = copy_position(&r, false);
    return matched_key(r, 14, out) ? status : 0;
}

std::uint8_t mmp_get_road_key(mdb_obj_key *out) {
    mmp_result r;
    const std::uint8_t status = copy_position(&r, false);
    return matched_key(r, 13, out) ? status : 0;
}

std::uint8_t mmp_get_pos_semi(utl_pos_sc *out, bool advance, mdb_obj_key *key) {
    mmp_result r;
    const std::uint8_t status = copy_position(&r, advance);
    mdb_obj_key unused{};
    if (matched_key(r, 14, key != nullptr ? key : &unused)) {
        *out = r.pos.road;
        return status;
    }
    *out = r.pos.fix;
    return pvt_get_fix_type() >= 2 ? 1 : 0;
}

std::uint8_t mmp_get_road_pt(mdb_road_near *out) {
    mmp_result r;
    const std::uint8_t status = copy_position(&r, false);
    *out = r.near;
    return r.pos.on_road ? status : 0;
}

bool mmp_get_road(mmp_road_rec *out, mdb_road_near *near) {
    mmp_result r;
    copy_position(&r, false);
    *out = r.road;
    if (near)
        *near = r.near;
    return r.pos.on_road != 0;
}

bool mmp_get_here_key(mdb_obj_key *out) {
    mmp_block &b = mmp_main_g();
    mdb_obj_key_empty(out);
    mmp_addr_side left, right;
    if (mmp_get_record(true, &left, &right) >= MMP_ON_DETAIL_ROAD) {
        for (const mmp_addr_side *side : {&left, &right})
            if (side->number != 0) {
                *out = side->key;
                return true;
            }
    }
    if (b.here_sem.lock == nullptr)
        return false; // the task was never set up: no map has been read
    mdb_road_near cands[MMP_MAX_CANDS];
    unsigned n;
    mdb_map_id id;
    utl_pos_sc at{};
    {
        tsk_sem_hold hold(&b.sem);
        n = b.held_n;
        std::copy(b.held.begin(), b.held.begin() + n, cands);
        id = b.held_map;
        at = b.pub.pos.fix;
        if (!b.published || !b.pub.pos.fix_valid)
            return false;
    }
    tsk_sem_hold hold(&b.here_sem);
    if (!b.here_ctx)
        b.here_ctx = std::make_unique<mdb_map_ctx>();
    mdb_map_ctx *ctx = b.here_ctx.get();
    if (n == 0) {
        // Nothing held from the last fix: the roads within about 500 m of it.
        id = select_map(at, ctx);
        if (id != MDB_NO_MAP)
            n = collect(at, 53586, cands, ctx, b.here_points.data());
    } else if (!open_map(ctx, id)) {
        n = 0;
    }
    for (unsigned i = 0; i < n; ++i) {
        mdb_rgn_ref_obj line{};
        line.obj.points = b.here_points.data();
        line.obj.id = cands[i].id;
        line.net_ref = cands[i].net_ref;
        mdb_addr_pos addr{};
        mdb_srch_rect_set(ctx, &cands[i].nearest, 2143, 0); // the line is read where it was found
        if (mdb_addr_at_pos(ctx, &line, kLinePoints, &cands[i].nearest, &addr) != 0 ||
            addr.label == MDB_ADDR_NONE)
            continue;
        for (unsigned s = 0; s < 2; ++s)
            if (addr.side[s].number != 0) {
                mdb_addr_pos_key(ctx->key, cands[i].net_ref, addr, s, out);
                return true;
            }
    }
    return false;
}

void mmp_set_exit_track(bool on) {
    mmp_block &b = mmp_main_g();
    b.exit_track = on;
    if (!on) {
        tsk_sem_hold hold(&b.sem);
        b.exit_found = false;
        mdb_obj_key_empty(&b.exit_key);
    }
}

bool mmp_get_exit_key(mdb_obj_key *out) {
    mmp_block &b = mmp_main_g();
    mdb_obj_key_empty(out);
    tsk_sem_hold hold(&b.sem);
    if (!b.exit_found)
        return false;
    *out = b.exit_key;
    return true;
}
