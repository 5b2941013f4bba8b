// The navigation pages of the system setup.

#include "NavSetupPages.h"

#include "AreaAvoidDtlsDlg.h"
#include "FindLauncher.h"
#include "InfoScreens.h"
#include "MapPicker.h"
#include "MapSetupPages.h"
#include "RoadPreferencesDlg.h"
#include "RouteAvoidDtlsDlg.h"

#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_app.h"
#include "DBM/dbm.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UDB/udb_avoid.h"
#include "UTL/utl.h"

#include "gwe/res.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;

constexpr DWORD kNavSetupPagesPush = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;
constexpr std::uint16_t kNavSetupPagesProductName = 782;
// A current via of this value makes settings_avoid_recalc_wanted answer false, so no new route is
// offered.
constexpr std::uint16_t kNoVia = 1501;
// Route preferences, on the same scale as the values in kMethods: kCustom must stay equal to the
// value of the SETTINGS_METHOD_CUSTOM row, because the routing page compares the checked value
// with it.
constexpr std::uint8_t kOffRoad = 2;
constexpr std::uint8_t kCustom = 3;
constexpr std::uint16_t kNavSetupPagesListColours = 0x0E01;

// Pairs a control with the number of its text. The templates below leave their captions empty, and
// each page's Refresh writes them from such a table, so a new control needs a row here as well as
// an item in its template.
struct LabelText {
    int id;
    std::uint16_t text;
};

// ---------------------------------------------------------------------------------------------
// Guidance

constexpr int kGuidanceLabels[] = {1276, 1277};
// A row holds the text number, the stored value and the control. The value is independent of the
// place on the page: the "off" radio stands last but stores 0, while the first one stores 1.
constexpr SettingsRadio kOffRoute[] = {{734, 1, SETTINGS_OFFROUTE_PROMPTED},
                                       {622, 2, SETTINGS_OFFROUTE_ANNOUNCED},
                                       {623, 3, SETTINGS_OFFROUTE_SILENT},
                                       {725, 0, SETTINGS_OFFROUTE_OFF}};
constexpr SettingsRadio kPreview[] = {{725, 0, SETTINGS_PREVIEW_OFF},
                                      {245, 1, SETTINGS_PREVIEW_MANUAL},
                                      {621, 2, SETTINGS_PREVIEW_AUTOMATIC},
                                      {630, 3, SETTINGS_PREVIEW_BOTH}};

// Rectangles are left, top, right and bottom edges, not sizes: the first radio covers 14 to 24 and
// the next starts at 25, so rows step by 11.
const DialogItem kGuidanceItems[] = {
    settings_section(1276, 2),
    {gwe::res::kButton,
     u"",
     0,
     SETTINGS_OFFROUTE_PROMPTED,
     SETTINGS_RADIO_FIRST,
     0,
     {6, 14, 135, 24}},
    {gwe::res::kButton, u"", 0, SETTINGS_OFFROUTE_ANNOUNCED, SETTINGS_RADIO, 0, {6, 25, 135, 35}},
    {gwe::res::kButton, u"", 0, SETTINGS_OFFROUTE_SILENT, SETTINGS_RADIO, 0, {6, 36, 135, 46}},
    {gwe::res::kButton, u"", 0, SETTINGS_OFFROUTE_OFF, SETTINGS_RADIO, 0, {6, 47, 135, 57}},
    settings_section(1277, 61),
    {gwe::res::kButton, u"", 0, SETTINGS_PREVIEW_OFF, SETTINGS_RADIO_FIRST, 0, {6, 73, 135, 83}},
    {gwe::res::kButton, u"", 0, SETTINGS_PREVIEW_MANUAL, SETTINGS_RADIO, 0, {6, 84, 135, 94}},
    {gwe::res::kButton, u"", 0, SETTINGS_PREVIEW_AUTOMATIC, SETTINGS_RADIO, 0, {6, 95, 135, 105}},
    {gwe::res::kButton, u"", 0, SETTINGS_PREVIEW_BOTH, SETTINGS_RADIO, 0, {6, 106, 135, 116}},
};

// ---------------------------------------------------------------------------------------------
// Routing

constexpr int kRoutingLabels[] = {1275, 1274};
// The two middle radios have no names of their own and use the ids right after
// SETTINGS_METHOD_FASTER. These ids must stay free on the page, and the template has to use the
// same sums.
constexpr SettingsRadio kMethods[] = {{668, 0, SETTINGS_METHOD_FASTER},
                                      {752, 1, SETTINGS_METHOD_FASTER + 1},
                                      {726, 2, SETTINGS_METHOD_FASTER + 2},
                                      {117, 3, SETTINGS_METHOD_CUSTOM}};
// Runs parallel to SETTINGS_VEHICLES: entry i is the text of vehicle i.
constexpr std::uint16_t kVehicleTexts[] = {635, 768, 631, 662, 760, 651, 627, 729};
// Catches a vehicle added to one list alone. It compares lengths, not order, so a reordering has
// to be made in both lists by hand.
static_assert(std::size(kVehicleTexts) == std::size(SETTINGS_VEHICLES));
constexpr LabelText kRoutingTexts[] = {
    {1275, 330}, {1274, 80}, {SETTINGS_CUSTOMIZE, 118}, {SETTINGS_ASK_PREFERENCE, 56}};

// The custom radio shares its row with the button that opens its details: the radio ends at 60 and
// the button begins at 64. WS_GROUP on that button closes the radio group, so the controls after
// the radios do not count as part of it.
const DialogItem kRoutingItems[] = {
    settings_section(1275, 2),
    {gwe::res::kButton, u"", 0, SETTINGS_METHOD_FASTER, SETTINGS_RADIO_FIRST, 0, {6, 14, 135, 24}},
    {gwe::res::kButton, u"", 0, SETTINGS_METHOD_FASTER + 1, SETTINGS_RADIO, 0, {6, 25, 135, 35}},
    {gwe::res::kButton, u"", 0, SETTINGS_METHOD_FASTER + 2, SETTINGS_RADIO, 0, {6, 36, 135, 46}},
    {gwe::res::kButton, u"", 0, SETTINGS_METHOD_CUSTOM, SETTINGS_RADIO, 0, {6, 47, 60, 57}},
    {gwe::res::kButton,
     u"",
     0,
     SETTINGS_CUSTOMIZE,
     kNavSetupPagesPush | WS_GROUP,
     0,
     {64, 45, 135, 59}},
    {gwe::res::kButton, u"", 0, SETTINGS_ASK_PREFERENCE, SETTINGS_CHECK, 0, {6, 62, 135, 72}},
    settings_section(1274, 76),
    {gwe::res::kComboBox,
     u"",
     0,
     SETTINGS_VEHICLE,
     CBS_DROPDOWNLIST | WS_TABSTOP | WS_VISIBLE,
     0,
     {6, 88, 135, 100}},
};

// ---------------------------------------------------------------------------------------------
// Avoidance

constexpr int kAvoidanceLabels[] = {1276, 1450};
// One on/off setting of the avoidance page with its getter and setter. Refresh reads through `get`
// and OnCommand writes through `set` as soon as the box is clicked. These settings do not touch
// m_changed, which follows the listed roads and areas.
struct AvoidCheck {
    int control;
    std::uint16_t text;
    bool (*get)();
    void (*set)(bool);
};
// The table drives the captions, the check marks and the click handling, so a further setting
// takes a row here and a check box in kAvoidanceItems, with no new branch in the page.
const AvoidCheck kAvoidChecks[] = {
    {SETTINGS_AVOID_CARPOOL, 83, cdp_get_avoid_carpool_lanes, cdp_set_avoid_carpool_lanes},
    {SETTINGS_AVOID_HIGHWAYS, 214, cdp_get_avoid_highways, cdp_set_avoid_highways},
    {SETTINGS_AVOID_TOLL, 414, cdp_get_avoid_toll_roads, cdp_set_avoid_toll_roads},
    {SETTINGS_AVOID_UNPAVED, 442, cdp_get_avoid_unpaved_roads, cdp_set_avoid_unpaved_roads},
    {SETTINGS_AVOID_U_TURNS, 439, cdp_get_avoid_u_turns, cdp_set_avoid_u_turns},
};
constexpr LabelText kAvoidanceTexts[] = {
    {1276, 67}, {1450, 299}, {SETTINGS_ADD_ROAD, 26}, {SETTINGS_ADD_AREA, 22}};

// The list is a plain field window in the template; OnInitDialog attaches m_list to it by its id,
// and without that step it would have no rows or columns.
const DialogItem kAvoidanceItems[] = {
    settings_section(1276, 2),
    {gwe::res::kButton,
     u"",
     0,
     SETTINGS_AVOID_CARPOOL,
     SETTINGS_CHECK | WS_GROUP,
     0,
     {6, 14, 70, 24}},
    {gwe::res::kButton, u"", 0, SETTINGS_AVOID_HIGHWAYS, SETTINGS_CHECK, 0, {72, 14, 135, 24}},
    {gwe::res::kButton, u"", 0, SETTINGS_AVOID_TOLL, SETTINGS_CHECK, 0, {6, 25, 70, 35}},
    {gwe::res::kButton, u"", 0, SETTINGS_AVOID_UNPAVED, SETTINGS_CHECK, 0, {72, 25, 135, 35}},
    {gwe::res::kButton, u"", 0, SETTINGS_AVOID_U_TURNS, SETTINGS_CHECK, 0, {6, 36, 70, 46}},
    settings_section(1450, 50),
    {CDP_FIELD_WND_CLASS, u"", 0, SETTINGS_AVOID_LIST, WS_CHILD | WS_VISIBLE, 0, {2, 62, 135, 128}},
    {gwe::res::kButton, u"", 0, SETTINGS_ADD_ROAD, kNavSetupPagesPush, 0, {6, 132, 66, 146}},
    {gwe::res::kButton, u"", 0, SETTINGS_ADD_AREA, kNavSetupPagesPush, 0, {72, 132, 132, 146}},
};

const DialogTemplate kNavSetupPagesTemplates[] = {
    {SETTINGS_GUIDANCE_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, kGuidanceItems},
    {SETTINGS_ROUTING_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 129}, u"", nullptr, 0, kRoutingItems},
    {SETTINGS_AVOIDANCE_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, kAvoidanceItems},
};

// Serves the guidance, routing and avoidance pages from the one table above. The GPS and home
// pages look in tables of their own.
LPCDLGTEMPLATEW nav_template(UINT id) {
    return setup_find_template(kNavSetupPagesTemplates, id);
}

bool checked(CWnd *page, int id) {
    return page->IsDlgButtonChecked(id) == BST_CHECKED;
}

// Tells whether a click came from one of the group's radios, so that a page can claim the message
// before it reads which radio is checked.
bool is_radio_of(std::span<const SettingsRadio> radios, int id) {
    for (const SettingsRadio &r : radios)
        if (r.control == id)
            return true;
    return false;
}

} // namespace

// Decides whether closing the avoidance page should offer a new route. It takes all its inputs as
// arguments and reads no state, so the cases can be tried without a page. For example, a change
// with route kind 1, via 0, no calculation running and method 0 gives true; the same with kind 2,
// or with a calculation already running, gives false.
bool settings_avoid_recalc_wanted(bool changed, std::uint8_t route_kind, std::uint16_t cur_via,
                                  bool calculating, std::uint8_t method) {
    // The literal 2 is a route kind and kOffRoad is a route preference: the two are equal by
    // number but are separate scales.
    return changed && route_kind != 0 && route_kind != 2 && cur_via != kNoVia && !calculating &&
           method != kOffRoad;
}

// ---------------------------------------------------------------------------------------------
// Guidance

CPropPageSettingsGuidance::CPropPageSettingsGuidance()
    : CPropPageSettingsBase(nav_template(SETTINGS_GUIDANCE_TEMPLATE), kGuidanceLabels) {}

// The base sets up the page first; Refresh then supplies the captions and check marks, which the
// template leaves blank.
BOOL CPropPageSettingsGuidance::OnInitDialog() {
    const BOOL r = CPropPageSettingsBase::OnInitDialog();
    Refresh(0, 0);
    return r;
}

// Rebuilds the whole page from the stored settings and ignores both arguments, so it can be called
// again at any time without losing input: a click is stored at once and nothing waits in the
// controls.
void CPropPageSettingsGuidance::Refresh(std::uint32_t, std::uint32_t) {
    ShowRadios(kOffRoute, cdp_get_offroute_recalc());
    ShowRadios(kPreview, cdp_get_turn_popup());
    SetText(1276, 291);
    SetText(1277, 436);
}

// Stores a choice at the click; there is no later step that saves the page. Clicks on other
// controls and other notifications go on to the base.
BOOL CPropPageSettingsGuidance::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    std::uint32_t value = 0;
    if (HIWORD(w) == BN_CLICKED && is_radio_of(kOffRoute, id)) {
        // The value comes from the checked radio, not from the clicked id. When none is checked
        // the setting stays as it was, but the click still counts as handled.
        if (CheckedValue(kOffRoute, &value))
            cdp_set_offroute_recalc(static_cast<std::uint8_t>(value));
        return TRUE;
    }
    if (HIWORD(w) == BN_CLICKED && is_radio_of(kPreview, id)) {
        if (CheckedValue(kPreview, &value))
            cdp_set_turn_popup(static_cast<std::uint8_t>(value));
        return TRUE;
    }
    return CPropPageSettingsBase::OnCommand(w, l);
}

// ---------------------------------------------------------------------------------------------
// Routing

CPropPageSettingsRouting::CPropPageSettingsRouting()
    : CPropPageSettingsBase(nav_template(SETTINGS_ROUTING_TEMPLATE), kRoutingLabels) {}

CPropPageSettingsRouting::~CPropPageSettingsRouting() = default;

// The combo box has to be attached before Refresh, which empties and fills it through m_vehicles.
BOOL CPropPageSettingsRouting::OnInitDialog() {
    const BOOL r = CPropPageSettingsBase::OnInitDialog();
    m_vehicles.SubclassDlgItem(SETTINGS_VEHICLE, this);
    Refresh(0, 0);
    // Refresh leaves the enabled state of this button alone, so it is set here for the stored
    // preference and again in OnCommand when another method is chosen.
    GetDlgItem(SETTINGS_CUSTOMIZE)->EnableWindow(cdp_get_route_preference() == kCustom);
    return r;
}

// Fills the vehicle list anew each time, so its texts follow txt_get. A stored vehicle that is not
// in SETTINGS_VEHICLES leaves the list without a selection, and the setting itself is not changed.
void CPropPageSettingsRouting::Refresh(std::uint32_t, std::uint32_t) {
    ShowRadios(kMethods, cdp_get_route_preference());
    const std::uint8_t vehicle = cdp_get_route_vehicle();
    m_vehicles.ResetContent();
    for (std::size_t i = 0; i < std::size(SETTINGS_VEHICLES); ++i) {
        // Row i must stay entry i of SETTINGS_VEHICLES, since OnCommand turns the row straight
        // back into a vehicle. The combo box therefore has no CBS_SORT in the template.
        setup_combo_add(m_vehicles, txt_get(kVehicleTexts[i]), SETTINGS_VEHICLES[i]);
        if (SETTINGS_VEHICLES[i] == vehicle)
            m_vehicles.SetCurSel(static_cast<int>(i));
    }
    CheckDlgButton(SETTINGS_ASK_PREFERENCE,
                   cdp_get_ask_route_preference() ? BST_CHECKED : BST_UNCHECKED);
    for (const LabelText &t : kRoutingTexts)
        SetText(t.id, t.text);
}

// Reached in two ways: by choosing the custom method, and by the customize button while that
// method is already set.
void CPropPageSettingsRouting::OpenRoadPreferences() {
    CRoadPreferencesDlg dlg(this);
    dlg.DoModal();
}

BOOL CPropPageSettingsRouting::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    const int code = HIWORD(w);
    if (code == BN_CLICKED && is_radio_of(kMethods, id)) {
        std::uint32_t method = 0;
        if (!CheckedValue(kMethods, &method))
            return TRUE;
        // The preference is stored before the details open, and nothing here puts the former
        // method back, so leaving the details by Cancel still leaves the custom method chosen.
        cdp_set_route_preference(static_cast<std::uint8_t>(method));
        GetDlgItem(SETTINGS_CUSTOMIZE)->EnableWindow(method == kCustom);
        if (method == kCustom)
            OpenRoadPreferences();
        return TRUE;
    }
    if (code == BN_CLICKED && id == SETTINGS_CUSTOMIZE) {
        OpenRoadPreferences();
        return TRUE;
    }
    if (code == BN_CLICKED && id == SETTINGS_ASK_PREFERENCE) {
        cdp_set_ask_route_preference(checked(this, id));
        return TRUE;
    }
    if (code == CBN_SELCHANGE && id == SETTINGS_VEHICLE) {
        const int row = m_vehicles.GetCurSel();
        // GetCurSel answers -1 when nothing is selected; the check keeps that, and a row past the
        // table, from being used as an index.
        if (row >= 0 && row < static_cast<int>(std::size(SETTINGS_VEHICLES)))
            cdp_set_route_vehicle(SETTINGS_VEHICLES[row]);
        return TRUE;
    }
    return CPropPageSettingsBase::OnCommand(w, l);
}

// ---------------------------------------------------------------------------------------------
// Avoidance

CPropPageSettingsAvoidance::CPropPageSettingsAvoidance(std::uint8_t zoom)
    : CPropPageSettingsBase(nav_template(SETTINGS_AVOIDANCE_TEMPLATE), kAvoidanceLabels),
      m_zoom(zoom), m_list(0x14, kNavSetupPagesListColours, 1) {
    // The symbol column does more than decorate: Toggle, ViewSelected and DeleteSelected read the
    // symbol back to learn whether a row is a road or an area. A row's data holds its slot number
    // in the matching store.
    m_list.AddColumn(CDP_LIST_SYMBOL, false);
    m_list.AddColumn(CDP_LIST_CHECK, false);
    m_list.AddColumn(CDP_LIST_TEXT, false);
}

// The popup menu is not attached to a window, so Windows does not free it together with the page.
CPropPageSettingsAvoidance::~CPropPageSettingsAvoidance() {
    if (m_context != nullptr)
        DestroyMenu(m_context);
}

// The list must be attached before the first Refresh. A failure is fatal because the page's rows,
// selection and commands all work through m_list.
BOOL CPropPageSettingsAvoidance::OnInitDialog() {
    const BOOL r = CPropPageSettingsBase::OnInitDialog();
    if (!m_list.SubclassDlgItem(SETTINGS_AVOID_LIST, this))
        tsk_assert_fail(__FILE__, __LINE__);
    Refresh(0, 0);
    return r;
}

// Makes the menu anew with greyed items that fit the moment: viewing and deleting need a selected
// row, deleting everything needs at least one stored record. The old menu is destroyed first, so
// the page owns one at most.
void CPropPageSettingsAvoidance::BuildContextMenu() {
    if (m_context != nullptr)
        DestroyMenu(m_context);
    m_context = CreatePopupMenu();
    const UINT row_state = m_list.GetSelectedRow() >= 0 ? MF_STRING : MF_STRING | MF_GRAYED;
    cdp_append_menu_id(m_context, SETTINGS_CMD_VIEW, 453, row_state);
    cdp_append_menu_id(m_context, SETTINGS_CMD_DELETE, 126, row_state);
    AppendMenuW(m_context, MF_SEPARATOR, 0, nullptr);
    // Counts the records in the two stores rather than the rows, so the answer does not depend on
    // the list being up to date.
    const bool any = avoid_road_count() + avoid_area_count() >= 1;
    cdp_append_menu_id(m_context, SETTINGS_CMD_DELETE_ALL, 128,
                       any ? MF_STRING : MF_STRING | MF_GRAYED);
}

// Reads both avoidance stores into the list, roads first, then areas. With two roads and one area
// the road rows carry data 0 and 1 and the area row carries data 0 again: the slot alone does not
// name a record, it needs the symbol beside it. The walk also leaves m_road_slots at 2 and
// m_area_slots at 1, the slots that AddRoad and AddArea hand to a new record.
void CPropPageSettingsAvoidance::Refresh(std::uint32_t, std::uint32_t) {
    BuildContextMenu();
    // Taken before the rows go, because the selection is put back by row number further down.
    const std::int32_t keep = m_list.GetSelectedRow();
    m_list.RemoveRows(false);
    std::uint16_t n = 0;
    // The walk stops at the first slot that does not answer AVOID_OK, and `n` is then the number
    // of that slot.
    for (const avoid_road_rec *road = nullptr; avoid_road_get(n, &road) == AVOID_OK; ++n) {
        const std::int32_t row = m_list.AddRow(road->name, n, false);
        m_list.SetSymbol(static_cast<std::uint32_t>(row), SETTINGS_ROAD_SYMBOL, nullptr);
        m_list.SetCheck(static_cast<std::uint32_t>(row), road->enabled != 0);
    }
    m_road_slots = n;
    n = 0;
    for (const avoid_area_rec *area = nullptr; avoid_area_get(n, &area) == AVOID_OK; ++n) {
        const std::int32_t row = m_list.AddRow(area->name, n, false);
        m_list.SetSymbol(static_cast<std::uint32_t>(row), SETTINGS_AREA_SYMBOL, nullptr);
        m_list.SetCheck(static_cast<std::uint32_t>(row), area->enabled != 0);
    }
    m_area_slots = n;
    m_list.UpdateLayout();
    // The selection returns to the same row number, not to the same record. After row 1 of five is
    // deleted, the record that moved up into row 1 is selected; after row 4, the last, is deleted,
    // four rows remain and nothing is selected again.
    if (keep >= 0 && static_cast<std::uint32_t>(keep) < m_list.GetRowCount())
        m_list.SelectRow(keep, false);
    for (const AvoidCheck &c : kAvoidChecks) {
        SetText(c.control, c.text);
        CheckDlgButton(c.control, c.get() ? BST_CHECKED : BST_UNCHECKED);
    }
    for (const LabelText &t : kAvoidanceTexts)
        SetText(t.id, t.text);
}

// Answers the list's activation message. The check mark is read as the state the user wants and
// passed to the store of the row's kind; a row outside the list is ignored.
void CPropPageSettingsAvoidance::Toggle(std::uint32_t row) {
    if (row >= m_list.GetRowCount())
        return;
    const auto slot = static_cast<std::uint16_t>(m_list.GetRowData(row));
    const bool on = m_list.GetCheck(row);
    const bool road = m_list.GetSymbol(row) == SETTINGS_ROAD_SYMBOL;
    const std::uint8_t r =
        road ? avoid_road_enable(slot, on ? 1 : 0) : avoid_area_enable(slot, on ? 1 : 0);
    // A refusal takes back the mark, tells the user with a text for the kind of record, and leaves
    // m_changed alone, since no stored avoidance has changed.
    if (r != AVOID_OK) {
        // The store kept the old state: so does the list.
        m_list.SetCheck(row, !on);
        cdp_do_message_box(this, road ? 111 : 350, kNavSetupPagesProductName,
                           MB_OK | MB_ICONEXCLAMATION, 0, CDP_EVT_NONE, 1);
        return;
    }
    m_changed = 1;
}

// Opens the details of the selected record by its slot and kind. A result other than IDCANCEL
// counts as a change to the avoidances. The list is read again in either case, and also when no
// row was selected.
void CPropPageSettingsAvoidance::ViewSelected() {
    const std::int32_t row = m_list.GetSelectedRow();
    if (row >= 0) {
        const auto r = static_cast<std::uint32_t>(row);
        const auto slot = static_cast<std::uint16_t>(m_list.GetRowData(r));
        INT_PTR result = IDCANCEL;
        if (m_list.GetSymbol(r) == SETTINGS_ROAD_SYMBOL) {
            CRouteAvoidDtlsDlg details(slot, this);
            result = details.DoModal();
        } else {
            CAreaAvoidDtlsDlg details(slot, this);
            result = details.DoModal();
        }
        if (result != IDCANCEL)
            m_changed = 1;
    }
    Refresh(0, 0);
}

// Deletes one record after a question.
void CPropPageSettingsAvoidance::DeleteSelected() {
    const std::int32_t row = m_list.GetSelectedRow();
    if (row < 0)
        return;
    // Slot and kind are read before the question, so the answer applies to the row that was
    // selected when it was asked.
    const auto slot =
        static_cast<std::uint16_t>(m_list.GetRowData(static_cast<std::uint32_t>(row)));
    const bool road = m_list.GetSymbol(static_cast<std::uint32_t>(row)) == SETTINGS_ROAD_SYMBOL;
    if (cdp_do_message_box(this, road ? 41 : 40, kNavSetupPagesProductName, MB_YESNO, 0,
                           CDP_EVT_NONE, 1) != IDYES)
        return;
    if (road)
        avoid_road_delete(slot);
    else
        avoid_area_delete(slot);
    // The rows hold slot numbers, so the whole list is read from the stores again instead of
    // taking out the one row and keeping the numbers of the rest.
    Refresh(0, 0);
    m_changed = 1;
}

// Empties both stores after one question and clears the list directly, without a Refresh. The
// context menu is not rebuilt here; OnNotify does that before it is next shown.
void CPropPageSettingsAvoidance::DeleteAll() {
    if (cdp_do_message_box(this, 39, kNavSetupPagesProductName, MB_YESNO | MB_ICONQUESTION, 0,
                           CDP_EVT_NONE, 1) != IDYES)
        return;
    avoid_road_clear();
    avoid_area_clear();
    m_list.RemoveRows(false);
    m_list.UpdateLayout();
    m_list.Invalidate();
    m_changed = 1;
    // Without this reset the next added road or area would be given a slot number from before the
    // clearing; now it starts at slot 0.
    m_road_slots = 0;
    m_area_slots = 0;
}

void CPropPageSettingsAvoidance::AddRoad() {
    // The road is picked as a new waypoint at the pointer and the point of the road under it:
    // the stretch between them is calculated by the details screen.
    CMapPicker picker(this, 0, 0, 1, m_zoom);
    // The picker's result is itself a waypoint number, the road point. Values from MAP_PICKER_NONE
    // upwards mean that no road was picked, and then the page is just refreshed.
    const auto picked = static_cast<std::uint16_t>(picker.DoModal());
    if (picked < MAP_PICKER_NONE) {
        // The new waypoint comes first and the road point second. The details screen gets them
        // with m_road_slots, the slot after the last listed road.
        const std::uint16_t ends[] = {picker.GetPickedWaypoint(), picked};
        CRouteAvoidDtlsDlg details(m_road_slots, this, ends, 2);
        details.DoModal();
        // The result of the details screen is not looked at: once a road has been picked, the page
        // counts as changed even if that screen is cancelled.
        m_changed = 1;
    }
    Refresh(0, 0);
}

void CPropPageSettingsAvoidance::AddArea() {
    CMapPicker picker(this, 0, 1, 0, m_zoom);
    mdb_rect box{};
    // The bounds are asked for only after the picker reports a picked area; both must succeed, or
    // no details screen opens and nothing is marked as changed.
    if (picker.DoModal() == MAP_PICKER_AREA_PICKED && picker.GetPickedBounds(&box)) {
        // A new area is stored as its screen opens, so even its Cancel leaves a change.
        CAreaAvoidDtlsDlg details(m_area_slots, this,
                                  avoid_area_item{box.north, box.east, box.south, box.west});
        details.DoModal();
        m_changed = 1;
    }
    Refresh(0, 0);
}

// Sorts the commands of the buttons, the check boxes and the context menu. What none of them
// claims goes to the base.
BOOL CPropPageSettingsAvoidance::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    const int code = HIWORD(w);
    if (code == BN_CLICKED && id == SETTINGS_ADD_ROAD) {
        AddRoad();
        return TRUE;
    }
    if (code == BN_CLICKED && id == SETTINGS_ADD_AREA) {
        AddArea();
        return TRUE;
    }
    // BN_CLICKED is 0, and a menu command also arrives with 0 in its high word. Menu commands
    // therefore pass through this loop too, match no check box, and have to be able to fall out of
    // it to the tests below.
    if (code == BN_CLICKED) {
        for (const AvoidCheck &c : kAvoidChecks)
            if (c.control == id) {
                c.set(checked(this, id));
                return TRUE;
            }
    }
    // A command from a menu has no control window, so `l` is 0; a control sends its window handle
    // there. This keeps a control's message from being taken for the menu command.
    if (l == 0 && id == static_cast<int>(SETTINGS_CMD_VIEW)) {
        ViewSelected();
        return TRUE;
    }
    if (l == 0 && id == static_cast<int>(SETTINGS_CMD_DELETE)) {
        DeleteSelected();
        return TRUE;
    }
    if (l == 0 && id == static_cast<int>(SETTINGS_CMD_DELETE_ALL)) {
        DeleteAll();
        return TRUE;
    }
    return CPropPageSettingsBase::OnCommand(w, l);
}

// Shows the context menu on the list's press-and-hold notification. Notifications from other
// controls, or with other codes, go to the base.
BOOL CPropPageSettingsAvoidance::OnNotify(WPARAM w, LPARAM l, LRESULT *result) {
    const auto *hdr = reinterpret_cast<const NMHDR *>(l);
    if (hdr != nullptr && hdr->idFrom == static_cast<UINT_PTR>(SETTINGS_AVOID_LIST) &&
        hdr->code == GN_CONTEXTMENU) {
        // Builds the menu for the present selection and store contents; without it the greyed
        // items would date from the last refresh.
        Refresh(0, 0);
        // The point is relative to the list, while TrackPopupMenu wants screen coordinates, so it
        // is converted with the list's window and not the page's.
        POINT p = reinterpret_cast<const NMRGINFO *>(l)->ptAction;
        ::ClientToScreen(m_list.m_hWnd, &p);
        // The choice is not returned here: it comes back to this page as a WM_COMMAND, which
        // OnCommand recognises by its zero `l`.
        TrackPopupMenu(m_context, TPM_LEFTALIGN, p.x, p.y, 0, m_hWnd, nullptr);
        *result = 0;
        return TRUE;
    }
    return CPropPageSettingsBase::OnNotify(w, l, result);
}

// The list reports an activated row by this message, with the row number in `l`.
BOOL CPropPageSettingsAvoidance::OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == CDP_WM_LIST_ACTIVATED) {
        Toggle(static_cast<std::uint32_t>(l));
        *result = 0;
        return TRUE;
    }
    return CPropPageSettingsBase::OnMessageTable(msg, w, l, result);
}

// Offers a new route when the avoidances were changed while the page was open. The question waits
// until the page closes, so several changes lead to one question at most, and the route state is
// judged as it is at that moment.
void CPropPageSettingsAvoidance::OnDestroy() {
    CPropPageSettingsBase::OnDestroy();
    if (!settings_avoid_recalc_wanted(m_changed != 0, nav_get_rte_kind(), nav_get_cur_via(),
                                      nav_calc_is_active(), cdp_get_route_preference()))
        return;
    // Cleared before the box opens, so a second pass through here would not ask again.
    m_changed = 0;
    // The box has no owner, because the page's own window is just being destroyed.
    if (cdp_do_message_box(nullptr, 69, kNavSetupPagesProductName, MB_YESNO, 0, CDP_EVT_NONE, 1) ==
        IDYES)
        cdp_app_go_dest();
}

// ---------------------------------------------------------------------------------------------
// Interface

namespace {

constexpr int kGpsLabels[] = {1279, SETTINGS_GPS_PORT_LABEL, SETTINGS_GPS_BAUD_LABEL, 1517};
constexpr LabelText kGpsTexts[] = {
    {1279, 205}, {SETTINGS_GPS_PORT_LABEL, 101}, {SETTINGS_GPS_BAUD_LABEL, 72}, {1517, 385}};
constexpr DWORD kDropList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE;
// Bits of the "Devices" registry value: the card's receiver, a Bluetooth receiver.
constexpr std::uint32_t kDeviceCard = 1, kDeviceBluetooth = 2;
// The formats: the card, a Bluetooth receiver speaking the binary protocol, another protocol
// (shown, never offered).
constexpr int kFormatCard = 0, kFormatBluetooth = 1, kFormatOther = 2;
// Used both as the entry in the format list and as the name in the status text when the card's
// port has no record in m_ports.
constexpr const char *kCardName = "cf Kez";
// kGpsOff is compared with sys_gps_mode_get() and kConnected with pvt_get_status(): equal numbers
// from two unrelated scales, so one cannot stand in for the other.
constexpr std::uint8_t kGpsOff = 2;
constexpr std::uint8_t kConnected = 2;
constexpr std::uint32_t kDefaultBaud = 9600, kOtherBaud = 4800;
// Counted in refreshes that show the port list, not in seconds. With the timer alone, at one
// refresh a second, that is a search about every ten seconds; receiver events add refreshes and
// bring it sooner.
constexpr int kRescanEvery = 10;

const DialogItem kGpsItems[] = {
    settings_section(1279, 2),
    {gwe::res::kComboBox, u"", 0, SETTINGS_GPS_FORMAT, kDropList, 0, {6, 14, 135, 26}},
    settings_section(SETTINGS_GPS_PORT_LABEL, 30),
    {gwe::res::kComboBox, u"", 0, SETTINGS_GPS_PORT, kDropList, 0, {6, 42, 135, 54}},
    settings_section(SETTINGS_GPS_BAUD_LABEL, 58),
    {gwe::res::kComboBox, u"", 0, SETTINGS_GPS_BAUD, kDropList, 0, {6, 70, 135, 82}},
    settings_section(1517, 86),
    {gwe::res::kStatic, u"", 0, SETTINGS_GPS_STATUS, SS_LEFT | WS_VISIBLE, 0, {6, 98, 135, 122}},
};
const DialogTemplate kGpsTemplate[] = {
    {SETTINGS_GPS_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 145}, u"", nullptr, 0, kGpsItems},
};

// Gives the value stored with the selected entry, or -1 when nothing is selected; Apply relies on
// that being below zero.
int nav_setup_pages_selected_value(const CComboBox &box) {
    const int row = box.GetCurSel();
    return row < 0 ? -1 : static_cast<int>(box.GetItemData(row));
}

// Selects the entry of that value; none when there is none.
void nav_setup_pages_select_value(CComboBox &box, int value) {
    // Ends at the first match. A row of -1 passed to SetCurSel clears the selection, which is how
    // a setting without an entry is shown.
    int row = -1;
    for (int i = 0; i < box.GetCount() && row < 0; ++i)
        if (static_cast<int>(box.GetItemData(i)) == value)
            row = i;
    box.SetCurSel(row);
}

// A port's display name, read within its field even when the record leaves it unended.
std::u16string port_name(const wce_port_rec &rec) {
    std::u16string name;
    for (std::size_t i = 0; i < std::size(rec.desc) && rec.desc[i] != 0; ++i)
        name.push_back(rec.desc[i]);
    return name;
}

// Takes wide text as it is, for port names that come from the system. AddString answers the row
// the text landed in, and the value is attached to that row.
void add_wide(CComboBox &box, const std::u16string &text, DWORD_PTR value) {
    box.SetItemData(box.AddString(text.c_str()), value);
}

// Fallback name for a port without a record: 5 gives "COM5". The number is widened to int for
// std::to_string, so it is written as digits and not as a character.
std::string com_name(std::uint8_t port) {
    return "COM" + std::to_string(port);
}

} // namespace

CPropPageSettingsGPS::CPropPageSettingsGPS()
    : CPropPageSettingsBase(setup_find_template(kGpsTemplate, SETTINGS_GPS_TEMPLATE), kGpsLabels) {}

CPropPageSettingsGPS::~CPropPageSettingsGPS() = default;

// The format and baud lists are filled once, here; the port list is filled by Refresh because its
// entries change while the page is open. All three boxes must be attached before that, and Refresh
// comes last since it selects among the entries.
BOOL CPropPageSettingsGPS::OnInitDialog() {
    const BOOL r = CPropPageSettingsBase::OnInitDialog();
    m_format.SubclassDlgItem(SETTINGS_GPS_FORMAT, this);
    m_port.SubclassDlgItem(SETTINGS_GPS_PORT, this);
    m_baud.SubclassDlgItem(SETTINGS_GPS_BAUD, this);
    m_timer = SetTimer(SETTINGS_GPS_TIMER, 1000, nullptr);
    // Offers just the receivers whose bits are set: 1 gives the card alone, 2 Bluetooth alone and
    // 3 both. With neither bit set the format list stays empty.
    const std::uint32_t devices = cdp_settings_get_devices();
    if (devices & kDeviceCard)
        setup_combo_add(m_format, kCardName, kFormatCard);
    if (devices & kDeviceBluetooth)
        setup_combo_add(m_format, "Vorlap Bluetooth", kFormatBluetooth);
    setup_combo_add(m_baud, "4800", 4800);
    setup_combo_add(m_baud, "9600", 9600);
    Refresh(0, 0);
    return r;
}

// Searches the ports of the last scan that was kept. The pointer leads into m_ports, so it must
// not be held across a Refresh, which may replace the array. Null when the port was not found.
const wce_port_rec *CPropPageSettingsGPS::FindPort(std::uint8_t port) const {
    for (std::uint32_t i = 0; i < m_port_count; ++i)
        if (m_ports[i].port_b == port)
            return &m_ports[i];
    return nullptr;
}

// Brings the page in line with the receiver's present state. The timer, the receiver events and
// Apply all end here, so it runs often and touches the lists only where something differs, to
// avoid disturbing the user.
void CPropPageSettingsGPS::Refresh(std::uint32_t, std::uint32_t) {
    const std::uint8_t port = pvt_get_port();
    const bool autodetect = pvt_get_autodetect() != 0;
    // The format is not stored but worked out: a protocol other than 0 wins, then the card's port
    // without a search means the card, and the rest is Bluetooth. The search matters because,
    // right after Apply leaves the card, the port may still be PVT_PORT_CARD: with autodetect on,
    // the page shows Bluetooth and not the card again.
    const int format = pvt_get_protocol() != 0                ? kFormatOther
                       : port == PVT_PORT_CARD && !autodetect ? kFormatCard
                                                              : kFormatBluetooth;
    if (nav_setup_pages_selected_value(m_format) != format)
        nav_setup_pages_select_value(m_format, format);

    // The card has a fixed port, so its page shows no port list, and no ports are searched for
    // while it is in use.
    const bool serial = format != kFormatCard;
    m_port.ShowWindow(serial ? SW_SHOW : SW_HIDE);
    GetDlgItem(SETTINGS_GPS_PORT_LABEL)->ShowWindow(serial ? SW_SHOW : SW_HIDE);
    if (serial) {
        bool changed = false;
        // The counter starts the first search at once if it begins at 0, and then lets nine
        // refreshes pass before the next.
        if (m_refreshes % kRescanEvery == 0) {
            std::array<wce_port_rec, SETTINGS_GPS_PORTS_MAX> found{};
            // The answer is used as a length for both arrays, so a negative or too large count is
            // brought back into their range.
            const int n = std::clamp(wce_find_gps_port(found.data(), SETTINGS_GPS_PORTS_MAX), 0,
                                     SETTINGS_GPS_PORTS_MAX);
            changed = static_cast<std::uint32_t>(n) != m_port_count;
            // Compares port numbers place by place: a port added, gone or moved counts as a
            // change, a new display name for the same port does not. The loop bound is valid for
            // m_ports because it runs only when both counts are equal.
            for (int i = 0; i < n && !changed; ++i)
                changed = found[i].port_b != m_ports[i].port_b;
            if (changed) {
                m_ports = found;
                m_port_count = static_cast<std::uint32_t>(n);
            }
        }
        ++m_refreshes;
        // A list the user holds open is left alone; a closed one follows the setting. One that
        // was never filled is filled, so that the search and the current port are offered.
        const int wanted = autodetect ? static_cast<int>(SETTINGS_GPS_AUTO) : port;
        if (!changed && !m_port.GetDroppedState())
            changed = m_port.GetCount() == 0 ||
                      (m_port.GetCurSel() >= 0 && nav_setup_pages_selected_value(m_port) != wanted);
        if (changed) {
            // The search entry goes in first, so row 0 is the right one to select while autodetect
            // is on.
            m_port.ResetContent();
            setup_combo_add(m_port, "<Auto-Detect>", SETTINGS_GPS_AUTO);
            if (autodetect)
                m_port.SetCurSel(0);
            for (std::uint32_t i = 0; i < m_port_count; ++i) {
                const std::uint8_t b = m_ports[i].port_b;
                // Port 0 is not offered, and the card is chosen in the format list instead.
                if (b == 0 || b == PVT_PORT_CARD)
                    continue;
                add_wide(m_port, port_name(m_ports[i]), b);
                // Selects the first entry of the current port. With autodetect on, row 0 is
                // already selected and stays so.
                if (m_port.GetCurSel() < 0 && b == port)
                    m_port.SetCurSel(m_port.GetCount() - 1);
            }
            // The current port was not among those found: it is added under its plain name, so the
            // list still shows the setting. With port 7 set and no record for it, "COM7" is added
            // and selected.
            if (m_port.GetCurSel() < 0) {
                setup_combo_add(m_port, com_name(port).c_str(), port);
                m_port.SetCurSel(m_port.GetCount() - 1);
            }
        }
    }

    // The baud rate is shown only for a protocol other than the binary one.
    const bool other = format == kFormatOther;
    m_baud.ShowWindow(other ? SW_SHOW : SW_HIDE);
    GetDlgItem(SETTINGS_GPS_BAUD_LABEL)->ShowWindow(other ? SW_SHOW : SW_HIDE);
    if (other && nav_setup_pages_selected_value(m_baud) != static_cast<int>(pvt_get_baud()))
        nav_setup_pages_select_value(m_baud, static_cast<int>(pvt_get_baud()));

    std::string name;
    if (const wce_port_rec *rec = FindPort(port)) {
        const std::u16string wide = port_name(*rec);
        // The converted buffer belongs to this code and is freed at the end of the block, after
        // `name` has taken its own copy.
        const std::unique_ptr<char[]> narrow(cdp_wide_to_ansi(wide.c_str()));
        name = narrow.get();
    } else {
        name = port == PVT_PORT_CARD ? kCardName : com_name(port);
    }
    std::string status;
    if (sys_gps_mode_get() == kGpsOff) {
        status = txt_get(1296);
    } else {
        // Texts 105 and 357 put the port's name in place of their one "%s".
        status = txt_get(!autodetect && pvt_get_status() == kConnected ? 105 : 357);
        // The name is put in by replacing the two characters, not by formatting, so a percent sign
        // inside a port's name has no effect. A text without "%s" is shown unchanged.
        if (const std::size_t at = status.find("%s"); at != std::string::npos)
            status.replace(at, 2, name);
    }
    cdp_set_window_text(GetDlgItem(SETTINGS_GPS_STATUS)->m_hWnd, status.c_str());
    for (const LabelText &t : kGpsTexts)
        SetText(t.id, t.text);
}

// Turns the lists into receiver settings. The card gives the binary protocol, its own port, 9600
// baud and no search. Bluetooth with port 5 chosen, while the receiver is on port 3, gives the
// binary protocol, port 5 and 9600 baud; with the search entry chosen it just turns autodetect on.
void CPropPageSettingsGPS::Apply() {
    const int format = nav_setup_pages_selected_value(m_format);
    if (format < 0)
        return;
    std::uint32_t protocol = PVT_PROTOCOL_BINARY;
    std::uint8_t port = PVT_PORT_CARD;
    std::uint32_t baud = kDefaultBaud;
    bool autodetect = false;
    if (format != kFormatCard) {
        protocol = format == kFormatBluetooth ? PVT_PROTOCOL_BINARY : PVT_PROTOCOL_NMEA;
        // While the card is in use the port list is hidden and may never have been filled, so a
        // missing selection has to be expected; it counts as a wish to search.
        const int chosen = nav_setup_pages_selected_value(m_port);
        // Leaving the card always starts the search.
        autodetect = chosen < 0 || chosen == static_cast<int>(SETTINGS_GPS_AUTO) ||
                     pvt_get_port() == PVT_PORT_CARD;
        if (!autodetect) {
            port = static_cast<std::uint8_t>(chosen);
            if (format == kFormatOther) {
                const int b = nav_setup_pages_selected_value(m_baud);
                baud = b < 0 ? kOtherBaud : static_cast<std::uint32_t>(b);
            }
        }
    }
    pvt_set_autodetect(autodetect ? 1 : 0);
    // During a search the protocol, port and baud rate are left as they are, because the values
    // held here are then just the starting defaults and not a choice.
    if (!autodetect) {
        pvt_set_protocol(protocol);
        pvt_set_port(port);
        pvt_set_baud(baud);
    }
    // Shows what the receiver settings now say, including the controls that appear or disappear
    // with the format.
    Refresh(0, 0);
}

// The refresh is posted and not called, so it runs later from the message loop and not in the
// middle of the notification. An event may come while the page has no window; then there is
// nothing to refresh.
void CPropPageSettingsGPS::Notify(CDP_EventCode code, std::uintptr_t arg) {
    CPropPageSettingsBase::Notify(code, arg);
    if ((code == CDP_EVT_FIX_STATE || code == CDP_EVT_LINK_STATE) && m_hWnd != nullptr)
        PostMessage(PROPPAGE_WM_REFRESH);
}

// A change in any of the three lists applies them together. Refresh selects entries by SetCurSel,
// which sends no CBN_SELCHANGE, so Apply does not set itself off again.
BOOL CPropPageSettingsGPS::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    if (HIWORD(w) == CBN_SELCHANGE &&
        (id == SETTINGS_GPS_FORMAT || id == SETTINGS_GPS_PORT || id == SETTINGS_GPS_BAUD)) {
        Apply();
        return TRUE;
    }
    return CPropPageSettingsBase::OnCommand(w, l);
}

// The status and the port list are kept current by this tick. A timer that could not be started
// leaves m_timer at 0, and the page then depends on the receiver events.
void CPropPageSettingsGPS::OnTimer(UINT_PTR id) {
    if (m_timer != 0 && id == m_timer)
        Refresh(0, 0);
    CPropPageSettingsBase::OnTimer(id);
}

// ---------------------------------------------------------------------------------------------
// Home

namespace {

constexpr int kHomeLabels[] = {1442};
constexpr LabelText kHomeTexts[] = {
    {1442, 367}, {SETTINGS_HOME_FROM_FIND, 365}, {SETTINGS_HOME_FROM_MAP, 366}};
// Means "no waypoint" in both directions: as the stored home, and as a result passed to SetHome.
constexpr std::uint16_t kNavSetupPagesNoWaypoint = 0xFFFF;
constexpr std::uint16_t kPositionColours = 3585;

// The map item is without WS_VISIBLE on purpose of its role: it marks the place for the map that
// info_map_over makes, and is not seen itself.
const DialogItem kHomeItems[] = {
    settings_section(1442, 2),
    {CDP_FIELD_WND_CLASS,
     u"",
     0,
     SETTINGS_HOME_POSITION,
     WS_CHILD | WS_VISIBLE,
     0,
     {6, 14, 135, 34}},
    {gwe::res::kStatic, u"", 0, SETTINGS_HOME_MAP, SS_LEFT, 0, {2, 38, 135, 126}},
    {gwe::res::kButton, u"", 0, SETTINGS_HOME_FROM_FIND, kNavSetupPagesPush, 0, {4, 130, 68, 144}},
    {gwe::res::kButton, u"", 0, SETTINGS_HOME_FROM_MAP, kNavSetupPagesPush, 0, {71, 130, 135, 144}},
};
const DialogTemplate kHomeTemplate[] = {
    {SETTINGS_HOME_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, kHomeItems},
};

} // namespace

CPropPageSettingsHome::CPropPageSettingsHome()
    : CPropPageSettingsBase(setup_find_template(kHomeTemplate, SETTINGS_HOME_TEMPLATE),
                            kHomeLabels),
      m_position(false, 0x12, kPositionColours, 0, false) {}

CPropPageSettingsHome::~CPropPageSettingsHome() = default;

// The position field and the map have to exist before Refresh, which writes to both. A position
// field that cannot be attached is fatal.
BOOL CPropPageSettingsHome::OnInitDialog() {
    const BOOL r = CPropPageSettingsBase::OnInitDialog();
    if (!m_position.SubclassDlgItem(SETTINGS_HOME_POSITION, this))
        tsk_assert_fail(__FILE__, __LINE__);
    m_map = info_map_over(this, SETTINGS_HOME_MAP, __FILE__, __LINE__);
    Refresh(0, 0);
    return r;
}

// Shows the home waypoint's position and centres the map on it. Without a home, or when its record
// cannot be read, the position field gets the empty value and the map keeps its present view.
void CPropPageSettingsHome::Refresh(std::uint32_t, std::uint32_t) {
    // The lowest 32-bit number in both coordinates stands for "no position". The record is read
    // into `at` and copied over only on success, so a failed read leaves this value whole.
    utl_pos_sc pos{static_cast<std::int32_t>(0x80000000), static_cast<std::int32_t>(0x80000000)};
    const std::uint16_t home = cdp_get_home_waypoint();
    utl_pos_sc at{};
    if (home != kNavSetupPagesNoWaypoint && udb_wpt_get(23, home, &at) == UDB_OK) {
        pos = at;
        if (m_map != nullptr && m_map->m_hWnd != nullptr) {
            // The cursor is set only if dbm_wpt_call replaced the starting value with a waypoint
            // number; otherwise the map is centred without one.
            dbm_wpt_idx common = kNavSetupPagesNoWaypoint;
            dbm_wpt_call(&common, &home, 0, 1);
            if (common != kNavSetupPagesNoWaypoint)
                m_map->SetCursorWaypoint(common);
            m_map->SetCenter(pos, true);
        }
    }
    // No home: no position, and not the receiver's either.
    m_position.SetPosition(&pos, false);
    for (const LabelText &t : kHomeTexts)
        SetText(t.id, t.text);
}

// Takes the waypoint that a search or the map picker answered. The home is set from the position
// read for it, not from its number. A result without a waypoint, or one whose record cannot be
// read, leaves the old home in place.
void CPropPageSettingsHome::SetHome(std::uint16_t waypoint) {
    utl_pos_sc at{};
    if (waypoint < kNavSetupPagesNoWaypoint && dbm_wpt_get(11, waypoint, &at) == 1)
        cdp_set_home_waypoint(at);
}

BOOL CPropPageSettingsHome::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    if (HIWORD(w) == BN_CLICKED && id == SETTINGS_HOME_FROM_FIND) {
        // A search that ends without a choice needs no test here, since SetHome ignores the
        // missing waypoint and the refresh shows the unchanged home.
        SetHome(CFindLauncher::OpenCategory(this, 1));
        Refresh(0, 0);
        return TRUE;
    }
    if (HIWORD(w) == BN_CLICKED && id == SETTINGS_HOME_FROM_MAP) {
        // The picker's own map works on the same map page: this page's map gives it up and is
        // made again at the same place afterwards.
        m_map.reset();
        SetHome(map_pick_place(this));
        m_map = info_map_over(this, SETTINGS_HOME_MAP, __FILE__, __LINE__);
        m_map->Invalidate();
        UpdateWindow();
        // The new map knows nothing of the home yet; this centres it again, whether or not another
        // home was picked.
        Refresh(0, 0);
        return TRUE;
    }
    return CPropPageSettingsBase::OnCommand(w, l);
}

// Hands the up and down keys to the map before the dialog's own key handling can use them to move
// the focus. Both press and release are passed on, so the map sees complete keystrokes. While the
// map is absent, as during picking, the keys take their usual way.
BOOL CPropPageSettingsHome::PreTranslateMessage(MSG *msg) {
    if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) &&
        (msg->wParam == VK_UP || msg->wParam == VK_DOWN) && m_map != nullptr &&
        m_map->m_hWnd != nullptr) {
        m_map->SendMessage(msg->message, msg->wParam, msg->lParam);
        return TRUE;
    }
    return CPropPageSettingsBase::PreTranslateMessage(msg);
}

void CPropPageSettingsHome::OnDestroy() {
    // The map goes with the window: its picture belongs to the engine.
    m_map.reset();
    CPropPageSettingsBase::OnDestroy();
}
