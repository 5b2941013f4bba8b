/*
 * Shows the start-up screen and keeps its status line current until it is dismissed. A 250 ms
 * timer drives RefreshTexts, which writes the texts into the dialog's controls and invalidates the
 * window; OnPaint then reads them back and draws them over the splash picture. Keys and taps all
 * lead to OnOK, which hides the window and hands the focus to the parent once m_startup_done and
 * m_shown_long_enough are both set.
 */
#include "DisclaimerDlg.h"

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "shell/aygshell.h"

#include <cstdio>

namespace {

constexpr int kWarning = 1286;
constexpr int kVersion = 1287;
constexpr int kRights = 1288;
constexpr int kDisclaimerStatus = 1289;
constexpr UINT kTimerShown = 1;   // 5000 ms
constexpr UINT kTimerRefresh = 3; // 250 ms
constexpr UINT kWmResetButtons = WM_APP + 13;
constexpr UINT kWmSysKeyDown = 0x0104;

void disclaimer_set_text(CWnd *dlg, int id, const char *text) {
    if (CWnd *c = dlg->GetDlgItem(id))
        cdp_set_window_text(c->m_hWnd, text);
}

} // namespace

const char *app_version_text() {
    static char text[32];
    std::snprintf(text, sizeof text, "%s %s", "Version", "2.90");
    return text;
}

const char *app_rights_holder() {
    return "The Tessel developers";
}

const char *app_rights_line() {
    return "\xA9 2024-2026 The Tessel developers";
}

CDisclaimerDlg::CDisclaimerDlg(CWnd *parent)
    : CSTFullScreenDialogLite(DISCLAIMER_TEMPLATE, parent), m_parent(parent) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
}

CDisclaimerDlg::~CDisclaimerDlg() {
    // A bitmap cannot be deleted while a device context holds it, and the members destroy each
    // bitmap before its context. Putting the old objects back first lets both be freed.
    if (m_offscreen_old)
        m_offscreen.SelectObject(m_offscreen_old);
    if (m_splash_old)
        m_splash.SelectObject(m_splash_old);
}

BOOL CDisclaimerDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    m_timer3 = SetTimer(kTimerRefresh, 250);
    m_timer1 = SetTimer(kTimerShown, 5000);
    SHDoneButton(m_hWnd, SHDB_HIDE);
    RefreshTexts();
    return TRUE;
}

void CDisclaimerDlg::SetStartupDone() {
    m_startup_done = 1;
    RefreshTexts();
}

void CDisclaimerDlg::RefreshTexts() {
    // SetStartupDone may come before the window exists; its flag is kept, and OnInitDialog fills
    // in the texts later.
    if (!m_hWnd)
        return;
    disclaimer_set_text(this, kWarning, txt_get(144));
    disclaimer_set_text(this, kVersion, app_version_text());
    disclaimer_set_text(this, kRights, app_rights_line());
    char status[160];
    std::snprintf(status, sizeof status, "%s", txt_get(236));
    if (m_startup_done && m_shown_long_enough) {
        std::snprintf(status, sizeof status, "%s", txt_get(399));
    } else {
        mdb_bld_status st{};
        mdb_bld_status_get(&st);
        char name[65] = {};
        // Slot 8 means none and is turned away before the name is asked for. Without a name the
        // status stays at text 236.
        if (st.slot < FIL_SLOT_COUNT &&
            fil_slot_name(static_cast<fil_slot>(st.slot), name, sizeof name) == 1) {
            // Texts 358 and 237 serve as format strings: the first must take a string, the second
            // a string and a double. A progress of 375 is passed as 37.5.
            if (st.phase == 2)
                std::snprintf(status, sizeof status, txt_get(358), name);
            else if (st.phase == 3)
                std::snprintf(status, sizeof status, txt_get(237), name, st.progress * 0.1);
        }
    }
    disclaimer_set_text(this, kDisclaimerStatus, status);
    Invalidate(FALSE);
}

BOOL CDisclaimerDlg::PreTranslateMessage(MSG *msg) {
    switch (msg->message) {
    case WM_KEYDOWN:
    case kWmSysKeyDown:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Taps on the child controls count as well, since they are addressed to the control and
        // not to the dialog.
        if (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd)) {
            OnOK();
            return TRUE;
        }
        break;
    default:
        break;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

BOOL CDisclaimerDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == ST_WM_APPLY)
        SetForegroundWindow();
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

void CDisclaimerDlg::OnOK() {
    if (m_startup_done && m_shown_long_enough) {
        if (m_timer3) {
            KillTimer(kTimerRefresh);
            m_timer3 = 0;
        }
        // The window is only hidden, as EndDialog is not called. The parent is enabled before it
        // is activated, because a disabled window cannot take the focus.
        ShowWindow(SW_HIDE);
        if (m_parent) {
            m_parent->EnableWindow(TRUE);
            m_parent->SetActiveWindow();
            m_parent->SetFocus();
        }
        if (cdp_settings_reset_notice() == IDYES)
            if (CWnd *main = AfxGetMainWnd())
                main->SendMessage(kWmResetButtons);
    }
    cdp_post_event_code(CDP_EVT_DISPLAY);
}

// Goes through the same test as OnOK; the base class would end the dialog at once.
void CDisclaimerDlg::OnCancel() {
    OnOK();
}

void CDisclaimerDlg::OnTimer(UINT_PTR id) {
    if (id == kTimerShown) {
        // Windows timers repeat, so this one is stopped at its first tick.
        KillTimer(kTimerShown);
        m_timer1 = 0;
        m_shown_long_enough = 1;
        if (m_startup_done)
            RefreshTexts();
        return;
    }
    if (id == kTimerRefresh) {
        RefreshTexts();
        return;
    }
    CSTFullScreenDialogLite::OnTimer(id);
}

BOOL CDisclaimerDlg::OnEraseBkgnd(CDC *) {
    return TRUE; // the paint covers everything
}

void CDisclaimerDlg::OnPaint() {
    // Made before the early return below, because it validates the window; otherwise WM_PAINT
    // would keep coming.
    CPaintDC dc(this);
    RECT r;
    GetLayoutRect(&r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return;
    if (!m_prepared) {
        m_offscreen.CreateCompatibleDC(&dc);
        // Made compatible with the paint context, since a new memory context holds a monochrome
        // bitmap and would give a monochrome copy.
        m_offscreen_bitmap.CreateCompatibleBitmap(&dc, w, h);
        m_offscreen_old = m_offscreen.SelectObject(m_offscreen_bitmap.GetSafeHandle());
        // The splash picture is part of the program: without it the program is broken.
        if (!m_splash_bitmap.LoadBitmap(DISCLAIMER_SPLASH))
            tsk_assert_fail("DisclaimerDlg", 529);
        m_splash.CreateCompatibleDC(&dc);
        m_splash_old = m_splash.SelectObject(m_splash_bitmap.GetSafeHandle());
        m_prepared = 1;
    }
    m_offscreen.FillSolidRect(0, 0, w, h, RGB(0, 51, 153));
    if (m_splash_old) {
        BITMAP bm{};
        m_splash_bitmap.GetBitmap(&bm);
        m_offscreen.BitBlt(0, 0, bm.bmWidth, bm.bmHeight, &m_splash, 0, 0, SRCCOPY);
    }
    LOGFONTW lf{};
    lf.lfHeight = 12;
    lf.lfWeight = 700;
    // Six characters: the five letters and the terminator.
    std::char_traits<char16_t>::copy(lf.lfFaceName, u"Arial", 6);
    CFont font;
    font.CreateFontIndirect(&lf);
    HGDIOBJ old = m_offscreen.SelectObject(font.GetSafeHandle());
    m_offscreen.SetTextColor(RGB(255, 255, 255));
    m_offscreen.SetBkMode(TRANSPARENT);
    // The controls serve as storage for text and place. Their screen rectangles are converted to
    // client coordinates, which match the off-screen bitmap one to one.
    for (int id : {kWarning, kVersion, kRights, kDisclaimerStatus}) {
        CWnd *c = GetDlgItem(id);
        if (!c)
            continue;
        WCHAR text[1025] = {};
        c->GetWindowText(text, 1024);
        RECT cr;
        c->GetWindowRect(&cr);
        ScreenToClient(&cr);
        m_offscreen.DrawText(text, -1, &cr,
                             DT_WORDBREAK | (id == kDisclaimerStatus ? DT_CENTER : DT_LEFT) |
                                 DT_NOPREFIX);
    }
    // The font must leave the context before its destructor runs at the end of this method.
    m_offscreen.SelectObject(old);
    dc.BitBlt(0, 0, w, h, &m_offscreen, 0, 0, SRCCOPY);
}
