// The map field: the window that shows a map page. It owns the page's image, gives it to the map
// manager, copies it to the screen, turns the stylus and keys into panning, zooming, pointer
// placement and box selection, and redraws through one posted message however many requests
// come in between. Several map fields may exist; the most recently created one is the active
// one, which alone repaints and reacts to most events.
#pragma once

#include "CDP/CDP_MapViewController.h"

#include "mfc/afx.h"

#include <cstdint>
#include <memory>
#include <vector>

class CDP_MapDataFields;
class CDP_DataFieldSetupPanel;

// Messages a map field posts to its parent.
inline constexpr UINT WM_MAPFIELD_ENTER = WM_APP + 1;   // Enter on a selection
inline constexpr UINT WM_MAPFIELD_CHANGED = WM_APP + 2; // the view changed

class CDP_MapField : public CWnd, public CDP_MapViewController {
public:
    CDP_MapField(std::uint8_t view, bool drag_allowed, bool tap_moves_pointer,
                 bool tap_on_position_follows, bool search_after_release,
                 bool marks_on_other_views);
    ~CDP_MapField() override;

    // The window class of map fields (registered by the first field).
    static LPCTSTR ClassName();
    // The active map field (the most recently created one that still exists), or null.
    static CDP_MapField *Active();

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    bool IsVisible() override;
    void OnViewChanged() override;
    void Redraw(bool full) override;

    // Centres on a position with a box of about 2 km around it (nothing for a missing position).
    void ShowPosition(const utl_pos_sc &pos);
    // Puts the pointer on a user waypoint and shows it as ShowPosition does.
    void ShowWaypoint(dbm_wpt_idx wpt);
    void SetCursorFeature(const mdb_obj_key &key);
    void SetCursorWaypoint(dbm_wpt_idx wpt);
    // The page's scale indicator in client coordinates; empty when the page shows none.
    CRect GetScaleIndicatorRect();
    // Where the zoom-scale pop-up goes: over the scale indicator, from the top of the field to the
    // indicator's bottom (client coordinates); empty without an indicator.
    CRect GetViewRect();
    void SetHighlightRect(const mdb_rect &rect) { m_highlight = rect; }
    // The map items nearest the pointer (at most 30), in the order found; empty when none.
    std::vector<mpm_nrst_item> GetNearestItems();
    void ResetView();
    void SetDataFieldColors(std::uint16_t colour_word, std::uint8_t level);
    // The data-field strip across the top (null before the first layout).
    CDP_MapDataFields *DataFields() const { return m_strip_created ? m_strip.get() : nullptr; }
    int StripHeight() const { return m_strip_height; }
    // Count 0 ends the strip's setup mode, otherwise it begins: the strip's menu offers the
    // kinds (count -1: no menu), taps beep and keys are ignored.
    void SetSetupMode(const std::uint8_t *kinds, int count);
    bool InSetupMode() const { return m_setup_mode != 0; }
    // The setup panel while it is open, else null.
    CDP_DataFieldSetupPanel *SetupPanel() const;
    // Opens the setup panel over the bottom of the field ("Customize..." of the strip's menu).
    void OpenSetup();
    // Lays out the data-field strip and tells the map manager the part of the page it covers.
    void Refresh(bool relayout, bool drop_one_row);
    BOOL SubclassDlgItem(UINT id, CWnd *parent);

    // 0 pan, 1 drag a box to zoom into, 2 drag a box to select an area.
    void SetDragMode(std::uint8_t mode) { m_drag_mode = mode; }
    std::uint8_t GetDragMode() const { return m_drag_mode; }
    bool IsAttached() const { return m_attached != 0; }
    // A screen that sizes and aims its map while it sets itself up (a page of its own, view 1 or
    // 2) asks for its page to be attached on the next turn of the message loop instead: its first
    // render is then the view and size the screen settled on. Until then views, zoom and pointer
    // items wait as they do before the page exists; asked before the field is created.
    void AttachAfterSetup() { m_attach_after_setup = 1; }
    std::uint32_t GestureState() const { return m_gesture; }
    std::uint16_t MarkBitmap() const { return m_mark_bitmap; }
    const gfx_buf &PageImage() const { return m_page_image; }

protected:
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC *dc) override;
    void OnTimer(UINT_PTR id) override;
    void OnLButtonDown(UINT flags, CPoint p) override;
    void OnLButtonUp(UINT flags, CPoint p) override;
    void OnMouseMove(UINT flags, CPoint p) override;
    void OnKeyDown(UINT ch, UINT repeat, UINT flags) override;
    void OnKeyUp(UINT ch, UINT repeat, UINT flags) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    void Layout();
    void AttachPage();
    void AttachPageSoon();
    void PenUp(CPoint p);
    bool OnScaleIndicator(CPoint p);
    void ColourCheck(bool announce);
    // The strip's colours for the page's colour mode.
    void ApplyModeColours();
    void DrawHighlight();
    void DrawBusyMark();
    void DeferredRedraw();
    // A page of view 2 takes the whole image as its view, once per field.
    void SendViewRect();
    void ConnectQuestion();

    mdb_rect m_highlight = CDP_RECT_UNSET;
    std::uint8_t m_view2_rect_sent = 0;
    std::uint8_t m_attach_after_setup = 0;
    std::uint8_t m_attach_due = 0; // the page waits for the next turn of the message loop
    // The page's first picture, asked for at its attachment, is still being rendered: until it is
    // done (or the paint timer gives up on it) the field has nothing to show.
    std::uint8_t m_first_render_due = 0;
    gfx_ctx m_page_ctx{};
    UINT_PTR m_paint_timer = 0;
    UINT_PTR m_colour_timer = 0;
    gfx_buf m_window_surface{};
    gfx_ctx m_window_ctx{};
    int m_map_width = 0;
    int m_map_height = 0;
    int m_strip_height = 0;
    std::uint8_t m_setup_mode = 0;
    std::uint8_t m_image_depth = 16;
    std::uint8_t m_strip_created = 0;
    std::uint16_t m_strip_colours = 0;
    std::uint8_t m_strip_level = 0;
    CPoint m_last_point;
    CPoint m_down_point;
    std::uint32_t m_gesture = 0; // 0 tap, 1 pan, 2 box, 3 scale indicator
    std::uint8_t m_pen_down = 0;
    int m_move_threshold = 8;
    std::uint16_t m_mark_bitmap = CDP_VIEW_MODE_NONE;
    std::uint8_t m_mark_frames = 9;
    std::uint8_t m_mark_frame_height = 24;
    std::uint8_t m_mark_frame = 0;
    std::uint8_t m_marks_on_other_views;
    std::unique_ptr<CDP_MapDataFields> m_strip;
    std::unique_ptr<CDP_DataFieldSetupPanel> m_setup;
};

// The data-field strip's window id.
inline constexpr UINT CDP_DATA_FIELDS_ID = 110;

// Timers of the map field.
inline constexpr UINT_PTR CDP_MAP_PAINT_TIMER = 11;
inline constexpr UINT_PTR CDP_MAP_COLOUR_TIMER = 12;
