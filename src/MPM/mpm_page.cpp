// Map pages: the three page slots, attaching, setting up, resetting and releasing a page, and the
// two setting tables through which the rest of the program changes and reads a page.

#include "MPM/mpm_int.h"

#include "NAV/nav.h"

#include <algorithm>
#include <new>

namespace {

// Slot and static record with the same index belong together: a page attached without allocation
// in g_slots[2] uses g_static[2]. Attached slots form a list through next, in order of attachment
// and not of index.
mpm_page_slot g_slots[MPM_PAGES];
mpm_page g_static[MPM_PAGES];
std::atomic<mpm_page_slot *> g_head{nullptr};

// Marks a slot that holds no page. It must stay outside the valid page ids: mpm_page_attach
// refuses ids from MPM_PAGES up, so no page can be attached under it.
constexpr mpm_page_id kFree = 3;

// A page being attached is already linked but still carries kFree, so a search for its id gives
// null until mpm_page_attach stores the id.
mpm_page_slot *find_slot(mpm_page_id id) {
    for (mpm_page_slot *s = g_head; s != nullptr; s = s->next)
        if (s->id == id)
            return s;
    return nullptr;
}

// The first slot ever taken heads the list; later pages take a free slot among 1 and 2.
mpm_page_slot *slot_alloc() {
    mpm_page_slot *slot = nullptr;
    if (g_head == nullptr) {
        slot = &g_slots[0];
    } else {
        // Slot 0 is left out on purpose, since it belongs to the page that starts the list. With
        // both others taken the result is null and the list stays as it was.
        for (unsigned i = 1; i < MPM_PAGES && !slot; ++i)
            if (g_slots[i].id == kFree)
                slot = &g_slots[i];
        if (!slot)
            return nullptr;
    }
    // Cleared before the slot is linked, so that a walk reaching the new slot finds the end of the
    // list there. The slot goes out with its id still kFree; the caller sets it.
    slot->next = nullptr;
    if (g_head == nullptr) {
        g_head = slot;
    } else {
        mpm_page_slot *tail = g_head;
        while (tail->next)
            tail = tail->next.load();
        tail->next = slot;
    }
    return slot;
}

// Walks over the links and not the slots, so the head and a middle slot are removed by the same
// assignment: with 0, 1, 2 in the list, removing 1 makes the next of slot 0 point to slot 2. The
// id becomes kFree last, when the slot is already out of the list.
void slot_unlink(mpm_page_slot *slot) {
    for (std::atomic<mpm_page_slot *> *s = &g_head; *s != nullptr; s = &(*s).load()->next)
        if (*s == slot) {
            *s = slot->next.load();
            break;
        }
    slot->next = nullptr;
    slot->id = kFree;
}

// The main page's view and settings. A render of the main page sets some of them (the feature
// words among others): they are copied under its job lock.
void take_from_main(mpm_page *p, const mpm_page *m) {
    // Needs the main page's job lock free, as it takes it here. The projection goes through a
    // local copy so that the view locks of the two pages are not held together.
    mpm_locks *l = mpm_page_locks(m->id);
    tsk_sem_take(&l->job);
    mpm_view_lock(m);
    const mpm_prj view = m->prj;
    mpm_view_unlock(m);
    mpm_view_lock(p);
    p->prj = view;
    mpm_view_unlock(p);
    p->orientation = m->orientation;
    p->detail = m->detail;
    p->auto_zoom = m->auto_zoom;
    p->az_lower = m->az_lower;
    p->az_upper = m->az_upper;
    p->kept = m->kept;
    p->labels_on = m->labels_on;
    p->compass_style = m->compass_style;
    p->route_kind_flag = m->route_kind_flag;
    p->vehicle_symbol = m->vehicle_symbol;
    p->colour_mode = m->colour_mode;
    p->accuracy_circle = m->accuracy_circle;
    p->heading_line = m->heading_line;
    p->depth_limit = m->depth_limit;
    p->track_len = m->track_len;
    p->north_up_limit = m->north_up_limit;
    p->north_up_on = m->north_up_on;
    p->feat[0] = m->feat[0];
    p->feat[1] = m->feat[1];
    tsk_sem_give(&l->job);
    p->label_mode = 0;
}

// What one setting asked for besides its own work.
struct Effects {
    // Filled in by set_one while the job lock is held and acted on by mpm_set after that lock is
    // given. One record serves a whole mpm_set call, so with MPM_PAGE_ALL its flags add up over
    // the pages.
    bool redraw = false;
    bool overlay = false;
    bool event37 = false;
};

// The zoom changed by a setting: what every zoom setting does after it.
void zoom_changed(mpm_page *p, Effects &fx) {
    // Runs after the new zoom is in the projection. manual_hold stays set until MPM_SET_AUTO_ZOOM
    // clears it. The snapshot is freed through the locking variant, because the zoom settings do
    // not hold the snap lock.
    p->image_valid = 0;
    p->manual_hold = 1;
    p->moved2 = 1;
    mpm_follow_update(p, 0);
    mpm_pan_snap_free_locked(p);
    p->full_redraw = 1;
    fx.redraw = true;
}

// A table entry setting (36 zoom limits, 40 text sizes): `last` is the last entry a caller sets,
// `reset` the index that resets the whole table.
void set_table_entry(std::uint8_t *table, const std::uint8_t *dflt, unsigned size, unsigned last,
                     unsigned reset, mpm_table_entry *e, mpm_page *p, Effects &fx) {
    // For the zoom limits, indices 0 to 49 set one entry, 50 restores the whole table, and others
    // are ignored. With use_default the default is also written back to the caller's record. An
    // entry that keeps its value asks for no redraw, while a reset asks for one without comparing.
    if (e->index <= last) {
        if (e->use_default)
            e->value = dflt[e->index];
        if (table[e->index] != e->value) {
            table[e->index] = e->value;
            p->redraw_pending = 1;
            fx.redraw = true;
        }
    } else if (e->index == reset) {
        std::copy(dflt, dflt + size, table);
        p->redraw_pending = 1;
        fx.redraw = true;
    }
}

// Reads reach further than writes: the zoom limits are readable up to index 51 but set singly only
// up to 49, the text sizes up to 32 against 30. An index past the last one gives 1.
void get_table_entry(const std::uint8_t *table, const std::uint8_t *dflt, unsigned last,
                     mpm_table_entry *e) {
    if (e->index <= last)
        e->value = e->use_default ? dflt[e->index] : table[e->index];
    else
        e->value = 1;
}

// A cursor or guidance item that changed: a waypoint view shows another waypoint.
void item_changed(mpm_page *p, mpm_cursor_item &item, const mpm_cursor_item &to, Effects &fx) {
    // Compared before the item is overwritten. Outside a waypoint view, or with the same waypoint,
    // listeners only get event 37; otherwise a render is requested as well.
    const bool other_wpt = item.wpt != to.wpt;
    item = to;
    if (mpm_is_wpt_view(p) && other_wpt)
        fx.redraw = true;
    else
        fx.event37 = true;
}

// Applies one setting to one page. The result says whether the id is known, not whether something
// changed. For ids that needs_job accepts, the caller already holds the page's job lock, so no
// case here may take it; data has been checked for null where it is used.
bool set_one(std::uint8_t id, mpm_page *p, void *data, Effects &fx) {
    mpm_locks *l = mpm_page_locks(p->id);
    switch (id) {
    case MPM_SET_POS_UPDATE: {
        if (p->pan_shift)
            return true;
        // The result grades the update: 0 for nothing to show, 2 for a new picture, anything else
        // for the overlay alone. fresh_image is tested last and cleared only if the tests before
        // it fail; otherwise it stays set for a later update.
        const std::uint8_t r = mpm_follow_update(p, 0);
        // A finished render is shown once even when nothing on the overlay moved.
        if (r != 0 || p->lock_policy == 2 || p->fresh_image.exchange(0) != 0) {
            // Steps through 0, 1, 2, 3 and back to 0, once for each update that draws the overlay.
            p->blink = static_cast<std::uint8_t>((p->blink + 1) % 4);
            fx.overlay = true;
        }
        if (r == 2)
            fx.redraw = true;
        return true;
    }
    case MPM_SET_VIEW_RECT: {
        const auto *r = static_cast<const gfx_rect *>(data);
        // The new rectangle must be in place before the radii, the margins and the follow update
        // are worked out again. The old image no longer counts as valid, so both a render and an
        // overlay are asked for.
        p->view = p->req_view = *r;
        mpm_radii_update(p);
        mpm_cursor_margins(p);
        p->moved1 = 1;
        p->moved2 = p->fixed_view.load();
        mpm_follow_update(p, 0);
        p->image_valid = 0;
        p->redraw_pending = 1;
        p->release_req = 1;
        fx.redraw = fx.overlay = true;
        return true;
    }
    case MPM_SET_FIT_RECT:
        mpm_fit_rect(static_cast<const mdb_rect *>(data), p);
        fx.redraw = true;
        return true;
    case MPM_SET_CURSOR_AT: {
        // The pointer is chosen only on the change from following to a fixed view. A bitmap set
        // earlier by MPM_SET_CURSOR_MODE is therefore kept while the view stays fixed.
        if (!p->fixed_view)
            p->cursor_bmp = MPM_CURSOR_POINTER;
        p->fixed_view = 1;
        mpm_cursor_item_clear(p);
        // Noted before the centring call, so that the test below goes by the state in which the
        // request came in. A drag in progress forces a new picture even if the call does not
        // return 2.
        const bool dragging = p->pan_drag != 0;
        const std::uint8_t r = mpm_centre_at_point(*static_cast<const gfx_point *>(data), p);
        fx.overlay = true;
        if (dragging || r == 2) {
            fx.redraw = true;
            p->redraw_pending = 1;
        }
        return true;
    }
    case MPM_SET_CENTRE: {
        auto *rec = static_cast<mpm_centre_rec *>(data);
        mpm_cursor_item_clear(p);
        // With use_position zero the centre simply returns to the vehicle and this 1 stands: event
        // 37 is raised but no render is requested. Otherwise mpm_set_centre decides, and 2 brings
        // a redraw.
        std::uint8_t r = 1;
        if (rec->use_position == 0) {
            mpm_view_lock(p);
            p->centre_pt = p->vehicle_pt;
            mpm_view_unlock(p);
        } else {
            r = mpm_set_centre(rec, p);
        }
        p->pan_drag = 0;
        fx.event37 = true;
        if (r == 2)
            fx.redraw = true;
        return true;
    }
    case MPM_SET_ATTACH: {
        const auto *a = static_cast<const mpm_attach_rec *>(data);
        p->cursor_bmp = a->cursor_bitmap;
        p->view = p->req_view = a->view;
        p->target = a->target;
        p->vehicle_offset = {0, 0};
        p->insets = {};
        mpm_cursor_margins(p);
        mpm_radii_update(p);
        // The image must cover the view plus its margin, rounded down to an even number. A view
        // 301 wide with a margin of 20 gives 321, so 320 is needed: an image of 320 is kept, one
        // of 318 is dropped and drawn again.
        if (p->image_w < ((p->view.w + p->image_margin) & ~1) ||
            p->image_h < ((p->view.h + p->image_margin) & ~1)) {
            p->image_valid = 0;
            fx.redraw = true;
        }
        // The drag flag and the snapshot change under one hold of the snap lock, so that nobody
        // holding it sees one without the other. The plain mpm_pan_snap_free is used because the
        // lock is already held.
        tsk_sem_take(&l->snap);
        p->pan_drag = 0;
        mpm_pan_snap_free(p);
        tsk_sem_give(&l->snap);
        p->release_req = 1;
        return true;
    }
    case MPM_SET_PAN_DRAG:
        // Only the overlay is asked for, so a drag moves on without a render per step. The cursor
        // item is cleared after the snap lock is given, which keeps the snap and nearest locks
        // from nesting.
        tsk_sem_take(&l->snap);
        p->pan_drag = 1;
        p->image_valid = 1;
        tsk_sem_give(&l->snap);
        mpm_cursor_item_clear(p);
        p->pan_point = *static_cast<const gfx_point *>(data);
        fx.overlay = true;
        return true;
    case MPM_SET_PAN_RELEASE:
        tsk_sem_take(&l->snap);
        // The last point is stored and the snapshot taken while pan_drag is still set; both fields
        // are cleared only afterwards. Clearing them first would leave the snapshot without the
        // end point of the drag. The render then requested replaces the shifted picture.
        p->pan_point = *static_cast<const gfx_point *>(data);
        mpm_pan_snap_take(p);
        p->pan_drag = 0;
        p->pan_point = {0, 0};
        tsk_sem_give(&l->snap);
        fx.redraw = true;
        return true;
    case MPM_SET_FOLLOW: {
        mpm_pan_snap_free_locked(p);
        std::uint8_t r = 0;
        // A page that already follows the vehicle only loses its snapshot and drag flag; r stays 0
        // and nothing is redrawn. The follow update runs before fixed_view is cleared, and this is
        // the one place that passes it 1.
        if (p->fixed_view) {
            mpm_cursor_item_clear(p);
            r = mpm_follow_update(p, 1);
            p->fixed_view = 0;
            p->full_redraw = 1;
            // The image shows where the view was put, not the vehicle: the page is drawn anew
            // around the vehicle.
            r = 2;
        }
        p->pan_drag = 0;
        if (r == 2)
            fx.redraw = true;
        return true;
    }
    case MPM_SET_CURSOR_MODE: {
        // The record works both ways: it brings the cursor bitmap and takes back the view centre,
        // read under the view lock so that its parts belong together.
        auto *rec = static_cast<mpm_cursor_mode_rec *>(data);
        p->cursor_bmp = rec->cursor_bitmap;
        mpm_cursor_margins(p);
        p->fixed_view = 1;
        p->pan_drag = 0;
        mpm_view_lock(p);
        rec->centre = p->view_centre;
        mpm_view_unlock(p);
        return true;
    }
    case MPM_SET_CALC_BEGIN:
    case MPM_SET_CALC_END:
        return true;
    case MPM_SET_NEAREST:
        mpm_request(1, p->id);
        return true;
    case MPM_SET_AUTO_ZOOM:
        p->auto_zoom = *static_cast<const std::uint8_t *>(data);
        // Lifts the hold that zoom_changed sets, before the follow update runs with the new
        // setting.
        p->manual_hold = 0;
        if (mpm_follow_update(p, 0) == 2)
            fx.redraw = true;
        return true;
    case MPM_SET_HEADING_LINE:
        p->heading_line = *static_cast<const mpm_heading_line *>(data);
        return true;
    case MPM_SET_COLOR_MODE: {
        // Any value other than 1 counts as 0, so the comparison and the stored mode only deal with
        // these two.
        const std::uint8_t mode = *static_cast<const std::uint8_t *>(data) == 1 ? 1 : 0;
        if (mode != p->colour_mode) {
            p->colour_mode = mode;
            fx.redraw = true;
        }
        return true;
    }
    case MPM_SET_CURSOR_ITEM:
        item_changed(p, p->cursor_item, *static_cast<const mpm_cursor_item *>(data), fx);
        return true;
    case MPM_SET_GUIDANCE_ITEM:
        item_changed(p, p->guidance_item, *static_cast<const mpm_cursor_item *>(data), fx);
        return true;
    case MPM_SET_VEHICLE_OFFSET:
        p->vehicle_offset = *static_cast<const gfx_point *>(data);
        return true;
    case MPM_SET_DETAIL: {
        auto *rec = static_cast<mpm_detail_rec *>(data);
        // The limited value goes back into the caller's record: a request for 5 stores 2 and
        // returns 2, and one for -7 gives -2.
        rec->value = std::clamp<std::int8_t>(rec->value, -2, 2);
        if (rec->value != p->detail) {
            p->detail = rec->value;
            p->redraw_pending = 1;
            fx.redraw = true;
        }
        return true;
    }
    case MPM_SET_ZOOM_LIMIT:
        set_table_entry(p->zoom_limits, mpm_default_zoom_limits(), MPM_ZOOM_LIMITS, 49, 50,
                        static_cast<mpm_table_entry *>(data), p, fx);
        return true;
    case MPM_SET_TEXT_SIZE:
        set_table_entry(p->text_sizes, mpm_default_text_sizes(), MPM_TEXT_SIZES, 30, 31,
                        static_cast<mpm_table_entry *>(data), p, fx);
        return true;
    case MPM_SET_ORIENTATION: {
        const std::uint8_t o = *static_cast<const std::uint8_t *>(data);
        // A request that fails one of these conditions is dropped without an error: the caller
        // still gets MPM_OK. MPM_GET_ORIENTATION tells which orientation is in force.
        if (o <= 2 && !p->no_rotation && p->rot_state != 0 && !mpm_is_wpt_view(p) &&
            o != p->orientation) {
            p->orientation = o;
            mpm_radii_update(p);
            p->full_redraw = 1;
            fx.redraw = true;
        }
        return true;
    }
    case MPM_SET_NO_ROTATION: {
        const std::uint8_t v = *static_cast<const std::uint8_t *>(data);
        if (v != p->no_rotation) {
            p->no_rotation = v;
            // With orientation 0 the flag is only stored; the radii and the picture are left as
            // they are.
            if (p->orientation != 0) {
                mpm_radii_update(p);
                p->full_redraw = 1;
                fx.redraw = true;
            }
        }
        return true;
    }
    case MPM_SET_EXACT_CENTRE:
        p->exact_centre = *static_cast<const std::uint8_t *>(data);
        return true;
    case MPM_SET_WPT_VIEW:
        p->wpt_view = *static_cast<const mpm_wpt_view *>(data);
        if (p->wpt_view.wpt != p->hidden_via) {
            p->hidden_via = p->wpt_view.wpt;
            fx.redraw = true;
        }
        return true;
    case MPM_SET_ROUTE: {
        const auto *sel = static_cast<const mpm_route_sel *>(data);
        // Without a fixed selection the route index is looked up at this moment, and that
        // looked-up index is what gets compared and stored. A change of option alone is stored
        // without a redraw.
        const mpm_route_sel now = {sel->fixed, sel->fixed ? sel->route : nav_get_rte_idx(),
                                   sel->option};
        const bool changed = now.fixed != p->route.fixed || now.route != p->route.route;
        p->route = now;
        if (changed && !mpm_is_wpt_view(p))
            fx.redraw = true;
        return true;
    }
    case MPM_SET_INSETS:
        p->insets = *static_cast<const mpm_insets *>(data);
        mpm_radii_update(p);
        return true;
    case MPM_SET_ZOOM: {
        const std::uint8_t z = *static_cast<const std::uint8_t *>(data);
        // The same zoom again leaves the image and manual_hold alone. The view lock is given
        // before mpm_zoom_step, which gets 0 here, against 1 for a step in and 2 for a step out.
        if (z != mpm_prj_get(p).zoom) {
            p->image_valid = 0;
            mpm_view_lock(p);
            p->prj.zoom = z;
            mpm_view_unlock(p);
            mpm_zoom_step(0, p);
            zoom_changed(p, fx);
        }
        return true;
    }
    case MPM_SET_ZOOM_BOX:
        if (mpm_zoom_box(p, static_cast<const gfx_rect *>(data))) {
            zoom_changed(p, fx);
            p->redraw_pending = 1;
            fx.overlay = true;
        }
        // The drag ends even when the box led to no zoom change.
        p->pan_drag = 0;
        return true;
    case MPM_SET_ZOOM_IN:
    case MPM_SET_ZOOM_OUT:
        // The data byte is output only. It receives the zoom in force after the call, including
        // when no step was possible.
        if (mpm_zoom_step(id == MPM_SET_ZOOM_IN ? 1 : 2, p)) {
            zoom_changed(p, fx);
            p->redraw_pending = 1;
            fx.overlay = true;
        }
        *static_cast<std::uint8_t *>(data) = mpm_prj_get(p).zoom;
        return true;
    default:
        return false;
    }
}

// Ids that work without a data record.
bool needs_no_data(std::uint8_t id) {
    // These are the five ids for which set_one does not touch data. The two zoom steps are missing
    // here because they write the resulting zoom through it.
    return id == MPM_SET_POS_UPDATE || id == MPM_SET_FOLLOW || id == MPM_SET_CALC_BEGIN ||
           id == MPM_SET_CALC_END || id == MPM_SET_NEAREST;
}

// Settings that change what a render or a nearest search reads are applied between them, under the
// page's job lock. The position update never waits (it does its share under the lock when it is
// free); the others here touch nothing that a render reads.
bool needs_job(std::uint8_t id) {
    return id != MPM_SET_POS_UPDATE && id != MPM_SET_CALC_BEGIN && id != MPM_SET_CALC_END &&
           id != MPM_SET_NEAREST;
}

// Whether a setting gives the page the value it already has (read without the job lock: a render
// does not change these).
bool unchanged(std::uint8_t id, const mpm_page *p, const void *data) {
    // Only the rotation flag is compared. Other settings that repeat their value, such as the
    // detail, still cut off the render, and mpm_set then requests it again.
    switch (id) {
    case MPM_SET_NO_ROTATION:
        return *static_cast<const std::uint8_t *>(data) == p->no_rotation;
    default:
        return false;
    }
}

// Settings that ask for a new picture (or start a drag) cut off a render of their page in progress
// rather than wait for it; the others wait.
bool cuts_render(std::uint8_t id) {
    switch (id) {
    // The first five of these do not ask for a redraw in set_one; the two item settings do so only
    // in a waypoint view with another waypoint. A new setting that rarely needs a new picture
    // belongs in this list.
    case MPM_SET_HEADING_LINE:
    case MPM_SET_VEHICLE_OFFSET:
    case MPM_SET_EXACT_CENTRE:
    case MPM_SET_INSETS:
    case MPM_SET_CURSOR_MODE:
    case MPM_SET_CURSOR_ITEM:
    case MPM_SET_GUIDANCE_ITEM:
        return false;
    // Unknown ids end up here too. set_one then returns false, and mpm_set requests the cut render
    // again.
    default:
        return true;
    }
}

// Zoom, rotation and centre are copied under one hold of the view lock so that they fit together;
// the rest is read without it. The centre is taken relative to the origin: centre_pt.x 400 with
// origin.x 240 gives 160.
void fill_snapshot(mpm_page *p) {
    mpm_view_snap &s = p->view_snap;
    mpm_view_lock(p);
    s.zoom = p->prj.zoom;
    s.rotation = p->prj.angle;
    s.centre = p->view_centre;
    s.centre_in_view = {static_cast<std::int16_t>(p->centre_pt.x - p->origin.x),
                        static_cast<std::int16_t>(p->centre_pt.y - p->origin.y)};
    s.rot_state = p->rot_state;
    mpm_view_unlock(p);
    s.following = p->fixed_view ? 0 : 1;
    s.no_rotation = p->no_rotation;
    s.sel_track = p->sel_track;
    s.route = p->route;
    s.cursor = p->cursor_item;
    s.full_redraw = p->full_redraw;
    s.wpt_view = p->wpt_view;
    s.cursor_bitmap = p->cursor_bmp;
    s.view = p->view;
    s.track_label_mode = p->track_label_mode;
    s.sel_rect = p->sel_rect;
}

// Field rectangle to map rectangle, or back when the field rectangle is zero.
void convert(mpm_page *p, mpm_conv_rec *c) {
    // The job lock is held over the whole conversion, so no setting or render changes the view
    // between the two corners. The call waits for a render in progress and must not be made with
    // that lock held.
    mpm_locks *l = mpm_page_locks(p->id);
    tsk_sem_take(&l->job);
    const mpm_prj prj = mpm_prj_get(p);
    const bool no_positions = c->ne.lat == 0 && c->ne.lon == 0 && c->sw.lat == 0 && c->sw.lon == 0;
    const bool no_rect = c->field.x == 0 && c->field.y == 0 && c->field.w == 0 && c->field.h == 0;
    // Tested first, so a record that is zero throughout is taken as an empty field rectangle. If
    // both the positions and the rectangle are filled in, nothing is converted.
    if (no_positions) {
        // y grows downwards, so north-east is the right end of the top edge. The rectangle 10, 20
        // with size 100 by 50 gives north-east 110, 20 and south-west 10, 70.
        const gfx_point ne = {static_cast<std::int16_t>(c->field.x + c->field.w), c->field.y};
        const gfx_point sw = {c->field.x, static_cast<std::int16_t>(c->field.y + c->field.h)};
        mpm_prj_inv_rec(&prj, mpm_field_to_image(p, ne), &c->ne);
        mpm_prj_inv_rec(&prj, mpm_field_to_image(p, sw), &c->sw);
    } else if (no_rect) {
        gfx_point ne{}, sw{};
        mpm_prj_pt_rec(&prj, &c->ne, &ne);
        mpm_prj_pt_rec(&prj, &c->sw, &sw);
        // Shift from image to field coordinates. With view.x 10 and origin.x 40, dx is -30, and a
        // corner at image x 100 lands at field x 70. Width and height are differences, so they
        // need no shift.
        const int dx = p->view.x - p->origin.x, dy = p->view.y - p->origin.y;
        c->field = {static_cast<std::int16_t>(sw.x + dx), static_cast<std::int16_t>(ne.y + dy),
                    static_cast<std::int16_t>(ne.x - sw.x), static_cast<std::int16_t>(sw.y - ne.y)};
    }
    tsk_sem_give(&l->job);
}

// The id alone decides what type data is written as, so the caller must pass the matching record.
// False means an unknown id, with data untouched.
bool get_one(std::uint8_t id, mpm_page *p, void *data) {
    auto u8 = [data](std::uint8_t v) { *static_cast<std::uint8_t *>(data) = v; };
    switch (id) {
    case MPM_GET_AUTO_ZOOM:
        u8(p->auto_zoom);
        return true;
    case MPM_GET_COLOR_MODE:
        u8(p->colour_mode);
        return true;
    case MPM_GET_HEADING_LINE:
        *static_cast<mpm_heading_line *>(data) = p->heading_line;
        return true;
    case MPM_GET_SCALE_BOX:
        *static_cast<gfx_rect *>(data) = p->scale_box;
        return true;
    case MPM_GET_CURSOR_BITMAP:
        *static_cast<std::uint16_t *>(data) = p->cursor_bmp;
        return true;
    case MPM_GET_CURSOR_SHOWN:
        u8(p->fixed_view && p->cursor_bmp != MPM_CURSOR_NONE ? 1 : 0);
        return true;
    case MPM_GET_DETAIL:
        static_cast<mpm_detail_rec *>(data)->value = p->detail;
        return true;
    case MPM_GET_ZOOM_LIMIT:
        get_table_entry(p->zoom_limits, mpm_default_zoom_limits(), 51,
                        static_cast<mpm_table_entry *>(data));
        return true;
    case MPM_GET_TEXT_SIZE:
        get_table_entry(p->text_sizes, mpm_default_text_sizes(), 32,
                        static_cast<mpm_table_entry *>(data));
        return true;
    case MPM_GET_NO_ROTATION:
        u8(p->no_rotation);
        return true;
    case MPM_GET_ORIENTATION:
        u8(p->orientation);
        return true;
    case MPM_GET_SNAPSHOT:
        fill_snapshot(p);
        *static_cast<mpm_view_snap *>(data) = p->view_snap;
        return true;
    case MPM_GET_FOLLOWING:
        u8(p->fixed_view ? 0 : 1);
        return true;
    case MPM_GET_ZOOM:
        u8(mpm_prj_get(p).zoom);
        return true;
    case MPM_GET_CURSOR_ITEM: {
        mpm_locks *l = mpm_page_locks(p->id);
        // mpm_cursor_item_clear writes the same entry under this lock, so the copy cannot mix an
        // old and a cleared item.
        tsk_sem_take(&l->nearest);
        *static_cast<mpm_nrst_item *>(data) = p->nrst[0];
        tsk_sem_give(&l->nearest);
        return true;
    }
    case MPM_GET_VEHICLE: {
        auto *v = static_cast<mpm_vehicle_rec *>(data);
        v->valid = 1;
        mpm_view_lock(p);
        // From image to field coordinates, the same shift as in convert. Point and position are
        // read in one hold of the view lock so that they describe the same moment.
        v->pt = {static_cast<std::int16_t>(p->view.x + p->vehicle_pt.x - p->origin.x),
                 static_cast<std::int16_t>(p->view.y + p->vehicle_pt.y - p->origin.y)};
        v->pos = p->vehicle_pos;
        mpm_view_unlock(p);
        return true;
    }
    case MPM_GET_CONVERT:
        convert(p, static_cast<mpm_conv_rec *>(data));
        return true;
    default:
        return false;
    }
}

} // namespace

// A set rec means a static record; otherwise the record lies behind the handle and is locked for
// use. Callers pair this with mpm_slot_done, except mpm_page_release, which frees the record
// itself.
mpm_page *mpm_slot_page(mpm_page_slot *slot) {
    if (slot->rec)
        return slot->rec;
    return static_cast<mpm_page *>(tsk_mem_lock(slot->hndl));
}

void mpm_slot_done(mpm_page_slot *slot) {
    if (!slot->rec && slot->hndl)
        tsk_mem_check(slot->hndl);
}

mpm_page_slot *mpm_slot_head() {
    return g_head;
}

mpm_page_slot *mpm_get_page(mpm_page_id id) {
    return find_slot(id);
}

// Has to run before a page is attached, since slot_alloc recognises free slots by the kFree stored
// here. The head is emptied first, which makes slot_alloc hand out slot 0.
void mpm_slots_init() {
    for (mpm_page_slot &s : g_slots) {
        s.id = kFree;
        s.rec = nullptr;
        s.hndl = 0;
        s.next = nullptr;
    }
    g_head = nullptr;
    // Page 0 always lives in slot 0 with its static record.
    mpm_page_slot *slot = slot_alloc();
    // Only the slot and a blank record are made here, without mpm_page_setup. As the page is now
    // in the list, mpm_page_attach for it returns MPM_OK at once and sets nothing up either.
    slot->id = MPM_PAGE_MAIN;
    slot->rec = new (&g_static[0]) mpm_page{};
    slot->rec->id = MPM_PAGE_MAIN;
}

void mpm_slots_term() {
    g_head = nullptr;
}

void mpm_cursor_item_clear(mpm_page *p) {
    mpm_locks *l = mpm_page_locks(p->id);
    tsk_sem_take(&l->nearest);
    p->nrst[0] = {MPM_ITEM_END, {}};
    tsk_sem_give(&l->nearest);
}

// For callers that do not hold the snap lock. Those that do, such as MPM_SET_ATTACH, call
// mpm_pan_snap_free directly.
void mpm_pan_snap_free_locked(mpm_page *p) {
    mpm_locks *l = mpm_page_locks(p->id);
    tsk_sem_take(&l->snap);
    mpm_pan_snap_free(p);
    tsk_sem_give(&l->snap);
}

// The id must already be in the record, because the text size and zoom limit tables are chosen by
// it. The page stays inactive until mpm_page_reset.
void mpm_page_setup(mpm_page *p, const mpm_attach_req *req, std::uint16_t width,
                    std::uint16_t height) {
    p->base_map = p->shown_map = MDB_NO_MAP;
    p->checked_map = MDB_NO_MAP;
    p->open_map = 0xFFFE;
    p->active = 0;
    p->text_sizes = mpm_text_size_table(p->id);
    p->zoom_limits = mpm_zoom_limit_table(p->id);
    p->no_rotation = 0;
    p->first_level = 0xFF;
    p->map_count = 0;
    for (mpm_map_entry &e : p->map_list)
        e = {0xFF, MDB_NO_MAP};
    p->track_label_mode = 0;
    p->rot_state = 3;
    p->map_ctx = mdb_map_ctx{};
    // The main page has nothing to copy from. Other pages take over its view and settings before
    // the image and the modules below are set up, and keep their initial values if no main page is
    // in the list.
    if (p->id != MPM_PAGE_MAIN)
        if (mpm_page_slot *main = find_slot(MPM_PAGE_MAIN)) {
            take_from_main(p, mpm_slot_page(main));
            mpm_slot_done(main);
        }
    mpm_page_image_setup(p, req, width, height);
    mpm_ftr_page_init(p);
    mpm_route_init(p);
    mpm_nrst_reset(p);
    mpm_page_ctx_init(p);
    mpm_status_reset(p);
    mpm_view_reset(p);
}

// mpm_page_attach calls this with the page's job lock held. The page turns active only after
// orientation, route, labels and centre are in place, and the main task is woken last.
void mpm_page_reset(mpm_page *p) {
    mpm_page_orient_setup(p);
    mpm_route_event(p);
    mpm_lbl_setup(p);
    mpm_page_recentre(p);
    p->active = 1;
    p->pan_drag = 0;
    mpm_pan_snap_free_locked(p);
    p->release_req = 1;
    mpm_main_wake(0x200);
}

std::uint8_t mpm_page_attach(const mpm_attach_req *req, mpm_page_id *out, std::uint16_t width,
                             std::uint16_t height) {
    if (req->id >= MPM_PAGES) {
        if (out)
            *out = kFree;
        return MPM_NONE;
    }
    // Attaching a page twice succeeds and leaves it as it is: the size and the other request
    // values are ignored.
    if (find_slot(req->id)) {
        if (out)
            *out = req->id;
        return MPM_OK;
    }
    mpm_page_slot *slot = slot_alloc();
    if (!slot) {
        if (out)
            *out = kFree;
        return MPM_NONE;
    }
    const auto index = static_cast<unsigned>(slot - g_slots);
    if (req->allocate) {
        // A null rec is what sends mpm_slot_page to the handle. A failed allocation and a failed
        // lock are treated alike: the slot leaves the list, becomes free again, and the caller
        // gets kFree.
        slot->rec = nullptr;
        tsk_mem_alloc(sizeof(mpm_page), TSK_MEM_UNOWNED, &slot->hndl);
        void *mem = slot->hndl ? tsk_mem_lock(slot->hndl) : nullptr;
        if (!mem) {
            slot_unlink(slot);
            if (out)
                *out = kFree;
            return MPM_NONE;
        }
        new (mem) mpm_page{};
    } else {
        slot->hndl = 0;
        slot->rec = new (&g_static[index]) mpm_page{};
    }
    mpm_page *p = mpm_slot_page(slot);
    p->id = req->id;
    mpm_page_setup(p, req, width, height);
    // The page becomes visible to other threads only once it is set up.
    slot->id = req->id;
    // Taken only after the setup, which takes the main page's job lock for its copy, so the two
    // job locks are not held together.
    mpm_locks *l = mpm_page_locks(p->id);
    tsk_sem_take(&l->job);
    mpm_page_reset(p);
    tsk_sem_give(&l->job);
    mpm_slot_done(slot);
    if (out)
        *out = req->id;
    return MPM_OK;
}

std::uint8_t mpm_page_release(mpm_page_id id, std::uint8_t free_pixels) {
    mpm_page_slot *slot = find_slot(id);
    if (!slot || id == MPM_PAGE_MAIN)
        return MPM_NONE;
    mpm_page *p = mpm_slot_page(slot);
    // A render of the page in progress ends before its image goes away.
    mpm_locks *l = mpm_page_locks(id);
    tsk_sem_take(&l->job);
    p->active = 0;
    // "MPM main" looks a queued page up under the queue lock: once it gives that lock it no longer
    // reads this record without having found the slot again.
    tsk_sem_take(mpm_queue_lock());
    slot_unlink(slot);
    tsk_sem_give(mpm_queue_lock());
    tsk_sem_give(&l->job);
    // The pages that stay are drawn again; the one going is not (nobody would see that picture,
    // and its render would hold up the release).
    mpm_event(32, MPM_PAGE_ALL, nullptr);
    mdb_map_close(&p->map_ctx);
    p->map_ctx = mdb_map_ctx{};
    mpm_pan_snap_free_locked(p);
    // The pixels are those of the image buffer: they go with it, whatever the flag says.
    static_cast<void>(free_pixels);
    // What the record refers to goes first, as the image and its handle are fields of it.
    gfx_buf_destroy(&p->image, &p->image_hndl);
    mpm_north_free(p);
    // An allocated record was built with placement new, so its destructor is called by hand before
    // the memory goes back; p must not be used after this. A static record stays, and the next
    // attach builds a new one in its place.
    if (!slot->rec && slot->hndl) {
        p->~mpm_page();
        tsk_mem_free(&slot->hndl);
    }
    slot->rec = nullptr;
    slot->hndl = 0;
    return MPM_OK;
}

// Works in three steps per page: take the job lock if needed, let set_one apply the value, then
// give the lock and carry out the effects. MPM_OK means that at least one page was found and knew
// the id, even if its value did not change.
std::uint8_t mpm_set(std::uint8_t id, mpm_page_id page, void *data) {
    if (data == nullptr && !needs_no_data(id))
        return MPM_NONE;
    Effects fx;
    bool applied = false;
    for (mpm_page_slot *s = g_head; s != nullptr; s = s->next) {
        if (page != MPM_PAGE_ALL && s->id != page)
            continue;
        mpm_page *p = mpm_slot_page(s);
        const bool job = needs_job(id);
        // A value the page has already changes nothing: it does not cut off the render of the
        // page in progress (which would then start again, and never end while it is repeated).
        const bool cut = job && mpm_job_take(p, cuts_render(id) && !unchanged(id, p, data));
        const bool known = set_one(id, p, data, fx);
        if (job)
            tsk_sem_give(&mpm_page_locks(p->id)->job);
        // A render cut off for the setting is made again.
        if (cut && !(known && fx.redraw))
            mpm_request(0, p->id);
        if (known) {
            applied = true;
            // The lock is already given here, so the requested render does not have to wait for
            // this call. A redraw covers event 37, which is raised once per page and not twice.
            if (fx.redraw) {
                mpm_raise(37);
                mpm_request(0, p->id);
            } else if (fx.event37) {
                mpm_raise(37);
            }
            // The overlay is left alone while pan_shift is set. Event 39 follows once the drawing
            // is finished and the overlay lock given.
            if (fx.overlay && !p->pan_shift) {
                mpm_locks *l = mpm_page_locks(p->id);
                tsk_sem_take(&l->overlay);
                mpm_overlay_draw(p);
                tsk_sem_give(&l->overlay);
                mpm_raise(39);
            }
        }
        mpm_slot_done(s);
        if (page != MPM_PAGE_ALL)
            break;
    }
    return applied ? MPM_OK : MPM_NONE;
}

// Unlike mpm_set, this refuses a null data for every id. With MPM_PAGE_ALL the pages share one
// record, so plain values left in it are those of the last page in the list.
std::uint8_t mpm_get(std::uint8_t id, mpm_page_id page, void *data) {
    if (data == nullptr)
        return MPM_NONE;
    bool served = false;
    for (mpm_page_slot *s = g_head; s != nullptr; s = s->next) {
        if (page != MPM_PAGE_ALL && s->id != page)
            continue;
        mpm_page *p = mpm_slot_page(s);
        // get_one stands first on purpose: with served in front, the short circuit would skip the
        // pages after the first that answered.
        served = get_one(id, p, data) || served;
        mpm_slot_done(s);
        if (page != MPM_PAGE_ALL)
            break;
    }
    return served ? MPM_OK : MPM_NONE;
}
