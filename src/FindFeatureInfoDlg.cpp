/*
 * Builds a screen for either a map object or a named position, told apart throughout by whether
 * m_key has a map. OnInitDialog makes the menu bar and the map object without a window; the first
 * Relayout with a usable rectangle creates the map window and the text fields, and later ones move
 * them. m_layout remembers the last rectangle and m_map_created whether m_map has a window.
 * Commands either act here, as dialling and saving do, or close the screen with a code for the
 * caller.
 */
#include "FindFeatureInfoDlg.h"

#include "WaypointDlg.h"

#include "CDP/CDP_FeatureDetails.h"
#include "CDP/CDP_intf.h"
#include "FeatureScreenBar.h"
#include "FindContacts.h"
#include "GEO/geo.h"
#include "InfoScreens.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "commctrl/commctrl.h"
#include "shell/aygshell.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr char kFindFeatureInfoFile[] = "FindFeatureInfoDlg.cpp";
constexpr int kGap = 2;
constexpr int kLinkGap = 4;
constexpr std::uint8_t kFindView = 2;
constexpr std::uint8_t kPhoneType = 20;

constexpr txt_id kFindFeatureInfoTxtSelect = 360;
constexpr txt_id kTxtShowOnMap = 376;

// The field is created with an empty rectangle, since its place depends on the height of its text;
// Relayout sets it once the texts are filled in.
void create_field(CDP_GFXField &field, CWnd *parent, UINT id, const char16_t *name) {
    if (!field.CreateField(RECT{}, parent, id))
        tsk_assert_fail(kFindFeatureInfoFile, __LINE__);
    field.SetWindowText(name);
}

} // namespace

CFindFeatureInfoDlg::CFindFeatureInfoDlg(const mdb_obj_key &key, const utl_pos_sc &pos,
                                         std::uint32_t select_mode, CWnd *parent)
    : CSTFullScreenDialogLite(FIND_FEATURE_INFO_TEMPLATE, parent), m_key(key),
      m_select(select_mode), m_pos(pos),
      m_link("", FEATURE_TEXT_STYLE, FEATURE_COLOURS, FEATURE_LINK_COLOURS),
      m_details("", FEATURE_TEXT_STYLE, FEATURE_COLOURS, true) {
    if (key.map_key == 0)
        tsk_assert_fail(kFindFeatureInfoFile, __LINE__);
    SetFullScreen(1);
    SetFullScreenFlags(4, 0);
}

CFindFeatureInfoDlg::CFindFeatureInfoDlg(const char *name, const utl_pos_sc &pos,
                                         std::uint32_t select_mode, CWnd *parent)
    : CSTFullScreenDialogLite(FIND_FEATURE_INFO_TEMPLATE, parent), m_select(select_mode),
      m_pos(pos), m_name(name),
      m_link("", FEATURE_TEXT_STYLE, FEATURE_COLOURS, FEATURE_LINK_COLOURS),
      m_details("", FEATURE_TEXT_STYLE, FEATURE_COLOURS, true) {
    // The map part of the key stays 0 from its initialiser, so HasKey is false for a plain
    // position.
    m_key.ref = 0xFFFFFFFF;
    SetFullScreen(1);
    SetFullScreenFlags(4, 0);
}

CFindFeatureInfoDlg::~CFindFeatureInfoDlg() {
    // The observer goes first, so no event can reach a screen that is being taken apart. The
    // resets then release the info panel before the map; the order of the members alone would do
    // the reverse.
    cdp_observer_detach(this);
    m_info.reset();
    m_map.reset();
    if (m_popup)
        ::DestroyMenu(m_popup);
}

BOOL CFindFeatureInfoDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    BuildMenuBar();
    CreateMap();
    cdp_observer_attach(this);
    // Set only once m_map exists. Size messages that arrive earlier are ignored by OnSize, because
    // Relayout would reach PlaceMap, which uses m_map unchecked.
    m_initialised = 1;
    // The dialog may already have its full size, so that no later size change lays it out.
    Relayout();
    return TRUE;
}

void CFindFeatureInfoDlg::BuildMenuBar() {
    if (!info_empty_command_bar(m_hWnd))
        tsk_assert_fail(kFindFeatureInfoFile, __LINE__);
    const HWND bar = CommandBarWindow();
    if (!bar)
        tsk_assert_fail(kFindFeatureInfoFile, __LINE__);
    m_popup = ::CreatePopupMenu();
    if (!m_popup)
        tsk_assert_fail(kFindFeatureInfoFile, __LINE__);
    auto item = [&](UINT command, txt_id text, bool enabled) {
        feature_menu_item(m_popup, command, text, enabled);
    };
    // In select mode the popup has neither routing nor the map command, and the bar has no save
    // button. The first button still sends FEATURE_CMD_ROUTE, only with another label.
    if (!m_select) {
        item(FEATURE_CMD_ROUTE, FEATURE_TXT_ROUTE, true);
        item(FEATURE_CMD_SHOW_ON_MAP, kTxtShowOnMap, true);
    }
    item(FEATURE_CMD_SAVE_WAYPOINT, FEATURE_TXT_SAVE_WAYPOINT, true);
    // Dial checks the type and the telephone again, and also needs a number, which FillTexts finds
    // out later.
    if (m_key.type == kPhoneType && m_phone.IsAvailable())
        item(FEATURE_CMD_DIAL, FEATURE_TXT_DIAL, true);
    const std::uint8_t t = m_key.type;
    if (t != 4 && t != 5 && t != 15 && t != 30)
        item(FEATURE_CMD_ADD_CONTACT, FEATURE_TXT_ADD_CONTACT, true);
    feature_bar_menu(bar, 0, FEATURE_TXT_MENU, m_popup);
    feature_bar_button(bar, 1, FEATURE_CMD_ROUTE,
                       m_select ? kFindFeatureInfoTxtSelect : FEATURE_TXT_ROUTE, true);
    if (!m_select)
        feature_bar_button(bar, 2, FEATURE_CMD_SAVE_WAYPOINT, FEATURE_TXT_SAVE_WAYPOINT, true);
}

// Prepares the map object only. The window waits for PlaceMap, so that SaveAsWaypoint can use the
// same two steps to bring the map back.
void CFindFeatureInfoDlg::CreateMap() {
    m_map = std::make_unique<CDP_MapField>(kFindView, true, true, true, true, false);
    m_map->AttachAfterSetup();
    m_map_created = false;
    m_map->SetCenter(m_pos, true);
    if (HasKey())
        m_map->SetCursorFeature(m_key);
}

RECT CFindFeatureInfoDlg::BelowMap() const {
    RECT area{};
    GetLayoutRect(&area);
    RECT map{};
    if (m_map_created) {
        m_map->GetWindowRect(&map);
        ScreenToClient(&map);
    }
    // With no map window the bottom stays 0 and the area starts at y 2. With a map ending at 188
    // in a layout area from (0, 26) to (240, 294), the answer is (2, 190) to (238, 292).
    return {area.left + kGap, map.bottom + kGap, area.right - kGap, area.bottom - kGap};
}

void CFindFeatureInfoDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    if (m_initialised)
        Relayout();
}

void CFindFeatureInfoDlg::Relayout() {
    RECT area{};
    GetLayoutRect(&area);
    const int width = area.right - area.left, height = area.bottom - area.top;
    // The dialog may be moved to its place after it was sized: a moved rectangle counts too.
    if (width <= 0 || height <= 0 || ::EqualRect(&area, &m_layout))
        return;
    // Must be read before m_layout is overwritten: an empty old rectangle is the sign that the
    // child windows are still to be created.
    const bool first = ::IsRectEmpty(&m_layout);
    m_layout = area;
    PlaceMap(area);
    if (first) {
        const RECT below = BelowMap();
        if (HasKey()) {
            m_info = std::make_unique<CDP_MapFeatureInfoField>(m_key);
            // Created without WS_VISIBLE; FillTexts shows the panel only when the place has no
            // telephone number.
            if (!m_info->CreatePanel(u"FIND_FEATURE_DATA_FIELD", WS_CHILD, below, this, 0))
                tsk_assert_fail(kFindFeatureInfoFile, __LINE__);
        }
        create_field(m_link, this, FIND_FEATURE_INFO_PHONE, u"FINDINFO_PHONE_LINK");
        create_field(m_details, this, 0, u"FINDINFO_DTLS_FIELD");
        FillTexts();
    }
    // The details directly under the map, as high as their text; the link below them.
    const RECT below = BelowMap();
    m_details.SetText(m_details.Text().c_str(), static_cast<std::uint32_t>(m_details_lines), false);
    const int line = static_cast<int>(m_details.GetPreferredHeight());
    // For an area below the map from y 190 to 292 and a text 30 high, the details take 190 to 220
    // and the link runs from 220 to 4 pixels above the bottom of the layout area. Taller text is
    // cut at 292.
    const RECT details{below.left, below.top, below.right,
                       std::min<int>(below.top + line, below.bottom)};
    m_details.SetRect(&details);
    const RECT link{below.left, details.bottom, below.right, area.bottom - kLinkGap};
    m_link.SetRect(&link);
    Invalidate(TRUE);
}

void CFindFeatureInfoDlg::PlaceMap(const RECT &area) {
    // Multiplies before dividing, as 3 / 5 alone would be 0 in integers. An area 268 high gives
    // 804 / 5 = 160, so with its top at 26 the map spans 28 to 188.
    const RECT map{area.left + kGap, area.top + kGap, area.right - kGap,
                   area.top + kGap + (area.bottom - area.top) * 3 / 5};
    if (!m_map_created) {
        if (!m_map->Create(CDP_MapField::ClassName(), u"FIND_FEATURE_INFO_MAP",
                           WS_CHILD | WS_VISIBLE, CRect(map), this, 0))
            tsk_assert_fail(kFindFeatureInfoFile, __LINE__);
        m_map_created = true;
    } else {
        m_map->MoveWindow(&map, TRUE);
    }
}

void CFindFeatureInfoDlg::SaveAsWaypoint() {
    ShowWindow(SW_HIDE);
    // The waypoint screen's map takes the map page while it runs.
    m_map.reset();
    // Keeps GetMapField, BelowMap and the arrow key handling away from the map pointer, which is
    // null while the waypoint screen runs.
    m_map_created = false;
    INT_PTR result = -1;
    if (HasKey()) {
        CDP_MapFeature place;
        CDP_MapFeature::Init(&place, &m_key, CDP_MapFeature::kKeyOnly);
        CWaypointDlg screen(this, place, true);
        result = screen.DoModal();
    } else {
        CWaypointDlg screen(this, m_name.GetBuffer(), m_pos, true);
        result = screen.DoModal();
    }
    CreateMap();
    // Calls PlaceMap directly because Relayout would return at once for an unchanged rectangle and
    // leave the new map without a window.
    if (!::IsRectEmpty(&m_layout))
        PlaceMap(m_layout);
    ShowWindow(SW_SHOW);
    // Only -1 keeps this screen open; it is the starting value and also what DoModal answers when
    // the dialog could not be created.
    if (result == WAYPOINT_SHOW)
        EndDialog(WAYPOINT_SHOW);
    else if (result != -1)
        EndDialog(1);
}

void CFindFeatureInfoDlg::FillTexts() {
    if (HasKey()) {
        CDP_FeaturePhoneTexts t;
        cdp_feature_phone_texts(m_key, m_phone.IsAvailable(), &t);
        // Without a number the info panel replaces both text fields. With one, the address goes
        // into the details and the number is kept for Dial.
        if (t.number.empty()) {
            m_details.Hide();
            m_link.Hide();
            if (m_info)
                m_info->ShowWindow(SW_SHOW);
            return;
        }
        m_details_lines = t.lines;
        m_details.SetText(t.address.GetBuffer(), static_cast<std::uint32_t>(t.lines), true);
        m_number = t.number;
        m_link.SetText(t.link.c_str());
        m_details.Show();
        m_link.Show();
        return;
    }
    // A plain position: the name and the position.
    const std::uint8_t fmt = 1;
    char lat[GEO_POS_TEXT_SIZE] = {}, lon[GEO_POS_TEXT_SIZE] = {};
    geo_cnvt_position(&m_pos, lat, lon, fmt);
    // Holds both texts, the two line breaks and the terminator.
    char position[2 * GEO_POS_TEXT_SIZE + 4];
    std::snprintf(position, sizeof position, "%s\n%s\n", lat, lon);
    const std::string text = std::string(m_name.GetBuffer()) + "\n" + position;
    // The link field also shows the plain position, but a click on it dials nothing, since Dial
    // needs a key.
    m_link.SetText(text.c_str());
    m_details.Hide();
    m_link.Show();
}

void CFindFeatureInfoDlg::Dial() {
    if (!HasKey() || m_key.type != kPhoneType || !m_phone.IsAvailable() || m_number.empty())
        return;
    const std::string name = cdp_feature_attrs().Text(m_key, 9, 0);
    m_phone.Dial(m_number, name.c_str(), this);
}

BOOL CFindFeatureInfoDlg::OnCommand(WPARAM w, LPARAM l) {
    switch (LOWORD(w)) {
    case FEATURE_CMD_ROUTE:
        EndDialog(FEATURE_CMD_ROUTE);
        return TRUE;
    case FEATURE_CMD_SHOW_ON_MAP:
        // Select mode ignores the command here too, not just in the menu.
        if (!m_select)
            EndDialog(FEATURE_CMD_SHOW_ON_MAP);
        return TRUE;
    case FEATURE_CMD_DIAL:
    case CDP_CMD_PHONE_LINK:
        Dial();
        return TRUE;
    case FEATURE_CMD_SAVE_WAYPOINT:
        SaveAsWaypoint();
        return TRUE;
    case FEATURE_CMD_ADD_CONTACT:
        if (HasKey())
            find_add_to_contacts_command(m_key, this);
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}

void CFindFeatureInfoDlg::Notify(CDP_EventCode code, std::uintptr_t arg) {
    OnZoomScaleEvent(code, arg);
}

BOOL CFindFeatureInfoDlg::PreTranslateMessage(MSG *msg) {
    if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) &&
        (msg->wParam == VK_UP || msg->wParam == VK_DOWN) && m_map_created && m_map->m_hWnd) {
        // The arrow keys go to the map whichever control has the focus, with press and release
        // both passed on.
        m_map->SendMessage(msg->message, msg->wParam, msg->lParam);
        return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

void CFindFeatureInfoDlg::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(255, 255, 255));
    // Painting can come before the fields exist, hence the window check. The frame surrounds the
    // whole area below the map, so it encloses the details and the link.
    if (m_details.m_hWnd && !m_details.IsHidden()) {
        CRect frame(BelowMap());
        CBrush brush(RGB(0, 0, 0));
        dc.FrameRect(&frame, &brush);
    }
}
