// The turn list ("Turns Page"): the route's maneuvers in a scrolling list above a fixed row for
// the destination. A tapped maneuver ahead opens the turn pop-up for it; the list closes itself
// once the route has no current maneuver any more.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_ManeuverListField.h"

#include "mfc/afx.h"

#include <cstdint>
#include <memory>

inline constexpr UINT ROUTE_MANEUVER_LIST_TEMPLATE = 161;
// Colour words: foreground palette index in the low byte, background in the high byte.
inline constexpr std::uint16_t ROUTE_TURNS_DAY = 0x0E01;
inline constexpr std::uint16_t ROUTE_TURNS_NIGHT = 0x010E;
inline constexpr std::uint16_t ROUTE_TURNS_PRESSED = 0x080E;

class CRouteManeuverListDlg : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    explicit CRouteManeuverListDlg(CWnd *parent);
    ~CRouteManeuverListDlg() override;

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    BOOL OnInitDialog() override;
    std::uint32_t ApplyFullScreen() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    // Reads the map's colour mode and gives the fields its colours.
    void ApplyColours();

    CDP_ManeuverListField &List() { return m_list; }
    CDP_ManeuverItemField *BottomRow() { return m_bottom.get(); }
    COLORREF GetBackgroundColor() const { return m_background; }

protected:
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;

private:
    void Layout();
    // Ends the list and, towards the right, asks the map view for the trip computer.
    void CyclePage(bool right);

    std::uint8_t m_created = 0;
    std::unique_ptr<CDP_ManeuverItemField> m_bottom;
    CDP_ManeuverListField m_list;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    CWnd *m_parent;
    COLORREF m_background = RGB(255, 255, 255);
    COLORREF m_text = RGB(0, 0, 0);
};
