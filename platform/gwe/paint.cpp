// Update regions, erasing and painting, window device contexts and window frames.
//
// Each window keeps its own update region in client coordinates; invalidating a window touches
// only that window (every window clips its children). BeginPaint sends WM_ERASEBKGND when an erase
// is pending, clips to the update region and validates it.

#include "wm.h"

#include "controls/controls.h"

#include "ce/kernel.h"
#include "gdi/gdi_internal.h"

#include <algorithm>

namespace gwe::detail {

// Tracks which client pixels need repainting and hands out device contexts to draw them.
// Invalidation adds to a window's update region and validation takes away from it; both keep a
// per-thread count of windows with something left, which paint_candidate_locked checks before it
// searches the tree. BeginPaint copies the region and validates the window in one locked step,
// then draws clipped to that copy. Window state is gathered under the window manager's lock, while
// frames are drawn and messages sent after it is released.
void invalidate_locked(Window *w, const Region &client_area, bool erase) {
    const RECT c = w->client_in_window();
    Region r = client_area;
    r &= RECT{0, 0, c.right - c.left, c.bottom - c.top};
    if (r.empty())
        return;
    const bool was_empty = w->update.empty();
    w->update |= r;
    w->erase = w->erase || erase;
    if (was_empty) {
        ++wm().threads[w->tid].painting;
        wake_thread(w->tid);
    }
}

// A null area validates the whole client. The validations counter goes up even when nothing was
// pending, so it counts calls, not changes.
void validate_locked(Window *w, const Region *client_area) {
    ++w->validations;
    if (w->update.empty())
        return;
    if (client_area)
        w->update -= *client_area;
    else
        w->update = Region();
    // The count drops only when the region becomes empty, matching the single increment in
    // invalidate_locked; the early return above keeps it from dropping twice. A partial validation
    // leaves a pending erase in place for the rest.
    if (w->update.empty()) {
        w->erase = false;
        --wm().threads[w->tid].painting;
    }
}

void invalidate_surface_locked(Window *top, const RECT &area) {
    std::vector<Window *> stack{top};
    while (!stack.empty()) {
        Window *w = stack.back();
        stack.pop_back();
        // Skipping before the children are pushed leaves out the whole branch under a hidden
        // window.
        if (!w->visible_bit())
            continue;
        const RECT c = client_on_surface(w);
        const RECT hit = rect_intersect(c, area);
        // The area is in surface coordinates and the update region in client ones. With a client
        // at {10,20,110,70} and an area of {0,0,50,40}, the hit is {10,20,50,40} and {0,0,40,20}
        // is invalidated.
        if (!rect_empty(hit))
            invalidate_locked(w, Region(rect_offset(hit, -c.left, -c.top)), true);
        for (Window *ch : w->children)
            stack.push_back(ch);
    }
}

// Finds a visible window of this thread with a pending update; a null filter accepts any window, a
// handle accepts that window alone and not its children. Nothing is changed here, so the same
// window can come back until its region is validated.
Window *paint_candidate_locked(DWORD tid, HWND filter) {
    Wm &m = wm();
    if (filter == reinterpret_cast<HWND>(-1))
        return nullptr;
    // With a count of zero the tree walk is skipped altogether.
    auto ui = m.threads.find(tid);
    if (ui == m.threads.end() || ui->second.painting <= 0)
        return nullptr;
    // Parents first, front to back.
    std::vector<Window *> stack(m.tops.rbegin(), m.tops.rend());
    while (!stack.empty()) {
        Window *w = stack.back();
        stack.pop_back();
        if (!w->visible_bit())
            continue;
        // A window that fails this test is passed over, but its children are still searched, since
        // they may belong to this thread or match the filter.
        if (w->tid == tid && !w->update.empty() && (!filter || filter == w->hwnd))
            return w;
        // Pushed last to first so the first child comes off the stack next: children A, B go on as
        // B, A and come off as A, B.
        for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
            stack.push_back(*it);
    }
    return nullptr;
}

namespace {

// A device context on a window's client area (or all of it), optionally clipped to `clip`
// (client coordinates).
HDC window_dc(HWND hwnd, bool client_only, const Region *clip) {
    // These three are filled under the lock and used after it is released. The shared pointer
    // keeps the surface alive even if the window goes away in between.
    std::shared_ptr<BitmapObj> surface;
    POINT origin{};
    Region visible;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        surface = top_of(w)->surface;
        const RECT at = client_only ? client_on_surface(w) : window_on_surface(w);
        origin = POINT{at.left, at.top};
        visible = visible_region(w, client_only);
        // The visible region is in surface coordinates, so the clip is moved there first: with a
        // client at (10,20), a clip of {0,0,5,5} becomes {10,20,15,25}.
        if (clip) {
            Region c = *clip;
            c.offset(origin.x, origin.y);
            visible &= c;
        }
    }
    return new_window_dc(hwnd, std::move(surface), origin, std::move(visible));
}

// No rectangle and an empty rectangle differ: null gives no value, which later means the whole
// client, while an empty one gives an empty region that changes nothing.
std::optional<Region> region_arg(const RECT *rect) {
    if (!rect)
        return std::nullopt;
    return Region(*rect);
}

// Created on first use and then shared by every caption, so callers select it but must not delete
// it.
HFONT caption_font() {
    static HFONT f = [] {
        LOGFONTW lf{};
        lf.lfWeight = FW_BOLD;
        return CreateFontIndirectW(&lf);
    }();
    return f;
}

} // namespace

namespace {

// The "ok" of a caption, in the window's own coordinates.
RECT caption_ok_in_window(const RECT &size, int edge) {
    // Measured from the right edge: a width of 240 and an edge of 1 give right 237 and left 211.
    const int right = size.right - edge - 2;
    return RECT{right - 26, edge + 2, right, edge + kCaptionHeight - 2};
}

} // namespace

bool caption_ok_rect(HWND hwnd, RECT *rect) {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *w = window_locked(hwnd);
    // WS_CAPTION is made of more than one bit, so all of them are compared; a window with only a
    // border would pass a plain nonzero test.
    if (!w || (w->style & WS_CAPTION) != WS_CAPTION || !(w->ex_style & WS_EX_CAPTIONOKBTN))
        return false;
    RECT ok = caption_ok_in_window(RECT{0, 0, w->width(), w->height()}, kBorderWidth);
    // Moves the result from window to client coordinates. The top comes out negative when the
    // button lies above the client area.
    OffsetRect(&ok, -w->frame.left, -w->frame.top);
    *rect = ok;
    return true;
}

// Copies what it needs under the lock and draws from the copies, because window_dc takes the lock
// itself. If the window is gone by then, no device context comes back and nothing is drawn.
void paint_frame(HWND hwnd) {
    RECT frame{}, size{};
    DWORD style = 0, ex_style = 0;
    std::u16string title;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w || !visible_locked(w))
            return;
        frame = w->frame;
        size = RECT{0, 0, w->width(), w->height()};
        style = w->style;
        ex_style = w->ex_style;
        title = w->title;
    }
    if (!(frame.left || frame.top || frame.right || frame.bottom))
        return;
    HDC dc = window_dc(hwnd, false, nullptr);
    if (!dc)
        return;
    const bool caption = (style & WS_CAPTION) == WS_CAPTION;
    // A captioned window uses the same fixed edge that caption_ok_rect passes, so the button is
    // drawn where that function reports it.
    const int edge = caption ? kBorderWidth : frame.left;
    FrameRect(dc, &size, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // FrameRect draws one pixel wide. With an edge of 1 this second ring would fall inside the
    // border, on the caption or client.
    if (edge >= 2) {
        RECT inner{1, 1, size.right - 1, size.bottom - 1};
        FrameRect(dc, &inner, GetSysColorBrush(COLOR_BTNFACE));
    }
    if (caption) {
        RECT bar{edge, edge, size.right - edge, edge + kCaptionHeight};
        FillRect(dc, &bar, GetSysColorBrush(COLOR_ACTIVECAPTION));
        HGDIOBJ old = SelectObject(dc, caption_font());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        RECT text = bar;
        text.left += 4;
        text.right -= 4;
        RECT ok{};
        if (ex_style & WS_EX_CAPTIONOKBTN) {
            ok = caption_ok_in_window(size, edge);
            text.right = ok.left - 2;
        }
        DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &text,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        if (ex_style & WS_EX_CAPTIONOKBTN) {
            HGDIOBJ old_pen = SelectObject(dc, GetStockObject(WHITE_PEN));
            // The null brush lets the caption colour show inside the outline.
            HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
            RoundRect(dc, ok.left, ok.top, ok.right, ok.bottom, 6, 6);
            SelectObject(dc, old_brush);
            SelectObject(dc, old_pen);
            DrawTextW(dc, u"ok", 2, &ok, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        SelectObject(dc, old);
    }
    // Scroll bar troughs; the bars themselves draw on them.
    const RECT client{frame.left, frame.top, size.right - frame.right, size.bottom - frame.bottom};
    // The bar starts at client.right, in the strip that frame.right keeps out of the client area.
    if (style & WS_VSCROLL) {
        RECT bar{client.right, client.top, client.right + kScrollBarWidth, client.bottom};
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(hwnd, SB_VERT, &si);
        draw_bar(dc, bar, si, false);
    }
    if (style & WS_HSCROLL) {
        RECT bar{client.left, client.bottom, client.right, client.bottom + kScrollBarWidth};
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(hwnd, SB_HORZ, &si);
        draw_bar(dc, bar, si, true);
        // With both bars present, the square where they meet belongs to neither and has to be
        // filled separately.
        if (style & WS_VSCROLL) {
            RECT corner{client.right, client.bottom, client.right + kScrollBarWidth,
                        client.bottom + kScrollBarWidth};
            FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
        }
    }
    ReleaseDC(hwnd, dc);
}

} // namespace gwe::detail

using namespace gwe::detail;

HDC GetDC(HWND hwnd) {
    if (!hwnd)
        return new_window_dc(nullptr, desktop_surface(), POINT{0, 0},
                             Region(RECT{0, 0, kScreenWidth, kScreenHeight}));
    return window_dc(hwnd, true, nullptr);
}

HDC GetWindowDC(HWND hwnd) {
    if (!hwnd)
        return GetDC(nullptr);
    return window_dc(hwnd, false, nullptr);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    return release_window_dc(hdc, hwnd) ? 1 : 0;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Region update;
    bool erase = false;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Copied before validate_locked clears them. Anything invalidated while the handler paints
        // starts a fresh region and gets a paint of its own.
        update = w->update;
        erase = w->erase;
        validate_locked(w, nullptr);
    }
    *ps = PAINTSTRUCT{};
    ps->hdc = window_dc(hwnd, true, &update);
    if (!ps->hdc)
        return nullptr;
    ps->rcPaint = update.bounds();
    ps->fErase = FALSE;
    // The handler erases through the clipped context, so only the update region is affected. A
    // zero result means it did not erase, and fErase then tells the painter to do so.
    if (erase)
        ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) == 0
                         ? TRUE
                         : FALSE;
    return ps->hdc;
}

// Only the device context is given back; the region was already validated in BeginPaint.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *ps) {
    if (!ps)
        return FALSE;
    ReleaseDC(hwnd, ps->hdc);
    return TRUE;
}

namespace {

// Without an area the whole client is meant: validation passes null, while invalidation passes an
// oversized rectangle that invalidate_locked cuts down to the client.
BOOL change_update(HWND hwnd, const std::optional<Region> &area, bool invalidate, bool erase) {
    return with_window(hwnd, FALSE, [&](Window &w) {
        if (invalidate)
            invalidate_locked(&w, area ? *area : Region(RECT{0, 0, 0x7FFF, 0x7FFF}), erase);
        else
            validate_locked(&w, area ? &*area : nullptr);
        return TRUE;
    });
}

// No value comes back both for a null handle, meaning the whole client, and for an unknown one;
// bad tells them apart. Otherwise the region is copied.
std::optional<Region> region_of(HRGN region, bool *bad) {
    *bad = false;
    if (!region)
        return std::nullopt;
    auto r = region_object(region);
    if (!r) {
        *bad = true;
        return std::nullopt;
    }
    return r->region;
}

// The same with a region handle; a bad handle fails.
BOOL change_update_rgn(HWND hwnd, HRGN region, bool invalidate, bool erase) {
    bool bad = false;
    const auto r = region_of(region, &bad);
    if (bad) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return change_update(hwnd, r, invalidate, erase);
}

} // namespace

BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
    return change_update(hwnd, region_arg(rect), true, erase != FALSE);
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
    return change_update_rgn(hwnd, region, true, erase != FALSE);
}

BOOL ValidateRect(HWND hwnd, const RECT *rect) {
    return change_update(hwnd, region_arg(rect), false, false);
}

BOOL ValidateRgn(HWND hwnd, HRGN region) {
    return change_update_rgn(hwnd, region, false, false);
}

// Reading does not validate, so the window stays due for painting. With nothing pending the
// rectangle is all zeros.
BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
    return with_window(hwnd, FALSE, [&](Window &w) {
        if (rect)
            *rect = w.update.bounds();
        return w.update.empty() ? FALSE : TRUE;
    });
}

int GetUpdateRgn(HWND hwnd, HRGN region, BOOL) {
    auto r = region_object(region);
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *w = window_locked(hwnd);
    if (!w || !r) {
        // When both handles are wrong, the window's error is the one reported.
        SetLastError(w ? ERROR_INVALID_HANDLE : ERROR_INVALID_WINDOW_HANDLE);
        return ERROR;
    }
    r->region = w->update;
    return w->update.empty() ? NULLREGION : w->update.is_rect() ? SIMPLEREGION : COMPLEXREGION;
}

// Paints at once instead of waiting for the message loop. A window that is hidden or has nothing
// pending counts as success and gets no message.
BOOL UpdateWindow(HWND hwnd) {
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->update.empty() || !visible_locked(w))
            return TRUE;
    }
    const MSG paint{hwnd, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
    DWORD tid = GetWindowThreadProcessId(hwnd, nullptr);
    // The lock is already released here, as the handler will normally call BeginPaint, which takes
    // it. A window of another thread is reached by a sent message.
    if (tid == GetCurrentThreadId())
        DispatchMessageW(&paint);
    else
        SendMessageW(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT *rect, HRGN region, UINT flags) {
    bool bad = false;
    std::optional<Region> area = region ? region_of(region, &bad) : region_arg(rect);
    if (bad) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Handles are gathered before any window is touched, because the paint handlers run below may
    // change the tree.
    std::vector<HWND> targets{hwnd};
    if (flags & RDW_ALLCHILDREN) {
        EnumChildWindows(
            hwnd,
            [](HWND h, LPARAM p) {
                reinterpret_cast<std::vector<HWND> *>(p)->push_back(h);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&targets));
    }
    for (HWND h : targets) {
        // Each target starts from a fresh copy, so offsets do not add up from one child to the
        // next.
        std::optional<Region> own = area;
        if (own && h != hwnd) {
            // The caller's area is in hwnd's client coordinates.
            POINT o{0, 0};
            // For a child whose client starts at (30,40) in hwnd, the origin maps to (-30,-40),
            // and an area of {30,40,50,60} becomes {0,0,20,20}.
            MapWindowPoints(hwnd, h, &o, 1);
            own->offset(o.x, o.y);
        }
        if (flags & RDW_INVALIDATE)
            change_update(h, own, true, (flags & RDW_ERASE) != 0);
        else if (flags & RDW_VALIDATE)
            change_update(h, own, false, false);
        if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
            UpdateWindow(h);
    }
    // Paint handlers may have destroyed the window, so the result is whether it still exists.
    return IsWindow(hwnd) ? TRUE : FALSE;
}
