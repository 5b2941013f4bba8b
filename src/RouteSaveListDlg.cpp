/*
 * Lists the saved routes, copies the active route into a new saved one, and activates, edits or
 * deletes the selected one. Each list row carries its route number as item data, and the commands
 * find their route through SelectedRoute, not through the row's position. After a change to the
 * store, Refresh(false) reads everything again, while Refresh(true) only brings the menu in line
 * with the selection. Making a route active ends the dialog with 1, whether it was done here or in
 * the details dialog.
 */
#include "RouteSaveListDlg.h"

#include "RouteSaveDtlsDlg.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"
#include "NAV/nav.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl.h"

#include "shell/aygshell.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint16_t kRouteSaveListCaption = 782;
// The route number under which the store holds the active route; the saved routes have numbers of
// their own from udb_srte_by_order.
constexpr std::uint8_t kActive = 50;
constexpr std::uint8_t kRouteSaveListKilometres = 9;
constexpr double kMetresPerMile = 1609.347;
constexpr int kRouteSaveListGap = 2;

// Used twice: to build the menu once, and in Refresh to renew each item's text and state by its
// command id.
constexpr RouteMenuItem kRouteSaveListMenu[] = {{ROUTE_CMD_ACTIVATE, 20},
                                                {ROUTE_CMD_EDIT, 164},
                                                {ROUTE_CMD_DELETE, 126},
                                                {0, 0},
                                                {ROUTE_CMD_DELETE_ALL, 128}};

CString route_save_list_text_of(std::uint16_t id) {
    const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide(txt_get(id)));
    return CString(wide.get());
}

CString wide_of(const std::string &s) {
    const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide(s.c_str()));
    return CString(wide.get());
}

// A failed conversion (null) gives an empty string, which OnSave treats as no name typed.
std::string narrow_of(const CString &s) {
    const std::unique_ptr<char[]> n(cdp_wide_to_ansi(s.GetString()));
    return n ? std::string(n.get()) : std::string();
}

} // namespace

void route_menu_build(CMenu &menu, std::span<const RouteMenuItem> items) {
    menu.CreatePopupMenu();
    for (const RouteMenuItem &item : items) {
        if (item.id == 0)
            menu.AppendMenu(MF_SEPARATOR);
        else
            menu.AppendMenu(MF_STRING, item.id, route_save_list_text_of(item.text).GetString());
    }
}

CRouteSaveListDlg::CRouteSaveListDlg(CWnd *parent)
    : CSTFullScreenDialogLite(ROUTE_SAVE_LIST_TEMPLATE, parent),
      m_list(ROUTE_SAVE_LIST, true, false, false) {
    SetFullScreen(1);
    SetFullScreenFlags(0, 0);
}

CRouteSaveListDlg::~CRouteSaveListDlg() = default;

// Only exactly one takes text 352; zero takes 353 like the larger numbers, so 0 starts with "00"
// and 1 with "01".
std::string CRouteSaveListDlg::FreeText(unsigned n) {
    char out[64];
    std::snprintf(out, sizeof out, "%02u %s", n, txt_get(n == 1 ? 352 : 353));
    return out;
}

// The stored distance is in metres: 12345 gives 12.3 in kilometres and 12345 / 1609.347 = 7.7 in
// miles.
std::string CRouteSaveListDlg::Distance(const udb_rte_rec &rec, bool kilometres) {
    char out[64];
    const double distance = kilometres ? rec.distance / 1000.0 : rec.distance / kMetresPerMile;
    std::snprintf(out, sizeof out, "%.1f %s", distance, txt_get(kilometres ? 227 : 266));
    return out;
}

// Parts that are zero are left out, except the minutes: 5400 seconds give 1 hour and 30 minutes,
// 1500 give 25 minutes alone, and 3600 give 1 hour and 0 minutes. A route without via points ends
// after the time.
std::string CRouteSaveListDlg::Summary(const udb_rte_rec &rec, bool kilometres) {
    char part[64];
    std::string out = Distance(rec, kilometres) + ", ";
    const auto time = static_cast<std::int32_t>(rec.time);
    const std::int32_t hours = time / 3600;
    const std::int32_t minutes = time % 3600 / 60;
    if (hours > 0) {
        std::snprintf(part, sizeof part, "%d %s ", static_cast<int>(hours), txt_get(218));
        out += part;
    }
    std::snprintf(part, sizeof part, "%d %s", static_cast<int>(minutes), txt_get(267));
    out += part;
    if (rec.count != 0) {
        std::snprintf(part, sizeof part, ", %d %s", static_cast<int>(rec.count),
                      txt_get(rec.count == 1 ? 450 : 451));
        out += part;
    }
    return out;
}

BOOL CRouteSaveListDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // The order matters: Refresh fills m_list and changes items of m_menu, so the list must be
    // attached and the menu built before it runs.
    m_list.SubclassDlgItem(ROUTE_SAVE_LIST, this);
    SendDlgItemMessage(ROUTE_SAVE_NAME, EM_LIMITTEXT, UDB_RTE_NAME_LEN, 0);
    route_menu_build(m_menu, kRouteSaveListMenu);
    Refresh(false);
    Layout();
    return TRUE;
}

// Updates the menu first and, unless menu_only is set, then reads the name, the free slots and the
// list from the store again. The full form drops the selection and replaces whatever was typed in
// the name field.
void CRouteSaveListDlg::Refresh(bool menu_only) {
    const bool selected = m_list.GetSafeHwnd() != nullptr && m_list.GetCurSel() >= 0;
    for (const RouteMenuItem &item : kRouteSaveListMenu) {
        if (item.id == 0)
            continue;
        // ModifyMenu replaces the item's state along with its text, so the item is enabled or
        // greyed after it.
        m_menu.ModifyMenu(item.id, MF_BYCOMMAND | MF_STRING, item.id,
                          route_save_list_text_of(item.text).GetString());
        // Delete All needs any saved route at all; the other commands need a selected one.
        const bool on = item.id == ROUTE_CMD_DELETE_ALL ? udb_srte_count() != 0 : selected;
        m_menu.EnableMenuItem(item.id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    }
    if (menu_only)
        return;
    std::uint16_t points = 0;
    char name[UDB_RTE_NAME_LEN + 1] = {};
    // With fewer than two points the name stays empty, and so does the name field.
    if (udb_rte_get(87, kActive, &points) == UDB_OK && points > 1)
        udb_rte_get(85, kActive, name);
    m_name = wide_of(name);
    m_free = wide_of(FreeText(udb_srte_free()));
    m_list.ResetContent();
    const std::uint8_t count = udb_srte_count();
    for (std::uint8_t n = 0; n < count; ++n) {
        const std::uint8_t route = udb_srte_by_order(n);
        char row[UDB_RTE_NAME_LEN + 1] = {};
        // A route whose name can't be read still gets a row, with empty text, so it can be
        // selected and deleted.
        if (udb_rte_get(85, route, row) != UDB_OK)
            row[0] = 0;
        const int at = m_list.AddString(wide_of(row).GetString());
        // Ties the row to its route number, which differs from the position n; SelectedRoute reads
        // it back.
        m_list.SetItemData(at, route);
    }
    // Refilling the list removed the selection, so the old summary no longer belongs to any row.
    m_summary.Empty();
    if (CWnd *c = GetDlgItem(ROUTE_SAVE_CURRENT_LABEL))
        c->SetWindowText(route_save_list_text_of(115));
    if (CWnd *c = GetDlgItem(ROUTE_SAVE_BUTTON))
        c->SetWindowText(route_save_list_text_of(348));
    SetDlgItemText(ROUTE_SAVE_NAME, m_name);
    SetDlgItemText(ROUTE_SAVE_FREE, m_free);
    SetDlgItemText(ROUTE_SAVE_SUMMARY, m_summary);
    // The menu states set at the top still reflect the selection from before the list was emptied;
    // this second pass greys the commands that need one.
    Refresh(true);
}

// GetCurSel is negative without a selection, which becomes UDB_RTE_NONE; callers test for that
// before they use the number.
std::uint8_t CRouteSaveListDlg::SelectedRoute() const {
    const int sel = m_list.GetCurSel();
    return sel < 0 ? UDB_RTE_NONE : static_cast<std::uint8_t>(m_list.GetItemData(sel));
}

int CRouteSaveListDlg::Ask(std::uint16_t text) {
    return cdp_do_message_box(this, text, kRouteSaveListCaption, MB_YESNO | MB_ICONQUESTION, 0, 28,
                              1);
}

void CRouteSaveListDlg::Message(std::uint16_t text) {
    cdp_do_message_box(this, text, kRouteSaveListCaption, MB_OK | MB_ICONEXCLAMATION, 0, 28, 1);
}

// Works in two steps: the active route is copied to a new saved route first, and only then is the
// typed name given to the copy and to the active route. A failed copy leaves the dialog as it was,
// with the typed name still in the field.
void CRouteSaveListDlg::OnSave() {
    CString typed;
    GetDlgItemText(ROUTE_SAVE_NAME, typed);
    std::string name = narrow_of(typed);
    if (name.size() > UDB_RTE_NAME_LEN)
        name.resize(UDB_RTE_NAME_LEN);
    // The store would copy an empty active route as a route of its own: with no route there is
    // nothing to save.
    std::uint16_t points = 0;
    const bool active = udb_rte_get(87, kActive, &points) == UDB_OK && points != 0;
    std::uint8_t saved = UDB_RTE_NONE;
    switch (active ? udb_rte_copy_to_srte(kActive, &saved) : 0) {
    case UDB_OK:
        break;
    case UDB_RTE_NO_SLOT:
        Message(328);
        return;
    case UDB_RTE_DUP_NAME:
        Message(1316);
        return;
    default:
        // No active route to copy, or a store that refuses the write.
        Message(350);
        return;
    }
    // The copy's name is read back to see whether a rename is needed; an empty typed name keeps
    // the one the copy already has.
    char stored[UDB_RTE_NAME_LEN + 1] = {};
    udb_rte_get(85, saved, stored);
    if (!name.empty() && name != stored) {
        // The new saved route takes the name first: when another saved route has it, the copy
        // goes again and the active route keeps its name.
        char buffer[UDB_RTE_NAME_LEN + 1] = {};
        // The buffer starts zeroed and the name was cut to UDB_RTE_NAME_LEN, so at least one zero
        // byte remains as the terminator.
        std::memcpy(buffer, name.data(), name.size());
        const std::uint8_t renamed = udb_rte_put(66, saved, buffer);
        if (renamed != UDB_OK) {
            udb_rte_delete(saved);
            Message(renamed == UDB_RTE_DUP_NAME ? 1316 : 350);
            // The name field goes back to the active route's own name, in place of the refused
            // one.
            Refresh(false);
            return;
        }
        udb_rte_put(66, kActive, buffer);
    }
    Refresh(false);
}

// The summary is emptied first, so it stays blank when nothing is selected or the record can't be
// read.
void CRouteSaveListDlg::OnSelChange() {
    m_summary.Empty();
    const std::uint8_t route = SelectedRoute();
    auto rec = std::make_unique<udb_rte_rec>();
    if (route != UDB_RTE_NONE && udb_rte_get(82, route, rec.get()) == UDB_OK)
        m_summary = wide_of(Summary(*rec, sys_set_get().cnvt[2] == kRouteSaveListKilometres));
    SetDlgItemText(ROUTE_SAVE_SUMMARY, m_summary);
    Refresh(true);
}

BOOL CRouteSaveListDlg::OnCommand(WPARAM w, LPARAM l) {
    const UINT id = LOWORD(w);
    // Taken once before any question is asked, so the route that is confirmed is the one acted on.
    const std::uint8_t route = SelectedRoute();
    switch (id) {
    case ROUTE_SAVE_BUTTON:
        OnSave();
        return TRUE;
    case ROUTE_SAVE_LIST:
        if (HIWORD(w) == LBN_SELCHANGE)
            OnSelChange();
        return TRUE;
    case ROUTE_CMD_ACTIVATE:
        if (route != UDB_RTE_NONE && Ask(35) == IDYES) {
            nav_road_set_route_sel(route);
            EndDialog(1);
        }
        return TRUE;
    case ROUTE_CMD_EDIT:
        if (route != UDB_RTE_NONE) {
            CRouteSaveDtlsDlg details(this);
            // Any other result refills the list, even after a cancel, since the name may have
            // changed or the route may be gone.
            if (details.Edit(route) == ROUTE_DTLS_ACTIVATED)
                EndDialog(1);
            else
                Refresh(false);
        }
        return TRUE;
    case ROUTE_CMD_DELETE:
        if (route != UDB_RTE_NONE && Ask(43) == IDYES) {
            udb_rte_delete(route);
            Refresh(false);
        }
        return TRUE;
    case ROUTE_CMD_DELETE_ALL:
        if (Ask(42) == IDYES) {
            udb_srte_delete_all();
            Refresh(false);
        }
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}

BOOL CRouteSaveListDlg::OnNotify(WPARAM w, LPARAM l, LRESULT *result) {
    const auto *hdr = reinterpret_cast<const NMHDR *>(l);
    if (hdr != nullptr && hdr->idFrom == ROUTE_SAVE_LIST && hdr->code == GN_CONTEXTMENU) {
        const auto *info = reinterpret_cast<const NMRGINFO *>(l);
        // The items are set for the current selection just before the menu opens. The chosen
        // command then arrives in OnCommand, since this window owns the menu.
        Refresh(true);
        ::TrackPopupMenuEx(m_menu.GetSafeHmenu(), TPM_LEFTALIGN, info->ptAction.x, info->ptAction.y,
                           m_hWnd, nullptr);
        *result = 0;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnNotify(w, l, result);
}

// Keeps the summary's height and moves it to the bottom, then stretches the list between the
// free-slots label and the summary. With an area bottom of 300 and a summary 17 high, the summary
// spans 281 to 298 and the list ends at 279; left and right edges stay as they are.
void CRouteSaveListDlg::Layout() {
    RECT area{};
    GetLayoutRect(&area);
    if (area.right <= area.left || area.bottom <= area.top)
        return;
    // Remembered for OnSize, even when the controls turn out not to exist yet; the call in
    // OnInitDialog then places them regardless of the stored size.
    m_width = area.right - area.left;
    m_height = area.bottom - area.top;
    CWnd *summary = GetDlgItem(ROUTE_SAVE_SUMMARY);
    CWnd *free = GetDlgItem(ROUTE_SAVE_FREE);
    if (summary == nullptr || free == nullptr || m_list.GetSafeHwnd() == nullptr)
        return;
    RECT s{}, f{}, list{};
    summary->GetWindowRect(&s);
    free->GetWindowRect(&f);
    m_list.GetWindowRect(&list);
    // GetWindowRect gives screen coordinates, but MoveWindow expects those of the parent's client
    // area.
    for (RECT *r : {&s, &f, &list})
        ScreenToClient(r);
    const int h = s.bottom - s.top;
    s.bottom = area.bottom - kRouteSaveListGap;
    s.top = s.bottom - h;
    summary->MoveWindow(&s);
    list.top = f.bottom + kRouteSaveListGap;
    list.bottom = s.top - kRouteSaveListGap;
    m_list.MoveWindow(&list);
}

void CRouteSaveListDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    RECT area{};
    GetLayoutRect(&area);
    // Compares the usable area with the one last laid out, so a size message that leaves it
    // unchanged moves nothing.
    if (area.right - area.left != m_width || area.bottom - area.top != m_height)
        Layout();
}
