// The program's message box: the layout of each button set, the buttons' results, the
// time-out, the closing event, the main frame's close request and the count of open boxes.

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_MessageBox.h"
#include "TXT/txt.h"
#include "field_fixture.h"
#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "gwe/dialog.h"
#include "gwe/gdi.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

using tessel::test::Ui;

using fieldtest::crop;

// Fixture for boxes that stay up while the test acts on them. The responder stores the handle of a
// newly shown box in box_, which is atomic because the user-interface thread writes it and the
// test thread reads it. result_ stays empty until cdp_do_message_box returns, so the tests read it
// only once ui_.finished() holds.
class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        ui_.call([] { txt_init(); });
        gwe::clear_message_boxes();
        // The responder captures this fixture, so TearDown has to take it out again; otherwise a
        // later box would write through a dead pointer.
        gwe::set_message_box_responder(
            [this](HWND box, const gwe::MessageBoxCall &) { box_ = box; });
    }
    void TearDown() override { gwe::set_message_box_responder(nullptr); }
    // Opens a box on the user-interface thread and returns once it is shown.
    void open(std::uint16_t text, std::uint32_t style, std::uint32_t timeout = 0,
              std::uint16_t closing = 28, HWND parent = nullptr) {
        // Clearing the handle first lets the check at the end prove that this call showed a box,
        // since an earlier handle would pass it too.
        box_ = nullptr;
        result_.reset();
        // The parameters are captured by copy because open() returns while the box is still up and
        // the lambda has not finished.
        ui_.run([=, this] {
            result_ =
                cdp_do_message_box(CWnd::FromHandle(parent), text, 782, style, timeout, closing, 1);
        });
        ASSERT_NE(box_.load(), nullptr);
    }
    POINT centre_of(int id) {
        RECT r{};
        ::GetWindowRect(GetDlgItem(box_, id), &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    Ui ui_;
    std::atomic<HWND> box_{nullptr};
    std::optional<int> result_;
};

TEST_F(MessageBoxes, EachButtonSetAndItsResults) {
    const struct Case {
        const char *golden;
        // The low hex digit goes with the button set named in the golden, as in the Win32 MB_
        // styles: 0x41 is OK and Cancel, 0x24 Yes and No, 0x05 Retry and Cancel.
        std::uint32_t style;
        std::uint16_t text;
        int press; // the button tapped, 0 for the title bar's OK
        int result;
    } cases[] = {
        {"cdp_msgbox_ok", 0x30, 178, 0, IDOK},
        {"cdp_msgbox_okcancel", 0x41 | 0x100, 405, IDCANCEL, IDCANCEL},
        {"cdp_msgbox_abortretryignore", 0x12, 789, 5, 5},
        {"cdp_msgbox_yesnocancel", 0x23 | 0x200, 41, 6, 6},
        {"cdp_msgbox_yesno", 0x24, 37, 7, 7},
        {"cdp_msgbox_retrycancel", 0x05, 38, 4, 4},
    };
    for (const Case &c : cases) {
        open(c.text, c.style);
        EXPECT_EQ(CDP_MessageBox::Count(), 1u);
        RECT r{};
        ::GetWindowRect(box_, &r);
        EXPECT_GOLDEN(c.golden, crop(ui_.screen(), r));
        if (c.press) {
            // The text stays above the buttons.
            RECT text{}, button{};
            ::GetWindowRect(GetDlgItem(box_, c.press), &button);
            // The text is taken as the second child of the box, so a change in the order in which
            // the children are created would break this lookup.
            HWND first = GetWindow(box_, GW_CHILD);
            ::GetWindowRect(GetWindow(first, GW_HWNDNEXT), &text);
            EXPECT_LE(text.bottom, button.top) << c.golden;
            const POINT p = centre_of(c.press);
            ui_.tap(p.x, p.y);
        } else {
            // The title bar's OK has no child button to tap, so its command is posted; settle()
            // then lets the box handle it.
            ui_.call([&] { PostMessageW(box_, WM_COMMAND, IDOK, 0); });
            ui_.settle();
        }
        ASSERT_TRUE(ui_.finished()) << c.golden;
        EXPECT_EQ(result_, c.result) << c.golden;
        EXPECT_EQ(CDP_MessageBox::Count(), 0u);
    }
    // SetUp empties the log, so the six entries are the six cases above.
    const auto calls = gwe::message_boxes();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].caption, u"Morvex Kez");
    EXPECT_EQ(gwe::message_beeps().size(), 6u);
}

TEST_F(MessageBoxes, TimeOutClosingEventAndCloseRequest) {
    open(405, 0x24, 5000);
    // The limit is 5000: 4900 falls short of it, and 200 more makes 5100, just past it.
    ui_.advance(4900);
    EXPECT_FALSE(ui_.finished());
    ui_.advance(200);
    ASSERT_TRUE(ui_.finished());
    EXPECT_EQ(result_, CDP_MB_TIMEOUT);

    // Event 3 (a new position) closes the reception-lost box; other events do not.
    open(405, 0x30, 0, 3);
    // Event 4 goes to the same open box first, which shows that the box compares the event's
    // number and does not close on whatever is broadcast.
    ui_.call([] { CDP_EventSubject::Get()->Broadcast(4, 0); });
    EXPECT_FALSE(ui_.finished());
    ui_.call([] { CDP_EventSubject::Get()->Broadcast(3, 0); });
    ui_.settle();
    ASSERT_TRUE(ui_.finished());
    EXPECT_EQ(result_, CDP_MB_EVENT);

    // The main frame's close request closes it with 2 and goes on to the parent.
    std::atomic<int> passed_on{0};
    HWND parent = nullptr;
    ui_.call([&] {
        tessel::test::WindowParams p;
        parent = tessel::test::create_window(
            p, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                if (m == CDP_WM_CLOSE_REQUEST)
                    ++passed_on;
                return std::nullopt;
            });
    });
    open(405, 0x24, 0, 28, parent);
    ui_.call([&] { PostMessageW(box_, CDP_WM_CLOSE_REQUEST, 0, 0); });
    ui_.settle();
    ASSERT_TRUE(ui_.finished());
    EXPECT_EQ(result_, CDP_MB_CLOSED);
    EXPECT_EQ(passed_on.load(), 1);
    // A window can be destroyed only by the thread that created it. It must also go before
    // passed_on does, as its handler holds a reference to that counter.
    ui_.call([&] { DestroyWindow(parent); });
}

TEST_F(MessageBoxes, TextsAndCaptionsOfTheTextForm) {
    // With an answer set, no button has to be tapped, so both boxes can be opened one after the
    // other inside a single call.
    gwe::set_message_box_answer(6);
    int result = 0;
    ui_.call([&] {
        result = cdp_do_message_box_text(nullptr, "Save \"Trip 1\"?", "", 0x24, 0, 28, 0);
        cdp_do_message_box_text(nullptr, nullptr, nullptr, 0x30, 0, 28, 0);
    });
    // SetUp does not reset the answer, so it is put back here to keep it out of the tests that
    // follow.
    gwe::set_message_box_answer(0);
    EXPECT_EQ(result, 6);
    const auto calls = gwe::message_boxes();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, u"Save \"Trip 1\"?");
    EXPECT_EQ(calls[0].caption, u"Morvex Kez") << "an empty caption shows the product name";
    EXPECT_EQ(calls[1].text, u"");
    EXPECT_EQ(calls[1].caption, u"Morvex Kez");
}

} // namespace
