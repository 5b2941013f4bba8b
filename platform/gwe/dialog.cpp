// The dialog manager: dialogs made from templates, their default procedure, modal loops and the
// keys of IsDialogMessage.

#include "gwe/dialog.h"

#include "controls/controls.h"
#include "wm.h"

#include "ce/device.h"
#include "ce/kernel.h"
#include "ce/library.h"
#include "gwe/gdi.h"
#include "host/log.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Held by shared_ptr: DialogBoxIndirectParamW keeps its own reference, so `ended` and `result` can
// still be read after WM_NCDESTROY has removed the map entry.
struct DialogState {
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    HFONT font = nullptr;
    bool own_font = false;
    // The control that had the focus when the dialog was last deactivated, or the one chosen at
    // creation; restore_focus checks that it is still a child before using it.
    HWND saved_focus = nullptr;
    // Zero means that no DM_SETDEFID has chosen a button; DM_GETDEFID then looks for one among the
    // controls.
    int def_id = 0;
    std::vector<HGDIOBJ> bitmaps; // images the template's items loaded
    std::vector<HICON> icons;
};

struct Dialogs {
    // Guards the map and the work area, not the fields of a DialogState. It is not recursive, so
    // state_of must not be called while it is held.
    std::mutex lock;
    std::map<HWND, std::shared_ptr<DialogState>> states;
    RECT work_area{0, 0, kScreenWidth, kScreenHeight};
};

Dialogs &dialogs() {
    // Never deleted, so it stays valid for windows that are destroyed late during process exit.
    static Dialogs *d = new Dialogs;
    return *d;
}

// Returns a counted reference taken under the lock, so the state outlives a removal that happens
// right afterwards. Null means that the window is no dialog or is already being destroyed.
std::shared_ptr<DialogState> state_of(HWND hwnd) {
    Dialogs &d = dialogs();
    std::lock_guard lk(d.lock);
    auto it = d.states.find(hwnd);
    return it == d.states.end() ? nullptr : it->second;
}

// For the log only: each non-ASCII unit becomes '?', and a null pointer gives an empty string.
std::string narrow(const char16_t *s) {
    std::string out;
    for (; s && *s; ++s)
        out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

// The low word of `units` is the horizontal base unit for 4 dialog units, the high word the
// vertical one for 8. With 6 and 13, the point (10, 8) becomes (15, 13). Edges are scaled one by
// one and truncated, so edges 1 and 2 become 1 and 3: a width of 2, where a width of 1 scaled
// alone would give 1.
RECT to_pixels(const RECT &du, LONG units) {
    const int bux = LOWORD(units), buy = HIWORD(units);
    return RECT{du.left * bux / 4, du.top * buy / 8, du.right * bux / 4, du.bottom * buy / 8};
}

bool is_push_button(HWND hwnd) {
    return (SendMessageW(hwnd, WM_GETDLGCODE, 0, 0) &
            (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

bool tab_candidate(HWND hwnd) {
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// A snapshot in Z order, which is also the order for Tab and the arrow keys. Callers can restack
// or message the controls without disturbing their loop.
std::vector<HWND> controls_of(HWND dialog) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

// The direct child of the dialog that holds `hwnd`, or null.
HWND control_in(HWND dialog, HWND hwnd) {
    // Climbs from a nested window, such as the edit inside a combo box, to the control the dialog
    // knows. The dialog itself, null and windows outside it all give null.
    while (hwnd && GetParent(hwnd) != dialog) {
        if (hwnd == dialog)
            return nullptr;
        hwnd = GetParent(hwnd);
    }
    return hwnd;
}

void restore_focus(HWND dialog) {
    auto st = state_of(dialog);
    HWND focus = GetFocus();
    // A focus already inside the dialog is kept, so a control that the dialog procedure chose
    // itself is not overridden.
    if (focus && IsChild(dialog, focus))
        return;
    HWND to = st && st->saved_focus && IsChild(dialog, st->saved_focus)
                  ? st->saved_focus
                  : GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (to)
        SetFocus(to);
}

// DefDlgProcW comes here only when there is no dialog procedure or it returned zero.
LRESULT default_dialog(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wparam), &r, GetSysColorBrush(COLOR_WINDOW));
        return 1;
    }
    case WM_SETFONT:
        if (auto st = state_of(hwnd))
            st->font = reinterpret_cast<HFONT>(wparam);
        return 0;
    case WM_GETFONT: {
        auto st = state_of(hwnd);
        return st ? reinterpret_cast<LRESULT>(st->font) : 0;
    }
    case WM_CLOSE:
        // Closing is only a request: it looks like a tap on Cancel, and the dialog procedure
        // decides whether to end the dialog. lParam is null if there is no such button.
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
        return 0;
    case DM_GETDEFID: {
        auto st = state_of(hwnd);
        if (st && st->def_id)
            return MAKELONG(static_cast<WORD>(st->def_id), DC_HASDEFID);
        for (HWND c : controls_of(hwnd))
            if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
                return MAKELONG(static_cast<WORD>(GetDlgCtrlID(c)), DC_HASDEFID);
        // Zero lacks DC_HASDEFID in the high word, which makes the Enter key fall back to IDOK.
        return 0;
    }
    case DM_SETDEFID: {
        auto st = state_of(hwnd);
        if (!st)
            return FALSE;
        // Keeps at most one button drawn as the default. If button 1 is the default and wparam is
        // 2, button 1 becomes BS_PUSHBUTTON and button 2 BS_DEFPUSHBUTTON. Controls that do not
        // report a push button code are left alone.
        for (HWND c : controls_of(hwnd)) {
            const LRESULT code = SendMessageW(c, WM_GETDLGCODE, 0, 0);
            const int id = GetDlgCtrlID(c);
            if ((code & DLGC_DEFPUSHBUTTON) && id != static_cast<int>(wparam))
                SendMessageW(c, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            else if ((code & DLGC_UNDEFPUSHBUTTON) && id == static_cast<int>(wparam))
                SendMessageW(c, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        }
        st->def_id = static_cast<int>(wparam);
        return TRUE;
    }
    case WM_ACTIVATE:
        if (LOWORD(wparam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            // Only a focus inside this dialog is remembered; if it has already moved elsewhere,
            // the earlier choice stands.
            if (auto st = state_of(hwnd); st && focus && IsChild(hwnd, focus))
                st->saved_focus = focus;
        } else {
            restore_focus(hwnd);
        }
        return 0;
    case WM_NCDESTROY: {
        std::shared_ptr<DialogState> st;
        {
            // The entry leaves the map under the lock, but the objects are freed and
            // DefWindowProcW is called after its release. WM_NCDESTROY comes after the child
            // windows are gone, so no control still draws with these images.
            Dialogs &d = dialogs();
            std::lock_guard lk(d.lock);
            auto it = d.states.find(hwnd);
            if (it != d.states.end()) {
                st = it->second;
                d.states.erase(it);
            }
        }
        if (st) {
            if (st->own_font)
                DeleteObject(st->font);
            for (HGDIOBJ b : st->bitmaps)
                DeleteObject(b);
            for (HICON i : st->icons)
                DestroyIcon(i);
        }
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

// Messages whose answer is what the dialog procedure returns, not DWLP_MSGRESULT.
bool returns_directly(UINT msg) {
    // The WM_CTLCOLOR messages are numbered consecutively from WM_CTLCOLORMSGBOX to
    // WM_CTLCOLORSTATIC, so one range covers them. Their answer is a brush.
    return msg == WM_INITDIALOG || (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC);
}

// Gives a static or button the image named in its template item. The dialog state owns the image
// and frees it in WM_NCDESTROY; the control only borrows it. If loading fails, the control stays
// without an image and the dialog is still made.
void load_item_image(HWND control, const gwe::res::DialogItem &item, HINSTANCE instance,
                     DialogState &st) {
    if (!item.image_id)
        return;
    const std::u16string cls = gwe::detail::fold(item.class_name);
    LPCWSTR name = MAKEINTRESOURCEW(item.image_id);
    const bool stat = cls == gwe::detail::fold(gwe::res::kStatic);
    const bool button = cls == gwe::detail::fold(gwe::res::kButton);
    const bool icon =
        (stat && (item.style & SS_TYPEMASK) == SS_ICON) || (button && (item.style & BS_ICON));
    const bool bitmap =
        (stat && (item.style & SS_TYPEMASK) == SS_BITMAP) || (button && (item.style & BS_BITMAP));
    // The icon wins if a button has both BS_ICON and BS_BITMAP.
    if (icon) {
        if (HICON i = LoadIconW(instance, name)) {
            st.icons.push_back(i);
            if (stat)
                SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(i), 0);
            else
                SendMessageW(control, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(i));
        }
    } else if (bitmap) {
        if (HBITMAP b = LoadBitmapW(instance, name)) {
            st.bitmaps.push_back(b);
            SendMessageW(control, stat ? STM_SETIMAGE : BM_SETIMAGE, IMAGE_BITMAP,
                         reinterpret_cast<LPARAM>(b));
        }
    }
}

// Builds the window hidden, then its controls, then sends WM_INITDIALOG, and shows the result
// last. Null means that no dialog is left; what had been made by then is destroyed.
HWND create_dialog(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                   LPARAM param, bool modal) {
    if (!tmpl) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    gwe::detail::register_system_classes();
    auto st = std::make_shared<DialogState>();
    st->modal = modal;
    HFONT font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    if ((tmpl->style & DS_SETFONT) && tmpl->font) {
        LOGFONTW lf{};
        const int points = tmpl->font_points > 0 ? tmpl->font_points : 8;
        // Points to pixels at 96 per inch; the 36 is half of 72, for rounding. 8 points give -804
        // / 72 = -11. The negative sign asks for the character height without internal leading.
        lf.lfHeight = -(points * 96 + 36) / 72;
        lf.lfWeight = FW_NORMAL;
        const std::u16string face(tmpl->font);
        // At most LF_FACESIZE - 1 units are copied, and `lf` starts zeroed, so the name is always
        // terminated.
        std::copy_n(face.begin(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1),
                    lf.lfFaceName);
        if (HFONT f = CreateFontIndirectW(&lf)) {
            font = f;
            st->own_font = true;
        }
    }
    st->font = font;
    // The font has to be settled first: all positions and sizes in the template scale with it.
    const LONG units = gwe::dialog_base_units(font);
    const RECT px = to_pixels(tmpl->rect, units);
    // Kept hidden so that the user does not see the controls appear one by one; the template's own
    // flag is looked at again at the end.
    DWORD style = tmpl->style & ~WS_VISIBLE;
    if (!(style & WS_CHILD))
        style |= WS_POPUP;
    DWORD ex = tmpl->ex_style;
    if (style & DS_MODALFRAME)
        ex |= WS_EX_DLGMODALFRAME;
    // The template gives the size of the client area. The frame and caption are added around it,
    // so the controls keep the room they were laid out for.
    RECT outer{0, 0, px.right - px.left, px.bottom - px.top};
    AdjustWindowRectEx(&outer, style, FALSE, ex);
    const int cx = outer.right - outer.left, cy = outer.bottom - outer.top;
    int x = px.left, y = px.top;
    if (!(style & WS_CHILD)) {
        // Centring uses the outer size and ignores the template's position: in a work area from 0
        // to 240, a dialog 200 wide starts at 20.
        if (style & DS_CENTER) {
            RECT work;
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            x = work.left + (work.right - work.left - cx) / 2;
            y = work.top + (work.bottom - work.top - cy) / 2;
        } else if (parent && !(style & DS_ABSALIGN)) {
            // A popup takes screen coordinates, so the template's position is moved by the
            // parent's client origin. A child dialog skips this, since its coordinates are
            // relative to the parent already.
            POINT o{0, 0};
            ClientToScreen(parent, &o);
            x += o.x;
            y += o.y;
        }
    }
    gwe::detail::register_system_classes();
    HWND hwnd = CreateWindowExW(ex, u"Dialog", tmpl->caption ? tmpl->caption : u"", style, x, y, cx,
                                cy, parent, nullptr, instance, reinterpret_cast<LPVOID>(param));
    if (!hwnd)
        return nullptr;
    {
        Dialogs &d = dialogs();
        std::lock_guard lk(d.lock);
        d.states[hwnd] = st;
    }
    // Until now DefDlgProcW found no procedure to call, so the messages sent during window
    // creation do not reach it. WM_SETFONT below is the first that this function sends to it.
    SetWindowLongPtrW(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (const auto &item : tmpl->items) {
        const RECT r = to_pixels(item.rect, units);
        HWND c = item.class_name
                     ? CreateWindowExW(item.ex_style, item.class_name, item.text ? item.text : u"",
                                       item.style | WS_CHILD, r.left, r.top, r.right - r.left,
                                       r.bottom - r.top, hwnd,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)),
                                       instance, nullptr)
                     : nullptr;
        // One control that cannot be made fails the whole dialog. DestroyWindow runs WM_NCDESTROY,
        // which frees the font and the images loaded so far; the error is set afterwards so that
        // the destruction cannot overwrite it.
        if (!c) {
            host::log("dialog: control " + std::to_string(item.id) + " of class \"" +
                      narrow(item.class_name) + "\" cannot be made; the dialog is not created");
            DestroyWindow(hwnd);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        load_item_image(c, item, instance, *st);
    }
    // Group boxes lie under the controls they frame, so that they hide none of them.
    for (HWND c : controls_of(hwnd)) {
        // A class name too long for the buffer is cut to 15 characters, which still cannot equal
        // the six of BUTTON.
        char16_t cls[16];
        if (GetClassNameW(c, cls, 16) && gwe::detail::fold(cls) == gwe::detail::fold(u"BUTTON") &&
            (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX)
            SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
    const LRESULT focus = SendMessageW(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The dialog procedure may have destroyed the window while handling WM_INITDIALOG.
    if (!IsWindow(hwnd))
        return nullptr;
    // Stored before the dialog is shown, because activation runs restore_focus, which reads it.
    if (focus && first && IsWindow(first))
        st->saved_focus = first;
    // A dialog ended inside WM_INITDIALOG is never shown.
    if (!st->ended && (modal || (tmpl->style & WS_VISIBLE))) {
        // A modal dialog is shown even if its template lacks WS_VISIBLE, since its loop would
        // otherwise wait on a window nobody sees. A modeless one stays hidden until its caller
        // shows it.
        ShowWindow(hwnd, SW_SHOW);
        if (!(style & WS_CHILD))
            SetActiveWindow(hwnd);
        if (focus)
            restore_focus(hwnd);
        UpdateWindow(hwnd);
    }
    return hwnd;
}

// The top-level window of the calling thread that a modal dialog of `parent` disables.
HWND modal_owner(HWND parent) {
    // A control can be given as the parent, so the search climbs past child windows to the one
    // that can be disabled as a whole.
    HWND top = parent;
    while (top && (GetWindowLongW(top, GWL_STYLE) & WS_CHILD))
        top = GetParent(top);
    // A window of another thread is not disabled, and the dialog then runs without an owner to
    // restore.
    if (!top || GetWindowThreadProcessId(top, nullptr) != GetCurrentThreadId())
        return nullptr;
    return top;
}

} // namespace

namespace gwe {

// Measures the average letter width and the height of the font, packed as low and high word for
// to_pixels. A null font means the system font.
LONG dialog_base_units(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
    SIZE size{};
    static const char16_t letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    GetTextExtentPoint32W(dc, letters, 52, &size);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // The width of 52 letters divided by 52, rounded to nearest: 312 gives (12 + 1) / 2 = 6, and
    // 338 gives (13 + 1) / 2 = 7.
    const LONG x = (size.cx / 26 + 1) / 2;
    return static_cast<LONG>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(tm.tmHeight)));
}

} // namespace gwe

// The dialog procedure goes first. A nonzero return means that it handled the message; after zero,
// most messages go on to default_dialog.
LRESULT DefDlgProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
    if (proc) {
        const INT_PTR r = proc(hwnd, msg, wparam, lparam);
        if (r) {
            if (returns_directly(msg))
                return r;
            // The procedure leaves its real answer in DWLP_MSGRESULT. It may also have destroyed
            // the window, and then there is nothing left to read.
            return IsWindow(hwnd) ? GetWindowLongPtrW(hwnd, DWLP_MSGRESULT) : 0;
        }
        // A zero brush goes straight back to the sender and does not reach DefWindowProcW.
        if (returns_directly(msg) && msg != WM_INITDIALOG)
            return 0;
    }
    if (msg == WM_INITDIALOG)
        return TRUE;
    return default_dialog(hwnd, msg, wparam, lparam);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                                LPARAM param) {
    return create_dialog(instance, tmpl, parent, proc, param, false);
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    // Dialogs are found by number only. Null would pass as the number 0, so it is tested
    // separately.
    if (!name || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto *t =
        gwe::res::find_dialog(instance, static_cast<UINT>(reinterpret_cast<UINT_PTR>(name)));
    return t ? create_dialog(instance, t, parent, proc, param, false) : nullptr;
}

// Disables the owner, creates the dialog and pumps messages until EndDialog or destruction. The
// owner is disabled before creation, so it takes no input even while WM_INITDIALOG runs.
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                                LPARAM param) {
    HWND owner = modal_owner(parent);
    // An owner that was already disabled, for example by an outer modal dialog, is not enabled
    // again at the end.
    const bool disable = owner && IsWindowEnabled(owner);
    if (disable)
        EnableWindow(owner, FALSE);
    HWND hwnd = create_dialog(instance, tmpl, parent, proc, param, true);
    // This reference is what the loop and the return value read once the window is gone.
    auto st = hwnd ? state_of(hwnd) : nullptr;
    if (!st) {
        if (disable)
            EnableWindow(owner, TRUE);
        if (hwnd)
            DestroyWindow(hwnd);
        return -1;
    }
    // IsDialogMessageW sees each message first; those it answers with true have been handled or
    // dispatched already.
    gwe::run_modal([&] { return st->ended || !IsWindow(hwnd); },
                   [&](MSG &m) { return IsDialogMessageW(hwnd, &m) != FALSE; });
    // The owner comes back before the dialog goes, so that it is the one activated next.
    if (disable)
        EnableWindow(owner, TRUE);
    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    // Still 0 if the window was destroyed without a call to EndDialog.
    return st->result;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    if (!name || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    const auto *t =
        gwe::res::find_dialog(instance, static_cast<UINT>(reinterpret_cast<UINT_PTR>(name)));
    return t ? DialogBoxIndirectParamW(instance, t, parent, proc, param) : -1;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    auto st = state_of(dialog);
    if (!st) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The first call decides: after results 1 and then 2, the dialog returns 1.
    if (st->ended)
        return TRUE;
    st->ended = true;
    st->result = result;
    // A modeless dialog only hides; its owner destroys it. A modal one stays until its loop
    // has enabled the owner, so that the owner is the window activated next.
    if (!st->modal)
        ShowWindow(dialog, SW_HIDE);
    // Setting the flag posts no message, so the thread is woken to let the modal loop test it
    // again.
    gwe::detail::wake_thread(GetCurrentThreadId());
    return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> all = controls_of(dialog);
    if (all.empty())
        return nullptr;
    if (previous)
        std::reverse(all.begin(), all.end());
    control = control_in(dialog, control);
    auto start = std::find(all.begin(), all.end(), control);
    const std::size_t n = all.size();
    // Without a starting control the search acts as if it stood on the last entry, so the first
    // step wraps to index 0. With 4 controls and a start at index 1 it tries 2, 3, 0 and then 1
    // itself.
    const std::size_t from =
        start == all.end() ? n - 1 : static_cast<std::size_t>(start - all.begin());
    for (std::size_t i = 1; i <= n; ++i) {
        HWND c = all[(from + i) % n];
        if (tab_candidate(c))
            return c;
    }
    return nullptr;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> all = controls_of(dialog);
    control = control_in(dialog, control);
    auto at = std::find(all.begin(), all.end(), control);
    if (at == all.end())
        return nullptr;
    // The group: from the control with WS_GROUP at or before it up to the next one.
    std::size_t first = static_cast<std::size_t>(at - all.begin());
    // If no control before it has WS_GROUP, the group starts at the first child. With WS_GROUP on
    // indexes 0 and 3, a control at 2 belongs to the group 0 to 2.
    while (first > 0 && !(GetWindowLongW(all[first], GWL_STYLE) & WS_GROUP))
        --first;
    std::size_t last = first + 1;
    while (last < all.size() && !(GetWindowLongW(all[last], GWL_STYLE) & WS_GROUP))
        ++last;
    std::vector<HWND> group(all.begin() + static_cast<std::ptrdiff_t>(first),
                            all.begin() + static_cast<std::ptrdiff_t>(last));
    const std::size_t n = group.size();
    const std::size_t pos =
        static_cast<std::size_t>(std::find(group.begin(), group.end(), control) - group.begin());
    for (std::size_t i = 1; i <= n; ++i) {
        // Adding n before subtracting keeps the unsigned index from wrapping below zero: from
        // position 0 of 3, one step back is (0 + 3 - 1) % 3 = 2.
        HWND c = group[previous ? (pos + n - i) % n : (pos + i) % n];
        const LONG s = GetWindowLongW(c, GWL_STYLE);
        if ((s & WS_VISIBLE) && !(s & WS_DISABLED) &&
            !(SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_STATIC))
            return c;
    }
    // No member of the group can take the focus, not even the control itself, so the caller stays
    // where it is.
    return control;
}

// TRUE means that the message is used up and the caller must not dispatch it again; FALSE means
// that it does not belong to this dialog.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    if (!msg || !dialog || !IsWindow(dialog))
        return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
        return FALSE;
    if (msg->message == WM_KEYDOWN) {
        // The window that would get the key is asked first, with the message itself in lParam, so
        // it can claim keys such as Tab or the arrows.
        const LRESULT code =
            SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        if (!(code & DLGC_WANTALLKEYS)) {
            HWND focus = GetFocus();
            // A focus outside the dialog counts as none: Tab then starts from the first control,
            // and arrow keys are dispatched as usual.
            if (focus && !IsChild(dialog, focus))
                focus = nullptr;
            switch (msg->wParam) {
            case VK_TAB:
                // Leaving the switch hands the key to the control through the dispatch at the end.
                if (code & DLGC_WANTTAB)
                    break;
                if (HWND next = GetNextDlgTabItem(dialog, focus, FALSE))
                    SetFocus(next);
                return TRUE;
            case VK_ESCAPE:
                SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                return TRUE;
            case VK_RETURN: {
                int id = IDOK;
                // Enter presses the focused push button, else the dialog's default one, else IDOK.
                if (focus && is_push_button(focus)) {
                    id = GetDlgCtrlID(focus);
                } else {
                    const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
                    if (HIWORD(def) == DC_HASDEFID)
                        id = LOWORD(def);
                }
                HWND c = GetDlgItem(dialog, id);
                // A disabled button cannot be pressed by Enter either. If there is no control with
                // the id, the command is still sent, with a null lParam.
                if (c && !IsWindowEnabled(c)) {
                    MessageBeep(0);
                    return TRUE;
                }
                SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                             reinterpret_cast<LPARAM>(c));
                return TRUE;
            }
            case VK_LEFT:
            case VK_UP:
            case VK_RIGHT:
            case VK_DOWN: {
                if ((code & DLGC_WANTARROWS) || !focus)
                    break;
                HWND next = GetNextDlgGroupItem(dialog, focus,
                                                msg->wParam == VK_LEFT || msg->wParam == VK_UP);
                // In a group with one usable control the search returns the same one, and it must
                // not be clicked again.
                if (next && next != control_in(dialog, focus)) {
                    SetFocus(next);
                    // Moving to a radio button with an arrow key also selects it, through the same
                    // click a tap would cause.
                    if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
                        SendMessageW(next, BM_CLICK, 0, 0);
                }
                return TRUE;
            }
            default:
                break;
            }
        }
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

// Uses the font recorded for the dialog and the same conversion as create_dialog, so the results
// line up with controls from the template. It fails for windows that are not dialogs.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    if (!rect)
        return FALSE;
    auto st = state_of(dialog);
    if (!st) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = to_pixels(*rect, gwe::dialog_base_units(st->font));
    return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int max_count) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        // A missing control leaves an empty string, so the caller does not read stale text.
        if (buffer && max_count > 0)
            buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(c, buffer, max_count));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
    // The longest text, "-2147483648", needs 12 bytes with its terminator.
    char buf[16];
    if (is_signed)
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    else
        std::snprintf(buf, sizeof buf, "%u", value);
    std::u16string text(buf, buf + std::char_traits<char>::length(buf));
    return SetDlgItemTextW(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL *translated, BOOL is_signed) {
    char16_t buf[32];
    const UINT n = GetDlgItemTextW(dialog, id, buf, 32);
    // Cleared up front, so that every early return below reports failure; the 0 returned there
    // cannot be told from a real zero otherwise.
    if (translated)
        *translated = FALSE;
    std::size_t i = 0;
    while (i < n && buf[i] == u' ')
        ++i;
    bool negative = false;
    if (is_signed && i < n && buf[i] == u'-') {
        negative = true;
        ++i;
    }
    // At least one digit must follow the spaces and sign, so an empty text, "-" and "+5" fail, as
    // does "-5" when read unsigned.
    if (i >= n || buf[i] < u'0' || buf[i] > u'9')
        return 0;
    long long v = 0;
    for (; i < n && buf[i] >= u'0' && buf[i] <= u'9'; ++i) {
        v = v * 10 + (buf[i] - u'0');
        // Testing after each digit keeps `v` far below the limit of long long, however many digits
        // there are.
        if (v > 0xFFFFFFFFll)
            return 0;
    }
    // Anything after the digits, even a space, makes the whole text invalid.
    if (i < n)
        return 0;
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
    if (is_signed && v > (negative ? 0x80000000ll : 0x7FFFFFFFll))
        return 0;
    if (translated)
        *translated = TRUE;
    // A negative number comes back as its 32-bit pattern: -5 is 4294967291, which the caller casts
    // to int.
    return static_cast<UINT>(negative ? -v : v);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wparam, LPARAM lparam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageW(c, msg, wparam, lparam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c)
        return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    // A missing control answers 0, the same as BST_UNCHECKED.
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    for (HWND c : controls_of(dialog)) {
        const int id = GetDlgCtrlID(c);
        // All ids in the range except `check` are cleared; if `check` lies outside the range, none
        // stays checked.
        if (id >= first && id <= last)
            SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT param, PVOID value, UINT) {
    Dialogs &d = dialogs();
    switch (action) {
    case SPI_GETOEMINFO: {
        // The device's OEM text: the device setting `oem_info` (8-bit text), else a neutral
        // name. `param` is the buffer's size in bytes; a text that does not fit fails.
        if (!value)
            return FALSE;
        const std::string oem = ce::device::setting("oem_info").value_or("Handheld PC");
        // The size is in bytes and includes the terminator: "Handheld PC" needs 12 units, 24
        // bytes.
        if ((oem.size() + 1) * sizeof(WCHAR) > param) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto *out = static_cast<WCHAR *>(value);
        for (std::size_t i = 0; i < oem.size(); ++i)
            out[i] = static_cast<unsigned char>(oem[i]);
        out[oem.size()] = 0;
        return TRUE;
    }
    case SPI_GETWORKAREA: {
        if (!value)
            return FALSE;
        std::lock_guard lk(d.lock);
        *static_cast<RECT *>(value) = d.work_area;
        return TRUE;
    }
    case SPI_SETWORKAREA: {
        if (!value)
            return FALSE;
        std::lock_guard lk(d.lock);
        // Only the stored rectangle changes; dialogs already open stay put, and later ones with
        // DS_CENTER use the new area.
        d.work_area = *static_cast<const RECT *>(value);
        return TRUE;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}
