// The map view's commands that open the information screens and the waypoint screen.

#include "GPSInfoDlg.h"
#include "MapView.h"
#include "SunMoonDlg.h"
#include "TracksDlg.h"
#include "TripComputerDlg.h"
#include "WaypointDlg.h"

#include "CDP/CDP_MapField.h"
#include "DBM/dbm.h"

#include <memory>

// Does nothing while the view has no map field. OpenModally runs the chosen screen to its end
// before this returns, so a screen can live in its case's scope.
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
    case ID_MAP_TRACK_LOG: {
        CTracksDlg screen(this);
        OpenModally(screen, 0);
        break;
    }
    case ID_MAP_SUN_MOON: {
        CSunMoonDlg screen(nullptr);
        OpenModally(screen, kHideMap);
        break;
    }
    case ID_MAP_HUNT_FISH: {
        CHuntFishDlg screen(nullptr);
        OpenModally(screen, kHideMap);
        break;
    }
    case ID_MAP_MARK_WAYPOINT: {
        CWaypointDlg screen(this, m_map_field, WAYPOINT_NONE, true);
        // The screen runs for as long as the user keeps it, and the view may lose its map field
        // meanwhile, so the pointer is tested again before use. Any result but WAYPOINT_SHOW shows
        // nothing here.
        if (OpenModally(screen, kKeepFocus) == WAYPOINT_SHOW && m_map_field != nullptr) {
            // Starts as WAYPOINT_NONE, so a lookup that leaves it unset does not reach
            // ShowWaypoint.
            dbm_wpt_idx common = WAYPOINT_NONE;
            const std::uint16_t number = screen.GetWaypoint();
            dbm_wpt_call(&common, &number, 0, 1);
            if (common != WAYPOINT_NONE)
                m_map_field->ShowWaypoint(common);
        }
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
