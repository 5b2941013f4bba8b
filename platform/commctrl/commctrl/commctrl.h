// The common controls: image lists, the tool bar and tool tips.
//
// Image lists keep their images side by side in one RGB565 strip; RGB(255,0,255) is their key
// colour, so a masked pixel is stored as magenta and drawn transparent. The tool bar
// ("ToolbarWindow32") holds buttons with images from its image list and texts, their states and
// styles (check, check group, drop-down, automatic size), takes the pen like the other controls
// and acts on a pen-up inside: WM_COMMAND to its parent, TBN_DROPDOWN for a drop-down. Holding a
// button shows its tool tip instead of running its command. Tool tips ("tooltips_class32") are
// top-most boxes placed by the tool that shows them.
#pragma once

#include "gwe/res.h"
#include "gwe/window.h"

#include <cstdint>

struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__ *;
using DWORD_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;

// Registers the classes of the common controls (idempotent).
void InitCommonControls();
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
inline constexpr DWORD ICC_BAR_CLASSES = 0x00000004;
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX *init);

// Image lists
inline constexpr UINT ILC_MASK = 0x0001;
inline constexpr UINT ILC_COLOR = 0x0000;
inline constexpr UINT ILC_COLOR16 = 0x0010;
inline constexpr UINT ILD_NORMAL = 0x0000;
inline constexpr UINT ILD_TRANSPARENT = 0x0001;
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_GetImageCount(HIMAGELIST list);
// Splits the bitmap into images of the list's width; where `mask` is non-zero the image is
// transparent. Returns the index of the first new image, or -1.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// As ImageList_Add, with the pixels of colour `key` transparent.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key);
// Replaces image `index`, or appends with index -1; returns the index or -1.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
    return ImageList_ReplaceIcon(list, -1, icon);
}
BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask);
// Index -1 removes every image.
BOOL ImageList_Remove(HIMAGELIST list, int index);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy, COLORREF bk,
                      COLORREF fg, UINT style);
BOOL ImageList_GetIconSize(HIMAGELIST list, int *cx, int *cy);
// Changes the image size and removes every image.
BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy);
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
COLORREF ImageList_GetBkColor(HIMAGELIST list);
// A bitmap resource split into images of width cx, `key` transparent (CLR_NONE: none).
HIMAGELIST ImageList_LoadImage(HINSTANCE instance, LPCWSTR name, int cx, int grow, COLORREF key,
                               UINT type, UINT flags);

namespace commctrl {
// Draws an image greyed out, as a disabled button shows it.
BOOL draw_image_disabled(HIMAGELIST list, int index, HDC dc, int x, int y);
} // namespace commctrl

// Common notification codes
inline constexpr UINT NM_FIRST = 0U;
inline constexpr UINT NM_CLICK = NM_FIRST - 2;

// Tool bar
inline constexpr const char16_t *TOOLBARCLASSNAMEW = u"ToolbarWindow32";

inline constexpr DWORD CCS_TOP = 0x0001;
inline constexpr DWORD CCS_NOMOVEY = 0x0002;
inline constexpr DWORD CCS_BOTTOM = 0x0003;
inline constexpr DWORD CCS_NORESIZE = 0x0004;
inline constexpr DWORD CCS_NOPARENTALIGN = 0x0008;
inline constexpr DWORD CCS_NODIVIDER = 0x0040;

inline constexpr DWORD TBSTYLE_TOOLTIPS = 0x0100;
inline constexpr DWORD TBSTYLE_WRAPABLE = 0x0200;
inline constexpr DWORD TBSTYLE_FLAT = 0x0800;
inline constexpr DWORD TBSTYLE_LIST = 0x1000;

inline constexpr BYTE TBSTYLE_BUTTON = 0x00;
inline constexpr BYTE TBSTYLE_SEP = 0x01;
inline constexpr BYTE TBSTYLE_CHECK = 0x02;
inline constexpr BYTE TBSTYLE_GROUP = 0x04;
inline constexpr BYTE TBSTYLE_CHECKGROUP = TBSTYLE_GROUP | TBSTYLE_CHECK;
inline constexpr BYTE TBSTYLE_DROPDOWN = 0x08;
inline constexpr BYTE TBSTYLE_AUTOSIZE = 0x10;
inline constexpr BYTE TBSTYLE_NOPREFIX = 0x20;
inline constexpr BYTE BTNS_WHOLEDROPDOWN = 0x80;

inline constexpr BYTE TBSTATE_CHECKED = 0x01;
inline constexpr BYTE TBSTATE_PRESSED = 0x02;
inline constexpr BYTE TBSTATE_ENABLED = 0x04;
inline constexpr BYTE TBSTATE_HIDDEN = 0x08;
inline constexpr BYTE TBSTATE_INDETERMINATE = 0x10;
inline constexpr BYTE TBSTATE_WRAP = 0x20;

struct TBBUTTON {
    int iBitmap; // image index, or I_IMAGENONE; for a separator its width (0: the default)
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    BYTE bReserved[sizeof(void *) - 2];
    DWORD_PTR dwData;
    INT_PTR iString; // index of a TB_ADDSTRING string, or a text pointer
};
using LPTBBUTTON = TBBUTTON *;

struct TBADDBITMAP {
    HINSTANCE hInst; // null: nID is an HBITMAP
    UINT_PTR nID;
};

inline constexpr DWORD TBIF_IMAGE = 0x0001;
inline constexpr DWORD TBIF_TEXT = 0x0002;
inline constexpr DWORD TBIF_STATE = 0x0004;
inline constexpr DWORD TBIF_STYLE = 0x0008;
inline constexpr DWORD TBIF_LPARAM = 0x0010;
inline constexpr DWORD TBIF_COMMAND = 0x0020;
inline constexpr DWORD TBIF_SIZE = 0x0040;
inline constexpr DWORD TBIF_BYINDEX = 0x80000000;

struct TBBUTTONINFOW {
    UINT cbSize;
    DWORD dwMask;
    int idCommand;
    int iImage;
    BYTE fsState;
    BYTE fsStyle;
    WORD cx;
    DWORD_PTR lParam;
    LPWSTR pszText;
    int cchText;
};

inline constexpr UINT TB_ENABLEBUTTON = WM_USER + 1;
inline constexpr UINT TB_CHECKBUTTON = WM_USER + 2;
inline constexpr UINT TB_PRESSBUTTON = WM_USER + 3;
inline constexpr UINT TB_HIDEBUTTON = WM_USER + 4;
inline constexpr UINT TB_INDETERMINATE = WM_USER + 5;
inline constexpr UINT TB_ISBUTTONENABLED = WM_USER + 9;
inline constexpr UINT TB_ISBUTTONCHECKED = WM_USER + 10;
inline constexpr UINT TB_ISBUTTONPRESSED = WM_USER + 11;
inline constexpr UINT TB_ISBUTTONHIDDEN = WM_USER + 12;
inline constexpr UINT TB_ISBUTTONINDETERMINATE = WM_USER + 13;
inline constexpr UINT TB_SETSTATE = WM_USER + 17;
inline constexpr UINT TB_GETSTATE = WM_USER + 18;
inline constexpr UINT TB_ADDBITMAP = WM_USER + 19;
inline constexpr UINT TB_DELETEBUTTON = WM_USER + 22;
inline constexpr UINT TB_GETBUTTON = WM_USER + 23;
inline constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
inline constexpr UINT TB_COMMANDTOINDEX = WM_USER + 25;
inline constexpr UINT TB_GETITEMRECT = WM_USER + 29;
inline constexpr UINT TB_BUTTONSTRUCTSIZE = WM_USER + 30;
inline constexpr UINT TB_SETBUTTONSIZE = WM_USER + 31;
inline constexpr UINT TB_SETBITMAPSIZE = WM_USER + 32;
inline constexpr UINT TB_AUTOSIZE = WM_USER + 33;
inline constexpr UINT TB_GETTOOLTIPS = WM_USER + 35;
inline constexpr UINT TB_SETPARENT = WM_USER + 37;
inline constexpr UINT TB_SETCMDID = WM_USER + 42;
inline constexpr UINT TB_CHANGEBITMAP = WM_USER + 43;
inline constexpr UINT TB_GETBITMAP = WM_USER + 44;
inline constexpr UINT TB_SETIMAGELIST = WM_USER + 48;
inline constexpr UINT TB_GETIMAGELIST = WM_USER + 49;
inline constexpr UINT TB_GETRECT = WM_USER + 51;
inline constexpr UINT TB_SETSTYLE = WM_USER + 56;
inline constexpr UINT TB_GETSTYLE = WM_USER + 57;
inline constexpr UINT TB_GETBUTTONSIZE = WM_USER + 58;
inline constexpr UINT TB_SETBUTTONWIDTH = WM_USER + 59;
inline constexpr UINT TB_GETBUTTONINFOW = WM_USER + 63;
inline constexpr UINT TB_SETBUTTONINFOW = WM_USER + 64;
inline constexpr UINT TB_INSERTBUTTONW = WM_USER + 67;
inline constexpr UINT TB_ADDBUTTONSW = WM_USER + 68;
inline constexpr UINT TB_HITTEST = WM_USER + 69;
inline constexpr UINT TB_GETBUTTONTEXTW = WM_USER + 75;
inline constexpr UINT TB_ADDSTRINGW = WM_USER + 77;
// The command bar's tool tips: wParam the number of texts, lParam an array of text pointers, in
// the order of the buttons that are not separators. The bar keeps copies.
inline constexpr UINT TB_SETTOOLTIPS = WM_USER + 81;
inline constexpr UINT TB_INSERTBUTTON = TB_INSERTBUTTONW;
inline constexpr UINT TB_ADDBUTTONS = TB_ADDBUTTONSW;
inline constexpr UINT TB_ADDSTRING = TB_ADDSTRINGW;
inline constexpr UINT TB_GETBUTTONINFO = TB_GETBUTTONINFOW;
inline constexpr UINT TB_SETBUTTONINFO = TB_SETBUTTONINFOW;

inline BOOL CommandBar_AddToolTips(HWND bar, UINT count, LPCWSTR *texts) {
    return static_cast<BOOL>(
        SendMessageW(bar, TB_SETTOOLTIPS, count, reinterpret_cast<LPARAM>(texts)));
}
// The command-bar calls over a tool bar (the shell's menu bar is one).
inline BOOL CommandBar_Show(HWND bar, BOOL show) {
    return ShowWindow(bar, show ? SW_SHOWNA : SW_HIDE);
}
inline int CommandBar_AddBitmap(HWND bar, HINSTANCE instance, int id, int count, int, int) {
    TBADDBITMAP ab{instance, static_cast<UINT_PTR>(id)};
    return static_cast<int>(
        SendMessageW(bar, TB_ADDBITMAP, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&ab)));
}
inline BOOL CommandBar_AddButtons(HWND bar, UINT count, const TBBUTTON *buttons) {
    return static_cast<BOOL>(
        SendMessageW(bar, TB_ADDBUTTONSW, count, reinterpret_cast<LPARAM>(buttons)));
}
inline BOOL CommandBar_InsertButton(HWND bar, int index, const TBBUTTON *button) {
    return static_cast<BOOL>(SendMessageW(bar, TB_INSERTBUTTONW, static_cast<WPARAM>(index),
                                          reinterpret_cast<LPARAM>(button)));
}

inline constexpr UINT TBN_FIRST = 0U - 700U;
inline constexpr UINT TBN_DROPDOWN = TBN_FIRST - 10;
inline constexpr LRESULT TBDDRET_DEFAULT = 0;
inline constexpr LRESULT TBDDRET_NODEFAULT = 1;

struct NMTOOLBARW {
    NMHDR hdr;
    int iItem; // the command
    TBBUTTON tbButton;
    int cchText;
    LPWSTR pszText;
    RECT rcButton; // client coordinates of the tool bar
};

// Creates a tool bar child with buttons and a bitmap of `bitmaps` images.
HWND CreateToolbarEx(HWND parent, DWORD style, UINT id, int bitmaps, HINSTANCE instance,
                     UINT_PTR bitmap_id, const TBBUTTON *buttons, int count, int button_cx,
                     int button_cy, int bitmap_cx, int bitmap_cy, UINT struct_size);

namespace commctrl {
// For tests: the hold time after which a held button shows its tool tip (500 ms).
void set_tooltip_delay(UINT ms);
} // namespace commctrl

// Tool tips
inline constexpr const char16_t *TOOLTIPS_CLASSW = u"tooltips_class32";
inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_TRACK = 0x0020;
inline const LPWSTR LPSTR_TEXTCALLBACKW = reinterpret_cast<LPWSTR>(static_cast<std::intptr_t>(-1));

struct TOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPWSTR lpszText; // a text, MAKEINTRESOURCE(string id) with hinst, or LPSTR_TEXTCALLBACKW
    LPARAM lParam;
};

inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;
inline constexpr UINT TTM_TRACKPOSITION = WM_USER + 18;
inline constexpr UINT TTM_POP = WM_USER + 28;
inline constexpr UINT TTM_GETBUBBLESIZE = WM_USER + 30;
inline constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
inline constexpr UINT TTM_DELTOOLW = WM_USER + 51;
inline constexpr UINT TTM_GETTEXTW = WM_USER + 56;
inline constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;
inline constexpr UINT TTM_ADDTOOL = TTM_ADDTOOLW;
inline constexpr UINT TTM_DELTOOL = TTM_DELTOOLW;
inline constexpr UINT TTM_UPDATETIPTEXT = TTM_UPDATETIPTEXTW;

inline constexpr UINT TTN_FIRST = 0U - 520U;
inline constexpr UINT TTN_GETDISPINFOW = TTN_FIRST - 10;
inline constexpr UINT TTN_NEEDTEXTW = TTN_GETDISPINFOW;

// Asks the tool's window for its text (idFrom = the tool's id, for a tool-bar button its
// command): lpszText, szText or a string id in lpszText with hinst.
struct NMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText;
    char16_t szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

// Trackbar: a channel with an 8 x 16 thumb. The user's changes go to the parent as WM_HSCROLL
// (WM_VSCROLL with TBS_VERT), lParam = the trackbar; the messages move it silently.
inline constexpr const char16_t *TRACKBAR_CLASSW = u"msctls_trackbar32";
inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_NOTICKS = 0x0010;
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;
inline constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
inline constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;
inline constexpr UINT TBM_SETPAGESIZE = WM_USER + 21;
inline constexpr UINT TBM_GETPAGESIZE = WM_USER + 22;
inline constexpr UINT TBM_SETLINESIZE = WM_USER + 23;
inline constexpr UINT TBM_GETLINESIZE = WM_USER + 24;
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_LINEDOWN = 1;
inline constexpr WORD TB_PAGEUP = 2;
inline constexpr WORD TB_PAGEDOWN = 3;
inline constexpr WORD TB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_TOP = 6;
inline constexpr WORD TB_BOTTOM = 7;
inline constexpr WORD TB_ENDTRACK = 8;

// Progress bar: a framed bar filled from the left in the highlight colour (always smooth:
// PBS_SMOOTH is accepted and changes nothing).
inline constexpr const char16_t *PROGRESS_CLASSW = u"msctls_progress32";
inline constexpr DWORD PBS_SMOOTH = 0x01;
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
struct PBRANGE {
    int iLow;
    int iHigh;
};

// Tab control: a 22-px row of tabs at the top (or the bottom with TCS_BOTTOM); tabs that do not
// fit scroll by two arrows at the row's end. A tap on a tab asks the parent with TCN_SELCHANGING
// (non-zero refuses) and then tells it TCN_SELCHANGE; TCM_SETCURSEL notifies nobody.
inline constexpr const char16_t *WC_TABCONTROLW = u"SysTabControl32";
inline constexpr DWORD TCS_BOTTOM = 0x0002;
inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_IMAGE = 0x0002;
inline constexpr UINT TCIF_PARAM = 0x0008;
struct TCITEMW {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
using TCITEM = TCITEMW;
inline constexpr UINT TCHT_NOWHERE = 0x0001;
inline constexpr UINT TCHT_ONITEM = 0x0006;
struct TCHITTESTINFO {
    POINT pt;
    UINT flags;
};
inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;
inline constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
inline constexpr UINT TCM_GETITEMRECT = TCM_FIRST + 10;
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
inline constexpr UINT TCM_HITTEST = TCM_FIRST + 13;
inline constexpr UINT TCM_ADJUSTRECT = TCM_FIRST + 40;
inline constexpr UINT TCM_GETITEMW = TCM_FIRST + 60;
inline constexpr UINT TCM_SETITEMW = TCM_FIRST + 61;
inline constexpr UINT TCM_INSERTITEMW = TCM_FIRST + 62;
inline constexpr UINT TCM_GETITEM = TCM_GETITEMW;
inline constexpr UINT TCM_SETITEM = TCM_SETITEMW;
inline constexpr UINT TCM_INSERTITEM = TCM_INSERTITEMW;
inline constexpr UINT TCN_FIRST = 0U - 550U;
inline constexpr UINT TCN_SELCHANGE = TCN_FIRST - 1;
inline constexpr UINT TCN_SELCHANGING = TCN_FIRST - 2;
inline constexpr int kTabRowHeight = 22;

namespace commctrl {
// The tool bar's window procedure, for window classes built on the tool bar (the shell's menu
// bar); their windows keep the tool bar's record in their first extra word.
LRESULT toolbar_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
} // namespace commctrl

// The list view's, the month calendar's and the date-time picker's declarations, which the
// callers of this header see as well.
#include "commctrl/datetime.h"
#include "commctrl/listview.h"
