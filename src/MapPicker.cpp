/*
 * Runs a full-screen map dialog in which the user picks a place, marks an area or measures a
 * distance; flags given to the constructor choose which. DoModal first tries the installed script,
 * then the installed replacement, and shows the real dialog if neither is set. OnInitDialog makes
 * the command bar and the map object, but the map's window is created by the first Relayout, and
 * m_map_created guards the code that needs it. Pointer changes and finished searches lead to
 * UpdateDistance. OnOK ends with a waypoint index or an area code, and callers fetch a new
 * waypoint or the box afterwards.
 */
#include "MapPicker.h"

#include "CDP/CDP_RecentlyFoundDatabase.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "DBM/dbm.h"
#include "MPM/mpm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "commctrl/commctrl.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

constexpr char kMapPickerFile[] = "MapPicker.cpp";
constexpr std::uint8_t kPickerView = 2;
constexpr int kMapPickerGap = 2;
constexpr int kButtonGap = 3;
constexpr int kButtonPadding = 12;
constexpr int kButtonHeight = 20;
constexpr std::uint32_t kDistanceStyle = 0x12 | 0x40; // the system font, size 2, centred
constexpr std::uint16_t kDistanceColours = 3585;      // foreground 1 on background 14

constexpr std::uint16_t kTxtOk = 727;
constexpr std::uint16_t kTxtCancel = 633;
constexpr std::uint16_t kTxtClear = 93;
constexpr std::uint16_t kTxtCenter = 85;
constexpr std::uint16_t kTxtZoomBox = 157;
constexpr std::uint16_t kTxtPan = 158;
constexpr std::uint16_t kTxtMeasure = 369;
constexpr std::uint16_t kTxtSelect = 156;

// Process-wide hooks, null when nothing is installed. Users load each one once into a local, so
// the pointer tested is the pointer called.
std::atomic<CMapPickerRun> g_run{nullptr};
std::atomic<CMapPickerScript> g_script{nullptr};
std::atomic<CFindPickerRun> g_find{nullptr};

// The lowest 32-bit value in both coordinates stands for "no position".
const utl_pos_sc kUnset{static_cast<std::int32_t>(0x80000000u),
                        static_cast<std::int32_t>(0x80000000u)};

// One differing coordinate is enough: a position counts as unset when both carry the mark.
bool is_set(const utl_pos_sc &p) {
    return p.lat != kUnset.lat || p.lon != kUnset.lon;
}

CString text_of(std::uint16_t id) {
    const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(txt_get(id)));
    if (!wide)
        tsk_assert_fail(kMapPickerFile, __LINE__);
    return CString(wide.get());
}

// Measures with the control's own font. A fresh device context has a default font, which would
// give the wrong width; the earlier font is put back before the context goes.
int text_width(CWnd *c, const CString &text) {
    CClientDC dc(c);
    HGDIOBJ old =
        ::SelectObject(dc.GetSafeHdc(), reinterpret_cast<HGDIOBJ>(c->SendMessage(WM_GETFONT)));
    SIZE size{};
    GetTextExtentPoint32W(dc.GetSafeHdc(), text.GetString(), text.GetLength(), &size);
    ::SelectObject(dc.GetSafeHdc(), old);
    return size.cx;
}

} // namespace

// Installing null brings back the normal dialog, since DoModal tests for it.
void cmap_picker_install(CMapPickerRun run) {
    g_run = run;
}

void cmap_picker_install_script(CMapPickerScript run) {
    g_script = run;
}

// The flags are reduced to 0 or 1. Where several are set, area mode decides the toolbar and what
// OnOK returns.
CMapPicker::CMapPicker(CWnd *parent, std::uint8_t measure, std::uint8_t area,
                       std::uint8_t new_waypoint, std::uint8_t view_setting)
    : CSTFullScreenDialogLite(MAP_PICKER_TEMPLATE, parent), m_measure(measure ? 1 : 0),
      m_area(area ? 1 : 0), m_new_waypoint(new_waypoint ? 1 : 0), m_view_setting(view_setting),
      m_distance("", kDistanceStyle, kDistanceColours, false) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_SIPBUTTON, 0);
}

CMapPicker::~CMapPicker() {
    // Detached first, so that no event reaches Notify while the bar and the map are being taken
    // down.
    cdp_observer_detach(this);
    m_bar.reset();
    m_map.reset();
}

INT_PTR CMapPicker::DoModal() {
    // The script comes before the replacement and gets this object, so it can set picks that the
    // caller reads as if a user had made them. The replacement gets just the parent, the measure
    // flag and the view setting.
    if (const CMapPickerScript script = g_script)
        return script(*this);
    if (const CMapPickerRun run = g_run)
        return run(m_pParentWnd, m_measure != 0, m_view_setting);
    return CSTFullScreenDialogLite::DoModal();
}

// The position is just stored; Relayout applies it once the map window exists.
void CMapPicker::SetStartCentre(const utl_pos_sc &pos) {
    m_start_centre = pos;
    m_start_centre_set = 1;
}

BOOL CMapPicker::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    CWnd *ok = GetDlgItem(IDOK), *cancel = GetDlgItem(IDCANCEL),
         *clear = GetDlgItem(MAP_PICKER_CLEAR);
    if (!ok || !cancel || !clear)
        tsk_assert_fail(kMapPickerFile, __LINE__);
    // A measurement has no result to confirm, so the buttons give way to the distance field. In
    // the other modes that field is hidden instead.
    if (m_measure) {
        ok->ShowWindow(SW_HIDE);
        cancel->ShowWindow(SW_HIDE);
        if (!m_distance.SubclassDlgItem(MAP_PICKER_DISTANCE, this))
            tsk_assert_fail(kMapPickerFile, __LINE__);
    } else if (CWnd *field = GetDlgItem(MAP_PICKER_DISTANCE)) {
        field->ShowWindow(SW_HIDE);
    }
    if (!m_area)
        clear->ShowWindow(SW_HIDE);
    BuildCommandBar();
    // The pointer's map: taps move the pointer, and a release looks for the items under it (its
    // end is what updates the distance line).
    m_map = std::make_unique<CDP_MapField>(kPickerView, true, true, true, true, false);
    m_map->SetZoomLevel(m_view_setting);
    // Attached after the map object exists, because events lead to code that uses it.
    cdp_observer_attach(this);
    // From here OnSize may lay the dialog out. An earlier size message would find no map object to
    // create a window for.
    m_initialised = 1;
    // The dialog may already have its full size, so that no later size change lays it out.
    Relayout();
    return TRUE;
}

void CMapPicker::BuildCommandBar() {
    m_bar = std::make_unique<CMyCeCommandBar>();
    if (!m_bar->cmdbar_create_menubar(this))
        tsk_assert_fail(kMapPickerFile, __LINE__);
    // Area mode comes first; measuring and placing a new waypoint share one toolbar, and a plain
    // pick gets the smallest set.
    const UINT toolbar = m_area                        ? MAP_PICKER_TOOLBAR_AREA
                         : m_measure || m_new_waypoint ? MAP_PICKER_TOOLBAR_MEASURE
                                                       : MAP_PICKER_TOOLBAR_PICK;
    if (!m_bar->LoadToolBar(toolbar))
        tsk_assert_fail(kMapPickerFile, __LINE__);
    // The tips go to the bar by position: centre, zoom box, pan, then a fourth for area, measure
    // and new-waypoint modes. A plain pick passes three.
    m_tips[0] = text_of(kTxtCenter);
    m_tips[1] = text_of(kTxtZoomBox);
    m_tips[2] = text_of(kTxtPan);
    UINT count = 3;
    if (m_area)
        m_tips[count++] = text_of(kTxtSelect);
    else if (m_measure || m_new_waypoint)
        m_tips[count++] = text_of(kTxtMeasure);
    LPCTSTR tips[4] = {};
    // These are pointers into m_tips, a member, so the texts themselves stay alive after this
    // method returns.
    for (UINT i = 0; i < count; ++i)
        tips[i] = m_tips[i];
    m_bar->AddToolTips(count, tips);
    // The map object doesn't exist yet at this point, so this just marks the pan button.
    SelectTool(0);
}

// Tools are 0 for pan, 1 for zoom box and 2 for select box; the same number is passed to the map
// as its drag mode. The bar and the map are each skipped while missing.
void CMapPicker::SelectTool(std::uint8_t tool) {
    m_tool = tool;
    if (m_bar && m_bar->m_hWnd) {
        CToolBarCtrl &c = m_bar->GetToolBarCtrl();
        c.CheckButton(MAP_PICKER_CMD_PAN, tool == 0);
        c.CheckButton(MAP_PICKER_CMD_ZOOM_BOX, tool == 1);
        if (m_area)
            c.CheckButton(MAP_PICKER_CMD_SELECT_BOX, tool == 2);
    }
    if (!m_map)
        return;
    m_map->SetDragMode(tool);
    // A new box starts from nothing; in area mode leaving the select tool drops the box.
    if (tool == 2 || m_area)
        m_map->ResetView();
}

void CMapPicker::ReferenceFromPointer() {
    if (!m_map_created)
        return;
    const dbm_wpt_idx wpt = m_map->GetCursorWaypoint();
    utl_pos_sc at{};
    // Index 0xFFFF means there is no waypoint at the pointer. Then, or if its position can't be
    // read, the earlier reference stays in use.
    if (wpt != 0xFFFF && dbm_wpt_get(11, wpt, &at) == 1) {
        m_reference = at;
        m_map->SetMarkedPosition(&m_reference);
    }
    m_map->RequestRedraw();
    UpdateDistance();
}

void CMapPicker::UpdateDistance() {
    if (!m_measure || !m_map_created)
        return;
    char text[2 * CDP_TEXT_VALUE_MAX] = {};
    // The pointer stays unset unless there is both a selection and a reference, so the formatter
    // is handed the "no position" mark instead of an old place.
    utl_pos_sc pointer = kUnset;
    if (m_map->HasSelection() && is_set(m_reference))
        m_map->GetCursorPosition(&pointer);
    cdp_format_coords(&m_reference, &pointer, text);
    m_distance.SetText(text, 1, true);
}

void CMapPicker::OnSize(UINT type, int cx, int cy) {
    CSTFullScreenDialogLite::OnSize(type, cx, cy);
    if (m_initialised)
        Relayout();
}

void CMapPicker::Relayout() {
    RECT area{};
    // Nothing is moved unless there is a new area to lay out; m_laid_out carries the last one
    // between calls.
    if (!NewLayoutRect(&area, &m_laid_out))
        return;
    const bool first = !m_map_created;
    CWnd *ok = GetDlgItem(IDOK), *cancel = GetDlgItem(IDCANCEL),
         *clear = GetDlgItem(MAP_PICKER_CLEAR);
    if (!ok || !cancel || !clear)
        tsk_assert_fail(kMapPickerFile, __LINE__);
    // OK and Cancel as wide as the wider of their texts, at the bottom from the left.
    const CString ok_text = text_of(kTxtOk), cancel_text = text_of(kTxtCancel);
    ok->SetWindowText(ok_text);
    cancel->SetWindowText(cancel_text);
    // Both buttons share the larger width: texts of 20 and 36 give 36 + 12 = 48 each. With the
    // area's left at 0, OK starts at 2, Cancel at 2 + 48 + 3 = 53 and Clear at 104.
    const int width =
        std::max(text_width(ok, ok_text), text_width(cancel, cancel_text)) + kButtonPadding;
    // With a bottom of 268 the row starts at 268 - 2 - 20 = 246, and the map ends 3 above it, at
    // 243.
    const int top = area.bottom - kMapPickerGap - kButtonHeight;
    int left = area.left + kMapPickerGap;
    ok->MoveWindow(left, top, width, kButtonHeight);
    left += width + kButtonGap;
    cancel->MoveWindow(left, top, width, kButtonHeight);
    if (m_area) {
        const CString clear_text = text_of(kTxtClear);
        clear->SetWindowText(clear_text);
        left += width + kButtonGap;
        clear->MoveWindow(left, top, text_width(clear, clear_text) + kButtonPadding, kButtonHeight);
        clear->ShowWindow(SW_SHOW);
    }
    // While measuring the distance takes the buttons' place.
    int map_bottom = top - kButtonGap;
    if (m_measure) {
        const RECT distance{area.left + kMapPickerGap, top, area.right - kMapPickerGap,
                            area.bottom - kMapPickerGap};
        m_distance.SetRect(&distance);
    }
    const RECT map{area.left + kMapPickerGap, area.top + kMapPickerGap, area.right - kMapPickerGap,
                   map_bottom};
    // The window is created at its laid-out size the first time and just moved afterwards, so the
    // map keeps its state through a resize.
    if (first) {
        if (!m_map->Create(CDP_MapField::ClassName(), u"MAP_PICKER_MAP", WS_CHILD | WS_VISIBLE,
                           CRect(map), this, 0))
            tsk_assert_fail(kMapPickerFile, __LINE__);
        m_map_created = true;
    } else {
        m_map->MoveWindow(&map, TRUE);
    }
    // North up on the picker's page.
    std::uint8_t orientation = 0;
    mpm_set(MPM_SET_ORIENTATION, kPickerView, &orientation);
    // Applied at each new layout while a start centre is set, so a change of size brings the map
    // back to it.
    if (m_start_centre_set) {
        m_map->SetMode(CDP_VIEW_MODE_PICK);
        m_map->SetMarkedPosition(&m_start_centre);
        m_map->SetCenter(m_start_centre, false);
    }
    // The first layout takes the reference from the pointer, after any start centre has been
    // applied. Later ones just mark the existing reference again, so a resize doesn't restart the
    // measurement.
    if (first && (m_measure || m_new_waypoint))
        ReferenceFromPointer();
    else if ((m_measure || m_new_waypoint) && is_set(m_reference))
        m_map->SetMarkedPosition(&m_reference);
    // 255 means that no waypoint was given to start from.
    if (m_start_wpt != 255)
        m_map->ShowWaypoint(m_start_wpt);
    m_map->RequestRedraw();
    UpdateDistance();
    Invalidate(TRUE);
}

BOOL CMapPicker::OnCommand(WPARAM w, LPARAM l) {
    switch (LOWORD(w)) {
    case MAP_PICKER_CMD_PAN:
        SelectTool(0);
        return TRUE;
    case MAP_PICKER_CMD_ZOOM_BOX:
        SelectTool(1);
        return TRUE;
    case MAP_PICKER_CMD_SELECT_BOX:
        if (m_area)
            SelectTool(2);
        return TRUE;
    case MAP_PICKER_CMD_CENTER:
        // The command bar exists before the map window does, so commands for the map check that it
        // has been created.
        if (m_map_created)
            m_map->ResetCursor();
        return TRUE;
    case MAP_PICKER_CMD_ZOOM_IN:
        if (m_map_created)
            m_map->ZoomIn();
        return TRUE;
    case MAP_PICKER_CMD_ZOOM_OUT:
        if (m_map_created)
            m_map->ZoomOut();
        return TRUE;
    case MAP_PICKER_CLEAR:
        if (m_map_created)
            m_map->ResetView();
        return TRUE;
    case MAP_PICKER_CMD_MEASURE:
        if (m_measure || m_new_waypoint)
            ReferenceFromPointer();
        return TRUE;
    default:
        return CSTFullScreenDialogLite::OnCommand(w, l);
    }
}

BOOL CMapPicker::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // With a selection, the line waits for the end of the search, which arrives in Notify. Without
    // one no search result is awaited, so the line is updated at once.
    if (msg == WM_MAPFIELD_CHANGED && m_map_created && !m_map->HasSelection())
        UpdateDistance();
    return CSTFullScreenDialogLite::OnMessageTable(msg, w, l, result);
}

void CMapPicker::Notify(CDP_EventCode code, std::uintptr_t arg) {
    OnZoomScaleEvent(code, arg);
    if (code == CDP_EVT_NEAREST_DONE)
        UpdateDistance();
}

// Area mode reports just whether a box exists; the caller gets the box from GetPickedBounds. The
// other modes return the waypoint index under the pointer, or MAP_PICKER_NONE when measuring or
// when nothing is selected.
void CMapPicker::OnOK() {
    if (m_area) {
        mdb_rect box{};
        EndDialog(GetPickedBounds(&box) ? MAP_PICKER_AREA_PICKED : MAP_PICKER_AREA_NONE);
        return;
    }
    std::uint16_t result = MAP_PICKER_NONE;
    if (!m_measure && m_map_created && m_map->HasSelection()) {
        result = m_map->GetCursorWaypoint();
        if (result != MAP_PICKER_NONE && !m_new_waypoint) {
            // A plain pick joins the recently found places.
            CDP_RecentlyFoundDatabase recent;
            mdb_obj_key key{};
            // Kind 0 is stored as a user point. Class 2 is stored as a map feature if its key can
            // be read and names a map; other picks are returned without being recorded.
            if (dbm_wpt_get_kind(result) == 0)
                recent.AddUserPoint(result);
            else if (dbm_wpt_class(result) == 2 && dbm_wpt_get(7, result, &key) == 1 &&
                     mdb_obj_key_has_map(&key))
                recent.AddFeature(key);
        }
    }
    EndDialog(result);
}

void CMapPicker::OnCancel() {
    EndDialog(m_area ? MAP_PICKER_AREA_NONE : MAP_PICKER_NONE);
}

// Creates a waypoint at the reference on each call, so call it once per pick. It gives
// MAP_PICKER_NONE outside new-waypoint mode, without a reference, or if the creation fails.
std::uint16_t CMapPicker::GetPickedWaypoint() {
    if (!m_new_waypoint || !is_set(m_reference))
        return MAP_PICKER_NONE;
    dbm_wpt_idx idx = MAP_PICKER_NONE;
    return dbm_wpt_create(1, &m_reference, &idx) == 1 ? idx : MAP_PICKER_NONE;
}

// Stands in for the user's actions when a script runs the picker. A null box removes one set
// earlier.
void CMapPicker::SetScriptedPicks(const utl_pos_sc &pointer, const mdb_rect *box) {
    m_reference = pointer;
    m_scripted_box.reset();
    if (box != nullptr)
        m_scripted_box = *box;
}

bool CMapPicker::GetPickedBounds(mdb_rect *out) const {
    // Comes before the check for the map, because a scripted run never creates its window.
    if (m_area && m_scripted_box) {
        *out = *m_scripted_box;
        return true;
    }
    if (!m_area || !m_map_created)
        return false;
    return m_map->GetBounds(out);
}

// Passes Up and Down, both press and release, to the map whichever control has the focus.
// Returning TRUE keeps the dialog from also using them to move the focus.
BOOL CMapPicker::PreTranslateMessage(MSG *msg) {
    if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) &&
        (msg->wParam == VK_UP || msg->wParam == VK_DOWN) && m_map_created && m_map->m_hWnd) {
        m_map->SendMessage(msg->message, msg->wParam, msg->lParam);
        return TRUE;
    }
    return CSTFullScreenDialogLite::PreTranslateMessage(msg);
}

void find_picker_install(CFindPickerRun run) {
    g_find = run;
}

// Without an installed picker the answer is the same as when nothing was picked.
std::uint16_t find_pick_place(CWnd *parent) {
    const CFindPickerRun run = g_find;
    return run != nullptr ? run(parent) : MAP_PICKER_NONE;
}

// A plain pick: no measuring, no area, no new waypoint. OnOK and OnCancel then end with a 16-bit
// value, so the cast loses nothing.
std::uint16_t map_pick_place(CWnd *parent) {
    CMapPicker picker(parent, 0, 0, 0, 18);
    return static_cast<std::uint16_t>(picker.DoModal());
}
