/*
 * Puts labelled buttons into command bars and labelled items into menus, with the labels looked up
 * by text id and widened through feature_wide. Both kinds of button pass through one helper that
 * fills a TBBUTTON and sends TB_INSERTBUTTON.
 */
#include "FeatureScreenBar.h"

#include "CDP/CDP_intf.h"

#include "commctrl/commctrl.h"
#include "gwe/menu.h"

#include <memory>

namespace {

// The shell's menu button: it drops its menu down.
constexpr UINT kMenuButton = 0xF000;
constexpr BYTE kMenuStyle = 0x98;

void insert(HWND bar, int index, UINT command, txt_id text, bool enabled, DWORD_PTR menu,
            BYTE style) {
    // iString below points into this string, so it has to live until SendMessageW returns.
    const std::u16string label = feature_wide(txt_get(text));
    TBBUTTON b{};
    b.iBitmap = I_IMAGENONE;
    b.idCommand = static_cast<int>(command);
    b.fsState = enabled ? TBSTATE_ENABLED : 0;
    b.fsStyle = style;
    b.dwData = menu;
    b.iString = reinterpret_cast<INT_PTR>(label.c_str());
    ::SendMessageW(bar, TB_INSERTBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&b));
}

} // namespace

std::u16string feature_wide(const char *text) {
    // A null text is treated as an empty one. The unique_ptr owns the converted buffer and frees
    // it once the copy is made.
    const std::unique_ptr<WCHAR[]> w(cdp_ansi_to_wide(text ? text : ""));
    return std::u16string(w.get());
}

void feature_bar_button(HWND bar, int index, UINT command, txt_id text, bool enabled) {
    insert(bar, index, command, text, enabled, 0, TBSTYLE_AUTOSIZE);
}

void feature_bar_menu(HWND bar, int index, txt_id text, HMENU menu) {
    insert(bar, index, kMenuButton, text, true, reinterpret_cast<DWORD_PTR>(menu), kMenuStyle);
}

void feature_menu_item(HMENU menu, UINT command, txt_id text, bool enabled) {
    ::AppendMenuW(menu, MF_STRING | (enabled ? 0 : MF_GRAYED), command,
                  feature_wide(txt_get(text)).c_str());
}
