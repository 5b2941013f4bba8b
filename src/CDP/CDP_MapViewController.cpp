/*
 * Turns user-level view requests for one map page into mpm_set calls and reads the page's state
 * back with mpm_get. Until the owner sets m_attached, a centre, zoom level or rectangle is stored
 * in the m_pending fields, where a newer request replaces those it contradicts, and ReplayPending
 * later feeds the survivors through the same setters. Once attached, those setters hide the
 * pointer or search again at it, reapply the Track Up limit where the scale changes, and finish
 * with OnViewChanged. Notify is the other way in: events become redraws, a new nearest-item search
 * or a check of the limit.
 */
#include "CDP/CDP_MapViewController.h"

#include "CDP/CDP_Settings.h"
#include "NAV/nav.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cstring>

namespace {

// Set by the constructor of a main-page controller, so the newest one wins; null again once that
// one is destroyed.
CDP_MapViewController *g_main = nullptr;

// Positions divide the full circle into 2^32 units, and the equator is about 40,075,017 m long:
// 4294967296 / 40075017 gives 107.173 units per metre.
constexpr double kSemiPerMetre = 107.17318796639678;
// 200 m * 107.173 = 21434.6, cut to a whole number.
constexpr std::int32_t kMinHalfSize = 21434; // about 200 m

// One edge that equals its unset value is enough; the other three need not match.
bool map_view_controller_rect_unset(const mdb_rect &r) {
    return r.north == CDP_RECT_UNSET.north || r.east == CDP_RECT_UNSET.east ||
           r.south == CDP_RECT_UNSET.south || r.west == CDP_RECT_UNSET.west;
}

// The matched position when the last fix was matched to a road, else the receiver's.
utl_pos_sc reference_position() {
    mmp_pos_rec rec{};
    const std::uint8_t status = mmp_get_position(&rec, false);
    return status == MMP_ON_DETAIL_ROAD || status == MMP_ON_BASE_ROAD ? rec.road : rec.fix;
}

} // namespace

// Sends nothing to the map manager: m_attached starts at 0, so view requests are only stored until
// the owner has attached the page.
CDP_MapViewController::CDP_MapViewController(std::uint8_t view, bool drag_allowed,
                                             bool tap_moves_pointer, bool tap_on_position_follows,
                                             bool search_after_release)
    : m_drag_allowed(drag_allowed), m_search_after_release(search_after_release),
      m_tap_moves_pointer(tap_moves_pointer), m_tap_on_position_follows(tap_on_position_follows),
      m_view(view) {
    if (m_view == MPM_PAGE_MAIN)
        g_main = this;
}

// The main page is not released, only put back to calculating with the rotation override off.
// Other pages are released before the image is destroyed, so that the map manager is not left
// drawing into freed memory.
CDP_MapViewController::~CDP_MapViewController() {
    if (m_view == MPM_PAGE_MAIN) {
        mpm_set(MPM_SET_CALC_BEGIN, MPM_PAGE_MAIN, nullptr);
        std::uint8_t off = 0;
        mpm_set(MPM_SET_NO_ROTATION, MPM_PAGE_MAIN, &off);
        // A newer main controller may have taken over g_main, and its registration must survive
        // the end of this one.
        if (g_main == this)
            g_main = nullptr;
    } else {
        mpm_page_release(m_view, 1);
    }
    if (m_page_image.bits != nullptr)
        gfx_buf_destroy(&m_page_image, &m_page_image_hndl);
}

CDP_MapViewController *CDP_MapViewController::Main() {
    return g_main;
}

void cdp_map_view_reset_cursor() {
    if (g_main != nullptr)
        g_main->ResetCursor();
}

void CDP_MapViewController::SearchAtPointer() {
    if (HasSelection())
        mpm_set(MPM_SET_NEAREST, m_view, nullptr);
}

// Passing CDP_VIEW_MODE_NONE hides the pointer but leaves m_view_mode alone, so a later
// SetMode(m_view_mode) brings the same symbol back. The marker record depends on the mode too,
// which is why a shown marker is sent again with each mode change.
void CDP_MapViewController::SetMode(std::uint16_t mode, bool force) {
    mpm_cursor_mode_rec rec{mode, {}};
    mpm_set(MPM_SET_CURSOR_MODE, m_view, &rec);
    if (mode != CDP_VIEW_MODE_NONE)
        m_view_mode = mode;
    mpm_wpt_view marker{};
    marker.wpt = MPM_NO_IDX;
    if (m_marker_shown) {
        marker.line_kind = 9;
        marker.end[0] = {static_cast<std::uint8_t>(mode != CDP_VIEW_MODE_NONE ? 1 : 0),
                         static_cast<std::uint16_t>(
                             m_view_mode == CDP_VIEW_MODE_PICK ? CDP_VIEW_MODE_NONE : 234),
                         m_marked_pos,
                         {}};
        marker.end[1] = {0, CDP_VIEW_MODE_NONE, {}, {}};
    }
    // With no marker shown the record is empty. It is sent only when forced, which is how
    // SetMarkedPosition takes a marker off the map.
    if (force || m_marker_shown)
        mpm_set(MPM_SET_WPT_VIEW, m_view, &marker);
}

// A marker that merely moves needs no force, since SetMode resends a shown marker anyway. Only the
// change between shown and hidden is forced. As a side effect the stored pointer symbol is shown
// again.
void CDP_MapViewController::SetMarkedPosition(const utl_pos_sc *pos) {
    bool changed = false;
    if (pos != nullptr) {
        m_marked_pos = *pos;
        if (!m_marker_shown) {
            m_marker_shown = 1;
            changed = true;
        }
    } else if (m_marker_shown) {
        m_marker_shown = 0;
        changed = true;
    }
    SetMode(m_view_mode, changed);
}

// The latest request wins: a waiting rectangle is dropped, while a waiting zoom level stays
// because it can be combined with the centre.
void CDP_MapViewController::SetCenter(const utl_pos_sc &pos, bool fit) {
    m_pending_rect_set = 0;
    if (!m_attached) {
        m_pending_centre = pos;
        m_pending_centre_set = 1;
        m_pending_fit = fit ? 1 : 0;
        return;
    }
    SetMode(CDP_VIEW_MODE_NONE, false);
    mpm_centre_rec rec{1, 1, 0, 0, pos};
    mpm_set(MPM_SET_CENTRE, m_view, &rec);
    // Non-zero here during a replay: SetZoomLevel follows at once, sets the scale and reports the
    // change, so fitting now would be wasted.
    if (m_pending_zoom != 0)
        return;
    if (fit) {
        const utl_pos_sc ref = reference_position();
        float d = 0.0f, bearing = 0.0f;
        nav_geo_dist(&ref, &pos, &d, &bearing);
        std::int32_t half = kMinHalfSize;
        // The box reaches as far from the centre as the reference position is away: 5000 m gives a
        // half size of 535865. Anything nearer than 200 m counts as 200 m, and from 1500 km on the
        // fit is given up for the minimum box.
        if (d < 1500000.0f)
            half = static_cast<std::int32_t>(std::max(d, 200.0f) * kSemiPerMetre);
        mdb_rect rect{};
        mdb_pt_bbox(&pos, half, mth_sc_cos(pos.lat), &rect);
        SetScaleRect(rect);
    }
    OnViewChanged();
}

// A rectangle fixes both centre and scale, so it cancels a waiting centre and a waiting zoom
// level, attached or not.
void CDP_MapViewController::SetScaleRect(const mdb_rect &rect) {
    m_pending_centre_set = 0;
    m_pending_zoom = 0;
    if (!m_attached) {
        m_pending_rect = rect;
        m_pending_rect_set = 1;
        return;
    }
    SetMode(CDP_VIEW_MODE_NONE, false);
    mdb_rect r = rect;
    mpm_set(MPM_SET_FIT_RECT, m_view, &r);
    ApplyTrackUpLimit();
    OnViewChanged();
}

// True means only that the route record was found. If none of its points yields a position, the
// view stays as it was.
bool CDP_MapViewController::ShowRoute(std::uint8_t route) {
    tsk_mhndl hdr = 0;
    if (udb_rte_get(UDB_RTE_HDR, route, &hdr) != UDB_OK)
        return false;
    // The record lists the route's points; their positions bound the route.
    mdb_rect box = CDP_RECT_UNSET;
    bool any = false;
    if (const auto *rec = static_cast<const udb_rte_rec *>(tsk_mem_lock(hdr))) {
        const unsigned count = udb_rte_rec_vias(rec, tsk_mem_get_size(hdr));
        for (unsigned i = 0; i < count; ++i) {
            utl_pos_sc p{};
            if (dbm_wpt_get(11, rec->vias[i], &p) != 1)
                continue;
            if (!any) {
                // The first position has to replace the unset values: their east is the largest
                // possible number and their south lies below any latitude, so max and min would
                // never move them.
                box = {p.lat, p.lon, p.lat, p.lon};
                any = true;
            } else {
                box.north = std::max(box.north, p.lat);
                box.south = std::min(box.south, p.lat);
                box.east = std::max(box.east, p.lon);
                box.west = std::min(box.west, p.lon);
            }
        }
        tsk_mem_check(hdr);
    }
    // The handle from udb_rte_get belongs to this method and is freed whether or not the lock
    // succeeded.
    tsk_mem_free(&hdr);
    if (any)
        SetScaleRect(box);
    return true;
}

// While detached, a waiting rectangle is reduced to its midpoint, because the explicit level now
// decides the scale. OnViewChanged is called in both cases, even if the level is only stored.
void CDP_MapViewController::SetZoomLevel(std::uint8_t level) {
    m_pending_zoom = 0;
    if (!m_attached) {
        m_pending_zoom = level;
        if (m_pending_rect_set) {
            // Each edge is halved before adding, since the sum can overflow 32 bits: east
            // 2000000000 and west 1800000000 add up to 3800000000, but their halves give
            // 1900000000.
            m_pending_centre = {m_pending_rect.north / 2 + m_pending_rect.south / 2,
                                m_pending_rect.east / 2 + m_pending_rect.west / 2};
            m_pending_centre_set = 1;
            m_pending_rect_set = 0;
        }
    } else {
        mpm_set(MPM_SET_ZOOM, m_view, &level);
        ApplyTrackUpLimit();
        SearchAtPointer();
    }
    OnViewChanged();
}

// Steps from the page's current level, so unlike SetZoomLevel it has no stored form for a detached
// page.
void CDP_MapViewController::ZoomIn() {
    std::uint8_t z = 0;
    mpm_set(MPM_SET_ZOOM_IN, m_view, &z);
    ApplyTrackUpLimit();
    SearchAtPointer();
    OnViewChanged();
}

void CDP_MapViewController::ZoomOut() {
    std::uint8_t z = 0;
    mpm_set(MPM_SET_ZOOM_OUT, m_view, &z);
    ApplyTrackUpLimit();
    SearchAtPointer();
    OnViewChanged();
}

// Does nothing while the page already follows the position. Otherwise the pointer is hidden,
// following resumes, and the pointer item is replaced by an empty one.
void CDP_MapViewController::ResetCursor() {
    if (!IsPointerActive())
        return;
    SetMode(CDP_VIEW_MODE_NONE, false);
    mpm_set(MPM_SET_FOLLOW, m_view, nullptr);
    mpm_cursor_item none{0, 0xFFFF, {}};
    mpm_set(MPM_SET_CURSOR_ITEM, m_view, &none);
    OnViewChanged();
}

// The item is stored and flagged even when it is sent at once. ReplayPending does not handle it,
// so the flag is the owner's to act on.
void CDP_MapViewController::SetCursorItem(const mpm_cursor_item &item) {
    m_cursor_item = item;
    m_cursor_item_pending = 1;
    if (m_attached)
        mpm_set(MPM_SET_CURSOR_ITEM, m_view, &m_cursor_item);
}

bool CDP_MapViewController::GetCursorItem(mpm_nrst_item *out) {
    *out = {MPM_ITEM_END, {}};
    mpm_get(MPM_GET_CURSOR_ITEM, m_view, out);
    return out->kind != MPM_ITEM_EMPTY && out->kind != MPM_ITEM_END;
}

// Tries the most specific source first: the item under the pointer, as an existing waypoint or one
// made from its key, then a new waypoint at the pointer's position. A failed creation falls
// through to the next source.
dbm_wpt_idx CDP_MapViewController::GetCursorWaypoint() {
    mpm_nrst_item item{};
    dbm_wpt_idx idx = 0xFFFF;
    if (GetCursorItem(&item)) {
        static const mdb_obj_key kNone{};
        // A map object marked as the pointer item (a found place shown on the map) comes back
        // as a user point carrying its key, not a waypoint index: the waypoint is made from it.
        if (item.kind == MPM_ITEM_USER_PT && item.ref.kind == 3) {
            std::uint8_t packed[16];
            mdb_obj_key_pack(item.ref.key, packed);
            if (std::memcmp(&item.ref.key, &kNone, sizeof kNone) != 0 &&
                dbm_wpt_create(3, packed, &idx) == 1)
                return idx;
        } else if (item.kind == MPM_ITEM_USER_PT) {
            return item.ref.wpt;
        }
        if (item.kind >= 4 && item.kind <= 9 &&
            std::memcmp(&item.ref.key, &kNone, sizeof kNone) != 0 &&
            dbm_wpt_create(3, &item.ref.key, &idx) == 1)
            return idx;
    }
    utl_pos_sc here{};
    GetCursorPosition(&here);
    if (dbm_wpt_create(1, &here, &idx) == 1)
        return idx;
    return 0xFFFF;
}

void CDP_MapViewController::GetCursorInfo(mpm_view_snap *out) {
    *out = mpm_view_snap{};
    mpm_get(MPM_GET_SNAPSHOT, m_view, out);
}

// The pointer's position is taken to be the centre of the page's snapshot.
void CDP_MapViewController::GetCursorPosition(utl_pos_sc *out) {
    mpm_view_snap snap{};
    GetCursorInfo(&snap);
    *out = snap.centre;
}

unsigned CDP_MapViewController::FindNearest(mpm_nrst_item *out) {
    return mpm_nrst_find(m_view, out);
}

bool CDP_MapViewController::HasSelection() {
    std::uint8_t shown = 0;
    mpm_get(MPM_GET_CURSOR_SHOWN, m_view, &shown);
    return shown != 0;
}

// The pointer counts as active exactly when the page is not following. The preset of 1 makes an
// unanswered query read as following.
bool CDP_MapViewController::IsPointerActive() {
    std::uint8_t following = 1;
    mpm_get(MPM_GET_FOLLOWING, m_view, &following);
    return following == 0;
}

void CDP_MapViewController::RequestRedraw() {
    if (!m_redraw_suspended)
        Redraw(true);
}

bool CDP_MapViewController::GetBounds(mdb_rect *out) const {
    *out = m_bounds;
    return !map_view_controller_rect_unset(m_bounds);
}

// Sets the rotation override of a main page in orientation 1; a limit of 0 turns the feature off.
// With limit 10, level 12 switches the override on. Going to level 8 keeps it on while the pointer
// is active, so the map does not turn under the user, and the first call after following resumes
// switches it off.
void CDP_MapViewController::ApplyTrackUpLimit() {
    if (m_view != MPM_PAGE_MAIN)
        return;
    std::uint8_t orientation = 0;
    mpm_get(MPM_GET_ORIENTATION, m_view, &orientation);
    if (orientation != 1)
        return;
    const std::uint8_t limit = cdp_get_map_setting181();
    if (limit == 0)
        return;
    std::uint8_t z = 0, f = 0;
    mpm_get(MPM_GET_ZOOM, m_view, &z);
    mpm_get(MPM_GET_NO_ROTATION, m_view, &f);
    std::uint8_t override_on = 0;
    if (z >= limit)
        override_on = 1;
    else if (IsPointerActive() && f == 1)
        override_on = 1;
    mpm_set(MPM_SET_NO_ROTATION, m_view, &override_on);
}

bool CDP_MapViewController::HasPendingView() const {
    return m_pending_centre_set || m_pending_zoom != 0 || m_pending_rect_set;
}

// The centre goes first, while m_pending_zoom is still set, so that SetCenter leaves the scale to
// the zoom step. A rectangle never waits together with a centre or level, because the setters
// cancel or convert one when the other arrives.
void CDP_MapViewController::ReplayPending() {
    if (!m_attached)
        return;
    if (m_pending_centre_set) {
        m_pending_centre_set = 0;
        SetCenter(m_pending_centre, m_pending_fit != 0);
    }
    if (m_pending_zoom != 0)
        SetZoomLevel(m_pending_zoom);
    if (m_pending_rect_set) {
        m_pending_rect_set = 0;
        SetScaleRect(m_pending_rect);
    }
}

// Event 23 renews the search at the pointer and then acts like 0, 1 and 3. Event 2 redraws without
// the overlays, and 20 redraws fully but leaves the limit alone. Suspension stops the redraws, not
// the search or the limit.
void CDP_MapViewController::Notify(CDP_EventCode code, std::uintptr_t) {
    switch (code) {
    case 23:
        if (HasSelection())
            mpm_set(MPM_SET_NEAREST, m_view, nullptr);
        [[fallthrough]];
    case 0:
    case 1:
    case 3:
        RequestRedraw();
        ApplyTrackUpLimit();
        break;
    case 2:
        if (!m_redraw_suspended)
            Redraw(false);
        break;
    case 20:
        if (!m_redraw_suspended)
            Redraw(true);
        break;
    default:
        break;
    }
}
