/*
 * Runs a full-screen list of nearby places, with an information panel under the list and a status
 * line at the bottom that measures from the current position to the selected row. Each row carries
 * an index into the item vector, and a last row stands for the location itself. FillList builds
 * the rows, ShowPanel builds the panel of the selected row, and UpdateStatus reads the position,
 * which for the location row comes from that panel; they run in this order at start and after the
 * items change. The commands act on the selected row, and routing or saving closes the dialog.
 */
#include "NearestInfoDlg.h"

#include "WaypointDlg.h"

#include "CDP/CDP_FeatureDetails.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_app.h"
#include "CDP/cdp_utl_text.h"
#include "DBM/dbm.h"
#include "FeatureScreenBar.h"
#include "FindContacts.h"
#include "InfoScreens.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "commctrl/commctrl.h"
#include "shell/aygshell.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kNearestInfoFile[] = "NearestInfoDlg.cpp";
constexpr int kNearestInfoGap = 2;
constexpr std::uint32_t kListStyle = 2;
constexpr std::uint16_t kNoSymbol = 133;
// Given to the waypoint panel in place of an index when the waypoint is not a user waypoint.
constexpr std::uint16_t kNearestInfoNoWaypoint = 65535;
// Caps the height of the list, not its number of rows, so that the panel below keeps its room.
constexpr unsigned kListRows = 5;
// The WM_NOTIFY code of the list on which the context menu opens.
constexpr UINT kHoldNotify = 1000;

constexpr txt_id kTxtLocation = 689;
constexpr txt_id kTxtPointerLocation = 690;
constexpr txt_id kTxtFromHere = 197;

constexpr std::uint8_t kClassWaypoint = 1;
constexpr std::uint8_t kClassFeature = 5;
constexpr std::uint8_t kSourceObject = 3;

// Lets through class 1 and classes 4 to 9; FillList drops items of other classes such as 0, 2 or
// 3.
bool shown_class(std::uint8_t cls) {
    return cls == kClassWaypoint || (cls >= 4 && cls <= 9);
}

// The text role of a map object's row: its address line, or none for types the list leaves out.
int row_kind(std::uint8_t type) {
    // The result is passed to the attribute reader as the kind of text to fetch, so type 1 reads
    // text 10, type 15 text 11 and type 20 text 9. FillList must test for -1 before it narrows the
    // value to a byte.
    switch (type) {
    case 1:
        return 10;
    case 15:
        return 11;
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 13:
    case 18:
    case 20:
    case 32:
        return 9;
    default:
        return -1;
    }
}

} // namespace

// The two phone fields are only constructed here. Their windows need the dialog's window as
// parent, so ShowPanel creates them when it first shows a map object.
CNearestInfoDlg::CNearestInfoDlg(const std::vector<mpm_nrst_item> &items, CWnd *parent)
    : CSTFullScreenDialogLite(NEAREST_INFO_TEMPLATE, parent),
      m_list(kListStyle, FEATURE_COLOURS, 1), m_items(items),
      m_link("", FEATURE_TEXT_STYLE, FEATURE_COLOURS, FEATURE_LINK_COLOURS),
      m_details("", FEATURE_TEXT_STYLE, FEATURE_COLOURS, true) {
    m_list.AddColumn(CDP_LIST_SYMBOL, false);
    m_list.AddColumn(CDP_LIST_TEXT, false);
    SetFullScreen(1);
    SetFullScreenFlags(4, 0);
}

CNearestInfoDlg::~CNearestInfoDlg() {
    // Detaching comes first, so that no event reaches Notify while the panel and the menus go
    // away.
    cdp_observer_detach(this);
    DestroyPanel();
    if (m_popup)
        ::DestroyMenu(m_popup);
    if (m_context)
        ::DestroyMenu(m_context);
}

// The order matters: the list control must be attached before FillList adds rows, the menus must
// exist before ShowPanel enables or greys their commands, and ShowPanel needs the selection
// FillList makes. UpdateStatus comes last because the location row's position is read from the
// panel.
BOOL CNearestInfoDlg::OnInitDialog() {
    if (!m_list.SubclassDlgItem(NEAREST_INFO_LIST, this))
        tsk_assert_fail(kNearestInfoFile, __LINE__);
    CSTFullScreenDialogLite::OnInitDialog();
    FillList();
    BuildMenus();
    cdp_observer_attach(this);
    ShowPanel();
    UpdateStatus();
    return TRUE;
}

// May run only once per dialog, since a second call would overwrite menu handles that the
// destructor has to destroy. Dial is added only where a phone is available, and to the bar's menu
// alone.
void CNearestInfoDlg::BuildMenus() {
    if (m_popup)
        tsk_assert_fail(kNearestInfoFile, __LINE__);
    if (!info_empty_command_bar(m_hWnd))
        tsk_assert_fail(kNearestInfoFile, __LINE__);
    const HWND bar = CommandBarWindow();
    m_popup = ::CreatePopupMenu();
    m_context = ::CreatePopupMenu();
    if (!bar || !m_popup || !m_context)
        tsk_assert_fail(kNearestInfoFile, __LINE__);
    const auto item = &feature_menu_item;
    item(m_popup, NEAREST_CMD_ROUTE, FEATURE_TXT_ROUTE, true);
    item(m_popup, NEAREST_CMD_SAVE_WAYPOINT, FEATURE_TXT_SAVE_WAYPOINT, true);
    if (m_phone.IsAvailable())
        item(m_popup, FEATURE_CMD_DIAL, FEATURE_TXT_DIAL, false);
    // Adding to the contacts is enabled while a map object is shown.
    item(m_popup, FEATURE_CMD_ADD_CONTACT, FEATURE_TXT_ADD_CONTACT, false);
    item(m_context, NEAREST_CMD_ROUTE, FEATURE_TXT_ROUTE, true);
    item(m_context, NEAREST_CMD_SAVE_WAYPOINT, FEATURE_TXT_SAVE_WAYPOINT, true);
    item(m_context, FEATURE_CMD_ADD_CONTACT, FEATURE_TXT_ADD_CONTACT, false);
    feature_bar_menu(bar, 0, FEATURE_TXT_MENU, m_popup);
    feature_bar_button(bar, 1, NEAREST_CMD_ROUTE, FEATURE_TXT_ROUTE, true);
    feature_bar_button(bar, 2, NEAREST_CMD_SAVE_WAYPOINT, FEATURE_TXT_SAVE_WAYPOINT, true);
}

// Null has two meanings: no row is selected, or the row is the location row, whose data equals the
// item count. Callers that treat the two differently test for a negative row first.
const mpm_nrst_item *CNearestInfoDlg::ItemOfRow(std::int32_t row) const {
    if (row < 0)
        return nullptr;
    const std::uint32_t data = m_list.GetRowData(static_cast<std::uint32_t>(row));
    return data < m_items.size() ? &m_items[data] : nullptr;
}

// Skipped items leave gaps between row numbers and item indexes, so each row stores its item's
// index. With four items of which item 1 is skipped, the rows hold 0, 2 and 3, and the location
// row holds 4. Because the location row is added every time, row 0 exists to be selected even when
// no item is listed.
void CNearestInfoDlg::FillList() {
    m_list.RemoveRows(false);
    m_row_texts.clear();
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const mpm_nrst_item &it = m_items[i];
        if (!shown_class(it.kind))
            continue;
        std::uint16_t symbol = kNoSymbol;
        std::string text;
        // Reference kinds 0 to 2 are read from the waypoint database and kind 3 from the map data;
        // other kinds are left out.
        if (it.ref.kind <= 2) {
            // Only the user's own waypoints are listed as waypoints.
            if (it.kind == kClassWaypoint && it.ref.kind == 0 && dbm_wpt_get_kind(it.ref.wpt) != 0)
                continue;
            char name[26] = {};
            // The length is bounded by the buffer, so a name that fills all 26 bytes without a
            // terminator is still read correctly.
            if (dbm_wpt_get(10, it.ref.wpt, name) == 1)
                text.assign(name, strnlen(name, sizeof name));
            std::uint16_t s = 0;
            if (dbm_wpt_get(12, it.ref.wpt, &s) == 1)
                symbol = s;
        } else if (it.ref.kind == kSourceObject) {
            const int kind = row_kind(it.ref.key.type);
            if (kind < 0)
                continue;
            text = cdp_feature_attrs().Text(it.ref.key, static_cast<std::uint8_t>(kind), 0);
            symbol = cdp_feature_symbol(it.ref.key);
        } else {
            continue;
        }
        // Keeps the first line only: "Main St\r\nTown" becomes "Main St". Without a break, find
        // returns npos and substr keeps the whole text. A text that starts with a break becomes
        // empty and its item is skipped.
        text = text.substr(0, text.find('\r'));
        text = text.substr(0, text.find('\n'));
        if (text.empty())
            continue;
        const std::int32_t row = m_list.AddRow(text.c_str(), static_cast<std::uint32_t>(i), false);
        // Pushed together with each added row, so that m_row_texts has the same order and length
        // as the list.
        m_row_texts.push_back(text);
        m_list.SetSymbol(static_cast<std::uint32_t>(row), symbol, nullptr);
    }
    // The location is the pointer's while the main map shows one.
    std::uint8_t pointer = 0;
    mpm_get(MPM_GET_CURSOR_SHOWN, MPM_PAGE_MAIN, &pointer);
    const char *location = txt_get(pointer ? kTxtPointerLocation : kTxtLocation);
    const std::int32_t row =
        m_list.AddRow(location, static_cast<std::uint32_t>(m_items.size()), false);
    m_list.SetSymbol(static_cast<std::uint32_t>(row), kNoSymbol, nullptr);
    m_row_texts.emplace_back(location);
    m_list.UpdateLayout();
    m_list.SelectRow(0, false);
}

// The phone fields are not destroyed here, as they are reused for later rows. Clearing the key
// makes the add-contact command do nothing until another map object is shown.
void CNearestInfoDlg::DestroyPanel() {
    m_feature.reset();
    m_waypoint.reset();
    m_position.reset();
    m_panel_wnd = nullptr;
    m_selected_key = {};
}

// Both menus are tried for each command. A menu that lacks the command, such as the context menu
// for Dial, is left unchanged by EnableMenuItem.
void CNearestInfoDlg::EnableCommand(UINT id, bool enabled) {
    for (HMENU menu : {m_popup, m_context})
        if (menu)
            ::EnableMenuItem(menu, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

// Builds one of three panels for the selected row: position, map object or waypoint. Both optional
// commands are greyed first and enabled again only by the branch that supports them, so nothing
// carries over from the previous row. Without a selection no panel remains.
void CNearestInfoDlg::ShowPanel() {
    DestroyPanel();
    EnableCommand(FEATURE_CMD_DIAL, false);
    EnableCommand(FEATURE_CMD_ADD_CONTACT, false);
    const std::int32_t row = m_list.GetSelectedRow();
    if (row < 0)
        return;
    const mpm_nrst_item *item = ItemOfRow(row);
    m_number.clear();
    bool phone = false;
    if (!item) {
        m_position = std::make_unique<CDP_PositionField>(true, FEATURE_TEXT_STYLE, FEATURE_COLOURS,
                                                         0, false);
        if (!m_position->CreateField(RECT{}, this, 0))
            tsk_assert_fail(kNearestInfoFile, __LINE__);
        m_position->SetWindowText(u"POSITION_INFO");
        m_panel_wnd = m_position.get();
    } else if (item->ref.kind == kSourceObject) {
        m_selected_key = item->ref.key;
        EnableCommand(FEATURE_CMD_ADD_CONTACT, true);
        // Selecting a row is enough to enter the object among the recently found places; no
        // command has to be run on it.
        CDP_RecentlyFoundDatabase().AddFeature(item->ref.key);
        m_feature = std::make_unique<CDP_MapFeatureInfoField>(item->ref.key);
        if (!m_feature->CreatePanel(u"MAP_FEATURE_INFO", WS_CHILD | WS_VISIBLE, RECT{}, this, 0))
            tsk_assert_fail(kNearestInfoFile, __LINE__);
        m_panel_wnd = m_feature.get();
        // The phone fields are created once per dialog, and the flag also tells Layout and OnPaint
        // that their windows exist.
        if (!m_phone_fields) {
            if (!m_link.CreateField(RECT{}, this, 0) || !m_details.CreateField(RECT{}, this, 0))
                tsk_assert_fail(kNearestInfoFile, __LINE__);
            m_link.SetWindowText(u"FINDINFO_PHONE_LINK");
            m_details.SetWindowText(u"FINDINFO_DTLS_FIELD");
            m_phone_fields = true;
        }
        // Only an item of class 5 whose object type is 20 is asked for a phone number; without one
        // the ordinary panel stays visible.
        if (item->kind == kClassFeature && item->ref.key.type == 20) {
            CDP_FeaturePhoneTexts t;
            cdp_feature_phone_texts(item->ref.key, m_phone.IsAvailable(), &t);
            if (!t.number.empty()) {
                m_details.SetText(t.address.GetBuffer(), static_cast<std::uint32_t>(t.lines), true);
                m_link.SetText(t.link.c_str());
                m_number = t.number;
                phone = true;
            }
        }
    } else {
        const dbm_wpt_idx wpt = item->ref.wpt;
        const bool user = dbm_wpt_get_kind(wpt) == 0;
        if (user)
            CDP_RecentlyFoundDatabase().AddUserPoint(wpt);
        m_waypoint = std::make_unique<CDP_WaypointInfoField>(user ? wpt : kNearestInfoNoWaypoint,
                                                             FEATURE_COLOURS);
        if (!m_waypoint->CreateField(RECT{}, this, 0))
            tsk_assert_fail(kNearestInfoFile, __LINE__);
        m_waypoint->SetWindowText(u"WAYPOINT_INFO");
        m_waypoint->CreateChildren();
        m_panel_wnd = m_waypoint.get();
    }
    // Must come before Layout, which decides from the hidden state whether the phone fields take
    // up space.
    if (m_phone_fields) {
        if (phone) {
            m_details.Show();
            m_link.Show();
        } else {
            m_details.Hide();
            m_link.Hide();
        }
    }
    EnableCommand(FEATURE_CMD_DIAL, phone);
    // Forced because the area is usually unchanged when another row is selected, yet the new panel
    // was created with an empty rectangle.
    Layout(true);
}

// The location row's position comes from m_position, which exists only while ShowPanel has that
// row's panel up. With no selection there is no such panel and the result is false.
bool CNearestInfoDlg::ItemPosition(std::int32_t row, utl_pos_sc *out) {
    const mpm_nrst_item *item = ItemOfRow(row);
    if (!item)
        return m_position && m_position->GetPosition(out);
    if (item->ref.kind == kSourceObject)
        return cdp_feature_position(item->ref.key, out);
    return dbm_wpt_get(11, item->ref.wpt, out) == 1;
}

void CNearestInfoDlg::UpdateStatus() {
    std::string text;
    utl_pos_sc to{};
    if (ItemPosition(m_list.GetSelectedRow(), &to)) {
        mmp_pos_rec here{};
        // Without a fix both coordinates keep 0x7FFFFFFF, and the formatter is still called with
        // them. If the row has no position at all, the text stays empty and clears the status
        // line.
        utl_pos_sc from{static_cast<std::int32_t>(0x7FFFFFFF),
                        static_cast<std::int32_t>(0x7FFFFFFF)};
        if (mmp_get_position(&here, false) != MMP_NO_FIX)
            from = here.display;
        char coords[2 * CDP_TEXT_VALUE_MAX] = {};
        cdp_format_coords(&from, &to, coords);
        text = std::string(coords) + " " + txt_get(kTxtFromHere);
    }
    SetDlgItemText(NEAREST_INFO_STATUS, feature_wide(text.c_str()).c_str());
}

// Returns at most 127 characters, as the buffer also holds the terminator. The converted text is
// an array the caller owns, so it is copied into the string before it is deleted.
std::string CNearestInfoDlg::StatusText() {
    WCHAR buffer[128] = {};
    ::GetDlgItemTextW(m_hWnd, NEAREST_INFO_STATUS, buffer, 128);
    char *narrow = cdp_wide_to_ansi(buffer);
    std::string s(narrow);
    delete[] narrow;
    return s;
}

void CNearestInfoDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    Layout(false);
}

void CNearestInfoDlg::Layout(bool force) {
    // A size message can arrive before OnInitDialog has attached the list control; there is
    // nothing to place yet.
    if (!m_list.m_hWnd)
        return;
    RECT area{};
    GetLayoutRect(&area);
    if (area.right <= area.left || area.bottom <= area.top ||
        (!force && ::EqualRect(&area, &m_layout)))
        return;
    m_layout = area;
    const int rows = static_cast<int>(std::min<std::uint32_t>(m_list.GetRowCount(), kListRows));
    const int row_height = static_cast<int>(m_list.GetRowHeight());
    const RECT list{area.left, area.top, area.right, area.top + std::max(rows, 1) * row_height};
    m_list.SetRect(&list);
    const HWND status = ::GetDlgItem(m_hWnd, NEAREST_INFO_STATUS);
    RECT st{};
    ::GetWindowRect(status, &st);
    const int status_height = st.bottom - st.top;
    const RECT status_rect{area.left + kNearestInfoGap,
                           area.bottom - kNearestInfoGap - status_height,
                           area.right - kNearestInfoGap, area.bottom - kNearestInfoGap};
    ::MoveWindow(status, status_rect.left, status_rect.top, status_rect.right - status_rect.left,
                 status_height, TRUE);
    RECT panel{area.left, list.bottom, area.right, status_rect.top};
    // With a phone number shown, the details go below the list and the link directly below them.
    // The feature panel hidden here needs no showing again, since the next selection creates a new
    // one.
    if (m_phone_fields && !m_details.IsHidden()) {
        const int h = static_cast<int>(m_details.GetPreferredHeight());
        const RECT details{area.left + kNearestInfoGap, list.bottom + kNearestInfoGap,
                           area.right - kNearestInfoGap, list.bottom + kNearestInfoGap + h};
        m_details.SetRect(&details);
        const int lh = static_cast<int>(m_link.GetPreferredHeight());
        const RECT link{area.left + kNearestInfoGap, details.bottom, area.right - kNearestInfoGap,
                        details.bottom + lh};
        m_link.SetRect(&link);
        panel.top = link.bottom;
        // The details take the place of the feature's panel.
        if (m_feature)
            m_feature->ShowWindow(SW_HIDE);
    }
    if (m_panel_wnd)
        m_panel_wnd->MoveWindow(&panel, TRUE);
    // The frame that OnPaint draws depends on the positions just set, so the whole window is
    // repainted.
    Invalidate(TRUE);
}

// Turns the selected row into a waypoint index and starts guidance to it. A location row without a
// position leaves the index at 0xFFFF, and the dialog then stays open.
void CNearestInfoDlg::RouteToIt() {
    const std::int32_t row = m_list.GetSelectedRow();
    if (row < 0)
        return;
    // A copy: the items may be replaced while guidance starts.
    const mpm_nrst_item *found = ItemOfRow(row);
    const mpm_nrst_item copy = found ? *found : mpm_nrst_item{};
    const mpm_nrst_item *item = found ? &copy : nullptr;
    dbm_wpt_idx wpt = 0xFFFF;
    if (!item) {
        utl_pos_sc at{};
        if (m_position && m_position->GetPosition(&at))
            dbm_wpt_create(1, &at, &wpt);
    } else if (item->ref.kind == kSourceObject) {
        // The first argument of dbm_wpt_create selects the form of its source: 1 with a position
        // above, 3 with a packed object key here.
        std::uint8_t packed[16];
        mdb_obj_key_pack(item->ref.key, packed);
        dbm_wpt_create(3, packed, &wpt);
    } else {
        wpt = item->ref.wpt;
    }
    if (wpt == 0xFFFF)
        return;
    cdp_go_to_found_item(wpt, true, false, false);
    EndDialog(1);
}

// Opens the waypoint dialog in a form that suits the row: a bare position, a map object, a stored
// user waypoint, or the name and position of another waypoint. The list closes afterwards whatever
// the dialog returned, but stays open when no position could be read.
void CNearestInfoDlg::SaveAsWaypoint() {
    const std::int32_t row = m_list.GetSelectedRow();
    if (row < 0)
        return;
    const mpm_nrst_item *found = ItemOfRow(row);
    const mpm_nrst_item copy = found ? *found : mpm_nrst_item{};
    if (!found) {
        // The location row: a new waypoint there under the default name.
        utl_pos_sc at{};
        if (!m_position || !m_position->GetPosition(&at))
            return;
        CWaypointDlg(this, nullptr, at, true).DoModal();
    } else if (copy.ref.kind == kSourceObject) {
        CDP_MapFeature place;
        CDP_MapFeature::Init(&place, &copy.ref.key, CDP_MapFeature::kKeyOnly);
        CWaypointDlg(this, place, true).DoModal();
    } else {
        dbm_wpt_idx wpt = copy.ref.wpt;
        // FillList admits reference kinds 0 to 3 and kind 3 was handled above, so this is kind 1
        // or 2. The call replaces wpt with the index that the tests below work on.
        if (copy.ref.kind != 0)
            dbm_wpt_call(&wpt, &copy.ref.wpt, copy.ref.kind == 1 ? 0 : 2, 1);
        if (dbm_wpt_get_kind(wpt) == 0) {
            // A user waypoint opens as it is stored.
            std::uint16_t number = 0xFFFF;
            dbm_wpt_call(&number, &wpt, 0, 0);
            CWaypointDlg(this, nullptr, number, true).DoModal();
        } else {
            // Another waypoint becomes a user waypoint of its name where it is.
            char name[26] = {};
            utl_pos_sc at{};
            if (dbm_wpt_get(11, wpt, &at) != 1)
                return;
            dbm_wpt_get(10, wpt, name);
            CWaypointDlg(this, name, at, true).DoModal();
        }
    }
    EndDialog(1);
}

// Reached from both the menu command and the phone link. The number is the one ShowPanel stored
// for the selected row; only the name is read again here.
void CNearestInfoDlg::Dial() {
    const mpm_nrst_item *item = ItemOfRow(m_list.GetSelectedRow());
    if (!item || item->kind != kClassFeature || item->ref.kind != kSourceObject ||
        !m_phone.IsAvailable())
        return;
    const std::string name = cdp_feature_attrs().Text(item->ref.key, 9, 0);
    m_phone.Dial(m_number, name.c_str(), this);
}

BOOL CNearestInfoDlg::OnCommand(WPARAM w, LPARAM l) {
    switch (LOWORD(w)) {
    case NEAREST_CMD_ROUTE:
        RouteToIt();
        return TRUE;
    case FEATURE_CMD_DIAL:
    case CDP_CMD_PHONE_LINK:
        Dial();
        return TRUE;
    case NEAREST_CMD_SAVE_WAYPOINT:
        SaveAsWaypoint();
        return TRUE;
    case FEATURE_CMD_ADD_CONTACT:
        // A zero map key means that the panel shows no map object, as DestroyPanel clears the key
        // before each new panel.
        if (m_selected_key.map_key != 0)
            find_add_to_contacts_command(m_selected_key, this);
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}

BOOL CNearestInfoDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == CDP_WM_LIST_SELECTED) {
        // Selections reported before the first panel exists, such as the one FillList makes during
        // start-up, are ignored; OnInitDialog shows that panel itself.
        if (m_panel_wnd) {
            ShowPanel();
            UpdateStatus();
        }
        *result = 0;
        return TRUE;
    }
    if (msg == WM_NOTIFY) {
        const auto *hdr = reinterpret_cast<const NMHDR *>(l);
        if (hdr && hdr->idFrom == NEAREST_INFO_LIST && hdr->code == kHoldNotify &&
            m_list.GetSelectedRow() >= 0) {
            // The message position is in screen coordinates, as TrackPopupMenu expects. The casts
            // to short keep the sign, since coordinates can be negative on some screen layouts.
            // The chosen command comes back to this window through OnCommand.
            const DWORD pos = ::GetMessagePos();
            ::TrackPopupMenu(m_context, 0, static_cast<short>(LOWORD(pos)),
                             static_cast<short>(HIWORD(pos)), 0, m_hWnd, nullptr);
            *result = 0;
            return TRUE;
        }
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

// A new fix changes only the measured distance, so the list and panel stay. The other two events
// rebuild the rows, which moves the selection back to row 0 and therefore needs a new panel and
// status text.
void CNearestInfoDlg::Notify(CDP_EventCode code, std::uintptr_t) {
    switch (code) {
    case CDP_EVT_NEW_FIX:
        UpdateStatus();
        break;
    case CDP_EVT_NEAREST_DONE:
        if (CDP_MapField *field = CDP_MapField::Active()) {
            // Replaced before FillList runs, because the rows hold indexes into this vector.
            m_items = field->GetNearestItems();
            FillList();
            ShowPanel();
            UpdateStatus();
        }
        break;
    case CDP_EVT_WAYPOINTS:
        // Null for the location row, so a change of the waypoints leaves the list and its
        // selection alone while that row is selected.
        if (ItemOfRow(m_list.GetSelectedRow()) != nullptr) {
            FillList();
            ShowPanel();
            UpdateStatus();
        }
        break;
    default:
        break;
    }
}

void CNearestInfoDlg::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(255, 255, 255));
    // Uses the same test as Layout, so the frame appears exactly when the phone fields are placed.
    // It spans from the list's bottom to the status line's top, with both window rectangles
    // converted from screen to client coordinates first.
    if (m_phone_fields && !m_details.IsHidden()) {
        RECT list{}, status{};
        m_list.GetWindowRect(&list);
        ScreenToClient(&list);
        ::GetWindowRect(::GetDlgItem(m_hWnd, NEAREST_INFO_STATUS), &status);
        ScreenToClient(&status);
        CRect frame(client.left + kNearestInfoGap, list.bottom, client.right - kNearestInfoGap,
                    status.top);
        CBrush brush(RGB(0, 0, 0));
        dc.FrameRect(&frame, &brush);
    }
}
