// The settings combo box: what it reads from and writes to the map manager for text sizes and
// zoom levels, and its zoom labels in each distance unit.

#include "CDP/CDP_GFXField.h"
#include "CDP/CDP_SettingCombo.h"
#include "CDP/CDP_intf.h"
#include "MPM/mpm_int.h"
#include "field_fixture.h"
#include "support/ui/window.h"

#include "gwe/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The map manager's side: the stored value of every feature class, and each call made.
struct Call {
    std::uint8_t id;
    mpm_page_id page;
    std::uint8_t feature, value;
    bool operator==(const Call &) const = default;
};
std::vector<Call> g_calls;
// One slot for each feature class, indexed modulo 64 so that an id of 64 or more cannot run past
// the array. SetUp() zeroes it, and 0 is itself a stored size, so a test sets the classes it cares
// about first.
std::uint8_t g_stored[64];

// Stands in for the map manager's getter: it fills in the entry's value in place and logs the
// value handed back, so a test can check both which class was asked for and what the combo was
// told.
std::uint8_t record_get(std::uint8_t id, mpm_page_id page, void *data) {
    auto *e = static_cast<mpm_table_entry *>(data);
    e->value = g_stored[e->index % 64];
    g_calls.push_back({id, page, e->index, e->value});
    return MPM_OK;
}

std::uint8_t record_set(std::uint8_t id, mpm_page_id page, void *data) {
    const auto *e = static_cast<const mpm_table_entry *>(data);
    g_stored[e->index % 64] = e->value;
    g_calls.push_back({id, page, e->index, e->value});
    return MPM_OK;
}

// Puts the two recording functions between the combo and the map manager for the length of a test.
// They are taken out again in TearDown(), after the combo is gone, so that nothing still alive can
// call them.
class SettingCombo : public fieldtest::WhiteParentTest {
protected:
    SettingCombo() : WhiteParentTest({0, 30, 240, 290}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        CDP_SettingCombo::SetMapCalls(record_get, record_set);
        g_calls.clear();
        std::fill(std::begin(g_stored), std::end(g_stored), 0);
    }
    void TearDown() override {
        // The combo's window is a child of the host's, so the combo object goes first, while its
        // parent still exists.
        combo_.reset();
        host_.reset();
        CDP_SettingCombo::SetMapCalls(nullptr, nullptr);
        // The chosen zoom table is shared state of the program. The zoom test ends with nautical
        // miles selected, and a later test would otherwise start with that.
        mpm_zoom_table_select(0);
        WhiteParentTest::TearDown();
    }
    CDP_SettingCombo &make(std::vector<std::uint32_t> ids, std::uint32_t kind) {
        combo_ = std::make_unique<CDP_SettingCombo>(ids.data(),
                                                    static_cast<std::uint32_t>(ids.size()), kind);
        // A page of the class library, which reflects its children's notifications to them.
        host_ = std::make_unique<CDP_GFXField>(0x0E01, false);
        EXPECT_TRUE(host_->CreateField({0, 0, 200, 250}, parent(), 3));
        EXPECT_TRUE(combo_->Create(CBS_DROPDOWNLIST | WS_CHILD | WS_VISIBLE | WS_VSCROLL,
                                   {10, 10, 150, 32}, host_.get(), 7));
        return *combo_;
    }
    // The user picks a row: the selection and the notification the parent's combo reflects.
    void pick(int row) {
        // Setting the selection from code sends no CBN_SELCHANGE, as that comes from user input.
        // The message is therefore sent by hand to the host, with the combo's control id 7 from
        // make().
        combo_->SetCurSel(row);
        ::SendMessageW(host_->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(7, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(combo_->GetSafeHwnd()));
    }
    std::u16string row_text(int row) {
        CString s;
        combo_->GetLBText(row, s);
        return std::u16string(static_cast<LPCTSTR>(s));
    }

    std::unique_ptr<CDP_GFXField> host_;
    std::unique_ptr<CDP_SettingCombo> combo_;
};

// Rows and stored values are not the same numbers: "Large" is row 3 but stored as 2, "Med" is row
// 2 stored as 1, and "Off" is row 0 stored as 4. Reading looks at the first class of the list,
// while a pick writes to each of its classes.
TEST_F(SettingCombo, TextSizeShowsTheFirstClassAndSetsThemAll) {
    g_stored[5] = 2; // "Large"
    g_stored[6] = 0;
    g_stored[9] = 1;
    CDP_SettingCombo &c = make({5, 6, 9}, CDP_SettingCombo::kTextSize);
    c.Fill();
    ASSERT_EQ(c.GetCount(), 4);
    EXPECT_EQ(row_text(0), u"Off");
    EXPECT_EQ(row_text(1), u"Small");
    EXPECT_EQ(row_text(2), u"Med");
    EXPECT_EQ(row_text(3), u"Large");
    EXPECT_EQ(c.GetCurSel(), 3);
    // Exactly one read, for class 5. Classes 6 and 9 hold other sizes here and have no say in the
    // row shown.
    EXPECT_EQ(g_calls, (std::vector<Call>{{MPM_GET_TEXT_SIZE, 0, 5, 2}}));
    ::UpdateWindow(c.GetSafeHwnd());
    EXPECT_GOLDEN("cdp_setting_combo_text_size",
                  fieldtest::crop(fieldtest::on_screen(c.GetSafeHwnd())));

    g_calls.clear();
    pick(0); // "Off" stores 4
    EXPECT_EQ(g_calls, (std::vector<Call>{{MPM_SET_TEXT_SIZE, 0, 5, 4},
                                          {MPM_SET_TEXT_SIZE, 0, 6, 4},
                                          {MPM_SET_TEXT_SIZE, 0, 9, 4}}));
    g_calls.clear();
    pick(2);
    EXPECT_EQ(g_stored[5], 1);
    EXPECT_EQ(g_stored[9], 1);
    EXPECT_EQ(g_calls.size(), 3u);

    // A stored size without a row (3) leaves no selection; filling again does not add rows.
    g_stored[5] = 3;
    c.Fill();
    EXPECT_EQ(c.GetCount(), 4);
    EXPECT_EQ(c.GetCurSel(), CB_ERR);
}

TEST_F(SettingCombo, DroppedDownListsTheSizesWithTheStoredOneMarked) {
    g_stored[5] = 1; // "Med"
    CDP_SettingCombo &c = make({5}, CDP_SettingCombo::kTextSize);
    c.Fill();
    // The list runs its own loop once open: a message queued behind the opening takes the
    // picture from inside it and closes the list again.
    constexpr UINT kPicture = WM_APP + 1;
    // Both are written by the helper window's procedure, which captures them by reference, so they
    // must outlive the message loop below.
    host::Image shot;
    bool taken = false;
    tessel::test::WindowParams p;
    p.style = WS_POPUP;
    p.rect = {0, 0, 1, 1};
    HWND helper = tessel::test::create_window(
        p, [&](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (msg != kPicture)
                return std::nullopt;
            ::UpdateWindow(c.GetSafeHwnd());
            RECT area = fieldtest::on_screen(c.GetSafeHwnd());
            RECT list{};
            ::SendMessageW(c.GetSafeHwnd(), CB_GETDROPPEDCONTROLRECT, 0,
                           reinterpret_cast<LPARAM>(&list));
            ::UnionRect(&area, &area, &list);
            // The open list is a window of its own outside the combo's rectangle, so the picture
            // covers the union of the two.
            shot = fieldtest::crop(area);
            taken = true;
            ::SendMessageW(c.GetSafeHwnd(), CB_SHOWDROPDOWN, FALSE, 0);
            return 0;
        });
    ASSERT_NE(helper, nullptr);
    ::SendMessageW(c.GetSafeHwnd(), CB_SHOWDROPDOWN, TRUE, 0);
    ::PostMessageW(helper, kPicture, 0, 0);
    MSG m;
    // Whichever loop dispatches kPicture, the list's own or this one, sets the flag. Testing it
    // before GetMessageW keeps this loop from blocking on an empty queue when the picture has
    // already been taken.
    while (!taken && ::GetMessageW(&m, nullptr, 0, 0)) {
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
    ::DestroyWindow(helper);
    ASSERT_TRUE(taken);
    EXPECT_GOLDEN("cdp_setting_combo_dropped", shot);
    EXPECT_EQ(c.GetCurSel(), 2);
    // The single call is the read made by Fill().
    EXPECT_EQ(g_calls.size(), 1u) << "opening and closing the list sets nothing";
}

// Zoom rows map straight to stored levels, unlike the text sizes: level 7 is row 7, and picking
// row 20 stores 20 for both classes.
TEST_F(SettingCombo, ZoomLevelsInEachDistanceUnit) {
    g_stored[12] = 7;
    CDP_SettingCombo &c = make({12, 13}, CDP_SettingCombo::kZoomLevel);
    std::vector<std::u16string> seen[3];
    const std::uint8_t units[] = {0, UTL_CNVT_KM, UTL_CNVT_NM};
    for (int u = 0; u < 3; ++u) {
        // The table must be chosen before Fill(), which takes its labels from the one selected at
        // that moment. The row count stays at kZoomRows through all three rounds, so each filling
        // replaces the last.
        mpm_zoom_table_select(units[u]);
        c.Fill();
        ASSERT_EQ(c.GetCount(), CDP_SettingCombo::kZoomRows) << u;
        EXPECT_EQ(c.GetCurSel(), 7);
        for (int row = 0; row < c.GetCount(); ++row) {
            // The converted label is an array that belongs to the caller, hence the array form of
            // unique_ptr.
            const std::unique_ptr<WCHAR[]> want(cdp_glyphs_to_wide(mpm_zoom_labels()[row]));
            EXPECT_EQ(row_text(row), std::u16string(want.get())) << u << " " << row;
            seen[u].push_back(row_text(row));
        }
        EXPECT_EQ(seen[u][0], u"OFF");
        EXPECT_EQ(seen[u][1], u"AUTO");
    }
    EXPECT_NE(seen[0][10], seen[1][10]) << "statute and metric labels differ";
    EXPECT_NE(seen[1][10], seen[2][10]) << "metric and nautical labels differ";

    g_calls.clear();
    pick(20);
    EXPECT_EQ(g_calls, (std::vector<Call>{{MPM_SET_ZOOM_LIMIT, 0, 12, 20},
                                          {MPM_SET_ZOOM_LIMIT, 0, 13, 20}}));
    // A stored level past the rows leaves no selection.
    g_stored[12] = 40;
    c.Fill();
    EXPECT_EQ(c.GetCurSel(), CB_ERR);
}

} // namespace
