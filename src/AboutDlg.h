// The about box: the program's name and version, the device's unit id, where to find more, and
// the rights notices of the program and of the loaded map products in a scrolling box.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"

#include <string>

inline constexpr UINT ABOUT_TEMPLATE = 100;
inline constexpr int ABOUT_NOTICES = 1477;

// The rights notices (8-bit text, lines separated by CR LF).
std::string about_rights_notices();

class CAboutDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    CAboutDlg();
    ~CAboutDlg() override;

    void RefreshTexts();
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    BOOL OnInitDialog() override;

protected:
    void OnSize(UINT type, int cx, int cy) override;
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT ctl_color) override;

private:
    CBrush m_white;
};
