// CPropertySheet and CPropertyPage.

#include "afx_internal.h"

#include "mfc/afxdlgs.h"

#include "host/log.h"

#include <algorithm>

namespace {

constexpr int kTabControlId = 0x3020;
// The sheet spans y 26 to 294, which gives it a height of 268 at full screen width.
constexpr int kSheetTop = 26;
constexpr int kSheetBottom = 294;

} // namespace

// ---- CPropertyPage ----

CPropertyPage::CPropertyPage(UINT template_id, UINT caption_id)
    : CDialog(template_id), m_nIDTemplate(template_id) {
    m_bFullScreen = FALSE;
    if (caption_id)
        m_strCaption.LoadString(caption_id);
}

CPropertyPage::CPropertyPage(LPCDLGTEMPLATEW tmpl, UINT caption_id) : m_lpTemplate(tmpl) {
    m_bFullScreen = FALSE;
    if (caption_id)
        m_strCaption.LoadString(caption_id);
}

CPropertyPage::~CPropertyPage() {
    if (m_hWnd && ::IsWindow(m_hWnd))
        DestroyWindow();
}

// An in-memory template wins over the resource id. The result can be null when the resource lookup
// finds nothing, so callers test it before use.
LPCDLGTEMPLATEW CPropertyPage::page_template() {
    if (m_lpTemplate)
        return m_lpTemplate;
    return gwe::res::find_dialog(AfxGetResourceHandle(), m_nIDTemplate);
}

// Makes the page's window as a child of the sheet. It runs from activate() the first time a page
// is shown, so a page that is never visited has no window, and the sheet's loops test m_hWnd for
// that reason.
bool CPropertyPage::create_in(CPropertySheet *sheet) {
    LPCDLGTEMPLATEW tmpl = page_template();
    if (!tmpl) {
        host::log("CPropertyPage: no dialog template " + std::to_string(m_nIDTemplate));
        return false;
    }
    // The page is a borderless child of the sheet, whatever its template says.
    m_childTemplate = *tmpl;
    // The style is changed in the page's own copy, leaving the source template as it was. Dropping
    // WS_VISIBLE keeps the page hidden until activate() has sized it and shows it.
    m_childTemplate.style = (tmpl->style & ~(WS_POPUP | WS_CAPTION | WS_BORDER | WS_DLGFRAME |
                                             WS_VISIBLE | DS_MODALFRAME | DS_CENTER)) |
                            WS_CHILD;
    m_childTemplate.ex_style &= ~(WS_EX_DLGMODALFRAME | WS_EX_CAPTIONOKBTN);
    // Set again for each new window, so that the first OnSetActive skips its UpdateData(FALSE) and
    // only later visits reload the controls from the members.
    m_bFirstSetActive = true;
    return CreateIndirect(&m_childTemplate, sheet) != FALSE;
}

BOOL CPropertyPage::OnInitDialog() {
    return CDialog::OnInitDialog();
}

BOOL CPropertyPage::OnSetActive() {
    if (m_bFirstSetActive)
        m_bFirstSetActive = false;
    else
        UpdateData(FALSE);
    return TRUE;
}

// A failed data exchange returns FALSE, which keeps the user on this page: SetActivePage, the tab
// notification and the sheet's OnOK all stop on it.
BOOL CPropertyPage::OnKillActive() {
    return UpdateData(TRUE);
}

BOOL CPropertyPage::OnApply() {
    OnOK();
    m_bModified = FALSE;
    return TRUE;
}

// ---- CPropertySheet ----

CPropertySheet::CPropertySheet(UINT caption_id, CWnd *parent, UINT select_page)
    : m_nStartPage(select_page) {
    m_pParentWnd = parent;
    m_bFullScreen = FALSE;
    m_strCaption.LoadString(caption_id);
}

CPropertySheet::CPropertySheet(LPCTSTR caption, CWnd *parent, UINT select_page)
    : m_strCaption(caption ? caption : u""), m_nStartPage(select_page) {
    m_pParentWnd = parent;
    m_bFullScreen = FALSE;
}

CPropertySheet::~CPropertySheet() = default;

void CPropertySheet::AddPage(CPropertyPage *page) {
    if (!page)
        return;
    // The sheet stores only the pointer and never deletes the page, so the page must outlive its
    // use here. Before the window exists this is all that happens; OnInitDialog makes the tabs
    // later.
    m_pages.push_back(page);
    if (m_hWnd && m_tabs.m_hWnd) {
        LPCDLGTEMPLATEW tmpl = page->page_template();
        const CString text = !page->m_strCaption.IsEmpty()
                                 ? page->m_strCaption
                                 : CString(tmpl && tmpl->caption ? tmpl->caption : u"");
        // A tab's index must equal the page's index in m_pages, because activate() uses one number
        // for both.
        m_tabs.InsertItem(static_cast<int>(m_pages.size()) - 1, text);
    }
}

void CPropertySheet::RemovePage(int index) {
    if (index < 0 || index >= GetPageCount())
        return;
    CPropertyPage *page = m_pages[static_cast<std::size_t>(index)];
    // Keeps m_nActive on the same page after the erase: with page 2 active, removing page 0 makes
    // it 1. Removing the active page leaves -1, and the page is not asked through OnKillActive.
    if (index == m_nActive)
        m_nActive = -1;
    else if (index < m_nActive)
        --m_nActive;
    m_pages.erase(m_pages.begin() + index);
    if (page->m_hWnd)
        page->DestroyWindow();
    if (m_tabs.m_hWnd)
        m_tabs.DeleteItem(index);
    // Done last, when the list and the tabs agree again, so index 0 means the same page in both.
    if (m_hWnd && m_nActive < 0 && !m_pages.empty())
        activate(0);
}

CPropertyPage *CPropertySheet::GetPage(int index) const {
    if (index < 0 || index >= GetPageCount())
        return nullptr;
    return m_pages[static_cast<std::size_t>(index)];
}

CPropertyPage *CPropertySheet::GetActivePage() const {
    return GetPage(GetActiveIndex());
}

int CPropertySheet::GetActiveIndex() const {
    // Without a window there is no active page yet, so the page that will open first is reported.
    return m_hWnd ? m_nActive : static_cast<int>(m_nStartPage);
}

int CPropertySheet::GetPageIndex(const CPropertyPage *page) const {
    const auto it = std::find(m_pages.begin(), m_pages.end(), page);
    // An unknown page gives -1, which SetActivePage(int) rejects with its range check.
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

BOOL CPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount())
        return FALSE;
    if (!m_hWnd) {
        m_nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    if (index == m_nActive)
        return TRUE;
    CPropertyPage *old = GetActivePage();
    // The old page must agree before activate(), which does not ask it.
    if (old && old->m_hWnd && !old->OnKillActive())
        return FALSE;
    return activate(index) ? TRUE : FALSE;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage *page) {
    return SetActivePage(GetPageIndex(page));
}

CTabCtrl *CPropertySheet::GetTabControl() {
    return m_tabs.m_hWnd ? &m_tabs : nullptr;
}

void CPropertySheet::SetTitle(LPCTSTR title) {
    m_strCaption = title ? title : u"";
    if (m_hWnd)
        SetWindowText(m_strCaption);
}

RECT CPropertySheet::page_rect() const {
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    // The tab row takes the bottom of the client area. The clamp stops the height going negative
    // when the sheet is shorter than that row.
    c.bottom = std::max(c.top, c.bottom - kTabRowHeight);
    return c;
}

// Shows page `index` (making its window the first time); the old page has agreed to go.
bool CPropertySheet::activate(int index) {
    CPropertyPage *page = GetPage(index);
    if (!page)
        return false;
    // Creation comes before any state changes, so on failure the old page stays active and
    // visible.
    if (!page->m_hWnd && !page->create_in(this))
        return false;
    CPropertyPage *old = GetPage(m_nActive);
    m_nActive = index;
    const RECT r = page_rect();
    page->MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    page->ShowWindow(SW_SHOW);
    if (old && old != page && old->m_hWnd)
        old->ShowWindow(SW_HIDE);
    // After a user's tap the tab control already has this selection; the call matters when the
    // change came from code.
    if (m_tabs.m_hWnd && m_tabs.GetCurSel() != index)
        m_tabs.SetCurSel(index);
    page->OnSetActive();
    return true;
}

INT_PTR CPropertySheet::DoModal() {
    m_sheetTemplate = gwe::res::DialogTemplate{
        0, WS_POPUP | WS_VISIBLE, WS_EX_CAPTIONOKBTN, {0, 0, 0, 0}, m_strCaption, nullptr, 0, {}};
    InitModalIndirect(&m_sheetTemplate, m_pParentWnd);
    // Drops any index left from an earlier run, so activate() finds no old page to hide.
    m_nActive = -1;
    return CDialog::DoModal();
}

BOOL CPropertySheet::OnInitDialog() {
    CDialog::OnInitDialog();
    MoveWindow(0, kSheetTop, kScreenWidth, kSheetBottom - kSheetTop, TRUE);
    RECT c{};
    GetClientRect(&c);
    const RECT tabs{c.left, c.bottom - kTabRowHeight, c.right, c.bottom};
    if (!m_tabs.Create(WS_CHILD | WS_VISIBLE | TCS_BOTTOM, tabs, this, kTabControlId)) {
        host::log("CPropertySheet: the tab control cannot be made");
        return TRUE;
    }
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        CPropertyPage *page = m_pages[i];
        LPCDLGTEMPLATEW tmpl = page->page_template();
        const CString text = !page->m_strCaption.IsEmpty()
                                 ? page->m_strCaption
                                 : CString(tmpl && tmpl->caption ? tmpl->caption : u"");
        m_tabs.InsertItem(static_cast<int>(i), text);
    }
    // A start page past the end falls back to the last one: 5 with three pages gives 2.
    if (!m_pages.empty())
        activate(std::min(static_cast<int>(m_nStartPage), GetPageCount() - 1));
    return TRUE;
}

void CPropertySheet::OnSize(UINT type, int cx, int cy) {
    CDialog::OnSize(type, cx, cy);
    // Sizing can happen before the tab control or any page exists, hence both guards.
    if (m_tabs.m_hWnd)
        m_tabs.MoveWindow(0, cy - kTabRowHeight, cx, kTabRowHeight, TRUE);
    if (CPropertyPage *page = GetPage(m_nActive); page && page->m_hWnd) {
        const RECT r = page_rect();
        page->MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
}

BOOL CPropertySheet::OnNotify(WPARAM w, LPARAM l, LRESULT *result) {
    const auto *nm = reinterpret_cast<const NMHDR *>(l);
    if (nm && m_tabs.m_hWnd && nm->hwndFrom == m_tabs.m_hWnd) {
        // Sent before the selection moves, so GetActivePage() is still the page being left. A TRUE
        // result makes the tab control refuse the change.
        if (nm->code == TCN_SELCHANGING) {
            CPropertyPage *old = GetActivePage();
            *result = old && old->m_hWnd && !old->OnKillActive() ? TRUE : FALSE;
            return TRUE;
        }
        if (nm->code == TCN_SELCHANGE) {
            activate(m_tabs.GetCurSel());
            *result = 0;
            return TRUE;
        }
    }
    return CDialog::OnNotify(w, l, result);
}

void CPropertySheet::OnOK() {
    CPropertyPage *active = GetActivePage();
    if (active && active->m_hWnd && !active->OnKillActive())
        return;
    // Pages are applied in list order, and the first refusal leaves the sheet open with the
    // earlier pages already applied.
    for (CPropertyPage *page : m_pages)
        if (page->m_hWnd && !page->OnApply())
            return;
    EndDialog(IDOK);
}

void CPropertySheet::OnCancel() {
    for (CPropertyPage *page : m_pages)
        if (page->m_hWnd)
            page->OnReset();
    EndDialog(IDCANCEL);
}
