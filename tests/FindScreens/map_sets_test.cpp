// The map sets of the find screens on the compiled maps: the "Select Map" submenu names every set
// by its maps and checks the one in use, and a chosen set carries over into the reopened screen.

#include "FindBaseDlg.h"
#include "FindLauncher.h"

#include "CDP/screen_fixture.h"

#include "support/map_world.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/cdp_utl_text_prj.h"
#include "FIL/fil.h"
#include "TXT/txt.h"
#include "UTL/utl_le.h"
#include "WCE/wce.h"

#include "mapimg/lbl.h"
#include "mapimg/maplist.h"
#include "mapimg/product.h"
#include "mapimg/subhdr.h"
#include "mapimg/tre.h"
#include "support/mapimg/place.h"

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

// With one product's index left out of the stored record, that product's maps are listed one by
// one beside the other's index; a record that lists that index twice (damaged) lists it once, and
// the engine's longer list of maps (indexes counted) is no longer written past the sets' buffer.
TEST_F(FindMapSets, MapsWithoutTheirIndexAreSetsOfTheirOwn) {
    constexpr mdb_map_id kHarrisburg = 0x8001;
    const mdb_idx_rec *entry = mdb_idx_get(kHarrisburg);
    ASSERT_NE(entry, nullptr);
    const std::uint8_t *record = entry - 12 - 20; // the record's header, then Monaco's entry
    namespace mi = tessel::mapimg;
    mi::IndexEntry e;
    e.slot = entry[0];
    e.mdr = utl_le_u16(entry + 2);
    e.srt = utl_le_u16(entry + 4);
    e.first_key = utl_le_u32(entry + 8);
    e.flags = utl_le_u32(entry + 12);
    e.road_flags = utl_le_u32(entry + 16);
    const mi::Identity id{utl_le_u32(record + 4), utl_le_u32(record + 8)};
    const std::u16string osm = u"OpenStreetMap", base = u"Basemap", monaco = u"Monaco";
    for (const unsigned times : {1u, 2u}) {
        SCOPED_TRACE(times);
        const mi::Bytes harrisburg_only =
            mi::product_index_record(std::vector<mi::IndexEntry>(times, e), id);
        ASSERT_TRUE(mdb_lst_idx_set(2, harrisburg_only.data(), harrisburg_only.size()));
        cdp_find_tables_init();
        open_screen(1, 2);
        EXPECT_EQ(map_set_items(), (std::vector<Item>{{133, base, true},
                                                      {134, monaco, false},
                                                      {135, monaco, false},
                                                      {136, base, false},
                                                      {137, osm, false}}));
        end_screen();
    }
}

// Two product indexes of one family on a card, over maps that no product file describes: both
// are named alike by where they lie ("Card Map"), and their set, which holds both, names it once.
TEST(FindMapSetNames, AnIndexSetOfTwoMapsOfOneNameIsNamedOnce) {
    namespace mi = tessel::mapimg;
    tessel::test::Device device;
    tessel::test::start_map_engine();
    txt_init();
    mdb_init_glbl();
    mi::Image img;
    auto &part = img.partition();
    std::vector<mi::ListedMap> listed;
    for (unsigned p = 0; p < 2; ++p) {
        mi::Lbl lbl;
        mi::MdrStreet street;
        street.label = lbl.labels.add("HARBOUR ROAD");
        const std::string map = "4444444" + std::to_string(p);
        part.add(map + ".TRE", mi::Tre{}.build());
        part.add(map + ".RGN", mi::rgn_header().build());
        part.add(map + ".LBL", lbl.build());
        mi::ListedMap l;
        l.name = map;
        l.key = 0x400 + p;
        listed.push_back(l);
        mi::Mdr index;
        index.maps({l.key});
        index.streets({street});
        part.add("INDEX" + std::to_string(p) + ".MDR", index.build());
    }
    mi::Layout layout;
    const mi::Bytes image = img.build(&layout);
    mi::put_in_store(device, mi::Kind::Supplementary, image);
    fil_open_image(2, true);
    const mi::Bytes list = mi::map_list_record(listed, layout);
    const mi::Bytes set = mi::map_set_record(listed, {true, true});
    mdb_lst_link(2, list.data(), list.size(), set.data(), set.size());
    const auto &first = layout.parts.at(0);
    std::vector<mi::IndexEntry> entries;
    for (unsigned p = 0; p < 2; ++p) {
        mi::IndexEntry e;
        e.slot = 2;
        e.mdr = static_cast<std::uint16_t>(
            first.entry_sector("INDEX" + std::to_string(p) + ".MDR") - first.first_sector);
        e.first_key = listed[p].key;
        e.flags = 0x4; // streets
        entries.push_back(e);
    }
    const mi::Bytes indexes =
        mi::product_index_record(entries, mi::container_identity(image, layout));
    ASSERT_TRUE(mdb_lst_idx_set(2, indexes.data(), indexes.size()));

    CDP_SearchMaps both;
    both.Add(0x8000);
    ASSERT_TRUE(both.IsCompatible(0x8001, false));
    both.Add(0x8001);
    char first_name[151], second_name[151];
    const std::uint32_t type = cdp_find_category_find_type(3, 2);
    cdp_txt_map_name(0x8000, type, first_name, sizeof first_name);
    cdp_txt_map_name(0x8001, type, second_name, sizeof second_name);
    EXPECT_STRNE(first_name, "");
    EXPECT_STREQ(first_name, second_name);
    PLM_String names("stale");
    both.GetNames(&names, 3, 2);
    EXPECT_STREQ(names.GetBuffer(), first_name);
    mdb_ctx_release();
    tessel::test::stop_map_engine();
}

} // namespace
