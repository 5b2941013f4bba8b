// Menus: the documented create, load, append, insert, modify, remove, enable, check and query
// calls, and pop-up menus tracked in the one nested loop.
//
// TrackPopupMenu(Ex) sends WM_INITMENUPOPUP to the owner for the menu and again for each
// submenu it opens (unless TPM_NONOTIFY), aligns the menu at the point, keeps it on the screen
// and flips it to the other side of the point when there is no room. An item is chosen by a
// pen-down and a pen-up on it; the pen-up of the press that opened the menu is ignored, so a
// tap-and-hold never chooses. The choice is posted as WM_COMMAND(id, 0) to the owner once the
// menu has closed (a dead owner drops it), or returned with TPM_RETURNCMD. A tap outside the
// menu cancels it and goes nowhere else.
#pragma once

#include "gwe/res.h"
#include "gwe/window.h"

#include <string_view>
#include <vector>

inline constexpr UINT MF_INSERT = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_BYPOSITION = 0x0400;

inline constexpr UINT MFT_STRING = 0x0000;
inline constexpr UINT MFT_RADIOCHECK = 0x0200;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
inline constexpr UINT MFS_ENABLED = 0x0000;
inline constexpr UINT MFS_UNCHECKED = 0x0000;
inline constexpr UINT MFS_GRAYED = 0x0003;
inline constexpr UINT MFS_DISABLED = MFS_GRAYED;
inline constexpr UINT MFS_CHECKED = 0x0008;
inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_TYPE = 0x0010;
inline constexpr UINT MIIM_DATA = 0x0020;

inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_HORIZONTAL = 0x0000;
inline constexpr UINT TPM_VERTICAL = 0x0040;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
};

// The rectangle a pop-up menu must avoid (TrackPopupMenuEx).
struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its submenus.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
// With MF_POPUP, `id` is the submenu, which the menu then owns.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
// Takes an item out; its submenu stays alive.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// Takes an item out and destroys its submenu.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
// The item's previous MF_GRAYED/MF_DISABLED state, or -1 when there is no such item.
DWORD EnableMenuItem(HMENU menu, UINT item, UINT enable);
// The previous MF_CHECKED state, or -1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// -1 for a submenu or a missing item.
UINT GetMenuItemID(HMENU menu, int position);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, MENUITEMINFOW *info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, const MENUITEMINFOW *info);
BOOL DrawMenuBar(HWND hwnd);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT *ignored);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS *params);

namespace gwe {

// Where the item with this text (as written, '&' included) shows in an open pop-up menu, on the
// screen; false when no open menu has it. For tests and tools.
bool find_menu_item(std::u16string_view text, RECT *screen_rect);
// The open pop-up menus of the process, outermost first.
std::vector<HWND> open_menus();

} // namespace gwe
