/*
 * Runs the detour screen, where the user picks a fixed length or one of the turns ahead. m_type
 * holds the control id of the chosen kind, and BuildDistances or BuildTurns makes a fresh list for
 * it, calling MakeList and then Layout before adding rows. Each row carries a table index or a
 * maneuver number, which OnOK turns into m_length or into m_first and m_last before it ends the
 * dialog. Notify rebuilds the turn list or closes the screen on route and fix events.
 */
#include "DetourDistanceDlg.h"

#include "MapView.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_NavTextField.h"
#include "CDP/CDP_intf.h"
#include "NAV/nav.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UTL/utl.h"

#include <memory>

namespace {

constexpr char kDetourDistanceFile[] = "DetourDistanceDlg";
constexpr std::uint16_t kDetourDistanceCaption = 782;
constexpr std::uint16_t kTextNoneFound = 1300;
constexpr std::uint8_t kMetric = 9;
constexpr int kButtonGap = 5;
constexpr int kDefaultRow = 2;

struct LengthRow {
    std::uint16_t statute_text;
    float statute_metres;
    std::uint16_t metric_text;
    float metric_metres;
};
// The list keeps only the row index, so both columns must stay in step. The statute lengths are
// 0.5, 1, 2, 5 and 15 miles of 1609.347 m, so row 4 is 15 * 1609.347 = 24140.21 m.
constexpr LengthRow kLengths[DETOUR_LENGTHS] = {
    {598, 804.6735f, 601, 1000.0f},  {602, 1609.347f, 603, 2000.0f},
    {604, 3218.694f, 606, 5000.0f},  {607, 8046.735f, 599, 10000.0f},
    {600, 24140.21f, 605, 30000.0f},
};

bool metric_units() {
    return sys_set_get().cnvt[2] == kMetric;
}

CWnd *control(CWnd *dialog, int id) {
    CWnd *c = dialog->GetDlgItem(id);
    if (c == nullptr)
        tsk_assert_fail(kDetourDistanceFile, __LINE__);
    return c;
}

} // namespace

CDetourDistanceDlg::CDetourDistanceDlg(CWnd *parent)
    : CSTFullScreenDialogLite(DETOUR_TEMPLATE, parent) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
}

CDetourDistanceDlg::~CDetourDistanceDlg() = default;

float CDetourDistanceDlg::LengthOf(bool metric, int row) {
    if (row < 0 || row >= DETOUR_LENGTHS)
        return 0;
    const LengthRow &r = kLengths[row];
    return metric ? r.metric_metres : r.statute_metres;
}

bool CDetourDistanceDlg::HasTurns(std::uint16_t current, std::uint16_t next) {
    // Without a current maneuver the count below would wrap round to 65535 entries.
    if (current == 0 || current == DETOUR_NONE || next == DETOUR_NONE)
        return false;
    // The list runs from next to current - 2. Current 10 and next 6 give 9 > 6, with turns 6, 7
    // and 8; current 7 and next 6 give 6 > 6, which is false, and no turn.
    return current - 1 > next;
}

BOOL CDetourDistanceDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    UpdateControls();
    // The marks must agree with m_type, which starts as DETOUR_DISTANCE. CheckDlgButton sends no
    // BN_CLICKED, so OnCommand builds nothing here and BuildDistances has to be called directly.
    CheckDlgButton(DETOUR_DISTANCE, BST_CHECKED);
    CheckDlgButton(DETOUR_TURNS, BST_UNCHECKED);
    CheckDlgButton(DETOUR_TURN_AND_ROAD, BST_CHECKED);
    CheckDlgButton(DETOUR_TURN_ONLY, BST_UNCHECKED);
    BuildDistances();
    return TRUE;
}

void CDetourDistanceDlg::UpdateControls() {
    cdp_set_window_text_id(control(this, DETOUR_TYPE_GROUP)->m_hWnd, 137);
    cdp_set_window_text_id(control(this, DETOUR_DISTANCE)->m_hWnd, 148);
    cdp_set_window_text_id(control(this, DETOUR_TURNS)->m_hWnd, 437);
    cdp_set_window_text_id(control(this, DETOUR_AVOID_LABEL)->m_hWnd, 70);
    cdp_set_window_text_id(control(this, DETOUR_LENGTH_GROUP)->m_hWnd, 136);
    cdp_set_window_text_id(control(this, DETOUR_TURN_AND_ROAD)->m_hWnd, 362);
    cdp_set_window_text_id(control(this, DETOUR_TURN_ONLY)->m_hWnd, 363);
    cdp_set_window_text_id(control(this, IDOK)->m_hWnd, 727);
    cdp_set_window_text_id(control(this, IDCANCEL)->m_hWnd, 633);
}

// Destroys the old list's window and then, by the assignment, its object, so a pointer taken from
// List() is dead after every rebuild.
void CDetourDistanceDlg::MakeList(std::uint32_t style, std::uint32_t lines) {
    if (m_list && m_list->GetSafeHwnd() != nullptr)
        m_list->DestroyWindow();
    m_list = std::make_unique<CDP_TextListField>(style, 3585, lines);
    m_list->AddColumn(CDP_LIST_TEXT, false);
    // The template's control marks the list's place.
    RECT at{};
    control(this, DETOUR_LIST)->GetWindowRect(&at);
    ScreenToClient(&at);
    if (!m_list->CreateField(at, this, 0))
        tsk_assert_fail(kDetourDistanceFile, __LINE__);
}

void CDetourDistanceDlg::BuildDistances() {
    MakeList(4, 1);
    Layout(false);
    const bool metric = metric_units();
    for (int row = 0; row < DETOUR_LENGTHS; ++row) {
        const LengthRow &r = kLengths[row];
        // The row data is the table index, not the length; OnOK has LengthOf turn it into metres.
        m_list->AddRow(txt_get(metric ? r.metric_text : r.statute_text),
                       static_cast<std::uint32_t>(row), false);
    }
    m_list->UpdateLayout();
    m_list->SelectRow(kDefaultRow, true);
}

// Lists the turns ahead or, when HasTurns finds none, tells the user and goes back to the
// distances. Notify calls it too, so a route that runs out of turns ends in the same fallback.
void CDetourDistanceDlg::BuildTurns() {
    MakeList(1604, 2);
    Layout(true);
    const std::uint16_t c = nav_road_get_cur_mnvr();
    const std::uint16_t v = nav_road_get_next_via_ord();
    if (!HasTurns(c, v)) {
        cdp_do_message_box(this, kTextNoneFound, kDetourDistanceCaption, MB_ICONEXCLAMATION, 0, 28,
                           1);
        CheckDlgButton(DETOUR_DISTANCE, BST_CHECKED);
        CheckDlgButton(DETOUR_TURNS, BST_UNCHECKED);
        // With m_type set back, a later click on the turns button passes the test in OnCommand and
        // tries again.
        m_type = DETOUR_DISTANCE;
        BuildDistances();
        return;
    }
    CDP_NavTextField formatter(0, 3585, true, false, DETOUR_NONE);
    // Row r stands for ordinal v + r, which OnOK relies on. With v = 6 and c = 10, ordinals 6, 7
    // and 8 become rows 0 to 2, so there are c - 1 - v = 3 rows.
    for (std::uint16_t i = v; i < c - 1; ++i) {
        const std::uint16_t m = nav_road_via_to_mnvr(i);
        formatter.SetManeuver(m, false);
        formatter.Update(1);
        m_list->AddRow(formatter.Text().c_str(), m, false);
    }
    m_list->UpdateLayout();
    m_list->SelectRow(0, true);
}

void CDetourDistanceDlg::Layout(bool turns) {
    for (int id : {DETOUR_LENGTH_GROUP, DETOUR_TURN_AND_ROAD, DETOUR_TURN_ONLY})
        control(this, id)->ShowWindow(turns ? SW_SHOW : SW_HIDE);
    RECT above{};
    if (turns)
        control(this, DETOUR_LENGTH_GROUP)->GetWindowRect(&above);
    else
        control(this, DETOUR_LIST)->GetWindowRect(&above);
    ScreenToClient(&above);
    for (int id : {IDOK, IDCANCEL}) {
        CWnd *b = control(this, id);
        RECT r{};
        b->GetWindowRect(&r);
        ScreenToClient(&r);
        // The height is taken before top is overwritten: a button 20 high under a control that
        // ends at 200 moves to 205 to 225.
        const int h = r.bottom - r.top;
        r.top = above.bottom + kButtonGap;
        r.bottom = r.top + h;
        b->MoveWindow(&r);
    }
}

void CDetourDistanceDlg::OnOK() {
    if (!m_list)
        return;
    const std::int32_t r = m_list->GetSelectedRow();
    if (IsDlgButtonChecked(DETOUR_DISTANCE) == BST_CHECKED) {
        m_first = m_last = DETOUR_NONE;
        if (r < 0 || r >= static_cast<std::int32_t>(m_list->GetRowCount()))
            return;
        const std::uint32_t value = m_list->GetRowData(static_cast<std::uint32_t>(r));
        if (value >= DETOUR_LENGTHS)
            return;
        m_length = LengthOf(metric_units(), static_cast<int>(value));
        EndDialog(IDOK);
        return;
    }
    if (IsDlgButtonChecked(DETOUR_TURNS) != BST_CHECKED)
        return;
    m_length = 0;
    const std::uint16_t c = nav_road_get_cur_mnvr();
    const std::uint16_t v = nav_road_get_next_via_ord();
    // The route may have moved on since the list was built, so the row must fit the ordinals read
    // now as well as the list. A failed check leaves the screen open.
    if (!HasTurns(c, v) || r < 0 || r >= c - 1 - v ||
        r >= static_cast<std::int32_t>(m_list->GetRowCount()))
        return;
    m_first = static_cast<std::uint16_t>(m_list->GetRowData(static_cast<std::uint32_t>(r)));
    // The last maneuver is the one after the chosen turn. With v = 6 and c = 10, row 2 looks up
    // ordinal 9, which is c - 1 and the highest this can reach.
    m_last = IsDlgButtonChecked(DETOUR_TURN_AND_ROAD) == BST_CHECKED
                 ? nav_road_via_to_mnvr(static_cast<std::uint16_t>(v + r + 1))
                 : DETOUR_NONE;
    EndDialog(IDOK);
}

BOOL CDetourDistanceDlg::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    const int code = HIWORD(w);
    switch (id) {
    case DETOUR_DISTANCE:
        if (code == BN_CLICKED && m_type != DETOUR_DISTANCE) {
            m_type = DETOUR_DISTANCE;
            BuildDistances();
        }
        return TRUE;
    case DETOUR_TURNS:
        if (code == BN_CLICKED && m_type != DETOUR_TURNS) {
            m_type = DETOUR_TURNS;
            BuildTurns();
        }
        return TRUE;
    case DETOUR_AVOID_ICON:
    case DETOUR_AVOID_LABEL:
        if (code == STN_CLICKED) {
            // The command is posted, not sent, so the parent handles it only after EndDialog has
            // been called here.
            if (CWnd *parent = GetParent())
                parent->PostMessage(WM_COMMAND, ID_MAP_AVOIDANCE, 0);
            EndDialog(IDCANCEL);
        }
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}

BOOL CDetourDistanceDlg::PreTranslateMessage(MSG *msg) {
    if (m_list && m_list->GetSafeHwnd() != nullptr) {
        // Key presses are swallowed while the list has a window. The arrows act on release, so
        // holding one down moves a single row.
        if (msg->message == WM_KEYDOWN)
            return TRUE;
        if (msg->message == WM_KEYUP) {
            if (msg->wParam == VK_LEFT || msg->wParam == VK_RIGHT)
                return TRUE;
            if (msg->wParam == VK_UP || msg->wParam == VK_DOWN) {
                const std::int32_t row = m_list->GetSelectedRow();
                const std::int32_t to = row + (msg->wParam == VK_UP ? -1 : 1);
                // Among the five lengths, Down on row 4 gives 5 and Up on row 0 gives -1; both
                // beep and keep the selection.
                if (to < 0 || to >= static_cast<std::int32_t>(m_list->GetRowCount())) {
                    MessageBeep(MB_ICONASTERISK);
                } else {
                    m_list->SelectRow(to, true);
                    m_list->EnsureVisible(to, false);
                }
                return TRUE;
            }
        }
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

void CDetourDistanceDlg::Notify(CDP_EventCode code, std::uintptr_t) {
    if (!m_hWnd)
        return;
    switch (code) {
    case CDP_EVT_FIX_STATE:
    case CDP_EVT_OFF_ROUTE:
    case CDP_EVT_TURN_MSG:
    case CDP_EVT_ROUTE_START:
    case CDP_EVT_ROUTE_CHANGED:
        // A fix type of 1 or less closes the screen as cancelled. Otherwise only the turns are
        // rebuilt, with row 0 selected again, since the distances do not depend on the route.
        if (pvt_get_fix_type() > 1) {
            if (m_type == DETOUR_TURNS)
                BuildTurns();
        } else {
            EndDialog(IDCANCEL);
        }
        break;
    default:
        break;
    }
}
