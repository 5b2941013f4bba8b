/*
 * Runs the main map window: it hosts a single map field as a child window and turns menu commands,
 * private messages and program events into screens, route actions and redraws. OnCreateMapField
 * makes the field, but its window may have to wait for the first usable size in OnSize; handlers
 * that need the field return early while m_map_field is null. Notify takes program events and
 * posts private messages for refreshes and turn pop-ups, so that work runs from the message loop
 * after the notifier has returned. Screens run modal loops inside handlers, so state is checked
 * again afterwards, and Delete waits while a handler of this object is still running.
 */
#include "MapView.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_WaypointInfoField.h"
#include "CDP/CDP_ZoomScaleField.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_app.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "DetourDistanceDlg.h"
#include "FIL/fil.h"
#include "FindLauncher.h"
#include "GpsPowerDlg.h"
#include "MPM/mpm.h"
#include "MapInfoPages.h"
#include "MapPicker.h"
#include "MapSetupPages.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "NavSetupPages.h"
#include "NearestInfoDlg.h"
#include "PVT/pvt.h"
#include "PropSheetFullScreen.h"
#include "RouteAvoidDtlsDlg.h"
#include "RouteLauncher.h"
#include "RouteManeuverListDlg.h"
#include "RouteNewDlg.h"
#include "RouteSaveListDlg.h"
#include "RouteViasDlg.h"
#include "STFullScreen.h"
#include "SYS/sys.h"
#include "SystemSetupPages.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "TurnPopupDlg.h"
#include "UDB/udb.h"
#include "WaypointDlg.h"

#include <string>

// Not an owner: it repeats the m_map_field of the live view, set when the field is made and
// cleared by the view's destructor. The constructor uses it to detect a second main view.
CDP_MapField *g_main_map_field = nullptr;

namespace {

constexpr UINT kMapFieldId = 111;
constexpr std::uint16_t kMapViewCaption = 782; // the product's name
constexpr std::uint16_t kMapSetupCaption = 249;
constexpr std::uint16_t kSystemSetupCaption = 398;

// The timed notice of an alert that the view shows.
struct AlertBox {
    // Compared with the argument of event 9, and passed to cdp_alert_clear once the notice has
    // ended.
    std::uint8_t alert;
    std::uint16_t text, caption;
    std::uint32_t style, timeout_ms;
    std::uint16_t flags;
    bool sound;
};
// An alert number without a row here gets no notice and is not cleared by this view. Alert 4, for
// instance, shows text 243 for up to 10000 ms, which is ten seconds.
constexpr AlertBox kAlertBoxes[] = {
    {4, 243, kMapViewCaption, MB_ICONEXCLAMATION, 10000, 3, false},
    {20, 1315, 395, MB_OK, 15000, 28, true},
    {21, 1314, 394, MB_OK, 15000, 28, true},
};

// Route calculation errors (UI event 19).
struct RouteError {
    // Result 0 is success and is handled before the table is searched, so it has no row.
    std::uint8_t result;
    std::uint16_t text;
};
// A failure code without a row ends silently.
constexpr RouteError kRouteErrors[] = {{1, 1306}, {2, 1305}, {3, 1307}, {4, 1309}};

} // namespace

// Messages listed here are offered to these handlers before CWnd sees them.
const MessageEntry<CMapView> CMapView::kMessages[] = {
    {WM_MAP_ENTER, &CMapView::OnMapEnter},        {WM_MAP_REFRESH, &CMapView::OnMapRefresh},
    {WM_MAP_TURNS, &CMapView::OnMapTurns},        {WM_MAP_TRIP, &CMapView::OnMapTrip},
    {WM_MAP_OFF_ROUTE, &CMapView::OnMapOffRoute}, {WM_MAP_TURN_POPUP, &CMapView::OnMapTurnPopup},
    {WM_MAP_CYCLE, &CMapView::OnMapCycle},        {WM_MAP_CLOSE_DOWN, &CMapView::OnMapCloseDown},
};

// A row covers the ids from its first to its last value, so the ids between two different ends
// must stay contiguous: the row from ID_MAP_ROUTE_PREFERENCES to ID_MAP_AVOIDANCE serves both
// entries with one handler, which tells them apart by the id it receives. A row with a null
// updater leaves the item's state alone.
const CommandEntry<CMapView> CMapView::kCommands[] = {
    {ID_MAP_CENTER_VEHICLE, ID_MAP_CENTER_VEHICLE, CN_COMMAND, &CMapView::OnCmdRecenter,
     &CMapView::OnUpdateRecenter},
    {ID_MAP_BOX_ZOOM, ID_MAP_BOX_ZOOM, CN_COMMAND, &CMapView::OnCmdBoxZoom,
     &CMapView::OnUpdateBoxZoom},
    {ID_MAP_PAN, ID_MAP_PAN, CN_COMMAND, &CMapView::OnCmdPan, &CMapView::OnUpdatePan},
    {ID_MAP_EXIT, ID_MAP_EXIT, CN_COMMAND, &CMapView::OnCmdExit, nullptr},
    {ID_MAP_SYSTEM_SETUP, ID_MAP_SYSTEM_SETUP, CN_COMMAND, &CMapView::OnCmdSystemSetup,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_ROUTE_PREFERENCES, ID_MAP_AVOIDANCE, CN_COMMAND, &CMapView::OnCmdSystemSetup,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_HOME_PAGE, ID_MAP_HOME_PAGE, CN_COMMAND, &CMapView::OnCmdSystemSetup,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_MAP_SETUP, ID_MAP_MAP_SETUP, CN_COMMAND, &CMapView::OnCmdMapSetup,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_MARK_WAYPOINT, ID_MAP_MARK_WAYPOINT, CN_COMMAND, &CMapView::OnCmdInfoScreen,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_GPS_INFO, ID_MAP_TRIP_COMPUTER, CN_COMMAND, &CMapView::OnCmdInfoScreen,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_TRACK_LOG, ID_MAP_TRACK_LOG, CN_COMMAND, &CMapView::OnCmdInfoScreen,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_LOCATION_INFO, ID_MAP_LOCATION_INFO, CN_COMMAND, &CMapView::OnCmdLocationInfo,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_DATA_FIELDS, ID_MAP_DATA_FIELDS, CN_COMMAND, &CMapView::OnCmdDataFields,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_FIND, ID_MAP_FIND, CN_COMMAND, &CMapView::OnCmdFind, &CMapView::OnUpdateLocationInfo},
    {ID_MAP_ROUTES_BAR, ID_MAP_ROUTES_BAR, CN_COMMAND, &CMapView::OnCmdRoutes,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_STOP_NAVIGATION, ID_MAP_STOP_NAVIGATION, CN_COMMAND, &CMapView::OnCmdStopNavigation,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_DETOUR, ID_MAP_DETOUR, CN_COMMAND, &CMapView::OnCmdDetour,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_SAVE_ROUTE, ID_MAP_SAVE_ROUTE, CN_COMMAND, &CMapView::OnCmdSaveRoute,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_NEW_ROUTE, ID_MAP_NEW_ROUTE, CN_COMMAND, &CMapView::OnCmdNewRoute,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_SAVED_ROUTES, ID_MAP_SAVED_ROUTES, CN_COMMAND, &CMapView::OnCmdSavedRoutes,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_TURNS_PAGE, ID_MAP_TURNS_PAGE, CN_COMMAND, &CMapView::OnCmdTurnsPage,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_RESUME_NAVIGATION, ID_MAP_RESUME_NAVIGATION, CN_COMMAND,
     &CMapView::OnCmdResumeNavigation, &CMapView::OnUpdateLocationInfo},
    {ID_MAP_EDIT_VIAS, ID_MAP_EDIT_VIAS, CN_COMMAND, &CMapView::OnCmdEditVias,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_ROUTES, ID_MAP_ROUTES, CN_COMMAND, &CMapView::OnCmdRoutes,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_SUN_MOON, ID_MAP_HUNT_FISH, CN_COMMAND, &CMapView::OnCmdInfoScreen,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_MEASURE, ID_MAP_MEASURE, CN_COMMAND, &CMapView::OnCmdMeasure,
     &CMapView::OnUpdateLocationInfo},
    {ID_MAP_GPS_POWER, ID_MAP_GPS_POWER, CN_COMMAND, &CMapView::OnCmdGpsPower,
     &CMapView::OnUpdateGpsPower},
};

CMapView::CMapView() {
    // Two main fields would compete for the one global pointer and the one waypoint editor hook,
    // so a view may be built only after the previous one has given up its field.
    if (g_main_map_field != nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
}

CMapView::~CMapView() {
    // The pop-up was built on the map field, so it has to go before the field does.
    delete m_zoom_scale_popup;
    m_zoom_scale_popup = nullptr;
    // The editor hook is set together with the field, so a view that never made a field leaves it
    // alone.
    if (m_map_field != nullptr)
        cdp_set_waypoint_editor(nullptr);
    delete m_map_field;
    m_map_field = nullptr;
    g_main_map_field = nullptr;
}

void CMapView::Delete(CMapView *view) {
    if (view == nullptr)
        return;
    // A screen's modal loop inside a handler may see the main window go: the handler returns
    // into this object, so it lives until the window's last message is done.
    if (view->m_dispatch_depth > 0) {
        // PostNcDestroy finishes the deletion when the window is destroyed. The caller must treat
        // the pointer as given up in either case.
        view->m_delete_pending = true;
        return;
    }
    // No message is being dispatched at this point, so no handler can return into the object after
    // it is gone.
    delete view;
}

LRESULT CMapView::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    // Counts nesting rather than holding a flag: a command that opens a screen makes it 1, a
    // message the screen's loop sends to this window makes it 2, and the return from that inner
    // message leaves 1, so the outer handler is still protected.
    ++m_dispatch_depth;
    const LRESULT r = CWnd::WindowProc(msg, w, l);
    --m_dispatch_depth;
    return r;
}

// Without a pending request the object outlives its window and still belongs to its holder.
void CMapView::PostNcDestroy() {
    // Called by the class library once no handler of the window runs any more.
    if (m_delete_pending)
        delete this;
}

BOOL CMapView::PreCreateWindow(CREATESTRUCT &cs) {
    if (!CWnd::PreCreateWindow(cs))
        return FALSE;
    // Without a border the client area fills the window, so the map reaches the edges.
    cs.style &= ~static_cast<LONG>(WS_BORDER);
    // The redraw flags repaint the whole window when its size changes, and CS_DBLCLKS is needed
    // for Windows to deliver double-click messages. The brush follows the Windows convention of a
    // system colour index plus one; the colour seen comes from OnEraseBkgnd.
    cs.lpszClass = AfxRegisterWndClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, nullptr,
                                       reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    return TRUE;
}

BOOL CMapView::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // The base class is asked only when the view's table does not handle the message; commands
    // follow the same order below.
    return afx::dispatch_message<CMapView>(this, kMessages, msg, w, l, result) ||
           CWnd::OnMessageTable(msg, w, l, result);
}

BOOL CMapView::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    return afx::dispatch_command<CMapView>(this, kCommands, id, code, extra, info) ||
           CWnd::OnCommandTable(id, code, extra, info);
}

// ---------------------------------------------------------------------------------------------
// The map field

void CMapView::OnCreateMapField() {
    // The field is made once per view; a second call would lose the first field.
    if (m_map_field != nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
    m_map_field = new CDP_MapField(MPM_PAGE_MAIN, true, true, true, true, false);
    g_main_map_field = m_map_field;
    cdp_set_waypoint_editor(&waypoint_screen_edit);
    CRect client;
    GetClientRect(&client);
    // A view that has no area yet gets the field object now and its window later, from OnSize.
    // Until then GetSafeHwnd of the field is null, which is why handlers test the handle as well
    // as the pointer.
    if (client.Width() > 0 && client.Height() > 0)
        CreateFieldWindow();
    else
        m_field_window_due = true;
    // Gives the background its colour before the first event about the colour mode arrives.
    ReadColourMode();
}

void CMapView::CreateFieldWindow() {
    // Cleared first, so that a size message arriving during creation does not try to create the
    // window again.
    m_field_window_due = false;
    CRect r;
    GetClientRect(&r);
    // A fixed size counts only when both measures are set: 480 by 0 still fills the client area,
    // while 480 by 272 gives a field of that size in the top left corner.
    if (m_field_width != 0 && m_field_height != 0)
        r = CRect(r.left, r.top, r.left + m_field_width, r.top + m_field_height);
    if (!m_map_field->Create(CDP_MapField::ClassName(), u"CDP_MAP_FIELD", WS_CHILD | WS_VISIBLE, r,
                             this, kMapFieldId))
        tsk_assert_fail(__FILE__, __LINE__);
    // Starts in the mode that the "Pan" command selects.
    m_map_field->SetDragMode(0);
    m_map_field->SetFocus();
}

void CMapView::SetFieldSize(int width, int height) {
    // Only stored here: the size takes effect when the field window is created or at the next
    // OnSize. Zero in either measure returns to filling the client area.
    m_field_width = width;
    m_field_height = height;
}

std::uint8_t CMapView::GetPenMode() const {
    // 0 is both the pan mode and the answer when there is no field, so a caller that must tell
    // them apart has to test the field itself.
    return m_map_field != nullptr ? m_map_field->GetDragMode() : 0;
}

void CMapView::ReadColourMode() {
    // Mode 0 gives a white background and other values black. The colour is only remembered here,
    // so it shows at the next erase.
    std::uint8_t mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &mode);
    m_background_color = mode == 0 ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

void CMapView::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    if (m_map_field == nullptr)
        return;
    // The field waits for the view's first size to get its window.
    if (m_field_window_due) {
        // A size message with an empty side leaves the window due, and a later one creates it.
        if (cx > 0 && cy > 0)
            CreateFieldWindow();
        // CreateFieldWindow has just used the current client area, so there is nothing left to
        // move.
        return;
    }
    if (m_map_field->GetSafeHwnd() == nullptr)
        return;
    CRect client;
    GetClientRect(&client);
    // The same rule as at creation: a fixed size wins over the client size only when both measures
    // are set.
    const int w = m_field_width != 0 && m_field_height != 0 ? m_field_width : client.Width();
    const int h = m_field_width != 0 && m_field_height != 0 ? m_field_height : client.Height();
    m_map_field->MoveWindow(client.left, client.top, w, h, TRUE);
}

void CMapView::OnSetFocus(CWnd *old) {
    CWnd::OnSetFocus(old);
    // The map field handles the keys, so the view passes on any focus it is given.
    if (m_map_field != nullptr && m_map_field->GetSafeHwnd() != nullptr)
        m_map_field->SetFocus();
}

BOOL CMapView::OnEraseBkgnd(CDC *dc) {
    CRect client;
    GetClientRect(&client);
    // Covers the part of the view that a field of fixed size leaves free, and the whole view while
    // the field has no window.
    dc->FillSolidRect(&client, m_background_color);
    // TRUE tells Windows that the background is done, so the class brush is not used.
    return TRUE;
}

BOOL CMapView::PreTranslateMessage(MSG *msg) {
    // st_page_key gives a negative number for other messages; 0 is a valid direction, hence the
    // test against 0. The key is taken here, before the focused map field can receive it.
    if (const int page = st_page_key(msg); page >= 0) {
        CyclePage(page);
        return TRUE;
    }
    return CWnd::PreTranslateMessage(msg);
}

// ---------------------------------------------------------------------------------------------
// The zoom-scale pop-up

// At least as wide as the indicator, centred on it, its bottom on the indicator's bottom, no
// higher than the host above the indicator.
CDP_ZoomScaleField *cdp_open_zoom_scale(CWnd *host, CDP_MapField *field, const char *file,
                                        int line) {
    // The caller owns the pop-up returned and must delete it before the field it refers to.
    auto *popup = new CDP_ZoomScaleField(field);
    CRect view = field->GetViewRect();
    // The indicator's rectangle is in the field's coordinates, but the pop-up is a child of the
    // host and must be placed in the host's.
    field->MapWindowPoints(host, &view);
    CRect client;
    host->GetClientRect(&client);
    // The height limit is the space from the host's top edge to the indicator's bottom, and the
    // indicator's width is the least width.
    const SIZE size = popup->GetPreferredSize(view.bottom - client.top, view.Width());
    // An indicator from 100 to 160 with a pop-up 80 wide gives 130 - 40 = 90, so the pop-up spans
    // 90 to 170. An indicator from 0 to 40 would give -20, which is moved to 0.
    int left = (view.left + view.right) / 2 - size.cx / 2;
    if (left < 0)
        left = 0;
    const CRect r(left, view.bottom - size.cy, left + size.cx, view.bottom);
    // The caller's file and line are reported, so a failure points to the screen that asked for
    // the pop-up.
    if (!popup->CreateField(r, host, 0))
        tsk_assert_fail(file, line);
    popup->SetWindowText(CDP_ZOOM_SCALE_NAME);
    // The map field can be a sibling in the same host and would otherwise cover the pop-up.
    popup->BringWindowToTop();
    popup->Show();
    return popup;
}

void CMapView::ShowZoomScalePopup() {
    // A repeated request replaces the open pop-up instead of losing track of it.
    CloseZoomScalePopup();
    m_zoom_scale_popup = cdp_open_zoom_scale(this, m_map_field, __FILE__, __LINE__);
}

void CMapView::CloseZoomScalePopup() {
    // Deleting null does nothing, so this may be called when no pop-up is open.
    delete m_zoom_scale_popup;
    m_zoom_scale_popup = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Events

void CMapView::Notify(CDP_EventCode code, std::uintptr_t arg) {
    if (m_map_field == nullptr)
        return;
    // What arg means depends on the code: an alert number for 9, a calculation result for 19, a
    // field's address for 26.
    switch (code) {
    case 4:
    case 16:
        // Posted, so the redraw happens after the code that raised the event has returned.
        PostMessage(WM_MAP_REFRESH);
        break;
    case 7:
        ReadColourMode();
        break;
    case 9:
        for (const AlertBox &b : kAlertBoxes)
            if (b.alert == arg) {
                cdp_message_box_id(b.text, b.caption, b.style, b.timeout_ms, b.flags, b.sound);
                // Cleared after the box has been answered or has timed out, not when it appears.
                cdp_alert_clear(b.alert);
            }
        break;
    case 11:
        // The number sent with the message, 1 to 3, becomes the request kind given to
        // CTurnPopupDlg when the message is handled.
        PostMessage(WM_MAP_TURN_POPUP, 2);
        break;
    case 12:
        PostMessage(WM_MAP_TURN_POPUP, 3);
        break;
    case 13:
        // Runs at once, since a recalculation without a question needs no screen; OffRoute posts a
        // message itself when the user has to be asked.
        OffRoute();
        break;
    case 14:
    case 15:
        PostMessage(WM_MAP_TURN_POPUP, 1);
        break;
    case 19:
        // The result is the low byte of the argument: 0x0102 would be read as 2.
        RouteCalculated(static_cast<std::uint8_t>(arg & 0xFF));
        break;
    case 26:
        // Other screens have map fields of their own, so a request that names another field is
        // left to its owner.
        if (arg == reinterpret_cast<std::uintptr_t>(m_map_field))
            ShowZoomScalePopup();
        break;
    case 27:
        // Focus goes back to the map only if a pop-up was really open, so a stray closing event
        // does not take it from another window.
        if (m_zoom_scale_popup != nullptr) {
            CloseZoomScalePopup();
            if (m_map_field->GetSafeHwnd() != nullptr)
                m_map_field->SetFocus();
        }
        break;
    default:
        break;
    }
}

void CMapView::RouteCalculated(std::uint8_t result) {
    // The avoidance details screen ends its own calculation, failures included; answering here
    // too would show each failure twice.
    if (route_avoid_calc_active())
        return;
    // The order of the conditions matters: the question appears only in GPS mode 2. "No" is the
    // default button, and a box that times out without a "Yes" starts nothing.
    if (result == 0) {
        // Without a receiver the calculated route can be driven by the simulator.
        if (sys_gps_mode_get() == 2 &&
            cdp_message_box_id(1294, kMapViewCaption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
                               10000, 28, true) == IDYES) {
            nav_road_set_map_flag(1);
            pvt_send_command(1, 0.0f);
        }
        // A successful calculation has no error to look up.
        return;
    }
    for (const RouteError &e : kRouteErrors)
        if (e.result == result)
            cdp_message_box_id(e.text, kMapViewCaption, MB_ICONEXCLAMATION, 10000, 28, true);
}

bool CMapView::TurnsAvailable() {
    // Callers use this to avoid opening a turn list with nothing in it: a route of a suitable kind
    // must exist, and it must have a current maneuver.
    const std::uint8_t kind = nav_get_rte_kind();
    return kind != 0 && kind != 2 && cdp_get_route_preference() != 2 &&
           nav_road_get_cur_mnvr() != NAV_NONE;
}

// ---------------------------------------------------------------------------------------------
// Commands

void CMapView::OnRecenter() {
    if (m_map_field != nullptr)
        m_map_field->ResetCursor();
}

void CMapView::OnCmdRecenter() {
    OnRecenter();
}

void CMapView::OnCmdBoxZoom() {
    if (m_map_field != nullptr)
        m_map_field->SetDragMode(1);
}

void CMapView::OnCmdPan() {
    if (m_map_field != nullptr)
        m_map_field->SetDragMode(0);
}

void CMapView::OnCmdExit() {
    // WM_CLOSE is posted rather than sent, so this handler has returned before the main window
    // starts to close.
    if (cdp_message_box_id(787, kMapViewCaption, MB_YESNO | MB_ICONQUESTION, 0, 28, true) == IDYES)
        if (HWND main = cdp_get_main_wnd())
            ::PostMessageW(main, WM_CLOSE, 0, 0);
}

// "Location Information": the items nearest the pointer, with the details of the selected one.
void CMapView::OnCmdLocationInfo() {
    if (m_map_field == nullptr)
        return;
    CNearestInfoDlg dlg(m_map_field->GetNearestItems(), this);
    dlg.DoModal();
}

// "Find": the find menu and the screens it leads to, with the map hidden behind them.
void CMapView::OnCmdFind(UINT) {
    if (m_map_field == nullptr || m_map_field->GetSafeHwnd() == nullptr)
        return;
    m_map_field->ShowWindow(SW_HIDE);
    CFindLauncher::OpenCategory(this, 0);
    // The screens ran their own message loop, in which the map window may have been destroyed, so
    // the handle is tested again before the map is shown.
    if (m_map_field != nullptr && m_map_field->GetSafeHwnd() != nullptr)
        m_map_field->ShowWindow(SW_SHOW);
}

// "Measure Distance": the map picker measuring from the pointer, with the map hidden behind it.
void CMapView::OnCmdMeasure() {
    if (m_map_field == nullptr || m_map_field->GetSafeHwnd() == nullptr)
        return;
    m_map_field->ShowWindow(SW_HIDE);
    CMapPicker picker(this, 1, 0, 0, 18);
    picker.DoModal();
    if (m_map_field != nullptr && m_map_field->GetSafeHwnd() != nullptr)
        m_map_field->ShowWindow(SW_SHOW);
}

void CMapView::OnCmdDataFields() {
    if (m_map_field == nullptr)
        return;
    // Hidden, then all rows, then the first row only, then hidden again.
    if (!cdp_get_show_data_fields()) {
        cdp_set_show_data_fields(true);
        // Set on showing, so the cycle restarts with all rows although the previous round ended
        // with one.
        cdp_set_data_fields_one_row(false);
    } else if (!cdp_get_data_fields_one_row()) {
        cdp_set_data_fields_one_row(true);
    } else {
        cdp_set_show_data_fields(false);
    }
    m_map_field->Refresh(true, true);
}

void CMapView::OnUpdateLocationInfo(CCmdUI *ui) {
    // The shared updater of many commands: they are enabled once the field object exists, even if
    // its window is still due.
    ui->Enable(m_map_field != nullptr);
}

void CMapView::OnCmdSystemSetup(UINT id) {
    if (m_map_field == nullptr)
        return;
    // Turns the command id into the entry number OnSystemSetup expects: avoidance gives 9, for
    // example, and plain system setup falls through to 0.
    OnSystemSetup(id == ID_MAP_ROUTE_PREFERENCES ? 8
                  : id == ID_MAP_AVOIDANCE       ? 9
                  : id == ID_MAP_HOME_PAGE       ? 15
                                                 : 0);
}

void CMapView::OnCmdMapSetup() {
    if (m_map_field != nullptr)
        OnMapSetup();
}

void CMapView::OnSystemSetup(int entry) {
    // Held until the end of the function, so the caption text outlives the modal sheet. The map
    // field must exist when this is called, because its zoom is read below.
    const std::unique_ptr<WCHAR[]> caption(cdp_glyphs_to_wide(txt_get(kSystemSetupCaption)));
    // The route entries open the navigation pages alone, on the page of their entry.
    const bool route = entry == 8 || entry == 9 || entry == 15;
    // The start page is an index into the order of the AddPage calls below. A route sheet holds
    // routing 0, guidance 1, avoidance 2 and home 3, so entry 9 opens page 2 and entry 15 page 3.
    // Moving a page means changing these numbers too.
    CPropSheetFullScreen sheet(caption.get(), nullptr, entry == 9 ? 2 : entry == 15 ? 3 : 0);
    mpm_view_snap snap{};
    // The avoidance page is given the zoom the main map has now.
    m_map_field->GetCursorInfo(&snap);
    CPropPageSettingsGuidance guidance;
    CPropPageSettingsRouting routing;
    CPropPageSettingsAvoidance avoidance(snap.zoom);
    CPropPageSettingsGeneral general;
    CPropPageSettingsUnits units;
    CPropPageSettingsButtons buttons;
    CPropPageSettingsLanguage language;
    CPropPageSettingsGPS gps;
    CPropPageSettingsHome home;
    // Putting this page first shifts the others by one, which does no harm because entries outside
    // the route group start at page 0.
    if (!route)
        sheet.AddPage(&general, 675);
    sheet.AddPage(&routing, 743);
    sheet.AddPage(&guidance, 679);
    sheet.AddPage(&avoidance, 71);
    if (route) {
        sheet.AddPage(&home, 217);
    } else {
        sheet.AddPage(&units, 769);
        sheet.AddPage(&buttons, 79);
        sheet.AddPage(&language, 230);
        // The receiver's interface is offered only where a Bluetooth receiver may be used.
        if (cdp_settings_get_devices() & 2)
            sheet.AddPage(&gps, 223);
    }
    // The sheet is a local object, so it must be taken off the list again before this function
    // returns.
    open_dialog_list_add(&sheet);
    sheet.DoModal();
    open_dialog_list_remove(&sheet);
}

void CMapView::OnMapSetup() {
    const std::unique_ptr<WCHAR[]> caption(cdp_glyphs_to_wide(txt_get(kMapSetupCaption)));
    CPropSheetFullScreen sheet(caption.get(), nullptr, 0);
    // The pages are locals that the sheet refers to by address, so they have to stay alive until
    // DoModal has returned.
    CPropPageMapSetMap map;
    CPropPageMapSetInfo info;
    CPropPageDetailedMaps detailed;
    CPropPageMapSetNav gps;
    CPropPageMapSetLine road;
    CPropPageMapSetPoint point;
    CPropPageMapSetArea area;
    CPropPageMapSetCity city;
    CPropPageMapSetMarine marine;
    CPropPageMapSetTopo topo;
    sheet.AddPage(&map, 250);
    sheet.AddPage(&info, 134);
    sheet.AddPage(&detailed, 125);
    sheet.AddPage(&gps, 199);
    sheet.AddPage(&road, 326);
    sheet.AddPage(&point, 303);
    sheet.AddPage(&area, 53);
    sheet.AddPage(&city, 91);
    sheet.AddPage(&marine, 254);
    sheet.AddPage(&topo, 415);
    // Kept as a handle, since the focused window may be gone when the sheet closes.
    const HWND focus = ::GetFocus();
    open_dialog_list_add(&sheet);
    sheet.DoModal();
    open_dialog_list_remove(&sheet);
    // The colour mode may have changed under the sheet: the strip takes its colours again.
    if (m_map_field != nullptr) {
        std::uint8_t night = 0;
        mpm_get(MPM_GET_COLOR_MODE, m_map_field->GetViewIndex(), &night);
        std::uint16_t word = 0;
        std::uint8_t blend = 0;
        // A nonzero colour mode is reduced to 1 for the lookup, which also supplies the text
        // colour word and the blend.
        cdp_get_data_field_colors(night != 0 ? 1 : 0, &word, &blend);
        m_map_field->SetDataFieldColors(word, blend);
    }
    if (focus != nullptr && ::IsWindow(focus))
        ::SetFocus(focus);
}

void CMapView::OnCmdGpsPower() {
    if (m_map_field == nullptr)
        return;
    CGpsPowerDlg screen(this);
    // With options 0 the map stays visible and the focus is not put back by OpenModally.
    OpenModally(screen, 0);
}

void CMapView::OnUpdateGpsPower(CCmdUI *ui) {
    // The receiver must be on and connected to report its power.
    ui->Enable(m_map_field != nullptr && sys_gps_mode_get() != 2 && pvt_get_status() == 2);
}

INT_PTR CMapView::OpenModally(CDialog &screen, unsigned options) {
    // Only the handle: the window may be gone when the screen ends.
    const HWND focus = (options & kKeepFocus) ? ::GetFocus() : nullptr;
    // Records whether this call hides the map, so that it is shown afterwards only if it was
    // hidden here.
    const bool hide =
        (options & kHideMap) && m_map_field != nullptr && m_map_field->GetSafeHwnd() != nullptr;
    if (hide)
        m_map_field->ShowWindow(SW_HIDE);
    const INT_PTR result = screen.DoModal();
    if (hide && m_map_field != nullptr && m_map_field->GetSafeHwnd() != nullptr)
        m_map_field->ShowWindow(SW_SHOW);
    if (focus != nullptr && ::IsWindow(focus))
        ::SetFocus(focus);
    return result;
}

// The routes menu, heading with the place selected on the map when there is one.
void CMapView::OnCmdRoutes() {
    if (m_map_field == nullptr)
        return;
    // 0xFFFF stands for "no place", so the routes menu opens without a heading place.
    const dbm_wpt_idx selection =
        m_map_field->HasSelection() ? m_map_field->GetCursorWaypoint() : 0xFFFF;
    CRouteLauncher::Launch(this, selection);
}

// A route between two places the user chooses; off road it starts where the vehicle is.
void CMapView::OnCmdNewRoute() {
    if (m_map_field == nullptr)
        return;
    mpm_view_snap snap{};
    m_map_field->GetCursorInfo(&snap);
    CRouteNewDlg page(this, snap.zoom);
    // Leaving the page without OK keeps the current route as it is.
    if (page.DoModal() != IDOK)
        return;
    if (page.IsRoadRoute()) {
        // The order is start, then end, since the list is driven from its first place to its last.
        const std::uint16_t places[2] = {page.GetStart(), page.GetEnd()};
        cdp_arte_go_wpt_list(places, 2);
        return;
    }
    utl_pos_rad here{};
    pvt_get_position(0, &here);
    utl_pos_sc from{};
    // Converts the position from radians in "here" to the internal units in "from", the form the
    // goto call takes.
    utl_semi_to_rad(&from, &here, 0, UTL_TO_INTERNAL);
    // The same call that "Stop Navigation" uses on an active route. It comes before the new goto,
    // so that it cannot act on the route set next.
    cdp_arte_recalc(true, nullptr);
    nav_rte_set_goto_pos(page.GetEnd(), &from);
}

void CMapView::OnCmdTurnsPage() {
    if (m_map_field == nullptr)
        return;
    CRouteManeuverListDlg turns(this);
    // The map is hidden behind the list and the focus returns to where it was, unlike the routes
    // menu's way in through OnMapTurns.
    OpenModally(turns, kKeepFocus | kHideMap);
}

// A detour of the followed route by the chosen length, or around the chosen turn.
void CMapView::OnCmdDetour() {
    if (m_map_field == nullptr)
        return;
    CDetourDistanceDlg detour(this);
    if (detour.DoModal() != IDOK)
        return;
    // Exactly one description of the detour is passed on: a length with both maneuvers
    // DETOUR_NONE, or a range of maneuvers with CDP_ARTE_NO_DIST as the length.
    if (detour.GetFirstManeuver() == DETOUR_NONE)
        cdp_arte_calc_detour(detour.GetLength(), DETOUR_NONE, DETOUR_NONE, CDP_ARTE_DETOUR);
    else
        cdp_arte_calc_detour(CDP_ARTE_NO_DIST, detour.GetFirstManeuver(), detour.GetLastManeuver(),
                             CDP_ARTE_DETOUR);
    // Follows both kinds of detour, after the calculation has been requested.
    cdp_app_go_dest();
}

void CMapView::OnCmdSavedRoutes() {
    if (m_map_field == nullptr)
        return;
    CRouteSaveListDlg saved(this);
    OpenModally(saved, 0);
}

void CMapView::OnCmdEditVias() {
    if (m_map_field == nullptr)
        return;
    CRouteViasDlg vias(this);
    OpenModally(vias, 0);
}

void CMapView::OnCmdStopNavigation() {
    if (m_map_field == nullptr)
        return;
    // Cancelling when no calculation runs does nothing.
    nav_calc_cancel();
    // A calculation can run before there is a route, so the cancel above is unconditional, while
    // the route is dealt with only if one exists.
    if (nav_get_rte_kind() != 0)
        cdp_arte_recalc(true, nullptr);
}

void CMapView::OnCmdSaveRoute() {
    if (m_map_field == nullptr)
        return;
    // Filled in by the copy with the saved route's number, which is then used to read the name
    // back.
    std::uint8_t saved = UDB_RTE_NONE;
    // The store copies an empty active route as a route named "Empty": with no route there is
    // nothing to save, which the user hears as a failure.
    std::uint16_t vias = 0;
    // Both tests are needed: the read must succeed and the route must have at least one via.
    const bool active = udb_rte_get(87, UDB_RTE_ACTIVE, &vias) == UDB_OK && vias != 0;
    // With no active route nothing is written and the result is 0, which reaches the default case
    // and its failure message.
    const std::uint8_t result = active ? udb_rte_copy_to_srte(UDB_RTE_ACTIVE, &saved) : 0;
    constexpr std::uint32_t kStyle = MB_ICONEXCLAMATION;
    switch (result) {
    case UDB_RTE_NO_SLOT:
        cdp_do_message_box(this, 328, kMapViewCaption, kStyle, 0, 28, 1);
        break;
    case UDB_RTE_DUP_NAME:
        cdp_do_message_box(this, 1316, kMapViewCaption, kStyle, 0, 28, 1);
        break;
    case UDB_OK: {
        // One byte longer than the longest name and zeroed, so the text is terminated.
        char name[UDB_RTE_NAME_LEN + 1] = {};
        udb_rte_get(85, saved, name);
        // The name is read back from the store under its new number and put in quotes: a route
        // called Lake ends the message with "Lake".
        const std::string text = std::string(txt_get(333)) + " \"" + name + "\"";
        cdp_do_message_box_text(this, text.c_str(), "", kStyle, 0, 28, 1);
        break;
    }
    default:
        // No active route, or a store that refuses the write: the user learns it failed.
        cdp_do_message_box(this, 350, kMapViewCaption, kStyle, 0, 28, 1);
        break;
    }
}

void CMapView::OnCmdResumeNavigation() {
    if (m_map_field != nullptr)
        cdp_app_do_pend_rte_act();
}

void CMapView::OnUpdateRecenter(CCmdUI *ui) {
    ui->Enable(m_map_field != nullptr);
    // The mark describes the state that recentring leads to, a map without an active pointer.
    ui->SetCheck(m_map_field != nullptr && !m_map_field->IsPointerActive() ? 1 : 0);
}

void CMapView::OnUpdateBoxZoom(CCmdUI *ui) {
    ui->Enable(m_map_field != nullptr);
    // GetPenMode gives 0 without a field, so the mark needs no test of its own here; the pan item
    // below does, because 0 is its own mode.
    ui->SetCheck(GetPenMode() == 1 ? 1 : 0);
}

void CMapView::OnUpdatePan(CCmdUI *ui) {
    ui->Enable(m_map_field != nullptr);
    ui->SetCheck(m_map_field != nullptr && GetPenMode() == 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Private messages

LRESULT CMapView::OnMapEnter(WPARAM, LPARAM) {
    // Enter on a selected map item: as "Location Information".
    OnCmdLocationInfo();
    return 0;
}

LRESULT CMapView::OnMapRefresh(WPARAM, LPARAM) {
    // The message was posted earlier, so the field is checked again when it arrives.
    if (m_map_field != nullptr)
        m_map_field->Refresh(true, false);
    return 0;
}

// A route to the destination of the navigated route, when there is one. Not while the desktop
// holds the map files: without them the car cannot be placed on the route's roads, so "off route"
// says nothing about the driver, and a route calculated then would be a straight line or on the
// base map. Guidance goes on raising the event while the car is off the route, so the maps'
// return brings the recalculation if it is still needed.
bool CMapView::RecalcTarget(std::uint16_t *dest) {
    *dest = nav_get_dest_wpt_idx();
    // The destination is written even when the answer is false, so callers must look at the result
    // before using it. 0xFFFF means that the route has no destination waypoint.
    return nav_get_rte_kind() != 0 && *dest != 0xFFFF && !fil_images_released();
}

void CMapView::OffRoute() {
    std::uint16_t dest = 0xFFFF;
    if (!RecalcTarget(&dest))
        return;
    // Setting 1 asks first, 2 and 3 recalculate at once, and other values leave the route alone.
    switch (cdp_get_offroute_recalc()) {
    case 1:
        // The question waits for an answer, so it is asked from the message loop and does not hold
        // up the code that raised the event.
        PostMessage(WM_MAP_OFF_ROUTE);
        break;
    case 2:
    case 3:
        cdp_go_to_found_item(dest, false, true, false);
        break;
    default:
        break;
    }
}

LRESULT CMapView::OnMapOffRoute(WPARAM, LPARAM) {
    std::uint16_t dest = 0xFFFF;
    // The route or the setting may have changed between posting and handling, so both are read
    // again.
    if (!RecalcTarget(&dest) || cdp_get_offroute_recalc() != 1)
        return 0;
    // The target is read once more after "Yes", because the route may have ended or changed while
    // the question was open. The recalculation then uses the destination of that moment.
    if (cdp_message_box_id(1303, kMapViewCaption, MB_YESNO | MB_ICONQUESTION, 0, 14, false) ==
            IDYES &&
        RecalcTarget(&dest))
        cdp_go_to_found_item(dest, false, true, false);
    return 0;
}

// The routes menu's "Turns Page".
LRESULT CMapView::OnMapTurns(WPARAM, LPARAM) {
    // Unlike the menu command, this way in checks for turns itself and does nothing when there are
    // none.
    if (!TurnsAvailable())
        return 0;
    CRouteManeuverListDlg turns(this);
    OpenModally(turns, 0);
    return 0;
}

LRESULT CMapView::OnMapTurnPopup(WPARAM w, LPARAM) {
    if (m_map_field == nullptr)
        return 0;
    const std::uint8_t kind = nav_get_rte_kind();
    // Not over a message box, nor once the route or its maneuver is gone.
    if (kind == 0 || kind == 2 || CDP_MessageBox::Count() != 0)
        return 0;
    // Read when the message is handled, so the pop-up shows the maneuver that is next now, not the
    // one at the time of the event.
    const std::uint16_t maneuver = nav_road_get_next_via_ord();
    if (maneuver == NAV_NONE)
        return 0;
    CTurnPopupDlg::ShowRequest(static_cast<std::uint8_t>(w & 0xFF), maneuver);
    return 0;
}

void CMapView::CyclePage(WPARAM direction) {
    // Direction 1 opens the GPS information. Other values, 0 included, open the turn list when it
    // has something to show and the trip computer otherwise. Posting a command lets the normal
    // command handlers do the work.
    if (direction == 1)
        PostMessage(WM_COMMAND, ID_MAP_GPS_INFO);
    else
        PostMessage(WM_COMMAND, TurnsAvailable() ? ID_MAP_TURNS_PAGE : ID_MAP_TRIP_COMPUTER);
}

LRESULT CMapView::OnMapCycle(WPARAM w, LPARAM) {
    CyclePage(w);
    return 1;
}

LRESULT CMapView::OnMapCloseDown(WPARAM, LPARAM) {
    return 1;
}
