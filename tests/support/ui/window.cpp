/*
 * Gives each test window its own handler behind one shared window procedure. The handler waits in
 * a thread-local slot while the window is created, and the first message for the unknown handle
 * moves it into a locked map.
 */
#include "support/ui/window.h"

#include <map>
#include <mutex>

namespace tessel::test {

namespace {

struct Handlers {
    std::mutex lock;
    std::map<HWND, Handler> by_window;
};

// Never deleted, so a window procedure that runs during program exit still finds a live map.
Handlers &handlers() {
    static Handlers *h = new Handlers;
    return *h;
}

thread_local Handler t_next; // adopted by the window being created

LRESULT proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    Handler h;
    {
        Handlers &all = handlers();
        std::lock_guard lk(all.lock);
        auto it = all.by_window.find(hwnd);
        if (it == all.by_window.end())
            it = all.by_window.emplace(hwnd, std::move(t_next)).first;
        // Copied so that the handler runs with the lock released: it may create windows or send
        // messages that re-enter this procedure. The copy also outlives the erase below, so the
        // handler still sees WM_NCDESTROY.
        h = it->second;
        if (msg == WM_NCDESTROY)
            all.by_window.erase(hwnd);
    }
    if (h)
        if (auto r = h(hwnd, msg, wparam, lparam))
            return *r;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Double taps and the background brush belong to the window class, so each combination needs a
// class of its own.
const char16_t *class_for(const WindowParams &s) {
    static const bool registered = [] {
        struct {
            const char16_t *name;
            UINT style;
            bool white;
        } classes[] = {{u"UiTestWindow", 0, false},
                       {u"UiTestWindowWhite", 0, true},
                       {u"UiTestWindowDbl", CS_DBLCLKS, false},
                       {u"UiTestWindowDblWhite", CS_DBLCLKS, true}};
        for (auto &c : classes) {
            WNDCLASSW wc{};
            wc.style = c.style;
            wc.lpfnWndProc = proc;
            wc.lpszClassName = c.name;
            wc.hbrBackground = c.white ? static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)) : nullptr;
            RegisterClassW(&wc);
        }
        return true;
    }();
    (void)registered;
    if (s.double_taps)
        return s.white ? u"UiTestWindowDblWhite" : u"UiTestWindowDbl";
    return s.white ? u"UiTestWindowWhite" : u"UiTestWindow";
}

} // namespace

HWND create_window(const WindowParams &params, Handler handler) {
    t_next = std::move(handler);
    HWND h = CreateWindowExW(
        params.ex_style, class_for(params), params.title, params.style, params.rect.left,
        params.rect.top, params.rect.right - params.rect.left, params.rect.bottom - params.rect.top,
        params.parent, reinterpret_cast<HMENU>(static_cast<std::intptr_t>(params.id)), nullptr,
        nullptr);
    // If creation failed before any message arrived, the handler would otherwise pass to the next
    // window made on this thread.
    t_next = nullptr;
    return h;
}

} // namespace tessel::test
