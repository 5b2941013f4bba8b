/*
 * Stretches a property sheet and its tab control down to the bottom of the screen and labels the
 * tabs from text ids or fixed texts. Initialisation does both once the base class has built the
 * sheet. Later size and paint messages apply the geometry again, with a guard flag that stops the
 * sheet's own move from starting another round, and a display event renews the labels.
 */
#include "PropSheetFullScreen.h"

#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "shell/aygshell.h"

CPropSheetFullScreen::CPropSheetFullScreen(LPCTSTR caption, CWnd *parent, UINT first_page)
    : CPropertySheet(caption, parent, first_page) {}

CPropSheetFullScreen::~CPropSheetFullScreen() = default;

void CPropSheetFullScreen::AddPage(CPropertyPage *page, std::uint32_t tab_text_id) {
    CPropertySheet::AddPage(page);
    // Both lists grow together, so index i in either one belongs to tab i; the empty text makes
    // the id decide.
    m_tab_texts.emplace_back();
    m_tab_text_ids.push_back(tab_text_id);
}

void CPropSheetFullScreen::SetTabTexts() {
    CTabCtrl *tabs = GetTabControl();
    if (tabs == nullptr || tabs->m_hWnd == nullptr)
        return;
    for (std::size_t i = 0; i < m_tab_text_ids.size(); ++i) {
        // A text set for the tab wins over the one looked up by id.
        const char *text = !m_tab_texts[i].empty()
                               ? m_tab_texts[i].c_str()
                               : txt_get(static_cast<std::uint16_t>(m_tab_text_ids[i]));
        WCHAR *wide = cdp_ansi_to_wide(text);
        if (wide == nullptr)
            tsk_assert_fail(__FILE__, __LINE__);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = wide;
        tabs->SetItem(static_cast<int>(i), &item);
        // The tab control keeps its own copy of the text, so the buffer can go at once.
        delete[] wide;
    }
}

void CPropSheetFullScreen::ApplyFullScreen() {
    if (m_command_bar && m_command_bar->m_hWnd)
        m_command_bar->ShowWindow(SW_HIDE);
    SetForegroundWindow();
    SHFullScreen(m_hWnd, SHFS_HIDESIPBUTTON);
    // The move below sends a size message of its own, which must not come back here.
    m_size_guard = false;
    const int screen_bottom = GetSystemMetrics(SM_CYSCREEN);
    CRect sheet;
    GetWindowRect(&sheet);
    // The top edge stays put and only the height changes: with the top at 26 on a 320-pixel
    // screen, the sheet becomes 294 high.
    MoveWindow(sheet.left, sheet.top, sheet.Width(), screen_bottom - sheet.top, TRUE);
    CTabCtrl *tabs = GetTabControl();
    if (tabs == nullptr || tabs->m_hWnd == nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
    CRect r;
    tabs->GetWindowRect(&r);
    // A child window is moved in its parent's client coordinates, so both the tab rectangle and
    // the screen bottom are converted before the height is taken.
    ScreenToClient(&r);
    CPoint bottom(0, screen_bottom);
    ScreenToClient(&bottom);
    tabs->MoveWindow(r.left, r.top, r.Width(), bottom.y - r.top, TRUE);
}

bool CPropSheetFullScreen::Ready() {
    // The platform's sheet makes its tab control after its first move: until then there is no
    // geometry to apply.
    CTabCtrl *tabs = GetTabControl();
    return m_hWnd != nullptr && tabs != nullptr && tabs->m_hWnd != nullptr;
}

void CPropSheetFullScreen::Reselect() {
    const int active = GetActiveIndex();
    if (active != 0)
        SetActivePage(active);
}

BOOL CPropSheetFullScreen::OnInitDialog() {
    m_command_bar = std::make_unique<CCeCommandBar>();
    m_command_bar->Create(this, WS_CHILD | WS_VISIBLE, PROPSHEET_COMMAND_BAR_ID);
    const BOOL result = CPropertySheet::OnInitDialog();
    // Must follow the base call, since labels and geometry both need the tab control.
    SetTabTexts();
    SHINITDLGINFO info{};
    info.dwMask = SHIDIM_FLAGS;
    info.hDlg = m_hWnd;
    info.dwFlags = SHIDIF_SIZEDLGFULLSCREEN;
    SHInitDialog(&info);
    ApplyFullScreen();
    return result;
}

void CPropSheetFullScreen::Notify(CDP_EventCode code, std::uintptr_t) {
    // The language may have changed with the display settings.
    if (code == CDP_EVT_DISPLAY && m_hWnd)
        SetTabTexts();
}

BOOL CPropSheetFullScreen::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == PROPSHEET_WM_NEXT_PAGE) {
        // The pages see the sheet's usual OK.
        OnOK();
        *result = 1;
        return TRUE;
    }
    return CPropertySheet::OnMessageTable(msg, w, l, result);
}

void CPropSheetFullScreen::OnSize(UINT type, int cx, int cy) {
    CPropertySheet::OnSize(type, cx, cy);
    // A cleared flag marks the size message caused by ApplyFullScreen: it is swallowed once and
    // the flag is set again for the next real one.
    if (!m_size_guard) {
        m_size_guard = true;
        return;
    }
    if (Ready()) {
        ApplyFullScreen();
        Reselect();
    }
}

void CPropSheetFullScreen::OnPaint() {
    // Nothing of its own to draw: the paint is ended after the geometry is applied again.
    if (Ready()) {
        ApplyFullScreen();
        Reselect();
    }
    // Constructing the paint context validates the window; without it the system would keep
    // sending paint messages.
    CPaintDC dc(this);
}
