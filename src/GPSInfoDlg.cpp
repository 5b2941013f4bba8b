/*
 * Drives a full-screen page of live receiver values and the commands that control the receiver.
 * The constructor prepares the fields before any window exists, and OnInitDialog then binds them
 * to the controls of the template and builds the command bar. After that Notify is the main path:
 * a fix or state event rereads the receiver and repaints, and a display event recolours. Commands
 * change the GPS mode or the sky view flag first and then bring the button, check marks and sky
 * view into line. The dialog pushes only elevation, speed and accuracy into their fields.
 */
#include "GPSInfoDlg.h"

#include "InfoScreens.h"
#include "MapPicker.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "MPM/mpm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UTL/utl.h"

#include "shell/aygshell.h"

#include <cmath>
#include <string>

namespace {

// The two words hold the same bytes swapped: 3585 is 0x0E01 and 270 is 0x010E. Their low bytes, 1
// and 14, are also the fg values in ApplyColours, so change both places together.
constexpr std::uint16_t kDayColours = 3585;
constexpr std::uint16_t kNightColours = 270;
constexpr float kMissing = 9.9e24f;
constexpr utl_time kNoTime = 0x7FFFFFFF;

// These ids must equal those of the items in GPS_INFO_TEMPLATE. An id without a control there
// makes the binding in OnInitDialog fail and assert.
enum : int {
    kPosition = 1033,
    kElevationValue = 1035,
    kSpeedValue = 1036,
    kAccuracyValue = 1037,
    kGpsInfoStatus = 1038,
    kElevationLabel = 1039,
    kSpeedLabel = 1040,
    kAccuracyLabel = 1041,
    kSky = 1042,
    kStrengths = 1043,
    kDate = 1047,
};

// Unit kinds of the values: elevation, speed, accuracy.
constexpr std::uint16_t kElevationKind = 0;
constexpr std::uint16_t kSpeedKind = 22;
constexpr std::uint16_t kAccuracyKind = 5;

std::string label_text(std::uint16_t id) {
    return std::string(txt_get(id)) + ":";
}

// A getter's value, or the fields' missing value when it has none or none that is finite.
float value_or_missing(bool valid, float v) {
    return valid && std::isfinite(v) && v < UTL_MISSING_FLOAT ? v : kMissing;
}

} // namespace

// The port is tested first, so from PVT_PORT_CARD upwards the link has no influence. Below it, GPS
// on with link 1 gives 81, link 2 gives 146, and any mode but on gives 103.
std::uint16_t gps_info_button_text(std::uint8_t port, std::uint8_t gps_mode, std::uint8_t link) {
    if (port >= PVT_PORT_CARD)
        return gps_mode != SYS_GPS_ON ? 174 : 142;
    if (gps_mode != SYS_GPS_ON)
        return 103;
    return link == 2 ? 146 : 81;
}

// With the mode on, link 2 and fix 1 is allowed, while link 2 and fix 3, or link 1 with any fix,
// is refused. With the mode off, link and fix do not matter.
bool gps_info_new_location_allowed(std::uint8_t gps_mode, std::uint8_t link, std::uint16_t fix) {
    return (link == 2 && fix < 2) || gps_mode == SYS_GPS_OFF;
}

CGPSInfoDlg::CGPSInfoDlg(CWnd *parent)
    : CSTFullScreenDialogLite(GPS_INFO_TEMPLATE, parent), m_status(2133, kDayColours),
      m_position(false, 84, kDayColours, 0, false), m_date(kNoTime, 15, 84, kDayColours),
      m_elevation(kMissing, kElevationKind, 85, kDayColours, 0),
      m_speed(kMissing, kSpeedKind, 85, kDayColours, 0),
      m_accuracy(kMissing, kAccuracyKind, 85, kDayColours, 0),
      m_elevation_label(label_text(167).c_str(), 2130, kDayColours, false),
      m_speed_label(label_text(381).c_str(), 2130, kDayColours, false),
      m_accuracy_label(label_text(18).c_str(), 2130, kDayColours, false),
      m_sky(kDayColours, 6, true), m_strengths(kDayColours, 1, true), m_parent(parent) {
    // Runs while the fields have no windows yet, so it only prepares state that shows once
    // OnInitDialog has bound them.
    ForEachField([](CDP_GFXField &f) {
        f.SetBorderStyle(0);
        f.Redraw();
    });
    ApplyColours();
    UpdateValues();
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
}

// The dialog owns the menu handle. It is still null if OnInitDialog never ran.
CGPSInfoDlg::~CGPSInfoDlg() {
    if (m_gps_menu != nullptr)
        DestroyMenu(m_gps_menu);
}

// Handles the differing field classes through their common base. A new field has to be added here
// as well as to the table in OnInitDialog, or it misses the colour changes.
template <class F> void CGPSInfoDlg::ForEachField(F f) {
    CDP_GFXField *fields[] = {
        &m_status,   &m_position,        &m_date,        &m_elevation,      &m_speed,
        &m_accuracy, &m_elevation_label, &m_speed_label, &m_accuracy_label, &m_sky,
        &m_strengths};
    for (CDP_GFXField *field : fields)
        f(*field);
}

BOOL CGPSInfoDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    const std::pair<CDP_GFXField *, int> controls[] = {{&m_position, kPosition},
                                                       {&m_date, kDate},
                                                       {&m_elevation, kElevationValue},
                                                       {&m_speed, kSpeedValue},
                                                       {&m_accuracy, kAccuracyValue},
                                                       {&m_status, kGpsInfoStatus},
                                                       {&m_elevation_label, kElevationLabel},
                                                       {&m_speed_label, kSpeedLabel},
                                                       {&m_accuracy_label, kAccuracyLabel},
                                                       {&m_sky, kSky},
                                                       {&m_strengths, kStrengths}};
    // SubclassDlgItem attaches the C++ object to the control the template created. Until then the
    // field's m_hWnd is null.
    for (const auto &[field, id] : controls)
        if (!field->SubclassDlgItem(static_cast<UINT>(id), this))
            tsk_assert_fail(__FILE__, __LINE__);
    m_sky.SetFocus();
    info_empty_command_bar(m_hWnd);
    m_gps_menu = SetCommandBarMenu(GPS_INFO_MENU, 264);
    if (m_gps_menu == nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
    // The button's first text is provisional: UpdateMenuAndButton, called next, sets the one that
    // fits the port, mode and link.
    cdp_insert_command_button(CommandBarWindow(), 1, GPS_INFO_CMD_GPS, 783);
    UpdateMenuAndButton();
    UpdateValues();
    // FALSE keeps the focus set on the sky view above; TRUE would let the dialog manager move it
    // to its default control.
    return FALSE;
}

BOOL CGPSInfoDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == ST_WM_NEXT_PAGE) {
        Cycle(w);
        if (result)
            *result = 1;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

BOOL CGPSInfoDlg::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if (code == CN_COMMAND && (id == GPS_INFO_CMD_GPS || id == GPS_INFO_CMD_NORTH_UP ||
                               id == GPS_INFO_CMD_TRACK_UP || id == GPS_INFO_CMD_NEW_LOCATION)) {
        // A non-null info means the framework is only asking whether the command has a handler, so
        // the answer is given without running it.
        if (info != nullptr)
            return TRUE;
        switch (id) {
        case GPS_INFO_CMD_GPS:
            // A toggle in which any mode other than on counts as off, the same test that picks the
            // button's text.
            sys_gps_mode_set(sys_gps_mode_get() != SYS_GPS_ON ? SYS_GPS_ON : SYS_GPS_OFF);
            UpdateMenuAndButton();
            break;
        case GPS_INFO_CMD_NORTH_UP:
        case GPS_INFO_CMD_TRACK_UP:
            cdp_set_skyview_flag(id == GPS_INFO_CMD_NORTH_UP);
            UpdateMenuAndButton();
            m_sky.Redraw();
            break;
        default:
            SelectNewLocation();
            break;
        }
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnCommandTable(id, code, extra, info);
}

BOOL CGPSInfoDlg::PreTranslateMessage(MSG *msg) {
    // Keys meant for other controls also go to the sky view. Its own keys are left out, since they
    // reach it anyway and would arrive twice.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) && m_sky.m_hWnd &&
        msg->hwnd != m_sky.m_hWnd)
        m_sky.SendMessage(msg->message, msg->wParam, msg->lParam);
    // A negative result means the message is not a page key. Zero is a valid page and also closes
    // the screen.
    if (const int page = st_page_key(msg); page >= 0) {
        Cycle(page);
        return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

void CGPSInfoDlg::Cycle(WPARAM direction) {
    // The next page opens from the view once this screen has gone.
    EndDialog(IDOK);
    // Posting queues the command, so the parent handles it after this handler has returned.
    // Directions other than 1 just close the screen.
    if (direction == 1 && m_parent != nullptr)
        m_parent->PostMessage(WM_COMMAND, GPS_INFO_CMD_FIND);
}

void CGPSInfoDlg::Notify(CDP_EventCode code, std::uintptr_t) {
    // Events may arrive while there is no window. Values and button are not lost, because
    // OnInitDialog reads them afresh.
    if (m_hWnd == nullptr)
        return;
    switch (code) {
    case CDP_EVT_NEW_FIX:
        UpdateValues();
        Invalidate(FALSE);
        break;
    case CDP_EVT_FIX_STATE:
        UpdateMenuAndButton();
        UpdateValues();
        Invalidate(FALSE);
        break;
    case CDP_EVT_DISPLAY:
    case CDP_EVT_MODE_LEFT:
        ApplyColours();
        break;
    default:
        break;
    }
}

// Reads the colour mode, where 0 is day and any other value night; the initial 0 makes day the
// default. The palettes come out as 1, 1, 1, 8, 0 by day and 14, 14, 14, 9, 15 by night.
void CGPSInfoDlg::ApplyColours() {
    std::uint8_t mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &mode);
    const bool day = mode == 0;
    const std::uint16_t word = day ? kDayColours : kNightColours;
    m_background_color = day ? RGB(255, 255, 255) : RGB(0, 0, 0);
    ForEachField([word](CDP_GFXField &f) { f.SetColors(word); });
    const std::uint16_t fg = day ? 1 : 14;
    const std::uint16_t palette[5] = {fg, fg, fg, static_cast<std::uint16_t>(day ? 8 : 9),
                                      static_cast<std::uint16_t>(day ? 0 : 15)};
    m_sky.SetPaletteColors(palette);
    m_strengths.SetPaletteColors(palette);
    ForEachField([](CDP_GFXField &f) { f.Redraw(); });
    // The constructor calls this before the window exists, when there is nothing to invalidate.
    if (m_hWnd)
        Invalidate(TRUE);
}

void CGPSInfoDlg::UpdateMenuAndButton() {
    if (m_gps_menu != nullptr) {
        // The template wraps its items in one popup. If the handle is already that popup, position
        // 0 is a plain item, GetSubMenu gives null and the handle itself is used.
        const HMENU sub = GetSubMenu(m_gps_menu, 0) ? GetSubMenu(m_gps_menu, 0) : m_gps_menu;
        const bool north = cdp_get_skyview_flag();
        const struct {
            UINT id;
            std::uint16_t text;
            bool checked;
        } items[] = {{GPS_INFO_CMD_NEW_LOCATION, 276, false},
                     {GPS_INFO_CMD_NORTH_UP, 285, north},
                     {GPS_INFO_CMD_TRACK_UP, 429, !north}};
        for (const auto &item : items) {
            // Relabelling comes first because ModifyMenuW replaces the item's flags and would
            // clear a check mark set earlier.
            info_relabel_menu_item(sub, item.id, item.text);
            CheckMenuItem(sub, item.id, MF_BYCOMMAND | (item.checked ? MF_CHECKED : MF_UNCHECKED));
        }
    }
    if (HWND bar = CommandBarWindow())
        cdp_set_command_button_text(
            bar, GPS_INFO_CMD_GPS,
            gps_info_button_text(pvt_get_port(), sys_gps_mode_get(), pvt_get_status()));
}

// The variable v is reused, but a getter that fails makes ok false, so an altitude left in it
// cannot appear as speed. The accuracy getter reports no validity and relies on the range test
// alone.
void CGPSInfoDlg::UpdateValues() {
    float v = 0;
    bool ok = pvt_get_altitude(&v);
    m_elevation.SetValue(value_or_missing(ok, v));
    ok = pvt_get_velocity(&v);
    m_speed.SetValue(value_or_missing(ok, v));
    m_accuracy.SetValue(value_or_missing(true, pvt_get_epe(4)));
}

void CGPSInfoDlg::SelectNewLocation() {
    // The menu item stays enabled, so the condition is tested when it is chosen and a refusal is
    // explained in a message box.
    if (!gps_info_new_location_allowed(sys_gps_mode_get(), pvt_get_status(), pvt_get_fix_type())) {
        cdp_do_message_box(this, 405, 275, MB_ICONEXCLAMATION, 0, 28, 1);
        return;
    }
    CMapPicker picker(this, 0, 0, 0, 18);
    const std::uint16_t wpt = picker.DoModal();
    // 0xFFFF means that no waypoint was picked. This and a failed database read both leave the
    // receiver's position as it was.
    if (wpt == 0xFFFF)
        return;
    utl_pos_sc sc{};
    if (dbm_wpt_get(11, wpt, &sc) != 1)
        return;
    utl_pos_rad rad{};
    utl_semi_to_rad(&rad, &sc, 23, 1);
    pvt_set_initial_pos(&rad);
}

void CGPSInfoDlg::OnPaint() {
    CPaintDC dc(this);
    // Repeated at each paint so that the input-panel button stays hidden if the shell has shown it
    // again.
    SHFullScreen(m_hWnd, SHFS_HIDESIPBUTTON);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, m_background_color);
}

// OnPaint fills the whole client area, so a separate erase would only add flicker.
BOOL CGPSInfoDlg::OnEraseBkgnd(CDC *) {
    return TRUE;
}

// Stretches the signal bars down to 2 pixels above the bottom edge. With their top at 189, a cy of
// 268 gives a bottom of 266; a cy of 180 would give 178, above the top, so the bars stay as they
// are. The first size message can come before the bars are bound.
void CGPSInfoDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    if (m_strengths.m_hWnd == nullptr)
        return;
    CRect r;
    m_strengths.CWnd::GetWindowRect(&r);
    ScreenToClient(&r);
    r.bottom = cy - 2;
    if (r.bottom > r.top)
        m_strengths.MoveWindow(&r, TRUE);
}
