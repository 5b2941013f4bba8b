// The route actions of the user interface: going to a found place, restarting guidance to the
// destination, the pending route action and the Route Preference dialog.

#include "CDP/CDP_MapViewController.h"
#include "CDP/CDP_RoutePrefDlg.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "CDP/cdp_app.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "NAV/mmp_main.h"
#include "NAV/nav.h"
#include "TRK/trk.h"
#include "TXT/txt.h"
#include "VPM/vpm.h"

#include "ce/library.h"

#include <memory>

namespace {

// Carries out the screens' route actions by calling the engine through g_ops, a table that can be
// swapped, while settings and waypoint data are read directly. The dialog's answer travels through
// the settings: it stores the chosen preference, and the route code reads it back once the dialog
// has closed. A followed route's kind and destination go into g_pending when a new request starts,
// and are replayed and cleared later if nothing is followed by then.
constexpr std::uint16_t kNoWaypoint = 0xFFFF;
constexpr std::uint8_t kActiveRoute = 50;
constexpr std::uint8_t kOffRoad = 2;
constexpr std::uint8_t kCustom = 3;
constexpr std::uint8_t kKeyRequest = 7;

// The initializers match cdp_app_ops by position, so a new operation goes in at the same place in
// both. The lambdas capture nothing, which lets them convert to plain function pointers.
const cdp_app_ops kEngineOps = {
    &nav_road_check_vias,
    &cdp_arte_recalc,
    [](std::uint32_t code) { vpm_event(static_cast<vpm_evt_code>(code)); },
    &trk_is_logging,
    &trk_log_on,
    &trk_log_off,
    &trk_stop,
    &trk_init,
    &mmp_clear,
    [] {
        if (TCB *trk = trk_get_task())
            tsk_evnt_set(trk, 0x200);
    },
    &cdp_post_event_code,
    &nav_go_saved_rte,
    &nav_rte_go_via,
    &nav_road_set_route_sel,
    [](std::uint16_t wpt, bool keep_vias) { cdp_arte_go_wpt(wpt, 0, keep_vias); },
    &nav_go_wpt_list,
    [] {
        // Escape cancels the box, and with it the route it was asked for.
        CDP_RoutePrefDlg dialog(CWnd::FromHandle(cdp_get_main_wnd()));
        return dialog.DoModal() == IDOK;
    },
};

const cdp_app_ops *g_ops = &kEngineOps;

struct Pending {
    std::uint8_t kind = 0;
    std::uint16_t dest = kNoWaypoint;
};
Pending g_pending;

} // namespace

void cdp_app_set_ops(const cdp_app_ops *ops) {
    // Only the pointer is kept, so the caller's table has to outlive its use. Null selects
    // kEngineOps, so g_ops can be dereferenced without a check.
    g_ops = ops ? ops : &kEngineOps;
}

const cdp_app_ops &cdp_app_get_ops() {
    return *g_ops;
}

void cdp_go_to_found_item(std::uint16_t waypoint, bool add_to_recent, bool no_ask,
                          bool reset_pointer) {
    if (waypoint == kNoWaypoint)
        return;
    if (add_to_recent) {
        CDP_RecentlyFoundDatabase recent;
        const std::uint8_t kind = dbm_wpt_get_kind(waypoint);
        // Kind 0 is recorded as a user point and kinds 2 to 10 by their object key; kind 1 and
        // those above 10 are not recorded. This comes before the question, so the place stays in
        // the list even if the user then cancels.
        if (kind == 0) {
            recent.AddUserPoint(waypoint);
        } else if (kind >= 2 && kind <= 10) {
            mdb_obj_key key{};
            // A place without a valid object key is only not remembered; guidance still starts.
            if (dbm_wpt_get(kKeyRequest, waypoint, &key) == 1 && key.map_key != 0)
                recent.AddFeature(key);
        }
    }
    if (cdp_get_ask_route_preference() && !no_ask && !g_ops->ask_rte_pref())
        return;
    // The vias are asked for when the place is already the destination; a new destination starts
    // without them.
    g_ops->go_wpt(waypoint, waypoint == nav_get_dest_wpt_idx());
    if (reset_pointer)
        cdp_map_view_reset_cursor();
}

void cdp_app_go_dest() {
    const std::uint16_t dest = nav_get_dest_wpt_idx();
    // Off road, the detours are dropped and guidance starts through rte_go_via alone. Otherwise
    // the detours stay and the vias are fetched, to be handed to the restarted route.
    if (cdp_get_route_preference() == kOffRoad) {
        g_ops->recalc(true, nullptr);
        g_ops->rte_go_via(dest);
        return;
    }
    tsk_mhndl vias = 0;
    g_ops->recalc(false, &vias);
    if (vias != 0)
        if (auto *list = static_cast<std::uint8_t *>(tsk_mem_lock(vias))) {
            list[0] = 0;
            list[1] = kActiveRoute;
        }
    g_ops->go_wpt_list(dest, vias);
}

void cdp_app_save_rte_act() {
    const std::uint8_t kind = nav_get_rte_kind();
    // With nothing followed the earlier pending action stays, so a second request made before the
    // first has led to a route does not wipe out what was saved.
    if (kind == 0)
        return;
    g_pending.kind = kind;
    g_pending.dest = nav_get_dest_wpt();
}

void cdp_app_do_pend_rte_act() {
    if (nav_get_rte_kind() != 0 || g_pending.kind == 0)
        return;
    switch (g_pending.kind) {
    case 1:
        g_ops->go_saved_rte(kActiveRoute);
        g_ops->rte_go_via(g_pending.dest);
        break;
    case 2:
        g_ops->rte_go_via(g_pending.dest);
        break;
    case 3:
        g_ops->go_saved_rte(kActiveRoute);
        break;
    case 4:
        g_ops->road_set_route_sel(kActiveRoute);
        break;
    default:
        break;
    }
    // Cleared for an unknown kind too, so a saved action is replayed at most once.
    g_pending = Pending{};
}

void cdp_app_get_pend_rte_act(std::uint8_t *kind, std::uint16_t *dest) {
    *kind = g_pending.kind;
    *dest = g_pending.dest;
}

void cdp_app_clear_pend_rte_act() {
    g_pending = Pending{};
}

void cdp_app_ask_rte_pref() {
    g_ops->ask_rte_pref();
}

// ---------------------------------------------------------------------------------------------
// The dialog

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;

constexpr std::uint16_t kCaptionText = 330;
constexpr std::uint16_t kDontAskText = 154;
// Indexed by the preference value itself, 0 to 3, so the order is fixed and a new preference needs
// an entry here.
constexpr std::uint16_t kPrefTexts[] = {186, 371, 290, 116};

const DialogItem kItems[] = {
    {CDP_FIELD_WND_CLASS,
     u"",
     0,
     CDP_RoutePrefDlg::kListId,
     WS_CHILD | WS_VISIBLE,
     0,
     {2, 2, 118, 56}},
    {gwe::res::kButton,
     u"",
     0,
     CDP_RoutePrefDlg::kDontAskId,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     0,
     {2, 60, 118, 72}},
};
const DialogTemplate kTemplate = {
    186, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, {0, 0, 120, 74}, u"", nullptr, 0, kItems};

} // namespace

std::vector<std::uint8_t> cdp_route_pref_choices() {
    std::vector<std::uint8_t> out = {0, 1, kOffRoad};
    // Custom is offered when it is the current choice or when a road class has a preference other
    // than 0. With preference 1 and all classes at 0 the result is 0, 1, 2; one class at -20 adds
    // 3.
    bool custom = cdp_get_route_preference() == kCustom;
    for (std::uint8_t c = 0; c < CDP_ROAD_CLASSES && !custom; ++c)
        custom = cdp_get_road_preference(c) != 0;
    if (custom)
        out.push_back(kCustom);
    return out;
}

CDP_RoutePrefDlg::CDP_RoutePrefDlg(CWnd *parent) : m_list(4, 0x0E01, 1) {
    InitModalIndirect(&kTemplate, parent);
    m_bFullScreen = FALSE;
}

BOOL CDP_RoutePrefDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The shell's title-bar button.
    if (HMODULE shell = LoadLibraryW(u"aygshell.dll")) {
        // The entry's own type: a call through a pointer of another type is undefined.
        using ok_fn = BOOL (*)(HWND, DWORD);
        if (auto fn = reinterpret_cast<ok_fn>(GetProcAddressW(shell, MAKEINTRESOURCEW(69))))
            fn(m_hWnd, TRUE);
    }
    m_list.AddColumn(CDP_LIST_TEXT, false);
    m_list.SubclassDlgItem(kListId, this);
    cdp_set_window_text_id(m_hWnd, kCaptionText);
    cdp_set_window_text_id(::GetDlgItem(m_hWnd, kDontAskId), kDontAskText);
    std::int32_t current = -1;
    for (const std::uint8_t pref : cdp_route_pref_choices()) {
        const std::int32_t row = m_list.AddRow(txt_get(kPrefTexts[pref]), pref, false);
        if (pref == cdp_get_route_preference())
            current = row;
    }
    m_list.UpdateLayout();
    m_list.SelectRow(current, true);
    // The list posts its selection; by the time it would arrive the dialog is shown, and the
    // preselected row would close the dialog before the user saw it.
    MSG pending;
    while (
        ::PeekMessageW(&pending, m_hWnd, CDP_WM_LIST_SELECTED, CDP_WM_LIST_SELECTED, PM_REMOVE)) {
    }
    return TRUE;
}

void CDP_RoutePrefDlg::OnOK() {
    const std::int32_t row = m_list.GetSelectedRow();
    const std::uint32_t pref =
        row >= 0 ? m_list.GetRowData(static_cast<std::uint32_t>(row)) : CDP_LIST_NO_ITEM;
    // Without a selected row the setting stays as it is, but the dialog still ends with IDOK and
    // the route goes ahead.
    if (pref != CDP_LIST_NO_ITEM)
        cdp_set_route_preference(static_cast<std::uint8_t>(pref));
    CDialog::OnOK();
}

void CDP_RoutePrefDlg::OnDontAskAgain() {
    // Stored at the click, so Escape does not take it back. An automatic check box has already
    // changed its state when BN_CLICKED arrives, so the value read is the new one.
    const bool checked =
        ::SendMessageW(::GetDlgItem(m_hWnd, kDontAskId), BM_GETCHECK, 0, 0) == BST_CHECKED;
    cdp_set_ask_route_preference(!checked);
}

void CDP_RoutePrefDlg::OnListSelect() {
    // The first selection, made while the dialog is set up, does not close it.
    if (::IsWindowVisible(m_hWnd))
        OnOK();
}

BOOL CDP_RoutePrefDlg::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == CDP_WM_LIST_SELECTED) {
        OnListSelect();
        *result = 0;
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(w) == kDontAskId && HIWORD(w) == BN_CLICKED) {
        OnDontAskAgain();
        *result = 0;
        return TRUE;
    }
    return CDialog::OnWndMsg(msg, w, l, result);
}
