// The setup sheet: the class library's property sheet made to fill the screen, with its tabs at
// the very bottom, labelled from the text table in the current language and relabelled when the
// display settings (the language among them) change. The pages belong to the command that builds
// the sheet; the sheet only labels and shows them.
#pragma once

#include "CDP/CDP_EventSubject.h"

#include "mfc/afxdlgs.h"
#include "mfc/afxext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Cycling to the next screen ends the sheet as OK.
inline constexpr UINT PROPSHEET_WM_NEXT_PAGE = WM_APP + 14;
inline constexpr UINT PROPSHEET_COMMAND_BAR_ID = 0xE800;

class CPropSheetFullScreen : public CPropertySheet, public CDP_EventObserver {
public:
    CPropSheetFullScreen(LPCTSTR caption, CWnd *parent, UINT first_page);
    ~CPropSheetFullScreen() override;

    // Adds the page with the text id of its tab label.
    void AddPage(CPropertyPage *page, std::uint32_t tab_text_id);
    // Labels every tab: its override when one is set, else its text id in the current language.
    void SetTabTexts();
    // The sheet from its top to the bottom of the screen, the tabs along that bottom.
    void ApplyFullScreen();

    BOOL OnInitDialog() override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;

private:
    // The active page made active again (a page other than the first can lose its place when
    // the sheet moves).
    void Reselect();
    bool Ready();

    std::unique_ptr<CCeCommandBar> m_command_bar;
    std::vector<std::string> m_tab_texts;
    std::vector<std::uint32_t> m_tab_text_ids;
    bool m_size_guard = true;
};
