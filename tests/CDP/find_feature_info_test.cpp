// The details screen of a found place, on a headless device with the map manager running: its
// commands and end codes, the menu by select mode and object type, the telephone link and the
// information panel, and dialling through a phone double.

#include "FindFeatureInfoDlg.h"
#include "Tessel.h"

#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "UTL/utl.h"

#include "support/engine/engine.h"
#include "support/featureattrs/feature_attrs.h"
#include "support/settings/settings.h"
#include "support/standin/navigation.h"
#include "support/ui/ui.h"
#include "support/wait_until.h"

#include "ce/library.h"
#include "commctrl/commctrl.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace sd = tessel::test::standin;
using tessel::test::feature_key;
using tessel::test::wait_until;
using Attrs = tessel::test::ScriptedFeatureAttrs;

constexpr utl_pos_sc kMonaco = {872158000, 88740000};

std::vector<std::u16string> g_dialled;
LONG dial_double(PHONEMAKECALLINFO *info) {
    g_dialled.push_back(std::u16string(info->pszDestAddress) + u"|" + info->pszCalledParty + u"|" +
                        (info->dwFlags == PMCF_PROMPTBEFORECALLING ? u"ask" : u"?"));
    return 0;
}

class FindFeatureInfo : public ::testing::Test {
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
        nav_.set_fix(sd::off_road(kMonaco, 0.0));
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        ASSERT_TRUE(wait_until([] { return mpm_main_ready() && mpm_main_idle(); }));
        app_register_resources();
        g_dialled.clear();
        // The screens take the screen's size from the main window.
        ui_.call([this] {
            main_ = std::make_unique<CWnd>();
            main_->CreateEx(0, AfxRegisterWndClass(0), u"main", WS_POPUP | WS_VISIBLE, 0, 0, 240,
                            320, nullptr, nullptr);
            app_.m_pMainWnd = main_.get();
            cdp_set_main_wnd(main_->m_hWnd);
        });

        attrs_.set_line(cafe_, 9, 0, "Cafe & Bar");
        attrs_.set_line(cafe_, 18, 0, "Place du Casino");
        attrs_.set_line(cafe_, 20, 0, "+377 98 06 76 76");
        attrs_.set_line(museum_, 9, 0, "Musee Oceanographique");
        attrs_.set_line(museum_, 18, 0, "Avenue Saint-Martin");
    }
    void TearDown() override {
        ce::register_library_entry(PHONE_LIBRARY, "PhoneMakeCall", 0, nullptr);
        ui_.call([this] {
            dlg_.reset();
            cdp_set_main_wnd(nullptr);
            app_.m_pMainWnd = nullptr;
            main_->DestroyWindow();
            main_.reset();
        });
        ui_.settle();
        mpm_stop();
        gfx_term();
        settings_.reset();
    }

    // Opens the screen modally on the UI thread and waits until it is laid out.
    void open(std::unique_ptr<CFindFeatureInfoDlg> dlg) {
        dlg_ = std::move(dlg);
        result_ = -100;
        ui_.run([this] { result_ = static_cast<int>(dlg_->DoModal()); });
        ui_.settle();
        ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
        ui_.settle();
    }
    void command(UINT id) {
        ui_.call([&] { dlg_->SendMessage(WM_COMMAND, id, 0); });
        ui_.settle();
    }
    std::vector<std::pair<UINT, bool>> popup_items() {
        std::vector<std::pair<UINT, bool>> out;
        ui_.call([&] {
            const int n = ::GetMenuItemCount(dlg_->Popup());
            for (int i = 0; i < n; ++i) {
                const UINT id = ::GetMenuItemID(dlg_->Popup(), i);
                MENUITEMINFOW info{};
                info.cbSize = sizeof info;
                info.fMask = MIIM_STATE;
                ::GetMenuItemInfoW(dlg_->Popup(), static_cast<UINT>(i), TRUE, &info);
                out.emplace_back(id, (info.fState & MFS_GRAYED) == 0);
            }
        });
        return out;
    }

    tessel::test::Ui ui_;
    sd::Navigation nav_;
    std::unique_ptr<tessel::test::Settings> settings_;
    tessel::test::EngineStart engine_;
    CWinApp app_;
    std::unique_ptr<CWnd> main_;
    Attrs attrs_;
    const mdb_obj_key cafe_ = feature_key(11, 20);
    const mdb_obj_key museum_ = feature_key(12, 2);
    std::unique_ptr<CFindFeatureInfoDlg> dlg_;
    int result_ = -100;
};

TEST_F(FindFeatureInfo, CommandsEndTheScreenWithTheirCodes) {
    const struct Case {
        const char *what;
        std::uint32_t select;
        UINT command;
        int result; // -100: still open
    } cases[] = {
        {"route", 0, FEATURE_CMD_ROUTE, FEATURE_CMD_ROUTE},
        {"show on map", 0, FEATURE_CMD_SHOW_ON_MAP, FEATURE_CMD_SHOW_ON_MAP},
        {"select", 1, FEATURE_CMD_ROUTE, FEATURE_CMD_ROUTE},
        {"no show on map in select mode", 1, FEATURE_CMD_SHOW_ON_MAP, -100},
        {"save as waypoint is not there yet", 0, FEATURE_CMD_SAVE_WAYPOINT, -100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(std::make_unique<CFindFeatureInfoDlg>(museum_, kMonaco, c.select, nullptr));
        command(c.command);
        EXPECT_EQ(result_, c.result);
        EXPECT_EQ(ui_.finished(), c.result != -100);
        if (!ui_.finished()) {
            command(FEATURE_CMD_ROUTE);
            ASSERT_TRUE(ui_.finished());
        }
        ui_.call([this] { dlg_.reset(); });
    }
}

TEST_F(FindFeatureInfo, TheMenuFollowsSelectModeAndObjectType) {
    open(std::make_unique<CFindFeatureInfoDlg>(museum_, kMonaco, 0, nullptr));
    using Items = std::vector<std::pair<UINT, bool>>;
    EXPECT_EQ(popup_items(), (Items{{FEATURE_CMD_ROUTE, true},
                                    {FEATURE_CMD_SHOW_ON_MAP, true},
                                    {FEATURE_CMD_SAVE_WAYPOINT, false},
                                    {FEATURE_CMD_ADD_CONTACT, false}}));
    command(FEATURE_CMD_ROUTE);
    ui_.call([this] { dlg_.reset(); });

    // Select mode, a city: no route, no map, no contacts.
    open(std::make_unique<CFindFeatureInfoDlg>(feature_key(13, 4), kMonaco, 1, nullptr));
    EXPECT_EQ(popup_items(), (Items{{FEATURE_CMD_SAVE_WAYPOINT, false}}));
    command(FEATURE_CMD_ROUTE);
    ui_.call([this] { dlg_.reset(); });
}

TEST_F(FindFeatureInfo, APlaceWithANumberShowsItsAddressAndTheNumberAsText) {
    open(std::make_unique<CFindFeatureInfoDlg>(cafe_, kMonaco, 0, nullptr));
    ui_.call([this] {
        EXPECT_FALSE(dlg_->IsPhoneAvailable());
        EXPECT_FALSE(dlg_->Details().IsHidden());
        EXPECT_FALSE(dlg_->Link().IsHidden());
        EXPECT_EQ(dlg_->Details().Text(), "Cafe && Bar\nPlace du Casino ");
        EXPECT_STREQ(dlg_->Link().GetValueText(), "+377 98 06 76 76");
        EXPECT_FALSE(::IsWindowVisible(dlg_->InfoPanel()->GetSafeHwnd()));
        // The map over three fifths of the layout, the details right under it.
        RECT area{}, map{}, details{};
        dlg_->GetLayoutRect(&area);
        dlg_->GetMapField()->GetWindowRect(&map);
        dlg_->ScreenToClient(&map);
        dlg_->Details().GetWindowRect(&details);
        dlg_->ScreenToClient(&details);
        EXPECT_EQ(map.top, area.top + 2);
        EXPECT_EQ(map.bottom, area.top + 2 + (area.bottom - area.top) * 3 / 5);
        EXPECT_EQ(details.top, map.bottom + 2);
    });
    command(CDP_CMD_PHONE_LINK);
    EXPECT_TRUE(g_dialled.empty());
    command(FEATURE_CMD_ROUTE);
}

TEST_F(FindFeatureInfo, WithThePhoneTheLinkDialsTheNumber) {
    ce::register_library_entry(PHONE_LIBRARY, "PhoneMakeCall", 0,
                               reinterpret_cast<FARPROC>(&dial_double));
    open(std::make_unique<CFindFeatureInfoDlg>(cafe_, kMonaco, 0, nullptr));
    ui_.call([this] {
        EXPECT_TRUE(dlg_->IsPhoneAvailable());
        EXPECT_STREQ(dlg_->Link().GetValueText(), "+377 98 06 76 76");
        ASSERT_EQ(dlg_->Link().Segments().size(), 1u);
        EXPECT_EQ(dlg_->Link().Segments()[0].command, CDP_CMD_PHONE_LINK);
    });
    EXPECT_NE(std::find(popup_items().begin(), popup_items().end(),
                        std::make_pair(FEATURE_CMD_DIAL, true)),
              popup_items().end());
    command(CDP_CMD_PHONE_LINK);
    command(FEATURE_CMD_DIAL);
    EXPECT_EQ(g_dialled, (std::vector<std::u16string>{u"+377 98 06 76 76|Cafe & Bar|ask",
                                                      u"+377 98 06 76 76|Cafe & Bar|ask"}));
    EXPECT_FALSE(ui_.finished());
    command(FEATURE_CMD_ROUTE);
}

TEST_F(FindFeatureInfo, APlaceWithoutANumberShowsTheInformationPanel) {
    attrs_.set_line(cafe_, 20, 0, "");
    for (const mdb_obj_key &key : {cafe_, museum_}) {
        open(std::make_unique<CFindFeatureInfoDlg>(key, kMonaco, 0, nullptr));
        ui_.call([this] {
            EXPECT_TRUE(dlg_->Details().IsHidden());
            EXPECT_TRUE(dlg_->Link().IsHidden());
            ASSERT_NE(dlg_->InfoPanel(), nullptr);
            EXPECT_TRUE(::IsWindowVisible(dlg_->InfoPanel()->GetSafeHwnd()));
            EXPECT_TRUE(dlg_->InfoPanel()->IsFieldCreated());
        });
        command(FEATURE_CMD_ROUTE);
        ui_.call([this] { dlg_.reset(); });
    }
}

TEST_F(FindFeatureInfo, APlainPositionShowsItsNameAndPosition) {
    open(std::make_unique<CFindFeatureInfoDlg>("Harbour", kMonaco, 0, nullptr));
    ui_.call([this] {
        EXPECT_FALSE(dlg_->HasKey());
        EXPECT_EQ(dlg_->InfoPanel(), nullptr);
        const std::string text = dlg_->Link().GetValueText();
        EXPECT_EQ(text.rfind("Harbour\n", 0), 0u) << text;
        EXPECT_NE(text.find("N"), std::string::npos) << text;
    });
    command(FEATURE_CMD_ROUTE);
    EXPECT_EQ(result_, static_cast<int>(FEATURE_CMD_ROUTE));
}

} // namespace
