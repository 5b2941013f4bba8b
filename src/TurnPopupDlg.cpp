#include "TurnPopupDlg.h"

#include "CDP/CDP_Settings.h"
#include "CDP/cdp_turn_list.h"
#include "MPM/mpm.h"
#include "TSK/tsk.h"

#include "shell/aygshell.h"

namespace {

constexpr int kGap = 2;
// Three lines of instruction: the longest maneuver texts wrap into three.
constexpr int kInstructionLines = 3;
// The instruction's style word: 13-point text, centred, with the border kind the interface uses.
constexpr std::uint8_t kTextStyle = 0x3D;
constexpr std::uint16_t kTurnPopupDayColours = 3585;  // foreground 1 on background 14
constexpr std::uint16_t kTurnPopupNightColours = 270; // foreground 14 on background 1

struct RoadClassRow {
    std::uint8_t zoom;
    float close_distance; // metres
};
// Per road class 0..8 (8: the class cannot be read).
constexpr RoadClassRow kRoadClasses[] = {{3, 30}, {3, 30},  {3, 50},  {4, 50}, {5, 75},
                                         {5, 75}, {6, 100}, {6, 100}, {5, 50}};
constexpr std::uint8_t kUnknownClass = 8;

const RoadClassRow &road_class_row(std::uint8_t road_class) {
    return kRoadClasses[road_class < kUnknownClass ? road_class : kUnknownClass];
}

void create_child(CDP_GFXField &field, CWnd *parent, const char16_t *name) {
    if (!field.CreateField(RECT{}, parent, 0))
        tsk_assert_fail(__FILE__, __LINE__);
    field.SetWindowText(name);
}

} // namespace

CTurnPopupDlg::CTurnPopupDlg(std::uint8_t mode, std::uint16_t maneuver, CWnd *parent)
    : CSTFullScreenDialogLite(TURN_POPUP_TEMPLATE, parent), CDP_TurnPopupIntf(mode, maneuver),
      m_map_field(1, false, false, false, false, false) {
    SetManeuver(mode, maneuver);
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
}

CTurnPopupDlg::~CTurnPopupDlg() = default;

bool CTurnPopupDlg::Allowed(std::uint8_t mode, std::uint8_t setting) {
    // A setting outside its list (0 Off, 1 Speak Button Only, 2 Automatic Only, 3 Both) lets
    // only the turn list's own requests through.
    const bool speak = setting == 1 || setting == 3;
    const bool automatic = setting == 2 || setting == 3;
    switch (mode) {
    case TURN_POPUP_SPEAK:
        return speak;
    case TURN_POPUP_REPEAT:
    case TURN_POPUP_AUTO:
    case TURN_POPUP_STAY:
        return automatic;
    default:
        return true;
    }
}

void CTurnPopupDlg::ShowRequest(std::uint8_t mode, std::uint16_t maneuver) {
    CDP_TurnPopupIntf *open = CDP_TurnPopupIntf::Current();
    // A repeat only concerns the maneuver the open pop-up has announced.
    if (mode == TURN_POPUP_REPEAT && (open == nullptr || open->GetLookAhead() != maneuver))
        return;
    if (!Allowed(mode, cdp_get_turn_popup()))
        return;
    // The last maneuver is the destination, where there is no turn to show: road following's
    // message on entering the last leg and the approach to it ask for it like any other.
    if (mode >= TURN_POPUP_REPEAT && mode <= TURN_POPUP_STAY) {
        const std::uint16_t length = cdp_turn_list().length();
        if (length != CDP_NO_TURN && maneuver + 1u >= length)
            return;
    }
    if (mode == TURN_POPUP_REPEAT)
        mode = TURN_POPUP_STAY;
    if (open == nullptr) {
        CTurnPopupDlg popup(mode, maneuver, nullptr);
        popup.DoModal();
        return;
    }
    // A maneuver the user picked stays until the user is done with it.
    if (open->GetMode() != TURN_POPUP_PICKED)
        open->SetManeuver(mode, maneuver);
}

// ---------------------------------------------------------------------------------------------
// The interface's window side

void CTurnPopupDlg::Close() {
    if (m_hWnd)
        EndDialog(IDOK);
}

void CTurnPopupDlg::KillTimer(std::uint32_t handle) {
    if (handle != 0 && m_hWnd)
        CWnd::KillTimer(handle);
}

std::uint32_t CTurnPopupDlg::SetTimer(std::uint32_t id, std::uint32_t ms) {
    if (!m_hWnd)
        return 0;
    return static_cast<std::uint32_t>(CWnd::SetTimer(id, ms, nullptr));
}

std::uint8_t CTurnPopupDlg::GetTextBorder() {
    return kTextStyle;
}

float CTurnPopupDlg::GetClassDistance(std::uint8_t road_class) {
    return road_class_row(road_class).close_distance;
}

std::uint8_t CTurnPopupDlg::GetClassZoom(std::uint8_t road_class) {
    return road_class_row(road_class).zoom;
}

void CTurnPopupDlg::SetManeuver(std::uint8_t mode, std::uint16_t maneuver) {
    CDP_TurnPopupIntf::SetManeuver(mode, maneuver);
    ApplyColours();
}

// The pop-up follows the main map's day or night colours.
void CTurnPopupDlg::ApplyColours() {
    std::uint8_t colour_mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &colour_mode);
    const bool day = colour_mode == 0;
    m_background_color = day ? RGB(255, 255, 255) : RGB(0, 0, 0);
    const std::uint16_t word = day ? kTurnPopupDayColours : kTurnPopupNightColours;
    CDP_Field *fields[] = {m_instruction.get(), &m_distance, &m_time};
    for (CDP_Field *f : fields) {
        if (f == nullptr)
            continue;
        f->SetColors(word);
        f->SetBorderStyle(0);
        f->Redraw();
    }
    if (m_hWnd)
        InvalidateRect(nullptr, TRUE);
}

void CTurnPopupDlg::Layout(const RECT &area) {
    const int l = area.left, t = area.top, r = area.right, b = area.bottom;
    // The instruction is as high as its lines, whatever text it holds now.
    const int border = m_instruction->GetVertBorderSize();
    const int line = static_cast<int>(m_instruction->GetPreferredHeight()) - border;
    const RECT text{l + kGap, t + kGap, r - kGap, t + kGap + kInstructionLines * line + border};
    m_instruction->SetRect(&text);
    const int h =
        static_cast<int>(std::max(m_distance.GetPreferredHeight(), m_time.GetPreferredHeight()));
    const int centre = (l + r) / 2;
    const RECT distance{l + kGap, b - kGap - h, centre, b - kGap};
    const RECT time{centre, b - kGap - h, r - kGap, b - kGap};
    m_distance.SetRect(&distance);
    m_time.SetRect(&time);
    if (CDP_MapField *map = GetMapField(); map && map->m_hWnd) {
        const int top = text.bottom + kGap;
        const int bottom = b - kGap - h - kGap;
        map->MoveWindow(l + kGap, top, (r - kGap) - (l + kGap), bottom - top, TRUE);
    }
}

// ---------------------------------------------------------------------------------------------
// Window

BOOL CTurnPopupDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    if (m_mode != TURN_POPUP_STAY && m_mode != TURN_POPUP_PICKED)
        m_timer = SetTimer(CDP_TURN_POPUP_TIMER, TURN_POPUP_CLOSE_MS);
    // The zoom keys are the pop-up's while it is open: it has no control that would take them.
    SetFocus();
    return FALSE;
}

void CTurnPopupDlg::CreateChildren() {
    create_child(*m_instruction, this, u"TURN_POPUP_NAV_TEXT");
    if (!m_map_field.Create(CDP_MapField::ClassName(), u"TURN_POPUP_MAP", WS_CHILD | WS_VISIBLE,
                            CRect(0, 0, 0, 0), this, 0))
        tsk_assert_fail(__FILE__, __LINE__);
    create_child(m_distance, this, u"TURN_POPUP_DIST_TO_GO");
    create_child(m_time, this, u"TURN_POPUP_TIME_TO_GO");
    UpdateValues();
}

void CTurnPopupDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    Relayout();
}

void CTurnPopupDlg::OnMove(int x, int y) {
    CSTFullScreenDialogLite::OnMove(x, y);
    if (m_layout_width != 0)
        Relayout();
}

void CTurnPopupDlg::Relayout() {
    RECT area{};
    GetLayoutRect(&area);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    // The dialog is sized before it is moved to its place: a layout rectangle that moved counts
    // as a change too.
    if (width <= 0 || height <= 0 ||
        (width == m_layout_width && height == m_layout_height && area.left == m_layout_left &&
         area.top == m_layout_top))
        return;
    if (m_layout_width == 0 && m_layout_height == 0)
        CreateChildren();
    m_layout_width = width;
    m_layout_height = height;
    m_layout_left = area.left;
    m_layout_top = area.top;
    Layout(area);
}

BOOL CTurnPopupDlg::OnEraseBkgnd(CDC *dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, m_background_color);
    return TRUE;
}

void CTurnPopupDlg::OnPaint() {
    CPaintDC dc(this);
    SHFullScreen(m_hWnd, SHFS_HIDESIPBUTTON);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, m_background_color);
    if (m_map_field.m_hWnd) {
        CRect map;
        m_map_field.GetWindowRect(&map);
        ScreenToClient(&map);
        map.InflateRect(1, 1);
        const COLORREF frame = m_background_color == RGB(0, 0, 0) ? RGB(255, 255, 255) : 0;
        CBrush brush(frame);
        dc.FrameRect(&map, &brush);
    }
}

void CTurnPopupDlg::OnTimer(UINT_PTR id) {
    CSTFullScreenDialogLite::OnTimer(id);
    Notify(CDP_EVT_TURN_POPUP_TIMER, id);
}

BOOL CTurnPopupDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == ST_WM_NEXT_PAGE) {
        EndDialog(IDOK);
        *result = 1;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

BOOL CTurnPopupDlg::PreTranslateMessage(MSG *msg) {
    if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) &&
        (msg->wParam == VK_UP || msg->wParam == VK_DOWN)) {
        // The map zooms; the pop-up stays five seconds after the last zoom.
        if (m_map_field.m_hWnd)
            m_map_field.SendMessage(msg->message, msg->wParam, msg->lParam);
        if (m_timer != 0) {
            KillTimer(m_timer);
            m_timer = SetTimer(TURN_POPUP_ZOOM_TIMER, TURN_POPUP_ZOOM_MS);
        }
        return TRUE;
    }
    if (msg->message == WM_LBUTTONUP) {
        Close();
        return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}
