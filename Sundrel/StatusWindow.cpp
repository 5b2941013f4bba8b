/*
 * Builds the progress window and keeps it current while a transfer runs. CreateWindowed makes the
 * frame, which leads to OnCreate, where the frame is sized from the screen and the text and bar
 * are placed inside it. After that, ShowProgress moves the bar by whole percents and passes a
 * fresh text through SetStatus. Painting is forced there at once, because the caller's transfer
 * loop handles no window messages in between.
 */
#include "StatusWindow.h"

#include "Sundrel/CDP/CDP_intf.h"

#include "commctrl/commctrl.h"

#include <cstdio>

namespace {

constexpr UINT kStatusId = 0xFFFF;
constexpr UINT kProgressId = 1;
// The text follows the bytes in steps of at least 101 KB.
constexpr std::uint32_t kTextStep = 101 * 1024;

} // namespace

// Rounds the written amount down to a hundred KB and the total to whole KB: 1300000 of 5242880
// bytes is 1269 KB, shown as 1200, of 5120 KB.
std::u16string status_progress_text(std::uint32_t done, std::uint32_t total) {
    char head[48], tail[24];
    std::snprintf(head, sizeof head, "%u KB ", done / 1024 / 100 * 100);
    std::snprintf(tail, sizeof tail, " %u KB ", total / 1024);
    return link_txt_wide(head) + link_txt(5) + link_txt_wide(tail) + link_txt(8);
}

CStatusWindow::CStatusWindow() = default;

BOOL CStatusWindow::CreateWindowed() {
    const std::u16string title = link_txt(3);
    if (!Create(nullptr, title.c_str(), WS_VISIBLE | WS_CAPTION, RECT{0, 0, 0, 0}, nullptr, nullptr,
                WS_EX_TOPMOST))
        return FALSE;
    ShowWindow(SW_SHOW);
    UpdateWindow();
    return TRUE;
}

int CStatusWindow::OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    const double w = GetSystemMetrics(SM_CXSCREEN);
    const double h = GetSystemMetrics(SM_CYSCREEN);
    const int width = static_cast<int>(0.9 * w - 0.1 * w);
    const int height = static_cast<int>(0.25 * h);
    MoveWindow(static_cast<int>(0.1 * w), static_cast<int>(0.33 * h), width, height);
    const std::u16string text = link_txt(2);
    m_status.Create(text.c_str(), WS_CHILD | WS_VISIBLE,
                    RECT{5, 5, width - 10, static_cast<int>(0.25 * height)}, this, kStatusId);
    m_progress.Create(
        WS_CHILD | WS_VISIBLE | WS_BORDER | PBS_SMOOTH,
        RECT{5, static_cast<int>(0.25 * height), width - 10, static_cast<int>(0.65 * height)}, this,
        kProgressId);
    m_progress.SetRange(0, 100);
    m_progress.SetPos(0);
    return 0;
}

void CStatusWindow::SetStatus(const std::u16string &text) {
    m_status.SetWindowText(text.c_str());
    m_status.UpdateWindow();
    BringWindowToTop();
    UpdateWindow();
}

void CStatusWindow::ShowProgress(std::uint32_t done, std::uint32_t total) {
    if (total == 0)
        return;
    // The product is taken in 64 bits, as done * 100 would overflow 32 bits from about 43 million
    // bytes on.
    const auto percent = static_cast<int>(std::uint64_t{done} * 100 / total);
    // An equal or lower percentage leaves the bar alone, which saves a redraw.
    if (percent > m_progress.GetPos())
        m_progress.SetPos(percent);
    // Whole kilobytes since the last rewrite.
    if (done >= m_last_text && (done - m_last_text) / 1024 * 1024 >= kTextStep) {
        SetStatus(status_progress_text(done, total));
        m_last_text = done;
    }
}
