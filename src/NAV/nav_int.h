// The navigation module's own records: what is followed, how far along it the vehicle is, the
// route context with its maneuver list, the next-turn records and the course estimates.
#pragma once

#include "NAV/nav.h"
#include "TSK/tsk.h"
#include "VPM/vpm.h"

#include <atomic>
#include <cstdint>

// One route point of the maneuver list (56 bytes).
struct udb_rte_rec;

struct nav_mnvr_type {
    float leg_len;     // metres of the leg that ends here; 0 for entry 0
    float heading;     // radians: the leg leaving (direct lists) or the road arriving (road routes)
    float turn;        // radians in (-pi, pi]
    float lat, lon;    // radians
    std::uint16_t wpt; // 0xFFFF when its position cannot be read
    std::uint8_t flags; // NAV_MNVR_*
    std::uint8_t mnvr_type;
    std::int16_t arr_angle; // 16-bit angles (65536 a full turn)
    std::int16_t dep_angle;
    float leg_time;        // seconds
    std::int32_t box[4];   // north, east, south, west of the road stretch ending here
    std::uint32_t map_key; // 0 none
    std::uint32_t road;    // 22-bit road reference, 0xFFFFFFFF none
};
static_assert(sizeof(nav_mnvr_type) == 56);

inline constexpr std::uint8_t NAV_MNVR_VIA = 1;
inline constexpr std::uint8_t NAV_MNVR_TURNS = 2;
inline constexpr std::uint8_t NAV_MNVR_SHOWN = 4;
inline constexpr std::uint8_t NAV_MNVR_RAMP = 8;

inline constexpr float NAV_UNSET = 1000000.0f; // an origin word that is not set
inline constexpr float NAV_MISSING_DIST = 1e25f;
inline constexpr std::uint32_t NAV_MISSING_TIME = 0x7FFFFFFF;

// What is followed. Kind, via, route and destination are read without the NAV semaphore (the
// user-data stores ask for them while they hold their own lock): they are atomic, each read whole.
struct nav_follow_rec {
    std::atomic<std::uint8_t> kind{0};  // 0 nothing, 1 saved route from a via, 2 one waypoint,
                                        // 3 leg by leg, 4 road
    std::atomic<std::uint16_t> via{0};  // 1501 none
    std::atomic<std::uint8_t> route{0}; // 255 none
    std::uint8_t pending = 0;
    std::uint8_t not_ready = 0;
    std::uint8_t reload = 0;
    std::atomic<std::uint16_t> dest{0}; // 65535 none

    nav_follow_rec() = default;
    nav_follow_rec(std::uint8_t k, std::uint16_t v, std::uint8_t r, std::uint8_t p, std::uint8_t nr,
                   std::uint8_t rl, std::uint16_t d)
        : kind(k), via(v), route(r), pending(p), not_ready(nr), reload(rl), dest(d) {}
    nav_follow_rec(const nav_follow_rec &o)
        : nav_follow_rec(o.kind, o.via, o.route, o.pending, o.not_ready, o.reload, o.dest) {}
    nav_follow_rec &operator=(const nav_follow_rec &o) {
        kind = o.kind.load();
        via = o.via.load();
        route = o.route.load();
        pending = o.pending;
        not_ready = o.not_ready;
        reload = o.reload;
        dest = o.dest.load();
        return *this;
    }
    bool operator==(const nav_follow_rec &o) const {
        return kind == o.kind && via == o.via && route == o.route && pending == o.pending &&
               not_ready == o.not_ready && reload == o.reload && dest == o.dest;
    }
};

// How far along the followed list the vehicle is.
struct nav_road_state {
    std::uint8_t mode;
    std::uint16_t cur;   // current entry, 1501 none
    std::uint16_t count; // entries, 1501 at reset
    std::uint8_t behind; // 2 nothing followed, 1 the current point lies behind, 0 ahead
    std::uint8_t has_fix;
    std::uint8_t route;
    std::uint16_t from_wpt, tgt_wpt;
    std::uint16_t mnvr_count;
    std::uint16_t mnvr_ord;   // 1501 none
    std::uint16_t mnvr_entry; // 1501 none
};

struct nav_rte_ctx {
    std::uint8_t loaded;
    std::uint8_t geo_done;
    std::uint8_t route;
    nav_mnvr_type win[4]; // previous, current, next, next but one
    nav_mnvr_type *list;  // valid under the route lock only
    std::uint8_t road_route;
    tsk_mhndl handle; // the maneuver list (entry count + 4 records); 0 none
    // The records the per-fix code works with; null when none.
    const nav_mnvr_type *prev, *curp, *next, *next2;
};

// A next-turn record.
struct nav_turn_rec {
    std::uint8_t side;
    std::uint8_t stage;
    std::uint8_t uturn;
    std::uint8_t reserved;
    nav_dir normal;
    float start_dist;
    float extra[2];
};

// Course values of the leg being followed.
struct nav_course {
    utl_pos_radf pos; // position of the last update
    std::uint32_t tick;
    float tgt_dist;
    nav_dir tgt_dir;
    nav_dir leg_dir;
    float leg_brg, tgt_brg;
    float covered, to_go;
    float cross;
    float mnvr_brg;
    // Velocity words.
    float along_rate, cross_rate, closing_rate, brg_rate;
};

// Speed and heading filter.
struct nav_speed_filter {
    float last_speed;
    float estimate; // along-course speed
    float slow_avg;
    float change;
    float heading;
    nav_dir vel; // smoothed velocity (east, north)
    std::uint8_t state;
    float deviation;
    float cruise;
};

struct nav_steer {
    std::uint8_t valid;
    std::uint8_t restart;
    float heading;
    float rate;
    std::uint32_t tick;
    std::uint8_t turn_pending;
    std::uint16_t pending_entry;
};

// The receiver's values for one fix, as the estimates read them.
struct nav_fix_in {
    bool has_track;
    float track;
    bool has_speed;
    float speed;
    bool has_vel;
    float vel_east, vel_north;
};

// What was followed, to resume after a restart (tag 0x1165).
struct nav_resume_rec {
    std::uint8_t kind;
    std::uint16_t via;
    std::uint8_t route;
    std::uint16_t dest;
    std::uint8_t advance; // route-advance rule 0-2
    float radius;         // arrival radius of rule 2, metres
};

// Arrival, approach and guidance settings (tag 0x1021).
struct nav_guid_settings {
    std::uint8_t off_course_on;
    std::uint8_t anchor_on;
    std::uint8_t dest_mode;
    std::uint8_t turn_mode;
    std::uint32_t dest_time;
    std::uint32_t turn_time;
    float dest_dist;
    float turn_dist;
    float off_course_dist;
    float anchor_radius;
    float anchor_lat, anchor_lon;
    float accuracy_limit;
    std::uint8_t accuracy_on;
};

inline constexpr int NAV_SPEED_CLASSES = 9;

// Road following: where on the followed road route the vehicle is, whether it left it, and what
// driving teaches about leg times and class speeds. Reset with the block.
struct nav_road_follow {
    std::uint8_t off_leg = 1;      // not following the route's roads (off route or a straight leg)
    std::uint8_t alarm = 0;        // judged off route: event 147 on each fix while set
    std::uint8_t match = 0;        // match state of this fix (0-3)
    std::uint8_t prod_differs = 0; // the matched road's product differs from the current leg's
    std::uint8_t leg_local = 0;    // the current leg's map is on the current storage location
    float off_dist = 200.0f, off_half = 100.0f;
    std::uint32_t cur_map = 0, cur_road = 0xFFFFFFFF;   // road of the current leg
    std::uint32_t next_map = 0, next_road = 0xFFFFFFFF; // road of the next leg
    std::uint8_t cur_type = 0, next_type = 0;
    std::uint8_t cur_class = 8, next_class = 8;
    std::uint8_t cur_kind = 6, next_kind = 6;
    float done = 0.0f, to_go = 0.0f;
    float leg_len = 0.0f;         // road length of the current leg at its last measurement
    std::int32_t leg_heading = 0; // road heading at the vehicle's projection on it
    std::uint8_t timing = 0;
    std::uint16_t timing_entry = NAV_NONE;
    std::uint32_t timing_tick = 0;
    float timing_start = 0.0f;
    std::uint32_t leg_tick = 0;
    std::uint8_t on_route_seen = 0;
    std::uint16_t left_at = NAV_NONE;
    std::uint16_t rejoin_leg = NAV_NONE;
    std::uint8_t rejoined_else = 0;
    std::uint8_t start_on_road = 0;
    std::uint8_t start_at_vehicle = 0;
    std::uint8_t restart_sim = 0;
    utl_pos_sc setup_pos{};
    float setup_dist = 0.0f;
    std::uint16_t uturn = 0, off_count = 0;
    std::uint8_t still = 0;
    std::uint32_t still_tick = 0;
    std::uint8_t was_on_route = 0;
    std::uint8_t repeat_sim = 0;
    utl_pos_sc dest{};
    std::uint8_t quiet_rejoin = 0;
    std::uint16_t located = 255;
    float located_cross = 0.0f, located_along = 0.0f;
    std::uint8_t learn_class = 8;
    float learn_avg = 0.0f;
    std::uint16_t learn_count = 0;
    // The matched position of this fix and its road.
    mmp_pos_rec pos{};
    std::uint32_t pos_map = 0, pos_road = 0xFFFFFFFF;
    // Guidance of the road route.
    std::uint8_t follows_closely = 0, hold_continue = 0, arrival_by_dist = 0;
    std::uint8_t mark_running = 0, mark_alt = 0;
    std::uint32_t mark = 0;
    std::uint32_t calc_end = 0, calc_end_copy = 0;
    // A calculation has just ended and its route's first turn has had no prompt: the quiet
    // window the calculation opened does not hold that turn's prepare and announcement back.
    std::uint8_t fresh_route = 0;
    std::uint8_t anchor_active = 0, accuracy_active = 0;
    float arrived_dist = 0.0f;
    // Events chosen while the NAV semaphore is held, posted once it is given back.
    std::uint8_t ev_count = 0;
    std::uint16_t events[16] = {};
    std::uint16_t ev_args[16] = {};   // 0xFFFF: none
    std::uint32_t first_fix_tick = 0; // 0: no fix yet
};

// The navigation block.
struct nav_block {
    tsk_sem sem;      // NAV semaphore
    tsk_sem turn_sem; // taken before sem
    tsk_sem calc_sem; // one calculation at a time
    nav_follow_rec follow;
    nav_follow_rec copy; // the request NAV main works on
    nav_road_state road;
    nav_rte_ctx ctx;
    nav_mnvr_type origin;
    std::uint8_t origin_from_fix;
    std::uint8_t announce_arrival;
    // Announcement and alarm flags of the arrival checks.
    std::uint8_t next_turn_announced, arrived, off_course_alarm, prepare_announced,
        announce_new_mnvr, announce_start;
    std::uint8_t first_setup_done;
    // Fix snapshot.
    std::uint32_t fix_tick;
    utl_pos_radf fix_pos;
    nav_course course;
    nav_speed_filter filter;
    nav_steer steer;
    nav_turn_rec turns[2];
    // Saved navigation state: route-advance rule and arrival radius.
    std::uint8_t advance;
    float arrival_radius;
    nav_resume_rec resume;
    float speeds[NAV_SPEED_CLASSES]; // road-class speeds, m/s
    nav_guid_settings guid;
    std::uint8_t road_events; // set up a road route: 1 loaded, 2 a map was missing (NAV main)
    nav_road_follow fol;
};

// NAV main's calculation bytes, written whole from any thread.
struct nav_calc_bytes {
    std::atomic<std::uint8_t> waiting{0}; // waiting for a position
    std::atomic<std::uint8_t> cancel{0};  // cancel requested
    std::atomic<std::uint8_t> running{0}; // a calculation runs
    std::atomic<std::uint8_t> percent{0}; // progress of the current leg
};
nav_calc_bytes &nav_cb();

nav_block &nav_g();

// Resets the block to its start values (no list, nothing followed).
void nav_state_reset();
// Creates the semaphores (once) and resets the block.
void nav_state_init();

// Route lock: the NAV semaphore (when take) and the mapping of the maneuver list.
bool nav_rte_lock(bool want, bool take);
void nav_rte_unlock(bool give);

// Set-up of what the pending copy asks for (NAV main, holding nothing; takes what it needs).
void nav_setup_direct();
void nav_setup_load_place();
void nav_setup_saved_mnvrs();
void nav_setup_road();
// The nearest leg of the live list to a position: 0 or 1501 nothing.
std::uint16_t nav_nearest_leg(const utl_pos_radf *p);
// Steps the current target one entry forward (or back).
void nav_step_target(bool forward);

// Stored records. Each load checks what it reads; a value out of range takes its default, is
// logged and the record is written back. The loads answer true when a record was read.
bool nav_resume_load(nav_resume_rec *out);
void nav_resume_save(const nav_resume_rec *rec);
void nav_resume_set_dest(std::uint16_t dest);
bool nav_road_speeds_load();
void nav_road_speeds_save();
bool nav_guid_load();
void nav_guid_save();
bool nav_rte_origin_load();
void nav_rte_origin_save();
void nav_rte_origin_delete();

// Getters the stand-in answers through when no test hook is set.
std::uint8_t nav_state_rte_idx();
std::uint8_t nav_state_rte_kind();
std::uint16_t nav_state_dest_wpt();
std::uint16_t nav_state_cur_via();
std::uint16_t nav_state_last_mnvr_idx();
std::uint16_t nav_state_dest_wpt_idx();
std::uint16_t nav_state_next_via_ord();
bool nav_est_eta_info(std::uint8_t kind, float *out);
bool nav_est_time_to_dest(std::uint16_t entry, float *distance, std::uint32_t *time);
bool nav_est_goto_pos(utl_pos_sc *out);
bool nav_est_direct_tgt_pos(utl_pos_sc *out);
bool nav_course_dist(std::uint8_t kind, float *out);

// NAV main's work: the fix snapshot, taking and setting up a follow request, the per-fix
// processing and the bookkeeping of a change of the fix state.
void nav_take_fix();
void nav_apply_request();
void nav_per_fix();
// All NAV main does for a new fix: the per-fix processing, the approach checks and alarms, the
// class-speed learning, and the events they chose.
void nav_fix_work();
void nav_fix_state();
void nav_main_reset_counters();
std::int16_t nav_opposite_count();

// NAV main: created by the init hook, started by the start hook.
void nav_main_create();
void nav_main_start();
void nav_main_kill();
std::uint32_t nav_calc_start_tick();

// Route calculation. A calculation runs in place of the driver when one is installed (tests).
using nav_calc_fn = std::uint8_t (*)(tsk_mhndl *list, std::uint8_t route, std::uint8_t foreground);
void nav_calc_set(nav_calc_fn fn);
// The driver: takes the point list out of *list and frees it; result 0 stored, 1 no road near the
// start, 2 none near the destination, 3 too large, 4 other failure, 5 cancelled.
std::uint8_t nav_calc_arte(tsk_mhndl *list, std::uint8_t route, std::uint8_t foreground);
// One leg of a calculation: from and to waypoints (from 0xFFFF: the vehicle), the list's kind
// and target route. A leg appends its route points to the record in memory and answers the
// engine's status (0 found).
struct nav_leg_req {
    std::uint8_t kind;
    std::uint8_t route;
    std::uint16_t index;
    std::uint16_t from, to;
    std::uint8_t foreground;
};
using nav_leg_fn = std::int32_t (*)(const nav_leg_req *leg, udb_rte_rec *rec);
void nav_calc_set_leg(nav_leg_fn fn);
// The leg through the route engine, which runs when no leg function is installed; an installed
// one may hand a leg on to it (only while a calculation runs; 1 otherwise).
std::int32_t nav_calc_engine_leg(const nav_leg_req *leg, udb_rte_rec *rec);
// The most the work area of a calculation may take (as when memory is short; tests).
void nav_calc_set_area_limit(std::uint32_t bytes);
// Seconds the last calculation took in all, before its first search, in its searches and after
// its last one.
struct nav_calc_phases {
    double total, pre, search, post;
};
nav_calc_phases nav_calc_last_phases();
bool nav_calc_abort_cb(std::uint32_t kind, std::uint32_t w1, std::uint32_t w2,
                       std::uint32_t percent, std::uint32_t w4);
float nav_calc_expect_time(float distance, std::uint8_t switching);
// Follows a calculated route (a saved one is first written as the active route): NAV main loads
// it as the live route.
void nav_road_load(std::uint8_t route);
// A private maneuver list of a route for the caller (count + 4 entries); false when the route
// cannot be read.
bool nav_road_load_private(std::uint8_t route, tsk_mhndl *out);
// Whether a route holds road points; missing: one of their maps is not loaded.
bool nav_road_is_road(const udb_rte_rec *rec, std::uint16_t count, bool *missing);
// Fills a road route's entries (legs, times, positions, boxes, roads, shown maneuvers): the
// number of maneuvers shown.
std::uint16_t nav_road_fill(nav_mnvr_type *list, const udb_rte_rec *rec, std::uint16_t count);
// Heading, turn, arrival and departure angles of entry m, once (flag 2); false beyond the list.
bool nav_road_turn_data(nav_mnvr_type *list, std::uint16_t count, std::uint16_t m,
                        const udb_rte_rec *rec);
// The same for the live list, reading its route record; false when it cannot be read.
bool nav_road_turn_data_live(std::uint16_t m);
// The same for n entries of the live list: true when each has its turn data.
bool nav_road_turn_data_live_n(const std::uint16_t *ms, unsigned n);
// Reduces a road route to its key points and stores it as the active route.
void nav_road_keypoints(const udb_rte_rec *hdr, std::uint16_t count, std::uint16_t keep);
void nav_road_loaded_events(bool missing);
// The follow request becomes the calculated route 50 again (the caller wakes NAV main).
void nav_road_reset_detour();
std::uint8_t nav_road_get_route_sel();
// True when the saved state follows nothing, or a road route whose end lies within 1000 m.
bool nav_road_check_vias();
// Road following (NAV main): placing the vehicle on a loaded road route, one step per fix,
// learning class speeds; events chosen under the semaphore go out with nav_road_flush_events.
void nav_road_start();
void nav_road_follow_fix();
void nav_road_speed_learn();
void nav_road_init_state();
void nav_road_post(std::uint16_t code, std::uint16_t wpt = 0xFFFF);
void nav_road_flush_events();
// Measures the vehicle's point against the road of the leg from entry a to entry b: cross
// distance, distance along from a, road length (metres) and the road's heading at the projection;
// false when the road cannot be read (the distances then stay 1000000).
bool nav_road_measure(std::uint16_t a, std::uint16_t b, std::uint32_t map_key, std::uint32_t road,
                      const utl_pos_sc *p, float *cross, float *along, float *len,
                      std::int32_t *heading);
// The point `metres` along the road of the leg from entry a to entry b (its start before the
// road, its end beyond it); false when the road cannot be read.
bool nav_road_point_along(std::uint16_t a, std::uint16_t b, std::uint32_t map_key,
                          std::uint32_t road, float metres, utl_pos_sc *out);
// The simulator's heading and speed along a road route, once per fix in GPS mode 2 (NAV main,
// route lock held): along the current road to its end, there onto the next road.
void nav_road_sim_steer();
// Places the vehicle on the list: the entry, or 1501 with d untouched.
std::uint16_t nav_road_locate(float *d);
// Default speed of a road speed class (m/s).
float nav_road_default_speed(std::uint8_t cls);
// Class and kind of a road (8 and 6 when they cannot be read).
void nav_road_class_of(std::uint32_t map_key, std::uint32_t road, std::uint8_t *cls,
                       std::uint8_t *kind);
// Road-route announcements and arrival, once per fix in road mode (NAV main, route lock held).
void nav_guid_road_checks();
void nav_guid_auto_times(float speed);
// Alarms and the approach checks of the modes other than road following (NAV main, each fix).
void nav_guid_direct_checks();
float nav_guid_prompt_dist(std::uint8_t cls, std::uint8_t kind, bool factor);
// Guidance settings: alarms (0 off course, 1 anchor, 2 accuracy) and alerts (0 destination, 1
// next turn); each setter stores the record.
bool nav_guid_get_alarm(std::uint8_t kind, float *value, std::uint8_t *on);
void nav_guid_set_alarm(std::uint8_t kind, float value, std::uint8_t on);
void nav_guid_get_alert(std::uint8_t kind, std::uint8_t *mode, float *distance,
                        std::uint32_t *time);
void nav_guid_set_alert(std::uint8_t kind, std::uint8_t mode, std::int32_t time, float distance);
std::uint32_t nav_guid_get_dest_time();
// Guidance queries on the live route.
// Mode 4 with the follow request ready.
bool nav_road_ready();
// Ordinal n's entry of the live list, 1501 none (route lock held).
std::uint16_t nav_road_entry_of_ord(std::uint16_t n);
// Heading, turn, distance and time to go of entry m of the live list; the first output becomes
// the distance back to the maneuver just passed when m is that one (route lock held).
void nav_road_entry_measure(std::uint16_t m, float *prev_dist, float *heading, float *turn,
                            float *distance, std::uint32_t *time);
// The road a maneuver of a list leads onto (route lock held by the caller for the live list).
bool nav_road_mnvr_road_of(const nav_mnvr_type *list, std::uint16_t count, std::uint16_t m,
                           nav_road_net_rec *out);
// Empties the cache of the roads maneuvers lead onto.
void nav_road_cache_clear();
// Whether the distance still to go along the current road is below half the off-route distance.
bool nav_road_is_closer();
// The road of the current leg (which 0) or, once it is near, of the next leg (which 1) for the
// matcher: its 22-bit reference and its maneuver type; false (0xFFFFFFFF, 0) when there is none.
bool nav_mmp_route_road(std::uint8_t which, std::uint32_t *road, std::uint8_t *cls);
std::uint16_t nav_road_live_cur_mnvr();
bool nav_road_live_mnvr_dist(std::uint16_t n, float *prev_dist, float *heading, float *turn,
                             float *distance, std::uint32_t *time);
std::uint16_t nav_road_live_via_to_mnvr(std::uint16_t n);
std::uint16_t nav_road_live_prev_via(std::uint16_t entry);
bool nav_road_is_routing();
bool nav_road_get_cur_road(std::uint8_t which, std::uint32_t *map_key, std::uint32_t *road);
// Route walks of the route lists (the stand-in's walks aside); the cache of the last saved route
// walked is flushed, and counts the routes it loaded.
void nav_rintf_own_begin(nav_rintf_hdl *hdl, std::uint8_t route);
std::uint8_t nav_rintf_own_walk(nav_rintf_hdl hdl, std::uint16_t tries, std::uint16_t count,
                                nav_rintf_req *reqs);
void nav_rintf_own_end(nav_rintf_hdl *hdl);
void nav_rintf_flush();
std::uint32_t nav_rintf_loads();
// A road point's key; false for any other via.
bool nav_road_point_key(std::uint16_t wpt, std::uint8_t key[16]);
// The shown entry after an entry, 1501 none (route lock held by the caller).
std::uint16_t nav_road_next_shown(std::uint16_t entry);
// Whether matching is on and, when the matched road is wanted, its map key and road reference.
bool mmp_matching_on();
std::uint8_t mmp_get_net_road(std::uint32_t *map_key, std::uint32_t *road);
// The partial-recalculation memory of the driver is forgotten.
void nav_calc_partial_reset();
// Road following on the road a partial recalculation joined the previous route at (map key and
// road reference of the matched road): the partial recalculations in a row start counting again.
void nav_calc_partial_check(std::uint32_t map_key, std::uint32_t road);

// The message of both navigation tasks: kind 0 hands over a point list.
struct nav_req_msg {
    std::uint8_t kind;
    std::uint8_t pad[3];
    tsk_mhndl handle;
};
static_assert(sizeof(nav_req_msg) == 8);
// Sends a point list to a task (which owns it from then on); without a task it is freed.
void nav_send_list(TCB *task, tsk_mhndl list);
// Takes the current task's messages up to the next point list, which replaces (and frees) the
// one in `held`; messages of other kinds are dropped. False when the queue ran empty first.
bool nav_receive_list(tsk_mhndl *held);
// Posts an engine event with a one-byte argument.
void nav_post_u8(vpm_evt_code code, std::uint8_t arg);
// Whether a point list starts at the vehicle's position (first point 0xFFFF).
bool nav_list_from_vehicle(tsk_mhndl list);
// Whether the fix is good enough to calculate from the vehicle: 2-D or better, and a position
// error under 3 m plus one metre for each 5-s retry already waited.
bool nav_fix_good_for_calc(std::uint32_t retries);

// "NAV_bkgd": background calculations (route previews).
void nav_bkgd_create(bool start);
void nav_bkgd_start();
void nav_bkgd_destroy();
void nav_bkgd_restart();
bool nav_bkgd_is_busy();
// Whether the calling task is being stopped (its calculation then ends at the next progress
// report).
bool nav_task_stopping();
void nav_rte_remove_via(std::uint8_t route, std::uint16_t via, std::uint16_t count,
                        const std::uint16_t *points);
void nav_rte_insert_via(std::uint16_t wpt, std::uint8_t route, std::uint16_t via,
                        std::uint16_t count, const std::uint16_t *points);

// Requests of this module besides those of nav.h.
void nav_rte_set_goto_pos(std::uint16_t wpt, const utl_pos_sc *origin);
void nav_rte_go_quiet(std::uint16_t wpt);
void nav_rte_follow_from_via(std::uint16_t via);
void nav_go_saved_rte(std::uint8_t route);
bool nav_rte_step_next();
bool nav_rte_step_prev();
std::uint8_t nav_calc_get_status();
bool nav_is_approaching();
bool nav_rte_road_pt_kind_shown(std::uint8_t type);

// Geometry of direct lists.
void nav_list_geometry(nav_mnvr_type *list, std::uint16_t count);

// Next-turn records.
void nav_turn_setup(const nav_mnvr_type *p1, const nav_mnvr_type *p2, const nav_mnvr_type *p3,
                    nav_turn_rec *out);
bool nav_turn_passed(const nav_turn_rec *rec, const nav_mnvr_type *cur, const utl_pos_radf *pos);
void nav_turn_update();

// Course, speed and arrival-time estimates.
void nav_course_full();
void nav_course_incr(const utl_pos_radf *pos, std::uint32_t tick);
void nav_velocity_words(float vel_east, float vel_north);
void nav_filter_update(const nav_fix_in *fix);
void nav_filter_reset(const nav_fix_in *fix, bool road_route);
void nav_steer_update(float speed, std::uint32_t tick);
// Seconds to the current target from the course (1e25 when the speed is not positive).
float nav_time_to_target(std::uint32_t now);
bool nav_entry_dist(std::uint16_t entry, std::uint32_t now, float *distance, std::uint32_t *time);
float nav_along_dist(std::uint16_t entry);

// Local offset in metres from a to b.
nav_dir nav_local_offset(const utl_pos_radf *a, const utl_pos_radf *b);
float nav_wrap_pi(float a);

// Seconds between two ticks (ticks are 1.0009775 ms).
inline float nav_tick_secs(std::uint32_t from, std::uint32_t to) {
    return static_cast<float>(to - from) * 0.0010009775f;
}
