// The "Detailed Maps" and "Delete" tabs of the running program's map setup: the loaded map
// products with the checks that switch them off and on, alone or in groups, and the maps of each
// storage location, erased through the desktop-connection library.

#include "program.h"
#include "setup_sheet.h"

#include "MapInfoPages.h"
#include "MapView.h"

#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_intf.h"
#include "MDB/mdb.h"

#include "gwe/dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using shelltest::TestLinkLibrary;

// Zero-based tab positions on the sheet; tab 0 is the "Map" page.
constexpr int kInfo = 1, kDelete = 2;

// Opens the sheet over three location records and answers each message box with Yes, keeping its
// text so that a test can check what was asked or reported, and in which order.
class MapPages : public shelltest::SetupSheet {
protected:
    void SetUp() override {
        TestLinkLibrary::install();
        TestLinkLibrary::add(0, 0, 0, u"Morvex");            // nothing used: no row
        TestLinkLibrary::add(1, 0, 1536, u"cf Kez");         // 2 KB
        TestLinkLibrary::add(2, 1, 1535, u"\\Storage Card"); // 1 KB
        // The records are added before the sheet opens, so a page finds them whenever it first
        // asks for the locations.
        open(ID_MAP_MAP_SETUP, u"Map Setup");
        // Yes is posted, not sent, so the box takes it from its message queue like a press of the
        // button, after the responder has returned.
        gwe::set_message_box_responder([this](HWND box, const gwe::MessageBoxCall &call) {
            boxes_.push_back(call.text);
            ::PostMessageW(box, WM_COMMAND, IDYES, 0);
        });
    }
    void TearDown() override {
        // A box raised while the sheet goes down still gets its answer. The responder is cleared
        // afterwards because it captures this fixture, which is about to be destroyed.
        shelltest::SetupSheet::TearDown();
        gwe::set_message_box_responder({});
    }
    // Reads the text column of each row in list order. The column is looked up by its role,
    // CDP_LIST_TEXT, so the check boxes' place in the row does not matter.
    std::vector<std::string> rows(CDP_TextListField &list) {
        std::vector<std::string> out;
        p_.ui.call([&] {
            for (std::uint32_t r = 0; r < list.GetRowCount(); ++r) {
                CString t;
                list.GetCell(r, static_cast<std::uint32_t>(list.GetCellIndex(CDP_LIST_TEXT)))
                    ->GetText(&t);
                out.push_back(cdp_cstring_to_ansi(t));
            }
        });
        return out;
    }
    std::vector<std::u16string> boxes_;
};

// Kind 16 gives the family name and kind 17 the product line, the two texts by which the page's
// group commands pick maps.
std::string product_text(const mdb_obj_key &key, std::uint8_t kind) {
    CDP_MapFeature rec;
    CDP_MapFeature::Init(&rec, &key, kind);
    return CDP_MapFeature::GetText(&rec, 0, 0);
}

} // namespace

TEST_F(MapPages, TheMapsAreListedAndTheirChecksSwitchThemOffAndOn) {
    auto *page = dynamic_cast<CPropPageMapSetInfo *>(show(kInfo));
    ASSERT_NE(page, nullptr);
    // Monaco's two tiles and Harrisburg, by their product names.
    const std::vector<std::string> names = rows(page->List());
    ASSERT_EQ(names.size(), 3u);
    // A search backwards from position 0 can match nowhere but at the start, so this tests for a
    // prefix.
    EXPECT_EQ(names[0].rfind("Monaco", 0), 0u) << names[0];
    EXPECT_EQ(names[1].rfind("Monaco", 0), 0u) << names[1];
    EXPECT_EQ(names[2].rfind("Harrisburg", 0), 0u) << names[2];
    std::vector<mdb_find_res> maps;
    std::string summary;
    p_.ui.call([&] {
        EXPECT_EQ(page->List().GetSelectedRow(), 0);
        summary = page->Summary().Text();
        maps = page->Results();
    });
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(summary, product_text(maps[0], 16));
    // Asks the map database itself, while checks() below reads the boxes on the list. Comparing
    // both after a group command shows that the list follows the database.
    auto enabled = [&] {
        std::vector<bool> on;
        for (const mdb_find_res &m : maps)
            on.push_back(mdb_map_enabled(mdb_key_map_id(m)));
        return on;
    };
    auto checks = [&] {
        std::vector<bool> on;
        p_.ui.call([&] {
            for (std::uint32_t r = 0; r < 3; ++r)
                on.push_back(page->List().GetCheck(r));
        });
        return on;
    };
    using On = std::vector<bool>;
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(enabled(), (On{true, true, true}));
    // Unticking a row switches its map off, ticking switches it on again.
    p_.ui.call([&] {
        // The box is set first, then the page is told with the row number as the second parameter;
        // the page brings the map in line with the box.
        page->List().SetCheck(2, false);
        page->SendMessage(CDP_WM_LIST_ACTIVATED, 0, 2);
    });
    EXPECT_EQ(enabled(), (On{true, true, false}));
    p_.ui.call([&] {
        page->List().SetCheck(2, true);
        page->SendMessage(CDP_WM_LIST_ACTIVATED, 0, 2);
    });
    EXPECT_EQ(enabled(), (On{true, true, true}));

    // The groups: all off, then "Enable" by the product line of the selected Monaco tile switches
    // on both tiles and leaves Harrisburg off; by the family name, which all three share, all.
    ASSERT_EQ(product_text(maps[0], 17), product_text(maps[1], 17));
    // Harrisburg must differ in product line but share the family name; otherwise the two group
    // commands below could not be told apart by their results.
    ASSERT_NE(product_text(maps[0], 17), product_text(maps[2], 17));
    ASSERT_EQ(product_text(maps[0], 16), product_text(maps[2], 16));
    p_.ui.call([&] { page->SendMessage(WM_COMMAND, MAPSET_CMD_DISABLE_ALL, 0); });
    EXPECT_EQ(enabled(), (On{false, false, false}));
    EXPECT_EQ(checks(), (On{false, false, false}));
    p_.ui.call([&] {
        // With the second Monaco tile selected, row 0 must come on too, which shows that the
        // command works on the group and not just on the selected row.
        page->List().SelectRow(1, false);
        page->SendMessage(WM_COMMAND, MAPSET_CMD_ENABLE_SERIES, 0);
    });
    EXPECT_EQ(enabled(), (On{true, true, false}));
    EXPECT_EQ(checks(), (On{true, true, false}));
    p_.ui.call([&] { page->SendMessage(WM_COMMAND, MAPSET_CMD_ENABLE_ALL, 0); });
    EXPECT_EQ(enabled(), (On{true, true, true}));
    EXPECT_EQ(checks(), (On{true, true, true}));
    // Everything is switched off first, since after "enable all" the command by family name would
    // have nothing left to change.
    p_.ui.call([&] {
        page->SendMessage(WM_COMMAND, MAPSET_CMD_DISABLE_ALL, 0);
        page->List().SelectRow(0, false);
        page->SendMessage(WM_COMMAND, MAPSET_CMD_ENABLE_NAMED, 0);
    });
    EXPECT_EQ(enabled(), (On{true, true, true}));
    EXPECT_EQ(checks(), (On{true, true, true}));
}

TEST_F(MapPages, TheLocationsWithMapsAreListedWithTheirSizes) {
    auto *page = dynamic_cast<CPropPageDetailedMaps *>(show(kDelete));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(rows(page->List()),
              (std::vector<std::string>{"Base map on cf Kez", "Detailed maps on \\Storage Card"}));
    std::string first, second;
    p_.ui.call([&] {
        // The rows keep the record numbers: the first record has no row.
        EXPECT_EQ(page->List().GetRowData(0), 1u);
        EXPECT_EQ(page->List().GetRowData(1), 2u);
        first = page->Description().Text();
        page->List().SelectRow(1, true);
    });
    // The page gets to handle the new selection before its description is read.
    p_.ui.settle();
    p_.ui.call([&] { second = page->Description().Text(); });
    // The name, then the size rounded to the nearest kilobyte (the lines wrap to the field).
    EXPECT_EQ(first.rfind("cf Kez", 0), 0u) << first;
    EXPECT_NE(first.find("2 KB"), std::string::npos) << first;
    EXPECT_NE(second.find("Storage"), std::string::npos) << second;
    EXPECT_NE(second.find("1 KB"), std::string::npos) << second;
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(MapPages, TwoMapListEventsAfterAskingAreIgnoredTheThirdRefreshes) {
    auto *page = dynamic_cast<CPropPageDetailedMaps *>(show(kDelete));
    ASSERT_NE(page, nullptr);
    int calls = 0;
    p_.ui.call([&] {
        EXPECT_EQ(page->IgnoredEvents(), 2);
        // The starting count is taken after the page has loaded, so the loop measures just the
        // requests caused by its own events: none, none, then one.
        calls = TestLinkLibrary::location_calls;
    });
    for (int event = 1; event <= 3; ++event) {
        p_.ui.call([] { cdp_post_event(CDP_EVT_MAPS_LOADED, 0); });
        p_.ui.settle();
        p_.ui.call([&] {
            EXPECT_EQ(TestLinkLibrary::location_calls, calls + (event == 3 ? 1 : 0)) << event;
        });
    }
}

TEST_F(MapPages, DeleteErasesTheSelectedLocationAndAFailureSaysSo) {
    auto *page = dynamic_cast<CPropPageDetailedMaps *>(show(kDelete));
    ASSERT_NE(page, nullptr);
    p_.ui.call([&] { page->List().SelectRow(1, true); });
    // The command raises a confirmation box. Settling lets the posted Yes arrive and the erasure
    // finish before the library's requests are read.
    p_.ui.run([&] { page->SendMessage(WM_COMMAND, MAKEWPARAM(MAPSET_DELETE, BN_CLICKED), 0); });
    p_.ui.settle();
    std::vector<std::vector<std::uint8_t>> erased;
    p_.ui.call([&] { erased = TestLinkLibrary::erased; });
    ASSERT_EQ(erased.size(), 1u);
    // The request holds the map type in byte 0, the used size in bytes 4 to 7 and the name from
    // byte 8, two bytes a character.
    ASSERT_EQ(erased[0].size(), MAPSET_ERASE_REQUEST);
    EXPECT_EQ(erased[0][0], 1); // detailed maps
    std::uint32_t used = 0;
    std::memcpy(&used, erased[0].data() + 4, 4);
    EXPECT_EQ(used, 1535u);
    EXPECT_EQ(erased[0][8], '\\');
    // "\Storage Card" has 13 characters, so its terminator stands at byte 8 + 26 = 34.
    EXPECT_EQ(erased[0][8 + 2 * 13], 0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], u"Are you sure you want to delete the map?");

    // A library that fails: the message of text 789, and the rows stay.
    p_.ui.call([] { TestLinkLibrary::erase_result = 5; });
    p_.ui.run([&] { page->SendMessage(WM_COMMAND, MAKEWPARAM(MAPSET_DELETE, BN_CLICKED), 0); });
    p_.ui.settle();
    p_.ui.call([] { TestLinkLibrary::locations_result = 5; });
    p_.ui.run([&] { page->Refresh(0, 0); });
    p_.ui.settle();
    // Two boxes for each attempt to delete would make the count clear: the first deletion asked
    // once, the second asked and then reported its failure, and the failed refresh reported again,
    // so 1 + 2 + 1 = 4.
    ASSERT_EQ(boxes_.size(), 4u);
    EXPECT_EQ(boxes_[2], u"Missing or invalid Sundrel.dll file.");
    EXPECT_EQ(boxes_[3], u"Missing or invalid Sundrel.dll file.");
    EXPECT_EQ(rows(page->List()).size(), 2u);
}

TEST(MapLocationRecords, WholeRecordsNamesAndSizes) {
    // A record takes 76 bytes: kind at 0, map type at 1, used size at 4, and at 12 a name of 32
    // two-byte characters, 12 + 64 = 76. The second record therefore starts at byte 76 and its
    // size at byte 80.
    std::vector<std::uint8_t> data(76 * 2 + 10, 0);
    data[76] = 2;
    data[77] = 1;
    data[80] = 0xFF; // 255 bytes
    for (int c = 0; c < 32; ++c)
        data[76 + 12 + 2 * c] = 'A'; // a name that fills its field unterminated
    const std::vector<MapSetLocation> locs =
        mapset_read_locations(data.data(), static_cast<std::uint32_t>(data.size()));
    // The first record is all zeros and still counts here; leaving out locations with nothing used
    // is up to the page.
    ASSERT_EQ(locs.size(), 2u); // the ten bytes after the last whole record are no record
    EXPECT_EQ(locs[1].kind, 2);
    EXPECT_EQ(locs[1].map_type, 1);
    EXPECT_EQ(locs[1].used, 255u);
    // The last of the 32 places is kept for the terminator, so a full field yields 31 characters.
    EXPECT_EQ(locs[1].name, std::u16string(31, u'A'));
    // The buffer is not cleared beforehand, so mapset_erase_request has to write the terminator
    // itself.
    std::uint8_t req[MAPSET_ERASE_REQUEST];
    MapSetLocation long_name{2, 1, 7, std::u16string(40, u'B')};
    mapset_erase_request(long_name, req);
    EXPECT_EQ(req[8 + 2 * 30], 'B');
    EXPECT_EQ(req[8 + 2 * 31], 0); // ended within the 32 characters
    // Half a kilobyte rounds up: 1535 + 512 = 2047 gives 1, 1536 + 512 = 2048 gives 2. For the
    // largest size, adding 512 in 32 bits would wrap to 511 and give 0 instead of 4194304.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {0, 0}, {511, 0}, {512, 1}, {1535, 1}, {1536, 2}, {0xFFFFFFFF, 4194304}};
    for (const auto &[bytes, kb] : sizes)
        EXPECT_EQ(mapset_location_kb(bytes), kb) << bytes;
}

namespace {

// Builds the options in one expression, because the fixture's base class needs them before the
// constructor's body runs.
shelltest::Program::Options without_maps() {
    shelltest::Program::Options o;
    o.maps = false;
    return o;
}

class MapPagesWithoutMaps : public shelltest::SetupSheet {
protected:
    MapPagesWithoutMaps() : SetupSheet(without_maps()) {}
    void SetUp() override {
        TestLinkLibrary::install();
        open(ID_MAP_MAP_SETUP, u"Map Setup");
    }
};

} // namespace

// With no row to select, the summary field carries the message and the description stays empty.
TEST_F(MapPagesWithoutMaps, NoMapSaysSoAndListsNothing) {
    auto *page = dynamic_cast<CPropPageMapSetInfo *>(show(kInfo));
    ASSERT_NE(page, nullptr);
    p_.ui.call([&] {
        EXPECT_EQ(page->List().GetRowCount(), 0u);
        EXPECT_TRUE(page->Results().empty());
        EXPECT_EQ(page->Summary().Text(), "No useable maps found");
        EXPECT_EQ(page->Description().Text(), "");
    });
}
