/*
 * Runs the details screen in two ways. Without end points Start builds the stored stretch at once;
 * with them it waits for a timer, posts a background calculation and lets Notify hand the final
 * status to Calculated, which stores the avoidance and fills the screen. m_built tells that there
 * is a stored entry to show and edit, and m_calculating, kept in step with the global flag, that a
 * calculation still has to be cancelled on leaving.
 */
#include "RouteAvoidDtlsDlg.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"
#include "NAV/nav.h"
#include "UDB/udb_avoid.h"

#include <cstring>

namespace {

bool g_avoid_calc_active = false;

constexpr std::uint16_t kRouteAvoidDtlsCaption = 782;
constexpr std::uint32_t kAlertMs = 10000;
constexpr std::uint16_t kTextNotSaved = 111;
constexpr std::uint16_t kTextInvalid = 226;
constexpr std::uint16_t kTextTruncated = 68;
// Calculation statuses 1 to 4.
constexpr std::uint16_t kCalcErrors[] = {1306, 1305, 1307, 1309};

} // namespace

bool route_avoid_calc_active() {
    return g_avoid_calc_active;
}

void route_avoid_calc_set(bool active) {
    g_avoid_calc_active = active;
}

// End points mark a new avoidance for the base class too. They are copied, so the caller's array
// need not outlive the constructor.
CRouteAvoidDtlsDlg::CRouteAvoidDtlsDlg(std::uint16_t index, CWnd *parent,
                                       const std::uint16_t *points, std::uint16_t count)
    : CAvoidDtlsDlg(parent, index, points != nullptr && count != 0) {
    if (points != nullptr)
        m_points.assign(points, points + count);
}

CRouteAvoidDtlsDlg::~CRouteAvoidDtlsDlg() {
    StopCalculation();
}

// A new avoidance leaves m_built at 0 here, so Read fails and OnOK acts as Cancel until the
// calculation has been stored.
bool CRouteAvoidDtlsDlg::Start() {
    if (m_points.empty()) {
        avoid_road_build(ROUTE_AVOID_ROUTE, m_index);
        EnableControls();
        m_built = 1;
        if (m_map != nullptr)
            m_map->SetOption(ROUTE_AVOID_ROUTE);
    } else {
        SetTimer(ROUTE_AVOID_CALC_TIMER, ROUTE_AVOID_CALC_DELAY_MS);
    }
    return true;
}

void CRouteAvoidDtlsDlg::OnTimer(UINT_PTR id) {
    if (id != ROUTE_AVOID_CALC_TIMER) {
        CAvoidDtlsDlg::OnTimer(id);
        return;
    }
    // A window timer repeats until killed, and the calculation must be posted once only.
    KillTimer(id);
    // Both flags are set before the post, so that they already stand when the end of the
    // calculation is reported.
    m_calculating = 1;
    route_avoid_calc_set(true);
    nav_bkgd_post_avoid(ROUTE_AVOID_ROUTE, m_points.data(),
                        static_cast<std::uint16_t>(m_points.size()));
}

void CRouteAvoidDtlsDlg::Notify(CDP_EventCode code, std::uintptr_t arg) {
    // An end that comes while this screen has no calculation under way belongs to another one and
    // goes to the base.
    if (code != CDP_EVT_CALC_DONE || !m_calculating) {
        CAvoidDtlsDlg::Notify(code, arg);
        return;
    }
    // A status no calculation ends with is passed over: the screen still waits for its own.
    const auto status = static_cast<std::uint8_t>(arg & 0xFF);
    // This also keeps the index into kCalcErrors within its four entries.
    if (status > 4)
        return;
    // The end of this screen's calculation: the map view answers the next one again.
    m_calculating = 0;
    route_avoid_calc_set(false);
    if (m_hWnd != nullptr)
        Calculated(status);
}

// Status 0 is success; 1 to 4 pick the message, status 1 the first. Every failure closes the
// screen as cancelled, with nothing stored.
void CRouteAvoidDtlsDlg::Calculated(std::uint8_t status) {
    if (status != 0) {
        Alert(kCalcErrors[status - 1]);
        Finish(IDCANCEL);
        return;
    }
    // The new avoidance goes to the end of the list.
    const std::uint16_t index = avoid_road_count();
    switch (avoid_road_add_rte(ROUTE_AVOID_ROUTE)) {
    case AVOID_OK:
        break;
    // A shortened stretch is still stored, so after the message the screen goes on as for a
    // success.
    case AVOID_CUT:
        Alert(kTextTruncated);
        break;
    case AVOID_BAD_ROUTE:
        Alert(kTextInvalid);
        Finish(IDCANCEL);
        return;
    default:
        // A full list or a store that refuses it: nothing was kept.
        Alert(kTextNotSaved);
        Finish(IDCANCEL);
        return;
    }
    // From here the index names the stored entry, which m_built = 1 then opens to Read and OnOK.
    m_index = index;
    if (m_map != nullptr)
        m_map->SetOption(ROUTE_AVOID_ROUTE);
    EnableControls();
    m_built = 1;
    UpdateControls();
    SetDate(m_expiry);
    LayoutMap();
    if (CWnd *name = GetDlgItem(AVOID_DTLS_NAME)) {
        // The name is selected whole, so that typing replaces it.
        name->SetFocus();
        name->SendMessage(EM_SETSEL, 0, -1);
    }
}

void CRouteAvoidDtlsDlg::Alert(std::uint16_t text) {
    cdp_message_box_id(text, kRouteAvoidDtlsCaption, MB_OK | MB_ICONEXCLAMATION, kAlertMs, 28,
                       true);
}

// May be called repeatedly: the first call clears the flag, so the cancel is sent once and never
// for a calculation this screen did not start.
void CRouteAvoidDtlsDlg::StopCalculation() {
    if (m_calculating) {
        m_calculating = 0;
        route_avoid_calc_set(false);
        nav_calc_cancel();
    }
}

void CRouteAvoidDtlsDlg::OnOK() {
    // Nothing is stored yet, so there is nothing to confirm and OK leaves as Cancel does.
    if (!m_built) {
        StopCalculation();
        Finish(IDCANCEL);
        return;
    }
    CAvoidDtlsDlg::OnOK();
}

void CRouteAvoidDtlsDlg::OnCancel() {
    StopCalculation();
    CAvoidDtlsDlg::OnCancel();
}

void CRouteAvoidDtlsDlg::OnDestroy() {
    // The timer goes first, or a pending one could still start a calculation for a screen that is
    // closing.
    KillTimer(ROUTE_AVOID_CALC_TIMER);
    StopCalculation();
    CAvoidDtlsDlg::OnDestroy();
}

// Copies the fields out of the store's record, so that `out` does not depend on the record staying
// in place.
bool CRouteAvoidDtlsDlg::Read(Record *out) {
    const avoid_road_rec *rec = nullptr;
    if (!m_built || avoid_road_get(m_index, &rec) != AVOID_OK || rec == nullptr)
        return false;
    // A stored name without its terminator ends at the field's end.
    out->name.assign(rec->name, strnlen(rec->name, sizeof rec->name));
    out->enabled = rec->enabled != 0;
    out->expiry = rec->expiry;
    return true;
}

std::uint8_t CRouteAvoidDtlsDlg::Rename(const char *name) {
    return avoid_road_rename(1, m_index, name);
}

std::uint8_t CRouteAvoidDtlsDlg::SetExpiry(utl_time expiry) {
    return avoid_road_set(m_index, expiry);
}

std::uint8_t CRouteAvoidDtlsDlg::Enable(bool on) {
    return avoid_road_enable(m_index, on ? 1 : 0);
}

void CRouteAvoidDtlsDlg::Delete() {
    avoid_road_delete(m_index);
}

// Before the stretch is built there is no route to show, so only the cursor is reset.
void CRouteAvoidDtlsDlg::ShowOnMap() {
    if (m_map == nullptr)
        return;
    if (m_built)
        m_map->ShowRoute(ROUTE_AVOID_ROUTE);
    else
        m_map->ResetCursor();
}
