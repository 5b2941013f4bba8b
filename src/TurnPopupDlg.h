// The turn pop-up: a full-screen window that announces the next maneuver while a road route is
// followed, with the instruction at the top, a small map centred on the maneuver, and the
// distance and time to go at the bottom. The guidance logic is the turn pop-up interface's; this
// window supplies closing, timers, its map, the layout, the colours and the road-class table.
// User-interface thread only.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_TurnPopupIntf.h"

#include <cstdint>

inline constexpr UINT TURN_POPUP_TEMPLATE = 185;
// The zoom keys replace the auto-close timer by this one, so that the pop-up stays five seconds
// after the last zoom.
inline constexpr std::uint32_t TURN_POPUP_ZOOM_TIMER = 10;
inline constexpr std::uint32_t TURN_POPUP_ZOOM_MS = 5000;
inline constexpr std::uint32_t TURN_POPUP_CLOSE_MS = 10000;
// Pop-up modes: 0 the speak request, 1 a repeat of the announced maneuver, 2 and 3 automatic
// (3 stays until the maneuver is passed), 4 a maneuver the user picked in the turn list.
inline constexpr std::uint8_t TURN_POPUP_SPEAK = 0;
inline constexpr std::uint8_t TURN_POPUP_REPEAT = 1;
inline constexpr std::uint8_t TURN_POPUP_AUTO = 2;
inline constexpr std::uint8_t TURN_POPUP_STAY = 3;
inline constexpr std::uint8_t TURN_POPUP_PICKED = 4;

class CTurnPopupDlg : public CSTFullScreenDialogLite, public CDP_TurnPopupIntf {
public:
    CTurnPopupDlg(std::uint8_t mode, std::uint16_t maneuver, CWnd *parent);
    ~CTurnPopupDlg() override;

    // The only way to ask for the pop-up: applies the "Next Turn Pop-up" setting, routes the
    // request to an open pop-up, or runs a new one modally.
    static void ShowRequest(std::uint8_t mode, std::uint16_t maneuver);
    // Whether the setting lets a request of the mode through (mode 1 also needs the open pop-up
    // to have announced that maneuver).
    static bool Allowed(std::uint8_t mode, std::uint8_t setting);

    // The interface's window side.
    void Close() override;
    CDP_MapField *GetMapField() override { return &m_map_field; }
    void KillTimer(std::uint32_t handle) override;
    void SetManeuver(std::uint8_t mode, std::uint16_t maneuver) override;
    std::uint32_t SetTimer(std::uint32_t id, std::uint32_t ms) override;
    std::uint8_t GetTextBorder() override;
    float GetClassDistance(std::uint8_t road_class) override;
    std::uint8_t GetClassZoom(std::uint8_t road_class) override;
    void Layout(const RECT &area) override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;

    COLORREF GetBackgroundColor() const { return m_background_color; }
    CDP_NavTextField *Instruction() const { return m_instruction.get(); }
    CDP_ValueField *Distance() { return &m_distance; }
    CDP_TimeField *TimeToGo() { return &m_time; }

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnMove(int x, int y) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC *dc) override;
    void OnTimer(UINT_PTR id) override;

private:
    void ApplyColours();
    void CreateChildren();
    // Lays the fields out again when the layout rectangle changed.
    void Relayout();

    CDP_MapField m_map_field;
    int m_layout_width = 0;
    int m_layout_height = 0;
    int m_layout_left = 0;
    int m_layout_top = 0;
    COLORREF m_background_color = RGB(255, 255, 255);
};
