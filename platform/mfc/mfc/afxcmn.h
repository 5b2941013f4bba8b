// The class library's wrappers of the common controls: trackbar, progress bar, tab control, list
// view, date-time picker and month calendar, and their data exchange.
#pragma once

#include "mfc/afxext.h"
#include "mfc/afxtime.h"
#include "mfc/afxwin.h"

#include "commctrl/commctrl.h"

// Wraps the common controls in thin CWnd classes: nearly every inline method packs its arguments
// into WPARAM and LPARAM, sends one control message and casts the LRESULT back. The classes
// declare no data members of their own, so positions, items and ranges live in the control's
// window, which has to exist before these calls mean anything. Structures and text go by pointer,
// often to a local that lives just for the synchronous SendMessage. Convenience overloads fill
// such a structure and hand it to the general overload or the message. The exchange functions at
// the end connect slider, picker and calendar values to dialog variables.
class CSliderCtrl : public CWnd {
public:
    using CWnd::Create;
    // The using-declaration above keeps the base class's Create overloads callable; without it
    // this declaration would hide them.
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
    // TRUE asks the trackbar to redraw at the new position; with FALSE the stored position would
    // change while the thumb stayed where it was drawn.
    void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
    int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN)); }
    int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX)); }
    void GetRange(int &min, int &max) const {
        min = GetRangeMin();
        max = GetRangeMax();
    }
    // The minimum goes first with redraw off, so the control isn't painted with the new minimum
    // and the old maximum; only the second message may repaint. Two messages also carry full ints,
    // so a range of 0 to 100000 fits, which the 16-bit halves of TBM_SETRANGE could not hold.
    void SetRange(int min, int max, BOOL redraw = FALSE) {
        SendMessage(TBM_SETRANGEMIN, FALSE, min);
        SendMessage(TBM_SETRANGEMAX, redraw, max);
    }
    void SetRangeMin(int min, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, redraw, min); }
    void SetRangeMax(int max, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, redraw, max); }
    // Returns the previous page size, so a caller can restore it later.
    int SetPageSize(int size) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, size)); }
    int GetPageSize() const { return static_cast<int>(SendMessage(TBM_GETPAGESIZE)); }
    int SetLineSize(int size) { return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, size)); }
    int GetLineSize() const { return static_cast<int>(SendMessage(TBM_GETLINESIZE)); }
    void SetTicFreq(int freq) { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(freq)); }
};

class CProgressCtrl : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    // Both limits share one LPARAM as 16-bit halves: low -10 becomes 0xFFF6 and high 100 becomes
    // 0x0064, giving 0x0064FFF6. Limits that don't fit a short need SetRange32.
    void SetRange(short low, short high) {
        SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high)));
    }
    void SetRange32(int low, int high) {
        SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(low), high);
    }
    // Both limits come back through the structure; the message's own return value, the low limit
    // because of TRUE, is dropped. The structure starts zeroed, so the outputs are 0 and 0 if
    // nothing fills it.
    void GetRange(int &low, int &high) const {
        PBRANGE r{};
        SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
        low = r.iLow;
        high = r.iHigh;
    }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    // Returns the position before the change, not the new one.
    int SetPos(int pos) {
        return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos)));
    }
    int OffsetPos(int delta) {
        return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta)));
    }
    // Sets the increment that StepIt applies, and returns the previous one.
    int SetStep(int step) {
        return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step)));
    }
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

class CTabCtrl : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
    // The caller fills item->mask first to say which fields are wanted; for text, pszText and
    // cchTextMax must describe a buffer.
    BOOL GetItem(int index, TCITEMW *item) const {
        return static_cast<BOOL>(
            SendMessage(TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
    }
    BOOL SetItem(int index, TCITEMW *item) {
        return static_cast<BOOL>(
            SendMessage(TCM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
    }
    LONG InsertItem(int index, TCITEMW *item) {
        return static_cast<LONG>(SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(index),
                                             reinterpret_cast<LPARAM>(item)));
    }
    // The mask names only the text, so the -1 image and the zero lParam are ignored. The
    // const_cast is needed because the structure also serves for reading and has a writable
    // pointer; inserting only reads the text. Returns the new tab's index, or -1 on failure.
    LONG InsertItem(int index, LPCTSTR text) {
        TCITEMW it{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(text), 0, -1, 0};
        return InsertItem(index, &it);
    }
    BOOL DeleteItem(int index) {
        return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(index)));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
    // Returns the previously selected index, or -1 if there was none. The control sends no
    // TCN_SELCHANGE for this message, so the caller has to switch the visible page itself.
    int SetCurSel(int index) {
        return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index)));
    }
    BOOL GetItemRect(int index, LPRECT rect) const {
        return static_cast<BOOL>(SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(index),
                                             reinterpret_cast<LPARAM>(rect)));
    }
    int HitTest(TCHITTESTINFO *info) const {
        return static_cast<int>(SendMessage(TCM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
    }
    // Converts the rectangle in place: TRUE turns a display area into the window rectangle that
    // surrounds it, FALSE turns a window rectangle into the display area left beside the tabs.
    void AdjustRect(BOOL larger, LPRECT rect) {
        SendMessage(TCM_ADJUSTRECT, static_cast<WPARAM>(larger), reinterpret_cast<LPARAM>(rect));
    }
};

class CListCtrl : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    // The list view's image list of kind `which` (LVSIL_NORMAL); returns the one it had.
    HIMAGELIST SetImageList(CImageList *list, int which) {
        // A null list sends a null handle, which removes the current images. Only the handle is
        // passed, and the CImageList destructor calls DeleteImageList, so the object must outlive
        // the control's use of it.
        return reinterpret_cast<HIMAGELIST>(
            SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(which),
                        reinterpret_cast<LPARAM>(list ? list->GetSafeHandle() : nullptr)));
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    BOOL SetBkColor(COLORREF c) { return static_cast<BOOL>(SendMessage(LVM_SETBKCOLOR, 0, c)); }
    BOOL SetTextColor(COLORREF c) { return static_cast<BOOL>(SendMessage(LVM_SETTEXTCOLOR, 0, c)); }
    BOOL SetTextBkColor(COLORREF c) {
        return static_cast<BOOL>(SendMessage(LVM_SETTEXTBKCOLOR, 0, c));
    }
    int InsertItem(const LVITEMW *item) {
        return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
    }
    // The mask covers text and image only, so the zeros for state and lParam are ignored. Use the
    // returned index for later calls: a sorting list may place the item elsewhere than at the
    // requested index.
    int InsertItem(int index, LPCTSTR text, int image) {
        LVITEMW it{LVIF_TEXT | LVIF_IMAGE,   index, 0,     0, 0,
                   const_cast<LPWSTR>(text), 0,     image, 0, 0};
        return InsertItem(&it);
    }
    int InsertItem(int index, LPCTSTR text) {
        LVITEMW it{LVIF_TEXT, index, 0, 0, 0, const_cast<LPWSTR>(text), 0, 0, 0, 0};
        return InsertItem(&it);
    }
    BOOL DeleteItem(int index) {
        return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index)));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    // The item is chosen by iItem and iSubItem inside the structure, not by a message parameter,
    // so the caller sets these and the mask beforehand.
    BOOL GetItem(LVITEMW *item) const {
        return static_cast<BOOL>(SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
    }
    BOOL SetItem(const LVITEMW *item) {
        return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
    }
    CString GetItemText(int index, int sub_item) const;
    // LVM_SETITEMTEXTW takes the row from WPARAM and reads the column and text from the structure.
    // Column 0 is the item's own label.
    BOOL SetItemText(int index, int sub_item, LPCTSTR text) {
        LVITEMW it{LVIF_TEXT, index, sub_item, 0, 0, const_cast<LPWSTR>(text), 0, 0, 0, 0};
        return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(index),
                                             reinterpret_cast<LPARAM>(&it)));
    }
    // Returns 0 when the item can't be read, which looks the same as a stored 0.
    DWORD_PTR GetItemData(int index) const {
        LVITEMW it{LVIF_PARAM, index, 0, 0, 0, nullptr, 0, 0, 0, 0};
        return GetItem(&it) ? static_cast<DWORD_PTR>(it.lParam) : 0;
    }
    BOOL SetItemData(int index, DWORD_PTR data) {
        LVITEMW it{LVIF_PARAM, index, 0, 0, 0, nullptr, 0, 0, static_cast<LPARAM>(data), 0};
        return SetItem(&it);
    }
    UINT GetItemState(int index, UINT mask) const {
        return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(index), mask));
    }
    // Only bits in the mask change: state 0 with mask LVIS_SELECTED deselects the item and leaves
    // its focus alone. Index -1 applies the change to all items.
    BOOL SetItemState(int index, UINT state, UINT mask) {
        LVITEMW it{LVIF_STATE, index, 0, state, mask, nullptr, 0, 0, 0, 0};
        return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(index),
                                             reinterpret_cast<LPARAM>(&it)));
    }
    // The search excludes the item at index, so passing -1 starts at the first item. Feeding each
    // result back in with LVNI_SELECTED walks the selection until -1 comes back.
    int GetNextItem(int index, int flags) const {
        return static_cast<int>(
            SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(index), static_cast<LPARAM>(flags)));
    }
    UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }
    int GetSelectionMark() const { return static_cast<int>(SendMessage(LVM_GETSELECTIONMARK)); }
    int SetSelectionMark(int index) {
        return static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, index));
    }
    BOOL GetItemRect(int index, LPRECT rect, UINT code) const {
        if (!rect)
            return FALSE;
        // The message uses left as an input, the LVIR_ code for the part wanted, before
        // overwriting the rectangle with the result. That write is why a null rect has to be
        // turned away first.
        rect->left = static_cast<LONG>(code);
        return static_cast<BOOL>(SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(index),
                                             reinterpret_cast<LPARAM>(rect)));
    }
    int HitTest(LVHITTESTINFO *info) const {
        return static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
    }
    // The point is in the list view's client coordinates. Returns the item's index or -1; the
    // flags tell where on the item, or outside the items, the point fell.
    int HitTest(CPoint p, UINT *flags = nullptr) const {
        LVHITTESTINFO info{p, 0, -1, 0};
        const int i = HitTest(&info);
        if (flags)
            *flags = info.flags;
        return i;
    }
    // With partial_ok TRUE an item that is already partly visible causes no scrolling.
    BOOL EnsureVisible(int index, BOOL partial_ok) {
        return static_cast<BOOL>(
            SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), partial_ok));
    }
};

// The date-time picker; CTime values are local times.
class CDateTimeCtrl : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    DWORD GetTime(CTime &time) const;
    // The result is a GDT_ code, not a success flag: GDT_VALID is 0, so compare against it rather
    // than testing for nonzero.
    DWORD GetTime(LPSYSTEMTIME time) const {
        return static_cast<DWORD>(
            SendMessage(DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(time)));
    }
    // FALSE, the value kept, for a time outside the range.
    BOOL SetTime(const CTime *time);
    // A null time sends GDT_NONE, which sets the picker to "no date"; the control accepts that
    // only with the DTS_SHOWNONE style.
    BOOL SetTime(const SYSTEMTIME *time) {
        return static_cast<BOOL>(SendMessage(DTM_SETSYSTEMTIME, time ? GDT_VALID : GDT_NONE,
                                             reinterpret_cast<LPARAM>(time)));
    }
    // Either end may be NULL: no limit there.
    BOOL SetRange(const CTime *min, const CTime *max);
    DWORD GetRange(CTime *min, CTime *max) const;
    // The drop-down calendar while it shows, else NULL.
    HWND GetMonthCalCtrl() const { return reinterpret_cast<HWND>(SendMessage(DTM_GETMONTHCAL)); }
};

// The month calendar; CTime values are local times, the selection's at 00:00.
class CMonthCalCtrl : public CWnd {
public:
    using CWnd::Create;
    BOOL Create(DWORD style, const RECT &rect, CWnd *parent, UINT id);
    BOOL GetCurSel(CTime &time) const;
    // Fails on a calendar with the MCS_MULTISELECT style, where the selection is a range rather
    // than one day.
    BOOL GetCurSel(LPSYSTEMTIME time) const {
        return static_cast<BOOL>(SendMessage(MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(time)));
    }
    BOOL SetCurSel(const CTime &time);
    BOOL SetCurSel(const SYSTEMTIME *time) {
        return static_cast<BOOL>(SendMessage(MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(time)));
    }
    BOOL SetRange(const CTime *min, const CTime *max);
    DWORD GetRange(CTime *min, CTime *max) const;
    // The rectangle is the least size that shows a whole month, with left and top at 0, so right
    // and bottom are the width and height to give the window.
    BOOL GetMinReqRect(RECT *rect) const {
        return static_cast<BOOL>(SendMessage(MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(rect)));
    }
    // The caller sets cbSize and the point, in client coordinates, before the call; the returned
    // MCHT_ code is also stored in the structure.
    DWORD HitTest(MCHITTESTINFO *info) {
        return static_cast<DWORD>(SendMessage(MCM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
    }
};

// The value is a reference because the exchange object decides the direction: control to variable,
// or variable to control.
void DDX_Slider(CDataExchange *dx, int id, int &value);
// The picker's date and time, or the calendar's day (at 00:00), as a local CTime. A value the
// control refuses (outside its range) leaves the control as it was.
void DDX_DateTimeCtrl(CDataExchange *dx, int id, CTime &value);
void DDX_MonthCalCtrl(CDataExchange *dx, int id, CTime &value);
