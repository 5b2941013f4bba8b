/*
 * Runs a second search for the objects that the selected row of another searcher stands for, shows
 * them in a list and carries out commands on the one chosen there. The constructor starts the
 * search, and OnInitDialog then connects the list control to m_searcher and builds the menus. Menu
 * items, bar buttons and the list's context menu all arrive in OnCommand as the same command
 * numbers. The handlers read the choice through Selected, and the code given to EndDialog tells
 * the caller how the screen was left.
 */
#include "FindDuplicatesDlg.h"

#include "FeatureScreenBar.h"
#include "FindFeatureInfoDlg.h"
#include "InfoScreens.h"
#include "WaypointDlg.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_Settings.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const char kFindDuplicatesFile[] = "FindDuplicatesDlg.cpp";

constexpr txt_id kFindDuplicatesTxtMenu = 264;
constexpr txt_id kFindDuplicatesTxtDetails = 135;
constexpr txt_id kFindDuplicatesTxtRoute = 336;
constexpr txt_id kFindDuplicatesTxtSelect = 360;
constexpr txt_id kFindDuplicatesTxtFindNear = 192;
constexpr txt_id kFindDuplicatesTxtSaveWaypoint = 347;
constexpr txt_id kFindDuplicatesTxtAddContact = 23;
constexpr std::uint8_t kFindDuplicatesModeSelectedFeature = 6;
constexpr INT_PTR kFindDuplicatesWaypointShowOnMap = 32872;
constexpr int kFindDuplicatesMargin = 2;

} // namespace

CFindDuplicatesDlg::CFindDuplicatesDlg(CDP_Searcher *source, const CDP_SearchMaps &maps,
                                       std::uint8_t picker, CWnd *parent)
    : CSTFullScreenDialogLite(FIND_DUPLICATES_TEMPLATE, parent), m_picker(picker),
      m_list(0x202, FEATURE_COLOURS, 1) {
    m_list.AddColumn(CDP_LIST_TEXT, false);
    m_list.AddColumn(CDP_LIST_FOUND_ITEM, false);
    // The source must exist and have a selected row whose key names a map; anything else counts as
    // a programming error.
    find_selection_rec rec;
    if (!source || !source->GetResult(&rec) || rec.key.map_key == 0)
        tsk_assert_fail(kFindDuplicatesFile, __LINE__);
    CDP_MapFeature feature;
    CDP_MapFeature::Init(&feature, &rec.key, 4);
    // In window text that handles prefixes, a single ampersand underlines the next character
    // instead of being shown, so the name gets its ampersands doubled before it becomes the title.
    m_title = find_doubled_ampersands(feature_wide(CDP_MapFeature::GetName(&feature)));
    const std::uint32_t objects = source->GetSelectedItemCount();
    if (objects < 2)
        tsk_assert_fail(kFindDuplicatesFile, __LINE__);
    // The number of objects is capped: a row standing for 200 objects asks for 150, one standing
    // for 2 asks for 2. A count below 2 has already failed the check above.
    m_searcher.SearchDuplicates(maps, std::min(objects, FIND_DUPLICATES_MAX),
                                source->GetSelectedRowCopy(), source->GetWidth());
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
}

CFindDuplicatesDlg::~CFindDuplicatesDlg() {
    // m_searcher is declared after m_list and is therefore destroyed first. Without this call the
    // list would outlive the searcher it was given.
    m_list.SetSearcher(nullptr, CDP_LIST_REFRESH);
    if (m_menu)
        ::DestroyMenu(m_menu);
}

BOOL CFindDuplicatesDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    if (CWnd *title = GetDlgItem(FIND_DUPLICATES_TITLE))
        title->SetWindowText(m_title.c_str());
    else
        tsk_assert_fail(kFindDuplicatesFile, __LINE__);
    if (!m_list.SubclassDlgItem(FIND_DUPLICATES_LIST, this))
        tsk_assert_fail(kFindDuplicatesFile, __LINE__);
    // The control must be subclassed before this, so that the list has its window when it gets the
    // searcher.
    m_list.SetSearcher(&m_searcher, 7);
    if (!info_empty_command_bar(m_hWnd))
        tsk_assert_fail(kFindDuplicatesFile, __LINE__);
    const HWND bar = CommandBarWindow();
    m_menu = ::CreatePopupMenu();
    if (!bar || !m_menu)
        tsk_assert_fail(kFindDuplicatesFile, __LINE__);
    feature_menu_item(m_menu, FIND_CMD_DETAILS, kFindDuplicatesTxtDetails, true);
    // With a picker the popup leaves the route entry out, but the second bar button still sends
    // FIND_CMD_ROUTE, labelled as a selection.
    if (!m_picker)
        feature_menu_item(m_menu, FIND_CMD_ROUTE, kFindDuplicatesTxtRoute, true);
    feature_menu_item(m_menu, FIND_CMD_FIND_NEAR, kFindDuplicatesTxtFindNear, true);
    feature_menu_item(m_menu, FIND_CMD_SAVE_WAYPOINT, kFindDuplicatesTxtSaveWaypoint, true);
    // The contact entry is enabled only while a hook is installed; OnListContextMenu applies the
    // same test.
    feature_menu_item(m_menu, FIND_CMD_ADD_CONTACT, kFindDuplicatesTxtAddContact,
                      find_add_to_contacts_hook != nullptr);
    feature_bar_menu(bar, 0, kFindDuplicatesTxtMenu, m_menu);
    feature_bar_button(bar, 1, FIND_CMD_DETAILS, kFindDuplicatesTxtDetails, true);
    feature_bar_button(bar, 2, FIND_CMD_ROUTE,
                       m_picker ? kFindDuplicatesTxtSelect : kFindDuplicatesTxtRoute, true);
    // Drops the remembered rectangle so that the call to OnSize below lays the controls out even
    // if a size message during the setup has already done so for the same area.
    m_laid_out.forget();
    RECT area;
    GetLayoutRect(&area);
    OnSize(0, area.right - area.left, area.bottom - area.top);
    return TRUE;
}

// Works from the layout rectangle and not from cx and cy, which is why WindowProc can pass zeros.
// It gives up before asking m_laid_out while the list has no window, so an early size message does
// not count as laid out.
void CFindDuplicatesDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    RECT area;
    GetLayoutRect(&area);
    const int width = area.right - area.left, height = area.bottom - area.top;
    CWnd *title = GetDlgItem(FIND_DUPLICATES_TITLE);
    if (width <= 0 || height <= 0 || !title || !m_list.GetSafeHwnd())
        return;
    if (!m_laid_out.changed(area))
        return;
    CRect t;
    title->GetWindowRect(&t);
    const int left = area.left + kFindDuplicatesMargin, right = area.right - kFindDuplicatesMargin;
    title->MoveWindow(left, area.top + kFindDuplicatesMargin, right - left, t.Height());
    // With an area from (0, 26) to (240, 294) and a title 16 high, the title sits at y 28 and the
    // list starts at 26 + 2 + 16 + 3 = 47, with a height of 294 - 2 - 47 = 245. The height is held
    // at 0 or more for when little room is left.
    const int top = area.top + kFindDuplicatesMargin + t.Height() + 3;
    m_list.MoveWindow(left, top, right - left,
                      std::max(0, int(area.bottom) - kFindDuplicatesMargin - top));
}

LRESULT CFindDuplicatesDlg::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    const LRESULT r = CSTFullScreenDialogLite::WindowProc(msg, w, l);
    // The input panel moves the layout rectangle without resizing the screen.
    if (msg == WM_SETTINGCHANGE && m_hWnd)
        OnSize(0, 0, 0);
    return r;
}

void CFindDuplicatesDlg::OnPaint() {
    // Constructed before the early return because it validates the update region; otherwise
    // Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    if (!m_list.GetSafeHwnd())
        return;
    CRect r;
    m_list.GetWindowRect(&r);
    ScreenToClient(&r);
    // Grows the frame by one pixel up and down, so its horizontal lines fall just outside the
    // list: a list from y 47 to 292 gets a frame from 46 to 293.
    r.InflateRect(0, 1);
    CBrush black(RGB(0, 0, 0));
    dc.FrameRect(&r, &black);
}

BOOL CFindDuplicatesDlg::PreTranslateMessage(MSG *msg) {
    const bool key = msg->message == WM_KEYDOWN || msg->message == WM_KEYUP;
    // Both the press and the release of Up and Down are swallowed, so the focused control sees
    // neither; the list scrolls on the press alone.
    if (key && (msg->wParam == VK_UP || msg->wParam == VK_DOWN)) {
        if (msg->message == WM_KEYDOWN)
            m_list.ScrollBy(msg->wParam == VK_UP ? -1 : 1, true);
        return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

std::uint16_t CFindDuplicatesDlg::GetChosen() {
    return m_searcher.HasSelection() ? m_searcher.GetSelectedWaypoint() : 0xFFFF;
}

// The record may be used only after a true answer; the handlers return early otherwise.
bool CFindDuplicatesDlg::Selected(find_selection_rec *rec) {
    return m_searcher.HasSelection() && m_searcher.GetResult(rec);
}

void CFindDuplicatesDlg::OnRouteOrSelect() {
    find_selection_rec rec;
    if (!Selected(&rec))
        return;
    // With a picker no guidance starts here: the screen closes with the same code, and the caller
    // can read the choice from GetChosen.
    if (!m_picker)
        m_searcher.GoToSelected();
    EndDialog(FIND_CMD_ROUTE);
}

void CFindDuplicatesDlg::OnDetails() {
    find_selection_rec rec;
    if (!Selected(&rec))
        return;
    m_searcher.AddSelectedToRecent();
    if (rec.key.map_key == 0)
        tsk_assert_fail(kFindDuplicatesFile, __LINE__);
    utl_pos_sc pos{};
    m_searcher.GetSelectedPosition(&pos);
    // A true answer from the details screen is handled like the route command, which also closes
    // this screen.
    if (find_open_details(rec, pos, m_picker, this))
        OnRouteOrSelect();
}

void CFindDuplicatesDlg::OnFindNearSelected() {
    find_selection_rec rec;
    if (!Selected(&rec)) {
        find_nothing_selected(this);
        return;
    }
    cdp_find_set_selected_feature(m_searcher.GetSelectedWaypoint());
    // If the mode cannot be used with the current category, the screen stays open.
    if (cdp_find_near_mode_usable(cdp_get_find_category(), kFindDuplicatesModeSelectedFeature))
        EndDialog(FIND_CMD_FIND_NEAR);
}

void CFindDuplicatesDlg::OnSaveAsWaypoint() {
    find_selection_rec rec;
    if (!Selected(&rec))
        return;
    utl_pos_sc pos{};
    m_searcher.GetSelectedPosition(&pos);
    std::unique_ptr<CWaypointDlg> dlg;
    if (rec.key.map_key != 0) {
        // A map object becomes a waypoint of the found place, with the place's own symbol.
        CDP_MapFeature place;
        CDP_MapFeature::Init(&place, &rec.key, CDP_MapFeature::kKeyOnly);
        dlg = std::make_unique<CWaypointDlg>(this, place, true);
    } else {
        // An object without a map key is saved by name and position; when the record carries no
        // name, the text of the selected row stands in.
        const std::string name =
            rec.name.empty() ? std::string(m_searcher.GetRowText(find_selected_row(m_searcher)))
                             : rec.name;
        dlg = std::make_unique<CWaypointDlg>(this, name.c_str(), pos, true);
    }
    const INT_PTR r = dlg->DoModal();
    // The waypoint screen started guidance itself: the find screens go.
    if (dlg->Routed()) {
        EndDialog(FIND_CMD_ROUTE);
    } else if (r == kFindDuplicatesWaypointShowOnMap) {
        // Any result other than these two leaves this screen open with its list.
        find_show_on_map(rec, pos);
        EndDialog(FIND_END_SHOWN);
    }
}

void CFindDuplicatesDlg::OnAddToContacts() {
    find_selection_rec rec;
    if (!Selected(&rec) || !find_add_to_contacts(rec, this))
        return;
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
}

void CFindDuplicatesDlg::OnListContextMenu() {
    if (!m_searcher.HasSelection())
        return;
    std::vector<FindMenuItem> items = {{FIND_CMD_DETAILS, kFindDuplicatesTxtDetails, true}};
    if (!m_picker)
        items.push_back({FIND_CMD_ROUTE, kFindDuplicatesTxtRoute, true});
    items.push_back({FIND_CMD_FIND_NEAR, kFindDuplicatesTxtFindNear, true});
    items.push_back({FIND_CMD_SAVE_WAYPOINT, kFindDuplicatesTxtSaveWaypoint, true});
    items.push_back(
        {FIND_CMD_ADD_CONTACT, kFindDuplicatesTxtAddContact, find_add_to_contacts_hook != nullptr});
    // Posted and not called directly, so the command runs after the list's notification has
    // returned, even if it opens another screen or ends this one. An id of 0 posts nothing.
    if (const UINT id = find_track_menu(this, items))
        PostMessage(WM_COMMAND, id, 0);
}

BOOL CFindDuplicatesDlg::OnCommand(WPARAM w, LPARAM l) {
    switch (LOWORD(w)) {
    case FIND_CMD_DETAILS:
        OnDetails();
        return TRUE;
    case FIND_CMD_ROUTE:
        OnRouteOrSelect();
        return TRUE;
    case FIND_CMD_FIND_NEAR:
        OnFindNearSelected();
        return TRUE;
    case FIND_CMD_SAVE_WAYPOINT:
        OnSaveAsWaypoint();
        return TRUE;
    case FIND_CMD_ADD_CONTACT:
        OnAddToContacts();
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}

BOOL CFindDuplicatesDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == WM_NOTIFY) {
        const auto *hdr = reinterpret_cast<const NMHDR *>(l);
        if (hdr && hdr->idFrom == FIND_DUPLICATES_LIST && hdr->code == GN_CONTEXTMENU) {
            OnListContextMenu();
            *result = 0;
            return TRUE;
        }
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}
