// The program's screens as a user sees them, on a fresh device: the start-up disclaimer until it
// is tapped away, and the about box with its rights notices.

#include "program.h"

#include "AboutDlg.h"
#include "DisclaimerDlg.h"
#include "MyCeCommandBar.h"
#include "Tessel.h"

#include "support/golden.h"

#include <gtest/gtest.h>

using shelltest::Program;

// The first three tests each run a Program of their own, drive it through p.ui and expect close()
// to return 0; the last one only calls app_exception_message on records filled in by hand. Window
// state is read inside p.ui.call, after the taps and clock steps that lead to it.
TEST(Screens, DisclaimerWaitsForStartUpThenATapShowsTheMap) {
    Program p;
    // Before start-up is done a tap leaves it on screen.
    p.ui.tap(120, 200);
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000); // shown long enough
    EXPECT_GOLDEN("shell_disclaimer", p.ui.screen());
    p.ui.call([] {
        CMainFrame *f = CMainFrame::Instance();
        EXPECT_TRUE(f->Disclaimer()->IsWindowVisible());
        EXPECT_FALSE(f->MapView()->IsWindowEnabled());
    });
    // Same point as the early tap, so only the finished start-up and the elapsed time can make the
    // difference.
    p.ui.tap(120, 200);
    p.ui.call([] {
        CMainFrame *f = CMainFrame::Instance();
        EXPECT_FALSE(f->Disclaimer()->IsWindowVisible());
        EXPECT_TRUE(f->MapView()->IsWindowEnabled());
    });
    EXPECT_EQ(p.close(), 0);
}

TEST(Screens, AboutBoxShowsVersionUnitAndTheMapsRights) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200);
    // Posting returns before the command is handled, so settle() must come before the screen is
    // compared.
    p.ui.run([] { CMainFrame::Instance()->PostMessage(WM_COMMAND, APP_CMD_ABOUT); });
    p.ui.settle();
    EXPECT_GOLDEN("shell_about", p.ui.screen());
    const std::string notices = about_rights_notices();
    EXPECT_NE(notices.find("OpenStreetMap contributors, ODbL"), std::string::npos) << notices;
    // IDOK goes to whichever window is in the foreground, so nothing may open over the about box
    // before this.
    p.ui.run([] { ::PostMessageW(::GetForegroundWindow(), WM_COMMAND, IDOK, 0); });
    p.ui.settle();
    EXPECT_EQ(p.close(), 0);
}

TEST(Screens, WithoutABaseMapTheNoticesAreTheProgramsOwn) {
    Program::Options o;
    o.maps = false;
    Program p(o);
    ASSERT_TRUE(p.wait_started());
    std::string notices;
    p.ui.call([&] { notices = about_rights_notices(); });
    // Compared whole, so one extra notice fails the test.
    EXPECT_EQ(notices, std::string(app_rights_line()) + "\r\n\r\n" + app_rights_holder());
    EXPECT_EQ(p.close(), 0);
}

TEST(Screens, ExceptionReportsInWords) {
    EXCEPTION_RECORD write{};
    write.ExceptionCode = 0xC0000005;
    // For an access violation the first parameter is the kind of access, 1 for a write, and the
    // second the data address. NumberParameters stays 0, so the wording can't depend on it.
    write.ExceptionInformation[0] = 1;
    write.ExceptionInformation[1] = 0;
    write.ExceptionAddress = reinterpret_cast<void *>(0x1234);
    EXPECT_EQ(app_exception_message(write),
              "Write access violation at data address 0x00000000.\nprogram address 0x00001234.");
    EXCEPTION_RECORD divide{};
    divide.ExceptionCode = 0xC0000094;
    // Six digits, to show the padding to eight: 0x00ABCDEF.
    divide.ExceptionAddress = reinterpret_cast<void *>(0xABCDEF);
    EXPECT_EQ(app_exception_message(divide),
              "Integer divide by zero at program address 0x00ABCDEF.");
    EXCEPTION_RECORD other{};
    // A code without wording of its own is reported as its hex number; the address left null
    // prints as zeros.
    other.ExceptionCode = 0xE0000001;
    EXPECT_EQ(app_exception_message(other), "Exception: 0xE0000001 at program address 0x00000000.");
    EXCEPTION_RECORD assertion{};
    // This code yields an empty text, not the numeric fallback.
    assertion.ExceptionCode = 0x00010001;
    EXPECT_EQ(app_exception_message(assertion), "");
}
