/*
 * Fills a full-screen dialog with the program's name and version, the unit id and a scrolling box
 * of rights notices. RefreshTexts does this work when the dialog opens, after a resize and on
 * storage or map events, reading the values afresh each time. The object is attached as an event
 * observer from construction to destruction, so its life as an observer is longer than that of its
 * window.
 */
#include "AboutDlg.h"

#include "DisclaimerDlg.h"

#include "CDP/CDP_intf.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "SYS/sys.h"
#include "TXT/txt.h"
#include "UTL/utl.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kName = 1334;
constexpr int kUnitId = 1285;
constexpr int kWeb = 1286;
constexpr unsigned kBaseMapKind = 3;
constexpr int kPageLines = 14;

void about_set_text(CWnd *dlg, int id, const char *text) {
    if (CWnd *c = dlg->GetDlgItem(id))
        cdp_set_window_text(c->m_hWnd, text);
}

} // namespace

std::string about_rights_notices() {
    std::string out = app_rights_line();
    out += "\r\n\r\n";
    const fil_slot slot = fil_slot_of_image_kind(kBaseMapKind);
    std::uint8_t info[MDB_PROD_INFO_SIZE] = {};
    // The slot is tested first, so the product lookup is not made for FIL_SLOT_NONE. Without a
    // base map the notices are just the rights line, a blank line and the holder.
    const bool base_map = slot != FIL_SLOT_NONE && mdb_slot_prod_info(info, slot);
    if (base_map) {
        // The record's fields need not end in a zero byte, so each buffer is zeroed and one byte
        // longer than its field: six version characters fill version[0] to version[5], and
        // version[6] ends the string.
        char description[MDB_PROD_INFO_SIZE - 8 + 1] = {};
        std::memcpy(description, info + 8, MDB_PROD_INFO_SIZE - 8);
        char version[7] = {};
        std::memcpy(version, info + 2, 6);
        out += description;
        out += " v";
        out += version;
        out += "\r\n";
    }
    out += app_rights_holder();
    return out;
}

CAboutDlg::CAboutDlg() : CSTFullScreenDialogLite(ABOUT_TEMPLATE, nullptr) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
    m_white.CreateSolidBrush(RGB(255, 255, 255));
    cdp_observer_attach(this);
}

CAboutDlg::~CAboutDlg() {
    cdp_observer_detach(this);
}

BOOL CAboutDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    RefreshTexts();
    return TRUE;
}

void CAboutDlg::Notify(CDP_EventCode code, std::uintptr_t) {
    if (code == CDP_EVT_STORAGE || code == CDP_EVT_MAPS_LOADED)
        RefreshTexts();
}

void CAboutDlg::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    RefreshTexts();
}

HBRUSH CAboutDlg::OnCtlColor(CDC *dc, CWnd *wnd, UINT ctl_color) {
    if (wnd && wnd->GetDlgCtrlID() == ABOUT_NOTICES) {
        dc->SetBkMode(TRANSPARENT);
        // The brush is a member because the control still paints with it after this handler
        // returns.
        return m_white;
    }
    return CSTFullScreenDialogLite::OnCtlColor(dc, wnd, ctl_color);
}

void CAboutDlg::RefreshTexts() {
    // An event can arrive while the object exists without a window.
    if (!m_hWnd)
        return;
    CWnd *edit = GetDlgItem(ABOUT_NOTICES);
    if (edit) {
        RECT client, r;
        GetClientRect(&client);
        edit->GetWindowRect(&r);
        ScreenToClient(&r);
        // The box keeps its place and width and ends 3 pixels above the client bottom: a bottom of
        // 268 and a top of 100 give a height of 165. A client area too short for the box gives
        // height 0, not a negative one.
        if (r.bottom != client.bottom - 3)
            edit->MoveWindow(r.left, r.top, r.right - r.left,
                             std::max<LONG>(0, client.bottom - 3 - r.top), TRUE);
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s\r\n%s %s", txt_get(782), "Version", "2.90");
    about_set_text(this, kName, text);
    const std::uint32_t unit = sys_unit_id_get();
    if (unit == 0xFFFFFFFF)
        std::snprintf(text, sizeof text, "%s [%s]", txt_get(440), txt_get(103));
    else
        std::snprintf(text, sizeof text, "%s %u", txt_get(440), unit);
    about_set_text(this, kUnitId, text);
    about_set_text(this, kWeb, txt_get(454));
    if (!edit)
        return;
    cdp_set_window_text(edit->m_hWnd, about_rights_notices().c_str());
    edit->SendMessage(EM_SETSEL, 0, 0);
    edit->SendMessage(EM_SCROLLCARET);
    const int lines = static_cast<int>(edit->SendMessage(EM_GETLINECOUNT));
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    // Positions count from 0, so 20 lines give a range of 0 to 19 with a page of 14, and the last
    // top line is 6. With 14 lines or fewer the range stays 0 to 0, which hides the bar.
    if (lines > kPageLines) {
        si.nMax = lines - 1;
        si.nPage = kPageLines;
    }
    ::SetScrollInfo(edit->m_hWnd, SB_VERT, &si, TRUE);
}
