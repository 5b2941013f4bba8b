// The tour's Controls page: a sheet of the standard and common controls, a tab per family along
// its bottom.

#include "controls.h"

#include "commctrl/commctrl.h"
#include "gwe/dialog.h"
#include "gwe/gdi.h"

#include <cstdint>
#include <string>

namespace uitour {

namespace {

const char16_t *const kSheetClass = u"TesselTourControls";
const char16_t *const kFamilyClass = u"TesselTourFamily";
// Taken off the height in two places, for the tab control in WM_CREATE and for the pages in
// show_family, so that pages and tabs do not overlap.
constexpr int kTabRow = 22;

// Ties a tab's caption to the function that puts the controls on its page. The page handed to fill
// already has its final size, which fill_icons relies on.
struct Family {
    const char16_t *name;
    void (*fill)(HWND family);
};

// Takes corners and passes on a width and height: {6, 20, 116, 130} becomes 110 by 110 at 6, 20.
// For a child window the menu argument holds the control id, hence the cast.
HWND add(HWND parent, const char16_t *cls, const char16_t *text, DWORD style, RECT r, int id = 0) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

void label(HWND parent, const char16_t *text, int y) {
    add(parent, gwe::res::kStatic, text, SS_LEFT, RECT{6, y, 234, y + 14});
}

void fill_lists(HWND f) {
    static const char16_t *const kTowns[] = {u"Amsterdam", u"Berlin",   u"Copenhagen", u"Dublin",
                                             u"Edinburgh", u"Florence", u"Geneva",     u"Helsinki",
                                             u"Innsbruck", u"Jena",     u"Krakow",     u"Lisbon"};
    label(f, u"List box", 4);
    // LBS_NOINTEGRALHEIGHT keeps the box at the given 110 pixels; without it the list would shrink
    // to a whole number of rows.
    HWND list = add(f, gwe::res::kListBox, u"",
                    LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP | LBS_NOINTEGRALHEIGHT,
                    RECT{6, 20, 116, 130}, 10);
    for (const char16_t *t : kTowns)
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    // Indices count from 0, so this selects Copenhagen.
    SendMessageW(list, LB_SETCURSEL, 2, 0);
    label(f, u"Combo boxes", 136);
    HWND pick =
        add(f, gwe::res::kComboBox, u"", CBS_DROPDOWNLIST | WS_TABSTOP, RECT{6, 152, 130, 170}, 11);
    HWND typed =
        add(f, gwe::res::kComboBox, u"", CBS_DROPDOWN | WS_TABSTOP, RECT{6, 176, 130, 194}, 12);
    // Shares the twelve towns between the boxes: pick gets Amsterdam to Florence, typed gets
    // Geneva to Lisbon. The selections below are therefore Berlin and Geneva.
    for (int i = 0; i < 6; ++i) {
        SendMessageW(pick, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kTowns[i]));
        SendMessageW(typed, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kTowns[i + 6]));
    }
    SendMessageW(pick, CB_SETCURSEL, 1, 0);
    SendMessageW(typed, CB_SETCURSEL, 0, 0);
}

void fill_edits(HWND f) {
    label(f, u"Edit", 4);
    HWND one = add(f, gwe::res::kEdit, u"Main Street 12", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                   RECT{6, 20, 234, 38}, 20);
    SendMessageW(one, EM_LIMITTEXT, 30, 0);
    label(f, u"Several lines", 44);
    add(f, gwe::res::kEdit,
        u"Keep right at the fork, then follow the signs for the harbour. The car park is on the "
        u"left after the second bridge.",
        ES_MULTILINE | WS_VSCROLL | WS_BORDER | WS_TABSTOP, RECT{6, 60, 234, 120}, 21);
    label(f, u"Read only", 126);
    add(f, gwe::res::kEdit, u"Not to be changed", ES_READONLY | WS_BORDER, RECT{6, 142, 234, 160},
        22);
}

void fill_bars(HWND f) {
    label(f, u"Scroll bars", 4);
    HWND across = add(f, gwe::res::kScrollBar, u"", SBS_HORZ, RECT{6, 22, 200, 35}, 30);
    HWND down = add(f, gwe::res::kScrollBar, u"", SBS_VERT, RECT{214, 22, 227, 130}, 31);
    // With a range of 0 to 99 and a page of 20, the furthest position is 99 - 20 + 1 = 80, so 40
    // puts the thumb in the middle.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, 40, 0};
    SetScrollInfo(across, SB_CTL, &si, TRUE);
    SetScrollInfo(down, SB_CTL, &si, TRUE);
    label(f, u"Trackbar", 44);
    HWND track = add(f, TRACKBAR_CLASSW, u"", WS_TABSTOP, RECT{6, 60, 200, 84}, 32);
    // The range travels as two 16-bit halves: -50 becomes the word 0xFFCE, which the trackbar
    // reads back as signed. The position 20 set next is halfway between -50 and 90.
    SendMessageW(track, TBM_SETRANGE, TRUE, MAKELPARAM(static_cast<WORD>(-50), 90));
    SendMessageW(track, TBM_SETPOS, TRUE, 20);
    label(f, u"Progress", 92);
    HWND progress = add(f, PROGRESS_CLASSW, u"", 0, RECT{6, 108, 200, 122}, 33);
    // No range is set, so the control's default of 0 to 100 applies and the bar is 60 percent
    // full.
    SendMessageW(progress, PBM_SETPOS, 60, 0);
}

// Squares of 32 x 32 in five colours, their top-left corner transparent.
HIMAGELIST squares() {
    void *bits = nullptr;
    HBITMAP strip = gwe::dib_section(32 * 5, 32, 16, &bits);
    if (!strip)
        return nullptr;
    const std::uint16_t colours[5] = {0x001F, 0x07E0, 0xF800, 0xFFE0, 0x0000};
    // A row is 160 pixels of two bytes, already a multiple of four, so rows follow each other
    // without padding. At x = 70 the square is 70 / 32 = 2, and 70 % 32 = 6 falls in the
    // key-coloured corner while y is below 8.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32 * 5; ++x)
            static_cast<std::uint16_t *>(bits)[y * 32 * 5 + x] =
                (x % 32) < 8 && y < 8 ? 0xF81F : colours[x / 32];
    HIMAGELIST l = ImageList_Create(32, 32, ILC_COLOR16 | ILC_MASK, 5, 1);
    // The magenta given here is 0xF81F in 16-bit form, the value written to the corners. The image
    // list keeps its own copy of the pixels, so the strip can be deleted next.
    ImageList_AddMasked(l, strip, RGB(255, 0, 255));
    DeleteObject(strip);
    return l;
}

void fill_icons(HWND f) {
    RECT r;
    GetClientRect(f, &r);
    HWND view = add(f, WC_LISTVIEWW, u"", LVS_ICON | LVS_SINGLESEL | WS_TABSTOP,
                    RECT{0, 0, r.right, r.bottom}, 40);
    // Without LVS_SHAREIMAGELISTS the list view takes over the image list and destroys it with
    // itself, so nothing here frees it.
    SendMessageW(view, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(squares()));
    static const char16_t *const kNames[] = {u"Home", u"Fuel",  u"Food",   u"Lodging", u"Parking",
                                             u"Bank", u"Shops", u"Museum", u"Airport"};
    for (int i = 0; i < 9; ++i) {
        // Nine names share five squares through i % 5, so Bank, at index 5, starts again with the
        // first colour. The cast drops const only to fit the field; inserting reads the text.
        LVITEMW it{LVIF_TEXT | LVIF_IMAGE,        i, 0,     0, 0,
                   const_cast<LPWSTR>(kNames[i]), 0, i % 5, 0, 0};
        SendMessageW(view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    }
}

void fill_dates(HWND f) {
    // The third field of SYSTEMTIME is the weekday, so the day of the month is the 15 in fourth
    // place. The same value sets both pickers and the calendar.
    SYSTEMTIME when{2026, 12, 0, 15, 9, 30, 0, 0};
    label(f, u"Date and time", 4);
    HWND date = add(f, DATETIMEPICK_CLASSW, u"", DTS_SHORTDATEFORMAT | WS_TABSTOP,
                    RECT{6, 20, 116, 38}, 50);
    HWND time =
        add(f, DATETIMEPICK_CLASSW, u"", DTS_TIMEFORMAT | WS_TABSTOP, RECT{124, 20, 234, 38}, 51);
    HWND cal = add(f, MONTHCAL_CLASSW, u"", WS_TABSTOP, RECT{36, 48, 204, 174}, 52);
    for (HWND h : {date, time})
        SendMessageW(h, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&when));
    SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&when));
}

// The position in this table is also the tab's index and the slot in Sheet::pages, so a new family
// needs just a row here.
constexpr Family kFamilies[] = {{u"Lists", fill_lists},
                                {u"Edit", fill_edits},
                                {u"Bars", fill_bars},
                                {u"Icons", fill_icons},
                                {u"Dates", fill_dates}};
constexpr int kFamilyCount = static_cast<int>(sizeof kFamilies / sizeof kFamilies[0]);

// The family pages are made when first shown.
struct Sheet {
    HWND tabs = nullptr;
    // A slot stays null until show_family first needs that page.
    HWND pages[kFamilyCount] = {};
};

// Null before WM_CREATE has stored the sheet and again after WM_NCDESTROY.
Sheet *sheet_of(HWND hwnd) {
    return reinterpret_cast<Sheet *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Makes the page if it is missing, then shows it and hides the others that exist. The range check
// also covers the -1 a tab control returns when no tab is selected.
void show_family(HWND sheet, int index) {
    Sheet *s = sheet_of(sheet);
    if (!s || index < 0 || index >= kFamilyCount)
        return;
    if (!s->pages[index]) {
        RECT r;
        GetClientRect(sheet, &r);
        // Made without WS_VISIBLE, so the page is filled while hidden and appears in the loop
        // below.
        s->pages[index] =
            CreateWindowExW(0, kFamilyClass, kFamilies[index].name, WS_CHILD, 0, 0, r.right,
                            r.bottom - kTabRow, sheet, nullptr, nullptr, nullptr);
        kFamilies[index].fill(s->pages[index]);
    }
    for (int i = 0; i < kFamilyCount; ++i)
        if (s->pages[i])
            ShowWindow(s->pages[i], i == index ? SW_SHOW : SW_HIDE);
}

// Family pages do nothing with their controls' notifications. These end here and do not reach the
// sheet, so the date picker's id 50 cannot be taken for the tab control, which has the same id.
LRESULT family_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT sheet_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE: {
        auto *s = new Sheet;
        // Must come before show_family, which finds the sheet through this pointer.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
        RECT r;
        GetClientRect(hwnd, &r);
        s->tabs = add(hwnd, WC_TABCONTROLW, u"", TCS_BOTTOM,
                      RECT{0, r.bottom - kTabRow, r.right, r.bottom}, kControlsTabsId);
        for (int i = 0; i < kFamilyCount; ++i) {
            TCITEMW it{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(kFamilies[i].name), 0, -1, 0};
            SendMessageW(s->tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&it));
        }
        // Inserting tabs sends no TCN_SELCHANGE, so the first page has to be shown explicitly.
        show_family(hwnd, 0);
        return 0;
    }
    case WM_NOTIFY: {
        const auto *h = reinterpret_cast<const NMHDR *>(lp);
        if (h && h->idFrom == kControlsTabsId && h->code == TCN_SELCHANGE)
            show_family(hwnd, static_cast<int>(SendMessageW(h->hwndFrom, TCM_GETCURSEL, 0, 0)));
        return 0;
    }
    // The last message a window gets, after its children are gone, so the sheet can be freed here.
    // Clearing the pointer makes sheet_of return null from then on.
    case WM_NCDESTROY:
        delete sheet_of(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        return DefWindowProcW(hwnd, msg, wp, lp);
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void register_classes() {
    // The initialiser of a static runs once, so further sheets do not register the classes again.
    // Both classes share wc and differ in procedure and name.
    static const bool registered = [] {
        InitCommonControls();
        WNDCLASSW wc{};
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpfnWndProc = sheet_proc;
        wc.lpszClassName = kSheetClass;
        RegisterClassW(&wc);
        wc.lpfnWndProc = family_proc;
        wc.lpszClassName = kFamilyClass;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
}

} // namespace

// WM_CREATE is handled inside CreateWindowExW, so on return the tabs and the first family are
// already there.
HWND create_controls_sheet(HWND parent, RECT area) {
    register_classes();
    return CreateWindowExW(0, kSheetClass, u"Controls", WS_CHILD | WS_VISIBLE, area.left, area.top,
                           area.right - area.left, area.bottom - area.top, parent, nullptr, nullptr,
                           nullptr);
}

std::vector<std::u16string> control_families() {
    std::vector<std::u16string> out;
    for (const Family &f : kFamilies)
        out.emplace_back(f.name);
    return out;
}

} // namespace uitour
