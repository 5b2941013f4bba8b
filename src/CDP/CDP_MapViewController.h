// The user interface's handle on one map page: user-level requests (centre here, fit this
// rectangle, show this route, zoom, put the pointer on an item, remove it) become the map
// manager's settings. Requests that arrive before the owner has attached the page are kept and
// replayed by the owner; events that report a changed page ask the owner to redraw; the main
// map keeps the user's Track Up limit.
#pragma once

#include "CDP/CDP_EventSubject.h"
#include "DBM/dbm.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "UTL/utl.h"

#include <cstdint>

// View modes: the pointer symbols handed to the map manager; 133 means none (and, given to
// SetMode, keeps the stored mode).
inline constexpr std::uint16_t CDP_VIEW_MODE_NONE = 133;
inline constexpr std::uint16_t CDP_VIEW_MODE_POINTER = 211;
inline constexpr std::uint16_t CDP_VIEW_MODE_PICK = 214;

// A rectangle whose every value holds this pattern is unset.
inline constexpr mdb_rect CDP_RECT_UNSET = {-1073741825, 2147483647, -1073741825, 2147483647};

class CDP_MapViewController : public CDP_EventObserver {
public:
    CDP_MapViewController(std::uint8_t view, bool drag_allowed, bool tap_moves_pointer,
                          bool tap_on_position_follows, bool search_after_release);
    ~CDP_MapViewController() override;

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    virtual bool IsVisible() = 0;
    // The view changed (centre, scale, pointer).
    virtual void OnViewChanged() {}
    // A redraw of the owner; `full` also refreshes the page's overlays.
    virtual void Redraw(bool full) = 0;
    // With a selection, starts the nearest-item search at the pointer.
    virtual void SearchAtPointer();

    // Centres the view on a position; with fit, chooses a scale that also shows the reference
    // position (the matched position, else the receiver's).
    void SetCenter(const utl_pos_sc &pos, bool fit);
    void SetScaleRect(const mdb_rect &rect);
    // Fits the view to a route; false when the route does not exist.
    bool ShowRoute(std::uint8_t route);
    void SetMode(std::uint16_t mode, bool force = false);
    // Shows the marker at a position, or removes it (null).
    void SetMarkedPosition(const utl_pos_sc *pos);
    void SetZoomLevel(std::uint8_t level);
    void ZoomIn();
    void ZoomOut();
    void ResetCursor();
    void SetCursorItem(const mpm_cursor_item &item);
    // The item under the pointer; false when the nearest list is empty.
    bool GetCursorItem(mpm_nrst_item *out);
    // A waypoint for what is under the pointer, 0xFFFF when none can be had.
    dbm_wpt_idx GetCursorWaypoint();
    void GetCursorInfo(mpm_view_snap *out);
    // The pointer's map position.
    void GetCursorPosition(utl_pos_sc *out);
    // The nearest items of the last search (room for 30); how many.
    unsigned FindNearest(mpm_nrst_item *out);
    bool HasSelection();
    bool IsPointerActive();
    std::uint8_t GetViewIndex() const { return m_view; }
    void RequestRedraw();
    // The route (udb_rte_idx) that a view-2 page draws; 255 leaves the page's choice.
    void SetOption(std::uint8_t route) { m_drawn_route = route; }
    // The area selected by a box drag; false until one is selected.
    bool GetBounds(mdb_rect *out) const;
    void ApplyTrackUpLimit();

    // The controller of view 0 while it exists, else null.
    static CDP_MapViewController *Main();

protected:
    std::uint8_t m_drag_allowed;
    std::uint8_t m_search_after_release;
    std::uint8_t m_tap_moves_pointer;
    std::uint8_t m_tap_on_position_follows;
    std::uint16_t m_view_mode = CDP_VIEW_MODE_POINTER;
    std::uint8_t m_redraw_suspended = 0;
    std::uint8_t m_view;
    gfx_buf m_page_image{};
    tsk_mhndl m_page_image_hndl = 0;
    mdb_rect m_pending_rect{};
    std::uint8_t m_pending_rect_set = 0;
    utl_pos_sc m_pending_centre{};
    std::uint8_t m_pending_centre_set = 0;
    std::uint8_t m_pending_fit = 0; // the pending centre also fits the view around it
    mpm_cursor_item m_cursor_item{0, 0xFFFF, {}};
    std::uint8_t m_cursor_item_pending = 0;
    std::uint32_t m_redraw_requests = 0;
    std::uint8_t m_pending_zoom = 0;
    std::uint8_t m_drag_mode = 0; // 0 pan, 1 box to zoom into, 2 box to select
    std::uint8_t m_redraw_reasons = 0;
    std::uint8_t m_drawn_route = 255;
    utl_pos_sc m_marked_pos{};
    std::uint8_t m_marker_shown = 0;
    mdb_rect m_bounds = CDP_RECT_UNSET;
    std::uint8_t m_attached = 0;

    // The owner replays what arrived while detached: the centre (with fit), the zoom level, the
    // rectangle; each is cleared.
    void ReplayPending();
    // Whether a centre, zoom level or rectangle waits for the replay.
    bool HasPendingView() const;
};

// ResetCursor on the main controller; nothing when there is none.
void cdp_map_view_reset_cursor();
