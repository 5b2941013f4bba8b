/*
 * Shows the route's turns in a scrolling list, with the destination's row fixed below it, until a
 * page change or the loss of the route's turns closes it. The first Layout creates the two field
 * windows and sets m_created, which sizing, painting and pen handling test before they touch the
 * fields. PreTranslateMessage sees keys and pen messages ahead of the fields, while a chosen
 * maneuver comes back through OnMessageTable. ApplyColours is the common way back to the normal
 * colours after a display event, a press or a choice.
 */
#include "RouteManeuverListDlg.h"

#include "MapView.h"
#include "TurnPopupDlg.h"

#include "CDP/CDP_Settings.h"
#include "CDP/cdp_turn_list.h"
#include "MPM/mpm.h"
#include "TSK/tsk.h"

#include "shell/aygshell.h"

namespace {

constexpr int kRouteManeuverListGap = 2;

// The field starts with an empty rectangle because Layout gives it its place straight afterwards.
void create_field(CDP_GFXField &field, CWnd *parent, const char16_t *name) {
    if (!field.CreateField(RECT{}, parent, 0))
        tsk_assert_fail("RouteManeuverListDlg", __LINE__);
    field.SetWindowText(name);
}

} // namespace

CRouteManeuverListDlg::CRouteManeuverListDlg(CWnd *parent)
    : CSTFullScreenDialogLite(ROUTE_MANEUVER_LIST_TEMPLATE, parent), m_parent(parent) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
    // The destination's row: the turn list's last entry.
    const std::uint16_t count = cdp_turn_list().length();
    // The index is taken once, at construction: 12 entries give row 11. An empty list is tested
    // apart, so that 0 - 1 is never used as an index.
    m_bottom = std::make_unique<CDP_ManeuverItemField>(
        count == CDP_NO_TURN || count == 0 ? CDP_NO_TURN : static_cast<std::uint16_t>(count - 1));
    // Must follow the creation of m_bottom, which it dereferences. There is no window yet, so it
    // skips the redraw.
    ApplyColours();
}

CRouteManeuverListDlg::~CRouteManeuverListDlg() = default;

BOOL CRouteManeuverListDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // The keys come to the list itself: it has no control to focus.
    SetFocus();
    // FALSE keeps the dialog manager from moving the focus set above.
    return FALSE;
}

void CRouteManeuverListDlg::ApplyColours() {
    std::uint8_t mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &mode);
    const bool day = mode == 0;
    m_background = day ? RGB(255, 255, 255) : RGB(0, 0, 0);
    m_text = day ? RGB(0, 0, 0) : RGB(255, 255, 255);
    // The night word is the day word with its bytes swapped: 0x0E01 is colour 1 on 14, 0x010E is
    // 14 on 1.
    const std::uint16_t word = day ? ROUTE_TURNS_DAY : ROUTE_TURNS_NIGHT;
    m_bottom->SetColors(word);
    m_list.SetColors(word);
    if (m_hWnd) {
        Invalidate();
        UpdateWindow();
    }
}

void CRouteManeuverListDlg::Layout() {
    RECT area{};
    GetLayoutRect(&area);
    if (!m_created) {
        create_field(*m_bottom, this, u"DEST_MANEUVER_FIELD");
        create_field(m_list, this, u"ROUTE_MANEUVER_LIST_FIELD");
        m_created = 1;
        // The fields take the scheme once they have their rows.
        ApplyColours();
    }
    const int row = static_cast<int>(m_bottom->GetPreferredHeight());
    // With an area from 0 to 300 and a row 40 high, the row takes 260 to 300 and the list 0 to
    // 258.
    RECT bottom{area.left, area.bottom - row, area.right, area.bottom};
    m_bottom->MoveWindow(&bottom);
    RECT list{area.left, area.top, area.right, bottom.top - kRouteManeuverListGap};
    m_list.MoveWindow(&list);
    m_list.ScrollToCurrent();
    m_width = area.right - area.left;
    m_height = area.bottom - area.top;
}

void CRouteManeuverListDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    RECT area{};
    GetLayoutRect(&area);
    // A repeated size needs no new layout; a move without a size change is handled by
    // ApplyFullScreen.
    if (m_created && area.right - area.left == m_width && area.bottom - area.top == m_height)
        return;
    Layout();
}

// The layout rectangle moves with the full-screen layout even where the size stays.
std::uint32_t CRouteManeuverListDlg::ApplyFullScreen() {
    const std::uint32_t applied = CSTFullScreenDialogLite::ApplyFullScreen();
    if (m_created)
        Layout();
    return applied;
}

void CRouteManeuverListDlg::OnPaint() {
    CPaintDC dc(this);
    SHFullScreen(m_hWnd, SHFS_HIDESIPBUTTON);
    RECT client{};
    GetClientRect(&client);
    dc.FillSolidRect(&client, m_background);
    if (!m_created)
        return;
    RECT row{};
    // The row's rectangle comes in screen coordinates and must be converted before it is drawn
    // against.
    m_bottom->GetWindowRect(&row);
    ScreenToClient(&row);
    CPen pen(PS_SOLID, 2, m_text);
    CPen *old = dc.SelectObject(&pen);
    dc.MoveTo(row.left, row.top - kRouteManeuverListGap);
    dc.LineTo(row.right, row.top - kRouteManeuverListGap);
    // The local pen must be out of the device context before its destructor deletes it.
    dc.SelectObject(old);
}

void CRouteManeuverListDlg::CyclePage(bool right) {
    EndDialog(IDOK);
    // Posted rather than sent, so the map view acts after this handler has returned. Going left
    // only closes the list.
    if (right && m_parent != nullptr && m_parent->GetSafeHwnd() != nullptr)
        m_parent->PostMessage(WM_MAP_TRIP, 0, 0);
}

BOOL CRouteManeuverListDlg::PreTranslateMessage(MSG *msg) {
    if (msg->message == WM_KEYUP) {
        switch (msg->wParam) {
        case VK_UP:
        case VK_DOWN:
            m_list.ScrollBy(msg->wParam == VK_UP ? -1 : 1);
            return TRUE;
        case VK_LEFT:
        case VK_RIGHT:
            // With page cycling off, the key goes on to the base class.
            if (!cdp_get_cycle_pages())
                break;
            CyclePage(msg->wParam == VK_RIGHT);
            return TRUE;
        default:
            break;
        }
    }
    // The bottom row shows the pen on it in the pressed colours.
    if (m_created && msg->hwnd == m_bottom->GetSafeHwnd()) {
        if (msg->message == WM_LBUTTONDOWN) {
            m_bottom->SetColors(ROUTE_TURNS_PRESSED);
            m_bottom->Invalidate();
        } else if (msg->message == WM_LBUTTONUP) {
            ApplyColours();
        }
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

BOOL CRouteManeuverListDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    switch (msg) {
    case CDP_WM_MANEUVER_CHOSEN: {
        // A maneuver still ahead of the destination opens its turn pop-up.
        const auto position = static_cast<std::uint16_t>(l);
        // The count is read again here, since the route may have changed after the list was
        // filled.
        const std::uint16_t count = cdp_turn_list().length();
        if (count != CDP_NO_TURN && position < count)
            CTurnPopupDlg::ShowRequest(TURN_POPUP_PICKED, position);
        ApplyColours();
        *result = 0;
        return TRUE;
    }
    case ST_WM_NEXT_PAGE:
        // Here 0 means right, so the test turns the message's value into CyclePage's flag.
        CyclePage(w == 0);
        *result = 0;
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
    }
}

void CRouteManeuverListDlg::Notify(CDP_EventCode code, std::uintptr_t) {
    switch (code) {
    case CDP_EVT_DISPLAY:
        ApplyColours();
        break;
    case CDP_EVT_ROUTE_CHANGED:
        if (m_hWnd && !CMapView::TurnsAvailable())
            EndDialog(IDOK);
        break;
    default:
        break;
    }
}
