// Small controls and entry dialogs that several screens share: a list box whose rows are
// reordered by dragging and that reports a tap-and-hold (the saved-routes and via-point lists), a
// combo box whose drop-down list may be wider than the box (the find screens), a small dialog
// that asks for a name, and a full-screen dialog that asks for a date and a time.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_SectionLabel.h"
#include "UTL/utl.h"

#include "mfc/afxcmn.h"

#include <cstdint>

inline constexpr UINT NAME_ENTRY_TEMPLATE = 264;
inline constexpr int NAME_ENTRY_EDIT = 1355;
inline constexpr int NAME_ENTRY_MAX = 1020;
inline constexpr UINT DATE_TIME_TEMPLATE = 256;
inline constexpr int DATE_TIME_CALENDAR = 1353;
inline constexpr int DATE_TIME_PICKER = 1355;
inline constexpr int DATE_TIME_DATE_LABEL = 1476;
inline constexpr int DATE_TIME_TIME_LABEL = 1477;
// The years the picker offers: the program's time conversions hold no others.
inline constexpr int DATE_TIME_FIRST_YEAR = 1990;
inline constexpr int DATE_TIME_LAST_YEAR = 2125;
// Limits a date picker of the dialog to the years above.
void date_time_limit_picker(CWnd *dialog, int picker);

class CDragListBox : public CListBox {
public:
    // hold_on_rows_only: a tap-and-hold outside the rows is not recognised.
    CDragListBox(std::uint16_t control_id, bool hold_enabled, bool drag_enabled,
                 bool hold_on_rows_only);

    bool IsDragging() const { return m_dragging != 0; }

protected:
    void OnLButtonDown(UINT flags, CPoint p) override;
    void OnMouseMove(UINT flags, CPoint p) override;
    void OnLButtonUp(UINT flags, CPoint p) override;

private:
    // Where the drop at y lands, from the row under the pen.
    int DropTarget(CPoint p) const;
    void Drop(int target);

    std::uint32_t m_drag_from = 0;
    std::uint8_t m_pen_on_row = 0;
    std::uint8_t m_drag_enabled;
    std::uint8_t m_dragging = 0;
    std::uint16_t m_control_id;
    std::uint8_t m_hold_enabled;
    std::uint8_t m_hold_on_rows_only;
};

class CDropWidthComboBox : public CComboBox {
public:
    // Width of the drop-down list in pixels; 0 or less leaves it as the platform makes it.
    std::int32_t m_drop_width = 0;
    // Keep the list's right edge (else its left edge).
    std::uint8_t m_drop_align_right = 0;

protected:
    HBRUSH OnCtlColor(CDC *dc, CWnd *wnd, UINT ctl_color) override;
};

class CNameEntryDlg : public CDialog {
public:
    explicit CNameEntryDlg(CWnd *parent);

    // The name entered, after the dialog ended with OK.
    void GetName(CString &out) const { out = m_name; }
    // The name the entry starts with; set before the run.
    void SetName(const CString &name) { m_name = name; }
    BOOL OnInitDialog() override;

protected:
    void DoDataExchange(CDataExchange *dx) override;
    void OnPaint() override;

private:
    CString m_name;
};

class CDateTimeDlg : public CSTFullScreenDialogLite {
public:
    explicit CDateTimeDlg(CWnd *parent);

    // The program time (UTC) to start from.
    void SetTime(utl_time utc);
    void SetLocalTime(utl_time local);
    // The chosen time, after the dialog ended with OK: local, or converted back to UTC.
    utl_time GetLocalTime() const;
    utl_time GetTime() const;

    BOOL OnInitDialog() override;

protected:
    void DoDataExchange(CDataExchange *dx) override;

private:
    CTime m_time_value; // exchanged with the time picker; 0 unset
    CTime m_date_value; // exchanged with the month calendar; 0 unset
    CDP_SectionLabel m_date_label;
    CDP_SectionLabel m_time_label;
};
