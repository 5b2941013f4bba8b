// The start-up disclaimer: on screen while the engine starts, with the safety warning, the
// version and the rights line, and a status line that follows the map search until the user
// may tap it away.
#pragma once

#include "STFullScreen.h"

#include <atomic>
#include <cstdint>

inline constexpr UINT DISCLAIMER_TEMPLATE = 188;
inline constexpr UINT DISCLAIMER_SPLASH = 279;

// Version and rights line of the program, shared with the about box.
const char *app_version_text(); // "Version 2.90"
const char *app_rights_line();
const char *app_rights_holder();

class CDisclaimerDlg : public CSTFullScreenDialogLite {
public:
    explicit CDisclaimerDlg(CWnd *parent);
    ~CDisclaimerDlg() override;

    // Start-up is done: the next tap (once shown long enough) closes it.
    void SetStartupDone();
    void RefreshTexts();
    bool StartupDone() const { return m_startup_done != 0; }

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void OnOK() override;
    void OnCancel() override;

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnTimer(UINT_PTR id) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC *dc) override;

private:
    CWnd *m_parent;
    UINT_PTR m_timer1 = 0;
    UINT_PTR m_timer3 = 0;
    std::uint8_t m_shown_long_enough = 1;
    std::atomic<std::uint8_t> m_startup_done{0}; // read by tests from their thread
    CDC m_offscreen;
    CBitmap m_offscreen_bitmap;
    HGDIOBJ m_offscreen_old = nullptr;
    CDC m_splash;
    CBitmap m_splash_bitmap;
    HGDIOBJ m_splash_old = nullptr;
    std::uint8_t m_prepared = 0;
};
