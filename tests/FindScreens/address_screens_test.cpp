// The address and intersection screens on a headless device without detailed maps: their fields
// and rows, the searches that need streets first, the question on leaving, the house number in
// capitals, and the fields filled by the selection lists.

#include "FindAddressesDlg.h"
#include "FindIntersectionsDlg.h"
#include "panel.h"

#include "CDP/screen_fixture.h"

#include "support/searcher/find_script.h"

#include "CDP/CDP_Settings.h"

#include <gtest/gtest.h>

namespace {

// The selection lists: every choice answers the scripted object `ref`.
std::uint32_t g_ref = 0;
std::vector<FindChoice> g_asked;
bool choose(FindChoice what, const CDP_SearchMaps &, const mdb_find_res *, const mdb_obj_key *,
            CWnd *, FindChoiceResult *out) {
    g_asked.push_back(what);
    out->key = tessel::test::script_key(g_ref);
    return true;
}

template <class Screen> class AddressScreen : public screentest::ScreenTest<CFindBaseDlg> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        gwe::clear_message_boxes();
        g_asked.clear();
        cdp_set_find_category(3);
    }
    void TearDown() override {
        find_choose_hook = lists_;
        gwe::set_message_box_answer(0);
        ScreenTest::TearDown();
    }
    Screen &screen() { return static_cast<Screen &>(*dlg_); }
    std::vector<std::u16string> boxes() {
        std::vector<std::u16string> out;
        for (const auto &b : gwe::message_boxes())
            out.push_back(b.text);
        gwe::clear_message_boxes();
        return out;
    }
    tessel::test::ScriptedFinds finds_{3};
    find_choose_fn lists_ = find_choose_hook; // the selection lists, put back after the test
};

using FindAddresses = AddressScreen<CFindAddressesDlg>;
using FindIntersections = AddressScreen<CFindIntersectionsDlg>;

TEST_F(FindAddresses, SearchNeedsAStreetAndBackThenLeavesWithoutAsking) {
    open(std::make_unique<CFindAddressesDlg>(1, 0, main_.get(), nullptr));
    // Without regions to choose from the region pair is hidden and the city spans the row.
    ui_.call([this] {
        EXPECT_EQ(screen().RegionListMode(), 2u);
        EXPECT_FALSE(screen().RegionShown());
    });
    find_panel_down(ui_);
    EXPECT_GOLDEN("find_addresses", ui_.screen());
    command(FIND_ADDRESSES_SEARCH);
    EXPECT_EQ(boxes(), std::vector<std::u16string>{u"You must select a street before searching."});
    ui_.call([this] { dlg_->SendMessage(WM_COMMAND, IDCANCEL, 0); });
    ui_.settle();
    EXPECT_TRUE(ui_.finished());
    EXPECT_TRUE(boxes().empty());
}

TEST_F(FindAddresses, AChosenFieldAsksBeforeLeavingAndTheNumberIsInCapitals) {
    find_choose_hook = &choose;
    open(std::make_unique<CFindAddressesDlg>(1, 0, main_.get(), nullptr));
    ui_.call(
        [this] { dlg_->SendMessage(WM_COMMAND, 1235, reinterpret_cast<LPARAM>(dlg_->m_hWnd)); });
    ui_.settle();
    EXPECT_EQ(g_asked, std::vector<FindChoice>{FindChoice::City});
    ui_.call([this] { EXPECT_TRUE(screen().City().HasKey()); });
    ui_.call([this] { dlg_->SetDlgItemText(FIND_ADDRESSES_NUMBER, u"5303b"); });
    ui_.settle();
    ui_.call([this] { EXPECT_EQ(screen().Number(), "5303B"); });
    const struct Case {
        int answer;
        bool leaves;
    } cases[] = {{IDNO, false}, {IDYES, true}};
    for (const Case &c : cases) {
        gwe::set_message_box_answer(c.answer);
        ui_.call([this] { dlg_->SendMessage(WM_COMMAND, IDCANCEL, 0); });
        ui_.settle();
        EXPECT_EQ(boxes(),
                  std::vector<std::u16string>{u"Are you sure you want to leave the search page?"});
        EXPECT_EQ(ui_.finished(), c.leaves);
    }
}

TEST_F(FindAddresses, ADesktopAddressPresetsTheHouseNumber) {
    std::uint8_t rec[ADDRESS_REC_SIZE] = {};
    const std::u16string street = u"5303 Locust Lane";
    std::memcpy(rec + ADDRESS_SLOTS[0].offset, street.data(), 2 * street.size());
    open(std::make_unique<CFindAddressesDlg>(1, 0, main_.get(), rec));
    // No map holds the street: the number stands, the street waits to be chosen.
    ui_.call([this] {
        EXPECT_EQ(screen().Number(), "5303");
        EXPECT_FALSE(screen().Street(0).HasKey());
        CString number;
        dlg_->GetDlgItemText(FIND_ADDRESSES_NUMBER, number);
        EXPECT_EQ(std::u16string(number.GetString()), u"5303");
    });
}

TEST(AddressRecord, EachTextIsReadInsideItsOwnSlot) {
    std::uint8_t rec[ADDRESS_REC_SIZE] = {};
    // The state fills its slot without a terminator, the postal code that follows it has one.
    std::memcpy(rec + ADDRESS_SLOTS[2].offset, u"PAX", 6);
    std::memcpy(rec + ADDRESS_SLOTS[3].offset, u"17101", 12);
    for (std::uint32_t i = 0; i < ADDRESS_SLOTS[4].capacity; ++i)
        std::memcpy(rec + ADDRESS_SLOTS[4].offset + 2 * i, u"M", 2);
    EXPECT_EQ(address_rec_field(rec, 2), u"PA");
    EXPECT_EQ(address_rec_field(rec, 3), u"17101");
    EXPECT_EQ(address_rec_field(rec, 4), std::u16string(50, u'M'));
    EXPECT_EQ(address_rec_field(rec, 0), u"");
}

TEST_F(FindIntersections, SearchNeedsTwoStreets) {
    cdp_set_find_category(4);
    find_choose_hook = &choose;
    open(std::make_unique<CFindIntersectionsDlg>(0, main_.get()));
    find_panel_down(ui_);
    EXPECT_GOLDEN("find_intersections", ui_.screen());
    ui_.call(
        [this] { dlg_->SendMessage(WM_COMMAND, 1237, reinterpret_cast<LPARAM>(dlg_->m_hWnd)); });
    ui_.settle();
    command(FIND_INTERSECTIONS_SEARCH);
    EXPECT_EQ(boxes(),
              std::vector<std::u16string>{u"You must select two streets before searching."});
    EXPECT_EQ(g_asked, std::vector<FindChoice>{FindChoice::Street});
    ui_.call([this] {
        EXPECT_TRUE(screen().Street(0).HasKey());
        EXPECT_TRUE(screen().Street(0).street_name);
        EXPECT_FALSE(screen().Street(1).chosen);
    });
}

} // namespace
