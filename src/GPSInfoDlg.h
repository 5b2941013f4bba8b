// The GPS information screen: the receiver's state line, the position, date and time, a sky view
// of the satellites and their signal strengths, speed, elevation and accuracy. Its command bar
// switches the receiver on and off, orients the sky view and gives the receiver a new starting
// place. User-interface thread only.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_SkyViewField.h"
#include "CDP/CDP_ValueField.h"

#include <cstdint>

inline constexpr UINT GPS_INFO_TEMPLATE = 133;
inline constexpr UINT GPS_INFO_MENU = 168;
inline constexpr UINT GPS_INFO_CMD_GPS = 189;
inline constexpr UINT GPS_INFO_CMD_NORTH_UP = 32861;
inline constexpr UINT GPS_INFO_CMD_TRACK_UP = 32862;
inline constexpr UINT GPS_INFO_CMD_NEW_LOCATION = 32844;
// The find menu, where cycling left leads.
inline constexpr UINT GPS_INFO_CMD_FIND = 32817;

// The text id of the receiver button for a receiver port, GPS mode and link state.
std::uint16_t gps_info_button_text(std::uint8_t port, std::uint8_t gps_mode, std::uint8_t link);
// Whether the receiver may be given a new starting place: a connected link without a usable fix,
// or the receiver off.
bool gps_info_new_location_allowed(std::uint8_t gps_mode, std::uint8_t link, std::uint16_t fix);

class CGPSInfoDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    explicit CGPSInfoDlg(CWnd *parent);
    ~CGPSInfoDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    COLORREF GetBackgroundColor() const { return m_background_color; }
    CDP_ValueField &Elevation() { return m_elevation; }
    CDP_ValueField &Speed() { return m_speed; }
    CDP_ValueField &Accuracy() { return m_accuracy; }
    HMENU GetMenu() const { return m_gps_menu; }

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC *dc) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    void ApplyColours();
    void UpdateMenuAndButton();
    void UpdateValues();
    void SelectNewLocation();
    void Cycle(WPARAM direction);
    template <class F> void ForEachField(F f);

    CDP_GpsStatusField m_status;
    CDP_PositionField m_position;
    CDP_TimeField m_date;
    CDP_ValueField m_elevation;
    CDP_ValueField m_speed;
    CDP_ValueField m_accuracy;
    CDP_TextField m_elevation_label;
    CDP_TextField m_speed_label;
    CDP_TextField m_accuracy_label;
    CDP_SkyViewField m_sky;
    CDP_SkyViewField m_strengths;
    CWnd *m_parent; // the map view, where cycling left leads on
    HMENU m_gps_menu = nullptr;
    COLORREF m_background_color = RGB(255, 255, 255);
};
