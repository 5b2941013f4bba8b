// The map view: the main frame's only pane. It hosts the main map field (view 0) over its client
// area, the zoom-scale pop-up over the map's scale indicator, answers the commands of the command
// bar, the main menu and the routes menu, turns engine events into messages to itself, and opens
// every other screen modally on top of itself. Screens reach it by posting their follow-up
// requests after they have closed.
#pragma once

#include "CDP/CDP_EventSubject.h"

#include "mfc/afx.h"
#include "mfc/afx_tables.h"

#include <cstdint>

class CDP_MapField;
class CDP_ZoomScaleField;

// Commands of the map view (WM_COMMAND ids), as the command bar, the main menu, the routes menu,
// the hardware buttons and the screens send them.
enum : UINT {
    ID_MAP_STOP_NAVIGATION = 102,
    ID_MAP_DETOUR = 104,
    ID_MAP_SAVE_ROUTE = 105,
    ID_MAP_NEW_ROUTE = 106,
    ID_MAP_SAVED_ROUTES = 107,
    ID_MAP_TURNS_PAGE = 108,
    ID_MAP_RESUME_NAVIGATION = 109,
    ID_MAP_EDIT_VIAS = 157,
    ID_MAP_ROUTES = 163,
    ID_MAP_ROUTE_PREFERENCES = 168,
    ID_MAP_AVOIDANCE = 169,
    ID_MAP_EXIT = 171,
    ID_MAP_SUN_MOON = 183,
    ID_MAP_HUNT_FISH = 184,
    ID_MAP_HOME_PAGE = 185,
    ID_MAP_MEASURE = 186,
    ID_MAP_GPS_POWER = 190,
    ID_MAP_MARK_WAYPOINT = 32773,
    ID_MAP_CENTER_VEHICLE = 32774,
    ID_MAP_BOX_ZOOM = 32775,
    ID_MAP_PAN = 32776,
    ID_MAP_SYSTEM_SETUP = 32779,
    ID_MAP_MAP_SETUP = 32780,
    ID_MAP_GPS_INFO = 32782,
    ID_MAP_TRIP_COMPUTER = 32783,
    ID_MAP_TRACK_LOG = 32785,
    ID_MAP_LOCATION_INFO = 32787,
    ID_MAP_DATA_FIELDS = 32815,
    ID_MAP_FIND = 32817,
    ID_MAP_ROUTES_BAR = 32837,
};

// Private messages posted to the map view.
inline constexpr UINT WM_MAP_ENTER = WM_APP + 1;       // Enter on a selected map item
inline constexpr UINT WM_MAP_REFRESH = WM_APP + 4;     // lay the map field's strip out again
inline constexpr UINT WM_MAP_TURNS = WM_APP + 7;       // the maneuver list
inline constexpr UINT WM_MAP_TRIP = WM_APP + 8;        // the trip computer
inline constexpr UINT WM_MAP_OFF_ROUTE = WM_APP + 11;  // the off-route question
inline constexpr UINT WM_MAP_TURN_POPUP = WM_APP + 12; // the turn pop-up; mode in the low byte
inline constexpr UINT WM_MAP_CYCLE = WM_APP + 14;      // next page: 1 left, 0 right
inline constexpr UINT WM_MAP_CLOSE_DOWN = WM_APP + 15; // close down to the map

// The main map field while the map view has one (view 0), else null. Other screens show a found
// place, a waypoint or a position on the main map through it.
extern CDP_MapField *g_main_map_field;

class CMapView : public CWnd, public CDP_EventObserver {
public:
    CMapView();
    ~CMapView() override;

    // Deletes the view, or, while one of its handlers still runs a screen (the main window closed
    // under it), once that handler has returned.
    static void Delete(CMapView *view);

    BOOL PreCreateWindow(CREATESTRUCT &cs) override;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    // Called once by the main frame when the engine has started: makes the main map field and,
    // when the view has a size, its window. When the view has no size yet, the window is made
    // at the first WM_SIZE that gives it one.
    void OnCreateMapField();
    // The map pointer goes away and the map follows the vehicle again.
    void OnRecenter();
    // A route with turns is being followed.
    static bool TurnsAvailable();
    // The size the frame gives the map (the area above the command bar); 0 x 0 takes the
    // client area.
    void SetFieldSize(int width, int height);

    CDP_MapField *GetMapField() const { return m_map_field; }
    CDP_ZoomScaleField *GetZoomScalePopup() const { return m_zoom_scale_popup; }
    COLORREF GetBackgroundColor() const { return m_background_color; }
    // The map field's pen mode: 0 drags the map, 1 draws a box to zoom into.
    std::uint8_t GetPenMode() const;

    // How a command opens its screen: the focus comes back to the window that had it (when that
    // window still exists), the map is hidden while the screen runs.
    enum OpenOptions : unsigned { kKeepFocus = 1, kHideMap = 2 };
    // Runs the screen modally with the options; what it ended with.
    INT_PTR OpenModally(CDialog &screen, unsigned options);

    // Entry points of the screens that open from the view.
    void OnSystemSetup(int entry);
    void OnMapSetup();

protected:
    void OnSize(UINT type, int cx, int cy) override;
    void OnSetFocus(CWnd *old) override;
    BOOL OnEraseBkgnd(CDC *dc) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) override;
    void PostNcDestroy() override;

private:
    static const MessageEntry<CMapView> kMessages[];
    static const CommandEntry<CMapView> kCommands[];

    void CreateFieldWindow();
    void ShowZoomScalePopup();
    void CloseZoomScalePopup();
    void ReadColourMode();
    void CyclePage(WPARAM direction);

    // Commands
    void OnCmdRecenter();
    void OnCmdBoxZoom();
    void OnCmdPan();
    void OnCmdExit();
    void OnCmdLocationInfo();
    void OnCmdDataFields();
    void OnUpdateLocationInfo(CCmdUI *ui);
    void OnCmdSystemSetup(UINT id);
    void OnCmdMapSetup();
    void OnCmdGpsPower();
    void OnUpdateGpsPower(CCmdUI *ui);
    void OnCmdFind(UINT id);
    void OnCmdMeasure();
    // The information screens (GPS information, trip computer, ...), in MapViewInfo.cpp.
    void OnCmdInfoScreen(UINT id);
    void OnCmdRoutes();
    void OnCmdSavedRoutes();
    void OnCmdEditVias();
    void OnCmdDetour();
    void OnCmdNewRoute();
    void OnCmdTurnsPage();
    void OnCmdStopNavigation();
    void OnCmdSaveRoute();
    void OnCmdResumeNavigation();
    void OnUpdateRecenter(CCmdUI *ui);
    void OnUpdateBoxZoom(CCmdUI *ui);
    void OnUpdatePan(CCmdUI *ui);

    // Private messages
    LRESULT OnMapEnter(WPARAM w, LPARAM l);
    LRESULT OnMapRefresh(WPARAM w, LPARAM l);
    LRESULT OnMapTrip(WPARAM w, LPARAM l);
    LRESULT OnMapTurns(WPARAM w, LPARAM l);
    LRESULT OnMapOffRoute(WPARAM w, LPARAM l);
    LRESULT OnMapTurnPopup(WPARAM w, LPARAM l);
    // UI event 19: the end of a route calculation.
    void RouteCalculated(std::uint8_t result);
    // Off route (UI event 13): a new route by the off-route setting.
    void OffRoute();
    static bool RecalcTarget(std::uint16_t *dest);
    LRESULT OnMapCycle(WPARAM w, LPARAM l);
    LRESULT OnMapCloseDown(WPARAM w, LPARAM l);

    CDP_ZoomScaleField *m_zoom_scale_popup = nullptr;
    CDP_MapField *m_map_field = nullptr;
    COLORREF m_background_color = RGB(255, 255, 255);
    int m_field_width = 0;
    int m_field_height = 0;
    bool m_field_window_due = false; // the map field exists but waits for a size to get a window
    int m_dispatch_depth = 0;        // handlers of the view running now
    bool m_delete_pending = false;   // deleted by its owner while a handler ran
};

// Opens the zoom-scale pop-up in `host` over the map field's scale indicator (as wide as the
// list needs, at least the indicator's width); a window that cannot be made is a fatal assertion
// reported at (file, line).
CDP_ZoomScaleField *cdp_open_zoom_scale(CWnd *host, CDP_MapField *field, const char *file,
                                        int line);
