// Menus and pop-up menu tracking.

#include "gwe/menu.h"

#include "gwe/gdi.h"
#include "gwe/res.h"
#include "wm.h"

#include "ce/kernel.h"
#include "ce/library.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Keeps menus as lists of items behind numeric handles and runs pop-up menus as a modal loop over
// small top-level windows. The API functions look a handle up in one shared table under its lock
// and change or read the items there. Tracking builds a Tracker on the stack, which opens one
// window per menu level; messages pass through its filter, which moves the highlight, opens and
// closes levels and finally records a command id. Painting and hit testing work on copies of the
// items and on row rectangles measured when a level opens. Levels must be closed before the
// Tracker goes away, since their windows point into it.
struct Item {
    UINT type = MFT_STRING; // MFT_*
    UINT state = 0;         // MFS_*
    UINT id = 0;
    HMENU sub = nullptr;
    std::u16string text;
    ULONG_PTR data = 0;
};

// A submenu is a separate entry in the table, and the parent's item holds just its handle. That
// handle can go stale, so it is looked up again at each use.
struct Menu {
    bool popup = false;
    std::vector<Item> items;
};

// The lock guards the table, the handle counter and the list of open pop-ups. Functions with
// `_locked` in their name expect the caller to hold it already.
struct Menus {
    std::recursive_mutex lock;
    std::map<std::uintptr_t, Menu> menus;
    // Handles step by 4 and are not handed out again after a menu is destroyed, so a stale handle
    // finds nothing rather than a newer menu.
    std::uintptr_t next = 0x2C0004;
    std::vector<HWND> open; // tracked pop-ups, outermost first
};

// Allocated once and never deleted, so no destructor at process exit can pull the table from under
// a thread still using menus.
Menus &menus() {
    static Menus *m = new Menus;
    return *m;
}

// Null for an unknown or destroyed handle. The pointer stays good while the lock is held and the
// entry is not erased; adding other menus does not move it, as std::map nodes keep their place.
Menu *menu_locked(HMENU h) {
    auto &all = menus().menus;
    auto it = all.find(reinterpret_cast<std::uintptr_t>(h));
    return it == all.end() ? nullptr : &it->second;
}

BOOL menu_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The first call gives 0x2C0004, the next 0x2C0008. Indexing the map creates the empty entry.
HMENU make(bool popup) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    const std::uintptr_t h = m.next;
    m.next += 4;
    m.menus[h].popup = popup;
    return reinterpret_cast<HMENU>(h);
}

// The index of an item by command (searching submenus too) or by position. For a command found
// in a submenu, *owner becomes that submenu.
int find_item_locked(HMENU *owner, UINT item, UINT flags, int depth = 0) {
    // The depth limit ends the search when menus contain each other in a cycle.
    Menu *m = menu_locked(*owner);
    if (!m || depth > 16)
        return -1;
    // A position counts in the given menu alone, so *owner never changes on this path.
    if (flags & MF_BYPOSITION)
        return item < m->items.size() ? static_cast<int>(item) : -1;
    // Plain items of this menu win over equal ids in submenus, so a submenu is entered just when
    // no direct match exists.
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        const Item &it = m->items[i];
        if (!it.sub && it.id == item && !(it.type & MFT_SEPARATOR))
            return static_cast<int>(i);
    }
    for (const Item &it : m->items)
        if (it.sub) {
            // Searched through a local copy, so *owner keeps its value when this branch finds
            // nothing. A match two levels down passes the innermost menu up through each return.
            HMENU sub = it.sub;
            const int found = find_item_locked(&sub, item, flags, depth + 1);
            if (found >= 0) {
                *owner = sub;
                return found;
            }
        }
    // A submenu's item may also be named by its id.
    for (std::size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].sub && m->items[i].id == item)
            return static_cast<int>(i);
    return -1;
}

// Shared by append, insert and modify, so the three read flags alike. `id` is a submenu handle
// under MF_POPUP and a command id otherwise; a submenu item therefore starts with id 0.
Item item_from(UINT flags, UINT_PTR id, LPCWSTR text) {
    Item it;
    if (flags & MF_SEPARATOR)
        it.type = MFT_SEPARATOR;
    // Grayed and disabled become one state here: either flag makes the item unselectable and drawn
    // gray.
    it.state = (flags & (MF_GRAYED | MF_DISABLED) ? MFS_GRAYED : 0) |
               (flags & MF_CHECKED ? MFS_CHECKED : 0);
    if (flags & MF_POPUP)
        it.sub = reinterpret_cast<HMENU>(id);
    else
        it.id = static_cast<UINT>(id);
    // With MF_OWNERDRAW the pointer is the caller's own value and need not point at text, so it is
    // not read.
    if (text && !(flags & (MF_SEPARATOR | MF_OWNERDRAW)))
        it.text = text;
    return it;
}

// Destroys a menu and, through its items, the submenus below it. Handles that are already gone are
// passed over quietly.
void destroy_locked(HMENU h, int depth = 0) {
    Menus &all = menus();
    auto it = all.menus.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == all.menus.end() || depth > 16)
        return;
    // The submenu handles are copied out first because erasing the menu frees its items. Erasing
    // before the recursion also means that a menu reached again through a cycle is no longer
    // found, which ends the walk.
    std::vector<HMENU> subs;
    for (const Item &i : it->second.items)
        if (i.sub)
            subs.push_back(i.sub);
    all.menus.erase(it);
    for (HMENU s : subs)
        destroy_locked(s, depth + 1);
}

// Turns a resource template into live menus, innermost first: AppendMenuW refuses a submenu handle
// that does not exist yet, so each submenu is complete before its parent's item is added. Past the
// depth limit a submenu entry becomes a plain item with its own id.
HMENU build(std::span<const gwe::res::MenuItem> items, bool popup, int depth) {
    HMENU m = popup ? CreatePopupMenu() : CreateMenu();
    for (const auto &i : items) {
        if ((i.flags & MF_POPUP) && depth < 16)
            AppendMenuW(m, i.flags, reinterpret_cast<UINT_PTR>(build(i.submenu, true, depth + 1)),
                        i.text);
        else
            AppendMenuW(m, i.flags & ~MF_POPUP, i.id, i.text);
    }
    return m;
}

// --- tracking ---

constexpr int kItemHeight = 18;
// Heights are in pixels, and measure and paint_level must agree on them; painting takes them from
// the stored rows.
constexpr int kSeparatorHeight = 7;
// Space kept left of the text for the check mark, and right of it for the submenu arrow. measure
// adds both to the text width and paint_level takes both off again.
constexpr int kCheckRoom = 16;
constexpr int kArrowRoom = 14;

// One open pop-up window. The window stores a raw pointer to its Level, so a Level must keep its
// address and outlive the window.
struct Level {
    HMENU menu = nullptr;
    HWND hwnd = nullptr;
    // Index into the menu's items, or -1 when nothing is highlighted.
    int selected = -1;
    std::vector<RECT> rows; // client coordinates
};

// Returns a copy so that callers can draw or send messages without holding the lock. The menu may
// change after the rows were measured, which is why painting stops at the shorter of the two
// lists.
std::vector<Item> items_of(HMENU menu) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    Menu *mm = menu_locked(menu);
    return mm ? mm->items : std::vector<Item>{};
}

HFONT menu_font() {
    return static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// True for submenu items too; choose decides whether such an item opens a level or ends the
// tracking.
bool selectable(const Item &i) {
    return !(i.type & MFT_SEPARATOR) && !(i.state & MFS_GRAYED);
}

void paint_level(HWND hwnd, const Level &lv) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    // The whole client area is filled on each paint, which is why popup_proc can skip the
    // background erase.
    FillRect(dc, &c, GetSysColorBrush(COLOR_MENU));
    FrameRect(dc, &c, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const auto items = items_of(lv.menu);
    HGDIOBJ old = SelectObject(dc, menu_font());
    SetBkMode(dc, TRANSPARENT);
    for (std::size_t i = 0; i < items.size() && i < lv.rows.size(); ++i) {
        const Item &it = items[i];
        RECT r = lv.rows[i];
        if (it.type & MFT_SEPARATOR) {
            // The line runs through the middle of the row: a separator from 1 to 8 gets y = 4.
            const int y = (r.top + r.bottom) / 2;
            HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
            MoveToEx(dc, r.left + 2, y, nullptr);
            LineTo(dc, r.right - 2, y);
            SelectObject(dc, old_pen);
            continue;
        }
        const bool sel = static_cast<int>(i) == lv.selected;
        if (sel)
            FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        // Gray wins over the highlight colour, so a disabled item still reads as disabled while it
        // is selected.
        const COLORREF ink = (it.state & MFS_GRAYED) ? GetSysColor(COLOR_GRAYTEXT)
                             : sel                   ? RGB(255, 255, 255)
                                                     : RGB(0, 0, 0);
        SetTextColor(dc, ink);
        if (it.state & MFS_CHECKED) {
            HPEN pen = CreatePen(PS_SOLID, 1, ink);
            HGDIOBJ old_pen = SelectObject(dc, pen);
            const int x = r.left + 4, y = (r.top + r.bottom) / 2 - 4;
            // Drawn twice, one pixel apart, to make the tick two pixels thick. It spans x from 4
            // to 11 in the row and so fits in the check room.
            for (int d = 0; d < 2; ++d) {
                MoveToEx(dc, x, y + 3 + d, nullptr);
                LineTo(dc, x + 2, y + 5 + d);
                LineTo(dc, x + 7, y + d);
            }
            // A pen must be out of the device context before it is deleted, hence the old one goes
            // back first.
            SelectObject(dc, old_pen);
            DeleteObject(pen);
        }
        const std::u16string &t = it.text;
        // Text before a tab is drawn at the left and text after it at the right, both in the same
        // rectangle: "Open\tCtrl+O" shows the shortcut against the right edge.
        const auto tab = t.find(u'\t');
        RECT tr{r.left + kCheckRoom, r.top, r.right - kArrowRoom, r.bottom};
        DrawTextW(dc, t.c_str(), static_cast<int>(tab == std::u16string::npos ? t.size() : tab),
                  &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (tab != std::u16string::npos)
            DrawTextW(dc, t.c_str() + tab + 1, static_cast<int>(t.size() - tab - 1), &tr,
                      DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        if (it.sub) {
            // A small arrow to the right.
            const int x = r.right - 9, y = (r.top + r.bottom) / 2;
            HPEN pen = CreatePen(PS_SOLID, 1, ink);
            HGDIOBJ old_pen = SelectObject(dc, pen);
            // Four vertical strokes, each shorter than the last. LineTo leaves out its end point,
            // so they are 7, 5, 3 and 1 pixels high and form a triangle pointing right.
            for (int k = 0; k < 4; ++k) {
                MoveToEx(dc, x + k, y - 3 + k, nullptr);
                LineTo(dc, x + k, y + 4 - k);
            }
            SelectObject(dc, old_pen);
            DeleteObject(pen);
        }
    }
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

// The user data is still null while CreateWindowExW sends its first messages, so painting waits
// until open has stored the Level.
LRESULT popup_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto *lv = reinterpret_cast<Level *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_PAINT && lv) {
        paint_level(hwnd, *lv);
        return 0;
    }
    // Claims the erase as done; paint_level covers the area itself, and erasing first would only
    // flicker.
    if (msg == WM_ERASEBKGND)
        return 1;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Called for each level that opens, but the class is registered just once per process.
void register_popup_class() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = popup_proc;
        wc.lpszClassName = u"MNU";
        RegisterClassW(&wc);
    });
}

// The size of a level and its rows.
SIZE measure(Level &lv) {
    // Must run after the owner has had WM_INITMENUPOPUP, since the owner may change the items
    // there. Text, separator, text gives rows 1 to 19, 19 to 26 and 26 to 44, and a height of 45
    // with the one-pixel frame at top and bottom.
    const auto items = items_of(lv.menu);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, menu_font());
    int width = 40, y = 1;
    lv.rows.clear();
    for (const Item &it : items) {
        const int h = (it.type & MFT_SEPARATOR) ? kSeparatorHeight : kItemHeight;
        if (!(it.type & MFT_SEPARATOR)) {
            RECT r{0, 0, 0, 0};
            std::u16string t = it.text;
            const auto tab = t.find(u'\t');
            // Four spaces stand in for the tab, so the width leaves a gap between the text and the
            // shortcut.
            if (tab != std::u16string::npos)
                t = t.substr(0, tab) + u"    " + t.substr(tab + 1);
            DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_CALCRECT | DT_SINGLELINE);
            width = std::max<int>(width, r.right + kCheckRoom + kArrowRoom);
        }
        // The right edge stays 0 until the widest item is known and is filled in below. Separators
        // get a row too, so that row and item indexes match.
        lv.rows.push_back(RECT{1, y, 0, y + h});
        y += h;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // The 2 is the frame at both sides: a widest text of 60 gives 60 + 16 + 14 + 2 = 92, with rows
    // from 1 to 91.
    width = std::min(width + 2, kScreenWidth);
    for (RECT &r : lv.rows)
        r.right = width - 1;
    return SIZE{width, std::min(y + 1, kScreenHeight)};
}

// Places a w x h menu for a point (x, y) with the alignment flags: kept on the screen, and
// flipped to the other side of the point (or of `avoid`) where there is no room.
POINT place(int x, int y, int w, int h, UINT flags, const RECT *avoid) {
    // Left and top alignment are the defaults. When both horizontal flags are set, right wins over
    // centre; when both vertical ones are set, centre wins over bottom.
    int left = x, top = y;
    if (flags & TPM_CENTERALIGN && !(flags & TPM_RIGHTALIGN))
        left = x - w / 2;
    else if (flags & TPM_RIGHTALIGN)
        left = x - w;
    if (flags & TPM_VCENTERALIGN)
        top = y - h / 2;
    else if (flags & TPM_BOTTOMALIGN)
        top = y - h;
    // Flips above the point or above `avoid`, but only for top alignment; the other alignments
    // rely on the clamp at the end.
    if (top + h > kScreenHeight && !(flags & (TPM_BOTTOMALIGN | TPM_VCENTERALIGN)))
        top = (avoid ? avoid->top : y) - h;
    else if (top < 0 && (flags & TPM_BOTTOMALIGN))
        top = avoid ? avoid->bottom : y;
    if (left + w > kScreenWidth && !(flags & (TPM_RIGHTALIGN | TPM_CENTERALIGN))) {
        // No room on the right: the left side when it has more, else as far right as the
        // screen allows, so that a submenu covers as little of its parent as it can.
        const int before = avoid ? avoid->left : x;
        // On a screen 240 wide, take a menu 100 wide wanted at 148 beside a parent starting at 50:
        // the left has 50 and the right 92, so it goes to 140 and overlaps. With the parent
        // starting at 120 and the point at 198, the left wins and the menu goes to 20.
        if (before >= kScreenWidth - left)
            left = before - w;
        else
            left = kScreenWidth - w;
    } else if (left < 0 && (flags & TPM_RIGHTALIGN)) {
        left = avoid ? avoid->right : x;
    }
    // The inner max keeps the upper bound from falling below 0 when the menu is larger than the
    // screen; such a menu is pinned to the left or top edge.
    left = std::clamp(left, 0, std::max(0, kScreenWidth - w));
    top = std::clamp(top, 0, std::max(0, kScreenHeight - h));
    return POINT{left, top};
}

// State of one TrackPopupMenuEx call. filter sets `done` and `chosen`, and the modal loop's
// condition reads `done`. While the loop runs `levels` is never empty: closing by key stops at the
// first level, and Escape there sets `done` instead.
struct Tracker {
    HWND owner = nullptr;
    UINT flags = 0;
    // Outermost first. Held by pointer so that growing the vector does not move a Level that a
    // window points to.
    std::vector<std::unique_ptr<Level>> levels;
    bool done = false;
    // 0 stands for no choice.
    UINT chosen = 0;
    bool ignore_up = false; // the pen-up of the press that opened the menu
    // Where the current press began, or -1 for none; a release counts only on the same item.
    int down_level = -1, down_item = -1;

    // Adds one level and shows its window. `index` is the item's position in the parent menu, or 0
    // for the outermost. On failure `levels` is left as it was.
    bool open(HMENU menu, int x, int y, UINT align, const RECT *avoid, UINT index) {
        // Sent before measuring and without the lock held, so the owner can enable, check or add
        // items and have them show in this opening.
        if (!(flags & TPM_NONOTIFY) && IsWindow(owner))
            SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                         MAKELPARAM(static_cast<WORD>(index), FALSE));
        auto lv = std::make_unique<Level>();
        lv->menu = menu;
        const SIZE s = measure(*lv);
        const POINT at = place(x, y, s.cx, s.cy, align, avoid);
        register_popup_class();
        lv->hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"MNU", u"", WS_POPUP, at.x,
                                   at.y, s.cx, s.cy, nullptr, nullptr, nullptr, nullptr);
        if (!lv->hwnd)
            return false;
        // Must come before the window is shown, or its first paint would find no Level.
        SetWindowLongPtrW(lv->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(lv.get()));
        ShowWindow(lv->hwnd, SW_SHOWNA);
        UpdateWindow(lv->hwnd);
        {
            Menus &m = menus();
            std::lock_guard lk(m.lock);
            m.open.push_back(lv->hwnd);
        }
        levels.push_back(std::move(lv));
        // The outermost window keeps the capture however many levels are open, so pointer input
        // arrives in one place and hit finds the level from the screen point.
        SetCapture(levels.front()->hwnd);
        return true;
    }

    // Keeps the first `n` levels and closes deeper ones, innermost first.
    void close_from(std::size_t n) {
        while (levels.size() > n) {
            HWND h = levels.back()->hwnd;
            {
                Menus &m = menus();
                std::lock_guard lk(m.lock);
                // The window leaves the shared list before it is destroyed, so open_menus does not
                // hand out a dead handle from here. The Level is freed last because the window
                // still points to it until then.
                m.open.erase(std::remove(m.open.begin(), m.open.end(), h), m.open.end());
            }
            DestroyWindow(h);
            levels.pop_back();
        }
    }

    void select(std::size_t level, int item) {
        Level &lv = *levels[level];
        // Skips the repaint when a pen move stays on the same row.
        if (lv.selected == item)
            return;
        lv.selected = item;
        InvalidateRect(lv.hwnd, nullptr, FALSE);
    }

    // The level and item under a screen point.
    bool hit(POINT p, int *level, int *item) {
        // Goes from the innermost level out, because a submenu overlaps its parent and lies on top
        // of it. `item` stays -1 on the frame, which still counts as inside the menu.
        for (int l = static_cast<int>(levels.size()) - 1; l >= 0; --l) {
            RECT wr;
            GetWindowRect(levels[static_cast<std::size_t>(l)]->hwnd, &wr);
            if (!PtInRect(&wr, p))
                continue;
            *level = l;
            *item = -1;
            const Level &lv = *levels[static_cast<std::size_t>(l)];
            for (std::size_t i = 0; i < lv.rows.size(); ++i) {
                RECT r = lv.rows[i];
                // Rows are client coordinates; the window has no border of its own, so its screen
                // corner is also the client origin.
                OffsetRect(&r, wr.left, wr.top);
                if (PtInRect(&r, p))
                    *item = static_cast<int>(i);
            }
            return true;
        }
        return false;
    }

    // Opens the submenu of the selected item of a level (closing deeper ones).
    void open_sub(std::size_t level, int item) {
        // Comes before the checks, so moving to an item without a submenu also closes the levels
        // that belonged to the previous one.
        close_from(level + 1);
        const auto items = items_of(levels[level]->menu);
        if (item < 0 || static_cast<std::size_t>(item) >= items.size())
            return;
        const Item &it = items[static_cast<std::size_t>(item)];
        if (!it.sub || !selectable(it))
            return;
        RECT wr;
        GetWindowRect(levels[level]->hwnd, &wr);
        const RECT row = levels[level]->rows[static_cast<std::size_t>(item)];
        RECT avoid = wr;
        // Overlaps the parent by 2 pixels. The 1 taken off the top makes up for the new menu's
        // frame: for a parent at 100 and a row at 19 the window starts at 118 and its first row at
        // 119, level with the parent's row. The whole parent is given as `avoid`, so a flip lands
        // on its other side.
        open(it.sub, wr.right - 2, wr.top + row.top - 1, TPM_LEFTALIGN | TPM_TOPALIGN, &avoid,
             static_cast<UINT>(item));
    }

    // Acts on a released or entered item. A separator or grayed item does nothing and leaves the
    // menu open.
    void choose(std::size_t level, int item) {
        const auto items = items_of(levels[level]->menu);
        if (item < 0 || static_cast<std::size_t>(item) >= items.size())
            return;
        const Item &it = items[static_cast<std::size_t>(item)];
        if (!selectable(it))
            return;
        if (it.sub) {
            // The press has usually opened this submenu already; opening it again on the release
            // would make it flicker and send WM_INITMENUPOPUP twice.
            if (levels.size() <= level + 1 || levels[level + 1]->menu != it.sub)
                open_sub(level, item);
            return;
        }
        chosen = it.id;
        done = true;
    }

    // Handles one message of the modal loop. Answers true for pointer and key messages, which
    // belong to the menu while it is open, and false for the rest, such as paints.
    bool filter(MSG &m) {
        if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
            int level = -1, item = -1;
            const bool on = hit(m.pt, &level, &item);
            switch (m.message) {
            case WM_LBUTTONDOWN:
            case WM_LBUTTONDBLCLK:
                // A new press shows that the one that opened the menu is over, even if its release
                // never came.
                ignore_up = false;
                if (!on) {
                    // A tap outside cancels and goes nowhere else.
                    done = true;
                    gwe::detail::swallow_rest_of_press();
                    break;
                }
                down_level = level;
                down_item = item;
                // Pressing in an outer level drops the submenus beyond it before the new item is
                // highlighted.
                close_from(static_cast<std::size_t>(level) + 1);
                select(static_cast<std::size_t>(level), item);
                if (item >= 0)
                    open_sub(static_cast<std::size_t>(level), item);
                break;
            case WM_MOUSEMOVE:
                // The highlight follows the pen only during a press and only in the level where it
                // began. Sliding does not open submenus.
                if (!ignore_up && on && level == down_level)
                    select(static_cast<std::size_t>(level), item);
                break;
            case WM_LBUTTONUP:
                if (ignore_up) {
                    ignore_up = false;
                    break;
                }
                // Pressing item 2 and releasing on item 3 chooses nothing, though 3 stays
                // highlighted.
                if (on && level == down_level && item >= 0 && item == down_item)
                    choose(static_cast<std::size_t>(level), item);
                down_level = down_item = -1;
                break;
            default:
                break;
            }
            return true;
        }
        if (m.message == WM_KEYDOWN) {
            // Keys act on the innermost level.
            Level &lv = *levels.back();
            const auto items = items_of(lv.menu);
            const int n = static_cast<int>(items.size());
            // Moves to the next selectable item, wrapping round and passing over separators and
            // grayed ones. With 3 items, down from 2 gives (2 + 1 + 3) % 3 = 0, and up from 0
            // gives 2. At most n steps are tried, so a menu with nothing selectable ends the loop
            // unchanged.
            auto step = [&](int dir) {
                int i = lv.selected;
                for (int k = 0; k < n; ++k) {
                    i = (i + dir + n) % n;
                    if (i >= 0 && selectable(items[static_cast<std::size_t>(i)])) {
                        select(levels.size() - 1, i);
                        return;
                    }
                }
            };
            switch (m.wParam) {
            case VK_ESCAPE:
                // Escape steps back one level and cancels the tracking only at the outermost.
                if (levels.size() > 1)
                    close_from(levels.size() - 1);
                else
                    done = true;
                break;
            case VK_UP:
                step(-1);
                break;
            case VK_DOWN:
                step(1);
                break;
            case VK_LEFT:
                if (levels.size() > 1)
                    close_from(levels.size() - 1);
                break;
            case VK_RIGHT:
                if (lv.selected >= 0)
                    open_sub(levels.size() - 1, lv.selected);
                break;
            case VK_RETURN:
                if (lv.selected >= 0)
                    choose(levels.size() - 1, lv.selected);
                break;
            default:
                break;
            }
            return true;
        }
        // The rest of a keystroke is taken as well, since its key-down was.
        return m.message == WM_KEYUP || m.message == WM_CHAR;
    }
};

} // namespace

HMENU CreateMenu() {
    return make(false);
}

HMENU CreatePopupMenu() {
    return make(true);
}

// Submenus go too, so handles to them are dead afterwards. One to be kept must first be taken out
// with RemoveMenu.
BOOL DestroyMenu(HMENU menu) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    if (!menu_locked(menu))
        return menu_fail(ERROR_INVALID_HANDLE);
    destroy_locked(menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    return menu_locked(menu) != nullptr;
}

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
    // Templates are found by integer id alone; a string name fails here.
    if (!name || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto *t =
        gwe::res::find_menu(instance, static_cast<UINT>(reinterpret_cast<UINT_PTR>(name)));
    return t ? build(t->items, false, 0) : nullptr;
}

// The item refers to the submenu by handle and does not copy it, so later changes to the submenu
// show in the parent.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    Menu *mm = menu_locked(menu);
    if (!mm)
        return menu_fail(ERROR_INVALID_HANDLE);
    if ((flags & MF_POPUP) && !menu_locked(reinterpret_cast<HMENU>(id)))
        return menu_fail(ERROR_INVALID_HANDLE);
    mm->items.push_back(item_from(flags, id, text));
    return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    HMENU owner = menu;
    if (!menu_locked(menu))
        return menu_fail(ERROR_INVALID_HANDLE);
    if ((flags & MF_POPUP) && !menu_locked(reinterpret_cast<HMENU>(id)))
        return menu_fail(ERROR_INVALID_HANDLE);
    // By command, the match may lie in a submenu; `owner` then names that one, and the new item
    // goes in front of the match there.
    int at = find_item_locked(&owner, position, flags);
    Menu *mm = menu_locked(owner);
    if (at < 0) {
        // By position, a position past the end appends.
        if (!(flags & MF_BYPOSITION))
            return menu_fail(ERROR_INVALID_PARAMETER);
        // Position 99 in a menu of 3 items inserts at index 3.
        at = static_cast<int>(mm->items.size());
    }
    mm->items.insert(mm->items.begin() + at, item_from(flags, id, text));
    return TRUE;
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    HMENU owner = menu;
    const int at = find_item_locked(&owner, position, flags);
    if (at < 0)
        return menu_fail(ERROR_INVALID_PARAMETER);
    Item &it = menu_locked(owner)->items[static_cast<std::size_t>(at)];
    // Passing the submenu's own handle again keeps it alive, so an item can be renamed without
    // losing its submenu.
    if (it.sub && it.sub != reinterpret_cast<HMENU>(id))
        destroy_locked(it.sub);
    // Replaces the whole item: state follows `flags` alone, and the item data goes back to 0.
    it = item_from(flags, id, text);
    return TRUE;
}

namespace {

// Takes an item out of its menu; a submenu it held is destroyed when `destroy_sub` is set.
BOOL take_item(HMENU menu, UINT position, UINT flags, bool destroy_sub) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    HMENU owner = menu;
    const int at = find_item_locked(&owner, position, flags);
    if (at < 0)
        return menu_fail(ERROR_INVALID_PARAMETER);
    auto &items = menu_locked(owner)->items;
    // Read before the erase, which frees the item.
    HMENU sub = items[static_cast<std::size_t>(at)].sub;
    items.erase(items.begin() + at);
    if (destroy_sub && sub)
        destroy_locked(sub);
    return TRUE;
}

} // namespace

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    // The submenu survives and is now the caller's to destroy or attach elsewhere.
    return take_item(menu, position, flags, false);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    return take_item(menu, position, flags, true);
}

namespace {

// Sets or clears one state of an item (named by `flags` as command or position); answers the
// previous state as `on` or `off`, or -1 when there is no such item.
DWORD set_item_state(HMENU menu, UINT item, UINT flags, UINT state, bool set, DWORD on, DWORD off) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    HMENU owner = menu;
    const int at = find_item_locked(&owner, item, flags);
    if (at < 0)
        return static_cast<DWORD>(-1);
    Item &it = menu_locked(owner)->items[static_cast<std::size_t>(at)];
    // The old state is read before the change, because callers get it as the result.
    const DWORD old = (it.state & state) ? on : off;
    it.state = (it.state & ~state) | (set ? state : 0);
    return old;
}

} // namespace

DWORD EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    // MF_ENABLED is 0 and cannot be tested for, so the absence of both other flags means enable.
    return set_item_state(menu, item, enable, MFS_GRAYED, (enable & (MF_GRAYED | MF_DISABLED)) != 0,
                          MF_GRAYED, MF_ENABLED);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    return set_item_state(menu, item, check, MFS_CHECKED, (check & MF_CHECKED) != 0, MF_CHECKED,
                          MF_UNCHECKED);
}

// Checks one item of the inclusive range and clears the others. Looks at this menu alone and skips
// items with submenus. With 10 to 12 and check 11, items 10 and 12 lose their mark; a `check`
// outside the range clears the range and answers FALSE.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    Menu *mm = menu_locked(menu);
    if (!mm)
        return menu_fail(ERROR_INVALID_HANDLE);
    bool found = false;
    for (std::size_t i = 0; i < mm->items.size(); ++i) {
        Item &it = mm->items[i];
        const UINT key = (flags & MF_BYPOSITION) ? static_cast<UINT>(i) : it.id;
        if (it.sub || key < first || key > last)
            continue;
        const bool on = key == check;
        found |= on;
        it.state = (it.state & ~MFS_CHECKED) | (on ? MFS_CHECKED : 0);
        if (on)
            it.type |= MFT_RADIOCHECK;
    }
    return found;
}

HMENU GetSubMenu(HMENU menu, int position) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    Menu *mm = menu_locked(menu);
    if (!mm || position < 0 || static_cast<std::size_t>(position) >= mm->items.size())
        return nullptr;
    // Null also for a plain item, so null alone does not tell a bad position from an item without
    // a submenu.
    return mm->items[static_cast<std::size_t>(position)].sub;
}

int GetMenuItemCount(HMENU menu) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    Menu *mm = menu_locked(menu);
    if (!mm) {
        SetLastError(ERROR_INVALID_HANDLE);
        // 0 is a valid count for an empty menu, so failure needs its own value.
        return -1;
    }
    return static_cast<int>(mm->items.size());
}

// Submenu items answer -1, as a bad handle or position does.
UINT GetMenuItemID(HMENU menu, int position) {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    Menu *mm = menu_locked(menu);
    if (!mm || position < 0 || static_cast<std::size_t>(position) >= mm->items.size() ||
        mm->items[static_cast<std::size_t>(position)].sub)
        return static_cast<UINT>(-1);
    return mm->items[static_cast<std::size_t>(position)].id;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, MENUITEMINFOW *info) {
    if (!info)
        return menu_fail(ERROR_INVALID_PARAMETER);
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    HMENU owner = menu;
    const int at = find_item_locked(&owner, item, by_position ? MF_BYPOSITION : MF_BYCOMMAND);
    if (at < 0)
        return menu_fail(ERROR_INVALID_PARAMETER);
    const Item &it = menu_locked(owner)->items[static_cast<std::size_t>(at)];
    // Only the fields named in fMask are written; the others keep the caller's values.
    if (info->fMask & MIIM_STATE)
        info->fState = it.state;
    if (info->fMask & MIIM_ID)
        info->wID = it.id;
    if (info->fMask & MIIM_SUBMENU)
        info->hSubMenu = it.sub;
    if (info->fMask & MIIM_DATA)
        info->dwItemData = it.data;
    if (info->fMask & MIIM_TYPE) {
        info->fType = it.type;
        // On entry cch is the buffer size with its terminator, on return the number of characters
        // without it. "Cancel" into a buffer of 4 gives "Can" and cch 3; without a buffer cch
        // becomes 6, so a caller can ask for the length first and then pass that plus 1.
        if (info->dwTypeData && info->cch > 0) {
            const std::size_t n = std::min<std::size_t>(it.text.size(), info->cch - 1);
            std::copy_n(it.text.begin(), n, info->dwTypeData);
            info->dwTypeData[n] = 0;
            info->cch = static_cast<UINT>(n);
        } else {
            info->cch = static_cast<UINT>(it.text.size());
        }
    }
    return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, const MENUITEMINFOW *info) {
    if (!info)
        return menu_fail(ERROR_INVALID_PARAMETER);
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    HMENU owner = menu;
    const int at = find_item_locked(&owner, item, by_position ? MF_BYPOSITION : MF_BYCOMMAND);
    if (at < 0)
        return menu_fail(ERROR_INVALID_PARAMETER);
    Item &it = menu_locked(owner)->items[static_cast<std::size_t>(at)];
    if (info->fMask & MIIM_STATE)
        it.state = info->fState;
    if (info->fMask & MIIM_ID)
        it.id = info->wID;
    // Swaps the handle only: the former submenu is not destroyed, unlike in ModifyMenuW.
    if (info->fMask & MIIM_SUBMENU)
        it.sub = info->hSubMenu;
    if (info->fMask & MIIM_DATA)
        it.data = info->dwItemData;
    if (info->fMask & MIIM_TYPE) {
        // Type and text change together, so setting the type with a null text pointer empties the
        // text.
        it.type = info->fType;
        it.text = (info->dwTypeData && !(info->fType & MFT_SEPARATOR))
                      ? std::u16string(info->dwTypeData)
                      : std::u16string();
    }
    return TRUE;
}

// Draws nothing; the result just tells whether the window exists.
BOOL DrawMenuBar(HWND hwnd) {
    return IsWindow(hwnd);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT *) {
    return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

// Blocks until an item is chosen or the menu is cancelled, while run_modal keeps messages going.
// The result is the command id with TPM_RETURNCMD, else TRUE once a command was chosen.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS *params) {
    if (!IsMenu(menu))
        return menu_fail(ERROR_INVALID_HANDLE);
    if (!IsWindow(owner))
        return menu_fail(ERROR_INVALID_WINDOW_HANDLE);
    Tracker t;
    t.owner = owner;
    t.flags = flags;
    // When the pen is still down from the tap that opened the menu, its release must not choose
    // whatever item lies under it.
    t.ignore_up = gwe::detail::pen_down_now();
    // Saved before open, which takes the capture for the menu.
    const HWND old_capture = GetCapture();
    if (!t.open(menu, x, y, flags, params ? &params->rcExclude : nullptr, 0))
        return FALSE;
    gwe::run_modal(
        [&] {
            if (t.done)
                return true;
            // A level's window can be destroyed from outside the Tracker; the loop then ends as a
            // cancel.
            for (const auto &lv : t.levels)
                if (!IsWindow(lv->hwnd))
                    return true;
            return false;
        },
        [&](MSG &m) { return t.filter(m); });
    // Released only if the menu still holds it; another window may have taken the capture
    // meanwhile.
    if (GetCapture() == t.levels.front()->hwnd)
        ReleaseCapture();
    // Needed on this path because the Tracker has no destructor that would close the windows. It
    // also takes the menu off the screen before the command is posted.
    t.close_from(0);
    if (old_capture && IsWindow(old_capture))
        SetCapture(old_capture);
    if (!t.chosen)
        return FALSE;
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(t.chosen);
    // The owner may have been destroyed while the menu was open. Posting lets this call return
    // before the command is handled.
    if (IsWindow(owner))
        PostMessageW(owner, WM_COMMAND, t.chosen, 0);
    return TRUE;
}

// Finds an item in the open pop-ups, outermost first, by its full text including any tab and
// shortcut. The rectangle is in screen coordinates and stays untouched when nothing matches.
bool gwe::find_menu_item(std::u16string_view text, RECT *screen_rect) {
    std::vector<HWND> open = open_menus();
    for (HWND h : open) {
        auto *lv = reinterpret_cast<Level *>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (!lv)
            continue;
        const auto items = items_of(lv->menu);
        RECT wr;
        GetWindowRect(h, &wr);
        for (std::size_t i = 0; i < items.size() && i < lv->rows.size(); ++i)
            if (items[i].text == text) {
                *screen_rect = lv->rows[i];
                OffsetRect(screen_rect, wr.left, wr.top);
                return true;
            }
    }
    return false;
}

// A copy, so the caller can walk it while levels open and close; a window in it may be gone by the
// time it is used.
std::vector<HWND> gwe::open_menus() {
    Menus &m = menus();
    std::lock_guard lk(m.lock);
    return m.open;
}
