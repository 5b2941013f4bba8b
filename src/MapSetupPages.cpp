// The map setup pages.

#include "MapSetupPages.h"

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "MPM/mpm.h"
#include "NAV/mmp_main.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "gwe/res.h"

#include <array>
#include <iterator>

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;

// This and kHeaderZoom are text ids for set_text, not control ids. The control ids of the headers
// come from the table, or from kNavHeader on the "GPS" page, which shows the zoom header alone.
constexpr std::uint16_t kHeaderSize = 403; // "Text" / "Size"
constexpr std::uint16_t kHeaderZoom = 260; // "Max" / "Zoom"

constexpr DWORD kMapSetupPagesLabel = SS_LEFT | WS_VISIBLE;
// With CBS_DROPDOWNLIST the user can't type a value, so a selection is one of the filled items or
// nothing. There is no CBS_SORT, so items stay in the order in which they were added.
constexpr DWORD kCombo = CBS_DROPDOWNLIST | WS_TABSTOP | WS_VISIBLE;
// A combo box's height (the platform opens its list below it).
constexpr int kDropHeight = 12;

// ---------------------------------------------------------------------------------------------
// The table pages

using Row = MapSetRow;
// Text class 0 is a real class, used by the first row of kPointRows, so "no text size" needs this
// marker and can't be written as 0.
constexpr std::uint32_t kNo = MapSetRow::kNoText;

// The row with {24, 25} and count 2 puts two zoom classes behind one combo box. Where the count is
// 1 the second number is padding; it is the count that says so, since 0 is itself a class in
// kNavRows.
constexpr Row kLineRows[] = {
    {196, kNo, {23, 0}, 1, 1107, 1106, 1105}, {214, kNo, {24, 25}, 2, 1110, 1109, 1108},
    {238, kNo, {26, 0}, 1, 1113, 1112, 1111}, {390, 15, {27, 0}, 1, 1104, 1103, 1102},
    {313, 16, {28, 0}, 1, 1101, 1100, 1099},
};
// Control ids repeat between the tables, for example 1107 here and in kLineRows. That works
// because GetDlgItem searches a single page; within one page the ids, headers included, must
// differ.
constexpr Row kPointRows[] = {
    {463, 0, {4, 0}, 1, 1107, 1110, 1113},
    {302, 12, {20, 0}, 1, 1109, 1112, 1115},
    {198, 13, {21, 0}, 1, 1118, 1117, 1116},
    {182, 10, {18, 0}, 1, 1108, 1111, 1114},
};
constexpr Row kAreaRows[] = {
    {325, 2, {8, 0}, 1, 1129, 1132, 1135},   {297, 4, {12, 0}, 1, 1130, 1133, 1136},
    {265, kNo, {9, 0}, 1, 1140, 1139, 1138}, {228, kNo, {11, 0}, 1, 1143, 1142, 1141},
    {294, 3, {10, 0}, 1, 1131, 1134, 1137},
};
constexpr Row kCityRows[] = {
    {231, 6, {14, 0}, 1, 1118, 1121, 1124},
    {262, 7, {15, 0}, 1, 1119, 1122, 1125},
    {377, 8, {16, 0}, 1, 1120, 1123, 1126},
    {378, 9, {17, 0}, 1, 1107, 1106, 1105},
};
constexpr Row kMarineRows[] = {
    {274, 14, {22, 0}, 1, 1360, 1361, 1362},
    {383, 28, {48, 0}, 1, 1365, 1364, 1363},
    {406, 27, {46, 0}, 1, 1371, 1370, 1369},
};
constexpr Row kTopoRows[] = {
    {244, 17, {29, 0}, 1, 1363, 1364, 1365},
    {222, 18, {30, 0}, 1, 1368, 1367, 1366},
    {268, 19, {31, 0}, 1, 1371, 1370, 1369},
};

// Both Templates and mapset_table walk this list, so an entry here gives a table page its dialog
// template and its rows together.
const MapSetTable kTables[] = {
    {MAPSET_LINE_TEMPLATE, 1094, 1095, kLineRows},
    {MAPSET_POINT_TEMPLATE, 1105, 1106, kPointRows},
    {MAPSET_AREA_TEMPLATE, 1127, 1128, kAreaRows},
    {MAPSET_CITY_TEMPLATE, 1116, 1117, kCityRows},
    {MAPSET_MARINE_TEMPLATE, 1366, 1367, kMarineRows},
    {MAPSET_TOPO_TEMPLATE, 1372, 1373, kTopoRows},
};

// The grid of a table page in dialog units: labels at x 2, text sizes at x 40, zooms at x 90,
// headers at y 2, rows from y 20 in steps of 22.
constexpr int kLabelX = 2, kLabelW = 35, kSizeX = 40, kZoomX = 90, kComboW = 45;
// Row n starts at 20 + 22 * n. The fifth row therefore starts at 108 and its label ends at 126,
// inside the page height of 154; a sixth would end at 148 and a seventh would no longer fit.
constexpr int kHeaderY = 2, kFirstRowY = 20, kRowStep = 22, kRowH = 18, kComboH = 13;

// Builds the controls of one table page: two headers, then a label, a size combo and a zoom combo
// for each row. The captions stay empty because OnInitDialog sets them by control id in the
// current language.
std::vector<DialogItem> table_items(const MapSetTable &t) {
    std::vector<DialogItem> items;
    items.push_back({gwe::res::kStatic,
                     u"",
                     0,
                     t.size_header_id,
                     kMapSetupPagesLabel,
                     0,
                     {kSizeX, kHeaderY, kSizeX + kComboW, kHeaderY + 17}});
    items.push_back({gwe::res::kStatic,
                     u"",
                     0,
                     t.zoom_header_id,
                     kMapSetupPagesLabel,
                     0,
                     {kZoomX, kHeaderY, kZoomX + kComboW, kHeaderY + 17}});
    int y = kFirstRowY;
    for (const Row &r : t.rows) {
        items.push_back({gwe::res::kStatic,
                         u"",
                         0,
                         r.label_id,
                         kMapSetupPagesLabel,
                         0,
                         {kLabelX, y, kLabelX + kLabelW, y + kRowH}});
        // The size combo is still created for a row without a text class, but hidden and disabled,
        // so it leaves a gap in the size column and can't take the focus despite its WS_TABSTOP.
        const DWORD size_style =
            r.text_class == kNo ? (kCombo & ~WS_VISIBLE) | WS_DISABLED : kCombo;
        items.push_back({gwe::res::kComboBox,
                         u"",
                         0,
                         r.size_id,
                         size_style,
                         0,
                         {kSizeX, y, kSizeX + kComboW, y + kDropHeight}});
        items.push_back({gwe::res::kComboBox,
                         u"",
                         0,
                         r.zoom_id,
                         kCombo,
                         0,
                         {kZoomX, y, kZoomX + kComboW, y + kDropHeight}});
        y += kRowStep;
    }
    return items;
}

// ---------------------------------------------------------------------------------------------
// The "GPS" page: six zoom rows, the heading line and where the vehicle is shown.

struct NavRow {
    // The combo id comes before the label id in the initialisers below. Both are plain int, so
    // swapping them would compile and attach the combo class to a label.
    int combo_id, label_id;
    std::uint16_t text;
    // Held as a field rather than an array because a row here has a single class; OnInitDialog
    // passes its address with a count of 1.
    std::uint32_t zoom_class;
};
constexpr NavRow kNavRows[] = {
    {1378, 1376, 112, 2}, {1379, 1381, 73, 49}, {1382, 1384, 421, 0},
    {1385, 1387, 355, 1}, {1391, 1393, 232, 6}, {1394, 1396, 209, 7},
};
constexpr int kNavHeader = 1375;
constexpr int kShowLocationLabel = 1389;
constexpr std::uint16_t kHeadingLineText = 211;
constexpr std::uint16_t kShowLocationText = 375;
constexpr std::uint16_t kAtGpsText = 57;
constexpr std::uint16_t kOnRoadsText = 292;
// Smaller than kRowStep because this page holds eight rows. With a step of 22 the seventh would
// start at 20 + 6 * 22 = 152, past the page height of 145; with 17 it starts at 122.
constexpr int kNavRowStep = 17;

// Builds the "GPS" page from kNavRows, then adds the check box and the location combo below them
// by carrying y on, so a new row in the table pushes those two down. Labels start 2 units lower
// than their combos to line up with the text in the box.
std::vector<DialogItem> nav_items() {
    std::vector<DialogItem> items;
    items.push_back({gwe::res::kStatic,
                     u"",
                     0,
                     kNavHeader,
                     kMapSetupPagesLabel,
                     0,
                     {kZoomX, kHeaderY, kZoomX + kComboW, kHeaderY + 17}});
    int y = kFirstRowY;
    for (const NavRow &r : kNavRows) {
        items.push_back({gwe::res::kStatic,
                         u"",
                         0,
                         r.label_id,
                         kMapSetupPagesLabel,
                         0,
                         {4, y + 2, 88, y + 2 + 8}});
        items.push_back({gwe::res::kComboBox,
                         u"",
                         0,
                         r.combo_id,
                         kCombo,
                         0,
                         {kZoomX, y, kZoomX + kComboW, y + kDropHeight}});
        y += kNavRowStep;
    }
    // BS_AUTOCHECKBOX makes the button toggle itself before it sends BN_CLICKED, which is why
    // OnCommand can read the new state straight from the control.
    items.push_back({gwe::res::kButton,
                     u"",
                     0,
                     MAPSET_HEADING_LINE,
                     BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE,
                     0,
                     {4, y, 88, y + kComboH}});
    y += kNavRowStep;
    items.push_back({gwe::res::kStatic,
                     u"",
                     0,
                     kShowLocationLabel,
                     kMapSetupPagesLabel,
                     0,
                     {4, y + 2, 60, y + 2 + 8}});
    items.push_back({gwe::res::kComboBox,
                     u"",
                     0,
                     MAPSET_SHOW_LOCATION,
                     kCombo,
                     0,
                     {62, y, 135, y + kDropHeight}});
    return items;
}

// ---------------------------------------------------------------------------------------------
// The "Map" page

struct Choice {
    std::uint16_t text;
    // Stored as the combo's item data and read back from there, so the order of the choices can
    // change without altering what is saved.
    int value;
};
// Listed in the order shown, from 2 down to -2. The negative values are why the item data is
// converted through INT_PTR on the way in and out.
constexpr Choice kDetails[] = {{270, 2}, {269, 1}, {721, 0}, {235, -1}, {233, -2}};
// Value 1 is track up, the one for which ApplyOrientation shows the limit combo; 0 is north up.
constexpr Choice kOrientations[] = {{722, 0}, {765, 1}};
// Left to right, whatever the template says.
struct Radio {
    int id;
    std::uint16_t text;
    // The value exchanged with cdp_get_color_mode and cdp_set_color_mode. It differs from the
    // button's position: the leftmost button has mode 2.
    std::uint8_t mode;
};
constexpr Radio kColorRadios[] = {
    {MAPSET_COLOR_AUTO, 624, 2}, {MAPSET_COLOR_NIGHT, 718, 1}, {MAPSET_COLOR_DAY, 648, 0}};
// The label texts the page sets on each refresh.
constexpr struct {
    int id;
    std::uint16_t text;
} kMapLabels[] = {{MAPSET_AUTO_ZOOM, 62}, {MAPSET_BELOW, 74}, {1076, 247}, {1249, 293}, {1251, 98}};
// The zoom level the track-up limit leaves out ("AUTO").
constexpr int kAutoLevel = 1;
// In pixels, not dialog units, as it is taken off the client rectangle at run time.
constexpr int kPreviewMargin = 3;

// The order matters for the radio buttons: WS_GROUP on the first one starts the group in which
// checking one clears the others. Their captions here are replaced by Refresh. The preview has no
// WS_VISIBLE, because OnInitDialog shows it after giving it its final height.
const DialogItem kMapItems[] = {
    {gwe::res::kStatic, u"", 0, 1076, kMapSetupPagesLabel, 0, {4, 4, 50, 12}},
    {gwe::res::kComboBox, u"", 0, MAPSET_DETAIL, kCombo, 0, {54, 2, 135, 2 + kDropHeight}},
    {gwe::res::kButton, u"", 0, 1249, BS_GROUPBOX | WS_VISIBLE, 0, {2, 17, 135, 45}},
    {gwe::res::kComboBox, u"", 0, MAPSET_ORIENTATION, kCombo, 0, {6, 27, 58, 27 + kDropHeight}},
    {gwe::res::kStatic, u"", 0, MAPSET_BELOW, kMapSetupPagesLabel, 0, {61, 29, 84, 37}},
    {gwe::res::kComboBox,
     u"",
     0,
     MAPSET_TRACK_UP_LIMIT,
     kCombo,
     0,
     {86, 27, 132, 27 + kDropHeight}},
    {gwe::res::kButton, u"", 0, 1251, BS_GROUPBOX | WS_VISIBLE, 0, {2, 47, 135, 71}},
    {gwe::res::kButton,
     u"Auto",
     0,
     MAPSET_COLOR_AUTO,
     BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE,
     0,
     {6, 57, 46, 67}},
    {gwe::res::kButton,
     u"Night",
     0,
     MAPSET_COLOR_NIGHT,
     BS_AUTORADIOBUTTON | WS_VISIBLE,
     0,
     {48, 57, 90, 67}},
    {gwe::res::kButton,
     u"Day",
     0,
     MAPSET_COLOR_DAY,
     BS_AUTORADIOBUTTON | WS_VISIBLE,
     0,
     {92, 57, 132, 67}},
    {gwe::res::kButton,
     u"",
     0,
     MAPSET_AUTO_ZOOM,
     BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE,
     0,
     {4, 74, 80, 84}},
    {gwe::res::kStatic, u"", 0, MAPSET_PREVIEW, SS_LEFT, 0, {2, 88, 135, 150}},
};

// The templates live as long as the process (the pages point into them).
struct Templates {
    // Owns the controls that the entries of dialogs refer to, so these vectors must not change
    // once a dialog has been made from them.
    std::vector<std::vector<DialogItem>> items;
    std::vector<DialogTemplate> dialogs;
    // Fills both lists once. With six tables, items gets 6 + 1 = 7 entries (the "GPS" page is the
    // extra one) and dialogs gets 6 + 2 = 8, because the "Map" page uses the constant kMapItems
    // instead of a vector. The reserves match these counts, so nothing is moved while items.back()
    // is being referred to.
    Templates() {
        items.reserve(std::size(kTables) + 1);
        dialogs.reserve(std::size(kTables) + 2);
        for (const MapSetTable &t : kTables) {
            items.push_back(table_items(t));
            dialogs.push_back(
                {t.template_id, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, items.back()});
        }
        items.push_back(nav_items());
        dialogs.push_back(
            {MAPSET_NAV_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 145}, u"", nullptr, 0, items.back()});
        dialogs.push_back(
            {MAPSET_MAP_TEMPLATE, WS_CHILD, 0, {0, 0, 137, 154}, u"", nullptr, 0, kMapItems});
    }
};

// The first call builds all the templates; later calls just search them. The static is never
// refilled, so the returned pointer stays good for a page's whole life.
const DialogTemplate *mapset_template(UINT id) {
    static const Templates all;
    return setup_find_template(all.dialogs, id);
}

// Does nothing when the page has no control with this id.
void set_text(CWnd *page, int id, std::uint16_t text) {
    if (CWnd *w = page->GetDlgItem(id))
        cdp_set_window_text_id(w->m_hWnd, text);
}

// The text is looked up at the time of the call, so refilling a combo picks up the language then
// in use.
void add_choice(CComboBox &box, std::uint16_t text, DWORD_PTR value) {
    setup_combo_add(box, txt_get(text), value);
}

// The item value of a combo's selection, or kNone when none is selected.
constexpr int kNone = -1000;
// Going through INT_PTR keeps the sign, so an item stored as -2 comes back as -2. kNone lies
// outside the values these combos hold, which lets callers tell "nothing selected" from the valid
// detail value -1.
int map_setup_pages_selected_value(const CComboBox &box) {
    const int row = box.GetCurSel();
    return row < 0 ? kNone : static_cast<int>(static_cast<INT_PTR>(box.GetItemData(row)));
}

// Selects by item value rather than by row. A value that no item holds leaves -1, which clears the
// selection. SetCurSel sends no CBN_SELCHANGE, so showing a setting this way does not write it
// back.
void map_setup_pages_select_value(CComboBox &box, int value) {
    int selected = -1;
    for (int i = 0; i < box.GetCount(); ++i)
        if (static_cast<int>(static_cast<INT_PTR>(box.GetItemData(i))) == value)
            selected = i;
    box.SetCurSel(selected);
}

// Creates the combo object and attaches it to the control that the template already made. The
// caller owns the result and must keep it while the page is in use. The class pointers passed in
// lead into the constant tables, which outlast any page.
std::unique_ptr<CDP_SettingCombo> make_combo(CWnd *page, int id, const std::uint32_t *classes,
                                             std::uint32_t count, std::uint32_t kind) {
    auto c = std::make_unique<CDP_SettingCombo>(classes, count, kind);
    c->SubclassDlgItem(static_cast<UINT>(id), page);
    return c;
}

} // namespace

// Returns a pointer into the caller's own storage, so that storage must outlive its use. An
// unknown id is a programming error: it asserts, and gives null if the assertion returns.
const gwe::res::DialogTemplate *setup_find_template(std::span<const gwe::res::DialogTemplate> all,
                                                    UINT id) {
    for (const DialogTemplate &d : all)
        if (d.id == id)
            return &d;
    tsk_assert_fail(__FILE__, __LINE__);
    return nullptr;
}

// The list box keeps its own copy of the string, so the converted text can be freed on return. The
// value is attached to the row that AddString reports, not to an assumed last row.
void setup_combo_add(CComboBox &box, const char *text, DWORD_PTR value) {
    const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide(text));
    box.SetItemData(box.AddString(wide.get()), value);
}

// An unknown id asserts and then falls back to the first table, because a reference has to refer
// to something.
const MapSetTable &mapset_table(UINT template_id) {
    for (const MapSetTable &t : kTables)
        if (t.template_id == template_id)
            return t;
    tsk_assert_fail(__FILE__, __LINE__);
    return kTables[0];
}

// ---------------------------------------------------------------------------------------------
// Table pages

CPropPageMapSetTable::CPropPageMapSetTable(UINT template_id)
    : CPropertyPage(mapset_template(template_id)), m_table(mapset_table(template_id)) {}

CPropPageMapSetTable::~CPropPageMapSetTable() = default;

// Attaches and fills the combos row by row. A row adds one or two entries to m_combos, so an index
// there is not a row number: the line page has five rows, two of them with a text size, and ends
// up with seven combos.
BOOL CPropPageMapSetTable::OnInitDialog() {
    const BOOL r = CPropertyPage::OnInitDialog();
    for (const MapSetRow &row : m_table.rows) {
        // A row without a text size keeps its hidden combo unfilled.
        if (row.text_class != MapSetRow::kNoText) {
            // row is a reference, so this address lies in the constant table. Looping over copies
            // would hand the combo the address of a local that dies with the iteration.
            m_combos.push_back(
                make_combo(this, row.size_id, &row.text_class, 1, CDP_SettingCombo::kTextSize));
            m_combos.back()->Fill();
        }
        m_combos.push_back(make_combo(this, row.zoom_id, row.zoom_classes, row.zoom_count,
                                      CDP_SettingCombo::kZoomLevel));
        m_combos.back()->Fill();
        // The texts are the language's, read each time the page is filled.
        set_text(this, row.label_id, row.text);
    }
    set_text(this, m_table.size_header_id, kHeaderSize);
    set_text(this, m_table.zoom_header_id, kHeaderZoom);
    return r;
}

// ---------------------------------------------------------------------------------------------
// "GPS" page

CPropPageMapSetNav::CPropPageMapSetNav() : CPropertyPage(mapset_template(MAPSET_NAV_TEMPLATE)) {}

CPropPageMapSetNav::~CPropPageMapSetNav() = default;

// Shows the main page's settings, whereas OnCommand writes the heading line to all pages.
// CheckDlgButton and SetCurSel send no click or selection notifications, so filling the page
// changes no setting.
BOOL CPropPageMapSetNav::OnInitDialog() {
    const BOOL r = CPropertyPage::OnInitDialog();
    mpm_heading_line line{};
    mpm_get(MPM_GET_HEADING_LINE, MPM_PAGE_MAIN, &line);
    CheckDlgButton(MAPSET_HEADING_LINE, line.mode != 0 ? BST_CHECKED : BST_UNCHECKED);
    for (const NavRow &row : kNavRows) {
        m_combos.push_back(
            make_combo(this, row.combo_id, &row.zoom_class, 1, CDP_SettingCombo::kZoomLevel));
        m_combos.back()->Fill();
        set_text(this, row.label_id, row.text);
    }
    if (!m_show_location.SubclassDlgItem(MAPSET_SHOW_LOCATION, this))
        tsk_assert_fail(__FILE__, __LINE__);
    // The two items are added in the order of their values, 0 and 1, so the row number equals the
    // value and SetCurSel below can take it directly. Adding or reordering items would break that.
    m_show_location.ResetContent();
    add_choice(m_show_location, kAtGpsText, 0);
    add_choice(m_show_location, kOnRoadsText, 1);
    m_show_location.SetCurSel(mmp_get_matching() ? 1 : 0);
    set_text(this, kNavHeader, kHeaderZoom);
    set_text(this, MAPSET_HEADING_LINE, kHeadingLineText);
    set_text(this, kShowLocationLabel, kShowLocationText);
    return r;
}

// Handles the heading line check box and the location combo, applying a change at once. Everything
// else, including notifications from the zoom combos, goes on to the base class.
BOOL CPropPageMapSetNav::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    const int code = HIWORD(w);
    if (id == MAPSET_HEADING_LINE && code == BN_CLICKED) {
        // The distance and time are sent as fixed values in both states; the check box decides
        // just the mode, 1 when checked and 0 when not.
        mpm_heading_line line{IsDlgButtonChecked(MAPSET_HEADING_LINE) == BST_CHECKED ? 1u : 0u,
                              MAPSET_HEADING_DISTANCE, MAPSET_HEADING_TIME};
        mpm_set(MPM_SET_HEADING_LINE, MPM_PAGE_ALL, &line);
        return TRUE;
    }
    if (id == MAPSET_SHOW_LOCATION && code == CBN_SELCHANGE) {
        const int value = map_setup_pages_selected_value(m_show_location);
        if (value != kNone)
            mmp_set_matching(value != 0);
        return TRUE;
    }
    return CPropertyPage::OnCommand(w, l);
}

// ---------------------------------------------------------------------------------------------
// "Map" page

CPropPageMapSetMap::CPropPageMapSetMap()
    : CPropPageWithRefresh(mapset_template(MAPSET_MAP_TEMPLATE)),
      m_preview(2, true, false, false, false, false) {}

CPropPageMapSetMap::~CPropPageMapSetMap() = default;

BOOL CPropPageMapSetMap::OnInitDialog() {
    const BOOL r = CPropPageWithRefresh::OnInitDialog();
    // The conditions run in order and stop at the first failure, so a control that can't be
    // attached also leaves those after it unattached. All four must be attached before Refresh,
    // which fills the combos through these members.
    if (!m_detail.SubclassDlgItem(MAPSET_DETAIL, this) ||
        !m_orientation.SubclassDlgItem(MAPSET_ORIENTATION, this) ||
        !m_limit.SubclassDlgItem(MAPSET_TRACK_UP_LIMIT, this) ||
        !m_preview.SubclassDlgItem(MAPSET_PREVIEW, this))
        tsk_assert_fail(__FILE__, __LINE__);
    m_preview.SetMode(CDP_VIEW_MODE_NONE);
    CRect field, client;
    // GetWindowRect gives screen coordinates while MoveWindow wants the page's own, hence the
    // conversion. Only the bottom is changed: in a client area 300 pixels high it becomes 297, so
    // the preview follows the page's real height rather than the template's.
    m_preview.GetWindowRect(&field);
    ScreenToClient(&field);
    GetClientRect(&client);
    field.bottom = client.bottom - kPreviewMargin;
    m_preview.MoveWindow(&field);
    // Shown only now, so it never appears at the template's height.
    m_preview.ShowWindow(SW_SHOW);
    Refresh(0, 0);
    return r;
}

// Reloads all the controls from the current settings and ignores both arguments. It may run
// repeatedly, so each combo is emptied before it is filled. It also writes: through
// ApplyOrientation, the main page's orientation is set on all pages at each call.
void CPropPageMapSetMap::Refresh(std::uint32_t, std::uint32_t) {
    m_detail.ResetContent();
    for (const Choice &c : kDetails)
        add_choice(m_detail, c.text, static_cast<DWORD_PTR>(static_cast<INT_PTR>(c.value)));
    mpm_detail_rec rec{};
    mpm_get(MPM_GET_DETAIL, MPM_PAGE_MAIN, &rec);
    // A stored detail outside -2 to 2 matches no item and leaves the combo without a selection.
    map_setup_pages_select_value(m_detail, rec.value);

    m_orientation.ResetContent();
    for (const Choice &c : kOrientations)
        add_choice(m_orientation, c.text, static_cast<DWORD_PTR>(c.value));
    std::uint8_t up = 0;
    mpm_get(MPM_GET_ORIENTATION, MPM_PAGE_MAIN, &up);
    map_setup_pages_select_value(m_orientation, up);
    // Must follow the selection above, since it takes the orientation from the combo. It also
    // brings the limit combo's visibility into line.
    ApplyOrientation();

    // Every zoom level but "AUTO", each item holding its level.
    m_limit.ResetContent();
    const char *const *labels = mpm_zoom_labels();
    // Skipping level 1 shifts the rows against the levels: row 0 is level 0, but row 1 is level 2.
    // The level must therefore be read from the item data and never from the row number.
    for (int level = 0; level < CDP_SettingCombo::kZoomRows; ++level) {
        if (level == kAutoLevel)
            continue;
        setup_combo_add(m_limit, labels[level], static_cast<DWORD_PTR>(level));
    }
    map_setup_pages_select_value(m_limit, cdp_get_map_setting181());

    const std::uint8_t mode = cdp_get_color_mode();
    // Sets all three buttons explicitly, because CheckDlgButton does not clear the others of a
    // group as a click does.
    for (const Radio &radio : kColorRadios) {
        set_text(this, radio.id, radio.text);
        CheckDlgButton(radio.id, radio.mode == mode ? BST_CHECKED : BST_UNCHECKED);
    }
    std::uint8_t auto_zoom = 0;
    mpm_get(MPM_GET_AUTO_ZOOM, MPM_PAGE_MAIN, &auto_zoom);
    CheckDlgButton(MAPSET_AUTO_ZOOM, auto_zoom != 0 ? BST_CHECKED : BST_UNCHECKED);
    for (const auto &label : kMapLabels)
        set_text(this, label.id, label.text);
}

// Sends the selected orientation to all pages, then shows the track-up limit and its label for
// track up and hides them for north up. Both Refresh and a change of the combo come through here.
// Without a selection it leaves settings and controls as they are.
void CPropPageMapSetMap::ApplyOrientation() {
    const int value = map_setup_pages_selected_value(m_orientation);
    if (value == kNone)
        return;
    std::uint8_t v = static_cast<std::uint8_t>(value);
    if (v == 0) {
        // The main map's own override goes first, so north up holds there too.
        std::uint8_t none = 0;
        mpm_set(MPM_SET_NO_ROTATION, MPM_PAGE_MAIN, &none);
    }
    mpm_set(MPM_SET_ORIENTATION, MPM_PAGE_ALL, &v);
    for (const int id : {MAPSET_BELOW, MAPSET_TRACK_UP_LIMIT}) {
        CWnd *w = GetDlgItem(id);
        // Disabled as well as hidden, so that keyboard navigation can't land on the invisible
        // combo.
        w->EnableWindow(v == 1);
        w->ShowWindow(v == 1 ? SW_SHOW : SW_HIDE);
    }
}

// Applies a change as soon as it is made. A return of TRUE marks the notification as handled, also
// when a combo has no selection and nothing is set; unrecognised ids go to the base class.
BOOL CPropPageMapSetMap::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    const int code = HIWORD(w);
    if (code == CBN_SELCHANGE) {
        if (id == MAPSET_DETAIL) {
            const int value = map_setup_pages_selected_value(m_detail);
            if (value == kNone)
                return TRUE;
            // The cast fits because the items hold -2 to 2.
            mpm_detail_rec rec{0, static_cast<std::int8_t>(value)};
            mpm_set(MPM_SET_DETAIL, MPM_PAGE_ALL, &rec);
            return TRUE;
        }
        if (id == MAPSET_ORIENTATION) {
            ApplyOrientation();
            return TRUE;
        }
        if (id == MAPSET_TRACK_UP_LIMIT) {
            const int value = map_setup_pages_selected_value(m_limit);
            if (value != kNone)
                cdp_set_map_setting181(static_cast<std::uint8_t>(value));
            return TRUE;
        }
    }
    // BN_CLICKED is 0, a code that menu commands carry too, so the id must match before anything
    // is handled here.
    if (code == BN_CLICKED) {
        for (const Radio &radio : kColorRadios)
            if (id == radio.id) {
                // The click has already moved the check mark, so the mode is taken from whichever
                // button is now checked. After a click on "Night" the loop passes over mode 2,
                // finds mode 1 checked and stops.
                for (const Radio &r : kColorRadios)
                    if (IsDlgButtonChecked(r.id) == BST_CHECKED) {
                        cdp_set_color_mode(r.mode);
                        break;
                    }
                return TRUE;
            }
        if (id == MAPSET_AUTO_ZOOM) {
            std::uint8_t on = IsDlgButtonChecked(MAPSET_AUTO_ZOOM) == BST_CHECKED ? 1 : 0;
            mpm_set(MPM_SET_AUTO_ZOOM, MPM_PAGE_ALL, &on);
            return TRUE;
        }
    }
    return CPropPageWithRefresh::OnCommand(w, l);
}

// Runs before the message is dispatched and whichever control has the focus, so on this page Up
// and Down do not step through an open or focused combo either.
BOOL CPropPageMapSetMap::PreTranslateMessage(MSG *msg) {
    // Up and Down move the preview as on the map, never the focus between the controls.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) &&
        (msg->wParam == VK_UP || msg->wParam == VK_DOWN) && m_preview.m_hWnd != nullptr) {
        // Key-down and key-up are both passed on, so the preview sees complete key presses.
        // Returning TRUE afterwards ends the handling; otherwise the focused control would act on
        // the same key. The window test above covers messages that arrive before OnInitDialog has
        // attached the preview.
        m_preview.SendMessage(msg->message, msg->wParam, msg->lParam);
        return TRUE;
    }
    return CPropPageWithRefresh::PreTranslateMessage(msg);
}
