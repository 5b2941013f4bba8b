// The waypoint information field: one user waypoint as its symbol, name and comment with an
// "Edit Waypoint" button that runs the waypoint screen and tells the parent about a change.
// User-interface thread only.
#pragma once

#include "CDP/CDP_BitmapField.h"
#include "CDP/CDP_GFXField.h"
#include "CDP/CDP_TextField.h"

#include "mfc/afxwin.h"

#include <cstdint>

// Runs the waypoint screen modally for a user waypoint over `parent`; true when the user changed
// the waypoint.
using CDP_WaypointEditor = bool (*)(std::uint16_t waypoint, CWnd *parent);
// The application shell installs its waypoint screen here; without one the Edit button is
// disabled and an edit changes nothing.
void cdp_set_waypoint_editor(CDP_WaypointEditor editor);
bool cdp_edit_waypoint(std::uint16_t waypoint, CWnd *parent);

class CDP_WaypointInfoField : public CDP_GFXField {
public:
    static constexpr UINT kEditId = 1;

    CDP_WaypointInfoField(std::uint16_t waypoint, std::uint16_t colour_word);

    std::uint32_t GetPreferredHeight();
    // Makes the children's windows once, then lays them out.
    void CreateChildren();
    void DrawContent(const RECT *area) override;

    CDP_BitmapField &Symbol() { return m_symbol; }
    CDP_TextField &Name() { return m_name; }
    CDP_TextField &Comment() { return m_comment; }
    CButton &EditButton() { return m_button; }

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    void Layout();
    // The symbol bitmap's size; 0 x 0 for a symbol without a picture.
    SIZE SymbolSize() const;
    int TopHeight();

    std::uint8_t m_created = 0;
    CDP_TextField m_comment;
    CDP_TextField m_name;
    CDP_BitmapField m_symbol;
    CButton m_button;
    std::uint16_t m_waypoint;
};
