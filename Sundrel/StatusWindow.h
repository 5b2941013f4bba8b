// The small top-most window that shows a map transfer's progress: a status text over a progress
// bar. The text is rewritten with the kilobytes written only now and then, so that a transfer
// of many small steps does not spend its time drawing.
#pragma once

#include "mfc/afxcmn.h"
#include "mfc/afxwin.h"

#include <cstdint>
#include <string>

class CStatusWindow : public CFrameWnd {
public:
    CStatusWindow();

    // Creates, places, shows and paints the window (title text 3, status text 2).
    BOOL CreateWindowed();
    void SetStatus(const std::u16string &text);
    // done of total bytes: moves the bar forward and now and then rewrites the text.
    void ShowProgress(std::uint32_t done, std::uint32_t total);

    CStatic &Status() { return m_status; }
    CProgressCtrl &Progress() { return m_progress; }

protected:
    int OnCreate(LPCREATESTRUCT cs) override;

private:
    CStatic m_status;
    CProgressCtrl m_progress;
    std::uint32_t m_last_text = 0; // bytes done when the text was last rewritten
};

// The status text of a progress step ("1200 KB of 5000 KB written").
std::u16string status_progress_text(std::uint32_t done, std::uint32_t total);
