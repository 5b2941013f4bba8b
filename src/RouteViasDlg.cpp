/*
 * Edits a route as rows of a list box, where each row's item data is its waypoint index, so the
 * list itself is the working copy. OnInitDialog fills it from the navigation operations, the
 * commands rearrange it and set m_changed, and OnDestroy reads it back through Rows and hands a
 * new point list to the go operation. The last row counts as the destination throughout, so
 * adding, ordering and closing all depend on row position.
 */
#include "RouteViasDlg.h"

#include "MapPicker.h"
#include "RouteSaveListDlg.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "NAV/nav.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl.h"

#include "shell/aygshell.h"

#include <cstring>
#include <memory>

namespace {

constexpr std::uint16_t kRouteViasCaption = 782;
// Means "no waypoint" in rows and picks; at the head of the list built in OnDestroy it stands for
// the vehicle.
constexpr std::uint16_t kRouteViasNone = 0xFFFF;
constexpr std::uint8_t kRouteViasPointKind = 1;
constexpr std::uint16_t kTextPoint = 303;
constexpr std::uint16_t kTextBestOrder = 1324;
// A point list: u8 kind, u8 route, u16 argument, u16 count, then the points.
constexpr std::size_t kListHead = 6;

constexpr RouteMenuItem kRouteViasMenu[] = {{ROUTE_VIAS_ADD_MAP, 25},
                                            {ROUTE_VIAS_ADD_FIND, 24},
                                            {ROUTE_VIAS_DELETE, 649},
                                            {0, 0},
                                            {ROUTE_VIAS_BEST_ORDER, 652}};

const CRouteViasDlg::RouteOps kNavigation = {nav_road_get_leg_vias, nav_go_wpt_list};
// Holds the pointer, not a copy, so a table given to SetRouteOps must outlive its use here.
const CRouteViasDlg::RouteOps *g_ops = &kNavigation;

CString route_vias_text_of(const char *text) {
    const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide(text));
    return CString(wide.get());
}

// Points of kind 1 are shown with a common text instead of their stored name.
CString row_text(std::uint16_t wpt) {
    std::uint8_t kind = 0;
    dbm_wpt_get(6, wpt, &kind);
    if (kind == kRouteViasPointKind)
        return route_vias_text_of(txt_get(kTextPoint));
    // Zeroed so that the row text is empty if no name is written.
    char name[27] = {};
    dbm_wpt_get(10, wpt, name);
    return route_vias_text_of(name);
}

} // namespace

void CRouteViasDlg::SetRouteOps(const RouteOps *ops) {
    g_ops = ops != nullptr ? ops : &kNavigation;
}

CRouteViasDlg::CRouteViasDlg(CWnd *parent)
    : CSTFullScreenDialogLite(ROUTE_VIAS_TEMPLATE, parent),
      m_list(ROUTE_VIAS_LIST, true, true, false) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
}

CRouteViasDlg::~CRouteViasDlg() = default;

BOOL CRouteViasDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // The list must be attached before the first AddRow, and its control exists only once the
    // dialog has been created.
    m_list.SubclassDlgItem(ROUTE_VIAS_LIST, this);
    route_menu_build(m_menu, kRouteViasMenu);
    // The points ahead but the first (the vehicle) and the last (the destination's place).
    tsk_mhndl block = g_ops->leg_vias();
    if (block != 0) {
        const auto *bytes = static_cast<const std::uint8_t *>(tsk_mem_lock(block));
        const std::uint32_t size = tsk_mem_get_size(block);
        std::uint16_t count = 0;
        if (bytes != nullptr && size >= kListHead) {
            std::memcpy(&count, bytes + 4, 2);
            // The stored count is limited to what the block can hold: with a size of 12, (12 - 6)
            // / 2 allows 3 points even if the count says 5.
            count =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(count, (size - kListHead) / 2));
            // With a count of 4 this takes points 1 and 2; a count of 2 or less gives no rows.
            for (std::uint16_t i = 1; i + 1 < count; ++i) {
                std::uint16_t wpt = kRouteViasNone;
                std::memcpy(&wpt, bytes + kListHead + 2 * i, 2);
                AddRow(m_list.GetCount(), wpt);
            }
        }
        tsk_mem_free(&block);
    }
    // The destination comes from navigation rather than from the block's last point, and is added
    // after the vias to keep it in the last row.
    const std::uint16_t dest = nav_get_dest_wpt_idx();
    if (dest != kRouteViasNone)
        AddRow(m_list.GetCount(), dest);
    // Filling the list is not an edit; without this reset OnDestroy could restart an untouched
    // route.
    m_changed = 0;
    UpdateMenu();
    return TRUE;
}

void CRouteViasDlg::AddRow(int at, std::uint16_t wpt) {
    const int row = m_list.InsertString(at, row_text(wpt).GetString());
    m_list.SetItemData(row, wpt);
}

std::vector<std::uint16_t> CRouteViasDlg::Rows() const {
    std::vector<std::uint16_t> rows;
    for (int i = 0; i < m_list.GetCount(); ++i)
        rows.push_back(static_cast<std::uint16_t>(m_list.GetItemData(i)));
    return rows;
}

void CRouteViasDlg::UpdateMenu() {
    // GetCurSel is negative without a selection. The last remaining row can't be deleted, so a
    // destination is left.
    const bool deletable = m_list.GetCurSel() >= 0 && m_list.GetCount() > 1;
    m_menu.EnableMenuItem(ROUTE_VIAS_DELETE, MF_BYCOMMAND | (deletable ? MF_ENABLED : MF_GRAYED));
}

void CRouteViasDlg::Move(int by) {
    const int from = m_list.GetCurSel();
    const int to = from + by;
    // The test of from is needed by itself: with no selection, from is -1 and a move down would
    // give a valid-looking to of 0.
    if (from < 0 || to < 0 || to >= m_list.GetCount()) {
        MessageBeep(MB_ICONEXCLAMATION);
        return;
    }
    const auto wpt = static_cast<std::uint16_t>(m_list.GetItemData(from));
    m_list.DeleteString(static_cast<UINT>(from));
    // The target index holds after the deletion in both directions: moving B down in A B C leaves
    // A C, and inserting at 2 gives A C B.
    AddRow(to, wpt);
    m_list.SetCurSel(to);
    m_changed = 1;
}

void CRouteViasDlg::Add(bool from_find) {
    std::uint16_t wpt = kRouteViasNone;
    if (from_find) {
        ShowWindow(SW_HIDE);
        wpt = find_pick_place(this);
        ShowWindow(SW_SHOW);
    } else {
        wpt = map_pick_place(this);
    }
    // A pick without a result leaves the list and m_changed alone. Otherwise, with 3 rows the new
    // one goes in at index 2 and the destination moves to 3; in an empty list the index is held at
    // 0.
    if (wpt == kRouteViasNone)
        return;
    // Before the destination.
    AddRow(std::max(0, m_list.GetCount() - 1), wpt);
    m_changed = 1;
    UpdateMenu();
}

void CRouteViasDlg::OnBestOrder() {
    const bool free_end = cdp_do_message_box(this, kTextBestOrder, kRouteViasCaption,
                                             MB_YESNO | MB_ICONQUESTION, 0, 28, 1) == IDYES;
    const int rows = m_list.GetCount();
    // A fixed last row needs two others before it for there to be a choice of order; with a free
    // end two rows are enough.
    if (rows < 2 || (!free_end && rows < 3)) {
        MessageBeep(MB_ICONEXCLAMATION);
        return;
    }
    std::vector<std::uint16_t> points;
    // The tour starts where the vehicle is, when a point can be made there; otherwise the rows
    // are ordered among themselves.
    mmp_pos_rec here{};
    dbm_wpt_idx start = kRouteViasNone;
    if (mmp_get_position(&here, false) != MMP_NO_FIX) {
        // The displayed position is used while on a road, the plain fix otherwise.
        utl_pos_sc at = here.on_road ? here.display : here.fix;
        if (dbm_wpt_create(1, &at, &start) == 1)
            points.push_back(start);
    }
    // Is 1 when the vehicle's point leads the vector and 0 when not, so the refill below can leave
    // that point out of the rows.
    const std::size_t first = points.size();
    for (const std::uint16_t wpt : Rows())
        points.push_back(wpt);
    // Reorders the vector in place. With a start point and 3 rows, a fixed end is index 3, the
    // destination.
    udb_tour_optimize(points.data(), static_cast<std::uint32_t>(points.size()), 0,
                      free_end ? UDB_TOUR_FREE_END : static_cast<std::uint32_t>(points.size() - 1));
    // Clearing also drops the selection, so UpdateMenu afterwards grays Delete.
    m_list.ResetContent();
    for (std::size_t i = first; i < points.size(); ++i)
        AddRow(m_list.GetCount(), points[i]);
    m_changed = 1;
    UpdateMenu();
}

BOOL CRouteViasDlg::OnCommand(WPARAM w, LPARAM l) {
    switch (LOWORD(w)) {
    case ROUTE_VIAS_UP:
        Move(-1);
        return TRUE;
    case ROUTE_VIAS_DOWN:
        Move(1);
        return TRUE;
    case ROUTE_VIAS_ADD_MAP:
        Add(false);
        return TRUE;
    case ROUTE_VIAS_ADD_FIND:
        Add(true);
        return TRUE;
    case ROUTE_VIAS_DELETE:
        // Repeats the conditions of UpdateMenu, so the command does nothing when they don't hold,
        // whatever state the menu item is in.
        if (m_list.GetCount() > 1 && m_list.GetCurSel() >= 0) {
            m_list.DeleteString(static_cast<UINT>(m_list.GetCurSel()));
            m_changed = 1;
            UpdateMenu();
        }
        return TRUE;
    case ROUTE_VIAS_BEST_ORDER:
        OnBestOrder();
        return TRUE;
    case ROUTE_VIAS_LIST:
        if (HIWORD(w) == LBN_SELCHANGE)
            UpdateMenu();
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}

BOOL CRouteViasDlg::OnNotify(WPARAM w, LPARAM l, LRESULT *result) {
    const auto *hdr = reinterpret_cast<const NMHDR *>(l);
    if (hdr != nullptr && hdr->idFrom == ROUTE_VIAS_LIST && hdr->code == GN_CONTEXTMENU) {
        const auto *info = reinterpret_cast<const NMRGINFO *>(l);
        // Refreshed just before the menu opens; the chosen item then comes back to this window as
        // a command for OnCommand.
        UpdateMenu();
        ::TrackPopupMenuEx(m_menu.GetSafeHmenu(), TPM_LEFTALIGN, info->ptAction.x, info->ptAction.y,
                           m_hWnd, nullptr);
        *result = 0;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnNotify(w, l, result);
}

BOOL CRouteViasDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // A drag deletes the row and inserts it again: every deletion is a change.
    if (msg == WM_DELETEITEM && w == ROUTE_VIAS_LIST)
        m_changed = 1;
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

void CRouteViasDlg::OnDestroy() {
    // The rows can still be read here because Windows sends WM_DESTROY to a parent before its
    // child windows are destroyed.
    if (m_changed && m_list.GetCount() > 0) {
        // From the vehicle through the rows; the last row is the destination.
        std::vector<std::uint16_t> points{kRouteViasNone};
        for (const std::uint16_t wpt : Rows())
            points.push_back(wpt);
        // Rows 12 and 40 give the points 0xFFFF, 12, 40, and go gets 40 as destination. A zero
        // handle leaves the current route as it is.
        const tsk_mhndl list = nav_make_list(0, nav_get_rte_idx(), 0, points.data(),
                                             static_cast<std::uint16_t>(points.size()));
        if (list != 0)
            g_ops->go(points.back(), list);
    }
    m_menu.DestroyMenu();
    CSTFullScreenDialogLite::OnDestroy();
}
