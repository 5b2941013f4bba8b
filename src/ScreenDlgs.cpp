/*
 * Handles pen input, layout and data exchange for the shared list, combo box and entry dialogs. In
 * the drag list, pen-down records the row, a move arms the drag and pen-up carries out the drop,
 * so the three handlers depend on running in that order with the capture held. The date and time
 * dialog keeps the date and the time of day in separate members. Its setters fill both before the
 * run, the data exchange passes them to and from the controls, and the getters join them again
 * afterwards.
 */
#include "ScreenDlgs.h"

#include "TXT/txt.h"

#include "commctrl/datetime.h"
#include "shell/aygshell.h"

namespace {

// MFC numbers control colour types from WM_CTLCOLORMSGBOX, so the list box type is 0x134 - 0x132 =
// 2.
constexpr UINT kCtlColorListBox = WM_CTLCOLORLISTBOX - WM_CTLCOLORMSGBOX;
constexpr std::uint16_t kTextDate = 121;
constexpr std::uint16_t kTextTime = 408;

void set_label(CDP_SectionLabel &label, CWnd *dialog, int id, std::uint16_t text) {
    // Subclassing comes first because it gives the label object the window that SetWindowText
    // needs.
    label.SubclassDlgItem(static_cast<UINT>(id), dialog);
    label.SetWindowText(CString(txt_get(text)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Drag list

CDragListBox::CDragListBox(std::uint16_t control_id, bool hold_enabled, bool drag_enabled,
                           bool hold_on_rows_only)
    : m_drag_enabled(drag_enabled ? 1 : 0), m_control_id(control_id),
      m_hold_enabled(hold_enabled ? 1 : 0), m_hold_on_rows_only(hold_on_rows_only ? 1 : 0) {}

// Selects the row under the pen, tells a tap-and-hold from the start of a drag, and then informs
// the parent. The selection on entry is kept so that a change can be detected at the end.
void CDragListBox::OnLButtonDown(UINT flags, CPoint p) {
    const int before = GetCurSel();
    const bool notify = (GetStyle() & LBS_NOTIFY) != 0;
    BOOL outside = TRUE;
    const UINT row = GetCount() > 0 ? ItemFromPoint(p, outside) : 0;
    DWORD gesture = 0;
    const auto recognise = [&] {
        SHRGINFO info{sizeof(SHRGINFO), m_hWnd, p, SHRG_RETURNCMD};
        gesture = SHRecognizeGesture(&info);
    };
    // With tap-and-hold enabled the base handler is not called, so the selection is set here, and
    // a press outside the rows clears it. Without it, the base handler does both selection and
    // tracking.
    if (m_hold_enabled) {
        if (outside) {
            SetCurSel(-1);
            if (!m_hold_on_rows_only)
                recognise();
        } else {
            SetCurSel(static_cast<int>(row));
            recognise();
        }
    } else {
        CListBox::OnLButtonDown(flags, p);
    }
    // A recognised hold leaves gesture nonzero and so starts no drag. Outside the rows m_drag_from
    // is 0, which is also a valid row, so m_pen_on_row is what tells the two apart.
    if (m_drag_enabled && gesture == 0) {
        m_drag_from = outside ? 0 : row;
        m_pen_on_row = outside ? 0 : 1;
        // The drop needs the pen-up wherever the pen ends.
        if (m_pen_on_row && ::GetCapture() != m_hWnd)
            SetCapture();
    }
    // SendMessage returns after the parent has handled the notification, which may have closed
    // this window or changed its selection. The code below therefore tests m_hWnd and reads the
    // selection again.
    if (static_cast<int>(gesture) > 0) {
        NMRGINFO info{};
        info.hdr.hwndFrom = m_hWnd;
        info.hdr.idFrom = m_control_id;
        info.hdr.code = GN_CONTEXTMENU;
        info.ptAction = p;
        ClientToScreen(&info.ptAction);
        info.dwItemSpec = 0;
        if (CWnd *parent = GetParent())
            parent->SendMessage(WM_NOTIFY, m_control_id, reinterpret_cast<LPARAM>(&info));
    }
    if (m_hWnd && GetCurSel() != before && notify)
        if (CWnd *parent = GetParent())
            parent->PostMessage(WM_COMMAND, MAKEWPARAM(m_control_id, LBN_SELCHANGE),
                                reinterpret_cast<LPARAM>(m_hWnd));
}

void CDragListBox::OnMouseMove(UINT flags, CPoint p) {
    // Any move after a press on a row arms the drag, while a plain tap leaves m_dragging at 0 and
    // reorders nothing.
    m_dragging = m_pen_on_row;
    CListBox::OnMouseMove(flags, p);
}

// Returns the index the dragged row will have after the drop. With row 2 spanning y 40 to 60,
// dragging row 5 to y 45 gives 2, and to y 55 gives 3. Dragging row 0 to the same points gives 1
// and 2.
int CDragListBox::DropTarget(CPoint p) const {
    BOOL outside = FALSE;
    int target = static_cast<int>(ItemFromPoint(p, outside));
    RECT r{};
    GetItemRect(target, &r);
    const int middle = r.top + (r.bottom - r.top) / 2;
    const int from = static_cast<int>(m_drag_from);
    // Past the middle of the row the drop lands on the far side of it.
    if (target < from && p.y > middle && target + 1 < GetCount())
        ++target;
    else if (from < target && p.y < middle && target > 0)
        --target;
    return target;
}

// The target counts rows as they stand once the dragged one is removed, so it needs no adjustment
// after the deletion. Moving row 0 of A, B, C, D to 2 leaves B, C, D and then B, C, A, D.
void CDragListBox::Drop(int target) {
    const int from = static_cast<int>(m_drag_from);
    if (target != from) {
        // The item data is read before the deletion, which discards it, and is attached again to
        // the new row.
        const DWORD_PTR data = GetItemData(from);
        CString text;
        GetText(from, text);
        DeleteString(static_cast<UINT>(from));
        InsertString(target, text);
        SetItemData(target, data);
    }
    SetCurSel(target);
}

void CDragListBox::OnLButtonUp(UINT flags, CPoint p) {
    // Cleared first, so that later moves without a press cannot arm another drag.
    m_pen_on_row = 0;
    // Without a tap-and-hold the list box's own tracking holds the capture and releases it.
    if (m_hold_enabled && ::GetCapture() == m_hWnd)
        ReleaseCapture();
    if (m_dragging) {
        m_dragging = 0;
        // A list refilled during the drag has no dragged row to move.
        const int count = GetCount();
        if (count > 0 && static_cast<int>(m_drag_from) < count) {
            const int target = DropTarget(p);
            if (target >= 0 && target < count)
                Drop(target);
        }
    }
    CListBox::OnLButtonUp(flags, p);
}

// ---------------------------------------------------------------------------------------------
// Drop-width combo box

HBRUSH CDropWidthComboBox::OnCtlColor(CDC *dc, CWnd *wnd, UINT ctl_color) {
    HBRUSH brush = CComboBox::OnCtlColor(dc, wnd, ctl_color);
    if (ctl_color != kCtlColorListBox || m_drop_width <= 0 || wnd == nullptr || !wnd->m_hWnd)
        return brush;
    // The drop-down list asks for its colours before it paints, which gives access to its window
    // here. Moving it can make it paint and ask again, and the width comparison below ends that
    // cycle.
    CRect list;
    wnd->GetWindowRect(&list);
    if (list.Width() == m_drop_width)
        return brush;
    // For a list from x 100 to 200 and a drop width of 160, right alignment starts it at 40 and
    // left alignment keeps 100.
    const int left = m_drop_align_right ? list.right - m_drop_width : list.left;
    wnd->MoveWindow(left, list.top, m_drop_width, list.Height(), TRUE);
    return brush;
}

// ---------------------------------------------------------------------------------------------
// Name entry

CNameEntryDlg::CNameEntryDlg(CWnd *parent) : CDialog(NAME_ENTRY_TEMPLATE, parent) {}

BOOL CNameEntryDlg::OnInitDialog() {
    // The box keeps its template size, above the input panel.
    m_bFullScreen = FALSE;
    // The flag above must be set before this call, so that the base class sets up the dialog with
    // it.
    CDialog::OnInitDialog();
    return TRUE;
}

void CNameEntryDlg::DoDataExchange(CDataExchange *dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, NAME_ENTRY_EDIT, m_name);
    // Must directly follow the exchange of the same field, since it acts on the control exchanged
    // last. It limits typing when the box is filled and rejects a longer name on the way back.
    DDV_MaxChars(dx, m_name, NAME_ENTRY_MAX);
}

void CNameEntryDlg::OnPaint() {
    // Requested on every paint, so a repaint also asks for the input panel again.
    SHSipPreference(m_hWnd, SIP_UP);
    SHFullScreen(m_hWnd, SHFS_SHOWSIPBUTTON);
    CDialog::OnPaint();
}

// ---------------------------------------------------------------------------------------------
// Date and time

CDateTimeDlg::CDateTimeDlg(CWnd *parent)
    : CSTFullScreenDialogLite(DATE_TIME_TEMPLATE, parent),
      m_date_label(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT),
                   GetSysColor(COLOR_WINDOW)),
      m_time_label(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT),
                   GetSysColor(COLOR_WINDOW)) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPDOWN, 0);
}

// The conversion applies the zone and then the daylight offset from the settings record. With
// -21600 and 3600, 18:00 UTC becomes 13:00.
void CDateTimeDlg::SetTime(utl_time utc) {
    utl_time local = 0;
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &utc, UTL_TO_DISPLAY);
    SetLocalTime(local);
}

void CDateTimeDlg::SetLocalTime(utl_time local) {
    utl_date date{};
    utl_hms hms{};
    utl_cnvt_run(UTL_CNVT_DATE, &date, &local, UTL_TO_DISPLAY);
    utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &hms, &local, UTL_TO_DISPLAY);
    // The platform decides whether daylight time applies to that wall-clock time.
    const CTime t(date.year, date.month, date.day, hms.hours, hms.minutes, hms.seconds, -1);
    // Both members receive the full moment, though GetLocalTime later takes just the date from one
    // and the time of day from the other.
    m_time_value = t;
    m_date_value = t;
}

utl_time CDateTimeDlg::GetLocalTime() const {
    const utl_date date{static_cast<std::uint8_t>(m_date_value.GetMonth()),
                        static_cast<std::uint8_t>(m_date_value.GetDay()),
                        static_cast<std::uint16_t>(m_date_value.GetYear())};
    const utl_hms hms{static_cast<std::int16_t>(m_time_value.GetHour()),
                      static_cast<std::uint8_t>(m_time_value.GetMinute()),
                      static_cast<std::uint8_t>(m_time_value.GetSecond())};
    utl_time day = 0;
    std::int32_t seconds = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &day, &date, UTL_TO_INTERNAL);
    utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &seconds, &hms, UTL_TO_INTERNAL);
    // The date converts to its midnight, to which the time of day is added: 14:30:00 adds 52200
    // seconds.
    return day + static_cast<utl_time>(seconds);
}

// Reverses SetTime using the settings in force now, so changing the zone or daylight mode between
// the two calls shifts the result.
utl_time CDateTimeDlg::GetTime() const {
    const utl_time local = GetLocalTime();
    utl_time utc = 0;
    utl_cnvt_run(UTL_CNVT_LOCAL, &utc, &local, UTL_TO_INTERNAL);
    return utc;
}

// The upper limit is midnight at the start of the last day, which suits a picker that holds a date
// without a time.
void date_time_limit_picker(CWnd *dialog, int picker) {
    SYSTEMTIME range[2] = {};
    range[0].wYear = DATE_TIME_FIRST_YEAR;
    range[0].wMonth = 1;
    range[0].wDay = 1;
    range[1].wYear = DATE_TIME_LAST_YEAR;
    range[1].wMonth = 12;
    range[1].wDay = 31;
    dialog->SendDlgItemMessage(picker, DTM_SETRANGE, GDTR_MIN | GDTR_MAX,
                               reinterpret_cast<LPARAM>(range));
}

BOOL CDateTimeDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    // If either member is unset, both are replaced, so that date and time come from the same
    // moment.
    if (m_date_value.GetTime() == 0 || m_time_value.GetTime() == 0) {
        m_time_value = CTime::GetCurrentTime();
        m_date_value = m_time_value;
    }
    // Drops the seconds, so 14:30:25 starts as 14:30:00. The date member keeps its own, which
    // GetLocalTime does not read.
    m_time_value = m_time_value - CTimeSpan(m_time_value.GetSecond());
    set_label(m_date_label, this, DATE_TIME_DATE_LABEL, kTextDate);
    set_label(m_time_label, this, DATE_TIME_TIME_LABEL, kTextTime);
    // Other years reach the program's time conversions, which hold none.
    SYSTEMTIME range[2] = {};
    range[0].wYear = DATE_TIME_FIRST_YEAR;
    range[0].wMonth = 1;
    range[0].wDay = 1;
    range[1].wYear = DATE_TIME_LAST_YEAR;
    range[1].wMonth = 12;
    range[1].wDay = 31;
    // The limit runs to the end of the last day because the time picker, whose value includes a
    // time of day, gets the same range.
    range[1].wHour = 23;
    range[1].wMinute = 59;
    range[1].wSecond = 59;
    const auto limits = reinterpret_cast<LPARAM>(range);
    SendDlgItemMessage(DATE_TIME_CALENDAR, MCM_SETRANGE, GDTR_MIN | GDTR_MAX, limits);
    SendDlgItemMessage(DATE_TIME_PICKER, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, limits);
    // The members may have changed since the base class call, so they are passed to the controls
    // here, after the ranges are set.
    UpdateData(FALSE);
    return TRUE;
}

void CDateTimeDlg::DoDataExchange(CDataExchange *dx) {
    CSTFullScreenDialogLite::DoDataExchange(dx);
    DDX_DateTimeCtrl(dx, DATE_TIME_PICKER, m_time_value);
    DDX_MonthCalCtrl(dx, DATE_TIME_CALENDAR, m_date_value);
}
