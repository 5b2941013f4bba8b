/*
 * Checks what is left behind when a task or a guarded piece of code fails: the log entry, the
 * message box, the beep and the event posted to the main frame. The tests raise failures in three
 * ways: through the assertion calls, by throwing from a task body, and by handing made-up
 * exception records to the user-interface filter. Boxes, log and posted messages are then read
 * back from the test support. Boxes and log gather up, so a test with several rounds clears both
 * before each one.
 */
#include "TSK/tsk_ui.h"
#include "gwe/window.h"
#include "support/frame/frame.h"
#include "task_fixture.h"

#include <stdexcept>

namespace {

class Reports : public TaskLayer {
protected:
    // Boxes are cleared after the base set-up, so the counts below start from zero in each test.
    void SetUp() override {
        TaskLayer::SetUp();
        gwe::clear_message_boxes();
    }
    // Widens char by char, which is right for ASCII only; the texts passed here are plain ASCII.
    static std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }
};

// The log entry names the task, while the box gives the same text without it. The flag went_on
// stays false because tsk_assert_fail does not return to the task body.
TEST_F(Reports, FatalAssertionInATaskIsShownLoggedAndEndsTheTask) {
    tessel::test::MainFrame frame;
    bool went_on = false;
    TestTask task("NAV main", [&] {
        // The last error belongs to the calling thread, so it has to be set inside the task body
        // to turn up as "error 5" in the report.
        SetLastError(5);
        tsk_assert_fail("NAV/nav_main.cpp", 42);
        went_on = true;
    });
    task.start();
    tsk_kill(task.tcb);

    EXPECT_FALSE(went_on);
    EXPECT_EQ(log_count("\r\nERROR: Assert failed at NAV/nav_main.cpp : 42 in NAV main with error "
                        "5\r\n"),
              1);
    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Assertion Failed");
    EXPECT_EQ(boxes[0].text, u"Assert failed at NAV/nav_main.cpp : 42 with error 5");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(gwe::message_beeps(), std::vector<UINT>{MB_ICONEXCLAMATION});
    const auto posted = frame.posted();
    ASSERT_EQ(posted.size(), 1u) << "user-interface event 17: a task ended by an exception";
    EXPECT_EQ(posted[0].message, WM_APP + 6);
    EXPECT_EQ(posted[0].wParam, 17u);
    EXPECT_EQ(posted[0].lParam, 0);
}

// Before the field layer's hooks are there (or in a program without it), a task's report still
// shows its box, its text read in code page 1252, and posts nothing.
TEST_F(Reports, WithoutTheUserInterfaceHooksTextsReadAsCodePage1252AndNothingIsPosted) {
    // Takes the hooks away on construction and puts them back on destruction, even when an ASSERT
    // leaves the test early. Being declared first, it restores them after the task and the frame
    // are gone.
    struct Standins {
        const tsk_ui_hooks *fields = tsk_set_ui_hooks(nullptr);
        ~Standins() { tsk_set_ui_hooks(fields); }
    } standins;
    tessel::test::MainFrame frame;
    TestTask task("NAV main", [&] {
        SetLastError(0);
        // Byte 0x80 is the telling one: code page 1252 reads it as the euro sign, U+20AC, where
        // Latin-1 would give a control character. Byte 0xE9 is the same letter in both.
        tsk_assert_fail("NAV/caf\xE9 \x80.cpp", 7);
    });
    task.start();
    tsk_kill(task.tcb);

    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Assert failed at NAV/caf\u00E9 \u20AC.cpp : 7 with error 0");
    EXPECT_TRUE(frame.posted().empty());
    // The way back has to yield the same single bytes. The caller owns the returned array and
    // frees it with delete[].
    char *back = tsk_ui_to_ansi(u"caf\u00E9 \u20AC");
    EXPECT_STREQ(back, "caf\xE9 \x80");
    delete[] back;
}

// The call comes from the test's own thread, outside any task, so the log names "UI Thread". A
// warning still beeps once but shows no box, and it returns 0.
TEST_F(Reports, WarningOnlyLogsAndGoesOn) {
    SetLastError(0);
    EXPECT_EQ(tsk_assert_warn("UTL/utl_cnvt.cpp", 7), 0);
    EXPECT_EQ(log_count("\r\nERROR: Assert failed at UTL/utl_cnvt.cpp : 7 in UI Thread with error "
                        "0\r\n"),
              1);
    EXPECT_TRUE(gwe::message_boxes().empty());
    EXPECT_EQ(gwe::message_beeps().size(), 1u);
}

// With no task to end, the failure leaves as a tsk_exception for the caller to catch. The box is
// shown all the same.
TEST_F(Reports, FatalAssertionOutsideTasksGoesToTheEnclosingGuard) {
    tessel::test::MainFrame frame;
    EXPECT_THROW(tsk_assert_fail("MainFrm.cpp", 3), tsk_exception);
    EXPECT_EQ(gwe::message_boxes().size(), 1u);
    EXPECT_TRUE(frame.posted().empty()) << "event 17 is for tasks";
}

// Both rounds must log the exception; only the box depends on the task's name. 0xE06D7363 is the
// code under which Microsoft's C++ runtime raises a thrown C++ object.
TEST_F(Reports, OtherExceptionsEndOnlyTheirTaskAndShowABoxExceptForTheMapManager) {
    tessel::test::MainFrame frame;
    for (const char *name : {"TRK main", "MPM main"}) {
        SCOPED_TRACE(name);
        gwe::clear_message_boxes();
        write_log("");
        Signal alive;
        TestTask bystander("Bystander", [&] {
            // The bystander sleeps until the thrower has ended, signals, then sleeps again so that
            // it is still there for tsk_kill.
            tsk_evnt_wait();
            alive.set();
            tsk_evnt_wait();
        });
        bystander.start();
        TestTask thrower(name, [] { throw std::runtime_error("bad"); });
        thrower.start();
        tsk_kill(thrower.tcb);

        const std::string text = std::string("Exception: 0xE06D7363 at program address 0x00000000 "
                                             "in background thread ") +
                                 name;
        EXPECT_EQ(log_count("\r\n" + text + "\r\n"), 1);
        const bool box = std::string(name) != "MPM main";
        const auto boxes = gwe::message_boxes();
        ASSERT_EQ(boxes.size(), box ? 1u : 0u);
        if (box) {
            EXPECT_EQ(boxes[0].caption, u"Win32 Exception");
            EXPECT_EQ(boxes[0].text, wide(text));
        }
        EXPECT_TRUE(frame.posted().empty());

        tsk_evnt_set(bystander.tcb, 0x10);
        // Comes back only if the bystander ran on after the other task's exception; if it had been
        // ended too, the test would hang here.
        alive.wait();
        tsk_kill(bystander.tcb);
    }
}

TEST_F(Reports, ExceptionTextsOfTheUserInterfaceGuards) {
    struct Case {
        DWORD code;
        // For an access violation Windows puts the kind of access first, 0 for read and 1 for
        // write, then the data address: {1, 0x1234} reads "Write access violation at data address
        // 0x00001234". The other codes leave both at zero.
        ULONG_PTR params[2];
        const WCHAR *context;
        int no_box;
        const char *text;
    };
    const Case cases[] = {
        {EXCEPTION_ACCESS_VIOLATION,
         {1, 0x1234},
         u"Power up and init",
         0,
         "Write access violation at data address 0x00001234.\nprogram address 0x00005678 in "
         "background thread NULL (Power up and init)"},
        {EXCEPTION_ACCESS_VIOLATION,
         {0, 0xABCDEF},
         nullptr,
         1,
         "Read access violation at data address 0x00ABCDEF.\nprogram address 0x00005678 in "
         "background thread NULL"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO,
         {},
         u"Handle Card Change",
         0,
         "Integer divide by zero at program address 0x00005678 in background thread NULL (Handle "
         "Card Change)"},
        {EXCEPTION_STACK_OVERFLOW,
         {},
         nullptr,
         0,
         "Stack overflow at program address 0x00005678 in background thread NULL"},
        {0x12345678,
         {},
         nullptr,
         0,
         "Exception: 0x12345678 at program address 0x00005678 in background thread NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        gwe::clear_message_boxes();
        write_log("");
        EXCEPTION_RECORD rec{};
        rec.ExceptionCode = c.code;
        // Just a number for the text, which prints it as 0x00005678; no code lies there.
        rec.ExceptionAddress = reinterpret_cast<void *>(0x5678);
        rec.NumberParameters = 2;
        rec.ExceptionInformation[0] = c.params[0];
        rec.ExceptionInformation[1] = c.params[1];
        EXCEPTION_POINTERS info{&rec, nullptr};
        // The answer is 1, which tells Windows to run the handler, whether or not a box was shown.
        EXPECT_EQ(tsk_exception_filter_ui(&info, c.context, c.no_box), 1);
        // no_box holds back the box alone: the text is logged once in each case.
        EXPECT_EQ(log_count(std::string("]\r\n") + c.text + "\r\n"), 1);
        EXPECT_EQ(gwe::message_boxes().size(), c.no_box ? 0u : 1u);
    }
}

// A stop request travels as an exception too, so the filter still answers 1 and the handler runs,
// but nothing is logged or shown, even with a context given and no_box at 0.
TEST_F(Reports, StopRequestIsNotReported) {
    EXCEPTION_RECORD rec{};
    rec.ExceptionCode = TSK_EXC_STOP;
    EXCEPTION_POINTERS info{&rec, nullptr};
    EXPECT_EQ(tsk_exception_filter_ui(&info, u"Power up and init", 0), 1);
    EXPECT_EQ(log_text(), "");
    EXPECT_TRUE(gwe::message_boxes().empty());
}

} // namespace
