// Message boxes, beeps and system metrics.
//
// A message box is a modal dialog sized for the 240 x 320 screen: an icon, the text wrapped
// beside it and a row of 60 x 30 buttons under it (the OK-only box has its "ok" in the caption).
// Every call is recorded. A test's fixed answer skips the box; a responder sees the box once it
// is shown; on a headless screen without a responder the box answers its default button.

#include "wm.h"

#include "ce/kernel.h"
#include "ce/wave.h"
#include "gwe/dialog.h"
#include "gwe/gdi.h"
#include "gwe/screen.h"

#include <algorithm>

namespace {

// Shows message boxes as modal dialogs and keeps a record of boxes and beeps, with one lock over
// the record, the fixed answer and the responder. MessageBoxW records the call, returns a fixed
// answer if there is one, and otherwise runs a dialog with a Box on its own stack. box_proc
// fetches that Box through DWLP_USER, lets layout size the window and create the buttons, and
// turns a button's command into the result. note_message_box offers the same record and test
// settings to callers that do not go through MessageBoxW.
struct Boxes {
    std::mutex lock;
    std::vector<gwe::MessageBoxCall> boxes;
    std::vector<UINT> beeps;
    int answer = 0;
    gwe::MessageBoxResponder responder;
};

Boxes &boxes() {
    static Boxes *b = new Boxes;
    return *b;
}

std::u16string str(LPCWSTR s) {
    return s ? std::u16string(s) : std::u16string();
}

struct ButtonSpec {
    int id;
    const char16_t *text;
};

// The buttons of each set (MB_OK has none: its "ok" is in the caption).
std::span<const ButtonSpec> buttons_of(UINT type) {
    static const ButtonSpec ok_cancel[] = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    static const ButtonSpec abort_retry_ignore[] = {
        {IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}};
    static const ButtonSpec yes_no_cancel[] = {
        {IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}};
    static const ButtonSpec yes_no[] = {{IDYES, u"Yes"}, {IDNO, u"No"}};
    static const ButtonSpec retry_cancel[] = {{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}};
    // The low four bits choose the set. An unknown value gives an empty set and so behaves like
    // MB_OK. The spans refer to static arrays and stay valid after the return.
    switch (type & 0xF) {
    case MB_OKCANCEL:
        return ok_cancel;
    case MB_ABORTRETRYIGNORE:
        return abort_retry_ignore;
    case MB_YESNOCANCEL:
        return yes_no_cancel;
    case MB_YESNO:
        return yes_no;
    case MB_RETRYCANCEL:
        return retry_cancel;
    default:
        return {};
    }
}

// Bits 8 to 11 hold the index of the default button. MB_YESNO with MB_DEFBUTTON2 gives index 1,
// IDNO; MB_DEFBUTTON3 on the same set gives 2, which is cut to 1. The empty set is dealt with
// first because size() - 1 would wrap round.
int default_answer(UINT type) {
    const auto set = buttons_of(type);
    if (set.empty())
        return IDOK;
    const std::size_t def = std::min<std::size_t>((type >> 8) & 0xF, set.size() - 1);
    return set[def].id;
}

// Private message that the dialog posts to itself from WM_INITDIALOG; since it is posted, it is
// handled by the message loop once initialisation is over.
constexpr UINT kShown = WM_USER + 0x100;
constexpr int kMargin = 5;
constexpr int kIcon = 32;
constexpr int kButtonWidth = 60;
constexpr int kButtonHeight = 30;

// What one open box needs, owned by MessageBoxW for the length of the modal call. The text
// rectangle is worked out in layout and used again at each paint.
struct Box {
    gwe::MessageBoxCall call;
    gwe::MessageBoxResponder responder;
    bool headless = false;
    RECT text{};
};

// Draws a black-edged disc or, for an exclamation, a triangle, with a one-letter mark on it. Kinds
// other than hand, question and exclamation get the blue "i".
void draw_icon(HDC dc, UINT icon, int x, int y) {
    COLORREF fill = RGB(0, 51, 153);
    const char16_t *mark = u"i";
    if (icon == MB_ICONHAND) {
        fill = RGB(204, 0, 0);
        mark = u"X";
    } else if (icon == MB_ICONQUESTION) {
        mark = u"?";
    } else if (icon == MB_ICONEXCLAMATION) {
        fill = RGB(255, 204, 0);
        mark = u"!";
    }
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
    if (icon == MB_ICONEXCLAMATION) {
        const POINT tri[3] = {{x + 16, y + 1}, {x + 31, y + 30}, {x + 1, y + 30}};
        Polygon(dc, tri, 3);
    } else {
        Ellipse(dc, x, y, x + kIcon, y + kIcon);
    }
    // The old objects go back into the DC before the brush is deleted, since GDI objects must not
    // be deleted while selected.
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(brush);
    LOGFONTW lf{};
    lf.lfHeight = -18;
    lf.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old_font = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, icon == MB_ICONEXCLAMATION ? RGB(0, 0, 0) : RGB(255, 255, 255));
    // The triangle is narrow at the top, so its mark is centred in an area that starts 6 pixels
    // lower.
    RECT r{x, y + (icon == MB_ICONEXCLAMATION ? 6 : 0), x + kIcon, y + kIcon};
    DrawTextW(dc, mark, 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old_font);
    DeleteObject(font);
}

// Runs once, from WM_INITDIALOG: measures the wrapped text, puts the buttons under it and then
// fits the window's height to the result. The width stays as the template gave it.
void layout(HWND hwnd, Box &box) {
    const UINT type = box.call.type;
    const bool icon = (type & 0xF0) != 0;
    RECT client;
    GetClientRect(hwnd, &client);
    const int cw = client.right;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    // The text, wrapped beside the icon.
    box.text = RECT{icon ? kMargin + kIcon + kMargin : kMargin, kMargin, cw - kMargin, kMargin};
    {
        HDC dc = GetDC(hwnd);
        HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
        // DT_CALCRECT draws nothing and changes the rectangle it is given, so a copy is measured
        // and box.text keeps its full width.
        RECT calc = box.text;
        DrawTextW(dc, box.call.text.c_str(), static_cast<int>(box.call.text.size()), &calc,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        // At least as tall as the icon, so that the buttons clear it even beside a single line of
        // text.
        box.text.bottom = box.text.top + std::max<int>(calc.bottom - calc.top + kMargin, kIcon);
    }
    const auto set = buttons_of(type);
    int bottom = box.text.bottom;
    const int c = cw / 2;
    // The same rule as in default_answer, so the button that gets the focus is the one a headless
    // box answers.
    const std::size_t def =
        set.empty() ? 0 : std::min<std::size_t>((type >> 8) & 0xF, set.size() - 1);
    for (std::size_t i = 0; i < set.size(); ++i) {
        // Buttons are 60 wide with gaps of 4, centred on c. Two start at c - 62 and c + 2; three
        // start at c - 94, c - 30 and c + 34, and the last ends at c + 94.
        int x = c - kButtonWidth / 2;
        if (set.size() == 2)
            x = i == 0 ? c - 62 : c + 2;
        else if (set.size() == 3)
            x = c - (3 * kButtonWidth / 2 + 4) + static_cast<int>(i) * (kButtonWidth + 4);
        const int y = box.text.bottom + kMargin;
        // The answer's id is passed as the child's menu handle, which makes it the control id that
        // WM_COMMAND brings back in its low word.
        HWND b = CreateWindowExW(
            0, u"BUTTON", set[i].text,
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), x,
            y, kButtonWidth, kButtonHeight, hwnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(set[i].id)), nullptr, nullptr);
        SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (i == def)
            SetFocus(b);
        bottom = y + kButtonHeight;
    }
    // Height from the content, centred vertically in the work area.
    RECT outer{0, 0, cw, bottom + 10};
    // Turns the wanted client size into a window size with frame and caption; only its height is
    // used.
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
    RECT wr, work;
    GetWindowRect(hwnd, &wr);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int h = outer.bottom - outer.top;
    MoveWindow(hwnd, wr.left, work.top + (work.bottom - work.top - h) / 2, wr.right - wr.left, h,
               TRUE);
}

INT_PTR box_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto *box = reinterpret_cast<Box *>(GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG:
        box = reinterpret_cast<Box *>(lparam);
        // Stored before layout, which already sends messages to this window and moves the focus.
        // The cases below rely on this pointer.
        SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
        layout(hwnd, *box);
        PostMessageW(hwnd, kShown, 0, 0);
        return FALSE; // the default button has the focus
    case kShown:
        // A responder takes precedence over the headless answer. Nothing here ends the dialog
        // after the responder returns, so the answer must come from a command or from EndDialog.
        if (box->responder)
            box->responder(hwnd, box->call);
        else if (box->headless)
            EndDialog(hwnd, default_answer(box->call.type));
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        const UINT icon = box->call.type & 0xF0;
        if (icon)
            draw_icon(dc,
                      icon == MB_ICONHAND || icon == MB_ICONQUESTION || icon == MB_ICONEXCLAMATION
                          ? icon
                          : MB_ICONASTERISK,
                      kMargin, kMargin);
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        RECT t = box->text;
        DrawTextW(dc, box->call.text.c_str(), static_cast<int>(box->call.text.size()), &t,
                  DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        const auto set = buttons_of(box->call.type);
        if (set.empty()) {
            // OK only: Escape and the caption's "ok" both answer IDOK.
            if (id == IDOK || id == IDCANCEL)
                EndDialog(hwnd, IDOK);
            return TRUE;
        }
        // Only ids in the set end the box. Escape, which arrives as IDCANCEL, thus does nothing in
        // a Yes/No or Abort/Retry/Ignore box.
        for (const ButtonSpec &b : set)
            if (b.id == id)
                EndDialog(hwnd, id);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

} // namespace

// Returns the id of the chosen button, or 0 if the dialog gave no positive result. Null text or
// caption counts as empty, and an empty caption is shown as "Error".
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    Box box;
    box.call = gwe::MessageBoxCall{str(text), str(caption), type};
    {
        Boxes &b = boxes();
        std::lock_guard lk(b.lock);
        b.boxes.push_back(box.call);
        // Non-zero means a fixed answer, returned as it is without a check that the type has such
        // a button. The call has been recorded by then.
        if (b.answer)
            return b.answer;
        // Copied under the lock, so the responder later runs without it and may itself call
        // functions that take it. A responder set while the box is open does not affect this box.
        box.responder = b.responder;
    }
    box.headless = gwe::display().name() == "headless";
    // Only a window of this thread can own the box: a box on any other thread (a task's fatal
    // assertion) runs its own loop, unowned and in front of everything.
    if (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId())
        owner = nullptr;
    DWORD ex = WS_EX_DLGMODALFRAME;
    if (!owner)
        ex |= WS_EX_TOPMOST;
    if (buttons_of(type).empty())
        ex |= WS_EX_CAPTIONOKBTN;
    // 90 % of the screen's width, in dialog units; the height follows the text.
    const LONG units = gwe::dialog_base_units(nullptr);
    // A horizontal dialog unit is a quarter of the base width. A screen 240 wide gives 216 pixels,
    // and with a base width of 6 that is 216 * 4 / 6 = 144 units. The lower bound of 1 avoids a
    // division by zero.
    const int width_du = kScreenWidth * 9 / 10 * 4 / std::max<int>(LOWORD(units), 1);
    const gwe::res::DialogTemplate tmpl{0,
                                        WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER,
                                        ex,
                                        RECT{0, 0, width_du, 80},
                                        box.call.caption.empty() ? u"Error"
                                                                 : box.call.caption.c_str(),
                                        nullptr,
                                        0,
                                        {}};
    // The address of the local box may be passed because the call returns only when the dialog has
    // ended.
    const INT_PTR r =
        DialogBoxIndirectParamW(nullptr, &tmpl, owner, box_proc, reinterpret_cast<LPARAM>(&box));
    return r > 0 ? static_cast<int>(r) : 0;
}

BOOL MessageBeep(UINT type) {
    {
        Boxes &b = boxes();
        std::lock_guard lk(b.lock);
        b.beeps.push_back(type);
    }
    ce::wave::beep(type);
    return TRUE;
}

// An index that is not listed gives 0, and no last error is set for it.
int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return kScreenWidth;
    case SM_CYSCREEN:
        return kScreenHeight;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
        return kScrollBarWidth;
    case SM_CYCAPTION:
        return kCaptionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return kBorderWidth;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return kDialogFrameWidth;
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CYMENU:
        return 26;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 8;
    default:
        return 0;
    }
}

// Worked out on the first call and kept. The low word is the horizontal base unit, the high word
// the vertical one.
LONG GetDialogBaseUnits() {
    static const LONG units = gwe::dialog_base_units(nullptr);
    return units;
}

// Returns a copy, so the caller can read it while other threads add further boxes.
std::vector<gwe::MessageBoxCall> gwe::message_boxes() {
    std::lock_guard lk(boxes().lock);
    return boxes().boxes;
}

std::vector<UINT> gwe::message_beeps() {
    std::lock_guard lk(boxes().lock);
    return boxes().beeps;
}

// Clears the records only; the fixed answer and the responder stay in force.
void gwe::clear_message_boxes() {
    std::lock_guard lk(boxes().lock);
    boxes().boxes.clear();
    boxes().beeps.clear();
}

// 0 removes the fixed answer, and boxes are shown again.
void gwe::set_message_box_answer(int answer) {
    std::lock_guard lk(boxes().lock);
    boxes().answer = answer;
}

// Records the call and reads the settings under one hold of the lock, as MessageBoxW does, but
// shows nothing: acting on the answer, the responder and the headless flag is left to the caller.
gwe::MessageBoxSeam gwe::note_message_box(const MessageBoxCall &call) {
    MessageBoxSeam seam;
    {
        std::lock_guard lk(boxes().lock);
        boxes().boxes.push_back(call);
        seam.answer = boxes().answer;
        seam.responder = boxes().responder;
    }
    seam.headless = gwe::display().name() == "headless";
    return seam;
}

void gwe::set_message_box_responder(MessageBoxResponder responder) {
    std::lock_guard lk(boxes().lock);
    boxes().responder = std::move(responder);
}
