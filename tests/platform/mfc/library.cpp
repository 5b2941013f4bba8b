#include "library.h"

#include "gwe/res.h"

namespace mfctest {

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;
using gwe::res::MenuItem;

const gwe::res::StringEntry kStrings[] = {
    {kTitle, u"Morvex Kez\n\nMorvex"},
};

const DialogItem kFullItems[] = {
    {gwe::res::kStatic,
     u"Safety first: tap OK.",
     0,
     1286,
     SS_LEFT | WS_VISIBLE,
     0,
     {6, 6, 114, 30}},
    {gwe::res::kButton,
     u"OK",
     0,
     IDOK,
     BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
     0,
     {6, 40, 56, 54}},
    {gwe::res::kButton,
     u"End 7",
     0,
     static_cast<int>(kEnd7),
     BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
     0,
     {64, 40, 114, 54}},
};

const DialogItem kBoxItems[] = {
    {gwe::res::kStatic, u"Exit the program?", 0, 1300, SS_CENTER | WS_VISIBLE, 0, {4, 6, 96, 16}},
    {gwe::res::kButton,
     u"Yes",
     0,
     IDOK,
     BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
     0,
     {8, 22, 46, 36}},
    {gwe::res::kButton,
     u"No",
     0,
     IDCANCEL,
     BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
     0,
     {54, 22, 92, 36}},
};

const DialogTemplate kDialogs[] = {
    {kFullScreenDialog, WS_POPUP, 0, {0, 0, 120, 80}, u"Disclaimer", nullptr, 0, kFullItems},
    {kModalFrameBox,
     WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER,
     0,
     {0, 0, 100, 42},
     u"Morvex Kez",
     nullptr,
     0,
     kBoxItems},
};

const MenuItem kUtilities[] = {
    {32785, u"Track Log", MF_STRING, {}},
    {32817, u"Find", MF_STRING, {}},
};
const MenuItem kPopup[] = {
    {57664, u"About", MF_STRING, {}},
    {0, nullptr, MF_SEPARATOR, {}},
    {32817, u"&Find", MF_STRING, {}},
    {32773, u"Mark Waypoint", MF_STRING, {}},
    {32776, u"Drag Map to Pan", MF_STRING, {}},
    {32775, u"Drag Box to Zoom", MF_STRING, {}},
    {4242, u"Nobody's", MF_STRING, {}},
    {0, u"Utilities", MF_POPUP, kUtilities},
    {171, u"Exit", MF_STRING, {}},
};
const MenuItem kTop[] = {{0, u"Menu", MF_POPUP, kPopup}};
const gwe::res::MenuTemplate kMenus[] = {{kMainMenu, kTop}};

} // namespace

Library::Library() {
    gwe::res::Module m{};
    m.strings = kStrings;
    m.dialogs = kDialogs;
    m.menus = kMenus;
    gwe::res::register_module(nullptr, m);
    ui.call([] { shell::start(); });
}

Library::~Library() {
    ui.call([] {
        shell::stop();
        AfxDeleteTempMaps();
    });
    gwe::res::register_module(nullptr, {});
}

const CommandEntry<TestApp> TestApp::kCommands[] = {
    {57664, 57664, CN_COMMAND, &TestApp::OnAbout},
};

BOOL TestApp::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CWinApp::OnCommandTable(id, code, extra, info);
}

const CommandEntry<TestView> TestView::kCommands[] = {
    {32817, 32817, CN_COMMAND, &TestView::OnFind, &TestView::OnUpdateMap},
    {32773, 32773, CN_COMMAND, nullptr, &TestView::OnUpdateMap},
    {32776, 32776, CN_COMMAND, &TestView::OnPan, &TestView::OnUpdatePan},
    {32775, 32775, CN_COMMAND, &TestView::OnZoom, &TestView::OnUpdateZoom},
};

BOOL TestView::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CWnd::OnCommandTable(id, code, extra, info);
}

BOOL TestView::PreTranslateMessage(MSG *msg) {
    if (msg->message == WM_KEYDOWN) {
        log_->add("view:pre");
        return eat_keys;
    }
    return FALSE;
}

const MessageEntry<TestFrame> TestFrame::kMessages[] = {
    {WM_APP + 6, &TestFrame::OnEngineEvent},
};

const CommandEntry<TestFrame> TestFrame::kCommands[] = {
    {171, 171, CN_COMMAND, &TestFrame::OnExit},
    {5000, 5000, CN_COMMAND, &TestFrame::OnFrameOnly},
};

BOOL TestFrame::PreTranslateMessage(MSG *msg) {
    if (msg->message == WM_KEYDOWN)
        log_->add("frame:pre");
    return FALSE;
}

int TestFrame::OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1 || fail_create)
        return -1;
    view = new TestView(log_);
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(), this, AFX_IDW_PANE_FIRST)) {
        delete view;
        view = nullptr;
        return -1;
    }
    return 0;
}

void TestFrame::OnInitMenuPopup(CMenu *popup, UINT index, BOOL system_menu) {
    CFrameWnd::OnInitMenuPopup(popup, index, system_menu);
    if (!update_submenus || !popup)
        return;
    for (UINT i = 0; i < popup->GetMenuItemCount(); ++i) {
        CMenu *sub = popup->GetSubMenu(static_cast<int>(i));
        if (!sub)
            continue;
        CCmdUI state;
        state.m_pMenu = sub;
        state.m_nIndexMax = sub->GetMenuItemCount();
        for (UINT j = 0; j < state.m_nIndexMax; ++j) {
            state.m_nIndex = j;
            state.m_nID = sub->GetMenuItemID(static_cast<int>(j));
            state.DoUpdate(this, FALSE);
        }
    }
}

BOOL TestFrame::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    return afx::dispatch_message(this, kMessages, msg, w, l, result) ||
           CFrameWnd::OnMessageTable(msg, w, l, result);
}

BOOL TestFrame::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CFrameWnd::OnCommandTable(id, code, extra, info);
}

LRESULT TestFrame::OnEngineEvent(WPARAM, LPARAM) {
    ++engine_events;
    return 0;
}

void TestFrame::OnExit() {
    DestroyWindow();
    // Still this object: its deletion waits until this handler has returned.
    log_->add("frame:exit handled, title " + afx::narrow(m_strTitle.str()));
}

void TestFrame::PostNcDestroy() {
    log_->add("frame:post-nc-destroy");
    CFrameWnd::PostNcDestroy();
}

const CommandEntry<TestDialog> TestDialog::kCommands[] = {
    {kEnd7, kEnd7, CN_COMMAND, &TestDialog::OnEnd7},
};

BOOL TestDialog::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CDialog::OnCommandTable(id, code, extra, info);
}

POINT item_centre(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

} // namespace mfctest
