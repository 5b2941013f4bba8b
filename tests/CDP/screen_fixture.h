// The details screens on a headless device: the map manager running over no maps, a main window
// that gives the screens the screen's size, a scripted feature-attribute source, and a screen
// run modally on the UI thread.
#pragma once

#include "STFullScreen.h"
#include "Tessel.h"

#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "SYS/sys.h"
#include "UTL/utl.h"

#include "support/engine/engine.h"
#include "support/featureattrs/feature_attrs.h"
#include "support/golden.h"
#include "support/settings/settings.h"
#include "support/standin/navigation.h"
#include "support/ui/ui.h"
#include "support/wait_until.h"

#include "ce/library.h"
#include "gwe/menu.h"
#include "gwe/window.h"
#include "shell/phone.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace screentest {

inline constexpr utl_pos_sc kMonaco = {872158000, 88740000};

template <class Dialog> class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        sys_set_init();
        settings_ = std::make_unique<tessel::test::Settings>();
        // The map pointer on a feature asks the map database about it.
        mdb_init_glbl();
        gfx_init();
        fnt_init();
        cdp_font_table_init();
        mpm_init();
        mpm_start();
        nav_.set_fix(tessel::test::standin::off_road(kMonaco, 0.0));
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        ASSERT_TRUE(tessel::test::wait_until([] { return mpm_main_ready() && mpm_main_idle(); }));
        app_register_resources();
        // The screens take the screen's size from the main window.
        ui_.call([this] {
            main_ = std::make_unique<CWnd>();
            main_->CreateEx(0, AfxRegisterWndClass(0), u"main", WS_POPUP | WS_VISIBLE, 0, 0, 240,
                            320, nullptr, nullptr);
            app_.m_pMainWnd = main_.get();
            cdp_set_main_wnd(main_->m_hWnd);
        });
    }
    void TearDown() override {
        // A screen a failed test left open ends before it goes.
        if (dlg_ && !ui_.finished()) {
            ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
            ui_.settle();
        }
        ui_.call([this] {
            dlg_.reset();
            cdp_set_main_wnd(nullptr);
            app_.m_pMainWnd = nullptr;
            main_->DestroyWindow();
            main_.reset();
        });
        // The phone double goes with the test; the library stays known without its call.
        ce::register_library_entry(PHONE_LIBRARY, "PhoneMakeCall", 0, nullptr);
        ui_.settle();
        mpm_stop();
        gfx_term();
        settings_.reset();
    }

    // Runs the screen modally on the UI thread and waits until it is laid out.
    void open(std::unique_ptr<Dialog> dlg) {
        dlg_ = std::move(dlg);
        result_ = kOpen;
        ui_.run([this] { result_ = static_cast<int>(dlg_->DoModal()); });
        ui_.settle();
        ASSERT_TRUE(tessel::test::wait_until([] { return mpm_main_idle(); }));
        ui_.settle();
    }
    void close() {
        ui_.call([this] { dlg_.reset(); });
    }
    // The screen once its map is drawn: the clock moves in small steps until the screen stays
    // the same with the map manager idle.
    host::Image drawn_screen() {
        host::Image last;
        for (int i = 0; i < 30; ++i) {
            EXPECT_TRUE(tessel::test::wait_until([] { return mpm_main_idle(); }));
            ui_.advance(100);
            host::Image now = ui_.screen();
            if (i > 2 && now == last && mpm_main_idle())
                break;
            last = std::move(now);
        }
        return last;
    }
    void command(UINT id) {
        ui_.call([&] { dlg_->SendMessage(WM_COMMAND, id, 0); });
        ui_.settle();
    }
    // The items of a menu: command and whether it is enabled.
    std::vector<std::pair<UINT, bool>> menu_items(HMENU menu) {
        std::vector<std::pair<UINT, bool>> out;
        ui_.call([&] {
            const int n = ::GetMenuItemCount(menu);
            for (int i = 0; i < n; ++i) {
                MENUITEMINFOW info{};
                info.cbSize = sizeof info;
                info.fMask = MIIM_STATE;
                ::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
                out.emplace_back(::GetMenuItemID(menu, i), (info.fState & MFS_GRAYED) == 0);
            }
        });
        return out;
    }

    static constexpr int kOpen = -100;
    tessel::test::Ui ui_;
    tessel::test::standin::Navigation nav_;
    std::unique_ptr<tessel::test::Settings> settings_;
    tessel::test::EngineStart engine_;
    CWinApp app_;
    std::unique_ptr<CWnd> main_;
    tessel::test::ScriptedFeatureAttrs attrs_;
    std::unique_ptr<Dialog> dlg_;
    int result_ = kOpen;
};

} // namespace screentest
