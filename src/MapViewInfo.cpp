// The map view's commands that open the information screens.

#include "GPSInfoDlg.h"
#include "MapView.h"
#include "TripComputerDlg.h"

#include "CDP/CDP_MapField.h"

#include <memory>

void CMapView::OnCmdInfoScreen(UINT id) {
    if (m_map_field == nullptr)
        return;
    switch (id) {
    case ID_MAP_GPS_INFO: {
        CGPSInfoDlg screen(this);
        OpenModally(screen, kKeepFocus | kHideMap);
        break;
    }
    case ID_MAP_TRIP_COMPUTER: {
        auto screen = std::make_unique<CTripComputerDlg>(this);
        OpenModally(*screen, kHideMap);
        break;
    }
    default:
        break;
    }
}

LRESULT CMapView::OnMapTrip(WPARAM, LPARAM) {
    OnCmdInfoScreen(ID_MAP_TRIP_COMPUTER);
    return 0;
}
