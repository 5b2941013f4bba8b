// Map manager task "MPM main": the queue of pages waiting to be rendered, the requests that feed
// it, stopping and re-creating the task when a request must cut off work in progress, the page
// renderer, the module hooks and the reactions to changes of shown data.

#include "MPM/mpm_int.h"
#include "MPM/mpm_lbl.h"

#include "DBM/dbm.h"
#include "NAV/nav.h"
#include "SYS/sys.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"

#include <cmath>
#include <mutex>

namespace {

constexpr char kMpmMainFile[] = "MPM/mpm_main";
constexpr tsk_evnt_bits kBitStart = 0x10;
constexpr tsk_evnt_bits kBitRender = 0x200;
constexpr tsk_evnt_bits kBitSearch = 0x400;
constexpr std::uint8_t kPriority = 6;
constexpr std::uint8_t kSearchPriority = 4;
constexpr mpm_page_id kEmpty = 3;

// What "MPM main" is doing.
constexpr std::uint32_t kSearching = 1;
constexpr std::uint32_t kRendering = 2;
constexpr std::uint32_t kIdle = 3;

void mpm_main_task();

tsk_task_info g_info = {"MPM main", nullptr, nullptr, 0};
const tsk_task_desc g_desc = {&mpm_main_task, nullptr, nullptr, 0, 0, kPriority, 1, &g_info};

struct State {
    std::atomic<TCB *> task{nullptr};
    std::atomic<std::uint8_t> ready{0};
    std::atomic<std::uint32_t> activity{kIdle};
    mpm_page_id queue[3] = {kEmpty, kEmpty, kEmpty}; // under the queue lock
    std::atomic<std::uint8_t> display{0};
    std::atomic<float> last_render{0.0f};
    std::atomic<bool> up{false};
    tsk_sem queue_lock{};
    tsk_sem life_lock{};
    mpm_locks locks[MPM_PAGES]{};
    std::mutex view[MPM_PAGES];
};

State mpm_main_g;

// A page's record by id, or null; mpm_slot_done must follow a non-null answer.
mpm_page *page_of(mpm_page_id id, mpm_page_slot **slot) {
    *slot = mpm_get_page(id);
    return *slot ? mpm_slot_page(*slot) : nullptr;
}

void mpm_queue_add(mpm_page *p) {
    bool restart = false;
    tsk_sem_take(&mpm_main_g.queue_lock);
    const std::uint32_t activity = mpm_main_g.activity;
    if (activity == kSearching) {
        restart = true;
    } else if (activity == kRendering && mpm_main_g.queue[0] == p->id) {
        // The page being rendered: it is cut off and rendered again after the others.
        mpm_main_g.queue[0] = mpm_main_g.queue[1];
        mpm_main_g.queue[1] = mpm_main_g.queue[2];
        mpm_main_g.queue[2] = kEmpty;
        restart = true;
    }
    for (mpm_page_id &e : mpm_main_g.queue)
        if (e == p->id || e == kEmpty) {
            e = p->id;
            break;
        }
    // Queued before the task can see the entry, so that it renders rather than drops the page.
    p->state = MPM_QUEUED;
    tsk_sem_give(&mpm_main_g.queue_lock);
    if (restart) {
        mpm_main_create();
        // The stopped task may have finished the page meanwhile and marked it idle; while it
        // still waits in the queue it is queued. The new task waits for the caller's bit.
        tsk_sem_take(&mpm_main_g.queue_lock);
        for (mpm_page_id e : mpm_main_g.queue)
            if (e == p->id)
                p->state = MPM_QUEUED;
        tsk_sem_give(&mpm_main_g.queue_lock);
    }
}

// Drops the page just rendered from the head of the queue; a request may have moved it behind
// other pages meanwhile, and those must not be dropped unrendered.
void mpm_queue_pop(mpm_page_id rendered) {
    tsk_sem_take(&mpm_main_g.queue_lock);
    if (mpm_main_g.queue[0] == rendered) {
        mpm_main_g.queue[0] = mpm_main_g.queue[1];
        mpm_main_g.queue[1] = mpm_main_g.queue[2];
        mpm_main_g.queue[2] = kEmpty;
    }
    tsk_sem_give(&mpm_main_g.queue_lock);
}

mpm_page_id queue_head() {
    tsk_sem_take(&mpm_main_g.queue_lock);
    const mpm_page_id head = mpm_main_g.queue[0];
    tsk_sem_give(&mpm_main_g.queue_lock);
    return head;
}

void mpm_render_page(mpm_page_id id) {
    if (!mpm_main_g.display)
        return;
    // The page is looked up under the queue lock, under which a release unlinks it: its record
    // stays until the lock is given, and after that only the slot is compared (below).
    tsk_sem_take(&mpm_main_g.queue_lock);
    mpm_page_slot *slot = nullptr;
    mpm_page *p = page_of(id, &slot);
    if (!p) {
        tsk_sem_give(&mpm_main_g.queue_lock);
        return;
    }
    if (!p->active || p->state != MPM_QUEUED) {
        mpm_slot_done(slot);
        tsk_sem_give(&mpm_main_g.queue_lock);
        return;
    }
    const std::uint32_t start = tsk_get_tick();
    p->progress_tick = start;
    tsk_sem_give(&mpm_main_g.queue_lock);
    mpm_locks &l = mpm_main_g.locks[id];
    tsk_sem_take(&l.job);
    tsk_sem_take(&l.image);
    // Released meanwhile: the record is not this page's any more.
    if (mpm_get_page(id) != slot) {
        tsk_sem_give(&l.image);
        tsk_sem_give(&l.job);
        return;
    }

    mpm_ctx_reset(p);
    if (p->disp_orient != mpm_display_orient())
        mpm_page_orient_setup(p);

    p->hilite_leg = MPM_NO_IDX;
    p->state = MPM_RENDERING;
    p->release_req = 0;
    tsk_sem_take(&l.nearest);
    p->nrst[0].kind = MPM_ITEM_END;
    tsk_sem_give(&l.nearest);

    // Vehicle.
    mmp_pos_rec rec{};
    const std::uint8_t status = mmp_get_position(&rec, true);
    const bool on_road = rec.on_road && status == MMP_ON_DETAIL_ROAD;
    mpm_lbl_road(rec.on_road && (status == MMP_ON_DETAIL_ROAD || status == MMP_ON_BASE_ROAD),
                 rec.road_heading);
    // The vehicle's position and point and the image origin are set under the view lock: the
    // user-interface thread reads them without waiting for the render.
    mpm_view_lock(p);
    p->vehicle_pos = on_road ? rec.road : rec.fix;
    mpm_view_unlock(p);
    float heading = static_cast<float>((on_road ? rec.road_heading : rec.fix_heading) *
                                       3.1415926535898 / 2147483648.0);

    // Automatic north up. The position update reads the state without waiting for the render.
    const std::uint8_t zoom = mpm_prj_get(p).zoom;
    std::uint8_t rot_state = p->rot_state;
    if (!p->north_up_on)
        rot_state = 3;
    else if (zoom > p->north_up_limit && rot_state != 2 && p->orientation != 0)
        rot_state = 0;
    else if (zoom <= p->north_up_limit)
        rot_state = 1;
    mpm_view_lock(p);
    p->rot_state = rot_state;
    mpm_view_unlock(p);

    // Course up: the route's course points the way.
    if (p->orientation == 2 && !p->no_rotation && p->rot_state != 0) {
        const std::uint8_t kind = nav_get_rte_kind();
        float course = 0.0f;
        if ((p->route_kind_flag == 1 || (kind != 1 && kind != 2)) && nav_get_eta_info(3, &course) &&
            std::isfinite(course))
            heading = course;
    }

    utl_pos_sc centre{};
    mpm_render_setup(p, heading, &centre);

    mpm_lbl_setup(p);
    gfx_set_clip(&p->ctx, 0, 0, p->image_w, p->image_h);
    mpm_orient(p, &centre);
    const std::uint8_t map_status = mpm_build_map_list(p, &centre);
    mpm_view_lock(p);
    p->map_status = map_status;
    mpm_view_unlock(p);
    const mpm_prj prj = mpm_prj_get(p);
    mpm_view_lock(p);
    const utl_pos_sc view_centre = p->view_centre;
    mpm_view_unlock(p);
    gfx_point centre_pt{};
    mpm_prj_pt_rec(&prj, &view_centre, &centre_pt);
    gfx_point vehicle_pt{};
    mpm_prj_pt_rec(&prj, &p->vehicle_pos, &vehicle_pt);
    mpm_view_lock(p);
    p->vehicle_pt = vehicle_pt;
    mpm_view_unlock(p);
    mpm_prj_pt_rec(&prj, &p->second_pos, &p->second_pt);
    mpm_prj_pt_rec(&prj, &p->raw_pos, &p->raw_pt);
    if (p->nrst[0].kind != MPM_ITEM_END && p->nrst[0].kind != MPM_ITEM_EMPTY)
        mpm_prj_pt_rec(&prj, &p->nrst_label.pos, &p->nrst_label.screen);

    // Place the view in the image.
    const gfx_point keep = {static_cast<std::int16_t>(p->centre_pt.x - p->origin.x),
                            static_cast<std::int16_t>(p->centre_pt.y - p->origin.y)};
    gfx_point origin{};
    if (p->full_redraw) {
        origin = {static_cast<std::int16_t>(centre_pt.x - p->view.w / 2 + p->vehicle_offset.x),
                  static_cast<std::int16_t>(centre_pt.y - p->view.h / 2 + p->vehicle_offset.y)};
        p->full_redraw = 0;
    } else {
        origin = {static_cast<std::int16_t>(centre_pt.x - keep.x),
                  static_cast<std::int16_t>(centre_pt.y - keep.y)};
    }
    mpm_view_lock(p);
    p->centre_pt = centre_pt;
    p->origin = origin;
    mpm_view_unlock(p);

    p->pan_shift = 0;
    if (p->image_hndl)
        tsk_mem_lock(p->image_hndl);
    mpm_render(p);
    if (p->image_hndl)
        tsk_mem_check(p->image_hndl);

    p->drawn_view_pos = gfx_point{p->view.x, p->view.y};
    // The image now holds the view: the overlay may show it.
    p->image_valid = 1;
    p->fresh_image = 1;
    p->redraw_pending = 0;
    if (p->lock_policy == 1)
        tsk_sem_give(&l.image);
    mpm_main_g.last_render = static_cast<float>(tsk_get_tick() - start) / 1000.0f;
    p->state = MPM_IDLE;
    p->release_req = 0;
    p->lock_policy = 0;
    mpm_slot_done(slot);
    // Last: a page released (at the module's stop, or by its owner) waits for the job and then
    // frees the page and its slot.
    tsk_sem_give(&l.job);
    mpm_raise(36);
}

void mpm_main_task() {
    tsk_evnt_bits bits = tsk_evnt_take();
    for (;;) {
        if (bits & kBitStart) {
            mpm_page_slot *slot = nullptr;
            if (mpm_page *p = page_of(MPM_PAGE_MAIN, &slot)) {
                // The user-interface thread may be setting the page up meanwhile.
                tsk_sem_take(&mpm_main_g.locks[MPM_PAGE_MAIN].job);
                mpm_page_reset(p);
                tsk_sem_give(&mpm_main_g.locks[MPM_PAGE_MAIN].job);
                mpm_slot_done(slot);
            }
            mpm_main_g.ready = 1;
        }
        tsk_check_terminate();
        if (bits & kBitRender) {
            mpm_main_g.activity = kRendering;
            for (mpm_page_id id = queue_head(); id != kEmpty; id = queue_head()) {
                mpm_render_page(id);
                mpm_queue_pop(id);
            }
        }
        if (bits & kBitSearch) {
            mpm_main_g.activity = kSearching;
            TCB *me = tsk_get_current();
            tsk_set_priority(me, kSearchPriority);
            mpm_nrst_search();
            tsk_set_priority(me, kPriority);
        }
        mpm_main_g.activity = kIdle;
        bits = tsk_evnt_wait();
        if (bits == 0)
            return;
    }
}

// Unloads the maps of every page: the map set is about to change.
void unload_maps() {
    if (sys_gps_mode_get() == 3)
        return;
    mpm_main_g.display = 0;
    for (mpm_page_slot *s = mpm_slot_head(); s != nullptr; s = s->next) {
        mpm_page *p = mpm_slot_page(s);
        // Not while a render reads the map context.
        tsk_sem_take(&mpm_main_g.locks[p->id].job);
        p->map_count = 0;
        for (mpm_map_entry &e : p->map_list)
            e = {0xFF, MDB_NO_MAP};
        mpm_view_lock(p);
        p->base_map = p->shown_map = MDB_NO_MAP;
        mpm_view_unlock(p);
        p->checked_map = MDB_NO_MAP;
        if (p->map_ctx.key != 0)
            mdb_map_close(&p->map_ctx);
        tsk_sem_give(&mpm_main_g.locks[p->id].job);
        const mpm_page_id id = p->id;
        mpm_slot_done(s);
        mpm_request(0, id);
    }
}

void full_redraw(mpm_page *p) {
    p->full_redraw = 1;
    mpm_request(0, p->id);
}

// Waypoint change (code 30): whether the page must be rendered again.
bool wpt_needs_render(mpm_page *p, const mpm_wpt_change *c) {
    if (dbm_wpt_class(c->wpt) == 0) {
        std::uint16_t number = 0;
        dbm_wpt_call(&number, &c->wpt, 0, 0);
        std::uint8_t flags = 0;
        if (udb_wpt_get(27, number, &flags) == UDB_OK && !(flags & 0x10))
            return true;
    }
    const std::uint8_t route = p->route.fixed ? p->route.route : nav_get_rte_idx();
    if (udb_rte_find_via(c->wpt, route) != MPM_NO_IDX || (c->flags & 2))
        return true;
    if (p->cursor_item.kind == 0 && p->cursor_item.wpt == c->wpt) {
        mpm_centre_rec rec{0, 1, 0, 0, {}};
        mpm_view_lock(p);
        rec.dx = static_cast<std::int16_t>(p->centre_pt.x - p->origin.x);
        rec.dy = static_cast<std::int16_t>(p->centre_pt.y - p->origin.y);
        mpm_view_unlock(p);
        if (dbm_wpt_get(11, c->wpt, &rec.pos) && mpm_set_centre(&rec, p) == 2)
            return true;
    }
    return false;
}

// One page's reaction to an event code.
void event_one(std::uint8_t code, mpm_page *p, const void *arg) {
    switch (code) {
    case 0:
        if (!p->route.fixed) {
            p->full_redraw = 1;
            mpm_route_event(p);
            mpm_request(0, p->id);
        }
        break;
    case 1:
    case 5:
    case 8:
    case 9:
    case 10:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19:
    case 20:
    case 22:
    case 25:
    case 27:
    case 31:
    case 32:
        full_redraw(p);
        break;
    case 2:
        if (!p->route.fixed)
            full_redraw(p);
        break;
    case 6:
    case 18:
        mpm_request(0, p->id);
        break;
    case 11:
        p->image_valid = 0;
        mpm_page_orient_setup(p);
        p->heading_shown = 0xFFFF;
        full_redraw(p);
        break;
    case 12:
    case 28:
        mpm_scales_update(mpm_distance_unit(), p);
        full_redraw(p);
        break;
    case 21:
        if (!mpm_is_wpt_view(p))
            full_redraw(p);
        break;
    case 23:
        p->track_drawing = 0;
        break;
    case 24:
        p->track_drawing = 1;
        break;
    case 26: {
        const auto *c = static_cast<const mpm_trk_change *>(arg);
        if (!c)
            break;
        std::uint8_t flags = 0;
        if (udb_trk_get_hdr(UDB_TRK_FLAGS, c->track, &flags) == UDB_OK && flags != 0 &&
            c->track != p->sel_track && !(c->flags & 2)) {
            mpm_draw_track(p, c->track, 0);
            mpm_raise(37);
        } else {
            full_redraw(p);
        }
        break;
    }
    case 29: {
        const auto *wpt = static_cast<const std::uint16_t *>(arg);
        if (!wpt)
            break;
        // The point is drawn with the page's context, which a render running meanwhile uses
        // too (it gives the image up before its pass ends): then the page is drawn again.
        mpm_locks &l = mpm_main_g.locks[p->id];
        if (!tsk_sem_try(&l.job)) {
            full_redraw(p);
            break;
        }
        tsk_sem_take(&l.image);
        const mpm_cursor_item pt{0, *wpt, {}};
        mpm_upt_draw(p, &pt, 8);
        tsk_sem_give(&l.image);
        tsk_sem_give(&l.job);
        mpm_raise(37);
        break;
    }
    case 30: {
        const auto *c = static_cast<const mpm_wpt_change *>(arg);
        if (!c)
            break;
        if (wpt_needs_render(p, c))
            full_redraw(p);
        else
            mpm_raise(37);
        break;
    }
    default: // 3, 4 (handled once for every page), 7, 17: nothing on the page itself
        break;
    }
}

} // namespace

bool mpm_job_take(mpm_page *p, bool may_cut) {
    mpm_locks &l = mpm_main_g.locks[p->id < MPM_PAGES ? p->id : 0];
    if (tsk_sem_try(&l.job))
        return false;
    // "MPM main" itself (reacting to an event it raised) never stops itself.
    tsk_sem_take(&mpm_main_g.queue_lock);
    const bool cut = may_cut && mpm_main_g.activity == kRendering && mpm_main_g.queue[0] == p->id &&
                     tsk_get_current() != mpm_main_g.task;
    tsk_sem_give(&mpm_main_g.queue_lock);
    // The stopped task gives the lock back as it ends; the page stays at the head of the queue.
    if (cut)
        mpm_main_create();
    tsk_sem_take(&l.job);
    return cut;
}

tsk_sem *mpm_queue_lock() {
    return &mpm_main_g.queue_lock;
}

mpm_locks *mpm_page_locks(mpm_page_id id) {
    return &mpm_main_g.locks[id < MPM_PAGES ? id : 0];
}

void mpm_view_lock(const mpm_page *p) {
    mpm_main_g.view[p->id < MPM_PAGES ? p->id : 0].lock();
}

void mpm_view_unlock(const mpm_page *p) {
    mpm_main_g.view[p->id < MPM_PAGES ? p->id : 0].unlock();
}

bool mpm_main_ready() {
    return mpm_main_g.ready != 0;
}

bool mpm_main_idle() {
    return mpm_main_g.activity == kIdle && queue_head() == kEmpty;
}

bool mpm_display_enabled() {
    return mpm_main_g.display != 0;
}

float mpm_last_render_time() {
    return mpm_main_g.last_render;
}

void mpm_last_render_time_set(float seconds) {
    mpm_main_g.last_render = seconds;
}

void mpm_raise(std::uint16_t code) {
    vpm_event(code);
}

void mpm_main_wake(tsk_evnt_bits bits) {
    if (TCB *t = mpm_main_g.task)
        tsk_evnt_set(t, bits);
}

void mpm_main_create() {
    // Never stop the task before it has handled its first start.
    while (!mpm_main_g.ready)
        tsk_sleep(20);
    tsk_sem_take(&mpm_main_g.life_lock);
    // Once the module is stopped no request brings the task back: the pages and maps it would
    // render go with the module, and the program's end closes the map images after it.
    if (mpm_main_g.up) {
        if (TCB *old = mpm_main_g.task.exchange(nullptr))
            tsk_kill(old);
        mpm_main_g.task = tsk_create(&g_desc);
    }
    tsk_sem_give(&mpm_main_g.life_lock);
}

void mpm_main_kill() {
    tsk_sem_take(&mpm_main_g.life_lock);
    if (TCB *old = mpm_main_g.task.exchange(nullptr))
        tsk_kill(old);
    tsk_sem_give(&mpm_main_g.life_lock);
}

void mpm_main_init() {
    tsk_sem_create(&mpm_main_g.queue_lock);
    tsk_sem_create(&mpm_main_g.life_lock);
    for (mpm_locks &l : mpm_main_g.locks) {
        tsk_sem_create(&l.job);
        tsk_sem_create(&l.image);
        tsk_sem_create(&l.snap);
        tsk_sem_create(&l.overlay);
        tsk_sem_create(&l.nearest);
    }
    for (mpm_page_id &e : mpm_main_g.queue)
        e = kEmpty;
    mpm_main_g.activity = kIdle;
    mpm_main_g.ready = 0;
    mpm_main_g.task = tsk_create(&g_desc);
}

void mpm_request(std::uint8_t kind, mpm_page_id page) {
    if (page >= MPM_PAGES)
        tsk_assert_fail(kMpmMainFile, __LINE__);
    mpm_page_slot *slot = nullptr;
    mpm_page *p = page_of(page, &slot);
    if (!p)
        return;
    if (p->state == MPM_STOPPED) {
        mpm_slot_done(slot);
        return;
    }
    if (kind == 0) {
        mpm_queue_add(p);
        mpm_main_wake(kBitRender);
    } else if (kind == 1) {
        tsk_evnt_bits bits = kBitSearch;
        // The state and the pending flag change under the queue lock, as the task's choice of
        // the page to search does (mpm_search_claim).
        tsk_sem_take(&mpm_main_g.queue_lock);
        const std::uint8_t state = p->state;
        if (state == MPM_IDLE || state == MPM_SEARCH_SKIPPED)
            p->state = MPM_SEARCHING;
        else
            p->search_pending = 1;
        tsk_sem_give(&mpm_main_g.queue_lock);
        if (state == MPM_SEARCHING) {
            mpm_main_create();
            // A render request may have reached the stopped task just before it went.
            if (queue_head() != kEmpty)
                bits |= kBitRender;
        }
        mpm_main_wake(bits);
    }
    mpm_slot_done(slot);
}

bool mpm_search_claim(mpm_page *p) {
    tsk_sem_take(&mpm_main_g.queue_lock);
    const std::uint8_t state = p->state;
    const bool take =
        state == MPM_SEARCHING ||
        ((state == MPM_IDLE || state == MPM_SEARCH_SKIPPED) && p->search_pending != 0);
    if (take) {
        p->search_pending = 0;
        p->state = MPM_SEARCHING;
    }
    tsk_sem_give(&mpm_main_g.queue_lock);
    return take;
}

void mpm_redraw_page(std::uint8_t kind, mpm_page_id page) {
    auto set_state = [page](std::uint8_t state) {
        for (mpm_page_slot *s = mpm_slot_head(); s != nullptr; s = s->next)
            if (page == MPM_PAGE_ALL || s->id == page) {
                mpm_slot_page(s)->state = state;
                mpm_slot_done(s);
            }
    };
    if (kind == 0) {
        set_state(MPM_IDLE);
        mpm_request(0, page == MPM_PAGE_ALL ? MPM_PAGE_MAIN : page);
    } else if (kind == 1) {
        set_state(MPM_STOPPED);
        if (mpm_main_g.ready)
            mpm_main_create();
        set_state(MPM_STOPPED);
    } else if (kind == 2) {
        // Only an idle page: one queued or being rendered goes on as it is.
        tsk_sem_take(&mpm_main_g.queue_lock);
        for (mpm_page_slot *s = mpm_slot_head(); s != nullptr; s = s->next)
            if (page == MPM_PAGE_ALL || s->id == page) {
                mpm_page *p = mpm_slot_page(s);
                if (p->state == MPM_IDLE)
                    p->state = MPM_STOPPED;
                mpm_slot_done(s);
            }
        tsk_sem_give(&mpm_main_g.queue_lock);
    }
}

void mpm_redraw(std::uint8_t kind) {
    mpm_redraw_page(kind, MPM_PAGE_ALL);
}

std::uint8_t mpm_event(std::uint8_t code, mpm_page_id page, const void *arg) {
    if (code == 7)
        mpm_main_g.display = 0;
    else if (code == 6)
        mpm_main_g.display = 1;
    bool found = false;
    bool unloaded = false;
    for (mpm_page_slot *s = mpm_slot_head(); s != nullptr; s = s->next) {
        if (page != MPM_PAGE_ALL && s->id != page)
            continue;
        mpm_page *p = mpm_slot_page(s);
        const bool active = p->active != 0;
        if (active) {
            found = true;
            if ((code == 3 || code == 4) && !unloaded) {
                unloaded = true;
                mpm_slot_done(s);
                unload_maps();
                continue;
            }
            // Reactions that change or draw on what a render reads wait for the page's job lock;
            // those that ask for a new picture anyway cut off a render of the page in progress.
            const bool job =
                code == 0 || code == 11 || code == 12 || code == 26 || code == 28 || code == 30;
            const bool cut = job && mpm_job_take(p, code != 26 && code != 30);
            event_one(code, p, arg);
            if (job)
                tsk_sem_give(&mpm_main_g.locks[p->id].job);
            if (cut)
                mpm_request(0, p->id);
        }
        mpm_slot_done(s);
    }
    if (code == 6 || code == 7)
        return MPM_OK;
    if (!found)
        return MPM_NONE;
    return code == 11 ? 1 : MPM_OK;
}

void mpm_init() {
    mpm_slots_init();
    mpm_cfg_defaults_init();
    mpm_page_slot *slot = mpm_get_page(MPM_PAGE_MAIN);
    mpm_page *p = mpm_slot_page(slot);
    mpm_cfg_load(p);
    mpm_main_init();
    mpm_lbl_init();
    mpm_route_cache_init();
    mpm_main_g.display = 0;
    mpm_page_setup(p, nullptr, 0, 0);
    mpm_main_g.up = true;
}

void mpm_start() {
    mpm_main_wake(kBitStart);
}

void mpm_stop() {
    if (!mpm_main_g.up.exchange(false))
        return;
    // Attached pages that are still there go with the module.
    for (mpm_page_id id = 1; id < MPM_PAGES; ++id)
        mpm_page_release(id, 1);
    mpm_main_kill();
    if (mpm_page_slot *slot = mpm_get_page(MPM_PAGE_MAIN)) {
        mpm_page *p = mpm_slot_page(slot);
        mpm_cfg_save(p);
        gfx_buf_destroy(&p->image, &p->image_hndl);
        mpm_north_free(p);
        mpm_pan_snap_free(p);
        if (p->map_ctx.key != 0)
            mdb_map_close(&p->map_ctx);
    }
    mpm_slots_term();
}

void mpm_save() {
    if (!mpm_main_g.up)
        return;
    mpm_page_slot *slot = mpm_get_page(MPM_PAGE_MAIN);
    if (!slot)
        return;
    tsk_sem_take(&mpm_main_g.locks[MPM_PAGE_MAIN].job);
    mpm_cfg_save(mpm_slot_page(slot));
    tsk_sem_give(&mpm_main_g.locks[MPM_PAGE_MAIN].job);
}
