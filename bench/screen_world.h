// What the headless screen benchmarks start: the program's fonts, resources and common controls,
// and a 240 x 320 main window that the screens take their size from.
#pragma once

#include "Tessel.h"

#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"

#include "commctrl/commctrl.h"

namespace tessel::bench {

inline void open_screens(CWinApp &app, CWnd &main) {
    gfx_init();
    fnt_init();
    cdp_font_table_init();
    app_register_resources();
    InitCommonControls();
    main.CreateEx(0, AfxRegisterWndClass(0), u"main", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320,
                  nullptr, nullptr);
    app.m_pMainWnd = &main;
    cdp_set_main_wnd(main.m_hWnd);
}

} // namespace tessel::bench
