// The input panel's keyboard: four 20-px rows at (0,214)-(240,294) in the topmost band. Three
// pages (letters, "123" with figures and signs, "áü" with accented letters), a one-shot Shift,
// Space, Back and Enter. It never takes activation or the focus: a tap on a key posts
// WM_KEYDOWN, WM_CHAR and WM_KEYUP to the focus window of its thread; with no focus window the
// key is dropped. It offers the characters of code page 1252 only, the program's text code page.

#include "keyboard.h"

#include "gwe/gdi.h"
#include "gwe/inject.h"
#include "host/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace shell::detail {

namespace {

constexpr int kRowHeight = 20;
constexpr int kKeyboardTop = 214;
constexpr UINT VK_PROCESSKEY_ = 0xE5; // a character with no key of its own
// page_rows must have a case for each page below this count: for a number it does not know it
// gives the letters page.
constexpr int kPages = 3;

enum class Act { Char, Shift, Back, Enter, Page };

// A null label means that the key shows ch itself, as a capital while Shift is on. Space has an
// empty label instead, so it is painted blank.
struct Key {
    int width;
    Act act;
    char16_t ch = 0; // Char: the character; Page: the page it opens
    const char16_t *label = nullptr;
};

using Row = std::vector<Key>;

Key ch(char16_t c) {
    return Key{24, Act::Char, c, nullptr};
}

// Each row's widths add up to the panel's 240 px; the letters page ends with 36 + 36 + 96 + 24 +
// 48. Keep that sum when a key is added, or the row leaves a gap or runs over the edge.
std::vector<Row> page_rows(int page) {
    const Key shift{36, Act::Shift, 0, u"Shift"};
    const Key back{36, Act::Back, 0, u"Back"};
    const Key enter{48, Act::Enter, 0, u"Enter"};
    const Key letters{36, Act::Page, 0, u"abc"};
    const Key figures{36, Act::Page, 1, u"123"};
    const Key accents{36, Act::Page, 2, u"áü"};
    auto run = [](std::u16string_view s) {
        Row r;
        for (char16_t c : s)
            r.push_back(ch(c));
        return r;
    };
    auto join = [](Row a, const Row &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    switch (page) {
    case 1:
        return {run(u"1234567890"), run(u"-/:;()&@\","),
                join(join(Row{shift}, run(u"?!'#%*+")), Row{back}),
                Row{letters, accents, Key{96, Act::Char, u' ', u""}, ch(u'='), enter}};
    case 2:
        return {run(u"àáâäãåæçèé"), run(u"êëìíîïñòóô"),
                join(join(Row{shift}, run(u"öõøœßùú")), Row{back}),
                Row{letters, figures, Key{72, Act::Char, u' ', u""}, ch(u'û'), ch(u'ü'), enter}};
    default:
        return {run(u"qwertyuiop"), run(u"asdfghjkl'"),
                join(join(Row{shift}, run(u"zxcvbnm")), Row{back}),
                Row{figures, accents, Key{96, Act::Char, u' ', u""}, ch(u'.'), enter}};
    }
}

struct Keyboard {
    int page = 0;
    bool shift = false;
    // -1 means that no key is held; otherwise the two are indexes into the current page's rows.
    int pressed_row = -1, pressed_key = -1;
};

Keyboard &keyboard_state() {
    static Keyboard k;
    return k;
}

// In client coordinates, from the widths to the left: Back on the letters page follows 36 + 7 * 24
// = 204 px, so it is (204,40)-(240,60).
RECT key_rect(int row, const std::vector<Row> &rows, int index) {
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(i)].width;
    const int w = rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(index)].width;
    return RECT{x, row * kRowHeight, x + w, (row + 1) * kRowHeight};
}

bool key_at(POINT p, int *row, int *index) {
    const auto rows = page_rows(keyboard_state().page);
    // While the mouse is captured, points above the window come too. They must go before the
    // division, as -5 / 20 is 0 and would mean the top row.
    if (p.y < 0 || p.y >= 4 * kRowHeight)
        return false;
    *row = p.y / kRowHeight;
    for (int i = 0; i < static_cast<int>(rows[static_cast<std::size_t>(*row)].size()); ++i) {
        const RECT r = key_rect(*row, rows, i);
        if (PtInRect(&r, p)) {
            *index = i;
            return true;
        }
    }
    return false;
}

// é (0xE9) gives É (0xC9). 0xF7 is the division sign, with the multiplication sign at 0xD7, so it
// is left out; œ is U+0153, outside that range, and has its own case.
char16_t shifted(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - u'a' + u'A');
    // The accented small letters of the code page lie 0x20 above their capitals; ß and ÿ have
    // no capital there.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 0x20);
    if (c == u'œ')
        return u'Œ';
    return c;
}

// Letters of either case give the capital's code, as virtual keys do; '.' and 'é' get no key code
// of their own and go as VK_PROCESSKEY_ with their text.
UINT vk_of(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<UINT>(c - u'a' + 'A');
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return c;
    if (c == u' ')
        return VK_SPACE;
    return VK_PROCESSKEY_;
}

// The key goes the way of the device's keys, so that it reaches the focus window in order: the
// loop's TranslateMessage makes the character of Back and Enter; the others carry their own.
void send_key(UINT vk, char16_t c) {
    if (!GetFocus()) {
        host::log("keyboard: no focus window; the key is dropped");
        return;
    }
    gwe::inject::key_down(vk);
    if (c && vk != VK_BACK && vk != VK_RETURN)
        gwe::inject::text(std::u16string_view(&c, 1));
    gwe::inject::key_up(vk);
}

void act(HWND hwnd, const Key &k) {
    Keyboard &kb = keyboard_state();
    switch (k.act) {
    case Act::Char: {
        const char16_t c = kb.shift ? shifted(k.ch) : k.ch;
        send_key(vk_of(c), c);
        // Shift lasts for one character. Back, Enter and a page change leave it on, which
        // keyboard_taps counts on.
        if (kb.shift) {
            kb.shift = false;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        break;
    }
    case Act::Shift:
        kb.shift = !kb.shift;
        InvalidateRect(hwnd, nullptr, FALSE);
        break;
    case Act::Back:
        send_key(VK_BACK, u'\b');
        break;
    case Act::Enter:
        send_key(VK_RETURN, u'\r');
        break;
    case Act::Page:
        kb.page = static_cast<int>(k.ch) % kPages;
        InvalidateRect(hwnd, nullptr, FALSE);
        break;
    }
}

HFONT key_font() {
    static HFONT f = [] {
        LOGFONTW lf{};
        lf.lfHeight = -11;
        return CreateFontIndirectW(&lf);
    }();
    return f;
}

void keyboard_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    const Keyboard &kb = keyboard_state();
    const auto rows = page_rows(kb.page);
    RECT c;
    GetClientRect(hwnd, &c);
    HBRUSH face = CreateSolidBrush(RGB(212, 208, 200));
    FillRect(dc, &c, face);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    HGDIOBJ old = SelectObject(dc, key_font());
    SetBkMode(dc, TRANSPARENT);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int i = 0; i < static_cast<int>(rows[static_cast<std::size_t>(r)].size()); ++i) {
            const Key &k = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)];
            RECT kr = key_rect(r, rows, i);
            const bool down = r == kb.pressed_row && i == kb.pressed_key;
            const bool lit = down || (k.act == Act::Shift && kb.shift);
            // The fill stays one pixel inside the key, and FrameRect then draws the black border
            // on that outer pixel.
            RECT in = kr;
            InflateRect(&in, -1, -1);
            FillRect(dc, &in, lit ? black : (k.act == Act::Char ? white : face));
            FrameRect(dc, &kr, black);
            SetTextColor(dc, lit ? RGB(255, 255, 255) : RGB(0, 0, 0));
            std::u16string label;
            if (k.label)
                label = k.label;
            else
                label = std::u16string(1, kb.shift ? shifted(k.ch) : k.ch);
            DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &kr,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
    }
    // The old font goes back into the DC before EndPaint. face was made for this paint and is
    // deleted; the stock brushes and the shared font are not.
    SelectObject(dc, old);
    DeleteObject(face);
    EndPaint(hwnd, &ps);
}

LRESULT keyboard_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    Keyboard &kb = keyboard_state();
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        int row = -1, index = -1;
        if (key_at(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &row, &index)) {
            kb.pressed_row = row;
            kb.pressed_key = index;
            // With the capture the pen-up comes here even if the pen has left the window, so the
            // pressed key does not stay lit.
            SetCapture(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        if (kb.pressed_row < 0)
            return 0;
        // Releasing the capture clears the pressed key (WM_CAPTURECHANGED): take it first.
        const int pressed_row = kb.pressed_row, pressed_key = kb.pressed_key;
        kb.pressed_row = kb.pressed_key = -1;
        if (GetCapture() == hwnd)
            ReleaseCapture();
        int row = -1, index = -1;
        // The key acts only if the pen comes up on the key it went down on; sliding off cancels
        // it.
        const bool on = key_at(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &row, &index) &&
                        row == pressed_row && index == pressed_key;
        const auto rows = page_rows(kb.page);
        const Key k =
            rows[static_cast<std::size_t>(pressed_row)][static_cast<std::size_t>(pressed_key)];
        InvalidateRect(hwnd, nullptr, FALSE);
        if (on)
            act(hwnd, k);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // The capture went elsewhere during a press: the press is dropped and nothing is typed. On
        // a normal pen-up the indexes are already -1 and this does nothing.
        if (kb.pressed_row >= 0) {
            kb.pressed_row = kb.pressed_key = -1;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_ERASEBKGND:
        // Says that the background is done: keyboard_paint fills the whole client area, so erasing
        // first would only add flicker.
        return 1;
    case WM_PAINT:
        keyboard_paint(hwnd);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

// Guards g_window alone; the window calls are made on a copy, outside the lock.
std::mutex g_keyboard_lock;
HWND g_window = nullptr;

} // namespace

void show_keyboard(bool up) {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = keyboard_proc;
        wc.lpszClassName = u"sip_keyboard";
        RegisterClassW(&wc);
    });
    HWND h;
    {
        std::lock_guard lk(g_keyboard_lock);
        h = g_window;
    }
    // The window is made at the first show and again if it has been destroyed. Hiding one that
    // does not exist ends at the test below.
    if (up && !IsWindow(h)) {
        h = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"sip_keyboard", u"", WS_POPUP, 0,
                            kKeyboardTop, kScreenWidth, 4 * kRowHeight, nullptr, nullptr, nullptr,
                            nullptr);
        std::lock_guard lk(g_keyboard_lock);
        g_window = h;
    }
    if (!IsWindow(h))
        return;
    if (up) {
        keyboard_state().page = 0;
        keyboard_state().shift = false;
    }
    // SW_SHOWNA shows the window without activating it, so the focus stays with the window being
    // typed into.
    ShowWindow(h, up ? SW_SHOWNA : SW_HIDE);
}

// The key that types `c` on a page: its row and index, and whether Shift must be on.
bool find_key(int page, char16_t c, int *row, int *index, bool *shift) {
    const auto rows = page_rows(page);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int i = 0; i < static_cast<int>(rows[static_cast<std::size_t>(r)].size()); ++i) {
            const Key &k = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)];
            if (k.act != Act::Char)
                continue;
            // On the letters page 'Q' matches q by its capital and needs Shift on, 'q' needs it
            // off, and '.' fits either way, so the present state is answered.
            if (k.ch == c || shifted(k.ch) == c) {
                *row = r;
                *index = i;
                // A key whose character has no capital types it either way.
                *shift = shifted(k.ch) == k.ch ? keyboard_state().shift : k.ch != c;
                return true;
            }
        }
    return false;
}

POINT key_centre(int page, int row, int index) {
    // In screen coordinates, as the window is made at x 0 and kKeyboardTop: q, at (0,0)-(24,20) in
    // the window, gives (12,224).
    const RECT r = key_rect(row, page_rows(page), index);
    return POINT{(r.left + r.right) / 2, kKeyboardTop + (r.top + r.bottom) / 2};
}

// The index of a key of a kind on a page (the page key that opens `target`), or -1; its row.
int special_key(int page, Act act, int target, int *row) {
    const auto rows = page_rows(page);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int i = 0; i < static_cast<int>(rows[static_cast<std::size_t>(r)].size()); ++i) {
            const Key &k = rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)];
            if (k.act == act && (act != Act::Page || k.ch == target)) {
                *row = r;
                return i;
            }
        }
    return -1;
}

HWND keyboard_window() {
    std::lock_guard lk(g_keyboard_lock);
    return g_window;
}

} // namespace shell::detail

namespace shell {

std::vector<POINT> keyboard_taps(char16_t c) {
    using namespace detail;
    // Works out the taps without making them, from the page and Shift as they are now, so they
    // must be made in order with no other tap between. From the letters page with Shift off, 'É'
    // gives (54,284) for the accents page, (18,264) for Shift and (228,224) for é.
    const Keyboard &kb = keyboard_state();
    std::vector<POINT> taps;
    int page = kb.page, row = -1, index = -1;
    bool shift = false;
    if (!find_key(page, c, &row, &index, &shift)) {
        page = -1;
        for (int p = 0; p < kPages && page < 0; ++p)
            if (p != kb.page && find_key(p, c, &row, &index, &shift))
                page = p;
        // No page has the character: the empty list tells the caller so.
        if (page < 0)
            return taps;
        int page_row = -1;
        // Looked up on the page now open, since that is where the tap lands; every page has a key
        // to each of the others.
        const int page_key = special_key(kb.page, Act::Page, page, &page_row);
        taps.push_back(key_centre(kb.page, page_row, page_key));
    }
    // Changing the page leaves Shift as it was, so kb.shift still holds after the page tap; the
    // Shift key is looked up on the new page.
    if (shift != kb.shift) {
        int shift_row = -1;
        const int shift_key = special_key(page, Act::Shift, 0, &shift_row);
        taps.push_back(key_centre(page, shift_row, shift_key));
    }
    taps.push_back(key_centre(page, row, index));
    return taps;
}

} // namespace shell
