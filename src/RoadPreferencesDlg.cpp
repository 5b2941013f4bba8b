/*
 * Maps three sliders onto the road classes through kGroups. Moving a slider, Reset and Use Habits
 * each write the stored preferences class by class, and ShowValues reads them back to place the
 * sliders after the two buttons. A slider therefore stands for its whole group, and the classes in
 * group 4 have none. Closing stores no preference; OnOK only settles a conflict with the
 * avoid-highways setting.
 */
#include "RoadPreferencesDlg.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "NAV/nav_int.h"
#include "RTE/rte_prm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "commctrl/commctrl.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Indexed by road class: classes 1 to 3 are group 0, class 4 is group 1, and classes 5 and 6 are
// group 2.
constexpr std::uint8_t kGroups[ROAD_CLASSES] = {4, 0, 0, 0, 1, 2, 2, 4, 4};
constexpr std::uint16_t kTextAvoid = 66;
constexpr std::uint16_t kTextPrefer = 308;
constexpr std::uint16_t kTextConflict = 1325;
constexpr std::uint16_t kRoadPreferencesCaption = 782;
constexpr int kLabelPad = 2;
// Includes classes 0 and 7, which no slider reaches.
constexpr std::uint8_t kResetClasses = 8; // classes 0 to 7

int clamp(int v) {
    return std::clamp(v, ROAD_PREFERENCES_MIN, ROAD_PREFERENCES_MAX);
}

// Measures a text in the control's own font. A fresh device context holds the default font, so the
// control's must be selected first, and the old one is put back before the context goes.
int road_preferences_text_width(CWnd *c, std::uint16_t text) {
    CClientDC dc(c);
    HGDIOBJ old =
        ::SelectObject(dc.GetSafeHdc(), reinterpret_cast<HGDIOBJ>(c->SendMessage(WM_GETFONT)));
    const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide(txt_get(text)));
    SIZE size{};
    GetTextExtentPoint32W(dc.GetSafeHdc(), wide.get(),
                          static_cast<int>(std::char_traits<char16_t>::length(wide.get())), &size);
    ::SelectObject(dc.GetSafeHdc(), old);
    return size.cx;
}

} // namespace

// The position in this table matters: row i owns m_headings[i], and OnOK takes row 0 as the major
// roads.
const std::array<CRoadPreferencesDlg::Row, 3> &CRoadPreferencesDlg::Rows() {
    static const std::array<Row, 3> rows = {{
        {2, 1480, 694, 1481, 1488, 1491},
        {1, 1486, 702, 1482, 1489, 1492},
        {0, 1487, 705, 1483, 1490, 1493},
    }};
    return rows;
}

std::uint8_t CRoadPreferencesDlg::GroupOf(std::uint8_t road_class) {
    return road_class < ROAD_CLASSES ? kGroups[road_class] : 4;
}

// The classes of a group may hold different values, for example 10, 20 and 25, which show as 55 /
// 3 = 18.
int CRoadPreferencesDlg::GroupValue(std::uint8_t group) {
    int sum = 0, count = 0;
    for (std::uint8_t c = 0; c < ROAD_CLASSES; ++c)
        if (kGroups[c] == group) {
            sum += cdp_get_road_preference(c);
            ++count;
        }
    return count == 0 ? 0 : clamp(sum / count);
}

// A default of 250 is 25 m/s, so a learned 27.5 m/s counts as +10 percent. With +5 from a second
// class the mean is 7.5, rounded to 8. A class whose default is zero adds 0 but still counts in
// the mean.
int CRoadPreferencesDlg::HabitValue(std::uint8_t group, const float *learned,
                                    const std::uint16_t *defaults) {
    double sum = 0;
    int count = 0;
    for (std::uint8_t c = 0; c < ROAD_CLASSES; ++c) {
        if (kGroups[c] != group)
            continue;
        const double dflt = defaults[c] / 10.0;
        sum += dflt > 0 ? (learned[c] - dflt) * 100.0 / dflt : 0.0;
        ++count;
    }
    if (count == 0)
        tsk_assert_fail("RoadPreferencesDlg", __LINE__);
    return clamp(static_cast<int>(std::lround(sum / count)));
}

CRoadPreferencesDlg::CRoadPreferencesDlg(CWnd *parent)
    : CSTFullScreenDialogLite(ROAD_PREFERENCES_TEMPLATE, parent),
      m_headings{
          {GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_WINDOW)},
          {GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT), GetSysColor(COLOR_WINDOW)},
          {GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_HIGHLIGHT),
           GetSysColor(COLOR_WINDOW)}} {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
}

BOOL CRoadPreferencesDlg::OnInitDialog() {
    // The base goes first, since the controls have to exist before the headings are subclassed.
    CSTFullScreenDialogLite::OnInitDialog();
    for (std::size_t i = 0; i < Rows().size(); ++i)
        m_headings[i].SubclassDlgItem(static_cast<UINT>(Rows()[i].heading), this);
    cdp_set_window_text_id(::GetDlgItem(m_hWnd, ROAD_PREFERENCES_RESET), 317);
    cdp_set_window_text_id(::GetDlgItem(m_hWnd, ROAD_PREFERENCES_HABITS), 446);
    ShowValues();
    return TRUE;
}

// Sets texts, positions and layout from the stored preferences. It can be called again at will:
// the outer edges of the labels stay fixed and the rest is worked out from them.
void CRoadPreferencesDlg::ShowValues() {
    for (const Row &row : Rows()) {
        cdp_set_window_text_id(::GetDlgItem(m_hWnd, row.heading), row.text);
        cdp_set_window_text_id(::GetDlgItem(m_hWnd, row.left), kTextAvoid);
        cdp_set_window_text_id(::GetDlgItem(m_hWnd, row.right), kTextPrefer);
        CWnd *slider = GetDlgItem(row.slider);
        CWnd *left = GetDlgItem(row.left);
        CWnd *right = GetDlgItem(row.right);
        if (slider == nullptr || left == nullptr || right == nullptr)
            continue;
        // The range is set before the position, because a trackbar holds a position within the
        // range it has at that moment.
        slider->SendMessage(TBM_SETRANGEMIN, FALSE, ROAD_PREFERENCES_MIN);
        slider->SendMessage(TBM_SETRANGEMAX, FALSE, ROAD_PREFERENCES_MAX);
        slider->SendMessage(TBM_SETPOS, TRUE, GroupValue(row.group));
        // Both labels as wide as the wider text; the slider between them.
        const int w = std::max(road_preferences_text_width(left, kTextAvoid),
                               road_preferences_text_width(right, kTextPrefer)) +
                      kLabelPad;
        RECT l{}, r{}, s{};
        // Window rectangles come in screen coordinates, while MoveWindow on a child wants those of
        // the dialog.
        left->GetWindowRect(&l);
        right->GetWindowRect(&r);
        slider->GetWindowRect(&s);
        for (RECT *rc : {&l, &r, &s})
            ScreenToClient(rc);
        // With the left label at 4, the right one ending at 236 and w = 40, the labels take 4 to
        // 44 and 196 to 236, and the slider 46 to 194.
        l.right = l.left + w;
        r.left = r.right - w;
        s.left = l.right + kLabelPad;
        s.right = r.left - kLabelPad;
        left->MoveWindow(&l);
        right->MoveWindow(&r);
        slider->MoveWindow(&s);
    }
}

void CRoadPreferencesDlg::OnReset() {
    for (std::uint8_t c = 0; c < kResetClasses; ++c)
        cdp_set_road_preference(c, 0);
    ShowValues();
}

void CRoadPreferencesDlg::OnUseHabits() {
    mdb_rte_prm dflt{};
    mdb_rte_prm_dflt(&dflt);
    float learned[ROAD_CLASSES] = {};
    std::uint16_t defaults[ROAD_CLASSES] = {};
    for (int c = 0; c < ROAD_CLASSES; ++c) {
        learned[c] = nav_g().speeds[c];
        // Only the first eight default speeds are read; class 8 gets 0, which HabitValue counts as
        // no deviation.
        defaults[c] = c < 8 ? dflt.route_speed[c] : 0;
    }
    for (const Row &row : Rows()) {
        // One value goes to every class of the group, replacing differences there were between
        // them.
        const int value = HabitValue(row.group, learned, defaults);
        for (std::uint8_t c = 0; c < ROAD_CLASSES; ++c)
            if (kGroups[c] == row.group)
                cdp_set_road_preference(c, static_cast<std::int16_t>(value));
    }
    ShowValues();
}

void CRoadPreferencesDlg::OnOK() {
    CWnd *major = GetDlgItem(Rows()[0].slider);
    // A missing slider counts as 0 and so raises no question.
    const int value = major != nullptr ? static_cast<int>(major->SendMessage(TBM_GETPOS)) : 0;
    // Preferring major roads contradicts avoiding highways. Yes drops the avoidance; any other
    // answer keeps both settings, and the dialog closes either way.
    if (cdp_get_avoid_highways() && value > 0 &&
        cdp_do_message_box(this, kTextConflict, kRoadPreferencesCaption, MB_YESNO | MB_ICONQUESTION,
                           0, 28, 1) == IDYES)
        cdp_set_avoid_highways(false);
    EndDialog(IDOK);
}

BOOL CRoadPreferencesDlg::OnCommand(WPARAM w, LPARAM l) {
    switch (LOWORD(w)) {
    case ROAD_PREFERENCES_RESET:
        OnReset();
        return TRUE;
    case ROAD_PREFERENCES_HABITS:
        OnUseHabits();
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}

BOOL CRoadPreferencesDlg::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // A trackbar sends its own handle in `l`; zero means the window's own scroll bar, which is
    // left to the base.
    if (msg == WM_HSCROLL && l != 0) {
        // Every class of the slider's group takes its position at once.
        const HWND slider = reinterpret_cast<HWND>(l);
        for (const Row &row : Rows()) {
            if (::GetDlgItem(m_hWnd, row.slider) != slider)
                continue;
            // The position is asked of the slider because the message carries it only for thumb
            // movements.
            const auto pos = static_cast<std::int16_t>(::SendMessageW(slider, TBM_GETPOS, 0, 0));
            for (std::uint8_t c = 0; c < ROAD_CLASSES; ++c)
                if (kGroups[c] == row.group)
                    cdp_set_road_preference(c, pos);
        }
        *result = 0;
        return TRUE;
    }
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}
