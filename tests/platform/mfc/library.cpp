/*
 * Supplies the resources and the behaviour behind the class library's tests. Building a Library
 * registers the tables below as the module's resources and then starts the shell on the UI thread;
 * destroying it undoes this in reverse, so one has to exist while windows or menus are in use. The
 * application, view, frame and dialog classes each try their own command table first and pass what
 * it does not handle to their base class. Their handlers leave traces in a shared log, in counters
 * or in public flags, from which a test reads what arrived and in which order.
 */
#include "library.h"

#include "gwe/res.h"

#include <cstdint>
#include <vector>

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

// The buttons say "Yes" and "No" but carry IDOK and IDCANCEL, so the standard dialog handlers end
// the box without a table entry.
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
// The ids are spread over the classes on purpose: 57664 is in the application's table, 171 in the
// frame's, and 32817, 32773, 32776 and 32775 in the view's. 4242 is in none of them, which gives
// the menu an item without a handler.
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

// Four 18 x 18 images side by side: a magnifier ring, a flag, a box and a hand-like bar, in
// black on the magenta key colour.
const std::vector<std::uint16_t> &tool_pixels() {
    // Painted once, on the first call, and kept for the rest of the program, so the returned
    // reference stays valid.
    static const std::vector<std::uint16_t> pixels = [] {
        constexpr std::uint16_t key = 0xF81F, ink = 0x0000, blue = 0x001F;
        std::vector<std::uint16_t> p(72 * 18, key);
        auto put = [&](int image, int x, int y, std::uint16_t c) {
            // The images share rows of 72 pixels. Image 2 at x 2, y 3 is element 3 * 72 + 2 * 18 +
            // 2 = 254.
            p[y * 72 + image * 18 + x] = c;
        };
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 18; ++x) {
                const int dx = x - 7, dy = y - 7;
                // A ring around (7, 7), tested on the squared distance: (11, 7) gives 16 and is
                // drawn, (10, 7) gives 9 and stays open, (13, 7) gives 36 and is outside.
                if (dx * dx + dy * dy <= 30 && dx * dx + dy * dy >= 14)
                    put(0, x, y, ink);
                if (x == y && x > 10 && x < 17)
                    put(0, x, y, ink);
                if (x == 4 && y > 1 && y < 17)
                    put(1, x, y, ink);
                if (x > 4 && x < 14 && y > 1 && y < 8)
                    put(1, x, y, blue);
                if ((x == 2 || x == 15) && y > 2 && y < 15)
                    put(2, x, y, ink);
                if ((y == 3 || y == 14) && x > 1 && x < 16)
                    put(2, x, y, ink);
                if (y > 6 && y < 12 && x > 2 && x < 15)
                    put(3, x, y, x % 3 == 0 ? ink : blue);
            }
        return p;
    }();
    return pixels;
}

// The first number picks an image from tool_pixels by position, so the two orders have to agree: 2
// is the box for 32775 and 3 the bar for 32776. The separator has neither image nor command.
const gwe::res::ToolBarButton kToolButtons[] = {
    {0, 32817, TBSTATE_ENABLED, TBSTYLE_BUTTON},
    {1, 32773, TBSTATE_ENABLED, TBSTYLE_BUTTON},
    {0, 0, 0, TBSTYLE_SEP},
    {2, 32775, TBSTATE_ENABLED, TBSTYLE_BUTTON},
    {3, 32776, TBSTATE_ENABLED, TBSTYLE_BUTTON},
};
const gwe::res::ToolBarTemplate kToolBars[] = {{kToolBar, kToolBar, 18, 18, kToolButtons}};

} // namespace

Library::Library() {
    gwe::res::Module m{};
    m.strings = kStrings;
    m.dialogs = kDialogs;
    m.menus = kMenus;
    m.toolbars = kToolBars;
    // Static, so that the array is still there when a tool bar is loaded after this constructor
    // has returned.
    static const gwe::res::Bitmap565 bitmaps[] = {{kToolBar, 72, 18, tool_pixels()}};
    m.bitmaps565 = bitmaps;
    gwe::res::register_module(nullptr, m);
    // The resources are registered before the shell starts. The ui member is already built when
    // this body runs, so jobs can be given to its thread.
    ui.call([] { shell::start(); });
}

Library::~Library() {
    // The temporary window and menu maps belong to a thread, so they are emptied on the UI thread,
    // while ui still exists; members are destroyed only after this body.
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

// 32773 has a state handler but no command handler: it is enabled or greyed with map_ready, and
// choosing it runs nothing in the view. Pan and zoom set the same flag to opposite values, so
// exactly one of the two is checked.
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

// The view is asked before its parent frame. Returning TRUE ends the key's way here, so neither
// "frame:pre" nor "view:keydown" follows "view:pre" in the log.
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

// A return of -1 makes the creation of the window fail. fail_create is looked at after the base
// call, so it imitates a failure at a late stage.
int TestFrame::OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1 || fail_create)
        return -1;
    if (with_command_bar && !make_command_bar())
        return -1;
    // Once its window exists, the view deletes itself in PostNcDestroy, which is why the frame's
    // destructor frees only the command bar. The empty rectangle is enough because the frame's
    // layout gives the pane with this id the space left over.
    view = new TestView(log_);
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(), this, AFX_IDW_PANE_FIRST)) {
        delete view;
        view = nullptr;
        return -1;
    }
    return 0;
}

bool TestFrame::make_command_bar() {
    command_bar = new CCeCommandBar;
    if (!command_bar->Create(this, 0x50002800, AFX_IDW_TOOLBAR))
        return false;
    CToolBarCtrl &bar = command_bar->GetToolBarCtrl();
    bar.DeleteButton(0); // the placeholder
    // Loaded into a member because the button below keeps a bare handle to the submenu, which has
    // to stay valid as long as the bar can open it.
    menu_.LoadMenu(kMainMenu);
    static const char16_t kMenuText[] = u"Menu";
    TBBUTTON menu{};
    menu.iBitmap = I_IMAGENONE;
    menu.idCommand = 0xF000;
    menu.fsState = TBSTATE_ENABLED;
    menu.fsStyle = 0x98;
    menu.dwData = reinterpret_cast<DWORD_PTR>(menu_.GetSubMenu(0)->m_hMenu);
    menu.iString = reinterpret_cast<INT_PTR>(kMenuText);
    bar.InsertButton(-1, &menu);
    if (!command_bar->LoadToolBar(kToolBar))
        return false;
    // The framework wants a button at least 7 wider and 6 higher than its image: 18 + 7 = 25 and
    // 18 + 6 = 24.
    command_bar->SetSizes(CSize(25, 24), CSize(18, 18));
    return true;
}

// The base call updates the items of the popup itself. The optional second pass goes one level
// down, so with the test menu it reaches the items of "Utilities".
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
            // FALSE keeps items without a handler from being greyed: "Track Log" stays as it is,
            // while "Find" follows the view's map_ready.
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

// DestroyWindow runs PostNcDestroy before it returns, so the log reads "frame:post-nc-destroy",
// then this line, and "frame:deleted" only later.
void TestFrame::OnExit() {
    DestroyWindow();
    // Still this object: its deletion waits until this handler has returned.
    log_->add("frame:exit handled, title " + afx::narrow(m_strTitle.str()));
}

void TestFrame::PostNcDestroy() {
    // Logged before the base call, because that is where a frame gives itself up for deletion.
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

// GetWindowRect answers in screen coordinates, so the point can be tapped as it is, wherever the
// dialog stands.
POINT item_centre(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

} // namespace mfctest
