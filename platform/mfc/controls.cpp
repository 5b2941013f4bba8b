// The control wrappers of the class library, the scroll calls of CWnd and dialog data exchange.

#include "afx_internal.h"

#include "mfc/afxcmn.h"

#include "host/log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

// ---- Controls ----

BOOL CEdit::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CWnd::Create(u"EDIT", u"", style, rect, parent, id);
}

// EM_SETSEL does not scroll by itself, so the caret is brought into view by a second message
// unless no_scroll is set. A start of 0 with an end of -1 selects the whole text.
void CEdit::SetSel(int start, int end, BOOL no_scroll) {
    SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
    if (!no_scroll)
        SendMessage(EM_SCROLLCARET);
}

void CEdit::GetSel(int &start, int &end) const {
    // The ends are fetched through pointers because the message's packed return value has only 16
    // bits for each.
    DWORD s = 0, e = 0;
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<int>(s);
    end = static_cast<int>(e);
}

BOOL CListBox::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CWnd::Create(u"LISTBOX", u"", style, rect, parent, id);
}

void CListBox::GetText(int index, CString &text) const {
    // A negative length is the list box's error result, as for an index out of range; text then
    // becomes empty instead of keeping its old value.
    const int n = GetTextLen(index);
    if (n < 0) {
        text = CString();
        return;
    }
    // The extra unit holds the terminating null that the control writes after the text.
    std::u16string buffer(static_cast<std::size_t>(n) + 1, u'\0');
    GetText(index, buffer.data());
    buffer.resize(static_cast<std::size_t>(n));
    text = CString(buffer.c_str());
}

UINT CListBox::ItemFromPoint(CPoint p, BOOL &outside) const {
    // The reply packs two values: the low word is the index of the nearest item, and the high word
    // is nonzero when the point lies outside the client area.
    const LRESULT r = SendMessage(LB_ITEMFROMPOINT, 0,
                                  MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
    outside = HIWORD(r) != 0;
    return LOWORD(r);
}

BOOL CComboBox::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CWnd::Create(u"COMBOBOX", u"", style, rect, parent, id);
}

// Works in the same two steps as CListBox::GetText: ask for the length, then read into a buffer
// with room for the null.
void CComboBox::GetLBText(int index, CString &text) const {
    const int n = GetLBTextLen(index);
    if (n < 0) {
        text = CString();
        return;
    }
    std::u16string buffer(static_cast<std::size_t>(n) + 1, u'\0');
    GetLBText(index, buffer.data());
    buffer.resize(static_cast<std::size_t>(n));
    text = CString(buffer.c_str());
}

BOOL CScrollBar::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    return CWnd::Create(u"SCROLLBAR", u"", style, rect, parent, id);
}

// ---- Scroll calls of CWnd ----

BOOL CWnd::SetScrollInfo(int bar, LPSCROLLINFO info, BOOL redraw) {
    if (!info)
        return FALSE;
    ::SetScrollInfo(m_hWnd, bar, info, redraw);
    // The system call returns the thumb position, where 0 is a valid value, so its result is not
    // used. TRUE says only that info was not null.
    return TRUE;
}

BOOL CWnd::GetScrollInfo(int bar, LPSCROLLINFO info, UINT mask) {
    if (!info)
        return FALSE;
    // The mask argument replaces whatever fMask the caller had put in the structure.
    info->fMask = mask;
    return ::GetScrollInfo(m_hWnd, bar, info);
}

// The return value is the previous position, not the new one.
int CWnd::SetScrollPos(int bar, int pos, BOOL redraw) {
    return ::SetScrollPos(m_hWnd, bar, pos, redraw);
}

int CWnd::GetScrollPos(int bar) const {
    return ::GetScrollPos(m_hWnd, bar);
}

void CWnd::SetScrollRange(int bar, int min, int max, BOOL redraw) {
    ::SetScrollRange(m_hWnd, bar, min, max, redraw);
}

void CWnd::GetScrollRange(int bar, LPINT min, LPINT max) const {
    ::GetScrollRange(m_hWnd, bar, min, max);
}

// The last page must end at nMax, so the limit is nMax less the page size plus one: a range of 0
// to 99 with a page of 10 gives 90. Without a page the limit is 99, and a page larger than the
// range gives nMin. nPage is unsigned and is cast before the subtraction, so that a page of 0
// gives -1, which std::max lifts to 0.
int CWnd::GetScrollLimit(int bar) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    ::GetScrollInfo(m_hWnd, bar, &si);
    return std::max(si.nMin, si.nMax - std::max(0, static_cast<int>(si.nPage) - 1));
}

// Child windows move along only when the whole client area scrolls, that is when scroll is null.
// The uncovered area is invalidated and its background erased.
void CWnd::ScrollWindow(int dx, int dy, LPCRECT scroll, LPCRECT clip) {
    ::ScrollWindowEx(m_hWnd, dx, dy, scroll, clip, nullptr, nullptr,
                     SW_INVALIDATE | SW_ERASE | (scroll ? 0 : SW_SCROLLCHILDREN));
}

// If update is given it must already hold a region, because the system call changes an existing
// region and does not create one.
int CWnd::ScrollWindowEx(int dx, int dy, LPCRECT scroll, LPCRECT clip, CRgn *update,
                         LPRECT update_rect, UINT flags) {
    return ::ScrollWindowEx(m_hWnd, dx, dy, scroll, clip,
                            update ? static_cast<HRGN>(update->m_hObject) : nullptr, update_rect,
                            flags);
}

// ---- Dialog data exchange ----

BOOL CWnd::UpdateData(BOOL save_and_validate) {
    // Saving runs DoDataExchange twice, first to check and then to store, so an override must bear
    // being run twice. Filling the controls takes a single pass. A CUserException from either pass
    // ends as FALSE; other exceptions go on to the caller.
    if (!m_hWnd)
        return FALSE;
    try {
        if (save_and_validate) {
            // Every field is read and checked before any member changes.
            CDataExchange check(this, TRUE);
            check.m_bCheckOnly = true;
            DoDataExchange(&check);
        }
        CDataExchange dx(this, save_and_validate);
        DoDataExchange(&dx);
    } catch (const CUserException &) {
        return FALSE;
    }
    return TRUE;
}

// Finds the control and records it as the last one, which Fail and DDV_MaxChars then work on. A
// missing control throws before the record changes, so UpdateData returns FALSE.
HWND CDataExchange::PrepareCtrl(int id) {
    HWND h = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!h) {
        host::log("dialog data exchange: no control " + std::to_string(id));
        throw CUserException();
    }
    m_hWndLastControl = h;
    m_bEditLastControl = FALSE;
    return h;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND h = PrepareCtrl(id);
    // This must follow PrepareCtrl, which clears the flag.
    m_bEditLastControl = TRUE;
    return h;
}

// Never returns normally. Focus goes to the last prepared control, and the whole text of an edit
// control is selected so that typing replaces it. Callers show their message box first, so the
// focus is set after the box has closed.
void CDataExchange::Fail() {
    if (m_hWndLastControl && ::IsWindow(m_hWndLastControl)) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl)
            ::SendMessageW(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    throw CUserException();
}

namespace {

CString window_text(HWND h) {
    const int n = ::GetWindowTextLengthW(h);
    std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
    const int got = ::GetWindowTextW(h, s.data(), n + 1);
    // The length asked for beforehand can be larger than the text really copied, so the string is
    // cut to the count that GetWindowTextW reports.
    s.resize(static_cast<std::size_t>(std::max(0, got)));
    return CString(s.c_str());
}

// A whole number written in the control, blanks around it allowed; false when the text is not
// one or it lies outside [lo, hi].
bool parse_whole(const CString &text, long long lo, long long hi, long long *out) {
    std::string narrow;
    for (int i = 0; i < text.GetLength(); ++i) {
        const WCHAR c = text.GetAt(i);
        // Characters outside ASCII are refused before the narrowing cast, which would otherwise
        // turn U+0131 into 0x31, the digit 1.
        if (c > 0x7F)
            return false;
        narrow.push_back(static_cast<char>(c));
    }
    const auto first = narrow.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    // Trailing blanks must go because strtoll stops at them and the end test below would then
    // fail; " 42 " becomes "42".
    narrow = narrow.substr(first, narrow.find_last_not_of(" \t") - first + 1);
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(narrow.c_str(), &end, 10);
    // errno catches numbers too large for long long, and the end pointer catches leftovers such as
    // the x in "12x". *out is written only when every test passes.
    if (errno != 0 || end == narrow.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// The limits lo and hi must fit in T, since the checked number is cast to T without a further
// test.
template <class T>
void exchange_whole(CDataExchange *dx, int id, T &value, long long lo, long long hi) {
    HWND h = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        // The digits and the sign are plain ASCII, so each char can be widened by itself.
        const std::u16string s = [&] {
            const std::string n = std::to_string(value);
            return std::u16string(n.begin(), n.end());
        }();
        ::SetWindowTextW(h, s.c_str());
        return;
    }
    long long v = 0;
    if (!parse_whole(window_text(h), lo, hi, &v)) {
        AfxMessageBox(u"Please enter an integer.", MB_OK | MB_ICONEXCLAMATION);
        // Fail throws, so a rejected text never reaches the assignment below.
        dx->Fail();
    }
    if (!dx->m_bCheckOnly)
        value = static_cast<T>(v);
}

} // namespace

// Any text is accepted, so the checking pass verifies only that the control exists.
void DDX_Text(CDataExchange *dx, int id, CString &value) {
    HWND h = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate)
        ::SetWindowTextW(h, value);
    else if (!dx->m_bCheckOnly)
        value = window_text(h);
}

void DDX_Text(CDataExchange *dx, int id, int &value) {
    exchange_whole(dx, id, value, INT_MIN, INT_MAX);
}
// The lower limit of 0 makes "-1" an error instead of letting it wrap to a large number.
void DDX_Text(CDataExchange *dx, int id, UINT &value) {
    exchange_whole(dx, id, value, 0, UINT_MAX);
}
void DDX_Text(CDataExchange *dx, int id, long &value) {
    exchange_whole(dx, id, value, LONG_MIN, LONG_MAX);
}
void DDX_Text(CDataExchange *dx, int id, short &value) {
    exchange_whole(dx, id, value, SHRT_MIN, SHRT_MAX);
}
// A BYTE is exchanged as a number, not as a character: 65 is shown as "65", and 256 is refused.
void DDX_Text(CDataExchange *dx, int id, BYTE &value) {
    exchange_whole(dx, id, value, 0, 255);
}

// Call this directly after the DDX_Text of the same field, because it uses the last prepared
// control. When the dialog is filled it limits what can be typed; when it is saved it checks the
// length.
void DDV_MaxChars(CDataExchange *dx, const CString &value, int max_chars) {
    HWND h = dx->m_hWndLastControl;
    if (!dx->m_bSaveAndValidate) {
        if (h)
            ::SendMessageW(h, EM_LIMITTEXT, static_cast<WPARAM>(max_chars), 0);
        return;
    }
    // While checking, the member is not read yet: the control's text is what it will hold.
    const int length = dx->m_bCheckOnly && h ? ::GetWindowTextLengthW(h) : value.GetLength();
    // A text of exactly max_chars passes; with a limit of 10, the eleventh character is the first
    // to fail.
    if (length > max_chars) {
        const std::string n = std::to_string(max_chars);
        const std::u16string text =
            u"Enter no more than " + std::u16string(n.begin(), n.end()) + u" characters.";
        AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
        dx->Fail();
    }
}

// The value is the button state itself: 0 for unchecked, 1 for checked and 2 for the indeterminate
// state of a three-state box.
void DDX_Check(CDataExchange *dx, int id, int &value) {
    HWND h = dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate)
        ::SendMessageW(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    else if (!dx->m_bCheckOnly)
        value = static_cast<int>(::SendMessageW(h, BM_GETCHECK, 0, 0));
}

// id names the first button of the group, and value is the zero-based position of the checked one.
// With the second of three buttons checked, saving gives 1. With none checked it gives -1, and
// filling with -1 clears them all.
void DDX_Radio(CDataExchange *dx, int id, int &value) {
    HWND first = dx->PrepareCtrl(id);
    HWND dialog = dx->m_pDlgWnd->m_hWnd;
    // The group runs from `first` to the next control with WS_GROUP.
    int index = 0, checked = -1;
    // The walk follows the sibling order of the windows and index counts every control it meets,
    // so a control of another kind inside the group shifts the positions after it.
    for (HWND h = first; h; h = ::GetWindow(h, GW_HWNDNEXT), ++index) {
        // The first button normally carries WS_GROUP itself, so it is left out of the test that
        // ends the group.
        if (h != first && (::GetWindowLongW(h, GWL_STYLE) & WS_GROUP))
            break;
        if (::GetParent(h) != dialog)
            break;
        if (!dx->m_bSaveAndValidate)
            ::SendMessageW(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        else if (checked < 0 && ::SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED)
            checked = index;
    }
    if (dx->m_bSaveAndValidate && !dx->m_bCheckOnly)
        value = checked;
}

// An index of -1 means no selection in both directions: CB_SETCURSEL clears the selection with it,
// and CB_GETCURSEL returns it when nothing is selected.
void DDX_CBIndex(CDataExchange *dx, int id, int &index) {
    HWND h = dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate)
        ::SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    else if (!dx->m_bCheckOnly)
        index = static_cast<int>(::SendMessageW(h, CB_GETCURSEL, 0, 0));
}

// As with the combo box, -1 stands for no selection. These messages are meant for single-selection
// list boxes.
void DDX_LBIndex(CDataExchange *dx, int id, int &index) {
    HWND h = dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate)
        ::SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    else if (!dx->m_bCheckOnly)
        index = static_cast<int>(::SendMessageW(h, LB_GETCURSEL, 0, 0));
}

// The control is attached in whichever pass comes first, even a checking one. Later passes return
// at once, before PrepareCtrl, and so leave the last prepared control unchanged.
void DDX_Control(CDataExchange *dx, int id, CWnd &control) {
    if (control.m_hWnd)
        return;
    HWND h = dx->PrepareCtrl(id);
    if (!control.SubclassWindow(h)) {
        host::log("dialog data exchange: control " + std::to_string(id) + " cannot be subclassed");
        throw CUserException();
    }
}

// ---- Common-control wrappers ----

BOOL CSliderCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    // Registers the common-control window classes, which must exist before a window of such a
    // class is created; the other Create methods below call it for the same reason.
    InitCommonControls();
    return CWnd::Create(TRACKBAR_CLASSW, u"", style, rect, parent, id);
}

BOOL CProgressCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    InitCommonControls();
    return CWnd::Create(PROGRESS_CLASSW, u"", style, rect, parent, id);
}

BOOL CTabCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    InitCommonControls();
    return CWnd::Create(WC_TABCONTROLW, u"", style, rect, parent, id);
}

// The TRUE sent with TBM_SETPOS makes the slider redraw at its new position.
void DDX_Slider(CDataExchange *dx, int id, int &value) {
    HWND h = dx->PrepareCtrl(id);
    if (!dx->m_bSaveAndValidate)
        ::SendMessageW(h, TBM_SETPOS, TRUE, value);
    else if (!dx->m_bCheckOnly)
        value = static_cast<int>(::SendMessageW(h, TBM_GETPOS, 0, 0));
}

BOOL CListCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    InitCommonControls();
    return CWnd::Create(WC_LISTVIEWW, u"", style, rect, parent, id);
}

CString CListCtrl::GetItemText(int index, int sub_item) const {
    // The text is read into a buffer that doubles until the text fits.
    for (int size = 64; size <= 1 << 16; size *= 2) {
        std::u16string buffer(static_cast<std::size_t>(size), u'\0');
        LVITEMW it{LVIF_TEXT, index, sub_item, 0, 0, buffer.data(), size, 0, 0, 0};
        const auto n = static_cast<int>(SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(index),
                                                    reinterpret_cast<LPARAM>(&it)));
        // A count of size - 1 means that the buffer is full and the text may have been cut, so it
        // is read again with twice the room. With 64 units, a text of 62 is accepted and one of 63
        // is retried.
        if (n < size - 1) {
            buffer.resize(static_cast<std::size_t>(std::max(0, n)));
            return CString(buffer.c_str());
        }
    }
    // Reached when even 65536 units were filled, so a text of 65535 units or more comes back
    // empty.
    return CString();
}

namespace {

// The local time of a CTime as the controls take it; false for a time they cannot show.
bool system_time_of(const CTime &t, SYSTEMTIME &st) {
    return t.GetAsSystemTime(st) != FALSE;
}

// A control's range as SYSTEMTIMEs and its GDTR_ flags.
DWORD range_of(const CTime *min, const CTime *max, SYSTEMTIME range[2]) {
    // A bound that is null or cannot be converted leaves its flag off, and the control then
    // ignores that entry of range.
    DWORD flags = 0;
    if (min && system_time_of(*min, range[0]))
        flags |= GDTR_MIN;
    if (max && system_time_of(*max, range[1]))
        flags |= GDTR_MAX;
    return flags;
}

// A bound whose flag is missing leaves the caller's CTime untouched, so the returned flags must be
// looked at before min or max is used.
DWORD times_of(DWORD flags, const SYSTEMTIME range[2], CTime *min, CTime *max) {
    if (min && (flags & GDTR_MIN))
        *min = CTime(range[0]);
    if (max && (flags & GDTR_MAX))
        *max = CTime(range[1]);
    return flags;
}

} // namespace

BOOL CDateTimeCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    InitCommonControls();
    return CWnd::Create(DATETIMEPICK_CLASSW, u"", style, rect, parent, id);
}

DWORD CDateTimeCtrl::GetTime(CTime &time) const {
    SYSTEMTIME st{};
    const DWORD r = GetTime(&st);
    // When the control is set to no date the result is GDT_NONE, and time keeps its old value.
    if (r == GDT_VALID)
        time = CTime(st);
    return r;
}

BOOL CDateTimeCtrl::SetTime(const CTime *time) {
    // Null puts the control in its no-date state. The cast selects the SYSTEMTIME overload, as a
    // bare nullptr would fit both.
    if (!time)
        return SetTime(static_cast<const SYSTEMTIME *>(nullptr));
    SYSTEMTIME st{};
    // A time that cannot be converted gives FALSE and the control is not changed.
    return system_time_of(*time, st) && SetTime(&st);
}

BOOL CDateTimeCtrl::SetRange(const CTime *min, const CTime *max) {
    SYSTEMTIME range[2]{};
    const DWORD flags = range_of(min, max, range);
    return static_cast<BOOL>(SendMessage(DTM_SETRANGE, flags, reinterpret_cast<LPARAM>(range)));
}

DWORD CDateTimeCtrl::GetRange(CTime *min, CTime *max) const {
    SYSTEMTIME range[2]{};
    const auto flags =
        static_cast<DWORD>(SendMessage(DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(range)));
    return times_of(flags, range, min, max);
}

BOOL CMonthCalCtrl::Create(DWORD style, const RECT &rect, CWnd *parent, UINT id) {
    InitCommonControls();
    return CWnd::Create(MONTHCAL_CLASSW, u"", style, rect, parent, id);
}

BOOL CMonthCalCtrl::GetCurSel(CTime &time) const {
    SYSTEMTIME st{};
    if (!GetCurSel(&st))
        return FALSE;
    // A calendar selects a day, so the time of day is cleared and the result is midnight at the
    // start of that day.
    st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
    time = CTime(st);
    return TRUE;
}

BOOL CMonthCalCtrl::SetCurSel(const CTime &time) {
    SYSTEMTIME st{};
    return system_time_of(time, st) && SetCurSel(&st);
}

BOOL CMonthCalCtrl::SetRange(const CTime *min, const CTime *max) {
    SYSTEMTIME range[2]{};
    const DWORD flags = range_of(min, max, range);
    return static_cast<BOOL>(SendMessage(MCM_SETRANGE, flags, reinterpret_cast<LPARAM>(range)));
}

DWORD CMonthCalCtrl::GetRange(CTime *min, CTime *max) const {
    SYSTEMTIME range[2]{};
    const auto flags =
        static_cast<DWORD>(SendMessage(MCM_GETRANGE, 0, reinterpret_cast<LPARAM>(range)));
    return times_of(flags, range, min, max);
}

// A value that cannot be converted leaves the control as it is. On saving, a control without a
// date leaves value as it is, and neither case counts as a failed exchange.
void DDX_DateTimeCtrl(CDataExchange *dx, int id, CTime &value) {
    HWND h = dx->PrepareCtrl(id);
    SYSTEMTIME st{};
    if (!dx->m_bSaveAndValidate) {
        if (system_time_of(value, st))
            ::SendMessageW(h, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
    } else if (!dx->m_bCheckOnly && ::SendMessageW(h, DTM_GETSYSTEMTIME, 0,
                                                   reinterpret_cast<LPARAM>(&st)) == GDT_VALID) {
        value = CTime(st);
    }
}

// MCM_GETCURSEL reports success as nonzero, unlike the GDT_VALID of the date picker. The stored
// value is midnight of the chosen day, as in CMonthCalCtrl::GetCurSel.
void DDX_MonthCalCtrl(CDataExchange *dx, int id, CTime &value) {
    HWND h = dx->PrepareCtrl(id);
    SYSTEMTIME st{};
    if (!dx->m_bSaveAndValidate) {
        if (system_time_of(value, st))
            ::SendMessageW(h, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&st));
    } else if (!dx->m_bCheckOnly &&
               ::SendMessageW(h, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&st))) {
        st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
        value = CTime(st);
    }
}
