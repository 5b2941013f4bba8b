// The receiver's power screen: its battery level and charge state, its automatic switching off
// and on, and WAAS. The screen follows the receiver's reports on a timer.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_SectionLabel.h"

#include "mfc/afxcmn.h"

#include <cstdint>

inline constexpr UINT GPS_POWER_TEMPLATE = 287;
inline constexpr int GPS_POWER_BATTERY_LABEL = 1520;
inline constexpr int GPS_POWER_BAR = 1139;
inline constexpr int GPS_POWER_LEVEL = 1527;
inline constexpr int GPS_POWER_CHARGING = 1529;
inline constexpr int GPS_POWER_SETTINGS_LABEL = 1521;
inline constexpr int GPS_POWER_AUTO_OFF = 1523;
inline constexpr int GPS_POWER_AUTO_ON = 1524;
inline constexpr int GPS_POWER_WAAS_LABEL = 1522;
inline constexpr int GPS_POWER_WAAS_ON = 1525;
inline constexpr int GPS_POWER_WAAS_OFF = 1526;
// The screen reads the receiver again every 2.5 s.
inline constexpr UINT_PTR GPS_POWER_TIMER = 22;
inline constexpr UINT GPS_POWER_PERIOD_MS = 2500;

class CGpsPowerDlg : public CSTFullScreenDialogLite {
public:
    explicit CGpsPowerDlg(CWnd *parent);
    ~CGpsPowerDlg() override;

    BOOL OnInitDialog() override;
    // Shows the receiver's last reports.
    virtual void UpdateControls();

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    void OnTimer(UINT_PTR id) override;

private:
    CDP_SectionLabel m_battery_label;
    CDP_SectionLabel m_settings_label;
    CDP_SectionLabel m_waas_label;
    CProgressCtrl m_bar;
    UINT_PTR m_timer = 0;
};
