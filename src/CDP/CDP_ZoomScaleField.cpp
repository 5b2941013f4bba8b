/*
 * Presents the map zoom levels as a scrollable column and turns pen input into a zoom change.
 * Sizing the window fills m_layout. Each drawing then works out the visible levels and rebuilds
 * m_items, so hit tests refer to what was last drawn. The pen handlers record the pen position and
 * scroll offset and ask for a redraw. One timer repeats scrolling while an arrow is held and
 * another closes the pop-up after a quiet period. Closing posts an event and leaves destruction of
 * the window to the host.
 */
#include "CDP/CDP_ZoomScaleField.h"

#include "BMP/bmp.h"
#include "CDP/CDP_MapField.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "MPM/mpm.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <vector>

namespace {

constexpr unsigned kFont = 3;
constexpr unsigned kArrowDown = 218; // towards smaller scales
constexpr unsigned kArrowUp = 219;

// Right and bottom edges are excluded, so neighbouring items that share an edge never both match,
// and an empty rectangle contains no point.
bool inside(const RECT &r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool zoom_scale_field_empty(const RECT &r) {
    return r.right <= r.left || r.bottom <= r.top;
}

} // namespace

CDP_ZoomScaleField::CDP_ZoomScaleField(CDP_MapField *map_field)
    : CDP_GFXField(0x0E0D, false), m_map_field(map_field) {
    const char *const *labels = mpm_zoom_labels();
    // Level CDP_ZOOM_FIRST goes to index 0, the offset that drawing uses as well. Only the
    // pointers are kept, so the label texts must outlive this field.
    for (int level = CDP_ZOOM_FIRST; level <= CDP_ZOOM_LAST; ++level)
        m_labels[level - CDP_ZOOM_FIRST] = labels[level];
    const fnt_rec *font = fnt_get(kFont);
    if (font == nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
    int widest = 0;
    for (const char *label : m_labels)
        widest = std::max(widest, cdp_text_width(font, label, 0));
    m_label_width = widest + 4;
    m_font_height = fnt_cell_height(font);
    ReadColours();
}

CDP_ZoomScaleField::~CDP_ZoomScaleField() {
    StopRepeat();
    // Another window may have taken the capture since, so it is released only if this window still
    // holds it.
    if (m_captured && m_hWnd != nullptr && ::GetCapture() == m_hWnd)
        ::ReleaseCapture();
}

void CDP_ZoomScaleField::ReadColours() {
    std::uint8_t mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &mode);
    // Colour mode 0 uses 14 behind 1; any other mode swaps the two.
    m_background = mode == 0 ? 14 : 1;
    m_text = mode == 0 ? 1 : 14;
}

SIZE CDP_ZoomScaleField::GetPreferredSize(std::int32_t height, std::int32_t width) {
    m_layout = cdp_zoom_scale_layout(height, width, m_label_width, m_font_height);
    return m_layout.size;
}

void CDP_ZoomScaleField::OnResize() {
    RECT client{};
    GetClientRect(&client);
    const int w = client.right - client.left, h = client.bottom - client.top;
    // Only a real change of size lays the pop-up out again. The returned size is dropped, since
    // the refreshed m_layout is what drawing and hit tests need.
    if (w != m_client_w || h != m_client_h) {
        m_client_w = w;
        m_client_h = h;
        GetPreferredSize(h, w);
    }
}

void CDP_ZoomScaleField::Notify(CDP_EventCode code, std::uintptr_t arg) {
    CDP_GFXField::Notify(code, arg);
    // Events 0 and 1 can follow a zoom change, and the redraw reads the level afresh. Event 7 must
    // read the colours first, or the redraw would use the old ones.
    if (code == 0 || code == 1) {
        Redraw();
    } else if (code == 7) {
        ReadColours();
        Redraw();
    }
}

std::uint8_t CDP_ZoomScaleField::LevelAt(POINT p) const {
    // Searches the rectangles recorded by the last DrawContent; before the first drawing there are
    // none and the answer is 0.
    for (int i = 0; i < m_item_count; ++i)
        if (inside(m_items[i].r, p))
            return m_items[i].level;
    return 0;
}

void CDP_ZoomScaleField::DrawArrow(const RECT &r, unsigned bitmap, bool pressed) {
    const gfx_buf *bmp = bmp_get_by_set(bitmap);
    const std::uint16_t *map = bmp_get_info(bitmap);
    const unsigned n = bmp_color_map_size(bitmap);
    if (bmp == nullptr || map == nullptr || n == 0 || (bitmap == kArrowDown && bmp->bpp != 1))
        tsk_assert_fail(__FILE__, __LINE__);
    // Entry 0 is recoloured in a copy, so the bitmap's own colour map stays as it is. The check
    // above makes sure that entry 0 exists.
    std::vector<std::uint16_t> colours(map, map + n);
    colours[0] = pressed ? m_background : m_text;
    // Centres the bitmap: with r from 10 to 40 and a width of 16, x is (50 - 16) / 2 = 17, leaving
    // 7 pixels on each side.
    const int x = (r.left + r.right - bmp->width) / 2;
    const int y = (r.top + r.bottom - bmp->height) / 2;
    gfx_set_color_map(m_ctx, colours.data());
    gfx_bitblt(m_ctx, bmp, 0, 0, x, y, bmp->width, bmp->height);
    gfx_set_color_map(m_ctx, nullptr);
}

void CDP_ZoomScaleField::DrawContent(const RECT *) {
    // With the capture, pen events outside the window arrive here too, which is how a tap beside
    // the pop-up can close it.
    if (!m_captured && m_hWnd != nullptr) {
        ::SetCapture(m_hWnd);
        m_captured = 1;
    }
    RECT boxes[3] = {m_layout.list, m_layout.bottom, m_layout.top};
    for (RECT &b : boxes) {
        if (zoom_scale_field_empty(b))
            continue;
        gfx_set_bg_color(m_ctx, 15, 15);
        gfx_set_fg_color(m_ctx, 1, 1);
        gfx_draw_box(m_ctx, b.left, b.top, b.right - b.left, b.bottom - b.top, 0, 1 | 2);
        // Shrinks the local copy to the inside of its frame for the arrows; m_layout keeps the
        // full boxes for hit tests.
        b = {b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
    }
    if (!zoom_scale_field_empty(boxes[1]))
        DrawArrow(boxes[1], kArrowDown, m_pen_down && inside(m_layout.bottom, m_last));
    if (!zoom_scale_field_empty(boxes[2]))
        DrawArrow(boxes[2], kArrowUp, m_pen_down && inside(m_layout.top, m_last));
    const RECT &list = m_layout.list;
    if (!zoom_scale_field_empty(list)) {
        gfx_set_bg_color(m_ctx, m_background, m_background);
        gfx_erase_rect(m_ctx, list.left + 1, list.top + 1, list.right - list.left - 2,
                       list.bottom - list.top - 2);
    }
    std::uint8_t z = 2;
    // Without a map field, or when the query fails, level 2 is framed, whatever the failed call
    // left in z.
    if (m_map_field == nullptr || mpm_get(MPM_GET_ZOOM, m_map_field->GetViewIndex(), &z) != MPM_OK)
        z = 2;
    // Cleared first, so that no old item can be hit when there are no levels to show.
    m_item_count = 0;
    int first = 0, last = 0;
    if (cdp_zoom_scale_window(z, m_layout.rows, &m_offset, &first, &last)) {
        m_first = first;
        m_last_level = last;
        const int row = m_font_height + 4;
        for (int level = last; level >= first; --level) {
            // The highest level is at the top. With a font height of 12 a row is 16 pixels: the
            // last level starts at list.top + 4 and the next lower one at list.top + 20, exactly
            // where the first ends.
            const int top = list.top + 4 + (last - level) * row;
            m_items[m_item_count++] = {{list.left + 4, top, list.right - 4, top + row},
                                       static_cast<std::uint8_t>(level)};
        }
    }
    int framed = z;
    // While the pen is down the frame follows the item under it, otherwise it marks the current
    // level. This needs the items just rebuilt above.
    if (m_pen_down)
        if (const std::uint8_t under = LevelAt(m_last))
            framed = under;
    const fnt_rec *font = fnt_get(kFont);
    const int ascent = fnt_ascent(font);
    const int descent = fnt_cell_height(font) - ascent;
    for (int i = 0; i < m_item_count; ++i) {
        const Item &it = m_items[i];
        // The glyphs take the second colour; the first (their cells) stays transparent.
        gfx_set_fg_color(m_ctx, 0xFFFF, m_text);
        // Places the baseline so that the glyph cell is centred: for an item from 0 to 16 with
        // ascent 10 and descent 2 it is 8 + 4 = 12, and the cell covers 2 to 14.
        gfx_move_to(m_ctx, it.r.right - 2, (it.r.top + it.r.bottom) / 2 + (ascent - descent) / 2);
        gfx_put_text(m_ctx, font, m_labels[it.level - CDP_ZOOM_FIRST], 0, 0);
        if (it.level == framed) {
            gfx_set_fg_color(m_ctx, m_text, m_text);
            gfx_draw_box(m_ctx, it.r.left - 2, it.r.top - 2, it.r.right - it.r.left + 4,
                         it.r.bottom - it.r.top + 4, 0, 0);
        }
    }
    // Started only if not already running, so redraws caused by map events do not extend the 10
    // seconds.
    if (m_hWnd != nullptr && !m_idle_running)
        RestartIdleTimer();
}

void CDP_ZoomScaleField::RestartIdleTimer() {
    if (m_hWnd == nullptr)
        return;
    ::KillTimer(m_hWnd, CDP_ZOOM_IDLE_TIMER);
    SetTimer(CDP_ZOOM_IDLE_TIMER, 10000);
    m_idle_running = 1;
}

void CDP_ZoomScaleField::StopRepeat() {
    if (m_repeat_running && m_hWnd != nullptr)
        ::KillTimer(m_hWnd, CDP_ZOOM_REPEAT_TIMER);
    m_repeat_running = 0;
}

void CDP_ZoomScaleField::StartRepeat() {
    // A running timer is left alone; restarting it on each mouse move would keep putting off the
    // next step.
    if (m_repeat_running || m_hWnd == nullptr)
        return;
    SetTimer(CDP_ZOOM_REPEAT_TIMER, 50);
    m_repeat_running = 1;
}

// Changes the offset by one step without checking a limit; DrawContent passes m_offset by address
// when it works out the visible levels. A point on neither arrow changes nothing.
void CDP_ZoomScaleField::Scroll(POINT p) {
    if (inside(m_layout.bottom, p))
        --m_offset;
    else if (inside(m_layout.top, p))
        ++m_offset;
}

void CDP_ZoomScaleField::Close() {
    // The event is posted, not sent, so the caller can still finish its work on this object.
    cdp_post_event_code(27);
    if (m_captured && m_hWnd != nullptr && ::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    m_captured = 0;
}

void CDP_ZoomScaleField::OnPenDown(std::int32_t x, std::int32_t y) {
    RestartIdleTimer();
    if (m_hWnd != nullptr)
        ::SetFocus(m_hWnd);
    m_pen_down = 1;
    if (!m_captured && m_hWnd != nullptr) {
        ::SetCapture(m_hWnd);
        m_captured = 1;
    }
    // Ends any repeat left from an earlier press, so the 50 ms period starts anew. The first step
    // is made at once and the timer adds the others.
    StopRepeat();
    m_last = {x, y};
    if (inside(m_layout.bottom, m_last) || inside(m_layout.top, m_last)) {
        Scroll(m_last);
        StartRepeat();
    }
    Redraw();
}

void CDP_ZoomScaleField::OnMouseMove(UINT flags, CPoint p) {
    RestartIdleTimer();
    if (!m_pen_down)
        return;
    if (flags & MK_LBUTTON) {
        m_last = p;
        Redraw();
    }
    // Sliding onto an arrow starts the repeat and sliding off stops it, without a new press.
    if (inside(m_layout.bottom, p) || inside(m_layout.top, p))
        StartRepeat();
    else
        StopRepeat();
}

void CDP_ZoomScaleField::OnTap(std::int32_t x, std::int32_t y) {
    // A release counts only if the press came to this field as well.
    if (!m_pen_down)
        return;
    RestartIdleTimer();
    StopRepeat();
    m_pen_down = 0;
    const POINT p{x, y};
    const std::uint8_t level = LevelAt(p);
    if (level != 0) {
        if (m_map_field != nullptr)
            m_map_field->SetZoomLevel(level);
        Close();
    } else {
        // A release inside the window but on no item, such as on an arrow, leaves the pop-up open.
        RECT client{};
        GetClientRect(&client);
        if (!inside(client, p))
            Close();
    }
    Redraw();
}

void CDP_ZoomScaleField::OnTimer(std::uint32_t id) {
    if (id == CDP_ZOOM_REPEAT_TIMER) {
        if (m_pen_down) {
            // Scrolls by the last recorded pen position, so a pen held still keeps scrolling.
            Scroll(m_last);
            Redraw();
        }
    } else if (id == CDP_ZOOM_IDLE_TIMER) {
        ::KillTimer(m_hWnd, CDP_ZOOM_IDLE_TIMER);
        // Window timers repeat until killed, so the idle timer is stopped by hand to fire once.
        m_idle_running = 0;
        Close();
    }
}
