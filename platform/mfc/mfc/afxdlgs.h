// Property sheets and pages.
//
// The sheet is a pop-up dialog at (0,26)-(240,294), its title and "ok" in the task bar, with a
// 22-px tab row (TCS_BOTTOM) along its bottom and the active page above it. A page's window is
// made the first time the page becomes active. Leaving a page asks its OnKillActive, which may
// refuse; OK and Cancel reach the pages that were made, and only those.
#pragma once

#include "mfc/afxcmn.h"

#include <vector>

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT template_id, UINT caption_id = 0);
    explicit CPropertyPage(LPCDLGTEMPLATEW tmpl, UINT caption_id = 0);
    ~CPropertyPage() override;

    // The first activation follows OnInitDialog's exchange; later ones write the members into
    // the controls again.
    virtual BOOL OnSetActive();
    // Reads the controls into the members; FALSE (a field refused) keeps the page.
    virtual BOOL OnKillActive();
    void OnOK() override {}
    void OnCancel() override {}
    virtual BOOL OnApply();
    // Cancel reaches the page here first.
    virtual void OnReset() { OnCancel(); }
    void SetModified(BOOL changed = TRUE) { m_bModified = changed; }
    BOOL OnInitDialog() override;

    // The tab's text (empty: the template's caption).
    CString m_strCaption;
    BOOL m_bModified = FALSE;

private:
    friend class CPropertySheet;
    bool create_in(CPropertySheet *sheet);
    LPCDLGTEMPLATEW page_template();
    gwe::res::DialogTemplate m_childTemplate{};
    bool m_bFirstSetActive = true;
    UINT m_nIDTemplate = 0;
    LPCDLGTEMPLATEW m_lpTemplate = nullptr;
};

class CPropertySheet : public CDialog {
public:
    explicit CPropertySheet(UINT caption_id, CWnd *parent = nullptr, UINT select_page = 0);
    explicit CPropertySheet(LPCTSTR caption, CWnd *parent = nullptr, UINT select_page = 0);
    ~CPropertySheet() override;

    void AddPage(CPropertyPage *page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage *GetPage(int index) const;
    CPropertyPage *GetActivePage() const;
    int GetActiveIndex() const;
    int GetPageIndex(const CPropertyPage *page) const;
    // Activating the active page again does nothing.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage *page);
    CTabCtrl *GetTabControl();
    void SetTitle(LPCTSTR title);

    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result) override;

    CString m_strCaption;

protected:
    void OnSize(UINT type, int cx, int cy) override;

private:
    RECT page_rect() const;
    bool activate(int index);
    std::vector<CPropertyPage *> m_pages;
    CTabCtrl m_tabs;
    int m_nActive = -1;
    UINT m_nStartPage = 0;
    gwe::res::DialogTemplate m_sheetTemplate{};
};
