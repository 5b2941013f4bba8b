// What the class library's tests share: the harness with the shell running, a module of
// resources, and small window, frame and dialog classes that record what reaches them.
#pragma once

#include "support/ui/ui.h"

#include "mfc/afx.h"
#include "shell/aygshell.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mfctest {

inline constexpr UINT kFullScreenDialog = 100;
inline constexpr UINT kModalFrameBox = 101;
inline constexpr UINT kMissing = 999;
inline constexpr UINT kEnd7 = 1001;
inline constexpr UINT kTitle = 128;
inline constexpr UINT kMainMenu = 200;
inline constexpr UINT kToolBar = 300;

// A log that handlers on the UI thread write and the test reads.
struct Log {
    void add(std::string s) {
        std::lock_guard lk(lock);
        lines.push_back(std::move(s));
    }
    std::vector<std::string> take() {
        std::lock_guard lk(lock);
        return std::exchange(lines, {});
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

// The harness with the shell's task bar, the test module's resources and an application object.
struct Library {
    tessel::test::Ui ui;
    Library();
    ~Library();
};

class TestApp : public CWinApp {
public:
    TestApp() : CWinApp(u"Test") {}
    Log *log = nullptr;
    int exit_code = 0;
    int ExitInstance() override {
        if (log)
            log->add("app:exit-instance");
        return CWinApp::ExitInstance() + exit_code;
    }

protected:
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnAbout() {
        if (log)
            log->add("app:about");
    }
    static const CommandEntry<TestApp> kCommands[];
};

// A pane that records its commands and lets the test set its command states.
class TestView : public CWnd {
public:
    explicit TestView(Log *log) : log_(log) {}
    bool map_ready = true;
    bool pan_mode = true;
    bool eat_keys = false;

    BOOL PreTranslateMessage(MSG *msg) override;

protected:
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnKeyDown(UINT ch, UINT repeat, UINT flags) override {
        log_->add("view:keydown");
        CWnd::OnKeyDown(ch, repeat, flags);
    }
    void OnFind() { log_->add("view:find"); }
    void OnPan() { pan_mode = true; }
    void OnZoom() { pan_mode = false; }
    void OnUpdateMap(CCmdUI *ui) { ui->Enable(map_ready); }
    void OnUpdatePan(CCmdUI *ui) {
        ui->Enable(map_ready);
        ui->SetCheck(pan_mode);
    }
    void OnUpdateZoom(CCmdUI *ui) {
        ui->Enable(map_ready);
        ui->SetCheck(!pan_mode);
    }
    void PostNcDestroy() override { delete this; }
    static const CommandEntry<TestView> kCommands[];
    Log *log_;
};

// A frame with the view as its pane, WM_APP+6 in its table and an "Exit" that destroys it from
// its own handler.
class TestFrame : public CFrameWnd {
public:
    explicit TestFrame(Log *log) : log_(log) {}
    ~TestFrame() override {
        delete command_bar;
        log_->add("frame:deleted");
    }
    TestView *view = nullptr;
    int engine_events = 0;
    int idle_updates = 0;
    bool fail_create = false;
    // A command bar with the "Menu" drop-down of menu 200 and the buttons of tool bar 300.
    bool with_command_bar = false;
    CCeCommandBar *command_bar = nullptr;
    // A pass of its own over the submenus of the popped-up menu that leaves items without handler
    // as they are.
    bool update_submenus = false;

    BOOL PreTranslateMessage(MSG *msg) override;

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnInitMenuPopup(CMenu *popup, UINT index, BOOL system_menu) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnIdleUpdateCmdUI() override {
        ++idle_updates;
        CFrameWnd::OnIdleUpdateCmdUI();
    }
    LRESULT OnEngineEvent(WPARAM w, LPARAM l);
    void OnExit();
    bool make_command_bar();
    void OnFrameOnly() { log_->add("frame:command"); }
    void PostNcDestroy() override;
    static const MessageEntry<TestFrame> kMessages[];
    static const CommandEntry<TestFrame> kCommands[];
    Log *log_;
    CMenu menu_;
};

// A dialog whose initialisation and key filter the test chooses.
class TestDialog : public CDialog {
public:
    TestDialog(UINT id, CWnd *parent = nullptr) : CDialog(id, parent) {}
    std::function<BOOL(TestDialog &)> init;
    std::function<BOOL(MSG *)> pre;
    BOOL base_init() { return CDialog::OnInitDialog(); }

    BOOL OnInitDialog() override { return init ? init(*this) : CDialog::OnInitDialog(); }
    BOOL PreTranslateMessage(MSG *msg) override {
        if (pre && pre(msg))
            return TRUE;
        return CDialog::PreTranslateMessage(msg);
    }

protected:
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnEnd7() { EndDialog(7); }
    static const CommandEntry<TestDialog> kCommands[];
};

// Where a dialog item is on the screen: its centre.
POINT item_centre(HWND dialog, int id);

} // namespace mfctest
