// The position calls of window scroll bars, and ScrollWindowEx.

#include "gwe/dialog.h"
#include "gwe/gdi.h"

#include <algorithm>
#include <vector>

// Wraps the scroll bar's SCROLLINFO calls for position and range, and scrolls the contents of a
// window. The setters and getters fill in one SIF_ flag each, so the other values of the bar stay
// as they are. ScrollWindowEx moves the pixels that stay in view, works out the strip left
// uncovered, and on request moves the children and invalidates that strip.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    const int old = GetScrollPos(hwnd, bar);
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(hwnd, bar, &si, redraw);
    return old;
}

// A failure gives 0, which cannot be told from a real position of 0.
int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
    if (!IsWindow(hwnd))
        return FALSE;
    SCROLLINFO si{sizeof si, SIF_RANGE, min, max, 0, 0, 0};
    SetScrollInfo(hwnd, bar, &si, redraw);
    return TRUE;
}

// Either pointer may be null; on failure neither target is written.
BOOL GetScrollRange(HWND hwnd, int bar, LPINT min, LPINT max) {
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(hwnd, bar, &si))
        return FALSE;
    if (min)
        *min = si.nMin;
    if (max)
        *max = si.nMax;
    return TRUE;
}

namespace {

struct ChildList {
    HWND parent;
    std::vector<HWND> children;
};

// EnumChildWindows visits deeper descendants as well. Just the direct children are kept, since the
// others move along with their parents.
BOOL collect_child(HWND hwnd, LPARAM lparam) {
    auto *list = reinterpret_cast<ChildList *>(lparam);
    if (GetParent(hwnd) == list->parent)
        list->children.push_back(hwnd);
    return TRUE;
}

} // namespace

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN update,
                   LPRECT update_rect, UINT flags) {
    if (!IsWindow(hwnd))
        return 0; // ERROR
    RECT client;
    GetClientRect(hwnd, &client);
    RECT area = scroll ? *scroll : client;
    IntersectRect(&area, &area, &client);
    if (clip)
        IntersectRect(&area, &area, clip);
    // The pixels that stay in view move; they go through a copy, so that the rows overlap freely.
    RECT moved = area;
    OffsetRect(&moved, dx, dy);
    RECT kept{};
    IntersectRect(&kept, &moved, &area);
    if (!IsRectEmpty(&kept)) {
        const int w = kept.right - kept.left, h = kept.bottom - kept.top;
        HDC dc = GetDC(hwnd);
        HDC mem = CreateCompatibleDC(dc);
        HBITMAP copy = CreateCompatibleBitmap(dc, w, h);
        HGDIOBJ old = SelectObject(mem, copy);
        BitBlt(mem, 0, 0, w, h, dc, kept.left - dx, kept.top - dy, SRCCOPY);
        BitBlt(dc, kept.left, kept.top, w, h, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteObject(copy);
        DeleteDC(mem);
        ReleaseDC(hwnd, dc);
    }
    // When nothing stays in view, kept is empty and the whole area counts as uncovered.
    HRGN uncovered = CreateRectRgn(area.left, area.top, area.right, area.bottom);
    HRGN keep = CreateRectRgn(kept.left, kept.top, kept.right, kept.bottom);
    const int kind = CombineRgn(uncovered, uncovered, keep, RGN_DIFF);
    DeleteObject(keep);
    if (update)
        CombineRgn(update, uncovered, nullptr, RGN_COPY);
    if (update_rect)
        GetRgnBox(uncovered, update_rect);
    if (flags & SW_SCROLLCHILDREN) {
        ChildList list{hwnd, {}};
        EnumChildWindows(hwnd, collect_child, reinterpret_cast<LPARAM>(&list));
        for (HWND c : list.children) {
            // A child's position is relative to its parent's client area, so the screen corner is
            // converted before the offset is added. Children move wherever they lie, even outside
            // the scrolled area.
            RECT r;
            GetWindowRect(c, &r);
            POINT tl{r.left, r.top};
            ScreenToClient(hwnd, &tl);
            SetWindowPos(c, nullptr, tl.x + dx, tl.y + dy, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (flags & SW_INVALIDATE)
        InvalidateRgn(hwnd, uncovered, (flags & SW_ERASE) ? TRUE : FALSE);
    DeleteObject(uncovered);
    return kind;
}
