/*
 * Shows one saved route's name, distance, time and via count, and lets the user rename, activate
 * or delete it. Edit keeps the route number and runs the dialog; OnInitDialog then reads the
 * record and fills the fields. SaveName reads the record again before writing, so nothing but the
 * name and its auto_name mark changes. Each command that succeeds ends the dialog, and the result
 * tells the caller whether the route was made active.
 */
#include "RouteSaveDtlsDlg.h"

#include "InfoScreens.h"
#include "RouteSaveListDlg.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"
#include "NAV/nav.h"
#include "SYS/sys.h"
#include "UDB/udb.h"
#include "UTL/utl.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::uint16_t kRouteSaveDtlsCaption = 782;
constexpr std::uint8_t kRouteSaveDtlsKilometres = 9;

// The converted text is a new[] buffer that belongs to the caller, so it is freed once the control
// has been set.
void route_save_dtls_set_text(HWND dialog, int id, const char *text) {
    WCHAR *w = cdp_glyphs_to_wide(text);
    SetDlgItemTextW(dialog, id, w);
    delete[] w;
}

} // namespace

CRouteSaveDtlsDlg::CRouteSaveDtlsDlg(CWnd *parent)
    : CSTFullScreenDialogLite(ROUTE_DTLS_TEMPLATE, parent) {
    SetFullScreen(1);
    SetFullScreenFlags(0, 0);
}

// The menu is made in OnInitDialog, so the handle is still null when the dialog never ran.
CRouteSaveDtlsDlg::~CRouteSaveDtlsDlg() {
    if (m_menu != nullptr)
        DestroyMenu(m_menu);
}

// The route number must be set before DoModal, because OnInitDialog reads the record by it.
INT_PTR CRouteSaveDtlsDlg::Edit(std::uint8_t route) {
    m_route = route;
    return DoModal();
}

int CRouteSaveDtlsDlg::Say(std::uint16_t text, std::uint32_t style) {
    return cdp_do_message_box(this, text, kRouteSaveDtlsCaption, style, 0, 28, 1);
}

BOOL CRouteSaveDtlsDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    info_empty_command_bar(m_hWnd);
    m_menu = CreatePopupMenu();
    const std::pair<UINT, std::uint16_t> items[] = {
        {ROUTE_DTLS_ACTIVATE, 20}, {ROUTE_DTLS_SAVE, 348}, {ROUTE_DTLS_DELETE, 124}};
    for (const auto &[id, text] : items)
        cdp_append_menu_id(m_menu, id, text, MF_STRING);
    info_insert_menu_button(CommandBarWindow(), m_menu);
    // This limit counts wide characters; SaveName cuts the name again after conversion, when its
    // length in bytes is known.
    SendDlgItemMessage(ROUTE_DTLS_NAME, EM_LIMITTEXT, UDB_RTE_NAME_LEN, 0);

    auto rec = std::make_unique<udb_rte_rec>();
    // Without a record there is nothing to show: the dialog ends with IDCANCEL before any field is
    // filled.
    if (udb_rte_get(82, m_route, rec.get()) != UDB_OK) {
        Say(110, MB_OK);
        EndDialog(IDCANCEL);
        return TRUE;
    }
    // A stored name without its terminator ends at the field's end.
    rec->name[UDB_RTE_NAME_LEN] = '\0';
    const bool km = sys_set_get().cnvt[2] == kRouteSaveDtlsKilometres;
    route_save_dtls_set_text(m_hWnd, ROUTE_DTLS_DISTANCE,
                             CRouteSaveListDlg::Distance(*rec, km).c_str());
    // The time is in seconds and the remainder below a minute is dropped: 5430 gives 1 hour and
    // 1830 / 60 = 30 minutes, shown as 01:30.
    const auto time = static_cast<std::int32_t>(rec->time);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(time / 3600),
                  static_cast<int>(time % 3600 / 60));
    route_save_dtls_set_text(m_hWnd, ROUTE_DTLS_TIME, text);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(rec->count));
    route_save_dtls_set_text(m_hWnd, ROUTE_DTLS_VIAS, text);
    route_save_dtls_set_text(m_hWnd, ROUTE_DTLS_NAME, rec->name);
    const std::pair<int, std::uint16_t> labels[] = {{ROUTE_DTLS_NAME_LABEL, 329},
                                                    {ROUTE_DTLS_DISTANCE_LABEL, 180},
                                                    {ROUTE_DTLS_TIME_LABEL, 181},
                                                    {ROUTE_DTLS_VIAS_LABEL, 452}};
    for (const auto &[id, label] : labels)
        if (CWnd *c = GetDlgItem(id))
            cdp_set_window_text_id(c->m_hWnd, label);
    return TRUE;
}

// True means that the dialog may close, which includes a name left as it was; false follows a
// message and leaves the typed text for another try.
bool CRouteSaveDtlsDlg::SaveName() {
    CString typed;
    GetDlgItemText(ROUTE_DTLS_NAME, typed);
    const std::unique_ptr<char[]> narrow(cdp_wide_to_ansi(typed.GetString()));
    std::string name = narrow ? narrow.get() : "";
    if (name.size() > UDB_RTE_NAME_LEN)
        name.resize(UDB_RTE_NAME_LEN);
    auto rec = std::make_unique<udb_rte_rec>();
    if (udb_rte_get(82, m_route, rec.get()) != UDB_OK) {
        Say(350, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    rec->name[UDB_RTE_NAME_LEN] = '\0';
    // An unchanged name is not written, so auto_name keeps its value too.
    if (name == rec->name)
        return true;
    // Clearing the whole field first leaves no rest of a longer old name and supplies the
    // terminator that the copy doesn't bring.
    std::memset(rec->name, 0, sizeof rec->name);
    std::memcpy(rec->name, name.data(), name.size());
    rec->auto_name = 0;
    switch (udb_rte_put(64, m_route, rec.get())) {
    case UDB_OK:
        return true;
    case UDB_RTE_NO_SLOT:
        Say(328, MB_OK | MB_ICONEXCLAMATION);
        return false;
    case UDB_RTE_DUP_NAME:
        Say(1316, MB_OK | MB_ICONEXCLAMATION);
        return false;
    default:
        Say(350, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
}

void CRouteSaveDtlsDlg::OnOK() {
    if (SaveName())
        EndDialog(IDOK);
}

BOOL CRouteSaveDtlsDlg::OnCommand(WPARAM w, LPARAM l) {
    switch (LOWORD(w)) {
    // IDOK is 1 as well, so Edit returns the same result for this command as for OnOK.
    case ROUTE_DTLS_SAVE:
        if (SaveName())
            EndDialog(1);
        return TRUE;
    case ROUTE_DTLS_ACTIVATE:
        if (Say(35, MB_YESNO | MB_ICONQUESTION) == IDYES) {
            nav_road_set_route_sel(m_route);
            EndDialog(ROUTE_DTLS_ACTIVATED);
        }
        return TRUE;
    case ROUTE_DTLS_DELETE:
        if (Say(43, MB_YESNO | MB_ICONQUESTION) == IDYES) {
            // Ends with 1 as a save does; the saved-route list refills itself on any result but
            // ROUTE_DTLS_ACTIVATED.
            udb_rte_delete(m_route);
            EndDialog(1);
        }
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}
