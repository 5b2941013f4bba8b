// The tool bar: a row of buttons with images and texts, their states and styles, drop-downs and
// tool tips; and the registration of the common controls.

#include "commctrl/commctrl.h"

#include "ce/library.h"
#include "gwe/dialog.h"
#include "gwe/gdi.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace commctrl::detail {
// Runs the tool bar from a Bar kept in the window's extra bytes and registers the window classes
// of the common controls. toolbar_proc fetches the Bar for each message and hands it on: pen input
// goes to on_pen, which ends in act and a message to the parent, and the TB_ messages go to four
// handlers tried in turn. Changes that can move a button go through changed, which recomputes the
// rectangles shared by painting, hit testing and tips. InitCommonControls binds the procedures
// declared here to their class names.
LRESULT tooltip_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT trackbar_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT progress_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT tab_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT listview_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT monthcal_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT datetime_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
} // namespace commctrl::detail

namespace {

constexpr UINT_PTR kTipTimer = 0x7E1;
// The width of a separator that brings none of its own.
constexpr int kSeparator = 8;
constexpr int kToolbarArrow = 10; // the arrow cell of a drop-down with an arrow
// Atomic, so that set_tooltip_delay may run on another thread than the bars. A new value counts
// from the next pen-down.
std::atomic<UINT> g_tip_delay{500};

// rect is the result of layout, in client coordinates. It stays out of date until layout runs
// again, so a change to the image, texts, style or state has to be followed by changed.
struct Button {
    // For a separator, layout reads this field as a width in pixels.
    int image = I_IMAGENONE;
    int command = 0;
    BYTE state = TBSTATE_ENABLED;
    BYTE style = TBSTYLE_BUTTON;
    DWORD_PTR data = 0;
    INT_PTR string = -1; // index into the bar's strings
    int cx = 0;          // a width set with TBIF_SIZE
    RECT rect{};
};

// The state of one bar, made by bar_of and released by free_bar. The font, the notify window and
// an image list set by the caller are borrowed; own_images marks a list that the bar made itself
// and has to destroy.
struct Bar {
    HFONT font = nullptr;
    std::vector<Button> buttons;
    // This list only grows, so the indices held by buttons and returned by TB_ADDSTRINGW stay
    // valid.
    std::vector<std::u16string> strings;
    HIMAGELIST images = nullptr;
    bool own_images = false;
    SIZE button{24, 22};
    SIZE bitmap{16, 15};
    HWND notify = nullptr;
    HWND tips = nullptr;
    std::vector<std::u16string> tip_texts;
    int pressed = -1;      // the button drawn pressed by the pen
    bool tracking = false; // the pen holds a button
    // Whether the pen is over the pressed button; only then is that button drawn down, and only
    // then does a pen-up count.
    bool inside = false;
    // Set once a tip is visible; the pen-up that follows then sends no command.
    bool tip_shown = false;
};

// Returns the window's state and creates it on first use, so no message handler needs to check for
// a missing Bar. The pointer lives in the extra bytes that cbWndExtra reserves at registration.
Bar &bar_of(HWND hwnd) {
    auto *b = reinterpret_cast<Bar *>(GetWindowLongPtrW(hwnd, 0));
    if (!b && !IsWindow(hwnd)) {
        // For a window that no longer exists, nothing would ever free a new Bar, so the caller
        // gets a blank one kept per thread. It is reset on each such call, and what is written to
        // it does not last.
        static thread_local Bar gone;
        gone = Bar{};
        return gone;
    }
    if (!b) {
        b = new Bar;
        SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(b));
    }
    return *b;
}

bool toolbar_valid(const Bar &b, WPARAM index) {
    return index < b.buttons.size();
}

// When several buttons share a command, the first one is found.
int index_of(const Bar &b, WPARAM command) {
    for (std::size_t i = 0; i < b.buttons.size(); ++i)
        if (b.buttons[i].command == static_cast<int>(command))
            return static_cast<int>(i);
    return -1;
}

// The pointer leads into b.buttons, so it must not be kept across an insertion or a deletion.
Button *by_command(Bar &b, WPARAM command) {
    const int i = index_of(b, command);
    return i < 0 ? nullptr : &b.buttons[static_cast<std::size_t>(i)];
}

// Null for a button without a text or with an index outside the list. The pointer is good only
// until the next text is added.
const std::u16string *toolbar_text_of(const Bar &b, const Button &btn) {
    if (btn.string < 0 || btn.string >= static_cast<INT_PTR>(b.strings.size()))
        return nullptr;
    return &b.strings[static_cast<std::size_t>(btn.string)];
}

// Reuses the index of an equal text, so setting the same label again and again does not make the
// list grow.
INT_PTR pool(Bar &b, std::u16string text) {
    for (std::size_t i = 0; i < b.strings.size(); ++i)
        if (b.strings[i] == text)
            return static_cast<INT_PTR>(i);
    b.strings.push_back(std::move(text));
    return static_cast<INT_PTR>(b.strings.size()) - 1;
}

HFONT font_of(const Bar &b) {
    return b.font ? b.font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// The height of the divider line above the buttons. layout, fit and toolbar_paint all take it from
// here, so that they agree on where the buttons start.
int top_of(HWND hwnd) {
    return (GetWindowLongW(hwnd, GWL_STYLE) & CCS_NODIVIDER) ? 0 : 1;
}

// Places the buttons in a single row from the left, without wrapping. It must run after each
// change that affects a width, since painting and hit testing only read the rectangles stored
// here.
void layout(HWND hwnd, Bar &b) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font_of(b));
    const int top = top_of(hwnd);
    int x = 0;
    for (Button &btn : b.buttons) {
        int w = 0;
        // A hidden button keeps its place in the list but gets no width, so the following ones
        // close up.
        if (btn.state & TBSTATE_HIDDEN) {
            w = 0;
        } else if (btn.style & TBSTYLE_SEP) {
            w = btn.image > 0 ? btn.image : kSeparator;
        } else if (btn.cx > 0) {
            // A set width wins over the text and gets no extra arrow cell; toolbar_paint takes the
            // arrow's room out of it.
            w = btn.cx;
        } else {
            int content = 0;
            if (const std::u16string *t = toolbar_text_of(b, btn)) {
                SIZE s{};
                GetTextExtentPoint32W(dc, t->c_str(), static_cast<int>(t->size()), &s);
                // A text 30 px wide needs 38, and with a 16-px image 58. A 5-px text alone needs
                // 13, which gives 24 at the default button size or 13 with TBSTYLE_AUTOSIZE.
                content = s.cx + 8;
                if (btn.image != I_IMAGENONE)
                    content += b.bitmap.cx + 4;
            }
            w = (btn.style & TBSTYLE_AUTOSIZE) && content > 0 ? content
                                                              : std::max<int>(b.button.cx, content);
            // Only a drop-down with a separate arrow cell gets the extra 10 px.
            if ((btn.style & TBSTYLE_DROPDOWN) && !(btn.style & BTNS_WHOLEDROPDOWN))
                w += kToolbarArrow;
        }
        btn.rect = RECT{x, top, x + w, top + b.button.cy};
        x += w;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
}

// Nothing is erased first, as toolbar_paint fills the whole client area itself.
void changed(HWND hwnd, Bar &b) {
    layout(hwnd, b);
    InvalidateRect(hwnd, nullptr, FALSE);
}

// A child bar lines up with the top (or bottom) of its parent, unless told not to.
void fit(HWND hwnd, const Bar &b) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    // A bar that is no child, or that manages its own size or place, is left where it is.
    if (!(style & WS_CHILD) || (style & (CCS_NORESIZE | CCS_NOPARENTALIGN)))
        return;
    RECT pc;
    if (!GetClientRect(GetParent(hwnd), &pc))
        return;
    // With the divider and the default button height this is 1 + 22 + 1 = 24.
    const int h = top_of(hwnd) + b.button.cy + 1;
    // CCS_BOTTOM is made of several bits that other alignment styles use too, so the whole value
    // is compared; a test for non-zero would also match CCS_TOP.
    const int y = (style & CCS_BOTTOM) == CCS_BOTTOM ? pc.bottom - h : 0;
    MoveWindow(hwnd, 0, y, pc.right, h, TRUE);
}

// Makes the list only when there is none, so bitmaps added after TB_SETIMAGELIST go into the
// caller's list. The image size is fixed from b.bitmap at this moment, which is why the size
// should be set before the first bitmap is added.
void ensure_images(Bar &b) {
    if (b.images)
        return;
    b.images = ImageList_Create(b.bitmap.cx, b.bitmap.cy, ILC_COLOR16 | ILC_MASK, 8, 8);
    b.own_images = true;
}

void toolbar_paint(HWND hwnd, Bar &b) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    // The only background fill, since WM_ERASEBKGND is answered without drawing.
    FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
    if (top_of(hwnd)) {
        HGDIOBJ pen = SelectObject(dc, GetStockObject(BLACK_PEN));
        MoveToEx(dc, 0, 0, nullptr);
        LineTo(dc, c.right, 0);
        SelectObject(dc, pen);
    }
    HGDIOBJ old = SelectObject(dc, font_of(b));
    SetBkMode(dc, TRANSPARENT);
    for (std::size_t i = 0; i < b.buttons.size(); ++i) {
        const Button &btn = b.buttons[i];
        if (btn.state & TBSTATE_HIDDEN || btn.style & TBSTYLE_SEP)
            continue;
        // An indeterminate button is drawn greyed even if its enabled bit is set, and on_pen
        // refuses it in the same way.
        const bool enabled = (btn.state & TBSTATE_ENABLED) && !(btn.state & TBSTATE_INDETERMINATE);
        // Down either because the pen holds the button and is still over it, or because its state
        // says so.
        const bool down = (static_cast<int>(i) == b.pressed && b.inside) ||
                          (btn.state & (TBSTATE_PRESSED | TBSTATE_CHECKED));
        RECT r = btn.rect;
        if (down)
            FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        if ((btn.style & TBSTYLE_DROPDOWN) && !(btn.style & BTNS_WHOLEDROPDOWN)) {
            // A small arrow in the cell at the right.
            r.right -= kToolbarArrow;
            const int ax = r.right + 2, ay = (r.top + r.bottom) / 2 - 1;
            const COLORREF ac = down ? RGB(255, 255, 255) : RGB(0, 0, 0);
            // Rows of 5, 3 and 1 pixels form a triangle that points down.
            for (int k = 0; k < 3; ++k)
                for (int x = ax + k; x < ax + 5 - k; ++x)
                    SetPixel(dc, x, ay + k, ac);
        }
        const std::u16string *text = toolbar_text_of(b, btn);
        if (btn.image != I_IMAGENONE && b.images) {
            // An image alone is centred, so 16 px in a 24-px button start 4 px in. Next to a text
            // it starts 4 px in at any width, and the text is centred in the rest.
            const int ix = text ? r.left + 4 : r.left + (r.right - r.left - b.bitmap.cx) / 2;
            const int iy = r.top + (r.bottom - r.top - b.bitmap.cy) / 2;
            if (enabled)
                ImageList_Draw(b.images, btn.image, dc, ix, iy, ILD_TRANSPARENT);
            else
                commctrl::draw_image_disabled(b.images, btn.image, dc, ix, iy);
            if (text)
                r.left = ix + b.bitmap.cx;
        }
        if (text) {
            SetTextColor(dc, !enabled ? GetSysColor(COLOR_GRAYTEXT)
                             : down   ? RGB(255, 255, 255)
                                      : RGB(0, 0, 0));
            DrawTextW(dc, text->c_str(), static_cast<int>(text->size()), &r,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE |
                          ((btn.style & TBSTYLE_NOPREFIX) ? DT_NOPREFIX : 0));
        }
    }
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

// Separators can be hit too, so on_pen has to sort them out itself.
int toolbar_hit(const Bar &b, POINT p) {
    for (std::size_t i = 0; i < b.buttons.size(); ++i)
        if (!(b.buttons[i].state & TBSTATE_HIDDEN) && PtInRect(&b.buttons[i].rect, p))
            return static_cast<int>(i);
    return -1;
}

// The window set with TB_SETPARENT takes the place of the real parent for commands and
// notifications.
HWND notify_window(HWND hwnd, const Bar &b) {
    return b.notify ? b.notify : GetParent(hwnd);
}

// Created when first needed and again if it has been destroyed meanwhile. The bar is its owner,
// and WM_DESTROY takes it down.
HWND tips_of(HWND hwnd, Bar &b) {
    if (!b.tips || !IsWindow(b.tips))
        b.tips = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, TOOLTIPS_CLASSW, u"", WS_POPUP,
                                 0, 0, 0, 0, hwnd, nullptr, nullptr, nullptr);
    return b.tips;
}

// The tool tip of a button: its text from TB_SETTOOLTIPS (counted over the buttons that are not
// separators), else what the parent answers to TTN_GETDISPINFO.
void show_tip(HWND hwnd, Bar &b, int index) {
    const Button &btn = b.buttons[static_cast<std::size_t>(index)];
    // With a separator at index 1, button 2 uses text 1.
    std::size_t n = 0;
    for (int i = 0; i < index; ++i)
        if (!(b.buttons[static_cast<std::size_t>(i)].style & TBSTYLE_SEP))
            ++n;
    const bool listed = n < b.tip_texts.size();
    // A listed text is shown whatever the style; asking the parent for one needs TBSTYLE_TOOLTIPS.
    if (!listed && !(GetWindowLongW(hwnd, GWL_STYLE) & TBSTYLE_TOOLTIPS))
        return;
    HWND tips = tips_of(hwnd, b);
    if (!tips)
        return;
    std::u16string text = listed ? b.tip_texts[n] : std::u16string();
    TOOLINFOW ti{sizeof ti, 0, hwnd, 0, {}, nullptr, nullptr, 0};
    SendMessageW(tips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    ti.uId = static_cast<UINT_PTR>(btn.command);
    // Removes the entry left by an earlier showing of this button, so that the one added below is
    // the only one and has the current text.
    SendMessageW(tips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    // With the callback value the tip asks for its text by TTN_GETDISPINFOW, which arrives in
    // toolbar_proc as WM_NOTIFY and is passed on.
    ti.lpszText = listed ? text.data() : LPSTR_TEXTCALLBACKW;
    SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    // Above the button when it sits in the lower half of the screen, else below it.
    const LRESULT size = SendMessageW(tips, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&ti));
    RECT r = btn.rect;
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ClientToScreen(hwnd, &tl);
    ClientToScreen(hwnd, &br);
    // HIWORD(size) is the height of the bubble. For a button whose top is at 300 in the lower
    // half, a bubble 20 high goes to 279.
    const int y = tl.y > kScreenHeight / 2 ? tl.y - HIWORD(size) - 1 : br.y + 1;
    SendMessageW(tips, TTM_TRACKPOSITION, 0, MAKELPARAM(tl.x, y));
    SendMessageW(tips, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    // Asked from the window instead of assumed, because a tip wrongly taken as shown would make
    // the pen-up drop the command.
    b.tip_shown = IsWindowVisible(tips) != FALSE;
}

void hide_tip(Bar &b) {
    if (b.tips && IsWindow(b.tips))
        SendMessageW(b.tips, TTM_POP, 0, 0);
    b.tip_shown = false;
}

// A pen-up on a button: check buttons toggle, a check group keeps one checked, a drop-down asks
// its parent, any other button sends its command.
void act(HWND hwnd, Bar &b, int index) {
    Button &btn = b.buttons[static_cast<std::size_t>(index)];
    // TBSTYLE_CHECKGROUP contains the bit of TBSTYLE_CHECK, so all its bits are compared;
    // otherwise a plain check button would be treated as a group.
    if ((btn.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
        // A group is an unbroken run of such buttons, and anything else between them, such as a
        // separator, ends it. With group buttons at 0, 1 and 3 and a separator at 2, a tap on 0
        // clears 0 and 1 but leaves 3.
        std::size_t first = static_cast<std::size_t>(index), last = first;
        while (first > 0 && (b.buttons[first - 1].style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP)
            --first;
        while (last + 1 < b.buttons.size() &&
               (b.buttons[last + 1].style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP)
            ++last;
        for (std::size_t i = first; i <= last; ++i)
            b.buttons[i].state = static_cast<BYTE>(b.buttons[i].state & ~TBSTATE_CHECKED);
        // Set after the whole run was cleared, so a tap on the checked button leaves it checked.
        btn.state |= TBSTATE_CHECKED;
    } else if (btn.style & TBSTYLE_CHECK) {
        btn.state ^= TBSTATE_CHECKED;
    }
    InvalidateRect(hwnd, nullptr, FALSE);
    HWND to = notify_window(hwnd, b);
    if (btn.style & TBSTYLE_DROPDOWN) {
        NMTOOLBARW nm{};
        nm.hdr = NMHDR{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), TBN_DROPDOWN};
        nm.iItem = btn.command;
        nm.tbButton.iBitmap = btn.image;
        nm.tbButton.idCommand = btn.command;
        nm.tbButton.fsState = btn.state;
        nm.tbButton.fsStyle = btn.style;
        nm.tbButton.dwData = btn.data;
        nm.tbButton.iString = btn.string;
        nm.rcButton = btn.rect;
        // The button stays pressed while the parent drops its menu down.
        b.pressed = index;
        b.inside = true;
        // Paints the pressed look now, because the send below may not return until the menu is
        // closed.
        UpdateWindow(hwnd);
        SendMessageW(to, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
        // The handler may have destroyed the bar or changed its buttons, so b and btn are not used
        // after the send and the state is fetched again.
        if (IsWindow(hwnd)) {
            Bar &again = bar_of(hwnd);
            again.pressed = -1;
            again.inside = false;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return;
    }
    // The last step, as the parent's handler may destroy the bar or rebuild its buttons.
    SendMessageW(to, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(btn.command), BN_CLICKED),
                 reinterpret_cast<LPARAM>(hwnd));
}

// A press runs from pen-down to pen-up under capture. pressed names the same button throughout,
// moves only update inside, and the pen-up decides whether act is called. Moves and pen-ups
// without a press are ignored through tracking.
LRESULT on_pen(HWND hwnd, Bar &b, UINT msg, LPARAM lparam) {
    const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const int i = toolbar_hit(b, p);
        if (i < 0)
            return 0;
        const Button &btn = b.buttons[static_cast<std::size_t>(i)];
        if (btn.style & TBSTYLE_SEP || !(btn.state & TBSTATE_ENABLED) ||
            btn.state & TBSTATE_INDETERMINATE)
            return 0;
        b.pressed = i;
        b.tracking = true;
        b.inside = true;
        b.tip_shown = false;
        // With the capture the bar also gets the moves and the pen-up outside its window, so a
        // press cannot be left hanging.
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, FALSE);
        // A pen-down that was already a hold shows the tip at once; any other waits for the timer.
        if (gwe::last_pen_down_was_hold())
            show_tip(hwnd, b, i);
        else
            SetTimer(hwnd, kTipTimer, g_tip_delay.load(), nullptr);
        return 0;
    }
    case WM_MOUSEMOVE: {
        if (!b.tracking)
            return 0;
        // pressed is used as an index without a check; TB_DELETEBUTTON refuses to work during a
        // press, so it stays valid.
        const bool now = PtInRect(&b.buttons[static_cast<std::size_t>(b.pressed)].rect, p) != FALSE;
        if (now != b.inside) {
            b.inside = now;
            // Leaving the button stops the tip's timer, and coming back does not start it again.
            if (!now)
                KillTimer(hwnd, kTipTimer);
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        if (!b.tracking)
            return 0;
        KillTimer(hwnd, kTipTimer);
        const int i = b.pressed;
        // Worked out before the fields below are cleared and before hide_tip resets tip_shown. The
        // point is tested again because the pen may be lifted at a place that no move reported.
        const bool chosen = b.inside && !b.tip_shown &&
                            PtInRect(&b.buttons[static_cast<std::size_t>(i)].rect, p) != FALSE;
        // Cleared before the capture is released: the WM_CAPTURECHANGED this causes then finds no
        // press and does nothing.
        b.tracking = false;
        b.pressed = -1;
        b.inside = false;
        hide_tip(b);
        InvalidateRect(hwnd, nullptr, FALSE);
        // The capture goes before the parent hears of it, so that a modal box it opens gets
        // the pen.
        if (GetCapture() == hwnd)
            ReleaseCapture();
        // Comes last, because act may lead to the destruction of the bar.
        if (chosen)
            act(hwnd, b, i);
        return 0;
    }
    default:
        return 0;
    }
}

// Copies the caller's description into a Button and clamps the position to the end of the list.
// The caller has to call changed afterwards, which lets a batch be laid out just once.
void insert(HWND hwnd, Bar &b, std::size_t at, const TBBUTTON &tb) {
    Button btn;
    btn.image = tb.iBitmap;
    btn.command = tb.idCommand;
    btn.state = tb.fsState;
    btn.style = tb.fsStyle;
    btn.data = tb.dwData;
    // iString is either an index or a pointer to a text. With three texts in the list, 2 is taken
    // as an index; a value above 0xFFFF is read as a pointer and its text stored; 7 is neither and
    // gives a button without a text.
    if (tb.iString >= 0 && tb.iString < static_cast<INT_PTR>(b.strings.size()))
        btn.string = tb.iString;
    else if (tb.iString > 0xFFFF)
        btn.string = pool(b, reinterpret_cast<const char16_t *>(tb.iString));
    b.buttons.insert(
        b.buttons.begin() + static_cast<std::ptrdiff_t>(std::min(at, b.buttons.size())), btn);
    (void)hwnd;
}

// The text comes back as an index into the bar's list, even if the button was added with a
// pointer.
void fill(const Bar &b, const Button &btn, TBBUTTON *out) {
    *out = TBBUTTON{};
    out->iBitmap = btn.image;
    out->idCommand = btn.command;
    out->fsState = btn.state;
    out->fsStyle = btn.style;
    out->dwData = btn.data;
    out->iString = btn.string;
    (void)b;
}

// Answers TRUE for any known command, but lays out and repaints only if the bit really changed.
// The layout is needed because the hidden bit alters the widths.
LRESULT toolbar_set_state(HWND hwnd, Bar &b, WPARAM command, BYTE bit, bool on) {
    Button *btn = by_command(b, command);
    if (!btn)
        return FALSE;
    const BYTE old = btn->state;
    btn->state = static_cast<BYTE>(on ? (btn->state | bit) : (btn->state & ~bit));
    if (old != btn->state)
        changed(hwnd, b);
    return TRUE;
}

// An unknown command gives 0, the same as a cleared bit.
LRESULT has_state(Bar &b, WPARAM command, BYTE bit) {
    const Button *btn = by_command(b, command);
    return btn ? (btn->state & bit) != 0 : 0;
}

// Reads or writes the fields that the mask names. A failure gives -1; success gives the button's
// index when reading and TRUE when writing.
LRESULT button_info(Bar &b, WPARAM id, TBBUTTONINFOW *info, bool set, HWND hwnd) {
    if (!info)
        return -1;
    // id is a position with TBIF_BYINDEX and a command otherwise.
    const int i = (info->dwMask & TBIF_BYINDEX) ? (toolbar_valid(b, id) ? static_cast<int>(id) : -1)
                                                : index_of(b, id);
    if (i < 0)
        return -1;
    Button &btn = b.buttons[static_cast<std::size_t>(i)];
    const DWORD m = info->dwMask;
    if (set) {
        if (m & TBIF_COMMAND)
            btn.command = info->idCommand;
        if (m & TBIF_IMAGE)
            btn.image = info->iImage;
        if (m & TBIF_STATE)
            btn.state = info->fsState;
        if (m & TBIF_STYLE)
            btn.style = info->fsStyle;
        if (m & TBIF_LPARAM)
            btn.data = info->lParam;
        if (m & TBIF_SIZE)
            btn.cx = info->cx;
        // A null text removes the label.
        if (m & TBIF_TEXT)
            btn.string = info->pszText ? pool(b, info->pszText) : -1;
        changed(hwnd, b);
        return TRUE;
    }
    if (m & TBIF_COMMAND)
        info->idCommand = btn.command;
    if (m & TBIF_IMAGE)
        info->iImage = btn.image;
    if (m & TBIF_STATE)
        info->fsState = btn.state;
    if (m & TBIF_STYLE)
        info->fsStyle = btn.style;
    if (m & TBIF_LPARAM)
        info->lParam = btn.data;
    // Reading reports the width from the last layout, not cx, which is 0 unless a width was set.
    if (m & TBIF_SIZE)
        info->cx = static_cast<WORD>(btn.rect.right - btn.rect.left);
    // cchText counts the closing zero, so a buffer of 5 takes four characters. A button without a
    // text gives an empty string.
    if ((m & TBIF_TEXT) && info->pszText && info->cchText > 0) {
        const std::u16string *t = toolbar_text_of(b, btn);
        const std::size_t n =
            t ? std::min(t->size(), static_cast<std::size_t>(info->cchText - 1)) : 0;
        if (t)
            t->copy(info->pszText, n);
        info->pszText[n] = 0;
    }
    return i;
}

// The buttons: adding, removing, finding, their commands and texts.
std::optional<LRESULT> button_message(HWND hwnd, Bar &b, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case TB_BUTTONSTRUCTSIZE:
        return 0;
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(b.buttons.size());
    case TB_ADDBUTTONSW:
    case TB_INSERTBUTTONW: {
        const auto *tb = reinterpret_cast<const TBBUTTON *>(lparam);
        if (!tb)
            return FALSE;
        if (msg == TB_ADDBUTTONSW) {
            for (WPARAM k = 0; k < wparam; ++k)
                insert(hwnd, b, b.buttons.size(), tb[k]);
        } else {
            // A negative position means the end; one that is too large is clamped in insert.
            const std::size_t at = static_cast<int>(wparam) < 0 ? b.buttons.size() : wparam;
            insert(hwnd, b, at, *tb);
        }
        changed(hwnd, b);
        return TRUE;
    }
    case TB_DELETEBUTTON:
        // Refused during a press, because pressed is an index and a deletion could make it name
        // another button or none.
        if (!toolbar_valid(b, wparam) || b.tracking)
            return FALSE;
        b.buttons.erase(b.buttons.begin() + static_cast<std::ptrdiff_t>(wparam));
        changed(hwnd, b);
        return TRUE;
    case TB_GETBUTTON:
        if (!toolbar_valid(b, wparam) || !lparam)
            return FALSE;
        fill(b, b.buttons[wparam], reinterpret_cast<TBBUTTON *>(lparam));
        return TRUE;
    case TB_COMMANDTOINDEX:
        return index_of(b, wparam);
    case TB_GETITEMRECT:
    case TB_GETRECT: {
        // TB_GETRECT finds the button by command, TB_GETITEMRECT by position.
        const int i = msg == TB_GETRECT
                          ? index_of(b, wparam)
                          : (toolbar_valid(b, wparam) ? static_cast<int>(wparam) : -1);
        if (i < 0 || !lparam)
            return FALSE;
        *reinterpret_cast<RECT *>(lparam) = b.buttons[static_cast<std::size_t>(i)].rect;
        return TRUE;
    }
    case TB_HITTEST: {
        const auto *p = reinterpret_cast<const POINT *>(lparam);
        return p ? toolbar_hit(b, *p) : -1;
    }
    case TB_SETCMDID:
        if (!toolbar_valid(b, wparam))
            return FALSE;
        b.buttons[wparam].command = static_cast<int>(lparam);
        return TRUE;
    case TB_GETBUTTONTEXTW: {
        const Button *btn = by_command(b, wparam);
        const std::u16string *t = btn ? toolbar_text_of(b, *btn) : nullptr;
        if (!t)
            return -1;
        // With a null buffer only the length is returned, so a caller can ask first and then
        // provide room for one character more, the closing zero.
        if (auto *out = reinterpret_cast<char16_t *>(lparam)) {
            t->copy(out, t->size());
            out[t->size()] = 0;
        }
        return static_cast<LRESULT>(t->size());
    }
    case TB_GETBUTTONINFOW:
        return button_info(b, wparam, reinterpret_cast<TBBUTTONINFOW *>(lparam), false, hwnd);
    case TB_SETBUTTONINFOW:
        return button_info(b, wparam, reinterpret_cast<TBBUTTONINFOW *>(lparam), true, hwnd) >= 0
                   ? TRUE
                   : FALSE;
    default:
        // An empty optional differs from every result, 0 included, and tells toolbar_proc to try
        // the next handler.
        return std::nullopt;
    }
}

// The buttons' states: pressed, checked, enabled, hidden, indeterminate.
std::optional<LRESULT> state_message(HWND hwnd, Bar &b, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case TB_SETSTATE: {
        Button *btn = by_command(b, wparam);
        if (!btn)
            return FALSE;
        // Replaces all the state bits at once, unlike the messages below, which change a single
        // one.
        btn->state = static_cast<BYTE>(LOWORD(lparam));
        changed(hwnd, b);
        return TRUE;
    }
    case TB_GETSTATE: {
        const Button *btn = by_command(b, wparam);
        return btn ? btn->state : -1;
    }
    case TB_ENABLEBUTTON:
        return toolbar_set_state(hwnd, b, wparam, TBSTATE_ENABLED, LOWORD(lparam) != 0);
    case TB_CHECKBUTTON:
        return toolbar_set_state(hwnd, b, wparam, TBSTATE_CHECKED, LOWORD(lparam) != 0);
    case TB_PRESSBUTTON:
        return toolbar_set_state(hwnd, b, wparam, TBSTATE_PRESSED, LOWORD(lparam) != 0);
    case TB_HIDEBUTTON:
        return toolbar_set_state(hwnd, b, wparam, TBSTATE_HIDDEN, LOWORD(lparam) != 0);
    case TB_INDETERMINATE:
        return toolbar_set_state(hwnd, b, wparam, TBSTATE_INDETERMINATE, LOWORD(lparam) != 0);
    case TB_ISBUTTONENABLED:
        return has_state(b, wparam, TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED:
        return has_state(b, wparam, TBSTATE_CHECKED);
    case TB_ISBUTTONPRESSED:
        return has_state(b, wparam, TBSTATE_PRESSED);
    case TB_ISBUTTONHIDDEN:
        return has_state(b, wparam, TBSTATE_HIDDEN);
    case TB_ISBUTTONINDETERMINATE:
        return has_state(b, wparam, TBSTATE_INDETERMINATE);
    default:
        return std::nullopt;
    }
}

// The buttons' pictures: bitmaps added to the bar's own image list, or an image list of the
// caller's.
std::optional<LRESULT> image_message(HWND hwnd, Bar &b, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case TB_SETBITMAPSIZE: {
        const SIZE s{std::max(1, static_cast<int>(LOWORD(lparam))),
                     std::max(1, static_cast<int>(HIWORD(lparam)))};
        // Changing the icon size of an image list removes its images, so this is done only for a
        // real change and only on the bar's own list. Bitmaps have to be added again afterwards.
        if (b.own_images && b.images && (s.cx != b.bitmap.cx || s.cy != b.bitmap.cy))
            ImageList_SetIconSize(b.images, s.cx, s.cy);
        b.bitmap = s;
        changed(hwnd, b);
        return TRUE;
    }
    case TB_ADDBITMAP: {
        const auto *ab = reinterpret_cast<const TBADDBITMAP *>(lparam);
        if (!ab)
            return -1;
        // With an instance, nID is a resource number; without one it is a bitmap handle.
        HBITMAP bm = ab->hInst ? LoadBitmapW(ab->hInst, MAKEINTRESOURCEW(ab->nID))
                               : reinterpret_cast<HBITMAP>(ab->nID);
        if (!bm)
            return -1;
        ensure_images(b);
        // Pure magenta pixels become transparent. The result is the index of the first new image,
        // which buttons use as their image number.
        const int first = ImageList_AddMasked(b.images, bm, RGB(255, 0, 255));
        // Only a bitmap loaded here is deleted; a handle passed in still belongs to the caller.
        if (ab->hInst)
            DeleteObject(bm);
        InvalidateRect(hwnd, nullptr, FALSE);
        return first;
    }
    case TB_CHANGEBITMAP: {
        Button *btn = by_command(b, wparam);
        if (!btn)
            return FALSE;
        btn->image = static_cast<int>(lparam);
        changed(hwnd, b);
        return TRUE;
    }
    case TB_GETBITMAP: {
        const Button *btn = by_command(b, wparam);
        return btn ? btn->image : -1;
    }
    case TB_SETIMAGELIST: {
        // The bar's own list is destroyed just below, so only a list that came from the caller can
        // be handed back.
        HIMAGELIST old = b.own_images ? nullptr : b.images;
        if (b.own_images && b.images)
            ImageList_Destroy(b.images);
        b.images = reinterpret_cast<HIMAGELIST>(lparam);
        b.own_images = false;
        int cx = 0, cy = 0;
        // The image size follows the new list; with a null list the former size stays.
        if (b.images && ImageList_GetIconSize(b.images, &cx, &cy))
            b.bitmap = SIZE{cx, cy};
        changed(hwnd, b);
        return reinterpret_cast<LRESULT>(old);
    }
    case TB_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(b.images);
    default:
        return std::nullopt;
    }
}

// How the bar looks and speaks: sizes, texts, style, tool tips.
std::optional<LRESULT> look_message(HWND hwnd, Bar &b, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case TB_SETBUTTONSIZE:
        b.button = SIZE{std::max(1, static_cast<int>(LOWORD(lparam))),
                        std::max(1, static_cast<int>(HIWORD(lparam)))};
        changed(hwnd, b);
        return TRUE;
    case TB_GETBUTTONSIZE:
        return MAKELONG(b.button.cx, b.button.cy);
    case TB_ADDSTRINGW: {
        // From a string resource, or a list of texts each ended by a zero, the list by two.
        std::vector<std::u16string> texts;
        if (wparam) {
            const char16_t *t = nullptr;
            // With a length of 0, LoadStringW stores a pointer to the resource text itself instead
            // of copying it. That text need not end in a zero, so the returned length is used.
            const int n = LoadStringW(reinterpret_cast<HINSTANCE>(wparam),
                                      static_cast<UINT>(lparam), reinterpret_cast<LPWSTR>(&t), 0);
            if (!t)
                return -1;
            texts.emplace_back(t, static_cast<std::size_t>(n));
        } else {
            const auto *p = reinterpret_cast<const char16_t *>(lparam);
            if (!p)
                return -1;
            // Cut, zero, Copy, zero, zero gives two texts; the + 1 steps over each text's closing
            // zero.
            while (*p) {
                texts.emplace_back(p);
                p += texts.back().size() + 1;
            }
        }
        // The texts are appended without a search for equal ones, so they get consecutive indices
        // starting at first.
        const INT_PTR first = static_cast<INT_PTR>(b.strings.size());
        for (auto &t : texts)
            b.strings.push_back(std::move(t));
        return first;
    }
    case TB_SETSTYLE:
        // Replaces the whole window style, and the divider style moves the buttons, hence the new
        // layout.
        SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(lparam));
        changed(hwnd, b);
        return 0;
    case TB_GETSTYLE:
        return GetWindowLongW(hwnd, GWL_STYLE);
    case TB_AUTOSIZE:
        fit(hwnd, b);
        return 0;
    case TB_SETPARENT: {
        // The window that was notified so far, which is the real parent if none had been set.
        // Setting null goes back to that parent.
        HWND old = notify_window(hwnd, b);
        b.notify = reinterpret_cast<HWND>(wparam);
        return reinterpret_cast<LRESULT>(old);
    }
    case TB_GETTOOLTIPS:
        return reinterpret_cast<LRESULT>(tips_of(hwnd, b));
    case TB_SETTOOLTIPS: {
        const auto *texts = reinterpret_cast<const LPCWSTR *>(lparam);
        b.tip_texts.clear();
        // At most 256 texts are copied. A null entry becomes an empty text, so the later ones keep
        // their positions; a null list just clears the old texts.
        for (WPARAM k = 0; texts && k < wparam && k < 256; ++k)
            b.tip_texts.emplace_back(texts[k] ? texts[k] : u"");
        return TRUE;
    }
    default:
        return std::nullopt;
    }
}

// The tip's delay ran out: a button still held shows its tip.
void on_tip_timer(HWND hwnd, Bar &b) {
    // A window timer repeats until it is killed, and the tip is wanted once.
    KillTimer(hwnd, kTipTimer);
    if (b.tracking && b.inside)
        show_tip(hwnd, b, b.pressed);
}

// Another window took the pen while a button was held: the press ends without a command.
void on_capture_lost(HWND hwnd, Bar &b) {
    KillTimer(hwnd, kTipTimer);
    b.tracking = false;
    b.pressed = -1;
    b.inside = false;
    hide_tip(b);
    InvalidateRect(hwnd, nullptr, FALSE);
}

// The window's last message: its state and the image list it made go.
void free_bar(HWND hwnd) {
    // Reads the pointer directly, since bar_of would create a state just to delete it.
    auto *state = reinterpret_cast<Bar *>(GetWindowLongPtrW(hwnd, 0));
    if (state && state->own_images && state->images)
        ImageList_Destroy(state->images);
    delete state;
    // Clears the slot, so that a later message does not find the freed pointer there.
    SetWindowLongPtrW(hwnd, 0, 0);
}

LRESULT toolbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Also creates the state, on whichever message reaches the window first. The reference is dead
    // once free_bar has run, so the WM_NCDESTROY branch goes on with hwnd alone.
    Bar &b = bar_of(hwnd);
    switch (msg) {
    case WM_CREATE:
        fit(hwnd, b);
        return 0;
    case WM_PAINT:
        toolbar_paint(hwnd, b);
        return 0;
    case WM_ERASEBKGND:
        // Claims the erasing as done, which avoids a flash before toolbar_paint fills the
        // background.
        return 1;
    case WM_SETFONT:
        b.font = reinterpret_cast<HFONT>(wparam);
        changed(hwnd, b);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(b.font);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        return on_pen(hwnd, b, msg, lparam);
    case WM_TIMER:
        if (wparam == kTipTimer)
            on_tip_timer(hwnd, b);
        return 0;
    case WM_CAPTURECHANGED:
        // Also sent when on_pen releases the capture itself, but by then tracking is false.
        if (b.tracking)
            on_capture_lost(hwnd, b);
        return 0;
    case WM_NOTIFY: {
        // The tool tip asks for a text: the parent answers.
        auto *nm = reinterpret_cast<NMHDR *>(lparam);
        // lparam is passed on unchanged, so the parent writes its answer straight into the tip's
        // own structure.
        if (nm && nm->hwndFrom == b.tips && nm->code == TTN_GETDISPINFOW)
            return SendMessageW(notify_window(hwnd, b), WM_NOTIFY, wparam, lparam);
        return 0;
    }
    case WM_DESTROY:
        if (b.tips && IsWindow(b.tips))
            DestroyWindow(b.tips);
        // Prevents anything later from using the destroyed window's handle.
        b.tips = nullptr;
        return 0;
    case WM_NCDESTROY:
        free_bar(hwnd);
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    default:
        if (auto r = button_message(hwnd, b, msg, wparam, lparam))
            return *r;
        if (auto r = state_message(hwnd, b, msg, wparam, lparam))
            return *r;
        if (auto r = image_message(hwnd, b, msg, wparam, lparam))
            return *r;
        if (auto r = look_message(hwnd, b, msg, wparam, lparam))
            return *r;
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

} // namespace

LRESULT commctrl::toolbar_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return toolbar_proc(hwnd, msg, wparam, lparam);
}

void commctrl::set_tooltip_delay(UINT ms) {
    g_tip_delay = ms;
}

void InitCommonControls() {
    // Lets the function be called any number of times and from several threads: the classes are
    // registered once, and concurrent callers wait until that is done.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        // Room for the state pointer that bar_of keeps at offset 0. The same wc is reused below,
        // so each class gets these bytes.
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.lpfnWndProc = toolbar_proc;
        wc.lpszClassName = TOOLBARCLASSNAMEW;
        RegisterClassW(&wc);
        wc.lpfnWndProc = commctrl::detail::tooltip_proc;
        wc.lpszClassName = TOOLTIPS_CLASSW;
        RegisterClassW(&wc);
        wc.lpfnWndProc = commctrl::detail::trackbar_window_proc;
        wc.lpszClassName = TRACKBAR_CLASSW;
        RegisterClassW(&wc);
        wc.lpfnWndProc = commctrl::detail::progress_window_proc;
        wc.lpszClassName = PROGRESS_CLASSW;
        RegisterClassW(&wc);
        wc.lpfnWndProc = commctrl::detail::tab_window_proc;
        wc.lpszClassName = WC_TABCONTROLW;
        RegisterClassW(&wc);
        wc.lpfnWndProc = commctrl::detail::monthcal_window_proc;
        wc.lpszClassName = MONTHCAL_CLASSW;
        RegisterClassW(&wc);
        wc.lpfnWndProc = commctrl::detail::datetime_window_proc;
        wc.lpszClassName = DATETIMEPICK_CLASSW;
        RegisterClassW(&wc);
        wc.lpfnWndProc = commctrl::detail::listview_window_proc;
        wc.lpszClassName = u"SysListView32";
        // Set last, so that it applies to the list view only. The classes registered before it get
        // a second WM_LBUTTONDOWN in place of a double click.
        wc.style = CS_DBLCLKS;
        RegisterClassW(&wc);
    });
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *init) {
    if (!init || init->dwSize < sizeof(INITCOMMONCONTROLSEX))
        return FALSE;
    // Registers all the classes, whichever ones the caller asked for.
    InitCommonControls();
    return TRUE;
}

HWND CreateToolbarEx(HWND parent, DWORD style, UINT id, int bitmaps, HINSTANCE instance,
                     UINT_PTR bitmap_id, const TBBUTTON *buttons, int count, int button_cx,
                     int button_cy, int bitmap_cx, int bitmap_cy, UINT) {
    // The class must exist before the window can be created.
    InitCommonControls();
    HWND h = CreateWindowExW(0, TOOLBARCLASSNAMEW, u"", style | WS_CHILD, 0, 0, 0, 0, parent,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance, nullptr);
    if (!h)
        return nullptr;
    // Comes before the bitmap, as the image list is made with the size that is set by then. Sizes
    // of zero or less keep the bar's defaults.
    if (bitmap_cx > 0 && bitmap_cy > 0)
        SendMessageW(h, TB_SETBITMAPSIZE, 0, MAKELPARAM(bitmap_cx, bitmap_cy));
    if (button_cx > 0 && button_cy > 0)
        SendMessageW(h, TB_SETBUTTONSIZE, 0, MAKELPARAM(button_cx, button_cy));
    if (bitmaps > 0) {
        TBADDBITMAP ab{instance, bitmap_id};
        SendMessageW(h, TB_ADDBITMAP, static_cast<WPARAM>(bitmaps), reinterpret_cast<LPARAM>(&ab));
    }
    if (buttons && count > 0)
        SendMessageW(h, TB_ADDBUTTONSW, static_cast<WPARAM>(count),
                     reinterpret_cast<LPARAM>(buttons));
    // Last, because the window was created with no size and its height depends on the button size
    // set above.
    SendMessageW(h, TB_AUTOSIZE, 0, 0);
    return h;
}
