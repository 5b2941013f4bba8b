// The details of one saved route: its name, estimated distance and time and its number of via
// points, with Save (the name), Activate and Delete from the command bar's menu.
#pragma once

#include "STFullScreen.h"

#include "mfc/afx.h"

#include <cstdint>

inline constexpr UINT ROUTE_DTLS_TEMPLATE = 255;
inline constexpr int ROUTE_DTLS_NAME = 1349;
inline constexpr int ROUTE_DTLS_DISTANCE = 1350;
inline constexpr int ROUTE_DTLS_TIME = 1351;
inline constexpr int ROUTE_DTLS_VIAS = 1352;
inline constexpr int ROUTE_DTLS_NAME_LABEL = 1360;
inline constexpr int ROUTE_DTLS_DISTANCE_LABEL = 1361;
inline constexpr int ROUTE_DTLS_TIME_LABEL = 1362;
inline constexpr int ROUTE_DTLS_VIAS_LABEL = 1363;
inline constexpr UINT ROUTE_DTLS_ACTIVATE = 171;
inline constexpr UINT ROUTE_DTLS_SAVE = 172;
inline constexpr UINT ROUTE_DTLS_DELETE = 173;
// The result after the route was made the active one (the saved-route list closes too).
inline constexpr INT_PTR ROUTE_DTLS_ACTIVATED = 255;

class CRouteSaveDtlsDlg : public CSTFullScreenDialogLite {
public:
    explicit CRouteSaveDtlsDlg(CWnd *parent);
    ~CRouteSaveDtlsDlg() override;

    // Runs the screen for a saved route: 1 after a save or a delete, 255 after activation,
    // IDCANCEL when the route could not be read or the user left.
    INT_PTR Edit(std::uint8_t route);
    // Stores the typed name; false (after a message) when the store refuses it.
    bool SaveName();

    BOOL OnInitDialog() override;
    void OnOK() override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    int Say(std::uint16_t text, std::uint32_t style);

    HMENU m_menu = nullptr;
    std::uint8_t m_route = 0;
};
