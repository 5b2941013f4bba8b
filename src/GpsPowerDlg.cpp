// The receiver's power screen.

#include "GpsPowerDlg.h"

#include "CDP/CDP_intf.h"
#include "PVT/pvt.h"
#include "TXT/txt.h"
#include "VPM/vpm.h"

#include <cstdio>
#include <string>

namespace {

// The full-screen flags: hide the input-panel button.
constexpr std::uint32_t kFlags = 4;
// The receiver's charge states: 2 full, 3 and 4 charging.
constexpr std::uint16_t kFull = 2;
constexpr std::uint16_t kChargingLow = 3, kChargingHigh = 4;
// Stands in when the receiver gives no battery report. It matches neither the full state nor a
// charging one, so the screen shows 0% without the charging text.
constexpr std::uint16_t kNoReportState = 1;

// Texts that never change while the screen is open, set once in OnInitDialog. Controls absent from
// the template are skipped.
constexpr struct {
    int id;
    std::uint16_t text;
} kTexts[] = {{GPS_POWER_AUTO_OFF, 64},       {GPS_POWER_AUTO_ON, 63},
              {GPS_POWER_WAAS_ON, 175},       {GPS_POWER_WAAS_OFF, 143},
              {GPS_POWER_BATTERY_LABEL, 201}, {GPS_POWER_SETTINGS_LABEL, 307},
              {GPS_POWER_WAAS_LABEL, 457}};
constexpr std::uint16_t kChargingText = 87;
constexpr std::uint16_t kEmptyText = 783;

} // namespace

CGpsPowerDlg::CGpsPowerDlg(CWnd *parent)
    : CSTFullScreenDialogLite(GPS_POWER_TEMPLATE, parent),
      m_battery_label(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNSHADOW),
                      GetSysColor(COLOR_WINDOW)),
      m_settings_label(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNSHADOW),
                       GetSysColor(COLOR_WINDOW)),
      m_waas_label(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_BTNSHADOW),
                   GetSysColor(COLOR_WINDOW)) {
    SetFullScreen(1);
    SetFullScreenFlags(kFlags, 0);
}

CGpsPowerDlg::~CGpsPowerDlg() = default;

// The labels and the bar have to be bound before UpdateControls, which already uses the bar.
// Calling it here fills the screen at once instead of after the first timer period.
BOOL CGpsPowerDlg::OnInitDialog() {
    const BOOL r = CSTFullScreenDialogLite::OnInitDialog();
    m_battery_label.SubclassDlgItem(GPS_POWER_BATTERY_LABEL, this);
    m_settings_label.SubclassDlgItem(GPS_POWER_SETTINGS_LABEL, this);
    m_waas_label.SubclassDlgItem(GPS_POWER_WAAS_LABEL, this);
    m_bar.SubclassDlgItem(GPS_POWER_BAR, this);
    m_timer = SetTimer(GPS_POWER_TIMER, GPS_POWER_PERIOD_MS, nullptr);
    for (const auto &t : kTexts)
        if (CWnd *w = GetDlgItem(t.id))
            cdp_set_window_text_id(w->m_hWnd, t.text);
    UpdateControls();
    return r;
}

// Rereads everything at each tick and keeps nothing between calls. A full state overrides the
// reported level, so state 2 with level 97 shows 100%. The bar truncates while the text rounds:
// level 62.7 sets the bar to 62 and prints "63%".
void CGpsPowerDlg::UpdateControls() {
    float level = 0;
    std::uint16_t state = 0;
    if (!pvt_get_battery(&level, &state)) {
        level = 0;
        state = kNoReportState;
    }
    if (state == kFull)
        level = 100;
    const bool charging = state == kChargingLow || state == kChargingHigh;
    cdp_set_window_text_id(GetDlgItem(GPS_POWER_CHARGING)->m_hWnd,
                           charging ? kChargingText : kEmptyText);
    m_bar.SetRange(0, 100);
    m_bar.SetPos(static_cast<int>(level));
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f%%", static_cast<double>(level));
    cdp_set_window_text(GetDlgItem(GPS_POWER_LEVEL)->m_hWnd, percent);
    // A switch the receiver has not reported lately cannot be shown, nor changed.
    const struct {
        int id;
        bool (*get)(std::uint8_t *);
    } switches[] = {{GPS_POWER_AUTO_OFF, pvt_get_auto_off}, {GPS_POWER_AUTO_ON, pvt_get_auto_on}};
    // An unknown switch is only disabled and keeps its last check mark until a report arrives.
    for (const auto &s : switches) {
        std::uint8_t on = 0;
        const bool known = s.get(&on);
        CWnd *box = GetDlgItem(s.id);
        box->EnableWindow(known);
        if (known)
            CheckDlgButton(s.id, on != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
    // WAAS is read through a getter with no "unknown" answer, so its two buttons are not disabled
    // here, and one of them is checked while the other is not.
    const bool waas = sys_waas_get() != 0;
    CheckDlgButton(GPS_POWER_WAAS_ON, waas ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(GPS_POWER_WAAS_OFF, waas ? BST_UNCHECKED : BST_CHECKED);
}

// Passes a click straight to the receiver or system setting without refreshing the screen. The
// next timer tick shows what was actually taken over. Other ids and notifications go to the base
// class.
BOOL CGpsPowerDlg::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    if (HIWORD(w) == BN_CLICKED) {
        const bool checked = IsDlgButtonChecked(id) == BST_CHECKED;
        switch (id) {
        case GPS_POWER_AUTO_OFF:
            pvt_set_auto_off(checked ? 1 : 0);
            return TRUE;
        case GPS_POWER_AUTO_ON:
            pvt_set_auto_on(checked ? 1 : 0);
            return TRUE;
        case GPS_POWER_WAAS_ON:
            sys_waas_set(1);
            return TRUE;
        case GPS_POWER_WAAS_OFF:
            sys_waas_set(0);
            return TRUE;
        default:
            break;
        }
    }
    return CSTFullScreenDialogLite::OnCommand(w, l);
}

void CGpsPowerDlg::OnTimer(UINT_PTR id) {
    // SetTimer returns 0 on failure, so a zero m_timer must not match.
    if (id == m_timer && m_timer != 0)
        UpdateControls();
    CSTFullScreenDialogLite::OnTimer(id);
}
