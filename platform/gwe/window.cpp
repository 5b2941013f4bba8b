// Window classes and windows: the tree with owners, creation and destruction, frames, geometry,
// z-order, visibility and the default window procedure.
//
// Child windows lie in their parent's client area, clipped by it; new children go to the bottom
// of their siblings' z-order, so that the first one made is on top. Top-level windows go to the
// top of theirs (topmost ones above the rest) and carry a surface of their own size.

#include "wm.h"

#include "ipc_internal.h"

#include "ce/kernel.h"
#include "ce/library.h"
#include "gdi/gdi_internal.h"

#include <algorithm>
#include <cstring>

namespace gwe::detail {

namespace {

// Keeps the window tree and implements the calls that create, arrange, query and destroy windows.
// The state lives in one Wm guarded by its lock: slots that own the windows, the front-to-back
// list of top-level windows, and per-thread focus and activation. Calls change that state under
// the lock, then release it before sending messages, and look the handle up again afterwards
// because a handler may have destroyed the window. Rectangles are relative to the parent's client
// area, or to the screen for top-level windows. Changes end as dirty screen rectangles when a
// surface moves, or as invalidated areas when windows must redraw.
constexpr std::uint16_t kLastGeneration = 0xFFFF;
// A slot number has to fit in the low 16 bits of a handle.
constexpr std::uint32_t kMaxSlots = 0xFFFF;
constexpr int kMaxExtraBytes = 4096;

// The process id fills the upper half of a handle, so a handle from another process can be told
// apart without a lookup.
std::uint64_t pid_bits() {
    static const std::uint64_t pid = static_cast<std::uint64_t>(GetCurrentProcessId()) << 32;
    return pid;
}

// Process 5, generation 2 and slot 3 give 0x0000000500020003. window_ref_locked takes it apart
// again, so both have to agree on the layout.
HWND make_handle(std::uint32_t slot, std::uint16_t generation) {
    return reinterpret_cast<HWND>(pid_bits() | static_cast<std::uint64_t>(generation) << 16 | slot);
}

// Returns the thickness of the four frame edges, not a position. WS_CAPTION consists of the
// WS_BORDER and WS_DLGFRAME bits, so it is compared as a whole and tested first; otherwise a
// captioned window would pass for a dialog frame.
RECT frame_for(DWORD style, DWORD ex_style, bool child) {
    int edge = 0, caption = 0;
    if ((style & WS_CAPTION) == WS_CAPTION) {
        edge = kBorderWidth;
        caption = kCaptionHeight;
    } else if ((style & WS_DLGFRAME) != 0) {
        edge = kDialogFrameWidth;
    } else if ((style & WS_BORDER) != 0) {
        edge = kBorderWidth;
    }
    if ((ex_style & WS_EX_DLGMODALFRAME) != 0)
        edge = std::max(edge, kDialogFrameWidth);
    (void)child;
    // The top edge includes the caption, and scroll bars widen the right and bottom edges. That
    // way the client area excludes them with no further sums elsewhere.
    return RECT{edge, edge + caption, edge + ((style & WS_VSCROLL) ? kScrollBarWidth : 0),
                edge + ((style & WS_HSCROLL) ? kScrollBarWidth : 0)};
}

// Top-level windows: the index where a window of this band goes to be on top of it.
std::size_t band_front(const Wm &m, bool topmost) {
    if (topmost)
        return 0;
    // Skips the leading run of topmost windows: in [T1, T2, A, B], with T1 and T2 topmost, an
    // ordinary window goes in at index 2.
    std::size_t i = 0;
    while (i < m.tops.size() && (m.tops[i]->ex_style & WS_EX_TOPMOST))
        ++i;
    return i;
}

// w->parent must still be set for a child, because it tells which list holds the window.
void unlink_locked(Wm &m, Window *w) {
    auto &list = w->child() ? w->parent->children : m.tops;
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

// Brings a top-level window to the top of its band, its owned windows above it.
void raise_locked(Wm &m, Window *w) {
    if (w->child()) {
        auto &list = w->parent->children;
        list.erase(std::remove(list.begin(), list.end(), w), list.end());
        list.insert(list.begin(), w);
        return;
    }
    // The group grows while it is walked, so windows owned by owned windows are found too; hence
    // the index, which survives the vector's growth. The search keeps a window from being added
    // twice.
    std::vector<Window *> group{w};
    for (std::size_t i = 0; i < group.size(); ++i)
        for (Window *t : m.tops)
            if (t->owner == group[i] && std::find(group.begin(), group.end(), t) == group.end())
                group.push_back(t);
    // Keep the owned windows' own order: those nearer the front stay in front.
    std::vector<Window *> owned(group.begin() + 1, group.end());
    // The order is read from m.tops, so the sort has to happen before the group is taken out of
    // that list.
    std::stable_sort(owned.begin(), owned.end(), [&](Window *a, Window *b) {
        return std::find(m.tops.begin(), m.tops.end(), a) <
               std::find(m.tops.begin(), m.tops.end(), b);
    });
    for (Window *g : group)
        m.tops.erase(std::remove(m.tops.begin(), m.tops.end(), g), m.tops.end());
    // Inserted in reverse, each at the front of its band. Raising W in [X, D2, D1, W], where W
    // owns D1 and D2, inserts W, D1, D2 and gives [D2, D1, W, X].
    std::vector<Window *> ordered(owned);
    ordered.push_back(w);
    // Owned windows first (front), then the window, each at the front of its band.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        Window *g = *it;
        m.tops.insert(m.tops.begin() + static_cast<std::ptrdiff_t>(
                                           band_front(m, (g->ex_style & WS_EX_TOPMOST) != 0)),
                      g);
    }
}

// Keeps a top-level window's surface where the window is.
void place_surface_locked(Window *w) {
    if (w->child() || !w->surface)
        return;
    // target_done and mark_dirty depend on these fields to place drawing on the screen, so this
    // has to run after a change of the rectangle or of visibility.
    w->surface->screen_x = w->rect.left;
    w->surface->screen_y = w->rect.top;
    w->surface->shown = w->visible_bit();
}

// Gives a top-level window a surface of its new size, keeping what fits of the old one.
void resize_surface_locked(Window *w) {
    auto old = w->surface;
    // The new surface starts zero-filled, and the part that both sizes share is copied at two
    // bytes a pixel. Without an old surface this simply makes the first one.
    auto s = new_surface(w->width(), w->height(), 0);
    if (old) {
        std::lock_guard lk(old->lock);
        const int rows = std::min(old->height, s->height);
        const int bytes = std::min(old->width, s->width) * 2;
        for (int y = 0; y < rows; ++y)
            std::memcpy(s->row(y), old->row(y), static_cast<std::size_t>(bytes));
        // Someone may still hold the old surface and draw on it; hidden, it no longer marks the
        // screen.
        old->shown = false;
    }
    w->surface = std::move(s);
    place_surface_locked(w);
}

// Lists a window before its descendants. DestroyWindow relies on that order and on its reverse,
// and EnumChildWindows on the window itself being the first entry.
void collect_tree(Window *w, std::vector<Window *> *out) {
    out->push_back(w);
    for (Window *c : w->children)
        collect_tree(c, out);
}

// Frames of a window and its visible descendants need drawing when they appear.
void framed_windows(Window *w, std::vector<HWND> *out) {
    // A hidden window hides its whole subtree, so the walk stops here.
    if (!w->visible_bit())
        return;
    const RECT &f = w->frame;
    if (f.left || f.top || f.right || f.bottom)
        out->push_back(w->hwnd);
    for (Window *c : w->children)
        framed_windows(c, out);
}

// Handles are gathered under the lock and painted after it is released; unlike pointers, they can
// be checked again later.
void paint_frames(HWND hwnd) {
    std::vector<HWND> framed;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        if (Window *w = window_locked(hwnd))
            framed_windows(w, &framed);
    }
    for (HWND h : framed)
        paint_frame(h);
}

// Invalidates a window and every visible descendant as a whole.
void invalidate_tree_locked(Window *w) {
    if (!w->visible_bit())
        return;
    // Sizes are clamped to 0x7FFF when windows are made or resized, so this rectangle covers the
    // largest possible client area.
    invalidate_locked(w, Region(RECT{0, 0, 0x7FFF, 0x7FFF}), true);
    for (Window *c : w->children)
        invalidate_tree_locked(c);
}

BOOL window_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

// Allocated once and not freed, so windows can still be looked up while static objects are
// destroyed at exit.
Wm &wm() {
    static Wm *m = new Wm;
    return *m;
}

// Makes class names comparable without regard to case: "Button" and "BUTTON" share one key.
// Letters outside a to z are left alone.
std::u16string fold(std::u16string_view s) {
    std::u16string r(s);
    for (auto &c : r)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return r;
}

// Needs the window manager's lock. A handle resolves when its process, slot and generation all
// match, so an old handle fails even if its slot holds a new window. A window being destroyed
// still resolves until it is marked dead, which lets its WM_DESTROY handlers use it. The last
// error is not set here.
std::shared_ptr<Window> window_ref_locked(HWND hwnd) {
    const auto v = reinterpret_cast<std::uint64_t>(hwnd);
    if ((v & 0xFFFFFFFF00000000ull) != pid_bits())
        return nullptr;
    const std::uint32_t slot = v & 0xFFFF;
    const auto generation = static_cast<std::uint16_t>((v >> 16) & 0xFFFF);
    Wm &m = wm();
    if (slot == 0 || slot >= m.slots.size())
        return nullptr;
    const Slot &s = m.slots[slot];
    if (!s.window || s.generation != generation || s.window->dead)
        return nullptr;
    return s.window;
}

// The pointer is good just while the lock is held: the slot owns the window, and the temporary
// reference is dropped on return.
Window *window_locked(HWND hwnd) {
    return window_ref_locked(hwnd).get();
}

// The reference keeps the object in memory after the lock is released, though the window may be
// marked dead meanwhile.
std::shared_ptr<Window> window_ref(HWND hwnd) {
    std::lock_guard lk(wm().lock);
    return window_ref_locked(hwnd);
}

// Unlike a plain lookup, this treats a window whose destruction has begun as invalid, so no new
// timer can be set on it.
bool window_thread(HWND hwnd, DWORD *tid) {
    return with_window(hwnd, false, [&](Window &w) {
        if (w.destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        *tid = w.tid;
        return true;
    });
}

Window *top_of(Window *w) {
    while (w->child())
        w = w->parent;
    return w;
}

// Works up the tree together with client_on_screen. With a top-level window at (100, 50) whose
// client area starts at (1, 20) inside it, a child at (10, 5) lies at (111, 75) on the screen.
RECT window_on_screen(const Window *w) {
    RECT r = w->rect;
    if (w->child()) {
        const RECT c = client_on_screen(w->parent);
        r = rect_offset(r, c.left, c.top);
    }
    return r;
}

RECT client_on_screen(const Window *w) {
    const RECT wr = window_on_screen(w);
    return rect_offset(w->client_in_window(), wr.left, wr.top);
}

// Children draw on the surface of their top-level window, whose origin is that window's corner.
// The child at (111, 75) in a window at (100, 50) is at (11, 25) on the surface.
RECT window_on_surface(const Window *w) {
    const RECT t = const_cast<Window *>(top_of(const_cast<Window *>(w)))->rect;
    return rect_offset(window_on_screen(w), -t.left, -t.top);
}

RECT client_on_surface(const Window *w) {
    const RECT t = top_of(const_cast<Window *>(w))->rect;
    return rect_offset(client_on_screen(w), -t.left, -t.top);
}

// A window counts as visible when its own bit and those of all its ancestors are set.
bool visible_locked(const Window *w) {
    for (; w; w = w->child() ? w->parent : nullptr)
        if (!w->visible_bit())
            return false;
    return true;
}

// The part of a window that its own drawing may touch, in surface coordinates. It starts as the
// full rectangle, is clipped by each ancestor's client area, and loses the siblings in front at
// each level and finally the window's own visible children. Other top-level windows play no part,
// since each has its own surface.
Region visible_region(const Window *w, bool client_only) {
    Region r(client_only ? client_on_surface(w) : window_on_surface(w));
    for (const Window *c = w; c->child(); c = c->parent) {
        if (!c->visible_bit())
            return Region();
        const Window *p = c->parent;
        r &= client_on_surface(p);
        for (const Window *s : p->children) {
            // Siblings are listed front to back, so those after the window lie below it and take
            // nothing away.
            if (s == c)
                break;
            if (s->visible_bit())
                r -= window_on_surface(s);
        }
    }
    for (const Window *ch : w->children)
        if (ch->visible_bit())
            r -= window_on_surface(ch);
    return r;
}

// Takes screen coordinates and goes from the frontmost visible window under the point down through
// its children. Disabled windows are found as well.
Window *hit_test_locked(int x, int y) {
    Wm &m = wm();
    for (Window *t : m.tops) {
        if (!t->visible_bit() || !rect_contains(t->rect, x, y))
            continue;
        Window *w = t;
        for (;;) {
            // A point on the frame, outside the client area, belongs to the window itself, and
            // children are not tried.
            if (!rect_contains(client_on_screen(w), x, y))
                return w;
            Window *next = nullptr;
            // The list runs front to back, so the first child under the point is the one on top.
            for (Window *c : w->children)
                if (c->visible_bit() && rect_contains(window_on_screen(c), x, y)) {
                    next = c;
                    break;
                }
            if (!next)
                return w;
            w = next;
        }
    }
    return nullptr;
}

} // namespace gwe::detail

using namespace gwe::detail;

// ---------------------------------------------------------------------------------------------
// Classes

ATOM RegisterClassW(const WNDCLASSW *wc) {
    // The system classes go in first, so a program's class cannot take one of their names
    // unnoticed; it fails as a duplicate instead.
    register_system_classes();
    return add_class(wc);
}

ATOM gwe::detail::add_class(const WNDCLASSW *wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || IS_INTRESOURCE(wc->lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    const auto key = fold(wc->lpszClassName);
    if (m.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<WndClass>();
    c->name = wc->lpszClassName;
    c->wc = *wc;
    // The caller's strings may be gone after the call, so their pointers are not kept.
    // GetClassInfoW puts the caller's own name back and reports no menu name.
    c->wc.lpszClassName = nullptr; // the name lives in c->name
    c->wc.lpszMenuName = nullptr;
    // Limits the zeroed block that CreateWindowExW allocates for each window; a negative count
    // becomes 0.
    c->wc.cbWndExtra = std::clamp(wc->cbWndExtra, 0, kMaxExtraBytes);
    m.classes.emplace(key, std::move(c));
    return static_cast<ATOM>(0xC000 + m.classes.size());
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
    if (!class_name || IS_INTRESOURCE(class_name))
        return window_fail(ERROR_INVALID_PARAMETER);
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    auto it = m.classes.find(fold(class_name));
    if (it == m.classes.end())
        return window_fail(ERROR_CLASS_DOES_NOT_EXIST);
    // CreateWindowExW and DestroyWindow keep this count, so a class stays registered until its
    // last window is gone.
    if (it->second->windows > 0)
        return window_fail(ERROR_CLASS_HAS_WINDOWS);
    m.classes.erase(it);
    return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR class_name, WNDCLASSW *out) {
    if (!class_name || IS_INTRESOURCE(class_name) || !out)
        return window_fail(ERROR_INVALID_PARAMETER);
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    auto it = m.classes.find(fold(class_name));
    if (it == m.classes.end())
        return window_fail(ERROR_CLASS_DOES_NOT_EXIST);
    *out = it->second->wc;
    out->lpszClassName = class_name;
    return TRUE;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int max_count) {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *w = window_locked(hwnd);
    if (!w || !buffer || max_count <= 0) {
        // The window is looked up before the buffer is checked, so an invalid handle is the error
        // reported when both are wrong.
        SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const int n = std::min<int>(static_cast<int>(w->cls->name.size()), max_count - 1);
    std::copy_n(w->cls->name.begin(), n, buffer);
    buffer[n] = 0;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

namespace {
// Set per thread and kept until replaced, so it also runs for windows created inside a WM_CREATE
// handler.
thread_local gwe::CreateHook t_create_hook;
}

void gwe::set_create_hook(CreateHook hook) {
    t_create_hook = std::move(hook);
}

// Creation has two halves. Under the lock the window gets a slot, a rectangle and its place in the
// tree, so that its handle resolves; after the unlock it receives the hook, WM_CREATE, WM_SIZE and
// WM_MOVE, and is shown last.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    if (!class_name || IS_INTRESOURCE(class_name)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    register_system_classes();
    const DWORD me = GetCurrentThreadId();
    my_queue();
    Wm &m = wm();
    HWND hwnd = nullptr;
    {
        std::lock_guard lk(m.lock);
        auto cls = m.classes.find(fold(class_name));
        if (cls == m.classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        Window *p = nullptr;
        if (parent) {
            p = window_locked(parent);
            // A parent being destroyed has already listed its descendants; a child added now would
            // be missed.
            if (!p || p->destroying) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        if ((style & WS_CHILD) && !p) {
            SetLastError(1406); // ERROR_TLW_WITH_WSCHILD
            return nullptr;
        }
        std::uint32_t slot = 0;
        if (!m.free_slots.empty()) {
            // Freed slots are taken from the front and returned at the back, so the one freed
            // longest ago is reused first and generations rise evenly.
            slot = m.free_slots.front();
            m.free_slots.pop_front();
        } else if (m.slots.size() < kMaxSlots) {
            slot = static_cast<std::uint32_t>(m.slots.size());
            m.slots.push_back(Slot{nullptr, 1});
        } else {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        auto w = std::make_shared<Window>();
        hwnd = make_handle(slot, m.slots[slot].generation);
        w->hwnd = hwnd;
        w->cls = cls->second;
        w->proc = cls->second->wc.lpfnWndProc;
        w->title = title && !IS_INTRESOURCE(title) ? std::u16string(title) : std::u16string();
        w->tid = me;
        // The window starts hidden even if WS_VISIBLE was asked for. ShowWindow sets the bit at
        // the end, after WM_CREATE, and so sends WM_SHOWWINDOW and activates as for a later show.
        w->style = style & ~WS_VISIBLE;
        w->ex_style = ex_style;
        w->extra.assign(static_cast<std::size_t>(cls->second->wc.cbWndExtra), 0);
        const bool child = (style & WS_CHILD) != 0;
        if (child) {
            w->parent = p;
            // For a child, the menu argument carries its control id, which GetDlgItem searches
            // for.
            w->id = reinterpret_cast<LONG_PTR>(menu);
        } else if (p) {
            // An owner is a top-level window, so a control given as the parent is replaced by the
            // window it sits in.
            w->owner = top_of(p);
        }
        // A default x makes y irrelevant, and a default width makes height irrelevant: the
        // position becomes 0, 0 and the size the whole screen, or nothing for a child.
        if (x == CW_USEDEFAULT) {
            x = 0;
            y = 0;
        }
        if (width == CW_USEDEFAULT) {
            width = child ? 0 : kScreenWidth;
            height = child ? 0 : kScreenHeight;
        }
        // Negative sizes become 0. The upper limit fits a signed 16-bit half of the WM_SIZE
        // parameter.
        width = std::clamp(width, 0, 0x7FFF);
        height = std::clamp(height, 0, 0x7FFF);
        w->rect = RECT{x, y, x + width, y + height};
        w->frame = frame_for(w->style, ex_style, child);
        // From here on the handle resolves, and the slot holds the owning reference.
        m.slots[slot].window = w;
        ++cls->second->windows;
        m.threads[me];
        if (child) {
            p->children.push_back(w.get());
        } else {
            m.tops.insert(m.tops.begin() + static_cast<std::ptrdiff_t>(
                                               band_front(m, (ex_style & WS_EX_TOPMOST) != 0)),
                          w.get());
            resize_surface_locked(w.get());
        }
    }

    // The handler sees position and size after defaults and clamping, but the style as it was
    // passed, WS_VISIBLE included.
    CREATESTRUCTW cs{
        param, instance,   menu,    parent, height, width, y, x, static_cast<LONG>(style),
        title, class_name, ex_style};
    if (t_create_hook)
        t_create_hook(hwnd, cs);
    // A handler returning -1 refuses the window. The error is set after DestroyWindow, which runs
    // more handlers that could overwrite it.
    if (call_window(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT client{};
    POINT origin{};
    {
        // The hook or WM_CREATE may have moved, resized or destroyed the window, so it is looked
        // up anew and the messages report its present geometry.
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w)
            return nullptr; // destroyed while it was being created
        client = w->client_in_window();
        origin = POINT{w->rect.left + client.left, w->rect.top + client.top};
    }
    call_window(hwnd, WM_SIZE, SIZE_RESTORED,
                MAKELPARAM(client.right - client.left, client.bottom - client.top));
    call_window(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if (style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOW);
    // The device's other processes see top-level windows from the first one on.
    if (!(style & WS_CHILD))
        ipc::ensure_registered();
    // The handlers of the last messages may have destroyed the window too.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// Runs in three stages: owned windows are destroyed by recursion, the whole tree is marked and
// hidden under the lock, then the messages go out and each window is unlinked. A call from another
// thread is refused, and a nested call for a window already on its way out succeeds without doing
// anything.
BOOL DestroyWindow(HWND hwnd) {
    Wm &m = wm();
    std::vector<HWND> owned;
    {
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w)
            return window_fail(ERROR_INVALID_WINDOW_HANDLE);
        if (w->tid != GetCurrentThreadId())
            return window_fail(ERROR_ACCESS_DENIED);
        if (w->destroying)
            return TRUE;
        for (Window *t : m.tops)
            if (t->owner == w && !t->destroying)
                owned.push_back(t->hwnd);
    }
    // Owned pop-ups go first.
    for (HWND o : owned)
        DestroyWindow(o);

    std::vector<std::shared_ptr<Window>> tree;
    bool was_active = false;
    HWND owner = nullptr;
    DWORD tid = 0;
    {
        // Destroying the owned windows ran their handlers, which may have finished this window as
        // well, so the state is checked again.
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w || w->destroying)
            return TRUE;
        std::vector<Window *> list;
        collect_tree(w, &list);
        for (Window *x : list) {
            // The entire tree is marked before a message goes out, so handlers can neither destroy
            // a part of it twice nor add children to it. The shared references keep the objects
            // valid after their slots are cleared.
            x->destroying = true;
            tree.push_back(window_ref_locked(x->hwnd));
        }
        tid = w->tid;
        owner = w->owner ? w->owner->hwnd : nullptr;
        // Read before input_forget_locked below, which drops the windows from the input state.
        was_active = m.threads[tid].active == hwnd || m.foreground == hwnd;
        if (w->child()) {
            // The area is invalidated while the window still counts as visible; once the style bit
            // is cleared, this test would fail.
            if (visible_locked(w))
                invalidate_surface_locked(top_of(w), window_on_surface(w));
        } else if (w->visible_bit()) {
            mark_dirty(w->rect);
        }
        w->style &= ~WS_VISIBLE;
        if (w->surface)
            w->surface->shown = false;
        for (Window *x : list)
            input_forget_locked(x);
    }
    // WM_DESTROY parent first, WM_NCDESTROY child first.
    for (auto &x : tree)
        call_window(x->hwnd, WM_DESTROY, 0, 0);
    // For a parent P with children A and C, and B inside A, the list is P, A, B, C, and the
    // reverse C, B, A, P reaches children before their parents.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        Window *x = it->get();
        call_window(x->hwnd, WM_NCDESTROY, 0, 0);
        forget_scroll_state(x->hwnd);
        {
            std::lock_guard lk(m.lock);
            validate_locked(x, nullptr);
            unlink_locked(m, x);
            for (Window *c : x->children)
                c->parent = nullptr;
            x->children.clear();
            // Windows may still name this one as their owner, such as ones created by a handler;
            // clearing the pointer keeps it from dangling.
            for (Window *t : m.tops)
                if (t->owner == x)
                    t->owner = nullptr;
            x->dead = true;
            --x->cls->windows;
            const std::uint32_t slot = reinterpret_cast<std::uint64_t>(x->hwnd) & 0xFFFF;
            Slot &s = m.slots[slot];
            s.window = nullptr;
            // The raised generation makes the old handle invalid. At 0xFFFF the slot is not
            // returned to the free list, so generations do not wrap and bring an old handle back
            // to life.
            if (++s.generation < kLastGeneration)
                m.free_slots.push_back(slot);
        }
        drop_queued_for(x->hwnd, x->tid);
    }
    // Comes last, when the tree no longer resolves, so activation cannot fall back on a window
    // that is going away.
    if (was_active)
        activate_next(tid, hwnd, owner);
    notify_activity();
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Relations

BOOL IsWindow(HWND hwnd) {
    if (ipc::is_remote(hwnd)) {
        gwe::ipc::WindowInfo info;
        return ipc::window_info(hwnd, &info) ? TRUE : FALSE;
    }
    // A local window counts as existing until it is marked dead, so this still holds inside
    // WM_DESTROY.
    return window_ref(hwnd) ? TRUE : FALSE;
}

// True at any depth below the parent, but not for the window itself.
BOOL IsChild(HWND parent, HWND hwnd) {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *w = window_locked(hwnd);
    Window *p = window_locked(parent);
    if (!w || !p)
        return FALSE;
    for (Window *c = w; c->child(); c = c->parent)
        if (c->parent == p)
            return TRUE;
    return FALSE;
}

// A null or integer class name matches every class, and a null title every title. Class names are
// compared without case, titles exactly. Local windows are tried first, front to back.
HWND FindWindowW(LPCWSTR class_name, LPCWSTR title) {
    const bool by_class = class_name && !IS_INTRESOURCE(class_name);
    const auto matches = [&](std::u16string_view cls, std::u16string_view text) {
        return (!by_class || fold(class_name) == fold(cls)) && (!title || text == title);
    };
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        for (Window *w : m.tops)
            if (!w->destroying && matches(w->cls->name, w->title))
                return w->hwnd;
    }
    // Then the windows of the device's other processes.
    for (const auto &e : ipc::list_remote())
        if (matches(e.class_name, e.title))
            return reinterpret_cast<HWND>(e.hwnd);
    return nullptr;
}

namespace {
// Works on a snapshot of handles with no lock held, so the callback may call window functions. One
// that it destroys before its turn is skipped by the IsWindow test.
BOOL enumerate(const std::vector<HWND> &list, WNDENUMPROC proc, LPARAM lparam) {
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, lparam))
            return FALSE;
    return TRUE;
}
} // namespace

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lparam) {
    if (!proc)
        return window_fail(ERROR_INVALID_PARAMETER);
    std::vector<HWND> list;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        for (Window *w : m.tops)
            list.push_back(w->hwnd);
    }
    if (!enumerate(list, proc, lparam))
        return FALSE;
    // Then the top-level windows of the device's other processes.
    for (const auto &e : ipc::list_remote())
        if (!proc(reinterpret_cast<HWND>(e.hwnd), lparam))
            return FALSE;
    return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam) {
    if (!proc)
        return window_fail(ERROR_INVALID_PARAMETER);
    std::vector<HWND> list;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *p = window_locked(parent);
        if (!p)
            return window_fail(ERROR_INVALID_WINDOW_HANDLE);
        std::vector<Window *> all;
        collect_tree(p, &all);
        // Entry 0 is the parent itself. The rest are its descendants at every depth, hidden ones
        // included.
        for (std::size_t i = 1; i < all.size(); ++i)
            list.push_back(all[i]->hwnd);
    }
    return enumerate(list, proc, lparam);
}

HWND GetParent(HWND hwnd) {
    if (ipc::is_remote(hwnd)) {
        gwe::ipc::WindowInfo info;
        return ipc::window_info(hwnd, &info) ? reinterpret_cast<HWND>(info.parent) : nullptr;
    }
    return with_window(hwnd, HWND{}, [](Window &w) {
        // A top-level window answers with its owner, so null means neither a parent nor an owner.
        return w.child() ? w.parent->hwnd : w.owner ? w.owner->hwnd : nullptr;
    });
}

HWND SetParent(HWND hwnd, HWND parent) {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *w = window_locked(hwnd);
    Window *p = parent ? window_locked(parent) : nullptr;
    // Changing between child and top-level is not supported: the window must be a child already,
    // and the new parent must exist.
    if (!w || (parent && !p) || !w->child() || !p) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Walks up from the new parent. Meeting the window itself means it would be placed inside its
    // own subtree, which would make the parent chain endless.
    for (Window *c = p; c; c = c->child() ? c->parent : nullptr)
        if (c == w) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    Window *old = w->parent;
    // The old place is invalidated before unlinking, because its surface position is derived from
    // the old parent.
    if (visible_locked(w))
        invalidate_surface_locked(top_of(w), window_on_surface(w));
    unlink_locked(m, w);
    w->parent = p;
    // Unlike a new child, a moved one goes in front of its siblings. Its rectangle is unchanged
    // and now counts from the new parent's client area.
    p->children.insert(p->children.begin(), w);
    if (visible_locked(w))
        invalidate_tree_locked(w);
    return old->hwnd;
}

HWND GetWindow(HWND hwnd, UINT relation) {
    if (ipc::is_remote(hwnd)) {
        // Of a remote window only its owner is known.
        gwe::ipc::WindowInfo info;
        if (!ipc::window_info(hwnd, &info))
            return nullptr;
        if (relation == GW_OWNER)
            return reinterpret_cast<HWND>(info.owner);
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *w = window_locked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // The list runs front to back, so GW_HWNDNEXT is the window just below and GW_HWNDPREV the one
    // just above.
    const auto &list = w->child() ? w->parent->children : m.tops;
    const auto it = std::find(list.begin(), list.end(), w);
    switch (relation) {
    case GW_HWNDFIRST:
        return list.empty() ? nullptr : list.front()->hwnd;
    case GW_HWNDLAST:
        return list.empty() ? nullptr : list.back()->hwnd;
    case GW_HWNDNEXT:
        return it != list.end() && it + 1 != list.end() ? (*(it + 1))->hwnd : nullptr;
    case GW_HWNDPREV:
        return it != list.begin() && it != list.end() ? (*(it - 1))->hwnd : nullptr;
    case GW_OWNER:
        return w->owner ? w->owner->hwnd : nullptr;
    case GW_CHILD:
        return w->children.empty() ? nullptr : w->children.front()->hwnd;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetDlgItem(HWND parent, int id) {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *p = window_locked(parent);
    if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Looks at direct children only; with equal ids, the one in front wins.
    for (Window *c : p->children)
        if (static_cast<int>(c->id) == id && !c->destroying)
            return c->hwnd;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    return with_window(hwnd, 0, [](Window &w) { return w.child() ? static_cast<int>(w.id) : 0; });
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
    if (ipc::is_remote(hwnd)) {
        gwe::ipc::WindowInfo info;
        if (!ipc::window_info(hwnd, &info))
            return 0;
        if (process_id)
            *process_id = static_cast<DWORD>(reinterpret_cast<std::uint64_t>(hwnd) >> 32);
        return info.thread;
    }
    return with_window(hwnd, DWORD{0}, [&](Window &w) {
        if (process_id)
            *process_id = GetCurrentProcessId();
        return w.tid;
    });
}

// ---------------------------------------------------------------------------------------------
// Text

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!IsWindow(hwnd))
        return window_fail(ERROR_INVALID_WINDOW_HANDLE);
    // Goes through a message so that controls can keep their text in their own way; a null text is
    // sent as an empty one.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE
                                                                                          : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count) {
    std::u16string title;
    bool ask_window = false;
    if (ipc::is_remote(hwnd)) {
        // Another process's window: its stored title.
        if (!ipc::window_text(hwnd, &title) || !buffer || max_count <= 0)
            return 0;
    } else {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (!buffer || max_count <= 0)
            return 0;
        // A window of another thread answers from its stored title, so the caller does not wait
        // for that thread. One of the calling thread is asked by WM_GETTEXT, but not before the
        // lock is released, as its procedure may take the lock.
        if (w->tid != GetCurrentThreadId())
            title = w->title;
        else
            ask_window = true;
    }
    if (ask_window)
        return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(max_count),
                                             reinterpret_cast<LPARAM>(buffer)));
    const int n = std::min<int>(static_cast<int>(title.size()), max_count - 1);
    std::copy_n(title.begin(), n, buffer);
    buffer[n] = 0;
    return n;
}

int GetWindowTextLengthW(HWND hwnd) {
    if (ipc::is_remote(hwnd)) {
        std::u16string title;
        return ipc::window_text(hwnd, &title) ? static_cast<int>(title.size()) : 0;
    }
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Follows GetWindowTextW: stored title for another thread's window, a message for the
        // caller's own.
        if (w->tid != GetCurrentThreadId())
            return static_cast<int>(w->title.size());
    }
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// ---------------------------------------------------------------------------------------------
// Window longs

namespace {

// A style change that moves frame edges recomputes the frame at once.
void restyle(HWND hwnd) {
    Wm &m = wm();
    RECT before{}, after{};
    bool changed = false;
    {
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w)
            return;
        before = w->client_in_window();
        const RECT f = frame_for(w->style, w->ex_style, w->child());
        // frame_for gives the edges that the present style calls for. If they match the stored
        // ones, nothing has moved, and neither a message nor a repaint follows.
        changed = !(f == w->frame);
        w->frame = f;
        after = w->client_in_window();
        if (changed && visible_locked(w))
            invalidate_surface_locked(top_of(w), window_on_surface(w));
    }
    if (!changed)
        return;
    // WM_SIZE reports the client area, so it is sent when that area's size changed and not for a
    // mere shift of its origin.
    if (before.right - before.left != after.right - after.left ||
        before.bottom - before.top != after.bottom - after.top)
        call_window(hwnd, WM_SIZE, SIZE_RESTORED,
                    MAKELPARAM(after.right - after.left, after.bottom - after.top));
    paint_frames(hwnd);
}

// These are the style bits frame_for looks at. A bit added there has to be added here too, or
// changing it would leave the old frame in place.
constexpr DWORD kFrameStyles = WS_BORDER | WS_DLGFRAME | WS_VSCROLL | WS_HSCROLL;

LONG_PTR get_long(HWND hwnd, int index, int size) {
    return with_window<LONG_PTR>(hwnd, 0, [&](Window &w) -> LONG_PTR {
        switch (index) {
        case GWL_USERDATA:
            return w.userdata;
        case GWL_STYLE:
            return static_cast<LONG>(w.style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(w.ex_style);
        case GWL_ID:
            return w.id;
        case GWL_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w.proc);
        default:
            // The negative test comes first, since the cast would turn such an index huge. With 8
            // extra bytes, a 4-byte read may start at 0 to 4, an 8-byte one at 0.
            if (index < 0 || static_cast<std::size_t>(index) + size > w.extra.size()) {
                SetLastError(ERROR_INVALID_INDEX);
                return 0;
            }
            if (size == 4) {
                std::int32_t v;
                // Copied bytewise, because an offset need not be aligned for the value's type.
                std::memcpy(&v, w.extra.data() + index, 4);
                return v;
            }
            LONG_PTR v;
            std::memcpy(&v, w.extra.data() + index, sizeof v);
            return v;
        }
    });
}

// Stores the value and returns the previous one. Redrawing is noted in flags and done after the
// unlock, since restyle sends WM_SIZE.
LONG_PTR set_long(HWND hwnd, int index, LONG_PTR value, int size) {
    Wm &m = wm();
    LONG_PTR old = 0;
    bool frame = false, ok_changed = false;
    {
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        switch (index) {
        case GWL_USERDATA:
            old = std::exchange(w->userdata, value);
            break;
        case GWL_STYLE: {
            old = static_cast<LONG>(w->style);
            const DWORD now = static_cast<DWORD>(value);
            // The exclusive or leaves the bits that differ, so rewriting the same style, or
            // changing bits without effect on the frame, costs no recalculation.
            frame = ((now ^ w->style) & kFrameStyles) != 0;
            w->style = now;
            break;
        }
        case GWL_EXSTYLE: {
            old = static_cast<LONG>(w->ex_style);
            const DWORD now = static_cast<DWORD>(value);
            frame = ((now ^ w->ex_style) & WS_EX_DLGMODALFRAME) != 0;
            ok_changed = ((now ^ w->ex_style) & WS_EX_CAPTIONOKBTN) != 0;
            w->ex_style = now;
            break;
        }
        case GWL_ID:
            old = std::exchange(w->id, value);
            break;
        case GWL_WNDPROC:
            // Messages go straight to this procedure, so a null one is refused and the old one
            // stays.
            if (!value) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        default:
            if (index < 0 || static_cast<std::size_t>(index) + size > w->extra.size()) {
                SetLastError(ERROR_INVALID_INDEX);
                return 0;
            }
            if (size == 4) {
                std::int32_t o, v = static_cast<std::int32_t>(value);
                std::memcpy(&o, w->extra.data() + index, 4);
                std::memcpy(w->extra.data() + index, &v, 4);
                old = o;
            } else {
                std::memcpy(&old, w->extra.data() + index, sizeof old);
                std::memcpy(w->extra.data() + index, &value, sizeof value);
            }
            break;
        }
    }
    // restyle paints the frame itself if it changed. The caption's ok button moves no edge, so for
    // that alone a repaint of the frame is enough.
    if (frame)
        restyle(hwnd);
    else if (ok_changed)
        paint_frame(hwnd);
    return old;
}

} // namespace

LONG GetWindowLongW(HWND hwnd, int index) {
    return static_cast<LONG>(get_long(hwnd, index, 4));
}
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(set_long(hwnd, index, value, 4));
}
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    return get_long(hwnd, index, sizeof(LONG_PTR));
}
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    return set_long(hwnd, index, value, sizeof(LONG_PTR));
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

// ---------------------------------------------------------------------------------------------
// Geometry

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    if (!rect)
        return window_fail(ERROR_INVALID_PARAMETER);
    return with_window(hwnd, FALSE, [&](Window &w) {
        // Client coordinates start at the client area's own corner, so left and top are 0 and
        // right and bottom are the size.
        const RECT c = w.client_in_window();
        *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
        return TRUE;
    });
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    if (!rect)
        return window_fail(ERROR_INVALID_PARAMETER);
    return with_window(hwnd, FALSE, [&](Window &w) {
        *rect = window_on_screen(&w);
        return TRUE;
    });
}

namespace {
// A null window stands for the screen, with its origin at 0, 0. This lets MapWindowPoints convert
// to and from screen coordinates.
bool client_origin(HWND hwnd, POINT *o) {
    if (!hwnd) {
        *o = POINT{0, 0};
        return true;
    }
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *w = window_locked(hwnd);
    if (!w)
        return false;
    const RECT c = client_on_screen(w);
    *o = POINT{c.left, c.top};
    return true;
}
} // namespace

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    POINT o;
    if (!point || !client_origin(hwnd, &o))
        return window_fail(ERROR_INVALID_WINDOW_HANDLE);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    POINT o;
    if (!point || !client_origin(hwnd, &o))
        return window_fail(ERROR_INVALID_WINDOW_HANDLE);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    POINT a, b;
    if (!client_origin(from, &a) || !client_origin(to, &b)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The offset is the difference of the two client origins: from (101, 70) to (21, 30) it is
    // (80, 40), so point (5, 5) becomes (85, 45). It is also returned, x in the low word and y in
    // the high one, even when points is null.
    const int dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// Changes position, size, stacking, frame and visibility in one step under the lock, then sends
// the messages that follow from the difference. The flags name what to leave alone.
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    Wm &m = wm();
    RECT old_client{}, new_client{};
    POINT old_origin{}, new_origin{};
    bool moved = false, sized = false, restacked = false, frame_changed = false;
    bool activate = false;
    {
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w)
            return window_fail(ERROR_INVALID_WINDOW_HANDLE);
        const RECT old = w->rect;
        RECT now = old;
        if (!(flags & SWP_NOMOVE))
            now = RECT{x, y, x + old.right - old.left, y + old.bottom - old.top};
        if (!(flags & SWP_NOSIZE)) {
            now.right = now.left + std::clamp(cx, 0, 0x7FFF);
            now.bottom = now.top + std::clamp(cy, 0, 0x7FFF);
        }
        // The old geometry is recorded before anything changes; the repaint areas and the messages
        // below are worked out from it.
        old_client = w->client_in_window();
        old_origin = POINT{old.left + old_client.left, old.top + old_client.top};
        const RECT old_surface_area = window_on_surface(w);
        const RECT old_screen = window_on_screen(w);

        if (!(flags & SWP_NOZORDER)) {
            auto &list = w->child() ? w->parent->children : m.tops;
            // A copy of the order shows afterwards whether the window really changed place, so
            // that raising the one already on top repaints nothing.
            const auto before = list;
            // The topmost bit is set before raise_locked runs, because band_front reads it to
            // choose the band.
            if (after == HWND_TOPMOST && !w->child())
                w->ex_style |= WS_EX_TOPMOST;
            else if (after == HWND_NOTOPMOST && !w->child())
                w->ex_style &= ~WS_EX_TOPMOST;
            if (after == HWND_BOTTOM) {
                list.erase(std::remove(list.begin(), list.end(), w), list.end());
                list.push_back(w);
            } else if (Window *a =
                           (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST)
                               ? nullptr
                               : window_locked(after);
                       a && a != w && std::find(list.begin(), list.end(), a) != list.end()) {
                list.erase(std::remove(list.begin(), list.end(), w), list.end());
                // Places the window directly below the given one. A handle that is not in the same
                // list falls through to the raise instead.
                list.insert(std::find(list.begin(), list.end(), a) + 1, w);
            } else {
                raise_locked(m, w);
            }
            restacked = list != before;
        }
        if (flags & SWP_FRAMECHANGED) {
            w->frame = frame_for(w->style, w->ex_style, w->child());
            frame_changed = true;
        }
        sized = now.right - now.left != old.right - old.left ||
                now.bottom - now.top != old.bottom - old.top;
        moved = now.left != old.left || now.top != old.top;
        w->rect = now;
        // Taken after both the rectangle and the frame are final, since the client area depends on
        // the two.
        new_client = w->client_in_window();
        new_origin = POINT{now.left + new_client.left, now.top + new_client.top};
        if (!w->child()) {
            if (sized)
                resize_surface_locked(w);
            else
                place_surface_locked(w);
            // The old area is marked so that what lay beneath appears, the new one so that the
            // window does.
            if (w->visible_bit() && (moved || sized || restacked)) {
                mark_dirty(old_screen);
                mark_dirty(w->rect);
            }
            // A top-level window that merely moves keeps its surface, so its contents need no
            // repainting.
            if (sized || frame_changed)
                invalidate_tree_locked(w);
        } else if (visible_locked(w) && (moved || sized || restacked || frame_changed)) {
            // A child shares its top-level window's surface, so both the area it left and the one
            // it now covers must be redrawn there.
            invalidate_surface_locked(top_of(w),
                                      rect_union(old_surface_area, window_on_surface(w)));
        }
        // Activation goes along with a change of stacking: SWP_NOZORDER suppresses it, as do a
        // child, a hidden window and one of another thread.
        activate = !(flags & SWP_NOACTIVATE) && !w->child() && w->visible_bit() &&
                   w->tid == GetCurrentThreadId() && !(w->ex_style & WS_EX_NOACTIVATE) &&
                   !(flags & SWP_NOZORDER);
    }
    if (flags & SWP_HIDEWINDOW)
        ShowWindow(hwnd, SW_HIDE);
    else if (flags & SWP_SHOWWINDOW)
        ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    const bool client_sized =
        new_client.right - new_client.left != old_client.right - old_client.left ||
        new_client.bottom - new_client.top != old_client.bottom - old_client.top;
    // The messages describe the client area, so a new frame can cause WM_SIZE or WM_MOVE even
    // though the outer rectangle stayed the same.
    if (client_sized)
        call_window(
            hwnd, WM_SIZE, SIZE_RESTORED,
            MAKELPARAM(new_client.right - new_client.left, new_client.bottom - new_client.top));
    if (new_origin.x != old_origin.x || new_origin.y != old_origin.y)
        call_window(hwnd, WM_MOVE, 0, MAKELPARAM(new_origin.x, new_origin.y));
    if (sized || frame_changed || moved)
        paint_frames(hwnd);
    if (activate)
        activate_window(hwnd, WA_ACTIVE);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND hwnd) {
    // Without SWP_NOACTIVATE or SWP_NOZORDER, this also activates a visible top-level window of
    // the calling thread.
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Returns whether the window was visible before, not whether the call succeeded. Messages, frames
// and activation are handled outside the lock.
BOOL ShowWindow(HWND hwnd, int how) {
    Wm &m = wm();
    const bool show = how != SW_HIDE;
    bool was = false, top_level = false, mine = false, noactivate = false, was_active = false;
    DWORD tid = 0;
    HWND owner = nullptr;
    {
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w)
            return window_fail(ERROR_INVALID_WINDOW_HANDLE);
        was = w->visible_bit();
        top_level = !w->child();
        tid = w->tid;
        mine = tid == GetCurrentThreadId();
        noactivate = (w->ex_style & WS_EX_NOACTIVATE) != 0;
        owner = w->owner ? w->owner->hwnd : nullptr;
        was_active = m.threads[tid].active == hwnd;
    }
    if (was != show) {
        // Sent before the visible bit changes and just when it is about to; the handler may
        // destroy the window, hence the second lookup.
        call_window(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w)
            return was ? TRUE : FALSE;
        if (show) {
            // The bit has to be set first, because invalidate_tree_locked skips hidden windows.
            // Hiding goes the other way round: the area is invalidated while the window still
            // counts as visible.
            w->style |= WS_VISIBLE;
            invalidate_tree_locked(w);
        } else {
            if (w->child() && visible_locked(w))
                invalidate_surface_locked(top_of(w), window_on_surface(w));
            w->style &= ~WS_VISIBLE;
            ThreadUi &ui = m.threads[w->tid];
            // A hidden window must not keep the keyboard focus or the stylus capture, and neither
            // must a window inside it, so the parent chain of each holder is searched for this
            // window.
            for (HWND *h : {&ui.focus, &ui.capture})
                if (*h && (*h == hwnd || [&] {
                        for (Window *c = window_locked(*h); c && c->child(); c = c->parent)
                            if (c->parent == w)
                                return true;
                        return false;
                    }()))
                    *h = nullptr;
        }
        if (!w->child()) {
            // The surface's shown flag is updated before the area is marked. When hiding, the
            // marked area is refilled from the layers beneath.
            place_surface_locked(w);
            mark_dirty(w->rect);
        }
    }
    if (show && was != show)
        paint_frames(hwnd);
    // This applies even if the window was visible already. Other show commands, such as SW_SHOWNA,
    // leave activation alone.
    if (show && top_level && mine && !noactivate && (how == SW_SHOW || how == SW_SHOWNORMAL))
        activate_window(hwnd, WA_ACTIVE);
    // Hiding the active window passes activation on, with its owner offered to activate_next.
    if (!show && was && top_level && was_active)
        activate_next(tid, hwnd, owner);
    notify_activity();
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    if (ipc::is_remote(hwnd)) {
        gwe::ipc::WindowInfo info;
        return ipc::window_info(hwnd, &info) && info.visible ? TRUE : FALSE;
    }
    return with_window(hwnd, FALSE, [](Window &w) { return visible_locked(&w) ? TRUE : FALSE; });
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Wm &m = wm();
    bool was_disabled = false;
    {
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w)
            return window_fail(ERROR_INVALID_WINDOW_HANDLE);
        was_disabled = (w->style & WS_DISABLED) != 0;
        // The window is already in the requested state, so no WM_ENABLE is sent. With enable TRUE,
        // !enable is false and matches was_disabled being false.
        if (was_disabled == !enable)
            return was_disabled ? TRUE : FALSE;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        if (!enable) {
            ThreadUi &ui = m.threads[w->tid];
            // A disabled window gives up the capture, so a drag in progress does not continue on
            // it.
            if (ui.capture == hwnd)
                ui.capture = nullptr;
        }
    }
    call_window(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    return with_window(hwnd, FALSE,
                       [](Window &w) { return (w.style & WS_DISABLED) ? FALSE : TRUE; });
}

HWND WindowFromPoint(POINT point) {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *w = hit_test_locked(point.x, point.y);
    return w ? w->hwnd : nullptr;
}

// Turns a wanted client rectangle into the outer one with the same frame_for that windows use, so
// a window made with the result gets that client size. The menu argument has no effect, because
// the frame has no room for a menu.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD ex_style) {
    if (!rect)
        return window_fail(ERROR_INVALID_PARAMETER);
    const RECT f = frame_for(style, ex_style, (style & WS_CHILD) != 0);
    rect->left -= f.left;
    rect->top -= f.top;
    rect->right += f.right;
    rect->bottom += f.bottom;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The default window procedure

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_LBUTTONDBLCLK:
        track_window_bar(hwnd, lparam);
        return 0;
    // A window that does not handle WM_CLOSE itself is destroyed by it.
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The paint cycle is run even though nothing is drawn: it validates the area, without
        // which WM_PAINT would keep coming.
        if (BeginPaint(hwnd, &ps))
            EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH brush = nullptr;
        {
            Wm &m = wm();
            std::lock_guard lk(m.lock);
            // The brush is read under the lock and used after it, since GetClientRect and the
            // drawing take locks of their own.
            if (Window *w = window_locked(hwnd))
                brush = w->cls->wc.hbrBackground;
        }
        // Without a class brush nothing is erased, and 0 tells the sender so.
        if (!brush)
            return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wparam), &r, brush);
        return 1;
    }
    case WM_SETTEXT: {
        bool caption = false;
        {
            Wm &m = wm();
            std::lock_guard lk(m.lock);
            Window *w = window_locked(hwnd);
            if (!w)
                return FALSE;
            const auto *text = reinterpret_cast<LPCWSTR>(lparam);
            w->title = text ? std::u16string(text) : std::u16string();
            // The title is seen in the caption alone, so the frame is repainted just for a visible
            // window that has one.
            caption = (w->style & WS_CAPTION) == WS_CAPTION && visible_locked(w);
        }
        if (caption)
            paint_frame(hwnd);
        return TRUE;
    }
    case WM_GETTEXT: {
        auto *buffer = reinterpret_cast<LPWSTR>(lparam);
        const auto max_count = static_cast<std::size_t>(wparam);
        if (!buffer || max_count == 0)
            return 0;
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w)
            return 0;
        // wparam counts the terminator as well: with 4, "Hello" becomes "Hel" and the result is 3.
        // A count of 0 was turned away above, so the subtraction cannot wrap.
        const std::size_t n = std::min(w->title.size(), max_count - 1);
        std::copy_n(w->title.begin(), n, buffer);
        buffer[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_LBUTTONDOWN: {
        // A press on the window's own scroll bar is tracked here; the window hears WM_VSCROLL.
        if (track_window_bar(hwnd, lparam))
            return 0;
        // The "ok" of a caption posts IDOK to its window.
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        RECT ok{};
        // The message is posted, not sent, so the press is finished before the window acts on
        // IDOK.
        if (caption_ok_rect(hwnd, &ok) && PtInRect(&ok, p))
            PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE) {
            HWND focus = GetFocus();
            // On activation the window takes the focus unless it or one of its descendants has it
            // already; a dialog's focused control is thus left alone.
            if (focus != hwnd && !IsChild(hwnd, focus))
                SetFocus(hwnd);
        }
        return 0;
    default:
        return 0;
    }
}
