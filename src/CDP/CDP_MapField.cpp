/*
 * Shows one page of the map in a window: the map manager renders into an image held here, and
 * painting copies that image to the screen with a strip of data fields over its top. A new window
 * size goes through Layout and Refresh to AttachPage, which replaces the image and hands it over
 * again. Redraw requests collapse into one posted WM_APP, whose handler updates the page and
 * invalidates the window. Stylus input runs from OnLButtonDown through OnMouseMove to PenUp, which
 * turns the finished gesture into map settings. A shared list of fields, under the same lock as
 * the redraw counters, decides which field carries out deferred redraws.
 */
#include "CDP/CDP_MapField.h"

#include "SYS/sys.h"
#include "host/log.h"

#include "BMP/bmp.h"
#include "CDP/CDP_DataFieldSetup.h"
#include "CDP/CDP_MapDataFields.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "NAV/nav.h"
#include "PVT/pvt.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// The map fields in creation order (the last one is active) and whether the render task's
// priority has been raised after the first rendered page.
std::mutex g_lock;
// Raw pointers that the list does not own: the constructor appends and the destructor removes, so
// when the active field goes, the newest one still alive takes its place.
std::vector<CDP_MapField *> g_fields;
bool g_page_priority = false;
bool g_class_registered = false;

constexpr WCHAR kClassName[] = u"CDP_MAP_FIELD_WND";
constexpr std::int32_t kShowHalfSize = 214346; // about 2 km

// One edge with the unset value is enough, so a rectangle that is only partly filled in is not
// drawn either.
bool map_field_rect_unset(const mdb_rect &r) {
    return r.north == CDP_RECT_UNSET.north || r.east == CDP_RECT_UNSET.east ||
           r.south == CDP_RECT_UNSET.south || r.west == CDP_RECT_UNSET.west;
}

// Called from the constructor and from ClassName, so the class exists by the time either returns.
// A class that is already registered counts as success; any other failure asserts.
void map_field_register_class() {
    if (g_class_registered)
        return;
    WNDCLASSW wc{};
    wc.style = CS_GLOBALCLASS;
    // Windows of this class have only default behaviour until the field is attached to them, as
    // SubclassDlgItem does.
    wc.lpfnWndProc = DefWindowProcW;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kClassName;
    if (RegisterClassW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        tsk_assert_fail(__FILE__, __LINE__);
    g_class_registered = true;
}

} // namespace

// Creates the strip object but not its window: that needs this field's own window and waits for
// Layout.
CDP_MapField::CDP_MapField(std::uint8_t view, bool drag_allowed, bool tap_moves_pointer,
                           bool tap_on_position_follows, bool search_after_release,
                           bool marks_on_other_views)
    : CDP_MapViewController(view, drag_allowed, tap_moves_pointer, tap_on_position_follows,
                            search_after_release),
      m_marks_on_other_views(marks_on_other_views),
      m_strip(std::make_unique<CDP_MapDataFields>(this)) {
    map_field_register_class();
    // The main page's render task runs at priority 3 until a page has been rendered, when Notify
    // sets 6. If event 0 was already posted, the priority is left as it is and the flag keeps
    // Notify from changing it.
    if (m_view == MPM_PAGE_MAIN && !g_page_priority) {
        if (cdp_event0_posted())
            g_page_priority = true;
        else
            mpm_set_task_priority(3);
    }
    // The strip has no window yet, so this only stores the colours and blend level; Layout passes
    // them on once the strip is created.
    ApplyModeColours();
    // Entered last, so that Active cannot return the field before the set-up above is done.
    std::lock_guard<std::mutex> hold(g_lock);
    g_fields.push_back(this);
}

std::vector<mpm_nrst_item> CDP_MapField::GetNearestItems() {
    // The clamp keeps the copy inside the array whatever count comes back: 42 would give 30 items,
    // 0 an empty vector.
    mpm_nrst_item items[30] = {};
    const unsigned count = FindNearest(items);
    return std::vector<mpm_nrst_item>(items, items + std::min<unsigned>(count, 30));
}

CDP_MapField::~CDP_MapField() {
    {
        // The field leaves the list first, so Active no longer returns it during the teardown. The
        // lock ends with this block because destroying windows can send messages back into this
        // object, and Redraw takes the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(g_lock);
        std::erase(g_fields, this);
    }
    // The strip goes before the page image it copies its background from.
    m_setup.reset();
    m_strip.reset();
    if (m_hWnd != nullptr)
        DestroyWindow();
    // The main page stays: it must not draw into this field's image any more.
    if (m_view == MPM_PAGE_MAIN && m_attached) {
        // Attaching with a null target takes the image away from the map manager, so this has to
        // come before the image is destroyed below.
        mpm_attach_rec rec{};
        mpm_get(MPM_GET_CURSOR_BITMAP, m_view, &rec.cursor_bitmap);
        rec.view = {0, 0, static_cast<std::int16_t>(m_map_width),
                    static_cast<std::int16_t>(m_map_height)};
        rec.target = nullptr;
        mpm_set(MPM_SET_ATTACH, m_view, &rec);
        m_attached = 0;
    }
    if (m_page_image.bits != nullptr)
        gfx_buf_destroy(&m_page_image, &m_page_image_hndl);
}

LPCTSTR CDP_MapField::ClassName() {
    map_field_register_class();
    return kClassName;
}

CDP_MapField *CDP_MapField::Active() {
    // Null when there is no field. The lock covers only the lookup, so the pointer is good only as
    // long as the field lives.
    std::lock_guard<std::mutex> hold(g_lock);
    return g_fields.empty() ? nullptr : g_fields.back();
}

bool CDP_MapField::IsVisible() {
    return m_hWnd != nullptr && IsWindowVisible();
}

void CDP_MapField::OnViewChanged() {
    if (m_hWnd == nullptr)
        return;
    // Posted rather than sent, so the parent reacts after the current stylus handler has finished.
    if (CWnd *parent = GetParent())
        parent->PostMessage(WM_MAPFIELD_CHANGED, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Deferred redraw: any number of requests between two messages cost one posted WM_APP.

void CDP_MapField::Redraw(bool full) {
    std::lock_guard<std::mutex> hold(g_lock);
    // The first request since the last DeferredRedraw starts the reasons afresh and posts; later
    // ones only add to them. Redraw(false), Redraw(true), Redraw(false) cost one message and leave
    // the reasons at 1, so a full request is not lost among plain ones.
    if (m_redraw_requests == 0) {
        m_redraw_reasons = full ? 1 : 0;
        // A request that cannot be posted must not block the ones after it.
        if (m_hWnd == nullptr || !PostMessage(WM_APP, 0, 0))
            return;
    } else {
        m_redraw_reasons |= full ? 1 : 0;
    }
    ++m_redraw_requests;
}

BOOL CDP_MapField::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // Both Redraw and AttachPageSoon post WM_APP; DeferredRedraw tells them apart by m_attach_due.
    if (msg == WM_APP) {
        DeferredRedraw();
        *result = 0;
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(w) == CDP_CMD_CUSTOMIZE) {
        OpenSetup();
        *result = 0;
        return TRUE;
    }
    return CWnd::OnMessageTable(msg, w, l, result);
}

void CDP_MapField::DeferredRedraw() {
    // A waiting attachment goes first, so that the rest works on the new image. The flag is
    // cleared beforehand so that one post attaches once.
    if (m_attach_due) {
        m_attach_due = 0;
        AttachPage();
    }
    std::uint8_t reasons = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Zeroed before any drawing, so a request made while this pass draws posts a message of
        // its own instead of being counted into one already handled. A field that is not the
        // active one drops its requests here.
        m_redraw_requests = 0;
        reasons = m_redraw_reasons;
        if (g_fields.empty() || g_fields.back() != this)
            return;
    }
    if (m_first_render_due) {
        // Placing the view and drawing the overlay on an image the render is still filling shows
        // nothing, and would keep the user-interface thread busy beside that render (each setting
        // raises events that come back here). The render's end asks for the redraw; the paint
        // timer asks for it should that never come.
        if (m_paint_timer == 0)
            m_paint_timer = SetTimer(CDP_MAP_PAINT_TIMER, 500);
        return;
    }
    SendViewRect();
    gfx_rect whole{0, 0, static_cast<std::int16_t>(m_page_image.width),
                   static_cast<std::int16_t>(m_page_image.height)};
    // A plain request only puts the existing image on the screen again. A full one first has the
    // map manager update the page and then draws the highlight into the image, over that update.
    if (reasons != 0 && m_attached) {
        m_redraw_suspended = 1;
        mpm_set(MPM_SET_POS_UPDATE, m_view, &whole);
        DrawHighlight();
        m_redraw_suspended = 0;
    }
    // FALSE leaves out the background erase, and UpdateWindow paints now instead of when the
    // message queue runs empty.
    Invalidate(FALSE);
    UpdateWindow();
}

// Does nothing without a highlight or an image. The map manager converts the two corners to a
// rectangle in field pixels, which gets an outline and a translucent fill.
void CDP_MapField::DrawHighlight() {
    if (map_field_rect_unset(m_highlight) || m_page_image.bits == nullptr)
        return;
    mpm_conv_rec conv{};
    conv.ne = {m_highlight.north, m_highlight.east};
    conv.sw = {m_highlight.south, m_highlight.west};
    mpm_get(MPM_GET_CONVERT, m_view, &conv);
    gfx_set_fg_rgb(&m_page_ctx, 0x0000FF, 0x0000FF);
    gfx_draw_box(&m_page_ctx, conv.field.x, conv.field.y, conv.field.w, conv.field.h, 0, 0);
    // This context is also the map manager's render target, so the fill mode and translucency are
    // put back afterwards; otherwise later drawing through it would come out translucent.
    const std::uint16_t fill = m_page_ctx.fill_mode;
    const std::uint8_t weight = m_page_ctx.translucency;
    m_page_ctx.fill_mode = GFX_FILL_TRANSLUCENT;
    m_page_ctx.translucency = 128;
    gfx_set_bg_rgb(&m_page_ctx, 0x0000FF, 0x0000FF);
    // Inset by one pixel on each side to keep the outline solid: a box at x 10 and 50 wide is
    // filled from 11 with width 48.
    gfx_erase_rect(&m_page_ctx, conv.field.x + 1, conv.field.y + 1, conv.field.w - 2,
                   conv.field.h - 2);
    m_page_ctx.fill_mode = fill;
    m_page_ctx.translucency = weight;
}

// ---------------------------------------------------------------------------------------------
// Layout and the page

BOOL CDP_MapField::SubclassDlgItem(UINT id, CWnd *parent) {
    if (!CWnd::SubclassDlgItem(id, parent))
        return FALSE;
    // The dialog's control already has its size when it is subclassed, so no WM_SIZE can be
    // counted on to start the layout.
    Layout();
    return TRUE;
}

void CDP_MapField::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    Layout();
}

void CDP_MapField::Layout() {
    // Runs once, at the first layout with a window. The strip starts hidden and one pixel high;
    // Refresh gives it its real rectangle and contents, and does nothing until m_strip_created is
    // set.
    if (!m_strip_created && m_hWnd != nullptr) {
        CRect client;
        GetClientRect(&client);
        if (!m_strip->CreateField({0, 0, client.Width(), 1}, this, CDP_DATA_FIELDS_ID))
            tsk_assert_fail(__FILE__, __LINE__);
        m_strip->Hide();
        m_strip->SetColors(m_strip_colours);
        m_strip->SetBlendLevel(m_strip_level);
        m_strip_created = 1;
    }
    Refresh(true, false);
    // The colour check repeats every 30 seconds on the main page. The direct call makes the first
    // check now instead of after the first interval.
    if (m_view == MPM_PAGE_MAIN && m_colour_timer == 0) {
        m_colour_timer = SetTimer(CDP_MAP_COLOUR_TIMER, 30000);
        if (m_colour_timer == 0)
            tsk_assert_fail(__FILE__, __LINE__);
        ColourCheck(true);
    }
}

// With relayout the strip's rows are rebuilt; without it the strip is only measured and the
// offsets sent again. Nothing happens in set-up mode, so the strip stays as it is while it is
// being customised.
void CDP_MapField::Refresh(bool relayout, bool drop_one_row) {
    if (!m_strip_created || m_setup_mode || m_hWnd == nullptr)
        return;
    CRect client;
    GetClientRect(&client);
    // An empty client area, or one of unchanged size, keeps the current page; attaching means a
    // new image and a new render.
    if (client.Width() > 0 && client.Height() > 0 &&
        (client.Width() != m_map_width || client.Height() != m_map_height)) {
        m_map_width = client.Width();
        m_map_height = client.Height();
        AttachPageSoon();
    }
    // A second pass happens only after the one-row step below has switched the data fields off;
    // that pass hides the strip and leaves.
    for (;;) {
        if (!cdp_get_show_data_fields() || m_view != MPM_PAGE_MAIN) {
            if (relayout)
                m_strip->Hide();
            m_strip_height = 0;
            break;
        }
        if (relayout) {
            CDP_DataFieldLayout layout{};
            const bool routing = nav_get_rte_kind() != 0 && pvt_get_fix_type() >= 2;
            cdp_get_data_field_layout(routing ? 1 : 0, &layout);
            if (cdp_get_data_fields_one_row()) {
                // Keeps the first row that has fields and empties those after it: counts 0, 3, 2
                // become 0, 3, 0 with dropped set. Counts 0, 3, 0 drop nothing, so one row looks
                // the same as the full strip.
                bool dropped = false, kept = false;
                for (CDP_DataFieldRow &row : layout.rows) {
                    if (row.count == 0)
                        continue;
                    if (kept) {
                        row.count = 0;
                        dropped = true;
                    }
                    kept = true;
                }
                // One row of one row is the same strip: the step goes on to hidden.
                if (!dropped && drop_one_row) {
                    // The one-row setting is cleared as well, so the strip has all its rows when
                    // the data fields are next switched on.
                    cdp_set_data_fields_one_row(false);
                    cdp_set_show_data_fields(false);
                    continue;
                }
            }
            RECT r{0, 0, client.Width(), std::max(m_strip->GetHeight(), 1)};
            if (client.Width() > 0)
                m_strip->SetRect(&r);
            m_strip->Build(&layout, false);
            m_strip->Show();
        }
        CRect strip;
        // Measured after Build, which may have changed the strip's height. The result is in screen
        // coordinates, and once converted its bottom edge is the height, because the strip starts
        // at the top of the client area.
        m_strip->CWnd::GetWindowRect(&strip);
        ScreenToClient(&strip);
        m_strip_height = m_strip->IsHidden() ? 0 : strip.bottom;
        break;
    }
    // Moves the vehicle's place by half the strip so that it suits the part of the map left
    // uncovered: a strip 60 pixels high gives an offset of -30 and an inset of 60. PenUp allows
    // for the same half height.
    gfx_point offset{0, static_cast<std::int16_t>(-(m_strip_height / 2))};
    mpm_set(MPM_SET_VEHICLE_OFFSET, m_view, &offset);
    mpm_insets insets{0, static_cast<std::int16_t>(m_strip_height), 0, 0};
    mpm_set(MPM_SET_INSETS, m_view, &insets);
    if (m_view == MPM_PAGE_MAIN && HasSelection())
        mpm_set(MPM_SET_NEAREST, m_view, nullptr);
}

void CDP_MapField::AttachPageSoon() {
    // Every size and view a screen passes through while it sets itself up would otherwise cost a
    // page and a render nobody sees; a post that fails attaches at once.
    if (m_attach_after_setup && (m_view == 1 || m_view == 2) && m_hWnd != nullptr) {
        // A post is already on its way. AttachPage reads the map size when it runs, so several
        // size changes before then end in one page of the last size.
        if (m_attach_due)
            return;
        m_attach_due = 1;
        if (PostMessage(WM_APP, 0, 0))
            return;
        // Cleared so that a later WM_APP does not attach a second time after the direct call
        // below.
        m_attach_due = 0;
    }
    AttachPage();
}

void CDP_MapField::AttachPage() {
    // Stays 0 until the new page is complete, so painting and full redraws skip the page
    // meanwhile. If the image cannot be created, it remains 0.
    m_attached = 0;
    // Pages 1 and 2 are released before their image is destroyed; the main page lives on and gets
    // its new target through MPM_SET_ATTACH below.
    if (m_view == 1 || m_view == 2)
        mpm_page_release(m_view, 1);
    // Tells a first attachment from a change of size, which decides further down whether the page
    // follows or gets its mode back.
    const bool had_image = m_page_image.bits != nullptr;
    if (had_image)
        gfx_buf_destroy(&m_page_image, &m_page_image_hndl);
    m_page_image = gfx_buf{};
    m_page_image.width = static_cast<std::int16_t>(m_map_width);
    m_page_image.height = static_cast<std::int16_t>(m_map_height);
    m_page_image.bpp = m_image_depth;
    gfx_buf_create(&m_page_image);
    // The strip shows the map under its translucent band.
    m_strip->SetBackgroundSurface(m_page_image.bits ? &m_page_image : nullptr, 0, 0);
    if (m_page_image.bits == nullptr)
        return;
    gfx_ctx_init(&m_page_ctx, &m_page_image, 0, 0);
    m_window_surface = gfx_buf{};
    gfx_buf_init_wnd(&m_window_surface, m_hWnd);
    gfx_ctx_init(&m_window_ctx, &m_window_surface, 0, 0);
    if (m_view > 2)
        m_view = 0;
    // What the owner asked for before the page existed (a screen opening on a place: pointer
    // item, centre, zoom) goes in with the attachment, and a page of its own is held meanwhile:
    // its first render is that view, once. A screen that attaches once it is set up holds its page
    // too, whatever it asked for.
    const bool hold = (m_view == 1 || m_view == 2) && (HasPendingView() || m_attach_after_setup);
    if (m_view == 1 || m_view == 2) {
        const mpm_attach_req req{m_view, 0};
        mpm_page_attach(&req, nullptr, static_cast<std::uint16_t>(m_map_width),
                        static_cast<std::uint16_t>(m_map_height));
        if (hold)
            mpm_redraw_page(2, m_view);
    }
    mpm_attach_rec rec{};
    mpm_get(MPM_GET_CURSOR_BITMAP, m_view, &rec.cursor_bitmap);
    rec.view = {0, 0, static_cast<std::int16_t>(m_map_width),
                static_cast<std::int16_t>(m_map_height)};
    rec.target = &m_page_ctx;
    mpm_set(MPM_SET_ATTACH, m_view, &rec);
    // Fills the new image with the background of the page's colour mode, so that it holds no
    // undefined pixels before the first render.
    std::uint8_t mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, m_view, &mode);
    const std::uint16_t bg = mpm_background_color(mode);
    gfx_set_fg_color(&m_page_ctx, bg, bg);
    gfx_fill_surface(&m_page_ctx);
    // Page 2 takes over the main page's orientation and, unless m_drawn_route is 255, the route it
    // is to draw.
    if (m_view == 2) {
        std::uint8_t orientation = 0;
        mpm_get(MPM_GET_ORIENTATION, MPM_PAGE_MAIN, &orientation);
        mpm_set(MPM_SET_ORIENTATION, m_view, &orientation);
        if (m_drawn_route != 255) {
            mpm_route_sel sel{1, m_drawn_route, 0};
            mpm_set(MPM_SET_ROUTE, m_view, &sel);
        }
    }
    if (!had_image || m_view == 2)
        mpm_set(MPM_SET_FOLLOW, m_view, nullptr);
    else if (m_view == MPM_PAGE_MAIN && HasSelection())
        SetMode(m_view_mode);
    ApplyTrackUpLimit();
    m_attached = 1;
    if (m_cursor_item_pending)
        SetCursorItem(m_cursor_item);
    ReplayPending();
    // The whole image as the view, which the first redraw would set and render again, goes in
    // before that first render.
    if (hold && m_attach_after_setup)
        SendViewRect();
    // Ends the hold only after all the settings above are in, so they share one render.
    // m_first_render_due then makes DeferredRedraw wait until Notify reports a rendered page or
    // the paint timer gives up waiting.
    if (hold) {
        mpm_redraw_page(0, m_view);
        m_first_render_due = 1;
    }
    RequestRedraw();
}

void CDP_MapField::SendViewRect() {
    // Sent once in the field's life, for page 2 only. AttachPage and DeferredRedraw both call
    // this, and whichever comes first does the work.
    if (m_view != 2 || m_view2_rect_sent)
        return;
    m_view2_rect_sent = 1;
    gfx_rect whole{0, 0, static_cast<std::int16_t>(m_page_image.width),
                   static_cast<std::int16_t>(m_page_image.height)};
    mpm_set(MPM_SET_VIEW_RECT, m_view, &whole);
}

void CDP_MapField::SetSetupMode(const std::uint8_t *kinds, int count) {
    // A count of 0 leaves set-up mode. While it is on, stylus and key handling is blocked and
    // Refresh does nothing.
    m_setup_mode = count != 0 ? 1 : 0;
    if (m_strip_created)
        m_strip->SetMenuKinds(kinds, count);
    RequestRedraw();
}

CDP_DataFieldSetupPanel *CDP_MapField::SetupPanel() const {
    // The panel object can outlast its window. One without a window counts as no panel, so
    // OpenSetup replaces it.
    return m_setup && m_setup->GetSafeHwnd() ? m_setup.get() : nullptr;
}

void CDP_MapField::OpenSetup() {
    if (SetupPanel() != nullptr || m_hWnd == nullptr)
        return;
    CRect client;
    GetClientRect(&client);
    m_setup = std::make_unique<CDP_DataFieldSetupPanel>(this);
    const RECT r{0, client.bottom - CDP_DF_SETUP_HEIGHT, client.right, client.bottom};
    if (!m_setup->CreateField(r, this, CDP_DF_SETUP_ID))
        tsk_assert_fail(__FILE__, __LINE__);
}

void CDP_MapField::SetDataFieldColors(std::uint16_t colour_word, std::uint8_t level) {
    // Kept even when the strip has no window yet, because Layout reads both values when it creates
    // one.
    m_strip_colours = colour_word;
    m_strip_level = level;
    if (m_strip_created) {
        m_strip->SetColors(colour_word);
        m_strip->SetBlendLevel(level);
    }
}

// ---------------------------------------------------------------------------------------------
// Paint

BOOL CDP_MapField::OnEraseBkgnd(CDC *) {
    // Reports the background as erased, which avoids a white flash before OnPaint copies the page.
    return TRUE;
}

void CDP_MapField::OnPaint() {
    // Constructed before the early return because it validates the update region; without it
    // Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    if (mpm_get_page(m_view) == nullptr)
        return;
    ReplayPending();
    // A successful try holds the page for the copy and must be matched by mpm_page_draw_done. When
    // it fails nothing is copied, and the timer set below leads to another attempt.
    if (m_attached && mpm_page_draw_try(m_view)) {
        if (m_mark_bitmap != CDP_VIEW_MODE_NONE)
            DrawBusyMark();
        gfx_bitblt(&m_window_ctx, &m_page_image, 0, 0, 0, 0, m_page_image.width,
                   m_page_image.height);
        // The page covered the strip: it paints again, over the fresh map under its band.
        if (m_strip_created && !m_strip->IsHidden())
            m_strip->Redraw();
        mpm_page_draw_done(m_view);
        host::count("presents");
        if (cdp_event0_posted())
            host::stamp("map-page"); // start-up measurements: the first rendered page shown
    }
    // The box being dragged is drawn straight on the window, after the page copy. R2_NOT inverts
    // what lies beneath, so the outline shows on light and dark map areas alike.
    if (m_gesture == 2 || m_drag_mode == 2) {
        HGDIOBJ old_brush = dc.SelectObject(GetStockObject(HOLLOW_BRUSH));
        HGDIOBJ old_pen = dc.SelectObject(GetStockObject(BLACK_PEN));
        const int old_rop = dc.SetROP2(R2_NOT);
        dc.Rectangle(
            std::min(m_down_point.x, m_last_point.x), std::min(m_down_point.y, m_last_point.y),
            std::max(m_down_point.x, m_last_point.x), std::max(m_down_point.y, m_last_point.y));
        dc.SetROP2(old_rop);
        dc.SelectObject(old_pen);
        dc.SelectObject(old_brush);
    }
    // Restarted at each paint, so it fires 500 ms after the last one. OnTimer then asks for a
    // redraw, whose paint sets it again; this keeps the active map refreshing without other
    // events.
    if (m_paint_timer != 0)
        KillTimer(m_paint_timer);
    m_paint_timer = SetTimer(CDP_MAP_PAINT_TIMER, 500);
    if (m_paint_timer == 0)
        tsk_assert_fail(__FILE__, __LINE__);
}

void CDP_MapField::DrawBusyMark() {
    // These checks keep the frame inside the bitmap and the modulo below from dividing by zero.
    if (m_mark_frames == 0 || m_mark_frame_height == 0 || m_mark_frame >= m_mark_frames)
        tsk_assert_fail(__FILE__, __LINE__);
    const gfx_buf *bmp = bmp_get_by_set(m_mark_bitmap);
    const int x = m_map_width - bmp->width - 4;
    const int y = m_map_height - m_mark_frame_height - 4;
    gfx_set_color_map(&m_page_ctx, bmp_get_info(m_mark_bitmap));
    // The frames are stacked vertically in one bitmap: with a height of 24, frame 3 starts at row
    // 72. The mark sits 4 pixels from the right and bottom edges.
    gfx_bitblt(&m_page_ctx, bmp, 0, m_mark_frame * m_mark_frame_height, x, y, bmp->width,
               std::min<int>(m_mark_frame_height, bmp->height));
    gfx_set_color_map(&m_page_ctx, nullptr);
    // One step per paint, wrapping round: of 9 frames, 8 is followed by 0.
    m_mark_frame = static_cast<std::uint8_t>((m_mark_frame + 1) % m_mark_frames);
}

void CDP_MapField::OnTimer(UINT_PTR id) {
    if (id == CDP_MAP_PAINT_TIMER) {
        // Makes the timer fire once; the next paint or a waiting DeferredRedraw starts it again.
        KillTimer(CDP_MAP_PAINT_TIMER);
        m_paint_timer = 0;
        // The fallback for a render whose end was not reported: the redraw requested next is no
        // longer held back.
        m_first_render_due = 0;
        RequestRedraw();
    } else if (id == CDP_MAP_COLOUR_TIMER) {
        ColourCheck(true);
    }
    CWnd::OnTimer(id);
}

void CDP_MapField::ColourCheck(bool announce) {
    if (cdp_update_auto_color_mode(announce))
        ApplyModeColours();
}

void CDP_MapField::ApplyModeColours() {
    std::uint8_t mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, m_view, &mode);
    std::uint16_t word = 0;
    std::uint8_t level = 0;
    cdp_get_data_field_colors(mode, &word, &level);
    SetDataFieldColors(word, level);
}

// ---------------------------------------------------------------------------------------------
// Stylus and keys

CRect CDP_MapField::GetScaleIndicatorRect() {
    // An empty rectangle stands for no scale box, and since no point lies in one, OnScaleIndicator
    // is then false.
    gfx_rect r{};
    if (mpm_get(MPM_GET_SCALE_BOX, m_view, &r) != MPM_OK || r.w < 1 || r.h < 1)
        return CRect();
    return CRect(r.x, r.y, r.x + r.w, r.y + r.h);
}

CRect CDP_MapField::GetViewRect() {
    const CRect scale = GetScaleIndicatorRect();
    if (scale.IsRectEmpty())
        return CRect();
    // Not the whole view but a column as wide as the scale box, from the top of the window to the
    // box's lower edge.
    return CRect(scale.left, 0, scale.right, scale.bottom);
}

bool CDP_MapField::OnScaleIndicator(CPoint p) {
    return GetScaleIndicatorRect().PtInRect(p) != FALSE;
}

void CDP_MapField::OnLButtonDown(UINT, CPoint p) {
    if (m_setup_mode) {
        MessageBeep(MB_ICONEXCLAMATION);
        return;
    }
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(p))
        return;
    SetFocus();
    m_pen_down = 1;
    // With the capture, moves outside the window still arrive here, which lets OnMouseMove end the
    // gesture when the pen leaves.
    SetCapture();
    m_last_point = m_down_point = p;
    m_gesture = 0;
    // Keeps the wobble of a tap from counting as a drag. The box modes 1 and 2 start sooner than a
    // pan does.
    m_move_threshold = m_drag_mode == 1 || m_drag_mode == 2 ? 3 : 8;
    if (m_tap_moves_pointer) {
        std::uint8_t one = 1;
        mpm_set(MPM_SET_EXACT_CENTRE, m_view, &one);
    }
}

void CDP_MapField::OnMouseMove(UINT flags, CPoint p) {
    if (m_setup_mode)
        return;
    CRect client;
    GetClientRect(&client);
    // Leaving the client area ends the gesture as if the pen had been lifted there.
    if (m_pen_down && !client.PtInRect(p)) {
        PenUp(p);
        return;
    }
    if (!m_drag_allowed)
        return;
    // The button is up but no release was seen. A gesture under way is finished normally; a press
    // that had not become one is dropped without acting as a tap.
    if (!(flags & MK_LBUTTON)) {
        if (m_pen_down && m_gesture != 0) {
            PenUp(p);
        } else if (m_pen_down) {
            ReleaseCapture();
            m_pen_down = 0;
            m_gesture = 0;
        }
        return;
    }
    if (!m_pen_down)
        return;
    // Measured from the last accepted point and strictly greater: a threshold of 8 needs 9 pixels
    // on one axis. Once a pan has begun, the threshold of 3 means an update for each 4 pixels or
    // more.
    const bool moved = std::abs(p.x - m_last_point.x) > m_move_threshold ||
                       std::abs(p.y - m_last_point.y) > m_move_threshold;
    // Tested before the drags so that a press on the scale does not pan. No branch below takes
    // gesture 3, so it lasts until the pen goes up.
    if (m_gesture == 0 && OnScaleIndicator(p)) {
        m_gesture = 3;
    } else if (m_gesture == 1 || (m_gesture == 0 && m_drag_mode == 0)) {
        if (!moved)
            return;
        if (m_gesture == 0) {
            m_gesture = 1;
            m_move_threshold = 3;
            SetMode(CDP_VIEW_MODE_NONE);
        }
        // Counted from where the pen went down, not from the last move, so skipped small moves add
        // up to no error.
        gfx_point offset{static_cast<std::int16_t>(p.x - m_down_point.x),
                         static_cast<std::int16_t>(p.y - m_down_point.y)};
        mpm_set(MPM_SET_PAN_DRAG, m_view, &offset);
        m_last_point = p;
    } else if (m_gesture == 2 || (m_gesture == 0 && (m_drag_mode == 1 || m_drag_mode == 2))) {
        if (!moved)
            return;
        if (m_gesture == 0) {
            m_gesture = 2;
            m_move_threshold = 1;
            SetMode(CDP_VIEW_MODE_NONE);
        }
        m_last_point = p;
        Invalidate(FALSE);
    }
}

void CDP_MapField::OnLButtonUp(UINT, CPoint p) {
    if (!m_pen_down || m_setup_mode)
        return;
    PenUp(p);
}

// Finishes by gesture: 0 is a tap, 1 a pan, 2 a box and 3 a press on the scale. Each path ends
// with the capture released and the state cleared.
void CDP_MapField::PenUp(CPoint p) {
    const bool on_scale = OnScaleIndicator(p);
    // A press that began on the scale counts only if it also ends there; sliding off it cancels.
    if (m_gesture == 3 || (m_gesture == 0 && on_scale)) {
        if (on_scale)
            cdp_post_event(26, reinterpret_cast<std::uintptr_t>(this));
    } else if (m_gesture == 1) {
        // The map manager takes the page's view lock inside each of these settings.
        gfx_point offset{static_cast<std::int16_t>(p.x - m_down_point.x),
                         static_cast<std::int16_t>(p.y - m_down_point.y)};
        mpm_set(MPM_SET_PAN_RELEASE, m_view, &offset);
        // The point the drag brought to the middle of the area below the strip. On a 240 by 300
        // map with a 60 pixel strip, a drag of 40 right and 10 down gives x 120 - 40 = 80 and y
        // 150 - 10 + 30 = 170.
        gfx_point centre{
            static_cast<std::int16_t>(m_map_width / 2 - offset.x),
            static_cast<std::int16_t>(m_map_height / 2 - offset.y + m_strip_height / 2)};
        mpm_set(MPM_SET_CURSOR_AT, m_view, &centre);
        gfx_rect whole{0, 0, static_cast<std::int16_t>(m_map_width),
                       static_cast<std::int16_t>(m_map_height)};
        mpm_set(MPM_SET_VIEW_RECT, m_view, &whole);
        OnViewChanged();
    } else if (m_gesture == 2) {
        const int x = std::min(m_down_point.x, m_last_point.x);
        const int y = std::min(m_down_point.y, m_last_point.y);
        const int w = std::abs(m_last_point.x - m_down_point.x);
        const int h = std::abs(m_last_point.y - m_down_point.y);
        // A box under 4 pixels in either direction is ignored, so a drag of 30 by 3 neither zooms
        // nor changes the bounds.
        if (w >= 4 && h >= 4) {
            gfx_rect box{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                         static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
            if (m_drag_mode == 1) {
                mpm_set(MPM_SET_ZOOM_BOX, m_view, &box);
                ApplyTrackUpLimit();
            } else if (m_drag_mode == 2) {
                // Converted to map coordinates, so the bounds still hold after the view moves or
                // zooms.
                mpm_conv_rec conv{};
                conv.field = box;
                mpm_get(MPM_GET_CONVERT, m_view, &conv);
                m_bounds = {conv.ne.lat, conv.ne.lon, conv.sw.lat, conv.sw.lon};
            }
        }
        // Repaints to remove the box outline. In mode 2 the outline stays, since OnPaint goes on
        // drawing it as long as that mode is set.
        if (m_drag_mode == 1)
            Invalidate(FALSE);
        OnViewChanged();
    } else if (m_gesture == 0 && m_tap_moves_pointer) {
        SetMode(m_view_mode);
        gfx_point tap{static_cast<std::int16_t>(p.x), static_cast<std::int16_t>(p.y)};
        mpm_set(MPM_SET_CURSOR_AT, m_view, &tap);
        mpm_vehicle_rec vehicle{};
        mpm_get(MPM_GET_VEHICLE, m_view, &vehicle);
        // A tap less than 8 pixels from the vehicle on both axes resets the pointer that was just
        // set, instead of leaving it there.
        if (m_tap_on_position_follows && std::abs(p.x - vehicle.pt.x) < 8 &&
            std::abs(p.y - vehicle.pt.y) < 8)
            ResetCursor();
        OnViewChanged();
    }
    // Comes after the settings above, so that the search uses the new pointer position.
    if (HasSelection() && m_search_after_release && !on_scale)
        mpm_set(MPM_SET_NEAREST, m_view, nullptr);
    ReleaseCapture();
    m_pen_down = 0;
    m_gesture = 0;
}

void CDP_MapField::OnKeyDown(UINT ch, UINT repeat, UINT flags) {
    if (m_setup_mode) {
        MessageBeep(MB_ICONEXCLAMATION);
        return;
    }
    // The zoom keys do nothing special while the pen is down, so the scale cannot change in the
    // middle of a gesture.
    if (m_pen_down) {
        CWnd::OnKeyDown(ch, repeat, flags);
        return;
    }
    if (ch == VK_UP)
        ZoomOut();
    else if (ch == VK_DOWN)
        ZoomIn();
    else
        CWnd::OnKeyDown(ch, repeat, flags);
}

void CDP_MapField::OnKeyUp(UINT ch, UINT repeat, UINT flags) {
    if (!m_setup_mode && ch == VK_RETURN && HasSelection()) {
        if (CWnd *parent = GetParent())
            parent->PostMessage(WM_MAPFIELD_ENTER, 0, 0);
        return;
    }
    CWnd::OnKeyUp(ch, repeat, flags);
}

// ---------------------------------------------------------------------------------------------
// Showing places

void CDP_MapField::ShowPosition(const utl_pos_sc &pos) {
    // The lowest 32-bit value in either coordinate marks a missing position. The mode, centre and
    // scale are then left alone, and only the view rectangle and the redraw follow.
    if (pos.lat != static_cast<std::int32_t>(0x80000000) &&
        pos.lon != static_cast<std::int32_t>(0x80000000)) {
        SetMode(CDP_VIEW_MODE_NONE);
        SetCenter(pos, false);
        mdb_rect box{};
        mdb_pt_bbox(&pos, kShowHalfSize, mth_sc_cos(pos.lat), &box);
        SetScaleRect(box);
    }
    gfx_rect whole{0, 0, static_cast<std::int16_t>(m_map_width),
                   static_cast<std::int16_t>(m_map_height)};
    mpm_set(MPM_SET_VIEW_RECT, m_view, &whole);
    RequestRedraw();
}

void CDP_MapField::ShowWaypoint(dbm_wpt_idx wpt) {
    udb_wpt_rec rec{};
    utl_pos_sc pos{};
    // Both lookups must succeed. The record itself is not used further; the position comes from
    // the second call. On failure the pointer item stays unchanged and the map is only refreshed.
    if (udb_wpt_get(18, wpt, &rec) == UDB_OK && dbm_wpt_get(11, wpt, &pos) == 1) {
        mpm_cursor_item item{1, wpt, {}};
        mpm_set(MPM_SET_CURSOR_ITEM, m_view, &item);
        ShowPosition(pos);
        return;
    }
    SetMode(CDP_VIEW_MODE_NONE);
    gfx_rect whole{0, 0, static_cast<std::int16_t>(m_map_width),
                   static_cast<std::int16_t>(m_map_height)};
    mpm_set(MPM_SET_VIEW_RECT, m_view, &whole);
    RequestRedraw();
}

void CDP_MapField::SetCursorFeature(const mdb_obj_key &key) {
    // Kind 3 goes by the key and carries 0xFFFF as its waypoint; kind 1, used by
    // SetCursorWaypoint, goes by the waypoint and leaves the key empty.
    SetCursorItem({3, 0xFFFF, key});
}

void CDP_MapField::SetCursorWaypoint(dbm_wpt_idx wpt) {
    SetCursorItem({1, wpt, {}});
}

void CDP_MapField::ResetView() {
    // With both points equal, the box OnPaint draws in mode 2 shrinks to nothing.
    m_down_point = m_last_point = CPoint(0, 0);
    m_bounds = CDP_RECT_UNSET;
    Redraw(true);
}

// ---------------------------------------------------------------------------------------------
// Events

void CDP_MapField::Notify(CDP_EventCode code, std::uintptr_t arg) {
    // A page was rendered: the redraw this brings shows the first picture.
    if (code == 0)
        m_first_render_due = 0;
    CDP_MapViewController::Notify(code, arg);
    const bool active = Active() == this;
    // Codes 9 and 10 also reach fields that are not active, so their busy mark starts and stops in
    // step and is right when they become active again.
    if (!active && code != 9 && code != 10)
        return;
    switch (code) {
    case 0:
        if (m_view == MPM_PAGE_MAIN && !g_page_priority) {
            g_page_priority = true;
            mpm_set_task_priority(6);
        }
        break;
    case 9:
        // Limited to the active field, so the question is asked once however many fields exist.
        if (arg == 3 && active) {
            ConnectQuestion();
        } else if ((arg == 24 || arg == 25) && (m_view == 0 || m_marks_on_other_views)) {
            m_mark_bitmap = arg == 24 ? 220 : 221;
            m_mark_frames = 9;
            m_mark_frame_height = 24;
            m_mark_frame = 0;
        }
        break;
    case 10:
        if (arg == 24 || arg == 25) {
            // OnPaint goes by the bitmap alone, so this is what stops the mark; the frame count
            // may keep its old value.
            m_mark_bitmap = CDP_VIEW_MODE_NONE;
            m_mark_frame_height = 0;
            m_mark_frame = 0;
        }
        break;
    case 25:
        ColourCheck(false);
        break;
    default:
        break;
    }
}

void CDP_MapField::ConnectQuestion() {
    constexpr std::uint32_t kYesNoQuestion = MB_YESNO | MB_ICONQUESTION;
    // Only an explicit No changes the GPS mode; any other result leaves it as it is and shows the
    // other message. Alert 3 is cleared either way, after the last message.
    if (cdp_message_box_id(441, 782, kYesNoQuestion, 0, 28, false) == IDNO) {
        sys_gps_mode_set(2);
        cdp_message_box_id(413, 782, MB_ICONEXCLAMATION, 0, 28, false);
    } else {
        cdp_message_box_id(434, 782, MB_ICONEXCLAMATION, 0, 28, false);
    }
    cdp_alert_clear(3);
}
