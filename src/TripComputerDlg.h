// The trip computer: odometer, heading and speed in large figures, and below a separator line the
// trip distance, the driving, stopped and total times, the average speeds and the maximum speed,
// with commands that reset them. One stop of the page cycle. User-interface thread only.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_ValueField.h"

#include <cstdint>

inline constexpr UINT TRIP_TEMPLATE = 132;
inline constexpr UINT TRIP_MENU = 167;
inline constexpr UINT TRIP_CMD_RESET_ODOMETER = 32823;
inline constexpr UINT TRIP_CMD_RESET_MAX_SPEED = 32824;
inline constexpr UINT TRIP_CMD_RESET_TRIP = 32825;
inline constexpr UINT TRIP_CMD_RESET_ALL = 32849;

class CTripComputerDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    explicit CTripComputerDlg(CWnd *parent);
    ~CTripComputerDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    // Where the separator line lies, in client coordinates; empty without a window.
    CRect SeparatorBand() const;
    COLORREF GetBackgroundColor() const { return m_background_color; }
    COLORREF GetLineColor() const { return m_line_color; }
    CDP_ValueField &Odometer() { return m_odometer; }
    CDP_ValueField &MaxSpeed() { return m_max_speed; }
    CDP_ValueField &Distance() { return m_distance; }
    CDP_TimeField &TotalTime() { return m_total_time; }
    const CDP_TextField &Heading() const { return m_heading; }

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC *dc) override;

private:
    template <class F> void ForEachField(F f);
    void ApplyColours();
    void UpdateValues();
    void Reset(UINT command);
    void Cycle(WPARAM direction);
    void RedrawAroundBand();

    CWnd *m_parent_view;
    HMENU m_reset_menu = nullptr;
    CDP_TextField m_odometer_label;
    CDP_TextField m_heading_label;
    CDP_TextField m_speed_label;
    CDP_ValueField m_odometer;
    CDP_TextField m_heading;
    CDP_ValueField m_speed;
    CDP_ValueField m_max_speed;
    CDP_TextField m_max_speed_label;
    CDP_ValueField m_driving_avg;
    CDP_TextField m_driving_avg_label;
    CDP_ValueField m_overall_avg;
    CDP_TextField m_overall_avg_label;
    CDP_ValueField m_distance;
    CDP_TextField m_distance_label;
    CDP_TimeField m_driving_time;
    CDP_TextField m_driving_time_label;
    CDP_TimeField m_stopped_time;
    CDP_TextField m_stopped_time_label;
    CDP_TimeField m_total_time;
    CDP_TextField m_total_time_label;
    COLORREF m_background_color = RGB(255, 255, 255);
    COLORREF m_line_color = RGB(0, 0, 0);
};
