// The platform tour. Each page paints itself with the graphics device interface in WM_PAINT.

#include "tour.h"

#include "controls.h"

#include "gwe/cursor.h"
#include "gwe/dialog.h"
#include "gwe/gdi.h"
#include "gwe/menu.h"
#include "shell/aygshell.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>

namespace uitour {

namespace {

// Used by bar_of and by show_controls, which ends the sheet where the bar begins.
constexpr int kBarHeight = 26;
// At 14 pixels a line from y 24, eleven lines end at 24 + 11 * 14 = 178.
constexpr std::size_t kEchoLines = 11;

// An index into page_names. WM_PAINT and the input cases compare with 0, 1 and 2 directly, so
// reordering the names means changing those too.
constexpr int kControlsPage = 3;

// The state of one tour window: made in WM_CREATE, reached through the window's user data, and
// deleted in WM_NCDESTROY.
struct Tour {
    int page = 0;
    HWND controls = nullptr; // the Controls page's sheet while that page shows
    std::deque<std::u16string> echo;
    // The points of the latest stroke in client coordinates; kept after the pen is lifted and
    // replaced at the next press.
    std::vector<POINT> trail;
    // True from a press on the pen page until the release, so other mouse moves are not recorded.
    bool pen = false;
};

// The order here is the page numbering, and the size sets where turning wraps, which pages
// set_page accepts and the total shown in the bar.
const std::vector<std::u16string> &page_names() {
    static const std::vector<std::u16string> names{u"Drawing", u"Text", u"Pen and keys",
                                                   u"Controls"};
    return names;
}

// Copies byte by byte, which is right for ASCII; the callers pass text they have just formatted
// from ASCII patterns.
std::u16string widen(const char *s) {
    return std::u16string(s, s + std::char_traits<char>::length(s));
}

// Null before WM_CREATE has stored the state and after WM_NCDESTROY. turn and echo use the result
// unchecked, so they need a live tour window.
Tour *tour_of(HWND hwnd) {
    return reinterpret_cast<Tour *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// A negative height asks for the size of the characters, a positive one for that of the whole
// cell. The structure starts zeroed, so the copied face name is terminated. The caller deletes the
// font.
HFONT make_font(LONG height, LONG weight = FW_NORMAL, BYTE underline = 0) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfUnderline = underline;
    const std::u16string face = u"Tahoma";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
}

void text(HDC dc, int x, int y, const std::u16string &s) {
    ExtTextOutW(dc, x, y, 0, nullptr, s.c_str(), static_cast<UINT>(s.size()), nullptr);
}

void fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

void set_title(HWND hwnd, const Tour &t) {
    const std::u16string title = u"Tour: " + page_names()[static_cast<std::size_t>(t.page)];
    SetWindowTextW(hwnd, title.c_str());
}

// The Controls page is a sheet of real controls above the bar, made while the page shows.
void show_controls(HWND hwnd, Tour &t) {
    // Compares what the page needs with what exists, so calling it again without a page change
    // does nothing.
    const bool want = t.page == kControlsPage;
    if (want && !t.controls) {
        RECT client;
        GetClientRect(hwnd, &client);
        t.controls =
            create_controls_sheet(hwnd, RECT{0, 0, client.right, client.bottom - kBarHeight});
    } else if (!want && t.controls) {
        HWND sheet = t.controls;
        // Cleared before the window goes, so messages handled during the destruction do not find a
        // dying sheet.
        t.controls = nullptr;
        DestroyWindow(sheet);
    }
}

// Wraps both ways. C++ keeps the sign in a remainder, so n is added before the second one: from
// page 0 by -1 with four pages, (-1 + 4) % 4 = 3. The page is set first because the title, the
// sheet and the repaint depend on it.
void turn(HWND hwnd, int by) {
    Tour &t = *tour_of(hwnd);
    const int n = static_cast<int>(page_names().size());
    t.page = ((t.page + by) % n + n) % n;
    set_title(hwnd, t);
    show_controls(hwnd, t);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// --- Drawing ---

void paint_drawing(HDC dc) {
    // A fan of 1-pixel lines, a dashed one and a wide one.
    for (int i = 0; i <= 6; ++i) {
        MoveToEx(dc, 8, 48, nullptr);
        LineTo(dc, 8 + i * 9, 6);
    }
    HPEN dash = CreatePen(PS_DASH, 1, RGB(0, 51, 153));
    HPEN wide = CreatePen(PS_SOLID, 3, RGB(200, 0, 0));
    // The pen that was in the context is kept, because the new ones must be out of it before they
    // are deleted.
    HGDIOBJ old_pen = SelectObject(dc, dash);
    MoveToEx(dc, 8, 54, nullptr);
    LineTo(dc, 64, 54);
    SelectObject(dc, wide);
    MoveToEx(dc, 8, 62, nullptr);
    LineTo(dc, 64, 62);

    // Shapes with pens and brushes.
    HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 51, 153));
    HBRUSH face = CreateSolidBrush(RGB(212, 208, 200));
    HBRUSH red = CreateSolidBrush(RGB(220, 40, 40));
    HBRUSH yellow = CreateSolidBrush(RGB(250, 210, 0));
    SelectObject(dc, blue);
    HGDIOBJ old_brush = SelectObject(dc, face);
    Rectangle(dc, 76, 6, 120, 48);
    // Stock objects belong to the system, so they are missing from the deletion loop below.
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    RoundRect(dc, 128, 6, 176, 48, 12, 12);
    SelectObject(dc, red);
    Ellipse(dc, 184, 6, 232, 48);
    SelectObject(dc, yellow);
    // The star's sides cross each other. WINDING fills the middle as well, where the alternate
    // mode would leave a hole.
    SetPolyFillMode(dc, WINDING);
    const POINT star[] = {{40, 70}, {58, 122}, {12, 88}, {68, 88}, {22, 122}};
    Polygon(dc, star, 5);
    const POINT zigzag[] = {{80, 120}, {92, 72}, {104, 120}, {116, 72}, {128, 120}};
    Polyline(dc, zigzag, 5);
    // Puts the original brush and pen back before the loop deletes the ones made here.
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(dash), wide, blue, face, red, yellow})
        DeleteObject(o);

    // The system's colours.
    const int colors[] = {COLOR_HIGHLIGHT,  COLOR_BTNFACE,   COLOR_GRAYTEXT,
                          COLOR_BACKGROUND, COLOR_SCROLLBAR, COLOR_WINDOWTEXT};
    // Lays the colours out three to a row: i = 4 is column 1 of row 1, the box from 170, 98 to
    // 196, 120. The system colour brushes are shared and are not deleted.
    for (int i = 0; i < 6; ++i) {
        RECT r{140 + (i % 3) * 30, 72 + (i / 3) * 26, 166 + (i % 3) * 30, 94 + (i / 3) * 26};
        FillRect(dc, &r, GetSysColorBrush(colors[i]));
        FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }

    // Edges.
    const struct {
        UINT edge, flags;
    } edges[] = {{EDGE_RAISED, BF_RECT | BF_MIDDLE},
                 {EDGE_SUNKEN, BF_RECT | BF_MIDDLE},
                 {EDGE_RAISED, BF_RECT | BF_FLAT}};
    for (int i = 0; i < 3; ++i) {
        RECT r{8 + i * 44, 134, 46 + i * 44, 162};
        DrawEdge(dc, &r, edges[i].edge, edges[i].flags);
    }

    // An 8-bit picture with a colour table, stretched twice its size onto the 16-bit window.
    const std::uint32_t table[4] = {0x00FFFFFF, 0x00003399, 0x00D4D0C8, 0x00E02828};
    void *bits = nullptr;
    HBITMAP pic = gwe::dib_section(12, 12, 8, &bits, table);
    if (pic) {
        auto *p = static_cast<std::uint8_t *>(bits);
        // Opposite corners get index 0, the two diagonals 3, and the rest a check of 3-pixel
        // squares in 1 and 2. For example 6, 4 gives (2 + 1) % 2 + 1 = 2. Twelve bytes a row need
        // no padding, so y * 12 + x finds the pixel.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                p[y * 12 + x] = static_cast<std::uint8_t>(x + y < 6 || x + y > 16 ? 0
                                                          : (x == y || x + y == 11)
                                                              ? 3
                                                              : ((x / 3 + y / 3) % 2) + 1);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, pic);
        StretchBlt(dc, 140, 130, 24, 24, mem, 0, 0, 12, 12, SRCCOPY);
        // The same picture with its white left out, over a striped background.
        for (int i = 0; i < 6; ++i)
            fill(dc, RECT{176 + i * 8, 130, 180 + i * 8, 154}, RGB(0, 51, 153));
        // White is entry 0 of the colour table, so the stripes show through the picture's two
        // blank corners.
        TransparentImage(dc, 182, 130, 24, 24, mem, 0, 0, 12, 12, RGB(255, 255, 255));
        // A bitmap has to leave its memory context before it can be deleted.
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(pic);
    }

    // A rubber-band box drawn by inverting what is under it.
    SetROP2(dc, R2_NOT);
    // With no brush the rectangle inverts just its outline, and the colour boxes inside stay as
    // they are. The drawing mode is set back afterwards so that later shapes are painted normally.
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, 130, 66, 234, 124);
    SetROP2(dc, R2_COPYPEN);
    RECT inverted{8, 172, 232, 184};
    fill(dc, inverted, RGB(0, 51, 153));
    RECT half{120, 172, 232, 184};
    // Inverts the right half of the band: RGB(0, 51, 153) turns into RGB(255, 204, 102).
    InvertRect(dc, &half);

    SetBkMode(dc, TRANSPARENT);
    RECT caption{8, 190, 232, 268};
    DrawTextW(dc,
              u"Lines without their end pixel, shapes, fills, system colours, edges, an 8-bit "
              u"picture stretched and keyed, and inverted boxes.",
              -1, &caption, DT_WORDBREAK | DT_NOPREFIX);
}

// --- Text ---

void paint_text(HDC dc) {
    SetBkMode(dc, TRANSPARENT);
    int y = 4;
    const LONG heights[] = {-9, -11, -13, -16, -20};
    // Measures each font while it is selected and moves down by its height, so the lines fit
    // whatever sizes the list holds.
    for (LONG h : heights) {
        HFONT f = make_font(h);
        HGDIOBJ old = SelectObject(dc, f);
        char label[48];
        std::snprintf(label, sizeof label, "%ld px: Navigation 123", static_cast<long>(-h));
        text(dc, 8, y, widen(label));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        y += tm.tmHeight;
        SelectObject(dc, old);
        DeleteObject(f);
    }
    HFONT bold = make_font(-11, FW_BOLD), under = make_font(-11, FW_NORMAL, 1);
    HGDIOBJ old = SelectObject(dc, bold);
    text(dc, 8, y + 2, u"Bold: Turn left onto Main St");
    SelectObject(dc, under);
    text(dc, 8, y + 16, u"Underlined: 2.4 km");
    SelectObject(dc, old);
    DeleteObject(bold);
    DeleteObject(under);

    // Alignment in boxes.
    y += 34;
    const struct {
        UINT format;
        const char16_t *label;
    } boxes[] = {{DT_LEFT, u"Left"}, {DT_CENTER, u"Centre"}, {DT_RIGHT, u"Right"}};
    // Boxes are 16 high and 18 apart. The frame is drawn first, then the rectangle is narrowed by
    // 3 at both sides so the text does not touch it.
    for (const auto &b : boxes) {
        RECT r{8, y, 232, y + 16};
        FrameRect(dc, &r, GetSysColorBrush(COLOR_GRAYTEXT));
        InflateRect(&r, -3, 0);
        DrawTextW(dc, b.label, -1, &r, b.format | DT_SINGLELINE | DT_VCENTER);
        y += 18;
    }
    // A wrapped paragraph, an ellipsis and prefixes.
    RECT para{8, y + 2, 150, y + 60};
    FrameRect(dc, &para, GetSysColorBrush(COLOR_GRAYTEXT));
    InflateRect(&para, -2, -1);
    DrawTextW(dc, u"Words break at spaces and at new lines.\nA second paragraph.", -1, &para,
              DT_WORDBREAK);
    RECT cut{156, y + 2, 232, y + 18};
    FrameRect(dc, &cut, GetSysColorBrush(COLOR_GRAYTEXT));
    InflateRect(&cut, -2, 0);
    DrawTextW(dc, u"Recalculating the route", -1, &cut,
              DT_SINGLELINE | DT_END_ELLIPSIS | DT_VCENTER);
    RECT menu{156, y + 22, 232, y + 38};
    // The same text twice: here an ampersand underlines the letter after it, while DT_NOPREFIX
    // below prints the ampersands themselves.
    DrawTextW(dc, u"&File  &Edit", -1, &menu, DT_SINGLELINE | DT_VCENTER);
    RECT plain{156, y + 40, 232, y + 56};
    DrawTextW(dc, u"&File  &Edit", -1, &plain, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);

    // White on blue, with an opaque background.
    y += 66;
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(0, 51, 153));
    SetTextColor(dc, RGB(255, 255, 255));
    RECT band{8, y, 232, y + 18};
    // ETO_OPAQUE fills the whole band with the background colour, not just the cells behind the
    // letters. The 13 is the length of the text and must change with it.
    ExtTextOutW(dc, 12, y + 2, ETO_OPAQUE, &band, u"Arrival 14:32", 13, nullptr);
    // paint_bar draws next in the same context and does not set a text colour, so white left here
    // would carry over into its labels.
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, RGB(255, 255, 255));
}

// --- Pen and keys ---

std::u16string key_name(UINT vk) {
    switch (vk) {
    case VK_UP:
        return u"Up";
    case VK_DOWN:
        return u"Down";
    case VK_LEFT:
        return u"Left";
    case VK_RIGHT:
        return u"Right";
    case VK_RETURN:
        return u"Return";
    case VK_ESCAPE:
        return u"Escape";
    case VK_TAB:
        return u"Tab";
    case VK_BACK:
        return u"Backspace";
    default: {
        // Keys without a name are shown by code, so VK_F1 gives 0x70.
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%02X", vk);
        return widen(buf);
    }
    }
}

// Draws the log from the oldest line down, then the stroke, with a cross at its latest point.
void paint_echo(HDC dc, const Tour &t, const RECT &client) {
    SetBkMode(dc, TRANSPARENT);
    RECT head{8, 4, 232, 20};
    DrawTextW(dc, u"Tap, drag, press keys or type.", -1, &head, DT_SINGLELINE);
    int y = 24;
    for (const auto &line : t.echo) {
        text(dc, 8, y, line);
        y += 14;
    }
    if (!t.trail.empty()) {
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 51, 153));
        HGDIOBJ old = SelectObject(dc, pen);
        // A line needs two points; after a press without movement there is just the cross.
        if (t.trail.size() > 1)
            Polyline(dc, t.trail.data(), static_cast<int>(t.trail.size()));
        const POINT p = t.trail.back();
        SelectObject(dc, GetStockObject(BLACK_PEN));
        // LineTo leaves out its end pixel, so -6 to +7 draws 13 pixels centred on the point.
        MoveToEx(dc, p.x - 6, p.y, nullptr);
        LineTo(dc, p.x + 7, p.y);
        MoveToEx(dc, p.x, p.y - 6, nullptr);
        LineTo(dc, p.x, p.y + 7);
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    (void)client;
}

// Adds a line, drops the oldest beyond kEchoLines, and repaints if the pen page shows. The mouse
// cases change the trail before they call this, so that one repaint covers both.
void echo(HWND hwnd, std::u16string line) {
    Tour &t = *tour_of(hwnd);
    t.echo.push_back(std::move(line));
    while (t.echo.size() > kEchoLines)
        t.echo.pop_front();
    if (t.page == 2)
        InvalidateRect(hwnd, nullptr, TRUE);
}

std::u16string point_text(const char *what, LPARAM lp) {
    char buf[48];
    // The macros read the halves as signed, so a drag beyond the left or top edge shows negative
    // numbers.
    std::snprintf(buf, sizeof buf, "%s %d,%d", what, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
    return widen(buf);
}

// --- the shell's menu: a tap-and-hold anywhere above the bar ---

enum Command : UINT {
    // Numbered on from 1001 to kNext at 1006. The pop-up menu and the menu bar use the same ids,
    // and both end in run_command through WM_COMMAND.
    kMessageBox = 1001,
    kQuestion,
    kFullScreenDialog,
    kWait,
    kPrevious,
    kNext,
};

// The tour's menu bar: its shell menu as a drop-down, and page turning.
const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(0x70C000);
const gwe::res::StringEntry kStrings[] = {{1, u"Shell"}, {2, u"Back"}, {3, u"Next"}};
const gwe::res::MenuItem kShellItems[] = {
    {kMessageBox, u"&Message box", MF_STRING, {}},
    {kQuestion, u"&Question", MF_STRING, {}},
    {0, nullptr, MF_SEPARATOR, {}},
    {kFullScreenDialog, u"Full-screen &dialog", MF_STRING, {}},
    {kWait, u"&Wait cursor", MF_STRING, {}}};
const gwe::res::MenuItem kBarMenu[] = {{0, u"Shell", MF_POPUP, kShellItems}};
const gwe::res::MenuTemplate kMenus[] = {{1, kBarMenu}};
// The button rows refer to the other tables by number: 1, 2 and 3 are the captions in kStrings.
// The last two buttons send kPrevious and kNext directly, without a menu.
const gwe::res::MenuBarButton kBarButtons[] = {{I_IMAGENONE, 0xF000, 0x04, 0x98, 1, 0},
                                               {I_IMAGENONE, kPrevious, 0x04, 0, 2, 0xFFFF},
                                               {I_IMAGENONE, kNext, 0x04, 0, 3, 0xFFFF}};
const gwe::res::MenuBarTemplate kBars[] = {{1, 1, kBarButtons}};

// dialog_proc uses the ids 13, 14 and 15 as plain numbers. WS_GROUP on the first radio button
// starts the group that the second belongs to, so checking one clears the other.
const gwe::res::DialogItem kDialogItems[] = {
    {gwe::res::kStatic,
     u"A dialog from a template, sized to the desktop by the shell. Its ok "
     u"is in the task bar.",
     0,
     10,
     SS_LEFT | WS_VISIBLE,
     0,
     {4, 4, 116, 30}},
    {gwe::res::kButton,
     u"&Check box",
     0,
     11,
     BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 36, 100, 46}},
    {gwe::res::kButton, u"Choice", 0, 12, BS_GROUPBOX | WS_VISIBLE, 0, {4, 52, 116, 92}},
    {gwe::res::kButton,
     u"First",
     0,
     13,
     BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE,
     0,
     {10, 62, 100, 72}},
    {gwe::res::kButton, u"Second", 0, 14, BS_AUTORADIOBUTTON | WS_VISIBLE, 0, {10, 76, 100, 86}},
    {gwe::res::kButton,
     u"Ask",
     0,
     15,
     BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 100, 60, 114}},
};
const gwe::res::DialogTemplate kDialog{0, WS_POPUP,    0, {0, 0, 120, 120}, u"Tour dialog", nullptr,
                                       0, kDialogItems};

INT_PTR dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) {
        // Has the shell size the dialog to the full screen and put an ok button in the task bar.
        // That button arrives as IDOK, which is why the template has none of its own.
        SHINITDLGINFO info{SHIDIM_FLAGS, hwnd, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN};
        SHInitDialog(&info);
        CheckRadioButton(hwnd, 13, 14, 13);
        return TRUE;
    }
    if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        // Closes the dialog with the button's id as the result of the modal call.
        EndDialog(hwnd, LOWORD(wp));
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wp) == 15) {
        MessageBoxW(hwnd, u"A message box over a dialog.", u"Tour", MB_OKCANCEL | MB_ICONASTERISK);
        return TRUE;
    }
    return FALSE;
}

// Builds the menu anew for each tap-and-hold, so the tick beside the wait cursor reflects the
// moment it opens.
void shell_menu(HWND hwnd, POINT at) {
    HMENU m = CreatePopupMenu();
    AppendMenuW(m, MF_STRING, kMessageBox, u"&Message box");
    AppendMenuW(m, MF_STRING, kQuestion, u"&Question");
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(m, MF_STRING, kFullScreenDialog, u"Full-screen &dialog");
    AppendMenuW(m, MF_STRING | (GetCursor() ? MF_CHECKED : 0), kWait, u"&Wait cursor");
    // The point comes in client coordinates, but TrackPopupMenu expects screen coordinates.
    ClientToScreen(hwnd, &at);
    // Without TPM_RETURNCMD the choice comes back as a WM_COMMAND carrying the id, so the menu
    // itself can be destroyed right away.
    TrackPopupMenu(m, 0, at.x, at.y, 0, hwnd, nullptr);
    DestroyMenu(m);
}

void run_command(HWND hwnd, UINT id) {
    switch (id) {
    case kMessageBox:
        MessageBoxW(hwnd, u"This is the platform's message box.", u"Tour",
                    MB_OK | MB_ICONINFORMATION);
        break;
    case kQuestion:
        MessageBoxW(hwnd, u"Do you like the tour so far?", u"Tour",
                    MB_YESNOCANCEL | MB_ICONQUESTION);
        break;
    case kFullScreenDialog:
        DialogBoxIndirectParamW(nullptr, &kDialog, hwnd, dialog_proc, 0);
        break;
    case kWait:
        // The cursor itself is the state: none means the wait cursor is off, so choosing the
        // command again switches it back. shell_menu reads the same state for its tick.
        SetCursor(GetCursor() ? nullptr : LoadCursorW(nullptr, IDC_WAIT));
        break;
    case kPrevious:
    case kNext:
        turn(hwnd, id == kNext ? 1 : -1);
        break;
    default:
        break;
    }
}

// --- the bar and the window ---

RECT bar_of(const RECT &client) {
    // Measured from the bottom of the client area, so the bar and its buttons follow a change of
    // size.
    return RECT{0, client.bottom - kBarHeight, client.right, client.bottom};
}
// With a client area of 240 by 320 the bar starts at 294 and this button covers 4, 297 to 44, 317.
// paint_bar draws the same rectangle that WM_LBUTTONDOWN tests, so what is seen is what can be
// tapped.
RECT back_button(const RECT &client) {
    const RECT b = bar_of(client);
    return RECT{4, b.top + 3, 44, b.bottom - 3};
}
// Placed from the right edge: 196 to 236 in a client area 240 wide.
RECT next_button(const RECT &client) {
    const RECT b = bar_of(client);
    return RECT{b.right - 44, b.top + 3, b.right - 4, b.bottom - 3};
}

void paint_bar(HDC dc, const Tour &t, const RECT &client) {
    const RECT bar = bar_of(client);
    FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
    SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, bar.left, bar.top, nullptr);
    LineTo(dc, bar.right, bar.top);
    SetBkMode(dc, TRANSPARENT);
    for (auto [r, label] :
         {std::pair{back_button(client), u"<"}, std::pair{next_button(client), u">"}}) {
        SelectObject(dc, GetStockObject(WHITE_BRUSH));
        RoundRect(dc, r.left, r.top, r.right, r.bottom, 6, 6);
        DrawTextW(dc, label, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    char buf[16];
    // Pages count from 0 inside and from 1 on screen, so page 2 shows as 3 / 4.
    std::snprintf(buf, sizeof buf, "%d / %zu", t.page + 1, page_names().size());
    const std::u16string n = widen(buf);
    RECT mid = bar;
    DrawTextW(dc, n.c_str(), -1, &mid, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Handles the tour both as a window of its own and as a child in the class library's frame. Input
// is turned into page turns, commands or echo lines, which change the Tour and invalidate the
// window; WM_PAINT then draws from that state. The pointer read at the top is still null during
// WM_CREATE, so that case works with the object it makes.
LRESULT proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Tour *t = tour_of(hwnd);
    switch (msg) {
    case WM_CREATE: {
        auto *cs = reinterpret_cast<CREATESTRUCTW *>(lp);
        auto *tour = new Tour;
        // The first page travels as a number in the create parameter, put there by create and
        // create_child. It must be a valid page number, because set_title uses it as an index.
        tour->page = static_cast<int>(reinterpret_cast<std::intptr_t>(cs->lpCreateParams));
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tour));
        set_title(hwnd, *tour);
        show_controls(hwnd, *tour);
        // The hot-key ids come back in wp of WM_HOTKEY, where 1 turns back and anything else
        // forward.
        RegisterHotKey(hwnd, 1, MOD_WIN, VK_APP1);
        RegisterHotKey(hwnd, 2, MOD_WIN, VK_APP2);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        // The Controls page has no branch: its sheet covers the area above the bar, so just the
        // bar is painted here.
        if (t->page == 0)
            paint_drawing(dc);
        else if (t->page == 1)
            paint_text(dc);
        else if (t->page == 2)
            paint_echo(dc, *t, client);
        paint_bar(dc, *t, client);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        RECT client;
        GetClientRect(hwnd, &client);
        const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        const RECT back = back_button(client), next = next_button(client);
        // The bar's buttons are tested before the gesture, so a tap on them turns the page at once
        // and starts neither a menu nor a stroke.
        if (PtInRect(&back, p)) {
            turn(hwnd, -1);
            return 0;
        }
        if (PtInRect(&next, p)) {
            turn(hwnd, 1);
            return 0;
        }
        SHRGINFO rg{sizeof rg, hwnd, p, SHRG_RETURNCMD};
        // Waits to see whether the pen is held still. With SHRG_RETURNCMD the answer is returned
        // instead of being sent as a message, and a press that is not a hold goes on to the
        // drawing below.
        if (SHRecognizeGesture(&rg) == GN_CONTEXTMENU) {
            shell_menu(hwnd, p);
            return 0;
        }
        if (t->page == 2) {
            // With the capture, moves and the release still arrive when the pen leaves the window,
            // so a stroke gets its end.
            SetCapture(hwnd);
            t->pen = true;
            // Starts a new trail with the pressed point as its one element.
            t->trail.assign(1, p);
            echo(hwnd, point_text("pen down", lp));
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (t->pen) {
            t->trail.push_back(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            echo(hwnd, point_text("pen move", lp));
        }
        return 0;
    case WM_LBUTTONUP:
        if (t->pen) {
            // Cleared before the capture is released, so a move that follows is no longer added to
            // the trail.
            t->pen = false;
            ReleaseCapture();
            echo(hwnd, point_text("pen up", lp));
        }
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
        // Logged before any turn below, so an arrow key pressed on the pen page is still echoed
        // there.
        if (t->page == 2)
            echo(hwnd,
                 u"key " + key_name(static_cast<UINT>(wp)) +
                     (msg == WM_KEYDOWN ? ((lp & 0x40000000) ? u" repeat" : u" down") : u" up"));
        // Bit 30 of lp is set when the key was already down. Ignoring those repeats makes a held
        // arrow key turn one page.
        if (msg == WM_KEYDOWN && (wp == VK_LEFT || wp == VK_RIGHT) && !(lp & 0x40000000))
            turn(hwnd, wp == VK_LEFT ? -1 : 1);
        return 0;
    case WM_CHAR:
        // Control characters such as Return and Tab lie below 0x20 and have no visible form; they
        // already appear by name through WM_KEYDOWN.
        if (t->page == 2 && wp >= 0x20)
            echo(hwnd, u"char " + std::u16string(1, static_cast<char16_t>(wp)));
        return 0;
    case WM_HOTKEY:
        turn(hwnd, wp == 1 ? -1 : 1);
        return 0;
    case WM_COMMAND:
        run_command(hwnd, LOWORD(wp));
        return 0;
    case WM_DESTROY:
        // A tour created as a child must not end its host's message loop, so the quit message is
        // posted just for a top-level window.
        if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD))
            PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        // Nothing arrives after this message, so the state is freed here and not in WM_DESTROY,
        // which comes while the child windows still exist.
        delete t;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

} // namespace

std::vector<std::u16string> pages() {
    return page_names();
}

namespace {
void register_tour_class() {
    // Runs once, however many tours are created; create and create_child both call it before they
    // need the class.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = u"TesselPlatformTour";
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
}
} // namespace

// Fills the parent's client area as it is at this moment; later changes of size are left to the
// parent.
HWND create_child(HWND parent, int id, int first) {
    register_tour_class();
    RECT r{};
    GetClientRect(parent, &r);
    return CreateWindowExW(0, u"TesselPlatformTour", u"Tour", WS_CHILD | WS_VISIBLE, 0, 0, r.right,
                           r.bottom, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           nullptr, reinterpret_cast<LPVOID>(static_cast<std::intptr_t>(first)));
}

// Turns by the difference, so going from page 0 to 2 is one turn of 2 without passing page 1. A
// window without a Tour, a page out of range and the current page are ignored.
void set_page(HWND tour, int page) {
    Tour *t = tour_of(tour);
    const int n = static_cast<int>(page_names().size());
    if (t && page >= 0 && page < n && page != t->page)
        turn(tour, page - t->page);
}

// Makes a top-level window over the whole screen, whose end posts the quit message.
HWND create(int first) {
    register_tour_class();
    return CreateWindowExW(0, u"TesselPlatformTour", u"Tour", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0,
                           0, kScreenWidth, kScreenHeight, nullptr, nullptr, nullptr,
                           reinterpret_cast<LPVOID>(static_cast<std::intptr_t>(first)));
}

// The module is registered first, because the shell looks up bar 1 and its strings under kModule.
// The tour is the bar's parent and so receives its commands. Returns null when the shell cannot
// make the bar.
HWND create_menu_bar(HWND tour) {
    gwe::res::Module m{};
    m.strings = kStrings;
    m.menus = kMenus;
    m.menubars = kBars;
    gwe::res::register_module(kModule, m);
    SHMENUBARINFO mb{sizeof mb, tour, 0, 1, kModule, 0, 0, nullptr, 0};
    return SHCreateMenuBar(&mb) ? mb.hwndMB : nullptr;
}

// Gives -1 for a window without a Tour, a value that equals no page number.
int page(HWND tour) {
    Tour *t = tour_of(tour);
    return t ? t->page : -1;
}

} // namespace uitour
