// The shell: the task bar at the top of the screen, full-screen states per window, the
// dialogs' Done button, the input panel's state and rectangles, and tap-and-hold gestures.
//
// The task bar (y 0-26) shows an inert Start icon, the foreground window's title and, when that
// window has WS_EX_CAPTIONOKBTN and no caption of its own, an "ok" that posts WM_COMMAND(IDOK)
// to it. SHFullScreen states are kept per window and applied while the window is in front. The
// input panel is docked at (0,214)-(240,294); every change of its state sends
// WM_SETTINGCHANGE(SPI_SETSIPINFO) to the top-level windows. "aygshell.dll" is in the library
// table; its ordinal 69 (window, show) puts "ok" into the window's caption or the task bar.
#pragma once

#include "gwe/dialog.h"
#include "gwe/window.h"

#include <cstdint>
#include <string>
#include <vector>

// SHFullScreen
inline constexpr DWORD SHFS_SHOWTASKBAR = 0x0001;
inline constexpr DWORD SHFS_HIDETASKBAR = 0x0002;
inline constexpr DWORD SHFS_SHOWSIPBUTTON = 0x0004;
inline constexpr DWORD SHFS_HIDESIPBUTTON = 0x0008;
inline constexpr DWORD SHFS_SHOWSTARTICON = 0x0010;
inline constexpr DWORD SHFS_HIDESTARTICON = 0x0020;
BOOL SHFullScreen(HWND hwnd, DWORD state);

// SHInitDialog
inline constexpr DWORD SHIDIM_FLAGS = 0x0001;
inline constexpr DWORD SHIDIF_DONEBUTTON = 0x0001;
inline constexpr DWORD SHIDIF_SIZEDLG = 0x0002;
inline constexpr DWORD SHIDIF_SIZEDLGFULLSCREEN = 0x0004;
inline constexpr DWORD SHIDIF_SIPDOWN = 0x0008;
inline constexpr DWORD SHIDIF_FULLSCREENNOMENUBAR = 0x0010;
inline constexpr DWORD SHIDIF_EMPTYMENU = 0x0020;
struct SHINITDLGINFO {
    DWORD dwMask;
    HWND hDlg;
    DWORD dwFlags;
};
BOOL SHInitDialog(SHINITDLGINFO *info);

// SHDoneButton
inline constexpr DWORD SHDB_SHOW = 0x0001;
inline constexpr DWORD SHDB_HIDE = 0x0002;
BOOL SHDoneButton(HWND hwnd, DWORD state);

// The input panel
inline constexpr DWORD SIPF_OFF = 0x0000;
inline constexpr DWORD SIPF_ON = 0x0001;
inline constexpr DWORD SIPF_DOCKED = 0x0002;
inline constexpr DWORD SIPF_LOCKED = 0x0004;
struct SIPINFO {
    DWORD cbSize;
    DWORD fdwFlags;
    RECT rcVisibleDesktop;
    RECT rcSipRect;
    DWORD dwImDataSize;
    void *pvImData;
};
BOOL SipGetInfo(SIPINFO *info);
BOOL SipSetInfo(SIPINFO *info);
BOOL SipShowIM(DWORD flags);
enum SIPSTATE { SIP_UP = 0, SIP_DOWN, SIP_FORCEDOWN, SIP_UNCHANGED, SIP_INPUTDIALOG };
BOOL SHSipPreference(HWND hwnd, SIPSTATE state);

// Tap-and-hold
inline constexpr DWORD SHRG_RETURNCMD = 0x0001;
inline constexpr DWORD SHRG_NOTIFYPARENT = 0x0002;
inline constexpr DWORD SHRG_LONGDELAY = 0x0008;
inline constexpr DWORD SHRG_NOANIMATION = 0x0010;
inline constexpr UINT GN_CONTEXTMENU = 1000;
struct SHRGINFO {
    DWORD cbSize;
    HWND hwndClient;
    POINT ptDown;
    DWORD dwFlags;
};
struct NMRGINFO {
    NMHDR hdr;
    POINT ptAction;
    DWORD dwItemSpec;
};
// Waits while the pen stays down: a hold gives GN_CONTEXTMENU (without SHRG_RETURNCMD, what
// the WM_NOTIFY it sends answers); a pen-up or a move beyond the tolerance gives 0 and stays
// queued, so that the window still gets it.
DWORD SHRecognizeGesture(SHRGINFO *info);

// The menu bar (y 294-320): a top-level bar owned by its parent and shown while the parent is
// active, whatever style it was asked for. Its buttons come from a menu-bar record: images of
// 18 x 18 on 25 x 24 buttons, or texts as wide as the text plus 8; a button with a submenu
// drops it down (upwards) for the owner, any other posts its command to the owner. The
// input-panel button sits at the right unless SHCMBF_HIDESIPBUTTON.
inline constexpr DWORD SHCMBF_EMPTYBAR = 0x0001;
inline constexpr DWORD SHCMBF_HIDDEN = 0x0002;
inline constexpr DWORD SHCMBF_HIDESIPBUTTON = 0x0004;
inline constexpr DWORD SHCMBF_COLORBK = 0x0008;
inline constexpr DWORD SHCMBF_HMENU = 0x0010;
struct SHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;
    COLORREF clrBk;
};
BOOL SHCreateMenuBar(SHMENUBARINFO *info);

namespace shell {

// The buttons of a menu bar as it shows them, on the screen; for tests.
struct BarButton {
    int command;
    std::u16string text;
    RECT rect;
};
std::vector<BarButton> menu_bar_buttons(HWND bar);

// Starts the shell's windows (the task bar) on the calling thread, which runs their messages.
void start();
// Ends them (on the thread that started them) and puts the input panel down.
void stop();
HWND taskbar();

struct FullScreenState {
    bool taskbar_hidden = false;
    bool sip_button_hidden = false;
    bool start_icon_hidden = false;
};
// What SHFullScreen set for a window (all shown when it set nothing).
FullScreenState state(HWND hwnd);
// What the screen shows now: the state of the foreground window.
FullScreenState applied();

// The screen points a user taps on the input panel's keyboard to type `c` from the page and
// shift it shows now (a page key, Shift, then the key); empty when no key types it. Call it on
// the thread that runs the keyboard; for tests.
std::vector<POINT> keyboard_taps(char16_t c);

// The hold time (500 ms; SHRG_LONGDELAY doubles it) and the tolerance (5 px) of gestures.
void set_gesture_timing(std::uint64_t hold_ms, int tolerance);

} // namespace shell
