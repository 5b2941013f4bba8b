/*
 * Stateless helpers that work on the window, menu or text handed to them. The map helpers belong
 * together: info_map_over puts a map in the place of a control, info_map_bottom_margin measures
 * the room below it, and info_fit_map uses that margin to follow a changed layout.
 */
#include "InfoScreens.h"

#include "FeatureScreenBar.h"
#include "STFullScreen.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "commctrl/commctrl.h"
#include "shell/aygshell.h"

bool info_empty_command_bar(HWND dialog) {
    SHMENUBARINFO mb{sizeof mb, dialog, SHCMBF_EMPTYBAR, 0, nullptr, 0, 0, nullptr, 0};
    return SHCreateMenuBar(&mb) != FALSE;
}

void info_insert_menu_button(HWND bar, HMENU popup) {
    if (bar == nullptr)
        return;
    feature_bar_menu(bar, 0, FEATURE_TXT_MENU, popup);
}

void info_relabel_menu_item(HMENU menu, UINT id, std::uint16_t text) {
    WCHAR *w = cdp_ansi_to_wide(txt_get(text));
    ModifyMenuW(menu, id, MF_BYCOMMAND | MF_STRING, id, w);
    // The menu keeps its own copy of the string, so the buffer can go at once.
    delete[] w;
    EnableMenuItem(menu, id, MF_BYCOMMAND | MF_ENABLED);
}

std::unique_ptr<CDP_MapField> info_map_over(CWnd *dialog, int control, const char *file, int line) {
    CRect r;
    if (CWnd *c = dialog->GetDlgItem(control)) {
        c->GetWindowRect(&r);
        dialog->ScreenToClient(&r);
        c->ShowWindow(SW_HIDE);
    }
    // The map's id is the control's plus 1000, such as 2007 for 1007, because the hidden control
    // keeps its own.
    auto map = std::make_unique<CDP_MapField>(2, true, true, false, false, false);
    map->AttachAfterSetup();
    if (!map->Create(CDP_MapField::ClassName(), u"CDP_MAP_FIELD", WS_CHILD | WS_VISIBLE, r, dialog,
                     static_cast<UINT>(control + 1000)))
        tsk_assert_fail(file, line);
    return map;
}

int info_map_bottom_margin(CWnd *dialog, UINT template_id, CWnd *map) {
    const gwe::res::DialogTemplate *t = gwe::res::find_dialog(nullptr, template_id);
    if (t == nullptr || map == nullptr)
        return 0;
    // MapDialogRect turns dialog units into pixels: at 14 pixels per 8 units, 168 becomes 294, and
    // a map ending at 280 has a margin of 14.
    RECT bottom{0, 0, 0, t->rect.bottom};
    MapDialogRect(dialog->m_hWnd, &bottom);
    CRect control;
    map->GetWindowRect(&control);
    dialog->ScreenToClient(&control);
    return bottom.bottom - control.bottom;
}

void info_fit_map(CSTFullScreenDialogLite *dialog, CWnd *map, int bottom_margin) {
    RECT area;
    dialog->GetLayoutRect(&area);
    CRect r;
    map->GetWindowRect(&r);
    dialog->ScreenToClient(&r);
    r.bottom = area.bottom - bottom_margin;
    // A hidden map is not moved, so its top survives for the next fit.
    if (r.bottom - r.top < 1) {
        map->ShowWindow(SW_HIDE);
    } else {
        map->MoveWindow(&r, TRUE);
        map->ShowWindow(SW_SHOW);
    }
}

std::string info_trimmed(const std::string &text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // For "  a b " the bounds are 2 and 4, giving 3 characters. Inner spaces stay.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
