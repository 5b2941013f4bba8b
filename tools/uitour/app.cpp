// The tour as a class-library program: a frame loaded from its title string, the tour's pages
// as its view, and a command bar with a "Menu" drop-down and one tool button per page, the
// button of the page in view pressed by its update handler.

#include "app.h"

#include "tour.h"

#include "gwe/res.h"
#include "mfc/afx.h"

#include <cstdint>
#include <vector>

namespace {

// The page commands run in page order, so an id minus kPage1 is a page number: 40013 - 40011 = 2.
// kTitle and kToolBar may share 128 because one names a string and the other a toolbar with its
// bitmap.
enum : UINT {
    kTitle = 128,
    kToolBar = 128,
    kAbout = 0xE140,
    kMessage = 40001,
    kDialog = 40002,
    kWait = 40003,
    kExit = 40004,
    kPage1 = 40011, // the three pages, in order
    kPage3 = 40013,
    kOk = IDOK,
};

const gwe::res::StringEntry kStrings[] = {{kTitle, u"Platform tour\n\nTour"}};

const gwe::res::MenuItem kMenuItems[] = {
    {kAbout, u"&About the tour", MF_STRING, {}},
    {0, nullptr, MF_SEPARATOR, {}},
    {kMessage, u"&Message box", MF_STRING, {}},
    {kDialog, u"Full-screen &dialog", MF_STRING, {}},
    {kWait, u"&Wait cursor", MF_STRING, {}},
    {0, nullptr, MF_SEPARATOR, {}},
    {kExit, u"E&xit", MF_STRING, {}},
};
// The items hang under one popup entry, so GetSubMenu(0) in TourFrame::OnCreate reaches them. The
// template's id, 1, is the one LoadMenu asks for there.
const gwe::res::MenuItem kMenuTop[] = {{0, u"Menu", MF_POPUP, kMenuItems}};
const gwe::res::MenuTemplate kMenus[] = {{1, kMenuTop}};

const gwe::res::DialogItem kAboutItems[] = {
    {gwe::res::kStatic,
     u"The platform tour, a program of the class library.",
     0,
     10,
     SS_CENTER | WS_VISIBLE,
     0,
     {4, 6, 116, 26}},
    {gwe::res::kButton,
     u"OK",
     0,
     IDOK,
     BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
     0,
     {40, 32, 80, 46}},
};
const gwe::res::DialogItem kFullItems[] = {
    {gwe::res::kStatic,
     u"A full-screen dialog: its ok is in the task bar.",
     0,
     10,
     SS_LEFT | WS_VISIBLE,
     0,
     {4, 4, 116, 24}},
    {gwe::res::kButton,
     u"&Check box",
     0,
     11,
     BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 30, 100, 40}},
};
// The ids 1 and 2 are repeated as plain numbers in TourApp::OnAbout and TourFrame::OnDialog;
// change them together.
const gwe::res::DialogTemplate kDialogs[] = {
    {1,
     WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER,
     0,
     {0, 0, 120, 52},
     u"About",
     nullptr,
     0,
     kAboutItems},
    {2, WS_POPUP, 0, {0, 0, 120, 80}, u"Tour dialog", nullptr, 0, kFullItems},
};

// Three 18 x 18 images on the key colour: a fan of lines, a letter-like block, a pen trail.
const std::vector<std::uint16_t> &tool_pixels() {
    // Filled on the first call and kept until the program ends, so a reference to the pixels stays
    // valid after registration.
    static const std::vector<std::uint16_t> pixels = [] {
        constexpr std::uint16_t key = 0xF81F, ink = 0x0000, blue = 0x001F;
        constexpr int w = 54;
        std::vector<std::uint16_t> p(w * 18, key);
        // The images lie side by side in one strip of 54 pixels a row, so image 1 at x 8, y 3 is
        // element 3 * 54 + 18 + 8 = 188.
        auto put = [&](int image, int x, int y, std::uint16_t c) { p[y * w + image * 18 + x] = c; };
        for (int i = 2; i < 16; ++i) {
            put(0, i, 15, ink);
            put(0, 2, i, ink);
            put(0, i, 17 - i, blue);
            put(1, i, 3, ink);
            if (i > 3) {
                put(1, 8, i, ink);
                put(1, 9, i, ink);
            }
            // Steps up and down in pairs of pixels: i = 2 and 3 give y 8, i = 4 and 5 give y 10.
            put(2, i, 9 + (i % 4 < 2 ? 1 : -1), blue);
        }
        return p;
    }();
    return pixels;
}

const gwe::res::ToolBarButton kToolButtons[] = {
    {0, kPage1, 0, 0},
    {1, kPage1 + 1, 0, 0},
    {2, kPage3, 0, 0},
};
const gwe::res::ToolBarTemplate kToolBars[] = {{kToolBar, kToolBar, 18, 18, kToolButtons}};

// Must run before LoadFrame, because the frame's title, menu, toolbar and dialogs are looked up by
// id in what is registered here. The bitmap table is static, so like the other tables it outlives
// the call.
void register_resources() {
    static const gwe::res::Bitmap565 bitmaps[] = {{kToolBar, 54, 18, tool_pixels()}};
    gwe::res::Module m{};
    m.strings = kStrings;
    m.menus = kMenus;
    m.dialogs = kDialogs;
    m.toolbars = kToolBars;
    m.bitmaps565 = bitmaps;
    gwe::res::register_module(nullptr, m);
}

// The pane: the tour's pages, turned by the tool buttons.
class TourView : public CWnd {
public:
    // Gives the tour window the first pane's id, by which an MFC frame finds the view to lay out
    // in its client area. Subclassing then ties the window to this object. Returns false if either
    // step fails.
    BOOL make(CWnd *frame) {
        HWND h = uitour::create_child(frame->m_hWnd, AFX_IDW_PANE_FIRST);
        return h && SubclassWindow(h);
    }

protected:
    // Maps the command to a page, 40012 to page 1; set_page does nothing when that page is already
    // in view.
    void OnPage(UINT id) { uitour::set_page(m_hWnd, static_cast<int>(id - kPage1)); }
    // Asks the window for its page instead of remembering the last button, so the buttons also
    // follow turns made by the bar, the arrow keys or the hot keys. The Controls page is number 3,
    // which matches no button, so none is pressed there.
    void OnUpdatePage(CCmdUI *ui) {
        ui->Enable(TRUE);
        ui->SetCheck(uitour::page(m_hWnd) == static_cast<int>(ui->m_nID - kPage1));
    }
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    static const CommandEntry<TourView> kCommands[];
};

const CommandEntry<TourView> TourView::kCommands[] = {
    {kPage1, kPage3, CN_COMMAND, &TourView::OnPage, &TourView::OnUpdatePage},
};

BOOL TourView::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    // The class's own table is tried first, and the base class sees a command only when no entry
    // here took it.
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CWnd::OnCommandTable(id, code, extra, info);
}

// Owns the command bar, the drop-down's menu and the view. OnCreate builds them in that order and
// returns -1 at the first failure, which makes the window's creation fail.
class TourFrame : public CFrameWnd {
public:
    // view_ is still null if OnCreate stopped before making the view, and deleting null does
    // nothing.
    ~TourFrame() override { delete view_; }

protected:
    int OnCreate(LPCREATESTRUCT cs) override {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        if (!bar_.Create(this))
            return -1;
        CToolBarCtrl &bar = bar_.GetToolBarCtrl();
        bar.DeleteButton(0); // the placeholder
        menu_.LoadMenu(1);
        // The button is given a pointer to this text, so the array is static and does not end with
        // OnCreate.
        static const char16_t kMenuText[] = u"Menu";
        TBBUTTON menu{};
        menu.iBitmap = I_IMAGENONE;
        menu.idCommand = 0xF000;
        menu.fsState = TBSTATE_ENABLED;
        menu.fsStyle = 0x98;
        // The button carries the handle of the popup inside menu_, so menu_ is a member and must
        // live as long as the bar uses it.
        menu.dwData = reinterpret_cast<DWORD_PTR>(menu_.GetSubMenu(0)->m_hMenu);
        menu.iString = reinterpret_cast<INT_PTR>(kMenuText);
        bar.InsertButton(-1, &menu);
        if (!bar_.LoadToolBar(kToolBar))
            return -1;
        bar_.SetSizes(CSize(25, 24), CSize(18, 18));
        // Stored before make runs, so a view whose window could not be made is still freed by the
        // destructor.
        view_ = new TourView;
        return view_->make(this) ? 0 : -1;
    }
    void OnMessageBox() {
        AfxMessageBox(u"A message box of the class library, owned by the frame.",
                      MB_OK | MB_ICONINFORMATION);
    }
    void OnDialog() {
        CDialog dlg(2, this);
        dlg.DoModal();
    }
    // Works as a switch on the application's wait count: at 0 it adds one, above 0 it takes one
    // away. OnUpdateWait ticks the menu item from the same count.
    void OnWait() { AfxGetApp()->DoWaitCursor(AfxGetApp()->wait_cursor_count() ? -1 : 1); }
    void OnUpdateWait(CCmdUI *ui) { ui->SetCheck(AfxGetApp()->wait_cursor_count() > 0); }
    void OnExit() { DestroyWindow(); }
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    static const CommandEntry<TourFrame> kCommands[];

private:
    CCeCommandBar bar_;
    CMenu menu_;
    TourView *view_ = nullptr;
};

const CommandEntry<TourFrame> TourFrame::kCommands[] = {
    {kMessage, kMessage, CN_COMMAND, &TourFrame::OnMessageBox},
    {kDialog, kDialog, CN_COMMAND, &TourFrame::OnDialog},
    {kWait, kWait, CN_COMMAND, &TourFrame::OnWait, &TourFrame::OnUpdateWait},
    {kExit, kExit, CN_COMMAND, &TourFrame::OnExit},
};

BOOL TourFrame::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CFrameWnd::OnCommandTable(id, code, extra, info);
}

class TourApp : public CWinApp {
public:
    TourApp() : CWinApp(u"Tour") {}
    // Registers the resources, then loads and shows the frame. Besides serving as the framework's
    // start-up hook, it is called directly by show_app_frame, so it must not rely on a running
    // message loop.
    BOOL InitInstance() override {
        register_resources();
        auto *frame = new TourFrame;
        m_pMainWnd = frame;
        if (!frame->LoadFrame(kTitle))
            return FALSE;
        frame->ShowWindow(m_nCmdShow);
        frame->UpdateWindow();
        frame->SetForegroundWindow();
        return TRUE;
    }

protected:
    void OnAbout() {
        CDialog about(1);
        about.DoModal();
    }
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    static const CommandEntry<TourApp> kCommands[];
};

const CommandEntry<TourApp> TourApp::kCommands[] = {
    {kAbout, kAbout, CN_COMMAND, &TourApp::OnAbout},
};

BOOL TourApp::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command(this, kCommands, id, code, extra, info) ||
           CWinApp::OnCommandTable(id, code, extra, info);
}

// The one application object, built before main runs; run_app and show_app_frame both work on it,
// so they share its main window.
TourApp g_app;

} // namespace

namespace uitour {

int run_app() {
    return AfxWinMainCore(&g_app, u"");
}

// Stands in for the message loop. The first drain delivers the messages left by creation, the idle
// calls give the framework its turn to update the command buttons, and the second drain paints
// what that changed.
bool show_app_frame() {
    if (!g_app.InitInstance())
        return false;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    g_app.OnIdle(0);
    g_app.OnIdle(1);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    return true;
}

void close_app_frame() {
    // Does nothing when there is no main window, for example when no frame was made.
    if (CWnd *main = AfxGetMainWnd())
        main->DestroyWindow();
}

} // namespace uitour
