/*
 * Lets the user choose a start and an end for a new route, each from the current position, the
 * map, a search or a list of recent places. Both ends run through the same code by way of a Group,
 * which points at that end's controls and at its m_start or m_end. Those two waypoint indexes are
 * the real state: the lists are rebuilt and their rows selected from them. Create checks them,
 * makes a waypoint for the current position if the route ends there, and closes with IDOK; leaving
 * by the title bar closes with IDCANCEL.
 */
#include "RouteNewDlg.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "MapPicker.h"
#include "PVT/pvt.h"
#include "TXT/txt.h"
#include "UTL/utl.h"

#include <memory>
#include <string>

namespace {

// Stands both for the current position and for "no waypoint", so a failed or cancelled pick has
// the same value as the current position.
constexpr std::uint16_t kRouteNewCurrent = 0xFFFF;
constexpr std::uint8_t kRouteNewOffRoad = 2;
constexpr std::uint16_t kRouteNewCaption = 782;
constexpr std::uint16_t kTextLeave = 49;
constexpr std::uint16_t kTextSame = 1308;
constexpr std::uint16_t kTextMemoryFull = 462;
constexpr std::uint16_t kTextCurrent = 114;
constexpr std::uint16_t kTextUseMap = 771;
constexpr std::uint16_t kTextFind = 189;
constexpr std::uint16_t kTextCreate = 113;
constexpr std::uint16_t kTextEditPrefs = 165;
constexpr std::uint16_t kTextStart = 384;
constexpr std::uint16_t kTextEnd = 176;
constexpr std::uint16_t kTextPrefs = 332;
constexpr UINT kSetupRouting = 168; // the map view's command: setup sheet, routing page

// Not owned: whoever sets it must keep it alive while a dialog may use it. When null, the dialog
// runs its own search.
CDP_Searcher *g_recent = nullptr;

// The common waypoint index of a recently-found place (65535 when it cannot be had).
std::uint16_t chosen_waypoint(CDP_Searcher &s, std::uint32_t i) {
    mdb_obj_key key{};
    s.GetResultKey(i, &key);
    std::uint8_t packed[16];
    mdb_obj_key_pack(key, packed);
    dbm_wpt_idx wpt = kRouteNewCurrent;
    // Only a result of 1 counts as success; the index is not used otherwise.
    if (dbm_wpt_create(3, packed, &wpt) != 1)
        return kRouteNewCurrent;
    return wpt;
}

// The first line of a display text, up to a tab.
std::string first_line(const char *text) {
    std::string s = text != nullptr ? text : "";
    // Each pass cuts what the one before left: "Cafe\tMain St\nTown" becomes "Cafe\tMain St" and
    // then "Cafe". A null text gives an empty string.
    for (const char stop : {'\r', '\n', '\t'}) {
        const std::size_t at = s.find(stop);
        if (at != std::string::npos)
            s.resize(at);
    }
    return s;
}

int route_new_message(CWnd *parent, std::uint16_t text, std::uint32_t style) {
    return cdp_do_message_box(parent, text, kRouteNewCaption, style, 0, 28, 1);
}

} // namespace

void CRouteNewDlg::SetRecentSource(CDP_Searcher *source) {
    g_recent = source;
}

CRouteNewDlg::CRouteNewDlg(CWnd *parent, std::uint8_t zoom)
    : CSTFullScreenDialogLite(ROUTE_NEW_TEMPLATE, parent),
      m_start_heading(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT),
                      GetSysColor(COLOR_WINDOW)),
      m_end_heading(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT),
                    GetSysColor(COLOR_WINDOW)),
      m_pref_heading(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT),
                     GetSysColor(COLOR_WINDOW)),
      m_zoom(zoom) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
}

// The group holds pointers to this dialog's members, so a write through it changes the dialog
// itself and it must not outlive the dialog.
CRouteNewDlg::Group CRouteNewDlg::StartGroup() {
    return Group{ROUTE_NEW_START_CURRENT, ROUTE_NEW_START_LIST, &m_start_checked, &m_start};
}

CRouteNewDlg::Group CRouteNewDlg::EndGroup() {
    return Group{ROUTE_NEW_END_CURRENT, ROUTE_NEW_END_LIST, &m_end_checked, &m_end};
}

BOOL CRouteNewDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    m_start_heading.SubclassDlgItem(ROUTE_NEW_START_HEADING, this);
    m_end_heading.SubclassDlgItem(ROUTE_NEW_END_HEADING, this);
    m_pref_heading.SubclassDlgItem(ROUTE_NEW_PREF_HEADING, this);
    m_start_list.SubclassDlgItem(ROUTE_NEW_START_LIST, this);
    m_end_list.SubclassDlgItem(ROUTE_NEW_END_LIST, this);
    // Both ends start at the current position. The lists must be subclassed by now, because
    // FillPlaceLists and UpdateControls work through them.
    Check(StartGroup(), ROUTE_NEW_START_CURRENT);
    Check(EndGroup(), ROUTE_NEW_END_CURRENT);
    FillPlaceLists();
    UpdateControls();
    return TRUE;
}

void CRouteNewDlg::Check(const Group &g, int id) {
    // Relies on the three radio buttons of a group having consecutive ids. The id is also
    // remembered, so that a cancelled pick can restore it.
    for (int r = g.first_radio; r < g.first_radio + 3; ++r)
        CheckDlgButton(r, r == id ? BST_CHECKED : BST_UNCHECKED);
    *g.checked = id;
}

void CRouteNewDlg::FillPlaceLists() {
    m_start_list.ResetContent();
    m_end_list.ResetContent();
    const std::unique_ptr<WCHAR[]> current(cdp_glyphs_to_wide(txt_get(kTextCurrent)));
    for (CComboBox *list : {&m_start_list, &m_end_list}) {
        list->AddString(current.get());
        // Row 0 carries -1, which OnListChange cuts to 16 bits and so reads as 65535, the current
        // position.
        list->SetItemData(0, static_cast<DWORD_PTR>(-1));
    }
    int start_pos = 0, end_pos = 0;
    if (CDP_Searcher *recent = Recent()) {
        const std::uint32_t n = recent->GetResultCount();
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::string text = first_line(recent->GetRowText(i));
            recent->SelectResult(i);
            const std::uint16_t wpt = chosen_waypoint(*recent, i);
            const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide(text.c_str()));
            for (CComboBox *list : {&m_start_list, &m_end_list}) {
                const int at = list->AddString(wide.get());
                list->SetItemData(at, wpt);
            }
            // Result i sits in row i + 1, after the current position's row. This holds only while
            // AddString appends, so the lists must stay unsorted; TakeRecent relies on the same
            // order.
            const int pos = static_cast<int>(i) + 1;
            // A recent place whose waypoint could not be had also carries 65535. The second test
            // keeps such a row from being selected when the start is the current position.
            if (wpt == m_start && m_start != kRouteNewCurrent)
                start_pos = pos;
            if (wpt == m_end && m_end != kRouteNewCurrent)
                end_pos = pos;
        }
    }
    // A place picked on the map or with Find that the recently-found list does not hold (a
    // pick is not added to it) is listed after those, under its name.
    const auto add_picked = [](CComboBox &list, std::uint16_t wpt, int *pos) {
        // A position other than 0 means the loop above already found the place, so it is not
        // listed twice.
        if (wpt == kRouteNewCurrent || *pos != 0)
            return;
        char name[32] = {};
        // If the name cannot be read, no row is added and the list falls back to row 0, though the
        // stored index stays.
        if (dbm_wpt_get(10, wpt, name) != 1)
            return;
        // Ends the text even if the name fills all 32 bytes.
        name[sizeof name - 1] = 0;
        const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide(first_line(name).c_str()));
        *pos = list.AddString(wide.get());
        list.SetItemData(*pos, wpt);
    };
    add_picked(m_start_list, m_start, &start_pos);
    add_picked(m_end_list, m_end, &end_pos);
    m_start_list.SetCurSel(start_pos);
    m_end_list.SetCurSel(end_pos);
}

void CRouteNewDlg::UpdateControls() {
    // Read afresh on every call, because the preferences may have been changed from this dialog.
    const bool road = cdp_get_route_preference() != kRouteNewOffRoad;
    m_road_route = road ? 1 : 0;
    for (int id = ROUTE_NEW_START_CURRENT; id <= ROUTE_NEW_START_FIND; ++id)
        if (CWnd *c = GetDlgItem(id))
            c->EnableWindow(road);
    m_start_list.EnableWindow(road);
    if (!road) {
        // Off road, a route starts where the vehicle is.
        Check(StartGroup(), ROUTE_NEW_START_CURRENT);
        m_start_list.SetCurSel(0);
        // The earlier start is dropped, not kept aside: going back to a road preference enables
        // the controls again but leaves the start at the current position.
        m_start = kRouteNewCurrent;
    }
    // Each group's map and search buttons are reached as first + 1 and first + 2, so the ids must
    // stay in that order.
    for (int first : {ROUTE_NEW_START_CURRENT, ROUTE_NEW_END_CURRENT}) {
        cdp_set_window_text_id(::GetDlgItem(m_hWnd, first), kTextCurrent);
        cdp_set_window_text_id(::GetDlgItem(m_hWnd, first + 1), kTextUseMap);
        cdp_set_window_text_id(::GetDlgItem(m_hWnd, first + 2), kTextFind);
    }
    cdp_set_window_text_id(::GetDlgItem(m_hWnd, ROUTE_NEW_START_HEADING), kTextStart);
    cdp_set_window_text_id(::GetDlgItem(m_hWnd, ROUTE_NEW_END_HEADING), kTextEnd);
    cdp_set_window_text_id(::GetDlgItem(m_hWnd, ROUTE_NEW_PREF_HEADING), kTextPrefs);
    cdp_set_window_text_id(::GetDlgItem(m_hWnd, ROUTE_NEW_CREATE), kTextCreate);
    cdp_set_window_text_id(::GetDlgItem(m_hWnd, ROUTE_NEW_PREFERENCES), kTextEditPrefs);
}

void CRouteNewDlg::OnChoice(const Group &g, int id) {
    // The current position needs no picker: the index, the radio button and the list's row are set
    // together.
    if (id == g.first_radio) {
        *g.index = kRouteNewCurrent;
        Check(g, id);
        if (CComboBox *list = static_cast<CComboBox *>(GetDlgItem(g.list)))
            list->SetCurSel(0);
        UpdateControls();
        return;
    }
    std::uint16_t picked = kRouteNewCurrent;
    if (id == g.first_radio + 1) {
        picked = map_pick_place(this);
    } else {
        // The dialog is hidden only while the search runs and is shown again whatever comes back,
        // so cancelling returns the user here.
        ShowWindow(SW_HIDE);
        picked = find_pick_place(this);
        ShowWindow(SW_SHOW);
    }
    if (picked == kRouteNewCurrent) {
        // Cancelled: the choice stays what it was.
        Check(g, *g.checked);
    } else {
        *g.index = picked;
        Check(g, id);
        // The index must be stored before the refill, which finds or adds the picked place by it.
        // Both lists are rebuilt, and the other end gets its row back from its own index.
        FillPlaceLists();
    }
    UpdateControls();
}

void CRouteNewDlg::OnStartChoice(int id) {
    OnChoice(StartGroup(), id);
}

void CRouteNewDlg::OnEndChoice(int id) {
    OnChoice(EndGroup(), id);
}

void CRouteNewDlg::OnListChange(const Group &g) {
    CComboBox &list = g.list == ROUTE_NEW_START_LIST ? m_start_list : m_end_list;
    const int pos = list.GetCurSel();
    if (pos < 0)
        return;
    // Any listed place marks the search button, even one that was picked on the map, since the row
    // does not tell where it came from.
    Check(g, pos == 0 ? g.first_radio : g.first_radio + 2);
    *g.index = static_cast<std::uint16_t>(list.GetItemData(pos));
}

void CRouteNewDlg::OnStartListChange() {
    OnListChange(StartGroup());
}

void CRouteNewDlg::OnEndListChange() {
    OnListChange(EndGroup());
}

CDP_Searcher *CRouteNewDlg::Recent() {
    if (g_recent != nullptr)
        return g_recent;
    // Every call without a set source searches anew and replaces the previous searcher, so
    // pointers to the old one must not be kept.
    m_recent = std::make_unique<CDP_Searcher>();
    m_recent->SearchRecentlyFound();
    return m_recent.get();
}

void CRouteNewDlg::TakeRecent(int pos) {
    // Uses the searcher that filled the lists and does not call Recent, whose new search could put
    // other places behind the same rows.
    CDP_Searcher *source = g_recent != nullptr ? g_recent : m_recent.get();
    // Row 0 is the current position. With 5 results, rows 1 to 5 are recent places, and row 6, a
    // place added by its name, fails the test as 5 >= 5.
    if (pos <= 0 || source == nullptr ||
        static_cast<std::uint32_t>(pos - 1) >= source->GetResultCount())
        return;
    source->SelectResult(static_cast<std::uint32_t>(pos - 1));
    CDP_RecentlyFoundDatabase recent;
    recent.AddUserPoint(chosen_waypoint(*source, static_cast<std::uint32_t>(pos - 1)));
}

void CRouteNewDlg::OnCreateRoute() {
    // Two current positions are equal too, so past this test at most one end is the current
    // position.
    if (m_start == m_end) {
        route_new_message(this, kTextSame, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    TakeRecent(m_start_list.GetCurSel());
    TakeRecent(m_end_list.GetCurSel());
    if (m_end == kRouteNewCurrent) {
        // The route ends where the vehicle is now: a point is made there.
        utl_pos_rad here{};
        pvt_get_position(0, &here);
        utl_pos_sc at{};
        // The position is read in radians and converted to the units the user point is made with.
        utl_semi_to_rad(&at, &here, 0, UTL_TO_INTERNAL);
        mdb_obj_key key{};
        std::uint16_t local = kRouteNewCurrent;
        dbm_wpt_idx wpt = kRouteNewCurrent;
        std::uint8_t packed[16];
        bool made = mdb_usr_pt_make(at.lat, at.lon, txt_get(kTextEnd), &key, &local);
        // The point is made first, then its waypoint from the packed key. If either step fails,
        // the message appears and the dialog stays open with m_end unchanged.
        if (made) {
            mdb_obj_key_pack(key, packed);
            made = dbm_wpt_create(3, packed, &wpt) == 1;
        }
        if (!made) {
            route_new_message(this, kTextMemoryFull, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        // From here the end is a fixed waypoint, so the route does not follow the vehicle's later
        // movement.
        m_end = wpt;
    }
    EndDialog(IDOK);
}

void CRouteNewDlg::OnOK() {
    // The title bar's OK leaves without a route; having chosen places, the user is asked first.
    if (m_start != kRouteNewCurrent || m_end != kRouteNewCurrent) {
        if (route_new_message(this, kTextLeave, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    }
    EndDialog(IDCANCEL);
}

BOOL CRouteNewDlg::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    const int code = HIWORD(w);
    switch (id) {
    case ROUTE_NEW_CREATE:
        OnCreateRoute();
        return TRUE;
    case ROUTE_NEW_PREFERENCES:
        // SendMessage returns only when the parent has handled the command, so UpdateControls then
        // reads the preference as it was left.
        if (CWnd *parent = GetParent())
            parent->SendMessage(WM_COMMAND, kSetupRouting, 0);
        UpdateControls();
        return TRUE;
    case ROUTE_NEW_START_CURRENT:
    case ROUTE_NEW_START_MAP:
    case ROUTE_NEW_START_FIND:
        // Only a click counts. Check sets the buttons through CheckDlgButton, which sends no
        // click, so it does not start a pick.
        if (code == BN_CLICKED)
            OnStartChoice(id);
        return TRUE;
    case ROUTE_NEW_END_CURRENT:
    case ROUTE_NEW_END_MAP:
    case ROUTE_NEW_END_FIND:
        if (code == BN_CLICKED)
            OnEndChoice(id);
        return TRUE;
    case ROUTE_NEW_START_LIST:
        // SetCurSel does not send this notification, so refilling the lists does not come back
        // here; only the user's own choice does.
        if (code == CBN_SELCHANGE)
            OnStartListChange();
        return TRUE;
    case ROUTE_NEW_END_LIST:
        if (code == CBN_SELCHANGE)
            OnEndListChange();
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}
