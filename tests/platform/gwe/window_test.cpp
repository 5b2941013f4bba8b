/*
 * Checks posting, sending, lookup, class registration and message boxes through the plain window
 * functions, with one window procedure that records application messages and answers with the sum
 * of its parameters. Most tests start a helper thread that owns a window and runs its loop, then
 * post or send to it from the test thread and compare the records. The records sit in one global
 * list without a lock, so a test reads them after a send has returned or after the helper thread
 * has ended. The fixture registers the shared window class once and empties the records before
 * each of its tests.
 */
#include "ce/clock.h"
#include "ce/kernel.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct Seen {
    UINT msg;
    WPARAM wparam;
    DWORD thread;
};
std::vector<Seen> g_seen;

LRESULT CALLBACK_proc(HWND, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Creation and other system messages are left out, so the counts in the tests cover just what
    // they sent themselves. The sum makes a result easy to trace: 40 and 2 give 42.
    if (msg >= WM_APP)
        g_seen.push_back({msg, wparam, GetCurrentThreadId()});
    return static_cast<LRESULT>(wparam) + lparam;
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        // A class stays registered for the whole process and a second registration would fail, so
        // the flag spans all tests of the fixture.
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = CALLBACK_proc;
            wc.lpszClassName = u"TestFrame";
            ASSERT_NE(RegisterClassW(&wc), 0);
            registered = true;
        }
        g_seen.clear();
        gwe::clear_message_boxes();
        // 0 means no fixed answer: a box then answers with its default button.
        gwe::set_message_box_answer(0);
    }
};

// Runs a message loop on a platform thread that owns a window titled `title`.
struct UiThread {
    HANDLE thread = nullptr;
    // Must exist before the constructor's body starts the thread, which signals it; a member
    // initialiser guarantees that.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> hwnd{nullptr};
    const char16_t *title;

    // Waits until the window has been created, so `hwnd` is filled in when the constructor
    // returns.
    explicit UiThread(const char16_t *t) : title(t) {
        thread = CreateThread(nullptr, 0, &UiThread::main, this, 0, nullptr);
        WaitForSingleObject(ready, INFINITE);
    }
    // The closing message queues up behind earlier posts, so those are dispatched before the
    // window goes. The wait must come before the handles and the object itself disappear, since
    // the thread uses them.
    ~UiThread() {
        PostMessageW(hwnd, WM_APP + 99, 0, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(ready);
    }
    static DWORD main(LPVOID p) {
        auto *self = static_cast<UiThread *>(p);
        self->hwnd = CreateWindowExW(0, u"TestFrame", self->title, 0, 0, 0, 240, 320, nullptr,
                                     nullptr, nullptr, nullptr);
        SetEvent(self->ready);
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0)) {
            // Handled in the loop and not dispatched, so the closing message leaves no record. The
            // window is destroyed here because DestroyWindow has to run on the thread that created
            // it.
            if (m.message == WM_APP + 99) {
                DestroyWindow(m.hwnd);
                PostQuitMessage(3);
                continue;
            }
            DispatchMessageW(&m);
        }
        // GetMessageW has returned 0 for WM_QUIT, whose wParam, 3, becomes the thread's exit code.
        return static_cast<DWORD>(m.wParam);
    }
};

TEST_F(Windows, PostedMessagesArriveInOrderOnTheOwnerThread) {
    DWORD owner = 0;
    {
        // The inner scope ends the helper thread before the records are read. Its id is fetched
        // beforehand, as it can't be asked of a destroyed window.
        UiThread ui(u"Morvex Kez");
        owner = GetWindowThreadProcessId(ui.hwnd, nullptr);
        for (WPARAM i = 0; i < 50; ++i)
            ASSERT_TRUE(PostMessageW(ui.hwnd, WM_APP + 6, i, 0));
    }
    ASSERT_EQ(g_seen.size(), 50u);
    for (WPARAM i = 0; i < 50; ++i) {
        EXPECT_EQ(g_seen[i].wparam, i);
        EXPECT_EQ(g_seen[i].thread, owner);
    }
}

TEST_F(Windows, SendToAnotherThreadRunsThereAndReturnsTheResult) {
    UiThread ui(u"Sender test");
    EXPECT_EQ(SendMessageW(ui.hwnd, WM_APP + 1, 40, 2), 42);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].thread, GetWindowThreadProcessId(ui.hwnd, nullptr));
    EXPECT_NE(g_seen[0].thread, GetCurrentThreadId());
}

TEST_F(Windows, LookupByTitleAndClass) {
    UiThread ui(u"Morvex Kez");
    EXPECT_EQ(FindWindowW(nullptr, u"Morvex Kez"), ui.hwnd.load());
    EXPECT_EQ(FindWindowW(u"testframe", nullptr), ui.hwnd.load()) << "class names ignore case";
    EXPECT_EQ(FindWindowW(nullptr, u"Nothing"), nullptr);
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x1234), WM_APP, 0, 0));
}

TEST_F(Windows, PeekAndQuitOnTheCallingThread) {
    HWND w = CreateWindowExW(0, u"TestFrame", u"local", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    PostMessageW(w, WM_APP + 2, 7, 0);
    // PM_NOREMOVE leaves the message queued, so the next call finds the same one and takes it out;
    // the peek after that finds nothing.
    EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    PostQuitMessage(5);
    EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 5u);
    RECT r;
    EXPECT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, 10);
    DestroyWindow(w);
    EXPECT_FALSE(IsWindow(w));
}

// The system's classes exist before a program registers its own: a program's class named as one
// of them is refused, even before any dialog or control was made, and dialogs stay dialogs.
TEST(SystemClasses, AProgramCannotReplaceTheDialogOrAControlClass) {
    // The names come in different letter cases, and the rest of the class is valid, so the name is
    // what gets it refused.
    for (const char16_t *name : {u"Dialog", u"BUTTON", u"static"}) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = name;
        SetLastError(0);
        ASSERT_EQ(RegisterClassW(&wc), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    }
    // This test does without the fixture, so it has to clear any fixed answer itself.
    gwe::set_message_box_answer(0);
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OKCANCEL), IDOK)
        << "the box is still a dialog and answers on a headless screen";
}

TEST_F(Windows, MessageBoxesAreRecordedAndAnswerTheDefaultButton) {
    struct Case {
        UINT type;
        // The default button counts from the left: MB_YESNO alone answers Yes, and with
        // MB_DEFBUTTON2 it answers No.
        int answer;
    } cases[] = {{MB_OK, IDOK},
                 {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                 {MB_YESNO | MB_ICONQUESTION, IDYES},
                 {MB_YESNO | MB_DEFBUTTON2, IDNO},
                 {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE}};
    for (const auto &c : cases)
        EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", c.type), c.answer) << c.type;
    // A fixed answer overrides the default button, which would be Yes here.
    gwe::set_message_box_answer(IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, u"again", u"caption", MB_YESNO), IDNO);
    auto boxes = gwe::message_boxes();
    // Five boxes from the table and one more; index 1 is the table's second row.
    ASSERT_EQ(boxes.size(), 6u);
    EXPECT_EQ(boxes[5].text, u"again");
    EXPECT_EQ(boxes[1].type, MB_OKCANCEL | MB_DEFBUTTON2);
    MessageBeep(MB_ICONEXCLAMATION);
    EXPECT_EQ(gwe::message_beeps(), std::vector<UINT>{MB_ICONEXCLAMATION});
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 320);
}

} // namespace
