// Message boxes, beeps and system metrics. Until the dialog manager exists a message box shows
// nothing: each call is recorded and answered with the default button (or a test's answer).

#include "wm.h"

#include "ce/kernel.h"
#include "gwe/gdi.h"

#include <algorithm>

namespace {

struct Boxes {
    std::mutex lock;
    std::vector<gwe::MessageBoxCall> boxes;
    std::vector<UINT> beeps;
    int answer = 0;
};

Boxes &boxes() {
    static Boxes *b = new Boxes;
    return *b;
}

std::u16string str(LPCWSTR s) {
    return s ? std::u16string(s) : std::u16string();
}

} // namespace

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    static const int buttons[6][3] = {{IDOK, 0, 0},
                                      {IDOK, IDCANCEL, 0},
                                      {IDABORT, IDRETRY, IDIGNORE},
                                      {IDYES, IDNO, IDCANCEL},
                                      {IDYES, IDNO, 0},
                                      {IDRETRY, IDCANCEL, 0}};
    Boxes &b = boxes();
    std::lock_guard lk(b.lock);
    b.boxes.push_back(gwe::MessageBoxCall{str(text), str(caption), type});
    if (b.answer)
        return b.answer;
    const unsigned kind = std::min(type & 0xFu, 5u);
    const unsigned def = std::min((type >> 8) & 0xFu, 2u);
    return buttons[kind][def] ? buttons[kind][def] : buttons[kind][0];
}

BOOL MessageBeep(UINT type) {
    Boxes &b = boxes();
    std::lock_guard lk(b.lock);
    b.beeps.push_back(type);
    return TRUE;
}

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

LONG GetDialogBaseUnits() {
    // From the system font: the average width of the letters and the cell height.
    static const LONG units = [] {
        HDC dc = GetDC(nullptr);
        SIZE size{};
        static const char16_t letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        GetTextExtentPoint32W(dc, letters, 52, &size);
        ReleaseDC(nullptr, dc);
        const LONG x = (size.cx / 26 + 1) / 2;
        return static_cast<LONG>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(size.cy)));
    }();
    return units;
}

std::vector<gwe::MessageBoxCall> gwe::message_boxes() {
    std::lock_guard lk(boxes().lock);
    return boxes().boxes;
}

std::vector<UINT> gwe::message_beeps() {
    std::lock_guard lk(boxes().lock);
    return boxes().beeps;
}

void gwe::clear_message_boxes() {
    std::lock_guard lk(boxes().lock);
    boxes().boxes.clear();
    boxes().beeps.clear();
}

void gwe::set_message_box_answer(int answer) {
    std::lock_guard lk(boxes().lock);
    boxes().answer = answer;
}
