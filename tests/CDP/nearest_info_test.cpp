// The location information screen over a scripted nearest list: its rows (user waypoints, map
// features, the location row), the panel of the selected row, the status line, the telephone
// link, and Route to It.

#include "NearestInfoDlg.h"
#include "screen_fixture.h"

#include "CDP/cdp_app.h"
#include "FeatureScreenBar.h"
#include "PDB/pdb.h"
#include "UDB/udb.h"

#include "support/standin/user_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using screentest::kMonaco;
using tessel::test::feature_key;

// Filled by record_go, which is a free function and cannot reach the fixture. SetUp empties it, so
// each test sees only its own routes.
std::vector<std::uint16_t> g_routed;
void record_go(std::uint16_t wpt, bool) {
    g_routed.push_back(wpt);
}

// A map feature is referred to by its key under ref.kind 3, and the class goes into the item's own
// kind. The remaining members stay zero.
mpm_nrst_item object(std::uint8_t cls, const mdb_obj_key &key) {
    mpm_nrst_item it{};
    it.kind = cls;
    it.ref.kind = 3;
    it.ref.key = key;
    return it;
}

// A user waypoint is referred to by its number under ref.kind 0.
mpm_nrst_item waypoint(std::uint16_t wpt) {
    mpm_nrst_item it{};
    it.kind = 1;
    it.ref.kind = 0;
    it.ref.wpt = wpt;
    return it;
}

// An item from a source the screen does not know.
mpm_nrst_item unknown_source() {
    // Starts as a well-formed feature and changes only the source, so nothing else about the item
    // can be the reason it is skipped.
    mpm_nrst_item it = object(5, feature_key(25, 20));
    it.ref.kind = 9;
    return it;
}

class NearestInfo : public screentest::ScreenTest<CNearestInfoDlg> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        udb_wpt_init();
        pdb_wpt_init();
        // The waypoint's number is kept because the tests compare it with what is routed. It can
        // only be added once udb_wpt_init has run.
        home_ = user_.add_waypoint({"HOME", {kMonaco.lat + 2000, kMonaco.lon}, 18});
        // The row shows the part of this text before the line break, while the details panel
        // starts with the same words.
        attrs_.set_line(cafe_, 9, 0, "Cafe de Paris\r\nPlace du Casino");
        attrs_.set_line(cafe_, 18, 0, "Place du Casino");
        // This line becomes the value of the telephone link.
        attrs_.set_line(cafe_, 20, 0, "+377 98 06 76 76");
        // The position is stored as eight bytes, latitude first and then longitude, both
        // little-endian.
        std::vector<std::uint8_t> pos =
            tessel::test::le_u32(static_cast<std::uint32_t>(kMonaco.lat + 5000));
        const auto lon = tessel::test::le_u32(static_cast<std::uint32_t>(kMonaco.lon));
        pos.insert(pos.end(), lon.begin(), lon.end());
        attrs_.set(cafe_, 24, pos);
        attrs_.set_line(road_, 10, 0, "Boulevard Albert 1er");
        // The current table is copied and two entries replaced, so the other calls keep working as
        // before. It is a member because the application is given its address, which must stay
        // valid until TearDown.
        ops_ = cdp_app_get_ops();
        ops_.go_wpt = &record_go;
        // Answers yes at once, so Route to It does not wait for anyone.
        ops_.ask_rte_pref = [] { return true; };
        cdp_app_set_ops(&ops_);
        g_routed.clear();
    }
    void TearDown() override {
        // Withdraws the pointer to ops_ before the fixture that owns it is destroyed.
        cdp_app_set_ops(nullptr);
        ScreenTest::TearDown();
    }
    // Each reading also checks that the list control has as many rows as the dialog reports texts.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        ui_.call([&] {
            out = dlg_->RowTexts();
            EXPECT_EQ(dlg_->List().GetRowCount(), out.size());
        });
        return out;
    }
    // The tests tell the panels apart by their window text; without a panel the result is empty.
    std::u16string panel_name() {
        std::u16string name;
        ui_.call([&] {
            if (CWnd *p = dlg_->Panel()) {
                WCHAR text[64] = {};
                ::GetWindowTextW(p->GetSafeHwnd(), text, 64);
                name = text;
            }
        });
        return name;
    }
    // Settling after the selection lets the messages it causes be handled before a test reads the
    // panel or the link.
    void select(std::int32_t row) {
        ui_.call([&] { dlg_->List().SelectRow(row, true); });
        ui_.settle();
    }

    tessel::test::standin::UserData user_;
    std::uint16_t home_ = 0xFFFF;
    // The second argument is the feature's type: 20 for the café gives a row under class 5,
    // whereas type 6 in the tests below does not.
    const mdb_obj_key cafe_ = feature_key(21, 20);
    const mdb_obj_key road_ = feature_key(22, 1);
    cdp_app_ops ops_{};
};

TEST_F(NearestInfo, RowsAreTheShownItemsThenTheLocation) {
    // The item of unknown source gets a name, so a missing name cannot be what keeps it out of the
    // list.
    attrs_.set_line(unknown_source().ref.key, 9, 0, "Ghost");
    // The road appears twice, skipped under class 2 and shown under class 6, so the class decides
    // and not the feature. Of the seven items three remain, in the order given.
    const std::vector<mpm_nrst_item> items = {
        waypoint(home_),
        object(5, cafe_),
        object(2, road_),               // a class the screen does not show
        object(5, feature_key(23, 6)),  // a type without a row text
        object(5, feature_key(24, 20)), // a feature without a name
        object(6, road_),
        unknown_source(),
    };
    open(std::make_unique<CNearestInfoDlg>(items, nullptr));
    EXPECT_EQ(rows(), (std::vector<std::string>{"HOME", "Cafe de Paris", "Boulevard Albert 1er",
                                                "Location"}));
    ui_.call([this] { EXPECT_EQ(dlg_->List().GetSelectedRow(), 0); });
    EXPECT_EQ(panel_name(), u"WAYPOINT_INFO");
    ui_.call([this] {
        const std::string status = dlg_->StatusText();
        EXPECT_NE(status.find("From Current Location"), std::string::npos) << status;
    });
    command(NEAREST_CMD_ROUTE);
    // A user waypoint is routed by its own number; no copy of it is made.
    EXPECT_EQ(g_routed, (std::vector<std::uint16_t>{home_}));
    EXPECT_EQ(result_, 1);
}

TEST_F(NearestInfo, WithEveryItemSkippedTheLocationRowIsSelected) {
    open(std::make_unique<CNearestInfoDlg>(
        std::vector<mpm_nrst_item>{object(2, road_), object(5, feature_key(23, 6))}, nullptr));
    // Both items drop out, one for its class and one for its type, which leaves the location row
    // to be selected on opening.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Location"}));
    EXPECT_EQ(panel_name(), u"POSITION_INFO");
    command(NEAREST_CMD_ROUTE);
    // Only the count is checked, because this row has no waypoint known in advance to compare
    // with.
    ASSERT_EQ(g_routed.size(), 1u);
    EXPECT_EQ(result_, 1);
}

TEST_F(NearestInfo, AFeatureWithANumberShowsItsLinkAndDetails) {
    open(std::make_unique<CNearestInfoDlg>(
        std::vector<mpm_nrst_item>{waypoint(home_), object(5, cafe_)}, nullptr));
    select(1);
    EXPECT_EQ(panel_name(), u"MAP_FEATURE_INFO");
    ui_.call([this] {
        EXPECT_FALSE(dlg_->Details().IsHidden());
        EXPECT_FALSE(dlg_->Link().IsHidden());
        EXPECT_STREQ(dlg_->Link().GetValueText(), "+377 98 06 76 76");
        // rfind with position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ(dlg_->Details().Text().rfind("Cafe de Paris", 0), 0u);
        EXPECT_NE(dlg_->StatusText().find("From Current Location"), std::string::npos);
    });
    // Back on the waypoint: no link.
    select(0);
    ui_.call([this] { EXPECT_TRUE(dlg_->Link().IsHidden()); });
    select(1);
    command(NEAREST_CMD_ROUTE);
    ASSERT_EQ(g_routed.size(), 1u);
    // Routing to a map feature also goes through go_wpt, with the number of a waypoint other than
    // HOME.
    EXPECT_NE(g_routed[0], home_);
    EXPECT_EQ(result_, 1);
}

// Save as Waypoint opens the waypoint screen: on a user waypoint that waypoint, on a map object
// a new one named after it, on the location row a new one under the default name; the screen
// closes with 1 after it.
TEST_F(NearestInfo, SaveAsWaypointForEachKindOfRow) {
    const struct Case {
        std::int32_t row;
        const char *name; // shown by the waypoint screen
        bool added;
    } cases[] = {
        {0, "HOME", false},
        {1, "Cafe de Paris", true},
        {2, "Waypoint 01", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew in each round, since waypoints added by earlier rounds stay in the store.
        const std::uint16_t before = udb_wpt_count();
        open(std::make_unique<CNearestInfoDlg>(
            std::vector<mpm_nrst_item>{waypoint(home_), object(5, cafe_)}, nullptr));
        select(c.row);
        // Posted and not sent, so the call returns before the command is handled and the next
        // screen opens.
        ui_.call([this] { dlg_->PostMessage(WM_COMMAND, NEAREST_CMD_SAVE_WAYPOINT, 0); });
        ui_.settle();
        HWND screen = nullptr;
        std::u16string name;
        ui_.call([&] {
            // The active window belongs to the calling thread's message queue, so it has to be
            // asked for inside ui_.call.
            screen = ::GetActiveWindow();
            WCHAR text[32] = {};
            ::GetDlgItemTextW(screen, 1001, text, 32);
            name = text;
        });
        // If no waypoint screen had opened, the active window would still be the dialog, and the
        // name read above would come from the wrong window.
        ASSERT_NE(screen, dlg_->m_hWnd);
        EXPECT_EQ(name, feature_wide(c.name));
        EXPECT_EQ(udb_wpt_count(), before + (c.added ? 1 : 0)) << "a new one is stored at once";
        ui_.call([&] { ::PostMessageW(screen, WM_COMMAND, IDOK, 0); });
        ui_.settle();
        // OK in the waypoint screen ends the location screen beneath it too, without a further
        // command.
        EXPECT_TRUE(ui_.finished());
        EXPECT_EQ(result_, 1);
        close();
    }
}

TEST_F(NearestInfo, Goldens) {
    open(std::make_unique<CNearestInfoDlg>(
        std::vector<mpm_nrst_item>{waypoint(home_), object(5, cafe_)}, nullptr));
    // Row 0 is selected on opening, so the first picture needs no call to select.
    EXPECT_GOLDEN("nearest_info_waypoint", drawn_screen());
    select(1);
    EXPECT_GOLDEN("nearest_info_feature_phone", drawn_screen());
    select(2);
    EXPECT_GOLDEN("nearest_info_location", drawn_screen());
    // Ends the dialog, so that the test does not finish with it still open.
    command(NEAREST_CMD_ROUTE);
}

} // namespace
