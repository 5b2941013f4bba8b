/*
 * Wraps the shell's menu bar and shows the submenus of an inserted menu as text buttons. Create
 * goes straight to cmdbar_create_menubar, and cmdbar_insert_menu needs the window made there.
 * Inserted menus stay in m_menus until cmdbar_free_owned destroys them, on a reset or in the
 * destructor, so a menu object handed out earlier is dead after either. A reset leaves the bar
 * without menus, and the caller has to insert them again.
 */
#include "MyCeCommandBar.h"

#include <string>

CMyCeCommandBar::CMyCeCommandBar() = default;

CMyCeCommandBar::~CMyCeCommandBar() {
    cmdbar_free_owned();
    if (m_hWnd) {
        // The frame's handle is cleared before the window goes, and only when it is this bar's, so
        // the frame is not left with a dead handle and another bar's stays.
        if (auto *frame = dynamic_cast<CFrameWnd *>(m_pDockSite);
            frame && frame->m_hWndMenuBar == m_hWnd)
            frame->m_hWndMenuBar = nullptr;
        DestroyWindow();
    }
}

CSize CMyCeCommandBar::CalcFixedLayout(BOOL, BOOL) {
    return CSize(0, 0);
}

CSize CMyCeCommandBar::CalcDynamicLayout(int, DWORD) {
    return CSize(0, 0);
}

BOOL CMyCeCommandBar::Create(CWnd *parent, DWORD, UINT) {
    return cmdbar_create_menubar(parent);
}

BOOL CMyCeCommandBar::cmdbar_create_menubar(CWnd *parent) {
    if (!CreateMenuBar(parent, SHCMBF_HIDESIPBUTTON, CMDBAR_MENUBAR_ID) || !m_hWnd)
        return FALSE;
    CToolBarCtrl &bar = GetToolBarCtrl();
    // keep_first_button has to be set before Create or a reset to have an effect here.
    if (!keep_first_button && bar.GetButtonCount() > 0)
        bar.DeleteButton(0);
    m_button_count = bar.GetButtonCount();
    return TRUE;
}

void CMyCeCommandBar::cmdbar_reset() {
    CWnd *parent = m_pDockSite;
    // The parent has to be found while the window still exists, as its owner is the fallback.
    if (!parent && m_hWnd)
        parent = CWnd::FromHandle(::GetWindow(m_hWnd, GW_OWNER));
    const DWORD bar_style = GetBarStyle();
    if (m_hWnd) {
        ShowWindow(SW_HIDE);
        CToolBarCtrl &bar = GetToolBarCtrl();
        // Buttons carry submenu handles in dwData, so they go before cmdbar_free_owned destroys
        // those menus.
        while (bar.GetButtonCount() > 0)
            bar.DeleteButton(0);
    }
    cmdbar_free_owned();
    if (m_hWnd) {
        if (auto *frame = dynamic_cast<CFrameWnd *>(m_pDockSite)) {
            if (frame->m_hWndMenuBar == m_hWnd)
                frame->m_hWndMenuBar = nullptr;
            frame->RemoveControlBar(this);
        }
        DestroyWindow();
    }
    m_pDockSite = nullptr;
    m_next_menu_command = CMDBAR_MENU_COMMAND;
    cmdbar_create_menubar(parent);
    SetBarStyle(bar_style);
    if (auto *frame = dynamic_cast<CFrameWnd *>(parent))
        frame->DelayRecalcLayout();
}

CMenu *CMyCeCommandBar::cmdbar_insert_menu(HMENU menu, int position) {
    // On this null return the menu was not taken and still belongs to the caller.
    if (!m_hWnd || !menu)
        return nullptr;
    CToolBarCtrl &bar = GetToolBarCtrl();
    if (position == bar.GetButtonCount())
        position = 65535;
    // Ends at the first item without a submenu. Three submenus inserted at position 0 land at 0, 1
    // and 2, in menu order.
    for (int i = 0;; ++i) {
        const HMENU sub = GetSubMenu(menu, i);
        if (!sub)
            break;
        WCHAR text[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_TYPE;
        info.dwTypeData = text;
        info.cch = 255;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        std::u16string label;
        for (const WCHAR *p = text; *p; ++p)
            if (*p != u'&')
                label += *p;
        TBBUTTON b{};
        b.iBitmap = I_IMAGENONE;
        b.idCommand = CMDBAR_MENU_COMMAND;
        b.fsState = TBSTATE_ENABLED;
        b.fsStyle = 0x98;
        b.dwData = reinterpret_cast<DWORD_PTR>(sub);
        b.iString = reinterpret_cast<INT_PTR>(label.c_str());
        bar.InsertButton(position == 65535 ? -1 : position, &b);
        if (position != 65535)
            ++position;
        cmdbar_strip_menu_text(sub);
    }
    m_button_count = bar.GetButtonCount();
    auto object = std::make_unique<CMenu>();
    object->Attach(menu);
    CMenu *out = object.get();
    m_menus.push_back(std::move(object));
    if (auto *frame = dynamic_cast<CFrameWnd *>(m_pDockSite))
        frame->DelayRecalcLayout();
    return out;
}

// Cleans one level only; deeper submenus keep their text. An item loses its ampersands and
// everything from the tab on, so "&Zoom In", a tab and "Ctrl+I" become "Zoom In".
void CMyCeCommandBar::cmdbar_strip_menu_text(HMENU menu) {
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_TYPE | MIIM_SUBMENU;
        WCHAR text[256] = {};
        info.dwTypeData = text;
        info.cch = 255;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info))
            break;
        if (info.fType & MF_SEPARATOR)
            continue;
        std::u16string clean;
        for (const WCHAR *p = text; *p && *p != u'\t'; ++p)
            if (*p != u'&')
                clean += *p;
        if (clean != text) {
            MENUITEMINFOW set{};
            set.cbSize = sizeof set;
            set.fMask = MIIM_TYPE;
            set.fType = MFT_STRING;
            set.dwTypeData = clean.data();
            SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &set);
        }
    }
}

void CMyCeCommandBar::cmdbar_free_owned() {
    for (auto &menu : m_menus) {
        menu->DestroyMenu();
    }
    m_menus.clear();
    for (auto &w : m_objects)
        if (w->m_hWnd)
            w->DestroyWindow();
    m_objects.clear();
}
