/*
 * Runs the screen of saved tracks and the dialog that saves a time span of the active log. Menu
 * commands change the store, and Refresh then rebuilds the list, the figures and the menu state
 * from it. A list row carries its track's store number as row data, which is how selection,
 * details and deletion find the track. The save dialog keeps its choices as item data in its combo
 * boxes (a time, a colour number or TRACK_SAVE_CHOOSE), and OnOK reads them back from there.
 */
#include "TracksDlg.h"

#include "InfoScreens.h"
#include "ScreenDlgs.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_TrackExports.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text_prj.h"
#include "SYS/sys.h"
#include "TRK/trk.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"

#include "commctrl/commctrl.h"
#include "shell/aygshell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint16_t kTracksCaption = 782;
constexpr std::uint16_t kListColours = 0x0E01;
constexpr std::uint16_t kLogPoints = 10000;
// Written to the store when a row is checked, and 0 when it is not. Refresh takes any nonzero
// display value as checked.
constexpr std::uint8_t kTracksShown = 9;
constexpr std::uint8_t kWhite = 15;

enum : int {
    kProgress = 1139,
    kPercentHeading = 1138,
    kPercent = 1147,
    kSavedHeading = 1140,
    kFree = 1144,
    kSaveNameLabel = 1158,
    kSaveStartLabel = 1162,
    kSaveEndLabel = 1163,
    kSaveStyleLabel = 1166,
    kSaveButton = 1160,
    kCancelButton = 1161,
};

// The position in this table is the colour number that goes to the store, so reordering the
// entries would give saved tracks the wrong colour names.
constexpr std::uint16_t kColourTexts[16] = {628, 646, 644, 647, 641, 645, 642, 688,
                                            643, 738, 678, 779, 629, 693, 640, 776};

// The wide copy belongs to the caller and is released with delete[] once the control has been
// given the text.
void set_item_text(CWnd *wnd, int id, const char *text) {
    WCHAR *w = cdp_ansi_to_wide(text);
    SetDlgItemTextW(wnd->m_hWnd, id, w);
    delete[] w;
}

// The buffer holds 63 characters and the terminator; longer text is cut there.
std::string item_text(CWnd *wnd, int id) {
    WCHAR w[64] = {};
    GetDlgItemTextW(wnd->m_hWnd, id, w, 64);
    return cdp_cstring_to_ansi(CString(w));
}

// The caller passes the old selection in keep, because the reset below loses it. CB_ERR is -1, so
// a list with nothing selected falls back to kWhite. Selecting by index relies on the entries
// standing in colour order.
void fill_colours(HWND combo, int keep) {
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (std::uint8_t c = 0; c < 16; ++c)
        cdp_combo_add_text(combo, txt_get(kColourTexts[c]), c);
    ::SendMessageW(combo, CB_SETCURSEL, keep >= 0 && keep < 16 ? keep : kWhite, 0);
}

void say(CWnd *parent, std::uint16_t text) {
    cdp_do_message_box(parent, text, kTracksCaption, MB_ICONEXCLAMATION, 0, 28, 1);
}

} // namespace

// The division rounds down, so 9999 points give 99. 50 points would give 0 and are raised to 1,
// which keeps 0 for an empty log.
std::uint16_t tracks_fill_percent(std::uint16_t points) {
    const std::uint16_t p = static_cast<std::uint16_t>(points * 100u / kLogPoints);
    return p == 0 && points > 0 ? 1 : p;
}

// The precision pads to two digits: 7 becomes "07%" and 100 becomes "100%".
std::string tracks_percent_text(std::uint16_t percent) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2u%c", percent, '%');
    return buf;
}

// A time of 0xFFFFFFFF means there is none. Refusing last <= first also keeps the unsigned
// difference from wrapping and the division from being by zero. The outputs are written only on
// success, and the speed uses the time without the added 30: first 1000, last 1600 and 3000 metres
// give 630 elapsed and a speed of 5.
bool tracks_detail_times(utl_time first, utl_time last, float metres, utl_time *elapsed,
                         float *speed) {
    if (first == 0xFFFFFFFFu || last == 0xFFFFFFFFu || last <= first)
        return false;
    *elapsed = last - first + 30;
    *speed = metres / static_cast<float>(last - first);
    return true;
}

std::uint16_t tracks_colour_text(std::uint8_t colour) {
    return kColourTexts[colour < 16 ? colour : kWhite];
}

// ---------------------------------------------------------------------------------------------
// The tracks screen

CTracksDlg::CTracksDlg(CWnd *parent)
    : CSTFullScreenDialogLite(TRACKS_TEMPLATE, parent), m_list(0x14, kListColours, 1) {
    m_list.AddColumn(CDP_LIST_CHECK, false);
    m_list.AddColumn(CDP_LIST_TEXT, false);
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
}

// Both menus stay null until OnInitDialog, so a dialog that was never opened has nothing to
// destroy.
CTracksDlg::~CTracksDlg() {
    if (m_menu != nullptr)
        DestroyMenu(m_menu);
    if (m_context != nullptr)
        DestroyMenu(m_context);
}

// The list must be attached and m_menu created before Refresh, which fills the one and greys the
// items of the other. The context menu has just the commands on saved tracks; Refresh does not
// grey its items, and OnNotify opens it only while a row is selected.
BOOL CTracksDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    if (!m_list.SubclassDlgItem(TRACKS_LIST, this))
        tsk_assert_fail(__FILE__, __LINE__);
    info_empty_command_bar(m_hWnd);
    m_menu = CreatePopupMenu();
    cdp_append_menu_id(m_menu, TRACKS_CMD_CLEAR, 97, MF_STRING);
    cdp_append_menu_id(m_menu, TRACKS_CMD_SAVE, 351, MF_STRING);
    AppendMenuW(m_menu, MF_SEPARATOR, 0, nullptr);
    cdp_append_menu_id(m_menu, TRACKS_CMD_DETAILS, 354, MF_STRING);
    cdp_append_menu_id(m_menu, TRACKS_CMD_DELETE, 129, MF_STRING);
    cdp_append_menu_id(m_menu, TRACKS_CMD_DELETE_ALL, 127, MF_STRING);
    m_context = CreatePopupMenu();
    cdp_append_menu_id(m_context, TRACKS_CMD_DETAILS, 354, MF_STRING);
    cdp_append_menu_id(m_context, TRACKS_CMD_DELETE, 129, MF_STRING);
    cdp_append_menu_id(m_context, TRACKS_CMD_DELETE_ALL, 127, MF_STRING);
    info_insert_menu_button(CommandBarWindow(), m_menu);
    Refresh(false);
    return TRUE;
}

// Returns 255 for no track, both when no row is selected and when the row has no data. Callers
// must test for it before they use the number with the store.
std::uint8_t CTracksDlg::SelectedTrack() const {
    const std::int32_t row = m_list.GetSelectedRow();
    if (row < 0)
        return 255;
    const std::uint32_t data = m_list.GetRowData(static_cast<std::uint32_t>(row));
    return data == CDP_LIST_NO_ITEM ? 255 : static_cast<std::uint8_t>(data);
}

// With menu_only true just the grey states are set again, which is all a change of selection
// needs. With false the whole screen is read anew from the store.
void CTracksDlg::Refresh(bool menu_only) {
    // The points in the active log (none when its header cannot be read).
    std::uint16_t n = 0;
    if (udb_trk_get_hdr(UDB_TRK_COUNT, UDB_ACTIVE_TRK, &n) != UDB_OK)
        n = 0;
    const std::uint16_t percent = tracks_fill_percent(n);
    const std::uint8_t free = udb_strk_free();
    if (!menu_only) {
        set_item_text(this, TRACKS_RECORDING, txt_get(315));
        CheckDlgButton(TRACKS_RECORDING, trk_is_logging() ? BST_CHECKED : BST_UNCHECKED);
        SendDlgItemMessage(kProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        SendDlgItemMessage(kProgress, PBM_SETPOS, percent, 0);
        m_percent = CString(tracks_percent_text(percent).c_str());
        char free_text[64];
        std::snprintf(free_text, sizeof free_text, "%u %s", free, txt_get(443));
        m_free = CString(free_text);
        // The selection is remembered by track number and not by row, since a deletion shifts the
        // rows. It has to be read before the rows are removed. If that track is gone, reselect
        // stays -1.
        const std::uint8_t selected = SelectedTrack();
        m_list.RemoveRows(false);
        std::int32_t reselect = -1;
        for (std::uint8_t i = 0, count = udb_strk_count(); i < count; ++i) {
            // The loop index is a place in the store's order; the track number found there is what
            // the other store calls take, and the two may differ.
            const std::uint8_t track = udb_strk_by_order(i);
            udb_trk_hdr_rec hdr{};
            if (udb_trk_get_hdr(UDB_TRK_HDR, track, &hdr) != UDB_OK) {
                // A saved track that cannot be read is left out.
                continue;
            }
            // Ends the name inside its field even if the stored bytes fill it completely.
            hdr.name[sizeof hdr.name - 1] = '\0';
            const std::int32_t row = m_list.AddRow(hdr.name, track, false);
            m_list.SetCheck(static_cast<std::uint32_t>(row), hdr.display != 0);
            if (track == selected)
                reselect = row;
        }
        m_list.UpdateLayout();
        m_list.SelectRow(reselect, false);
        set_item_text(this, kPercentHeading, txt_get(298));
        set_item_text(this, kSavedHeading, txt_get(355));
        SetDlgItemTextW(m_hWnd, kPercent, m_percent);
        SetDlgItemTextW(m_hWnd, kFree, m_free);
    }
    // Read after any rebuild, so that the grey states follow the selection the list has now.
    const bool selected = m_list.GetSelectedRow() >= 0;
    // Saving needs both a free place for a saved track and points in the log; either one missing
    // greys the command.
    const struct {
        UINT id;
        bool grayed;
    } items[] = {{TRACKS_CMD_CLEAR, n == 0},
                 {TRACKS_CMD_SAVE, free == 0 || n == 0},
                 {TRACKS_CMD_DETAILS, !selected},
                 {TRACKS_CMD_DELETE, !selected},
                 {TRACKS_CMD_DELETE_ALL, udb_strk_count() == 0}};
    for (const auto &item : items)
        EnableMenuItem(m_menu, item.id, MF_BYCOMMAND | (item.grayed ? MF_GRAYED : MF_ENABLED));
}

bool CTracksDlg::Ask(std::uint16_t text) {
    return cdp_do_message_box(this, text, kTracksCaption, MB_YESNO | MB_ICONQUESTION, 0, 28, 1) ==
           IDYES;
}

void CTracksDlg::DeleteAll() {
    // A delete that does not lower the count (a track the store cannot drop) ends the loop.
    for (std::uint8_t count = udb_strk_count(); count > 0;) {
        // Asks for the first place each time, because a deletion changes the order. Three tracks
        // run through counts 3, 2, 1 and 0; if the second deletion fails, the count reads 2 again
        // and the loop stops.
        udb_trk_delete(udb_strk_by_order(0));
        const std::uint8_t now = udb_strk_count();
        if (now >= count)
            break;
        count = now;
    }
}

// A non-null info only asks whether the command has a handler here. The answer must then be TRUE
// without running anything, or a mere query would delete tracks or open dialogs.
BOOL CTracksDlg::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if (code == CN_COMMAND && id == static_cast<UINT>(TRACKS_RECORDING)) {
        if (info == nullptr) {
            if (IsDlgButtonChecked(TRACKS_RECORDING))
                trk_log_on();
            else
                trk_log_off();
        }
        return TRUE;
    }
    if (code != CN_COMMAND ||
        (id != TRACKS_CMD_CLEAR && id != TRACKS_CMD_SAVE && id != TRACKS_CMD_DETAILS &&
         id != TRACKS_CMD_DELETE && id != TRACKS_CMD_DELETE_ALL))
        return CSTFullScreenDialogLite::OnCommandTable(id, code, extra, info);
    if (info != nullptr)
        return TRUE;
    switch (id) {
    case TRACKS_CMD_CLEAR:
        if (Ask(96))
            udb_trk_delete(UDB_ACTIVE_TRK);
        break;
    case TRACKS_CMD_SAVE: {
        CTrackSaveDlg save(this);
        // A cancelled save leaves the store as it was, so the screen needs no Refresh.
        if (save.DoModal() == IDCANCEL)
            return TRUE;
        break;
    }
    case TRACKS_CMD_DETAILS: {
        const std::uint8_t track = SelectedTrack();
        if (track == 255)
            return TRUE;
        // The dialog's result is not looked at: colour and shown state go to the store while it is
        // open, so the list is refreshed even after a cancel.
        CTracksDlgDetails details(this, track);
        details.DoModal();
        break;
    }
    case TRACKS_CMD_DELETE: {
        const std::uint8_t track = SelectedTrack();
        // The track is tested first, so that no question appears when nothing is selected.
        if (track != 255 && Ask(45))
            udb_trk_delete(track);
        break;
    }
    // Only TRACKS_CMD_DELETE_ALL can arrive here, as the test before the switch lets just these
    // five ids through. A new command added to that test needs its own case, or it would delete
    // every track.
    default:
        if (Ask(44))
            DeleteAll();
        break;
    }
    Refresh(false);
    return TRUE;
}

BOOL CTracksDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    switch (msg) {
    // Rebuilding the rows is not needed for a new selection, so only the menu is brought up to
    // date.
    case CDP_WM_LIST_SELECTED:
        Refresh(true);
        *result = 0;
        return TRUE;
    // The message carries the row in l. The state of its check cell is written to the store, and
    // the full Refresh afterwards puts the cell back to the stored state if the write failed. A
    // row without data changes nothing, yet the message still counts as handled.
    case CDP_WM_LIST_ACTIVATED: {
        const auto row = static_cast<std::uint32_t>(l);
        const std::uint32_t track = m_list.GetRowData(row);
        if (track != CDP_LIST_NO_ITEM) {
            const std::uint8_t flags = m_list.GetCheck(row) ? kTracksShown : 0;
            if (udb_trk_put(UDB_TRK_SET_SHOW, static_cast<std::uint8_t>(track), &flags) != UDB_OK)
                say(this, 1322); // the track went meanwhile; the list shows the store again
            Refresh(false);
        }
        *result = 0;
        return TRUE;
    }
    case ST_WM_NEXT_PAGE:
        EndDialog(1);
        *result = 1;
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
    }
}

BOOL CTracksDlg::OnNotify(WPARAM w, LPARAM l, LRESULT *result) {
    const auto *hdr = reinterpret_cast<const NMHDR *>(l);
    // Both the sender and the code are checked before the cast below, because only a
    // GN_CONTEXTMENU notification has the NMRGINFO layout.
    if (hdr != nullptr && hdr->idFrom == static_cast<UINT_PTR>(TRACKS_LIST) &&
        hdr->code == GN_CONTEXTMENU) {
        if (m_list.GetSelectedRow() >= 0) {
            // The point is relative to the list and TrackPopupMenu wants screen coordinates. The
            // chosen command is sent to this dialog and ends up in OnCommandTable, like one from
            // the menu button.
            POINT p = reinterpret_cast<const NMRGINFO *>(l)->ptAction;
            ::ClientToScreen(m_list.m_hWnd, &p);
            TrackPopupMenu(m_context, TPM_LEFTALIGN, p.x, p.y, 0, m_hWnd, nullptr);
        }
        *result = 0;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnNotify(w, l, result);
}

// ---------------------------------------------------------------------------------------------
// Saving a span of the log

CTrackSaveDlg::CTrackSaveDlg(CWnd *parent) : CSTFullScreenDialogLite(TRACK_SAVE_TEMPLATE, parent) {
    SetFullScreen(1);
    SetFullScreenFlags(0, 0);
}

BOOL CTrackSaveDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    SendDlgItemMessage(TRACK_SAVE_NAME, EM_LIMITTEXT, UDB_TRK_NAME_LEN, 0);
    char name[UDB_TRK_NAME_LEN + 1] = {};
    // At most UDB_TRK_NAME_LEN characters are copied into a zeroed buffer one longer, so the name
    // stays terminated.
    std::strncpy(name, txt_get(421), UDB_TRK_NAME_LEN);
    cdp_trk_unique_name(name, sizeof name);
    set_item_text(this, TRACK_SAVE_NAME, name);
    FillLists();
    return TRUE;
}

// Builds both time lists so that the first choice spans the whole log. The start list holds
// "Choose" first, then the segment times, with the whole-log entry added through
// cdp_combo_add_text; the end list holds "Choose", the whole-log entry, then the times.
// TakeChosenTime relies on "Choose" being at index 0 here.
void CTrackSaveDlg::FillLists() {
    const HWND start = ::GetDlgItem(m_hWnd, TRACK_SAVE_START);
    const HWND end = ::GetDlgItem(m_hWnd, TRACK_SAVE_END);
    ::SendMessageW(start, CB_RESETCONTENT, 0, 0);
    ::SendMessageW(end, CB_RESETCONTENT, 0, 0);
    cdp_trk_get_time_marks(UDB_ACTIVE_TRK, start, end);
    // The whole log: from its earliest segment start to its latest segment end.
    auto extreme = [](HWND list, bool latest) {
        // The start value is the one that any real time replaces: 0 for a maximum, all bits set
        // for a minimum.
        utl_time best = latest ? 0 : 0xFFFFFFFFu;
        const auto n = static_cast<int>(::SendMessageW(list, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            const auto t = static_cast<utl_time>(::SendMessageW(list, CB_GETITEMDATA, i, 0));
            best = latest ? std::max(best, t) : std::min(best, t);
        }
        // An empty list gives 0, since the start value of the minimum would otherwise pass for a
        // time.
        return n > 0 ? best : 0;
    };
    // Both extremes must be taken before the "Choose" entries go in. Their item data is 1, which
    // the minimum would take for the earliest time.
    const utl_time earliest = extreme(start, false);
    const utl_time latest = extreme(end, true);
    WCHAR *choose = cdp_ansi_to_wide(txt_get(89));
    ::SendMessageW(start, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(choose));
    ::SendMessageW(start, CB_SETITEMDATA, 0, TRACK_SAVE_CHOOSE);
    const int begin = cdp_combo_add_text(start, txt_get(423), earliest);
    ::SendMessageW(end, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(choose));
    ::SendMessageW(end, CB_SETITEMDATA, 0, TRACK_SAVE_CHOOSE);
    // One wide string serves both lists, so it is released only after the second insertion.
    delete[] choose;
    WCHAR *end_text = cdp_ansi_to_wide(txt_get(422));
    ::SendMessageW(end, CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(end_text));
    ::SendMessageW(end, CB_SETITEMDATA, 1, latest);
    delete[] end_text;
    ::SendMessageW(start, CB_SETCURSEL, begin, 0);
    ::SendMessageW(end, CB_SETCURSEL, 1, 0);
    const HWND style = ::GetDlgItem(m_hWnd, TRACK_SAVE_STYLE);
    // The present selection is read before fill_colours empties the list, so filling it again
    // keeps the colour.
    fill_colours(style, static_cast<int>(::SendMessageW(style, CB_GETCURSEL, 0, 0)));
    const std::pair<int, std::uint16_t> labels[] = {{kSaveNameLabel, 424}, {kSaveStartLabel, 426},
                                                    {kSaveEndLabel, 419},  {kSaveStyleLabel, 427},
                                                    {kSaveButton, 348},    {kCancelButton, 633}};
    for (const auto &[id, text] : labels)
        set_item_text(this, id, txt_get(text));
}

// Puts the time at index 0 and so moves "Choose" to index 1. On the next call index 0 no longer
// holds TRACK_SAVE_CHOOSE, so the older time is deleted first and a list never gathers more than
// one chosen time.
void CTrackSaveDlg::TakeChosenTime(int list, utl_time time) {
    const HWND combo = ::GetDlgItem(m_hWnd, list);
    // An earlier chosen time (the first entry unless that is "Choose") makes room.
    if (::SendMessageW(combo, CB_GETITEMDATA, 0, 0) != static_cast<LRESULT>(TRACK_SAVE_CHOOSE))
        ::SendMessageW(combo, CB_DELETESTRING, 0, 0);
    char text[128] = {};
    cdp_trk_time_text(time, text, sizeof text);
    WCHAR *w = cdp_ansi_to_wide(text);
    ::SendMessageW(combo, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(w));
    delete[] w;
    ::SendMessageW(combo, CB_SETITEMDATA, 0, time);
    ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
}

// Recognises the entry by its item data, because its index changes from 0 to 1 once a time has
// been chosen. After a cancel "Choose" stays selected, and OnOK will not save with it.
void CTrackSaveDlg::Choose(int list) {
    const HWND combo = ::GetDlgItem(m_hWnd, list);
    const LRESULT sel = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (::SendMessageW(combo, CB_GETITEMDATA, sel, 0) != static_cast<LRESULT>(TRACK_SAVE_CHOOSE))
        return;
    CDateTimeDlg dlg(this);
    utl_time now = 0;
    utl_get_gps_time(&now);
    dlg.SetTime(now);
    if (dlg.DoModal() == IDOK)
        TakeChosenTime(list, dlg.GetLocalTime());
}

// The two buttons have ids of their own instead of IDOK and IDCANCEL, so they are routed to OnOK
// and EndDialog here. As in the tracks screen, a non-null info is answered without acting.
BOOL CTrackSaveDlg::OnCommandTable(UINT id, int code, void *extra, AFX_CMDHANDLERINFO *info) {
    if (code == CBN_SELCHANGE && (id == TRACK_SAVE_START || id == TRACK_SAVE_END)) {
        if (info == nullptr)
            Choose(static_cast<int>(id));
        return TRUE;
    }
    if (code == CN_COMMAND && (id == kSaveButton || id == kCancelButton)) {
        if (info == nullptr) {
            if (id == kSaveButton)
                OnOK();
            else
                EndDialog(IDCANCEL);
        }
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnCommandTable(id, code, extra, info);
}

// Each early return leaves the dialog open with its entries intact, so the user can correct them
// and save again.
void CTrackSaveDlg::OnOK() {
    const std::string name = info_trimmed(item_text(this, TRACK_SAVE_NAME));
    if (name.empty()) {
        say(this, 1321);
        return;
    }
    auto chosen = [this](int list) {
        const LRESULT sel = SendDlgItemMessage(list, CB_GETCURSEL, 0, 0);
        return static_cast<utl_time>(SendDlgItemMessage(list, CB_GETITEMDATA, sel, 0));
    };
    const utl_time start = chosen(TRACK_SAVE_START);
    const utl_time end = chosen(TRACK_SAVE_END);
    // TRACK_SAVE_CHOOSE is 1 and not a real time; passing it on would save a span starting or
    // ending at time 1.
    if (start == TRACK_SAVE_CHOOSE || end == TRACK_SAVE_CHOOSE)
        return;
    // Stays null unless the save call supplies a text of its own; the general text 1322 is shown
    // in that case.
    const char *message = nullptr;
    const std::uint8_t track = cdp_trk_save_span(name.c_str(), start, end, &message);
    if (track == 255) {
        cdp_do_message_box_text(this, message ? message : txt_get(1322), txt_get(kTracksCaption),
                                MB_ICONEXCLAMATION, 0, 28, 1);
        return;
    }
    // The colour follows as a second step, because the save call takes none and only its return
    // value tells which track to colour.
    const auto colour = static_cast<std::uint8_t>(
        SendDlgItemMessage(TRACK_SAVE_STYLE, CB_GETITEMDATA,
                           SendDlgItemMessage(TRACK_SAVE_STYLE, CB_GETCURSEL, 0, 0), 0));
    udb_trk_put(UDB_TRK_SET_COLOR, track, &colour);
    EndDialog(1);
}
