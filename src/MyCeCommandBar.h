// The program's command bar: the shell's menu bar of a window, with menus shown as drop-down
// text buttons. It owns the menus inserted into it and the windows placed in its separators.
#pragma once

#include "mfc/afxext.h"

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr UINT CMDBAR_MENUBAR_ID = 28700;
inline constexpr UINT CMDBAR_MENU_COMMAND = 0xF000;

class CMyCeCommandBar : public CCeCommandBar {
public:
    CMyCeCommandBar();
    ~CMyCeCommandBar() override;

    // The shell's menu bar takes no room in the frame's layout.
    CSize CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
    CSize CalcDynamicLayout(int length, DWORD mode) override;
    // Ignores style and id: cmdbar_create_menubar(parent).
    BOOL Create(CWnd *parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP,
                UINT id = AFX_IDW_TOOLBAR) override;
    virtual BOOL cmdbar_create_menubar(CWnd *parent);
    // Takes the bar down and makes it anew, empty, for the same parent.
    void cmdbar_reset();
    // One drop-down button per submenu of `menu` at `position` (65535 or the button count:
    // appended); the bar takes the menu and answers its menu object.
    CMenu *cmdbar_insert_menu(HMENU menu, int position);
    static void cmdbar_strip_menu_text(HMENU menu);
    void cmdbar_free_owned();

    std::uint32_t keep_first_button = 0;

private:
    std::vector<std::unique_ptr<CWnd>> m_objects;
    std::vector<std::unique_ptr<CMenu>> m_menus;
    std::uint16_t m_next_menu_command = CMDBAR_MENU_COMMAND;
    int m_button_count = 0;
};
