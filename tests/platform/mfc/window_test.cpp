// CWnd: dispatch through tables and virtual handlers, the handle map and its temporaries, the
// destruction rule, child notifications, and calls through objects whose window is gone.

#include "library.h"

#include "support/ui/window.h"

#include <gtest/gtest.h>

using mfctest::Library;
using mfctest::Log;

namespace {

// Drives CWnd with a window class that writes its events to a Log, whose lines the tests compare
// in order. Messages reach Probe through virtual overrides or through its two static tables, which
// OnMessageTable and OnCommandTable try before they pass the call on to CWnd. Window calls run
// inside lib.ui.call, while taps come from outside it. Log::take() hands over the lines so far and
// leaves the log empty for the next step. KeepingButton plays the child that may answer a
// notification before its parent sees it.
class Probe : public CWnd {
public:
    // The log is not owned and must outlive the probe, as handlers write to it up to
    // PostNcDestroy; the tests therefore declare it first.
    explicit Probe(Log *log) : log_(log) {}
    // Any value but 0 replaces the answer of CWnd::OnCreate; -1 makes the creation fail.
    int create_result = 0;
    // How many OnNested and OnOuter calls are running now. OnDestroyMe only reads it and does not
    // count itself.
    int depth = 0;
    int max_depth = 0;
    // Set this only for a probe made with new; for one on the stack `delete this` would be
    // undefined.
    bool delete_on_post_nc_destroy = false;

    BOOL make(CWnd *parent = nullptr, UINT id = 0) {
        const DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE;
        return CreateEx(0, nullptr, u"probe", style, CRect(0, 26, 240, 294), parent, id);
    }

protected:
    int OnCreate(LPCREATESTRUCT cs) override {
        // Logged before the result is chosen, so a creation that fails shows up too.
        log_->add("create");
        return create_result ? create_result : CWnd::OnCreate(cs);
    }
    // Re-enters itself: the send runs the handler again inside this one.
    LRESULT OnNested(WPARAM w, LPARAM) {
        // With w = 3 the handler runs for 3, 2, 1 and 0, one inside the other, so max_depth
        // becomes 4. Each call returns its own w + 100, and the sender gets 103.
        ++depth;
        max_depth = std::max(max_depth, depth);
        if (w > 0)
            SendMessage(WM_APP + 1, w - 1);
        --depth;
        return static_cast<LRESULT>(w) + 100;
    }
    LRESULT OnDestroyMe(WPARAM, LPARAM) {
        DestroyWindow();
        // Reads members after the window is gone, which is valid only because PostNcDestroy, and
        // with it a possible `delete this`, waits until the outermost handler has returned.
        log_->add("after destroy, depth " + std::to_string(depth));
        return 0;
    }
    LRESULT OnOuter(WPARAM, LPARAM) {
        ++depth;
        // The window is destroyed during this send, yet the lines after it still use the object,
        // under the same rule as in OnDestroyMe.
        SendMessage(WM_APP + 2);
        --depth;
        log_->add("outer handler returns");
        return 0;
    }
    void OnClicked() { log_->add("parent: clicked"); }
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT kind) override {
        log_->add("parent: ctlcolor");
        return CWnd::OnCtlColor(dc, wnd, kind);
    }
    void PostNcDestroy() override {
        // Must come before the delete, after which no member may be touched.
        log_->add("post-nc-destroy");
        if (delete_on_post_nc_destroy)
            delete this;
    }
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *r) override;
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    // Declared without a size; the dispatching methods stand below the definitions, where the size
    // is known.
    static const MessageEntry<Probe> kMessages[];
    static const CommandEntry<Probe> kCommands[];
    Log *log_;
};

const MessageEntry<Probe> Probe::kMessages[] = {
    {WM_APP + 1, &Probe::OnNested},
    {WM_APP + 2, &Probe::OnDestroyMe},
    {WM_APP + 3, &Probe::OnOuter},
};
// 77 is the id the button test passes to Create, and the two must agree for the click to arrive.
const CommandEntry<Probe> Probe::kCommands[] = {
    {77, 77, BN_CLICKED, &Probe::OnClicked},
};

BOOL Probe::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *r) {
    // The class's own table comes first; the base is asked only if the table did not take the
    // message. Without the call to the base, messages handled by CWnd's tables would be lost.
    return afx::dispatch_message(this, kMessages, msg, w, l, r) ||
           CWnd::OnMessageTable(msg, w, l, r);
}

BOOL Probe::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CWnd::OnCommandTable(id, code, extra, info);
}

// A button that keeps its clicks to itself while `keep` is set, and answers its own colours.
class KeepingButton : public CButton {
public:
    bool keep = false;
    // Has to be set before the button gets messages, as OnChildNotify uses it without a check.
    Log *log = nullptr;

protected:
    // TRUE ends the notification here and the parent does not see it; the base call leaves the
    // decision to CButton.
    BOOL OnChildNotify(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override {
        if (msg == WM_COMMAND && keep) {
            log->add("button: kept its click");
            return TRUE;
        }
        if (msg == WM_CTLCOLORBTN) {
            log->add("button: own colours");
            *result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            return TRUE;
        }
        return CButton::OnChildNotify(msg, w, l, result);
    }
};

TEST(Window, TablesHandlersAndDefaults) {
    Library lib;
    Log log;
    Probe probe(&log);
    lib.ui.call([&] {
        ASSERT_TRUE(probe.make());
        EXPECT_EQ(CWnd::FromHandlePermanent(probe.m_hWnd), &probe);
        EXPECT_EQ(CWnd::FromHandle(probe.m_hWnd), &probe);
        // A handler that sends to its own window re-enters.
        EXPECT_EQ(probe.SendMessage(WM_APP + 1, 3), 103);
        EXPECT_EQ(probe.max_depth, 4);
        // Messages without a handler go to the default procedure: the paint base validates.
        probe.Invalidate();
    });
    lib.ui.settle();
    EXPECT_EQ(log.take(), std::vector<std::string>{"create"});
    lib.ui.call([&] {
        RECT update;
        // FALSE means that no update region is left, so the paint after Invalidate() has validated
        // the window although Probe has no paint handler.
        EXPECT_FALSE(GetUpdateRect(probe.m_hWnd, &update, FALSE));
        EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);
        EXPECT_EQ(CWnd::FromHandlePermanent(nullptr), nullptr);
    });
}

TEST(Window, TemporaryObjectsLiveUntilIdle) {
    Library lib;
    mfctest::TestApp app;
    lib.ui.call([&] {
        // Made without a CWnd, so the permanent map has no entry and FromHandle must make a
        // temporary object.
        HWND plain = tessel::test::create_window({});
        EXPECT_EQ(afx::temporary_objects(), 0u);
        CWnd *t = CWnd::FromHandle(plain);
        ASSERT_NE(t, nullptr);
        // A second lookup finds the same object, and the count below stays at 1.
        EXPECT_EQ(CWnd::FromHandle(plain), t);
        EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);
        EXPECT_EQ(t->m_hWnd, plain);
        EXPECT_EQ(afx::temporary_objects(), 1u);
        // The application's second idle step deletes them; the window stays.
        EXPECT_TRUE(app.OnIdle(0));
        // FALSE says that no idle work is left. From here on `t` points to a deleted object.
        EXPECT_FALSE(app.OnIdle(1));
        EXPECT_EQ(afx::temporary_objects(), 0u);
        // Deleting a temporary object leaves its window alone, unlike deleting a Probe that
        // created its own.
        EXPECT_TRUE(IsWindow(plain));
        DestroyWindow(plain);
    });
}

TEST(Window, CreationThatFailsAndCallsAfterTheWindowIsGone) {
    Library lib;
    Log log;
    Probe probe(&log);
    probe.create_result = -1;
    lib.ui.call([&] {
        EXPECT_FALSE(probe.make());
        EXPECT_EQ(probe.m_hWnd, nullptr);
    });
    // PostNcDestroy comes even when OnCreate refuses the window, so an object that deletes itself
    // there must not be touched after a failed creation.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"create", "post-nc-destroy"}));

    Probe gone(&log);
    lib.ui.call([&] {
        ASSERT_TRUE(gone.make());
        // Kept apart because destruction sets m_hWnd to null, and the old handle is needed for the
        // checks.
        HWND h = gone.m_hWnd;
        EXPECT_TRUE(gone.DestroyWindow());
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(gone.m_hWnd, nullptr);
        EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
        // Every call now fails or gives 0, and none reaches the desktop or another window.
        EXPECT_FALSE(gone.DestroyWindow());
        // The handler would have answered 101, so 0 shows that it did not run.
        EXPECT_EQ(gone.SendMessage(WM_APP + 1, 1), 0);
        EXPECT_FALSE(gone.PostMessage(WM_APP + 1));
        EXPECT_EQ(gone.SetTimer(1, 100), 0u);
        EXPECT_EQ(gone.GetDC(), nullptr);
        EXPECT_EQ(gone.GetDlgItem(1), nullptr);
        EXPECT_EQ(gone.GetParent(), nullptr);
        EXPECT_EQ(gone.SetFocus(), nullptr);
        EXPECT_EQ(gone.GetWindowTextLength(), 0);
        EXPECT_FALSE(gone.IsWindowVisible());
        // Filled with other values first, so that a rectangle left untouched would be noticed.
        CRect r(1, 2, 3, 4);
        gone.GetClientRect(&r);
        EXPECT_TRUE(r.IsRectNull());
        gone.Invalidate();
        gone.MoveWindow(0, 0, 10, 10);
    });
    log.take();
}

TEST(Window, DestroyedInsideItsOwnHandlerGetsPostNcDestroyAfterTheOutermostHandler) {
    Library lib;
    Log log;
    lib.ui.call([&] {
        auto *p = new Probe(&log);
        // The probe now owns itself: once SendMessage returns, `p` is deleted and must not be
        // used.
        p->delete_on_post_nc_destroy = true;
        ASSERT_TRUE(p->make());
        p->SendMessage(WM_APP + 2);
    });
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{"create", "after destroy, depth 0", "post-nc-destroy"}));
    lib.ui.call([&] {
        auto *p = new Probe(&log);
        p->delete_on_post_nc_destroy = true;
        ASSERT_TRUE(p->make());
        p->SendMessage(WM_APP + 3); // destroys itself one handler deeper
    });
    // The depth is 1 because OnOuter is still running, and its last line comes before
    // "post-nc-destroy".
    EXPECT_EQ(log.take(), (std::vector<std::string>{"create", "after destroy, depth 1",
                                                    "outer handler returns", "post-nc-destroy"}));
}

TEST(Window, DeletingTheObjectDestroysItsWindowFirst) {
    Library lib;
    Log log;
    lib.ui.call([&] {
        auto *p = new Probe(&log);
        ASSERT_TRUE(p->make());
        HWND h = p->m_hWnd;
        // The delete flag is off here, so this is the only delete.
        delete p;
        EXPECT_FALSE(IsWindow(h));
        EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    });
    log.take();
}

TEST(Window, AChildsNotificationsReachItsOnChildNotifyFirst) {
    Library lib;
    Log log;
    Probe parent(&log);
    KeepingButton button;
    button.log = &log;
    POINT at{};
    lib.ui.call([&] {
        ASSERT_TRUE(parent.make());
        ASSERT_TRUE(button.Create(u"Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                                  CRect(20, 20, 100, 50), &parent, 77));
        CRect r;
        button.GetWindowRect(&r);
        // In screen coordinates, as tap() needs them: the centre (60, 35) within the parent
        // becomes (60, 61) on the screen, since the popup starts at y = 26.
        at = r.CenterPoint();
    });
    log.take();
    lib.ui.tap(at.x, at.y);
    // From here the button returns TRUE for its click, so the second tap adds no "parent:
    // clicked".
    button.keep = true;
    lib.ui.tap(at.x, at.y);
    // (The button's own paints ask for its colours too; only the clicks count here.)
    std::vector<std::string> clicks;
    for (auto &l : log.take())
        if (l != "button: own colours")
            clicks.push_back(l);
    EXPECT_EQ(clicks, (std::vector<std::string>{"parent: clicked", "button: kept its click"}));
    lib.ui.call([&] {
        CClientDC dc(&parent);
        // The last parameter names the control that is asked about. It is the button, which
        // answers itself, so the parent's OnCtlColor does not run.
        parent.SendMessage(WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(dc.m_hDC),
                           reinterpret_cast<LPARAM>(button.m_hWnd));
        EXPECT_EQ(log.take(), std::vector<std::string>{"button: own colours"});
        // Names the parent itself, so the question ends in its own OnCtlColor.
        parent.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.m_hDC),
                           reinterpret_cast<LPARAM>(parent.m_hWnd));
        EXPECT_EQ(log.take(), std::vector<std::string>{"parent: ctlcolor"});
    });
    // Destroys the button's window as well, while both objects still exist.
    lib.ui.call([&] { parent.DestroyWindow(); });
}

} // namespace
