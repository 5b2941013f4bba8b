// The map sets of the find screens on the compiled maps: the "Select Map" submenu names every set
// by its maps and checks the one in use, and a chosen set carries over into the reopened screen.

#include "FindBaseDlg.h"
#include "FindLauncher.h"

#include "CDP/screen_fixture.h"

#include "support/map_world.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "FIL/fil.h"
#include "WCE/wce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FindMapSets : public screentest::ScreenTest<CFindBaseDlg> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        wce_init();
        fil_init();
        tessel::test::open_compiled_maps(ui_.device(), TESSEL_MAPS_DIR);
        mdb_start();
        cdp_find_tables_init();
    }
    void TearDown() override {
        ScreenTest::TearDown();
        CDP_Searcher::FreeNearCaches();
        mdb_ctx_release();
        mdb_lst_clear();
        fil_close_all();
        wce_term();
    }
    void open_screen(std::uint8_t category, std::uint8_t mode) {
        cdp_set_find_category(category);
        cdp_set_find_near_mode(mode);
        std::unique_ptr<CSTFullScreenDialogLite> screen;
        ui_.call([&] {
            screen = find_make_screen(category, mode, 1, 0, FIND_ALL_SYMBOLS, main_.get());
        });
        open(std::unique_ptr<CFindBaseDlg>(static_cast<CFindBaseDlg *>(screen.release())));
        ASSERT_TRUE(tessel::test::wait_until([this] {
            bool searching = true;
            ui_.call([&] { searching = dlg_->IsSearching(); });
            return !searching;
        }));
        ui_.settle();
    }
    struct Item {
        UINT id;
        std::u16string text;
        bool checked;
        bool operator==(const Item &) const = default;
    };
    // The items of the "Select Map" submenu, empty when the menu has none.
    std::vector<Item> map_set_items() {
        std::vector<Item> out;
        ui_.call([&] {
            const HMENU menu = dlg_->CommandMenu();
            const HMENU sets = ::GetSubMenu(menu, 0);
            if (!sets)
                return;
            EXPECT_EQ(::GetMenuItemID(menu, 1), 0u) << "a separator follows the submenu";
            for (int i = 0; i < ::GetMenuItemCount(sets); ++i) {
                char16_t text[160] = {};
                MENUITEMINFOW info{};
                info.cbSize = sizeof info;
                info.fMask = MIIM_STATE | MIIM_TYPE;
                info.dwTypeData = text;
                info.cch = 160;
                ::GetMenuItemInfoW(sets, static_cast<UINT>(i), TRUE, &info);
                out.push_back({::GetMenuItemID(sets, i), text, (info.fState & MFS_CHECKED) != 0});
            }
        });
        return out;
    }
    void end_screen() {
        if (!ui_.finished()) {
            ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
            ui_.settle();
        }
        close();
    }
};

TEST_F(FindMapSets, TheChosenSetIsCheckedInTheReopenedScreen) {
    const std::u16string osm = u"OpenStreetMap", base = u"Basemap";
    open_screen(1, 2);
    EXPECT_EQ(map_set_items(),
              (std::vector<Item>{
                  {133, osm, true}, {134, osm, false}, {135, base, false}, {136, base, false}}));
    // Choosing the set in use changes nothing; another closes the screen to reopen on it.
    command(133);
    EXPECT_FALSE(ui_.finished());
    command(135);
    ASSERT_TRUE(ui_.finished());
    ui_.call([this] { EXPECT_EQ(dlg_->GetReopen(), 1); });
    close();

    open_screen(1, 2);
    const std::vector<Item> items = map_set_items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_FALSE(items[0].checked);
    EXPECT_TRUE(items[2].checked);
    end_screen();

    // The intersection screen offers the sets in any mode.
    open_screen(4, 0);
    EXPECT_EQ(map_set_items().size(), 4u);
    end_screen();
}

} // namespace
