// Speed of the class library: messages sent to a window through CWnd dispatch (its message table,
// and a virtual handler) beside the same messages to a plain window procedure; and the
// command-update pass of a frame: a 14-item menu popped up and 9 tool buttons updated.

#include "mfc/afx.h"

#include <benchmark/benchmark.h>

namespace {

// Measures what the class library costs in message delivery and in command updating. Two
// benchmarks send the same messages to a bare window procedure and to a CWnd subclass, with
// handlers that do next to nothing. The third builds a frame with a view and a tool bar, then runs
// one menu update and one bar update per iteration, with the view's command table supplying the
// states. Windows and menus are created before the timed loops.
constexpr UINT kPing = WM_APP + 1;

LRESULT plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kPing)
        return static_cast<LRESULT>(wp) + 1;
    if (msg == WM_TIMER)
        return 0;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND plain_window() {
    // A function-local static registers the class once however often the benchmark runs; a second
    // registration under the same name would fail.
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = plain_proc;
        wc.lpszClassName = u"BenchPlain";
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    return CreateWindowExW(0, u"BenchPlain", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
}

// kPing is answered through the message table and WM_TIMER through the virtual OnTimer, so the
// benchmark's timer argument chooses which route is measured.
class PingWnd : public CWnd {
public:
    int timers = 0;

protected:
    LRESULT OnPing(WPARAM wp, LPARAM) { return static_cast<LRESULT>(wp) + 1; }
    void OnTimer(UINT_PTR) override { ++timers; }
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *r) override;
    static const MessageEntry<PingWnd> kMessages[];
};

const MessageEntry<PingWnd> PingWnd::kMessages[] = {{kPing, &PingWnd::OnPing}};

// The class's own table is tried first; CWnd gets the message only if no entry here takes it.
BOOL PingWnd::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *r) {
    return afx::dispatch_message(this, kMessages, msg, w, l, r) ||
           CWnd::OnMessageTable(msg, w, l, r);
}

void BM_SendToPlainWindowProcedure(benchmark::State &state) {
    HWND h = plain_window();
    const UINT msg = state.range(0) ? WM_TIMER : kPing;
    WPARAM i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(SendMessageW(h, msg, ++i, 0));
    DestroyWindow(h);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendToPlainWindowProcedure)->ArgName("timer")->Arg(0)->Arg(1);

void BM_SendThroughCWndDispatch(benchmark::State &state) {
    PingWnd w;
    w.CreateEx(0, nullptr, u"", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0);
    const UINT msg = state.range(0) ? WM_TIMER : kPing;
    WPARAM i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.SendMessage(msg, ++i, 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendThroughCWndDispatch)->ArgName("timer")->Arg(0)->Arg(1);

// A pane with update handlers for every command of the menu and the bar.
class View : public CWnd {
public:
    // One flag drives two check marks: true checks 32776 and clears 32775, false does the reverse.
    bool pan = true;

protected:
    void OnCommand0() {}
    void OnUpdateEnabled(CCmdUI *ui) { ui->Enable(TRUE); }
    void OnUpdatePan(CCmdUI *ui) {
        ui->Enable(TRUE);
        ui->SetCheck(pan);
    }
    void OnUpdateZoom(CCmdUI *ui) {
        ui->Enable(TRUE);
        ui->SetCheck(!pan);
    }
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    static const CommandEntry<View> kCommands[];
};

// Each row covers an inclusive range of ids: 32787 falls in 32779 to 32837 and gets
// OnUpdateEnabled. 57664 and 57670 lie in no range, so OnCommandTable passes them on to CWnd.
const CommandEntry<View> View::kCommands[] = {
    {32773, 32774, CN_COMMAND, &View::OnCommand0, &View::OnUpdateEnabled},
    {32775, 32775, CN_COMMAND, &View::OnCommand0, &View::OnUpdateZoom},
    {32776, 32776, CN_COMMAND, &View::OnCommand0, &View::OnUpdatePan},
    {32779, 32837, CN_COMMAND, &View::OnCommand0, &View::OnUpdateEnabled},
    {163, 190, CN_COMMAND, &View::OnCommand0, &View::OnUpdateEnabled},
};

BOOL View::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CWnd::OnCommandTable(id, code, extra, info);
}

class Frame : public CFrameWnd {
public:
    View *view = nullptr;
    CCeCommandBar bar;

protected:
    int OnCreate(LPCREATESTRUCT cs) override {
        // The base class must finish its part first; returning -1 makes the window's creation
        // fail.
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        view = new View;
        view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(), this, AFX_IDW_PANE_FIRST);
        if (!bar.Create(this))
            return -1;
        // 0 stands for a separator, so the nine entries give eight command buttons and one
        // separator.
        static const int commands[] = {32815, 32773, 32787, 32774, 32837, 32817, 0, 32775, 32776};
        for (int c : commands) {
            TBBUTTON tb{};
            tb.iBitmap = c ? 0 : 0;
            tb.idCommand = c;
            tb.fsState = c ? TBSTATE_ENABLED : 0;
            tb.fsStyle = c ? TBSTYLE_BUTTON : TBSTYLE_SEP;
            tb.iString = -1;
            bar.GetToolBarCtrl().AddButtons(1, &tb);
        }
        bar.GetToolBarCtrl().DeleteButton(0); // the placeholder
        return 0;
    }
    // CFrameWnd's version deletes the object, which must not happen to a frame that lives on the
    // stack.
    void PostNcDestroy() override {}
};

void BM_CommandUpdatePass(benchmark::State &state) {
    Frame frame;
    frame.Create(nullptr, u"Bench", WS_OVERLAPPED, CRect(0, 26, 240, 294));
    // The main menu: 14 rows, one a submenu of 4.
    CMenu popup, utilities;
    popup.CreatePopupMenu();
    utilities.CreatePopupMenu();
    for (UINT id : {32785u, 183u, 184u, 186u})
        utilities.AppendMenu(MF_STRING, id, u"Item");
    // 0 is a separator, 1 the Utilities submenu and the rest command ids: 3 separators, 1 submenu
    // and 10 commands make 14 rows. Detach gives up the submenu's handle, so that the destructor
    // of utilities does not destroy a menu popup now owns.
    const UINT rows[] = {57664, 57670, 0,   32780, 32779, 190, 0,
                         32817, 32782, 163, 1,     32783, 0,   171};
    for (UINT id : rows) {
        if (id == 0)
            popup.AppendMenu(MF_SEPARATOR);
        else if (id == 1)
            popup.AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(utilities.Detach()),
                             u"Utilities");
        else
            popup.AppendMenu(MF_STRING, id, u"Item");
    }
    for (auto _ : state) {
        frame.SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup.m_hMenu), 0);
        frame.bar.OnUpdateCmdUI(&frame, TRUE);
        // Swaps the two check marks for the next pass, so that passes do not merely repeat the
        // states already set.
        frame.view->pan = !frame.view->pan;
    }
    // No message loop runs here whose idle step would free the temporary wrapper objects, so they
    // are freed by hand.
    AfxDeleteTempMaps();
    frame.DestroyWindow();
    state.SetLabel("14-item menu and 9 tool buttons");
}
BENCHMARK(BM_CommandUpdatePass)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
