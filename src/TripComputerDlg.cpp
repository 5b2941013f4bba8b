/*
 * Shows the trip computer page and keeps its figures current. Opening the dialog binds twenty
 * field objects to the template's controls, sets their texts, builds the reset menu and loads the
 * first values. After that, events drive it: a new fix reloads the figures from the trk and pvt
 * modules, and a display change recolours the page. Reset commands are looked up in one table,
 * which decides both the question asked and the counters cleared. A page key or page message
 * closes the dialog and posts the command for the neighbouring page to the parent.
 */
#include "TripComputerDlg.h"

#include "InfoScreens.h"
#include "MapView.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "MPM/mpm.h"
#include "PVT/pvt.h"
#include "TRK/trk.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include <cmath>
#include <cstring>

namespace {

// The high byte is the background and the low byte the foreground: 3585 is 14 * 256 + 1, and 270
// is 1 * 256 + 14, the same pair swapped for night.
constexpr std::uint16_t kTripComputerDayColours = 3585;
constexpr std::uint16_t kTripComputerNightColours = 270;
// This marker is itself a finite number, so the isfinite checks let it through unchanged.
constexpr float kTripComputerMissing = 9.9e24f;
constexpr utl_time kNoTime = 0x7FFFFFFF;
constexpr std::uint16_t kTripComputerCaption = 782;
constexpr std::uint16_t kTripComputerDistanceKind = 3;
constexpr std::uint16_t kTripComputerSpeedKind = 22;

// These are control ids of the dialog template; OnInitDialog asserts if one of them cannot be
// bound to its field.
enum : int {
    kDrivingAvg = 1016,
    kDrivingAvgLabel = 1017,
    kDrivingTime = 1018,
    kDrivingTimeLabel = 1019,
    kMaxSpeed = 1020,
    kMaxSpeedLabel = 1021,
    kTotalTime = 1022,
    kTotalTimeLabel = 1023,
    kOverallAvg = 1024,
    kOverallAvgLabel = 1025,
    kStoppedTime = 1026,
    kStoppedTimeLabel = 1027,
    kTripComputerDistance = 1030,
    kTripComputerDistanceLabel = 1031,
    kTripComputerSpeedLabel = 1034,
    kOdometer = 1035,
    kOdometerLabel = 1036,
    kTripComputerSpeed = 1176,
    kHeading = 1177,
    kHeadingLabel = 1343,
};

// The trk and pvt getters hand over a float as its raw 32 bits, so the bits are copied, not
// converted: 0x41200000 becomes 10.0, where a cast would give about 1.09e9. Infinity and NaN
// become the missing marker; 0x7F800000, for example, is infinity.
float from_bits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return std::isfinite(v) ? v : kTripComputerMissing;
}

// Each reset asks first; nothing happens unless the answer is Yes.
struct ResetRow {
    UINT command;
    std::uint16_t question;
    bool odometer, trip, max_speed;
};
// The first row with the command decides, so each command should appear once. A new reset command
// needs a row here, or OnCommandTable passes it to the base class.
constexpr ResetRow kResets[] = {
    {TRIP_CMD_RESET_ODOMETER, 51, true, false, false},
    {TRIP_CMD_RESET_MAX_SPEED, 50, false, false, true},
    {TRIP_CMD_RESET_TRIP, 52, false, true, false},
    {TRIP_CMD_RESET_ALL, 34, true, true, true},
};

} // namespace

// The English label texts and missing values only hold until OnInitDialog replaces them. No window
// exists yet, so ApplyColours sets the fields' colours here but skips the repaint.
CTripComputerDlg::CTripComputerDlg(CWnd *parent)
    : CSTFullScreenDialogLite(TRIP_TEMPLATE, parent), m_parent_view(parent),
      m_odometer_label("Odometer", 82, kTripComputerDayColours, false),
      m_heading_label("Heading", 82, kTripComputerDayColours, false),
      m_speed_label("Speed", 82, kTripComputerDayColours, false),
      m_odometer(kTripComputerMissing, kTripComputerDistanceKind, 70, kTripComputerDayColours, 0),
      m_heading("-", 70, kTripComputerDayColours, false),
      m_speed(kTripComputerMissing, kTripComputerSpeedKind, 70, kTripComputerDayColours, 0),
      m_max_speed(kTripComputerMissing, kTripComputerSpeedKind, 2069, kTripComputerDayColours, 0),
      m_max_speed_label("Max Speed", 52, kTripComputerDayColours, false),
      m_driving_avg(kTripComputerMissing, kTripComputerSpeedKind, 2069, kTripComputerDayColours, 0),
      m_driving_avg_label("Driving Avg", 52, kTripComputerDayColours, false),
      m_overall_avg(kTripComputerMissing, kTripComputerSpeedKind, 2069, kTripComputerDayColours, 0),
      m_overall_avg_label("Overall Avg", 52, kTripComputerDayColours, false),
      m_distance(kTripComputerMissing, kTripComputerDistanceKind, 2069, kTripComputerDayColours, 0),
      m_distance_label("Distance", 52, kTripComputerDayColours, false),
      m_driving_time(kNoTime, 8, 2069, kTripComputerDayColours),
      m_driving_time_label("Driving Time", 52, kTripComputerDayColours, false),
      m_stopped_time(kNoTime, 8, 2069, kTripComputerDayColours),
      m_stopped_time_label("Stopped Time", 52, kTripComputerDayColours, false),
      m_total_time(kNoTime, 8, 2069, kTripComputerDayColours),
      m_total_time_label("Total Time", 52, kTripComputerDayColours, false) {
    ForEachField([](CDP_GFXField &f) {
        f.SetBorderStyle(0);
        f.Redraw();
    });
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
    ApplyColours();
}

CTripComputerDlg::~CTripComputerDlg() {
    // The handle is still null when the dialog was never opened.
    if (m_reset_menu != nullptr)
        DestroyMenu(m_reset_menu);
}

// A field added to the class must also be listed here, or it gets neither the border style nor the
// day and night colours.
template <class F> void CTripComputerDlg::ForEachField(F f) {
    CDP_GFXField *fields[] = {&m_odometer_label,     &m_heading_label,   &m_speed_label,
                              &m_odometer,           &m_heading,         &m_speed,
                              &m_max_speed,          &m_max_speed_label, &m_driving_avg,
                              &m_driving_avg_label,  &m_overall_avg,     &m_overall_avg_label,
                              &m_distance,           &m_distance_label,  &m_driving_time,
                              &m_driving_time_label, &m_stopped_time,    &m_stopped_time_label,
                              &m_total_time,         &m_total_time_label};
    for (CDP_GFXField *field : fields)
        f(*field);
}

BOOL CTripComputerDlg::OnInitDialog() {
    // The base class goes first; the fields are then attached to controls that the template has
    // already created.
    CSTFullScreenDialogLite::OnInitDialog();
    const struct {
        CDP_GFXField *field;
        int control;
    } controls[] = {
        {&m_odometer_label, kOdometerLabel},
        {&m_heading_label, kHeadingLabel},
        {&m_speed_label, kTripComputerSpeedLabel},
        {&m_odometer, kOdometer},
        {&m_heading, kHeading},
        {&m_speed, kTripComputerSpeed},
        {&m_max_speed, kMaxSpeed},
        {&m_max_speed_label, kMaxSpeedLabel},
        {&m_driving_avg, kDrivingAvg},
        {&m_driving_avg_label, kDrivingAvgLabel},
        {&m_overall_avg, kOverallAvg},
        {&m_overall_avg_label, kOverallAvgLabel},
        {&m_distance, kTripComputerDistance},
        {&m_distance_label, kTripComputerDistanceLabel},
        {&m_driving_time, kDrivingTime},
        {&m_driving_time_label, kDrivingTimeLabel},
        {&m_stopped_time, kStoppedTime},
        {&m_stopped_time_label, kStoppedTimeLabel},
        {&m_total_time, kTotalTime},
        {&m_total_time_label, kTotalTimeLabel},
    };
    for (const auto &c : controls)
        if (!c.field->SubclassDlgItem(static_cast<UINT>(c.control), this))
            tsk_assert_fail(__FILE__, __LINE__);
    const struct {
        CDP_TextField *label;
        std::uint16_t text;
    } labels[] = {
        {&m_odometer_label, 288},   {&m_heading_label, 210},      {&m_speed_label, 382},
        {&m_max_speed_label, 259},  {&m_driving_avg_label, 160},  {&m_overall_avg_label, 296},
        {&m_distance_label, 150},   {&m_driving_time_label, 162}, {&m_stopped_time_label, 387},
        {&m_total_time_label, 417},
    };
    // The texts come from the text table by number and replace the constructor's English ones.
    for (const auto &l : labels)
        l.label->SetText(txt_get(l.text), 1, true);
    info_empty_command_bar(m_hWnd);
    m_reset_menu = SetCommandBarMenu(TRIP_MENU, 264);
    if (m_reset_menu == nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
    cdp_insert_command_button(CommandBarWindow(), 1, TRIP_CMD_RESET_TRIP, 321);
    // The reset items normally sit in the menu's first popup; without a popup, the menu itself is
    // relabelled.
    const HMENU sub = GetSubMenu(m_reset_menu, 0) ? GetSubMenu(m_reset_menu, 0) : m_reset_menu;
    // The trip reset is absent because it has its own command bar button, inserted above.
    const std::pair<UINT, std::uint16_t> items[] = {
        {TRIP_CMD_RESET_ODOMETER, 320}, {TRIP_CMD_RESET_MAX_SPEED, 319}, {TRIP_CMD_RESET_ALL, 318}};
    for (const auto &[id, text] : items)
        info_relabel_menu_item(sub, id, text);
    UpdateValues();
    return TRUE;
}

BOOL CTripComputerDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == ST_WM_NEXT_PAGE) {
        Cycle(w);
        if (result)
            *result = 1;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

// MFC passes a non-null info when it only asks whether a command has a handler. The answer is then
// TRUE without running the reset, so a mere query never opens the question box.
BOOL CTripComputerDlg::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if (code == CN_COMMAND)
        for (const ResetRow &r : kResets)
            if (r.command == id) {
                if (info == nullptr)
                    Reset(id);
                return TRUE;
            }
    return CSTFullScreenDialogLite::OnCommandTable(id, code, extra, info);
}

// For the maximum speed command the matching row asks question 50, skips both trk_reset calls and
// clears only the maximum speed. The fields are reloaded at once, so the cleared figures show
// without waiting for the next fix.
void CTripComputerDlg::Reset(UINT command) {
    for (const ResetRow &r : kResets) {
        if (r.command != command)
            continue;
        if (cdp_do_message_box(this, r.question, kTripComputerCaption, MB_YESNO, 0, 28, 1) != IDYES)
            return;
        if (r.odometer)
            trk_reset(1);
        if (r.trip)
            trk_reset(2);
        if (r.max_speed)
            pvt_reset_max_speed();
        UpdateValues();
        Invalidate(TRUE);
        return;
    }
}

BOOL CTripComputerDlg::PreTranslateMessage(MSG *msg) {
    // A negative result means the message is no page key; otherwise the value serves as the
    // direction for Cycle.
    if (const int page = st_page_key(msg); page >= 0) {
        Cycle(page);
        return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

// Direction 0 leads to the routes bar, any other to the turns page. If no turns are available, or
// there is no parent, the dialog just closes. The command is posted, not sent, so it is not
// handled inside this call while the dialog is still closing.
void CTripComputerDlg::Cycle(WPARAM direction) {
    EndDialog(IDCANCEL);
    if (m_parent_view == nullptr)
        return;
    if (direction == 0)
        m_parent_view->PostMessage(WM_COMMAND, ID_MAP_ROUTES_BAR);
    else if (CMapView::TurnsAvailable())
        m_parent_view->PostMessage(WM_COMMAND, ID_MAP_TURNS_PAGE);
}

void CTripComputerDlg::Notify(CDP_EventCode code, std::uintptr_t) {
    // Events that arrive without a window are dropped; OnInitDialog loads the values itself.
    if (m_hWnd == nullptr)
        return;
    switch (code) {
    case CDP_EVT_NEW_FIX:
    case CDP_EVT_FIX_STATE:
        UpdateValues();
        RedrawAroundBand();
        break;
    case CDP_EVT_DISPLAY:
    case CDP_EVT_MODE_LEFT:
        ApplyColours();
        break;
    default:
        break;
    }
}

// The argument picks the figure: for the odometer 0 is the odometer and 1 the trip distance; for
// the average 0 is driving and 1 overall; for the time 0 is driving, 1 stopped and 2 total.
void CTripComputerDlg::UpdateValues() {
    m_odometer.SetValue(from_bits(trk_get_odometer(0)));
    float v = 0;
    m_speed.SetValue(pvt_get_velocity(&v) && std::isfinite(v) ? v : kTripComputerMissing);
    m_max_speed.SetValue(from_bits(pvt_get_max_speed()));
    m_driving_avg.SetValue(from_bits(trk_get_avg_speed(0)));
    m_overall_avg.SetValue(from_bits(trk_get_avg_speed(1)));
    m_distance.SetValue(from_bits(trk_get_odometer(1)));
    m_driving_time.SetTime(trk_get_trip_time(0));
    m_stopped_time.SetTime(trk_get_trip_time(1));
    m_total_time.SetTime(trk_get_trip_time(2));
    float track = 0;
    // The dash stays when there is no track or it is not finite.
    char heading[CDP_TEXT_VALUE_MAX] = "-";
    if (pvt_get_track(&track) && std::isfinite(track))
        cdp_format_heading(track, heading, true);
    m_heading.SetText(heading, 1, true);
}

void CTripComputerDlg::ApplyColours() {
    // Mode 0 is day and every other value night.
    std::uint8_t mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &mode);
    const bool day = mode == 0;
    m_background_color = day ? RGB(255, 255, 255) : RGB(0, 0, 0);
    m_line_color = day ? RGB(0, 0, 0) : RGB(255, 255, 255);
    const std::uint16_t word = day ? kTripComputerDayColours : kTripComputerNightColours;
    ForEachField([word](CDP_GFXField &f) {
        f.SetColors(word);
        f.Redraw();
    });
    if (m_hWnd)
        Invalidate(TRUE);
}

// The band runs from one pixel below the heading to one above the distance field. With the
// heading's bottom at 90 and the distance's top at 100 it spans 91 to 99, and OnPaint draws the
// line at 93.
CRect CTripComputerDlg::SeparatorBand() const {
    if (m_hWnd == nullptr || m_heading.m_hWnd == nullptr || m_distance.m_hWnd == nullptr)
        return CRect(0, 0, 0, 0);
    CRect client, heading, distance;
    GetClientRect(&client);
    // Window rectangles are in screen coordinates, so both are converted before they are compared
    // with the client area.
    m_heading.CWnd::GetWindowRect(&heading);
    m_distance.CWnd::GetWindowRect(&distance);
    ScreenToClient(&heading);
    ScreenToClient(&distance);
    return CRect(client.left, heading.bottom + 1, client.right, distance.top - 1);
}

// Leaving out the band keeps the separator line from being repainted at each fix. If the band is
// empty because a field has no window, the lower rectangle covers the whole client area and
// everything is redrawn.
void CTripComputerDlg::RedrawAroundBand() {
    if (m_hWnd == nullptr)
        return;
    const CRect band = SeparatorBand();
    CRect client;
    GetClientRect(&client);
    const CRect above(client.left, client.top, client.right, band.top);
    const CRect below(client.left, band.bottom, client.right, client.bottom);
    RedrawWindow(&above, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    RedrawWindow(&below, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void CTripComputerDlg::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, m_background_color);
    const CRect band = SeparatorBand();
    CPen pen(PS_SOLID, 2, m_line_color);
    CPen *old = dc.SelectObject(&pen);
    dc.MoveTo(band.left, band.top + 2);
    dc.LineTo(band.right, band.top + 2);
    // The pen is destroyed before the device context, as it was declared later, so it must be
    // deselected first.
    dc.SelectObject(old);
}

BOOL CTripComputerDlg::OnEraseBkgnd(CDC *) {
    // TRUE tells Windows that erasing is done, which avoids a flash; OnPaint must therefore fill
    // the whole client area itself.
    return TRUE;
}
