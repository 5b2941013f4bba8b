/*
 * Runs a details screen for one avoidance whose store is reached through virtual hooks.
 * OnInitDialog builds the menu and the map, lets Start prepare the record, then lays out the map
 * and fills the controls. A typed name and a picked date stay in the controls until OnOK writes
 * them, while Delete and Enable act on the store at once. Times are compared in local program
 * time, and an expiry is stored as the start of a day.
 */
#include "AvoidDtlsDlg.h"

#include "InfoScreens.h"
#include "ScreenDlgs.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "commctrl/datetime.h"

#include <memory>

namespace {

constexpr std::uint16_t kAvoidDtlsCaption = 782;
constexpr std::uint16_t kTextPastDate = 300;
constexpr std::uint16_t kViewNone = 133;
constexpr utl_time kDay = 86400;
constexpr utl_time kNever = 0xFFFFFFFF;

} // namespace

// m_result_ok decides what OK reports. A new avoidance starts at 1 and gives IDOK; an existing one
// starts at 0 and gives IDCANCEL unless its enabled state was switched.
CAvoidDtlsDlg::CAvoidDtlsDlg(CWnd *parent, std::uint16_t index, bool is_new)
    : CSTFullScreenDialogLite(AVOID_DTLS_TEMPLATE, parent), m_index(index),
      m_result_ok(is_new ? 1 : 0) {
    SetFullScreen(1);
    SetFullScreenFlags(0, 0);
}

CAvoidDtlsDlg::~CAvoidDtlsDlg() {
    if (m_menu != nullptr)
        DestroyMenu(m_menu);
}

bool CAvoidDtlsDlg::Now(utl_time *out) {
    // The stored expiry is local program time, and so are the days of the picker.
    utl_time utc = 0;
    if (!utl_get_gps_time(&utc))
        return false;
    utl_cnvt_run(UTL_CNVT_LOCAL, out, &utc, UTL_TO_DISPLAY);
    return true;
}

utl_time CAvoidDtlsDlg::DayStart(const utl_date &day) {
    utl_time t = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &t, &day, UTL_TO_INTERNAL);
    // Drops the time of day: 200000 is 27200 seconds into its day, so the result is 172800.
    return t - t % kDay;
}

CWnd *CAvoidDtlsDlg::GetMapField() {
    return m_map.get();
}

BOOL CAvoidDtlsDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    info_empty_command_bar(m_hWnd);
    m_menu = SetCommandBarMenu(AVOID_DTLS_MENU, 264);
    if (m_menu == nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
    m_map = info_map_over(this, AVOID_DTLS_MAP, __FILE__, __LINE__);
    m_map_bottom_margin = info_map_bottom_margin(this, AVOID_DTLS_TEMPLATE, m_map.get());
    SendDlgItemMessage(AVOID_DTLS_NAME, EM_LIMITTEXT, AVOID_DTLS_NAME_MAX, 0);
    date_time_limit_picker(this, AVOID_DTLS_DATE);
    // LayoutMap does nothing until this is set, so size messages during the set-up above cannot
    // fit the map before its bottom margin is known.
    m_initialised = 1;
    // Start comes before the layout and the controls because it may still change m_index and
    // supply the area that ShowOnMap uses.
    if (!Start())
        return TRUE;
    LayoutMap();
    UpdateControls();
    SetDate(m_expiry);
    return TRUE;
}

void CAvoidDtlsDlg::EnableControls() {
    for (int id : {AVOID_DTLS_DATE, AVOID_DTLS_NAME, AVOID_DTLS_EXPIRES})
        if (CWnd *c = GetDlgItem(id))
            c->EnableWindow(TRUE);
}

bool CAvoidDtlsDlg::ExpiresChecked() {
    return IsDlgButtonChecked(AVOID_DTLS_EXPIRES) == BST_CHECKED;
}

void CAvoidDtlsDlg::UpdateControls() {
    Record rec;
    utl_time now = 0;
    const bool read = Read(&rec);
    if (read && Now(&now)) {
        WCHAR *name = cdp_glyphs_to_wide(rec.name.c_str());
        SetDlgItemTextW(m_hWnd, AVOID_DTLS_NAME, name);
        // The converted name is an array that this method owns and must free.
        delete[] name;
        // An expiry already past leaves the box unchecked but keeps its date for the picker.
        // kNever is no real day, so the picker is given the current day instead.
        if (rec.expiry != kNever) {
            CheckDlgButton(AVOID_DTLS_EXPIRES, now < rec.expiry ? BST_CHECKED : BST_UNCHECKED);
            m_expiry = rec.expiry;
        } else {
            CheckDlgButton(AVOID_DTLS_EXPIRES, BST_UNCHECKED);
            m_expiry = now;
        }
    }
    if (CWnd *date = GetDlgItem(AVOID_DTLS_DATE))
        date->EnableWindow(Ready() && ExpiresChecked());
    // The commands are looked for in the first pop-up, or in the menu itself when it has none.
    const HMENU sub = GetSubMenu(m_menu, 0) ? GetSubMenu(m_menu, 0) : m_menu;
    info_relabel_menu_item(sub, AVOID_DTLS_CMD_DELETE, 126);
    info_relabel_menu_item(sub, AVOID_DTLS_CMD_ENABLE, read && rec.enabled ? 140 : 173);
    // Before a new road exists there is nothing to delete or switch.
    for (UINT id : {AVOID_DTLS_CMD_DELETE, AVOID_DTLS_CMD_ENABLE})
        EnableMenuItem(sub, id, MF_BYCOMMAND | (Ready() ? MF_ENABLED : MF_GRAYED));
    cdp_set_window_text_id(GetDlgItem(AVOID_DTLS_NAME_LABEL)->m_hWnd, 272);
    cdp_set_window_text_id(GetDlgItem(AVOID_DTLS_EXPIRES)->m_hWnd, 184);
}

void CAvoidDtlsDlg::SetDate(utl_time t) {
    m_expiry = t;
    utl_date day{};
    utl_cnvt_run(UTL_CNVT_DATE, &day, &t, UTL_TO_DISPLAY);
    SYSTEMTIME st{};
    st.wYear = day.year;
    st.wMonth = day.month;
    st.wDay = day.day;
    SendDlgItemMessage(AVOID_DTLS_DATE, DTM_SETSYSTEMTIME, GDT_VALID,
                       reinterpret_cast<LPARAM>(&st));
    // Reads the day back from the picker, so m_expiry ends as the start of the day and not as t.
    // With the box checked, this can also show the past-date message.
    DateClosed();
}

utl_time CAvoidDtlsDlg::PickedDayStart() {
    SYSTEMTIME st{};
    SendDlgItemMessage(AVOID_DTLS_DATE, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st));
    return DayStart(
        {static_cast<std::uint8_t>(st.wMonth), static_cast<std::uint8_t>(st.wDay), st.wYear});
}

// A day counts as past once its start has gone by: at 10:00 today's start is ten hours back, so
// tomorrow is the earliest day without a message. The message does not undo the pick; m_expiry
// takes it either way, and OnOK is what refuses it.
void CAvoidDtlsDlg::DateClosed() {
    const utl_time picked = PickedDayStart();
    utl_time now = 0;
    if (ExpiresChecked() && Now(&now) && picked < now)
        Say(kTextPastDate, MB_OK);
    m_expiry = picked;
}

int CAvoidDtlsDlg::Say(std::uint16_t text, std::uint32_t style) {
    return cdp_do_message_box(this, text, kAvoidDtlsCaption, style, 0, 28, 1);
}

void CAvoidDtlsDlg::Finish(int result) {
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
    SetFullScreenFlags(ST_FS_MENUBAR, 1);
    EndDialog(result);
}

void CAvoidDtlsDlg::OnOK() {
    // An unchecked box stores kNever, which needs no clock.
    utl_time expiry = kNever;
    bool store_expiry = true;
    if (ExpiresChecked()) {
        utl_time now = 0;
        // Without a clock the date cannot be checked, and the expiry stays as stored.
        store_expiry = Now(&now);
        expiry = PickedDayStart();
        if (store_expiry && expiry < now) {
            Say(kTextPastDate, MB_OK);
            return;
        }
    }
    CString typed;
    GetDlgItemText(AVOID_DTLS_NAME, typed);
    const std::unique_ptr<char[]> narrow(cdp_wide_to_ansi(typed.GetString()));
    std::string name = narrow ? narrow.get() : "";
    // The edit control limits wide characters, while this counts bytes after conversion, which can
    // be more in a multi-byte code page.
    if (name.size() > AVOID_DTLS_NAME_MAX)
        name.resize(AVOID_DTLS_NAME_MAX);
    // The name and the expiry are stored in two steps. The old record is read before the first, so
    // that the old name can be put back if the store then refuses the expiry.
    Record old;
    const bool had = Read(&old);
    // A store that refuses a change leaves the avoidance as it was and the screen open.
    if (Rename(name.c_str()) != 1) {
        Say(StoreFailedText(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (store_expiry && SetExpiry(expiry) != 1) {
        if (had)
            Rename(old.name.c_str());
        Say(StoreFailedText(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    Finish(m_result_ok ? IDOK : IDCANCEL);
}

void CAvoidDtlsDlg::OnCancel() {
    Finish(IDCANCEL);
}

BOOL CAvoidDtlsDlg::OnCommand(WPARAM w, LPARAM l) {
    switch (LOWORD(w)) {
    case AVOID_DTLS_EXPIRES:
        if (HIWORD(w) == BN_CLICKED)
            if (CWnd *date = GetDlgItem(AVOID_DTLS_DATE))
                date->EnableWindow(ExpiresChecked());
        return TRUE;
    case AVOID_DTLS_CMD_DELETE:
        // Once deleted, the record can no longer be shown, so the screen ends at once instead of
        // refreshing its controls.
        if (Ready() && Say(DeleteQuestion(), MB_YESNO | MB_ICONQUESTION) == IDYES) {
            Delete();
            Finish(IDOK);
        }
        return TRUE;
    case AVOID_DTLS_CMD_ENABLE: {
        Record rec;
        if (!Ready() || !Read(&rec))
            return TRUE;
        if (Enable(!rec.enabled) != 1) {
            Say(StoreFailedText(), MB_OK | MB_ICONEXCLAMATION);
            return TRUE;
        }
        // Toggled rather than set: switching an avoidance off and on again restores its first
        // state, and with it the result that OK would have given.
        m_result_ok ^= 1;
        UpdateControls();
        return TRUE;
    }
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}

BOOL CAvoidDtlsDlg::OnNotify(WPARAM w, LPARAM l, LRESULT *result) {
    const auto *hdr = reinterpret_cast<const NMHDR *>(l);
    // DTN_CLOSEUP comes when the drop-down calendar closes. A date typed into the picker does not
    // pass through here, which is why OnOK reads the picker again.
    if (hdr != nullptr && hdr->idFrom == AVOID_DTLS_DATE && hdr->code == DTN_CLOSEUP) {
        DateClosed();
        *result = 0;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnNotify(w, l, result);
}

BOOL CAvoidDtlsDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == WM_SETTINGCHANGE && w == SPI_SETSIPINFO) {
        // The input panel came or went: the map ends above it.
        const BOOL handled = CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
        LayoutMap();
        return handled;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

void CAvoidDtlsDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    LayoutMap();
}

void CAvoidDtlsDlg::LayoutMap() {
    if (!m_initialised || m_map == nullptr || m_map->m_hWnd == nullptr)
        return;
    info_fit_map(this, m_map.get(), m_map_bottom_margin);
    m_map->SetMode(kViewNone);
    ShowOnMap();
}

BOOL CAvoidDtlsDlg::PreTranslateMessage(MSG *msg) {
    // Up and Down go to the map whichever control has the focus. Both the press and the release
    // are passed on, so the map sees the whole keystroke, and TRUE keeps the focused control from
    // handling it too.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) &&
        (msg->wParam == VK_UP || msg->wParam == VK_DOWN) && m_map != nullptr &&
        m_map->m_hWnd != nullptr) {
        m_map->SendMessage(msg->message, msg->wParam, msg->lParam);
        return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

void CAvoidDtlsDlg::Notify(CDP_EventCode code, std::uintptr_t arg) {
    OnZoomScaleEvent(code, arg);
}
