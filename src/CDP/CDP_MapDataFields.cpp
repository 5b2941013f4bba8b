// The map's data-field strip: cells built from a layout, laid out in rows with flexible cells
// sharing what the fixed ones leave, values read from the receiver, the trip computer and the
// navigation on every fix, and the kinds menu of the setup.

#include "CDP/CDP_MapDataFields.h"

#include "CDP/CDP_MapFeature.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_NavTextField.h"
#include "CDP/CDP_NaviField.h"
#include "CDP/CDP_ValueField.h"
#include "CDP/cdp_cnvt.h"
#include "CDP/cdp_utl_text.h"
#include "GFX/gfx.h"
#include "MDB/mdb_obj.h"
#include "MPM/mpm.h"
#include "NAV/mmp_main.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TRK/trk.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "gwe/menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns a stored layout into rows of child fields, measures and places them, and fills them from
// the receiver, trip and route state. Build creates the cells through MakeCell and then runs
// Layout, which sizes each row and ends in UpdateValues, so a rebuilt strip shows current data at
// once. UpdateRoute gathers the route figures into m_route before UpdateCell copies them into
// cells, and that order must hold. A press records the held cell and builds the menu; the chosen
// command comes back through OnWndMsg to SetHeldKind, which swaps that one cell and undoes the
// swap if the strip grows too tall.
constexpr const char *kMapDataFieldsFile = "CDP/CDP_MapDataFields.cpp";

// Tells MakeValue which field class to create for a kind. CellSize and UpdateCell then cast the
// field to that class, so a kind's value type must agree with its cases in both switches.
enum : std::uint32_t {
    kNoValue = 0,
    kText = 1,
    kNumber = 2,
    kTime = 3,
    kNextTurn = 4,
    kArrow = 5,
    kPosition = 6,
    kGpsStatus = 7
};

constexpr std::uint32_t kS = 0x43, kM = 0x45, kL = 0x46;
// Indexed by kind number: value type, the styles for row sizes 0 to 2, unit or time format, name
// text and menu category. The same numbers appear in stored layouts, in the switches of CellSize
// and UpdateCell and in the menu command ids, so entries must keep their places. Category 5 has no
// submenu: those kinds go straight into the top menu. MakeValue has no case for kNoValue and
// asserts on it.
constexpr CDP_DataFieldKind kMapDataFieldsKinds[CDP_DATA_FIELD_KINDS] = {
    {kText, {0x42, 0x43, 0x44}, 0, 284, 5},
    {kGpsStatus, {0x43, 0x44, 0x45}, 0, 208, 3},
    {kText, {0x443, 0x643, 0x645}, 0, 163, 5},
    {kText, {0x42, 0x43, 0x44}, 0, 27, 5},
    {kText, {kS, kM, kL}, 0, 682, 3},
    {kNumber, {kS, kM, kL}, CDP_KIND_SPEED, 754, 3},
    {kNumber, {kS, kM, kL}, CDP_KIND_VSPEED, 449, 3},
    {kTime, {0x43, 0x44, 0x45}, 5, 408, 0},
    {kTime, {0x43, 0x44, 0x45}, 3, 121, 0},
    {kTime, {0x43, 0x44, 0x45}, 15, 122, 0},
    {kNumber, {kS, kM, kL}, CDP_KIND_DISTANCE_TO_POINT, 54, 1},
    {kTime, {kS, kM, kL}, 6, 55, 1},
    {kTime, {kS, kM, kL}, 8, 411, 1},
    {kNumber, {kS, kM, kL}, CDP_KIND_DISTANCE_TO_POINT, 152, 2},
    {kTime, {kS, kM, kL}, 6, 409, 2},
    {kTime, {kS, kM, kL}, 8, 412, 2},
    {kNextTurn, {0x443, 0x643, 0x645}, 0, 277, 2},
    {kArrow, {0, 0, 0}, 0, 435, 2},
    {kPosition, {kS, kM, kL}, 0, 305, 3},
    {kNumber, {kS, kM, kL}, CDP_KIND_ELEVATION, 170, 3},
    {kNumber, {kS, kM, kL}, CDP_KIND_ACCURACY, 19, 3},
    {kNumber, {kS, kM, kL}, CDP_KIND_DISTANCE, 724, 4},
    {kNumber, {kS, kM, kL}, CDP_KIND_SPEED, 258, 4},
    {kNumber, {kS, kM, kL}, CDP_KIND_DISTANCE, 149, 4},
    {kTime, {kS, kM, kL}, 8, 386, 4},
    {kTime, {kS, kM, kL}, 8, 161, 4},
    {kTime, {kS, kM, kL}, 8, 416, 4},
    {kNumber, {kS, kM, kL}, CDP_KIND_SPEED, 159, 4},
    {kNumber, {kS, kM, kL}, CDP_KIND_SPEED, 295, 4},
    {kNoValue, {0, 0, 0}, 0, 783, 5},
};

// Submenu titles indexed by the category column of the kinds table, so a new category below 5
// needs an entry here and one above stays in the top menu.
constexpr std::uint16_t kCategoryText[5] = {408, 618, 277, 200, 433};
constexpr std::uint32_t kLabelStyle = 0x1041;
constexpr std::uint32_t kOutlined = 0x1000;
// One mile per hour in metres per second. A course without a road name is told only from this
// speed up.
constexpr float kOneMph = 0.44704f;
constexpr std::uint8_t kExitPoint = 8; // the object type of a highway exit's point

// The trip and speed counters arrive as 32-bit words that hold the bits of a float, so they are
// copied rather than converted: 0x3F800000 becomes 1.0, where a cast would give 1065353216. Using
// memcpy keeps this within the aliasing rules.
float f32(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// An object is described over several lines (street, city, road class); the cells show the first.
std::string first_line(const std::string &name) {
    // Without a line break find_first_of gives npos, and substr then returns the whole name; an
    // empty name stays empty.
    return name.substr(0, name.find_first_of("\r\n"));
}

// Stands in for a value in setup mode, so that a cell with nothing to show can still be recognised
// by its name.
std::string bracketed(std::uint16_t name) {
    return std::string("[") + txt_get(name) + "]";
}

} // namespace

// Picks one sentence by priority, working only on the state passed in, so it can be called without
// a receiver. Status 0 and 1 are answered first. From 2 up the order is an exit with a known
// place, an exit by name alone, the course on a named road, and a bare course at one mile per hour
// or more. If none applies, the GPS mode or the type of fix is told instead.
std::string cdp_driving_status_text(const cdp_drive_state &d) {
    if (d.status == 0)
        return txt_get(281);
    // The GPS being off comes before the port, since with the receiver off the port says nothing
    // useful about a search.
    if (d.status == 1) {
        if (d.gps_mode == SYS_GPS_OFF)
            return txt_get(1296);
        if (d.port == PVT_PORT_CARD)
            return txt_get(1284);
        return cdp_searching_text(d.port);
    }
    std::string text;
    // exit_placed guards exit_distance and exit_bearing: they are filled only when both the
    // vehicle's and the exit's positions were found.
    if (!d.exit.empty() && d.exit_placed) {
        char heading[CDP_TEXT_VALUE_MAX], distance[CDP_TEXT_VALUE_MAX];
        cdp_format_heading(d.exit_bearing, heading, true);
        cdp_format_number(distance, d.exit_distance, CDP_STYLE_SYSFONT,
                          CDP_KIND_DISTANCE_TO_POINT | 0x1000, 0xFFFFFFFFu);
        // The exit word carries its own blank.
        text = std::string(heading) + " " + distance + ": " + txt_get(1060) + d.exit;
    } else if (!d.exit.empty()) {
        // The exit is named but its place is unknown, so the text carries no heading or distance.
        text = d.exit + " " + txt_get(1286);
    } else if (d.has_course && !d.road.empty()) {
        char heading[CDP_TEXT_VALUE_MAX];
        cdp_format_heading(d.course, heading, true);
        // With a road name the course is told at any speed; the speed limit applies only to the
        // branch below.
        text = std::string(txt_get(1295)) + " " + heading + " " + txt_get(1543) + " " + d.road;
    } else if (d.has_course && d.has_speed && d.speed >= kOneMph) {
        char heading[CDP_TEXT_VALUE_MAX];
        cdp_format_heading(d.course, heading, false);
        text = std::string(txt_get(1295)) + " " + heading;
    }
    if (!text.empty())
        return text;
    // Reached only when there is nothing to tell about exit, road or course, so a GPS that is off
    // does not hide those texts here.
    if (d.gps_mode == SYS_GPS_OFF)
        return txt_get(1296);
    static constexpr std::uint16_t kFixTexts[5] = {1281, 1283, 1280, 1282, 1284};
    return cdp_fix_text(d.fix, kFixTexts);
}

// Checked access to the table for kinds that come from outside it; the cells' own kinds have been
// bounded by MakeCell and index the table directly.
const CDP_DataFieldKind &cdp_data_field_kind(std::uint8_t kind) {
    if (kind >= CDP_DATA_FIELD_KINDS)
        tsk_assert_fail(kMapDataFieldsFile, __LINE__);
    return kMapDataFieldsKinds[kind];
}

// Each row gives its cell count, label flag, size and kinds. The count decides how many kinds are
// used, so the zeros after them are padding although 0 is also a kind: {3, 0, 1, {4, 5, 3, 0}}
// makes three unlabelled cells of size 1. The third row keeps a count of 0 and is skipped by
// Build. Any index other than 0 gets the second layout.
void cdp_data_field_default_layout(std::uint8_t index, CDP_DataFieldLayout *out) {
    *out = CDP_DataFieldLayout{};
    if (index == 0) {
        out->rows[0] = {3, 0, 1, {4, 5, 3, 0}};
        out->rows[1] = {1, 0, 2, {2, 0, 0, 0}};
    } else {
        out->rows[0] = {4, 1, 1, {5, 13, 15, 11}};
        out->rows[1] = {1, 0, 2, {16, 0, 0, 0}};
    }
}

CDP_MapDataFields::CDP_MapDataFields(CDP_MapField *map_field)
    : CDP_FieldGroup(0x0101), m_map_field(map_field) {
    m_depth = 16;
    m_erase = 0;
}

// Detaches the cells while the group is still whole; the base destructor runs after the rows are
// gone and must not find pointers to them.
CDP_MapDataFields::~CDP_MapDataFields() {
    Clear();
}

// The group holds plain pointers to the fields that the rows own, so each one is removed from the
// group before the rows free it. The held position goes back to 255, which no row or cell reaches,
// so that a late menu command cannot change a cell of the new layout.
void CDP_MapDataFields::Clear() {
    for (Row &row : m_rows) {
        for (Cell &cell : row.cells) {
            if (cell.value)
                RemoveChild(cell.value.get());
            if (cell.label)
                RemoveChild(cell.label.get());
        }
    }
    m_rows.clear();
    m_held_row = m_held_cell = 255;
}

// Creates the field for a kind without adding it to the group. The size indexes three styles and
// must be 0 to 2, which Build ensures. Fields start out empty or with a missing value; UpdateCell
// fills them later.
std::unique_ptr<CDP_GFXField> CDP_MapDataFields::MakeValue(std::uint8_t kind, std::uint8_t size) {
    const CDP_DataFieldKind &k = cdp_data_field_kind(kind);
    const std::uint32_t style = k.style[size] | kOutlined;
    // The low byte keeps the strip's text colour, while 255 in the high byte replaces the
    // background, as DrawBackground paints that for the whole strip.
    const auto colours = static_cast<std::uint16_t>((m_colors & 0xFF) | 0xFF00);
    std::unique_ptr<CDP_GFXField> field;
    switch (k.value_type) {
    case kText:
        field = std::make_unique<CDP_TextField>("", style, colours, true);
        break;
    case kNumber:
        field = std::make_unique<CDP_ValueField>(
            CDP_VALUE_MISSING, static_cast<std::uint16_t>(k.unit), style, colours, 0xFFFFFFFFu);
        break;
    case kTime:
        // For times the unit column holds the display format, not a unit of measure.
        field = std::make_unique<CDP_TimeField>(UTL_TIME_MISSING, static_cast<std::uint8_t>(k.unit),
                                                style, colours);
        break;
    case kNextTurn:
        field = std::make_unique<CDP_NavTextField>(style, colours, false, false, 65535);
        break;
    case kArrow: {
        auto arrow = std::make_unique<CDP_NaviField>(CDP_NAVI_NO_MODE, colours, 3);
        arrow->SetMode(CDP_NAVI_POINTER);
        arrow->SetValue(1e25f);
        field = std::move(arrow);
        break;
    }
    case kPosition:
        field = std::make_unique<CDP_PositionField>(false, style, colours, 1, false);
        break;
    case kGpsStatus: {
        auto status = std::make_unique<CDP_GpsStatusField>(style, colours);
        status->SetBorderStyle(0);
        field = std::move(status);
        break;
    }
    default:
        tsk_assert_fail(kMapDataFieldsFile, __LINE__);
    }
    // Not each of these classes need derive from CDP_Field, hence the cast. The outline takes the
    // strip's background colour, and SetColorPair keeps it in step afterwards.
    if (auto *f = dynamic_cast<CDP_Field *>(field.get()))
        f->m_outline = m_bg;
    return field;
}

// Gives a cell its kind, label text and value field. A label is created only on request, but one
// that exists is renamed even when label is false, which is how SetHeldKind keeps the row's
// labels. An old value field must already have been removed from the group, because assigning the
// new one frees it.
void CDP_MapDataFields::MakeCell(Cell *cell, std::uint8_t kind, std::uint8_t size, bool label) {
    // A stored kind that names no cell shows as "None".
    if (kind > CDP_DF_LAST_KIND)
        kind = CDP_DF_NONE;
    cell->kind = kind;
    if (label && !cell->label) {
        cell->label = std::make_unique<CDP_TextField>(
            txt_get(kMapDataFieldsKinds[kind].name), kLabelStyle,
            static_cast<std::uint16_t>((m_colors & 0xFF) | 0xFF00), false);
        cell->label->m_outline = m_bg;
        AddChild(cell->label.get());
    } else if (cell->label) {
        cell->label->SetText(txt_get(kMapDataFieldsKinds[kind].name), 1, false);
    }
    cell->value = MakeValue(kind, size);
    AddChild(cell->value.get());
}

// Replaces all rows and returns whether the layout was kept. With check set, the current layout is
// saved first, since Clear destroys it, and is put back if the new one comes out too tall.
bool CDP_MapDataFields::Build(const CDP_DataFieldLayout *layout, bool check) {
    CDP_DataFieldLayout previous{};
    if (check)
        GetLayout(&previous);
    DeferRedraw(true);
    Clear();
    for (const CDP_DataFieldRow &r : layout->rows) {
        // Empty rows take no place in m_rows, so positions can shift: counts of 2, 0 and 1 are
        // read back by GetLayout as 2, 1 and 0. Layout also relies on this, as it divides by the
        // number of cells.
        if (r.count == 0)
            continue;
        Row row;
        // Stored sizes and counts are bounded here, before they index the three styles and the
        // four kinds of a row.
        row.size = r.size > 2 ? 2 : r.size;
        row.labels = r.labels ? 1 : 0;
        const std::uint8_t count = std::min<std::uint8_t>(r.count, 4);
        row.cells.resize(count);
        for (std::uint8_t c = 0; c < count; ++c)
            MakeCell(&row.cells[c], r.kind[c], row.size, row.labels != 0);
        // Moving a row moves the owning pointers but not the fields themselves, so the addresses
        // given to AddChild stay valid.
        m_rows.push_back(std::move(row));
    }
    Layout();
    DeferRedraw(false);
    // The height is known only after Layout has measured the cells. The old layout is rebuilt with
    // check off, so this cannot repeat itself.
    if (check && m_height >= CDP_DF_TOO_TALL) {
        cdp_message_box_id(108, 782, MB_ICONEXCLAMATION, 0, 28, false);
        Build(&previous, false);
        return false;
    }
    return true;
}

// The inverse of Build, but it gives what is shown rather than what was stored: sizes and counts
// as bounded, unknown kinds as the one MakeCell put in their place, and unused rows with a count
// of 0.
void CDP_MapDataFields::GetLayout(CDP_DataFieldLayout *out) const {
    *out = CDP_DataFieldLayout{};
    for (std::size_t r = 0; r < m_rows.size() && r < 3; ++r) {
        CDP_DataFieldRow &row = out->rows[r];
        row.count = static_cast<std::uint8_t>(m_rows[r].cells.size());
        row.labels = m_rows[r].labels;
        row.size = m_rows[r].size;
        for (std::size_t c = 0; c < m_rows[r].cells.size() && c < 4; ++c)
            row.kind[c] = m_rows[r].cells[c].kind;
    }
}

// The field stays owned by its cell; the pointer ends with the next Build or change of that cell's
// kind. Positions out of range give null.
CDP_GFXField *CDP_MapDataFields::CellField(std::size_t row, std::size_t cell) const {
    if (row >= m_rows.size() || cell >= m_rows[row].cells.size())
        return nullptr;
    return m_rows[row].cells[cell].value.get();
}

// At 255 DrawBackground leaves out the blended fill altogether; at 0 it blends the area but not
// the extra bands around the dividers.
void CDP_MapDataFields::SetBlendLevel(std::uint8_t level) {
    m_blend = level;
    Redraw();
}

// A negative count leaves the list empty and sets m_all_kinds, for which BuildContextMenu makes a
// menu without items. A count of 0 also leaves the list empty, but the menu then offers the
// customize command.
void CDP_MapDataFields::SetMenuKinds(const std::uint8_t *kinds, int count) {
    m_menu_kinds.clear();
    m_all_kinds = count < 0 ? 1 : 0;
    for (int i = 0; i < count; ++i)
        m_menu_kinds.push_back(kinds[i]);
    UpdateValues();
}

// Measures the room a cell needs, independent of its present value, so that the columns do not
// move as values change. A width of 0 marks the cell as flexible and lets Layout give it the space
// left over. Measuring puts sample values into the field and clears them again, so values must be
// refreshed afterwards.
void CDP_MapDataFields::CellSize(const Cell &cell, std::uint8_t size, int *width, int *height) {
    CDP_GFXField *g = cell.value.get();
    auto *field = dynamic_cast<CDP_Field *>(g);
    auto *text = dynamic_cast<CDP_TextField *>(g);
    auto *value = dynamic_cast<CDP_ValueField *>(g);
    auto *time = dynamic_cast<CDP_TimeField *>(g);
    const CDP_DataFieldKind &k = kMapDataFieldsKinds[cell.kind];
    auto sample_number = [&](float shown) {
        // The sample is meant as displayed, so it is converted back to the internal unit first;
        // 98.9 then measures as 98.9 in whichever unit the user has set.
        value->SetValue(cdp_cnvt_value(shown, static_cast<std::uint16_t>(k.unit), UTL_TO_INTERNAL));
        *width = static_cast<int>(value->GetPreferredWidth());
        *height = static_cast<int>(value->GetPreferredHeight());
        value->SetValue(CDP_VALUE_MISSING);
    };
    auto sample_duration = [&](utl_time seconds) {
        time->SetTime(seconds);
        *width = static_cast<int>(time->GetPreferredWidth());
        *height = static_cast<int>(time->GetPreferredHeight());
        time->SetTime(0xFFFFFFFFu);
    };
    *width = 0;
    *height = field ? static_cast<int>(field->GetPreferredHeight()) : 0;
    switch (cell.kind) {
    case 0:
        text->SetText(txt_get(284), 1, false);
        *width = static_cast<int>(text->GetPreferredWidth());
        break;
    case 1:
        break;
    // A multi-line style needs room for a second line, reserved whether or not the present
    // instruction uses it.
    case CDP_DF_NEXT_TURN:
        if (field->GetStyle() & CDP_STYLE_MULTILINE)
            *height *= 2;
        break;
    // Two lines are reserved even for a short text, so the strip's height does not change when
    // UpdateCell wraps a longer one.
    case CDP_DF_DRIVING_STATUS:
        *height = 2 * cdp_font_line_height(field->GetStyle(), field->m_variant) +
                  field->GetVertBorderSize();
        break;
    case CDP_DF_ADDRESS:
        break;
    case 4: {
        const std::uint8_t setting = cdp_get_unit(SYS_CNVT_DIRECTION);
        // One sample for each way of writing a heading: three digits with a degree sign, two
        // letters, or four digits otherwise. The dash put back afterwards is what UpdateCell shows
        // without a course.
        text->SetText(setting == UTL_CNVT_DEG        ? "000\xB0"
                      : setting == UTL_CNVT_CARDINAL ? "XX"
                                                     : "0000",
                      1, false);
        *width = static_cast<int>(text->GetPreferredWidth());
        text->SetText("-", 1, false);
        break;
    }
    case 5:
    case 22:
    case 27:
    case 28:
    case 19:
    case 20:
        sample_number(98.9f);
        break;
    case 6:
        sample_number(-99.111f);
        break;
    case 10:
    case 13:
        sample_number(9998.9f);
        break;
    case 21:
    case 23:
        sample_number(99998.9f);
        break;
    case 12:
        // 3599999 seconds is 999 hours, 59 minutes and 59 seconds, a wide value for the time to
        // the destination. The time to the next turn below gets 359999, which is 99:59:59.
        sample_duration(3599999);
        break;
    case 15:
        sample_duration(359999);
        break;
    case 9:
    case 18:
        *width = static_cast<int>(field->GetPreferredWidth());
        *height = 2 * *height - field->GetVertBorderSize();
        break;
    case CDP_DF_TURN_ARROW: {
        // The arrow is square, with its side chosen by the row size.
        static constexpr int kSquare[3] = {20, 32, 48};
        *width = *height = kSquare[size];
        break;
    }
    default: // the other times
        *width = static_cast<int>(field->GetPreferredWidth());
        break;
    }
}

// Places the rows from top to bottom in two passes each: the first measures the cells and sums up
// the fixed widths, the second shares out the rest. It then fits the window to the resulting
// height. It runs after each change of cells, fonts, units or window size.
void CDP_MapDataFields::Layout() {
    DeferRedraw(true);
    m_dividers.clear();
    RECT client{};
    GetClientRect(&client);
    const int width = client.right - client.left;
    int y = client.top;
    for (Row &row : m_rows) {
        const int n = static_cast<int>(row.cells.size());
        // One pixel is set aside for each divider between cells. In a width of 240, three cells
        // that measure 58, 78 and 0 leave 238 - 60 - 80 = 98 for the flexible one.
        int free = width - (n - 1);
        std::vector<int> widths(static_cast<std::size_t>(n));
        int flexible = 0, height = 0, label_height = 0;
        for (int c = 0; c < n; ++c) {
            Cell &cell = row.cells[static_cast<std::size_t>(c)];
            int w = 0, h = 0;
            CellSize(cell, row.size, &w, &h);
            height = std::max(height, h);
            if (cell.label)
                label_height =
                    std::max(label_height, static_cast<int>(cell.label->GetPreferredHeight()));
            if (w == 0) {
                ++flexible;
            } else {
                if (cell.label)
                    w = std::max(w, static_cast<int>(cell.label->GetPreferredWidth()));
                // Makes up for the one pixel by which the value is inset on each side below.
                w += 2;
                free -= w;
            }
            widths[static_cast<std::size_t>(c)] = w;
        }
        for (int c = 0; c < n; ++c) {
            int &w = widths[static_cast<std::size_t>(c)];
            // With no flexible cell the rest is spread evenly and the last cell takes the
            // remainder: 37 pixels over three cells add 12, 12 and 13. A negative rest shrinks the
            // cells in the same way, while flexible cells stop at 0.
            if (flexible == 0)
                w += free / n + (c == n - 1 ? free % n : 0);
            else if (w == 0)
                w = std::max(free / flexible, 0);
        }
        // The value moves up two pixels into the label's rectangle to close the gap: a label 14
        // high puts the value at y + 12.
        const int value_top = label_height > 0 ? y + label_height - 2 : y;
        const int bottom = value_top + height;
        int x = client.left;
        for (int c = 0; c < n; ++c) {
            Cell &cell = row.cells[static_cast<std::size_t>(c)];
            const int w = widths[static_cast<std::size_t>(c)];
            if (cell.label) {
                const RECT r{x, y, x + w, y + label_height};
                cell.label->SetRect(&r);
            }
            const RECT v{x + 1, value_top, x + w - 1, bottom};
            cell.value->SetRect(&v);
            x += w;
            if (c != n - 1) {
                // Dividers are kept in client coordinates and only painted by DrawBackground,
                // which adds the origin of the area it is given.
                m_dividers.push_back(RECT{x, y, x + 1, bottom});
                x += 1;
            }
        }
        m_dividers.push_back(RECT{client.left, bottom, client.right, bottom + 1});
        y = bottom + 1;
    }
    // y already lies below the last divider, and one more pixel is added: a row ending at 40 has
    // its divider at 40, y at 41 and a height of 42. A strip without rows has height 0.
    m_height = m_rows.empty() ? 0 : y + 1;
    if (m_hWnd) {
        RECT window{};
        CWnd::GetWindowRect(&window);
        // SetWindowPos can lead back here through OnResize. The heights then agree and the second
        // run stops at this test.
        if (window.bottom - window.top != m_height) {
            CWnd *parent = GetParent();
            // GetWindowRect answers in screen coordinates, but SetWindowPos expects a child's
            // position in those of its parent.
            POINT top_left{window.left, window.top};
            if (parent)
                parent->ScreenToClient(&top_left);
            SetWindowPos(nullptr, top_left.x, top_left.y, window.right - window.left, m_height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            if (m_map_field)
                m_map_field->Refresh(false, false);
        }
    }
    // Measuring has left the number and time cells with missing values, so they are filled again
    // before drawing resumes.
    UpdateValues();
    DeferRedraw(false);
}

// Names the address beside the vehicle, or the road itself when neither side has a house number,
// or gives an empty string when off the road. Calling it also switches on the matcher's address
// tracking.
std::string cdp_address_text() {
    // The matcher keeps the address at the road point only while some field asks for it.
    mmp_set_road_info(true);
    mdb_obj_key road{}, empty{};
    mdb_obj_key_empty(&empty);
    const bool on_road = mmp_get_road_key(&road) != 0;
    if (on_road && mdb_obj_key_same(road, empty))
        tsk_assert_fail(kMapDataFieldsFile, __LINE__);
    // The sides come as seen in the direction of travel: the left one is told first.
    mmp_addr_side left, right;
    mmp_get_record(true, &left, &right);
    // A number of 0 means that side has no address, so the right side is used only when the left
    // has none.
    const mmp_addr_side *side = left.number != 0 ? &left : right.number != 0 ? &right : nullptr;
    CDP_MapFeature feature;
    if (side != nullptr)
        CDP_MapFeature::Init(&feature, &side->key, 10);
    else if (on_road)
        CDP_MapFeature::Init(&feature, &road, 9);
    else
        return "";
    return first_line(CDP_MapFeature::GetName(&feature));
}

// Collects what cdp_driving_status_text needs, so that choosing the words stays apart from asking
// the receiver and the matcher. Calling it also switches on exit tracking.
cdp_drive_state cdp_drive_state_now(std::uint8_t status) {
    // The matcher looks for the exit ahead only while some field shows it.
    mmp_set_exit_track(true);
    cdp_drive_state d;
    d.status = status;
    d.gps_mode = sys_gps_mode_get();
    d.port = pvt_get_port();
    d.fix = pvt_get_fix_type();
    d.has_course = pvt_get_track(&d.course);
    d.has_speed = pvt_get_velocity(&d.speed);
    // Below 2 the text uses only the receiver's mode and port, so the road and the exit are not
    // looked up.
    if (status < 2)
        return d;
    mdb_obj_key exit{}, road{}, empty{};
    mdb_obj_key_empty(&empty);
    if (mmp_get_exit_key(&exit)) {
        CDP_MapFeature feature;
        CDP_MapFeature::Init(&feature, &exit, 9);
        d.exit = first_line(CDP_MapFeature::GetName(&feature));
        utl_pos_sc here{}, there{};
        mdb_obj_key matched{};
        // A highway exit is a point: told by where it lies from the vehicle.
        if (exit.type == kExitPoint && mmp_get_pos_semi(&here, false, &matched) != 0 &&
            CDP_MapFeature::GetPosition(exit, &there) == 0 &&
            there.lat != static_cast<std::int32_t>(0xBFFFFFFFu)) {
            // Distance and bearing run from the vehicle to the exit. If any condition above fails,
            // exit_placed stays false and the exit is told by name alone.
            nav_geo_dist(&here, &there, &d.exit_distance, &d.exit_bearing);
            d.exit_placed = true;
        }
    }
    const bool on_road = mmp_get_road_key(&road) != 0;
    if (on_road && mdb_obj_key_same(road, empty))
        tsk_assert_fail(kMapDataFieldsFile, __LINE__);
    if (on_road) {
        CDP_MapFeature feature;
        CDP_MapFeature::Init(&feature, &road, 9);
        d.road = first_line(CDP_MapFeature::GetName(&feature));
    }
    return d;
}

// Chooses the arrow's angle and how it is drawn. Close to the last maneuver the heading wins, even
// while routing; on the route it is the turn angle, the only case in turn mode; otherwise it is
// the bearing, or a missing value without one.
void cdp_turn_arrow(const cdp_turn_arrow_state &state, float *value, std::uint8_t *mode) {
    *mode = CDP_NAVI_POINTER;
    if (state.last_near) {
        *value = state.heading;
    } else if (state.routing && state.was_on_route) {
        *value = state.turn;
        *mode = CDP_NAVI_TURN;
    } else {
        *value = state.has_bearing ? state.bearing : CDP_VALUE_MISSING;
    }
}

// Works out the route figures once per refresh for all the cells that show them. Everything is set
// to missing first, so a call that fails, or no route at all, leaves no old figures behind.
void CDP_MapDataFields::UpdateRoute() {
    RouteValues &v = m_route;
    v = RouteValues{CDP_VALUE_MISSING, CDP_VALUE_MISSING, CDP_VALUE_MISSING, UTL_TIME_MISSING,
                    UTL_TIME_MISSING,  UTL_TIME_MISSING,  UTL_TIME_MISSING,  CDP_NAVI_POINTER};
    const std::uint8_t kind = nav_get_rte_kind();
    if (kind == 2) {
        float bearing = CDP_VALUE_MISSING, distance = CDP_VALUE_MISSING;
        std::uint32_t seconds = UTL_TIME_MISSING;
        // Without a bearing to the point the arrow has nothing to show (not straight ahead).
        const bool bearing_known = nav_get_eta_info(5, &bearing);
        if (nav_get_time_to_dest(nav_get_cur_via(), &distance, &seconds)) {
            v.arrow = bearing_known ? bearing : CDP_VALUE_MISSING;
            // With this kind of route the current point serves as both the next turn and the
            // destination, so both pairs of figures are the same.
            v.arrival_dist = v.turn_dist = distance;
            v.arrival_time = v.turn_time = seconds;
        }
    } else if (kind == 1 || kind == 3 || kind == 4) {
        // Here the next turn and the arrival are asked for separately, so one can be known while
        // the other stays missing.
        const std::uint16_t m = nav_road_get_next_via_ord();
        if (m != NAV_NONE) {
            float prev = 0, heading = CDP_VALUE_MISSING, turn = CDP_VALUE_MISSING;
            float distance = CDP_VALUE_MISSING;
            std::uint32_t seconds = UTL_TIME_MISSING;
            if (nav_road_get_mnvr_dist(m, &prev, &heading, &turn, &distance, &seconds)) {
                v.turn_dist = distance;
                v.turn_time = seconds;
                cdp_turn_arrow_state a;
                // Only the final maneuver counts, and only with the approach flag set and less
                // than 100 left to it.
                a.last_near =
                    m == nav_get_last_mnvr_idx() && nav_get_approach_flag() && distance < 100.0f;
                a.routing = nav_road_is_routing();
                a.was_on_route = nav_road_was_on_route();
                a.heading = heading;
                a.turn = turn;
                a.has_bearing = nav_road_get_brg(5, &a.bearing);
                cdp_turn_arrow(a, &v.arrow, &v.arrow_mode);
            }
        }
        const std::uint16_t last = nav_get_last_mnvr_idx();
        if (last != NAV_NONE) {
            float prev = 0, heading = 0, turn = 0, distance = CDP_VALUE_MISSING;
            std::uint32_t seconds = UTL_TIME_MISSING;
            if (nav_road_get_mnvr_dist(last, &prev, &heading, &turn, &distance, &seconds)) {
                v.arrival_dist = distance;
                v.arrival_time = seconds;
            }
        }
    }
    utl_time now = 0;
    const bool clock = utl_get_gps_time(&now) != 0;
    // An arrival clock needs both the GPS time and the seconds left: at 50000 with 600 to go it is
    // 50600. Adding to a missing time would give a false clock, so it stays missing.
    if (clock && v.arrival_time != UTL_TIME_MISSING)
        v.arrival_clock = now + v.arrival_time;
    if (clock && v.turn_time != UTL_TIME_MISSING)
        v.turn_clock = now + v.turn_time;
}

// Brings one cell up to date. Of the three casts only the one matching the field succeeds, and
// each case uses just the pointer that suits its kind in the table. The width is that of the value
// field and serves only to wrap the driving status.
void CDP_MapDataFields::UpdateCell(Cell &cell, int width) {
    CDP_GFXField *g = cell.value.get();
    auto *text = dynamic_cast<CDP_TextField *>(g);
    auto *value = dynamic_cast<CDP_ValueField *>(g);
    auto *time = dynamic_cast<CDP_TimeField *>(g);
    const std::uint8_t status = pvt_get_status();
    float f = 0;
    // Takes `f` once the call that fills it has run: passed beside that call as a second
    // argument, `f` could be copied first (argument order is unspecified) and show 0.
    auto number = [&](bool ok) { value->SetValue(ok ? f : CDP_VALUE_MISSING); };
    switch (cell.kind) {
    case 0:
        if (InSetupMode())
            text->SetText(txt_get(284), 1, true);
        break;
    case CDP_DF_DRIVING_STATUS: {
        const std::string shown = cdp_driving_status_text(cdp_drive_state_now(status));
        // Wrapping measures in the cell's font; before the fonts are loaded it stays one line.
        if (cdp_font_style_text(text->GetStyle(), text->m_variant) != nullptr)
            text->SetWrappedText(shown.c_str(), width, 2);
        else
            text->SetText(shown.c_str(), 2, true);
    } break;
    case CDP_DF_ADDRESS: {
        std::string shown = cdp_address_text();
        if (shown.empty() && InSetupMode())
            shown = bracketed(kMapDataFieldsKinds[CDP_DF_ADDRESS].name);
        text->SetText(shown.c_str(), 1, true);
        break;
    }
    case 4: {
        char buf[CDP_TEXT_VALUE_MAX] = "-";
        // Heading, speed and vertical speed are shown only from status 2 up; below that the cell
        // shows a dash or a missing value instead of the receiver's last figure.
        if (status >= 2 && pvt_get_track(&f))
            cdp_format_heading(f, buf, true);
        text->SetText(buf, 1, true);
        break;
    }
    case 5:
        number(status >= 2 && pvt_get_velocity(&f));
        break;
    case 6: {
        float copy = 0;
        number(status >= 2 && pvt_get_vspeed(&f, &copy));
        break;
    }
    case 10:
        value->SetValue(m_route.arrival_dist);
        break;
    case 11:
        time->SetTime(m_route.arrival_clock);
        break;
    case 12:
        time->SetTime(m_route.arrival_time);
        break;
    case 13:
        value->SetValue(m_route.turn_dist);
        break;
    case 14:
        time->SetTime(m_route.turn_clock);
        break;
    case 15:
        time->SetTime(m_route.turn_time);
        break;
    case CDP_DF_NEXT_TURN: {
        auto *turn = static_cast<CDP_NavTextField *>(g);
        // Set before Update, which redraws the text, and set on each refresh so that the bracketed
        // name goes away once setup mode ends.
        turn->m_placeholder =
            InSetupMode() ? bracketed(kMapDataFieldsKinds[CDP_DF_NEXT_TURN].name) : "";
        turn->Update(0);
        break;
    }
    case CDP_DF_TURN_ARROW: {
        auto *arrow = static_cast<CDP_NaviField *>(g);
        arrow->SetMode(m_route.arrow_mode);
        arrow->SetValue(m_route.arrow);
        break;
    }
    case 19:
        number(pvt_get_altitude(&f));
        break;
    case 20:
        value->SetValue(pvt_get_epe(4));
        break;
    case 21:
        value->SetValue(f32(trk_get_odometer(0)));
        break;
    case 22:
        value->SetValue(f32(pvt_get_max_speed()));
        break;
    case 23:
        value->SetValue(f32(trk_get_odometer(1)));
        break;
    case 24:
        time->SetTime(trk_get_trip_time(1));
        break;
    case 25:
        time->SetTime(trk_get_trip_time(0));
        break;
    case 26:
        time->SetTime(trk_get_trip_time(2));
        break;
    case 27:
        value->SetValue(f32(trk_get_avg_speed(0)));
        break;
    case 28:
        value->SetValue(f32(trk_get_avg_speed(1)));
        break;
    default: // fields that keep themselves up to date
        break;
    }
}

// The route figures come first because UpdateCell reads them from m_route. Drawing is held back
// meanwhile, so the cells change together.
void CDP_MapDataFields::UpdateValues() {
    DeferRedraw(true);
    UpdateRoute();
    for (Row &row : m_rows) {
        for (Cell &cell : row.cells) {
            RECT r{};
            cell.value->GetClientRect(&r);
            UpdateCell(cell, r.right - r.left);
        }
    }
    DeferRedraw(false);
}

// Gives the cell last picked by HoldAt a new kind and returns whether it was kept. Without a held
// cell, or with a kind above the last one, nothing changes.
bool CDP_MapDataFields::SetHeldKind(std::uint8_t kind) {
    if (m_held_row >= m_rows.size() || m_held_cell >= m_rows[m_held_row].cells.size() ||
        kind > CDP_DF_LAST_KIND)
        return false;
    Row &row = m_rows[m_held_row];
    Cell &cell = row.cells[m_held_cell];
    const std::uint8_t previous = cell.kind;
    auto change = [&](std::uint8_t k) {
        DeferRedraw(true);
        // The group's pointer is dropped before the field is freed. The cell reference stays valid
        // throughout, as neither MakeCell nor Layout adds or removes rows.
        RemoveChild(cell.value.get());
        cell.value.reset();
        MakeCell(&cell, k, row.size, false);
        Layout();
        DeferRedraw(false);
    };
    change(kind);
    // A taller kind can push the strip over the limit; the earlier kind is then put back by the
    // same steps, which also restores the height.
    if (m_height >= CDP_DF_TOO_TALL) {
        cdp_message_box_id(108, 782, MB_ICONEXCLAMATION, 0, 28, false);
        change(previous);
        return false;
    }
    return true;
}

// Receiver events change only the values. Display and unit events change fonts and sample widths,
// so they need a full Layout, which refreshes the values as well. Codes handled here are not
// passed on to the group.
void CDP_MapDataFields::Notify(CDP_EventCode code, std::uintptr_t arg) {
    switch (code) {
    case CDP_EVT_NEW_FIX:
    case CDP_EVT_FIX_STATE:
    case CDP_EVT_LINK_STATE:
    case CDP_EVT_RCVR_DATA:
    case CDP_EVT_GPS_MODE:
        UpdateValues();
        break;
    case CDP_EVT_DISPLAY:
    case CDP_EVT_UNITS:
        Layout();
        break;
    default:
        CDP_FieldGroup::Notify(code, arg);
        break;
    }
}

// The word packs two palette indexes, background in the high byte and text in the low one: 0x0F01
// is background 15 and text 1.
void CDP_MapDataFields::SetColors(std::uint16_t word) {
    std::uint32_t bg = 0, fg = 0;
    gfx_palette_rgb(&bg, static_cast<std::uint16_t>(word >> 8));
    gfx_palette_rgb(&fg, static_cast<std::uint16_t>(word & 0xFF));
    SetColorPair(bg, fg);
}

void CDP_MapDataFields::SetColorPair(std::uint32_t background, std::uint32_t foreground) {
    DeferRedraw(true);
    CDP_GFXFieldIntf::SetColorPair(background, foreground);
    for (Row &row : m_rows) {
        for (Cell &cell : row.cells) {
            // The fields get a background with its top byte set, the mark that DrawBackground also
            // takes as nothing to fill, so the strip's own background shows behind them. Its
            // colour becomes their outline instead.
            cell.value->SetColorPair(0xFF000000u, foreground);
            if (auto *f = dynamic_cast<CDP_Field *>(cell.value.get()))
                f->SetOutlineColor(background);
            if (cell.label) {
                cell.label->SetColorPair(0xFF000000u, foreground);
                cell.label->SetOutlineColor(background);
            }
        }
    }
    Redraw();
    DeferRedraw(false);
}

void CDP_MapDataFields::Show() {
    const bool was_visible = !IsHidden();
    CDP_FieldGroup::Show();
    if (was_visible)
        Layout();
    Redraw();
}

void CDP_MapDataFields::OnResize() {
    Layout();
}

// The order matters: BuildContextMenu ticks the kind of the cell that HoldAt finds, and both are
// done before the group handles the press.
void CDP_MapDataFields::OnPenDown(std::int32_t x, std::int32_t y) {
    HoldAt(x, y);
    BuildContextMenu();
    CDP_FieldGroup::OnPenDown(x, y);
}

// Finds the cell whose value or label contains the point and returns whether there is one. The
// point must be in the coordinates the fields' GetWindowRect gives. On a divider nothing is held
// and both indexes stay 255.
bool CDP_MapDataFields::HoldAt(std::int32_t x, std::int32_t y) {
    m_held_row = m_held_cell = 255;
    const POINT p{x, y};
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        for (std::size_t c = 0; c < m_rows[r].cells.size(); ++c) {
            const Cell &cell = m_rows[r].cells[c];
            RECT v{}, l{};
            cell.value->GetWindowRect(&v);
            if (cell.label)
                cell.label->GetWindowRect(&l);
            if (PtInRect(&v, p) || (cell.label && PtInRect(&l, p))) {
                m_held_row = static_cast<std::uint8_t>(r);
                m_held_cell = static_cast<std::uint8_t>(c);
            }
        }
    }
    return m_held_row != 255;
}

// Built anew on each press, because the tick depends on the held cell. With no kinds listed it
// holds the customize command at most.
void CDP_MapDataFields::BuildContextMenu() {
    delete m_menu;
    m_menu = new CMenu;
    if (!m_menu->CreatePopupMenu())
        tsk_assert_fail(kMapDataFieldsFile, __LINE__);
    const HMENU menu = m_menu->GetSafeHmenu();
    if (m_menu_kinds.empty()) {
        if (!m_all_kinds)
            cdp_append_menu_id(menu, CDP_CMD_CUSTOMIZE, 119, MF_STRING);
        return;
    }
    // With no cell held this is -1, which no kind equals, so nothing is ticked.
    const int held = m_held_row < m_rows.size() && m_held_cell < m_rows[m_held_row].cells.size()
                         ? m_rows[m_held_row].cells[m_held_cell].kind
                         : -1;
    HMENU sub[5] = {};
    bool sub_checked[5] = {};
    for (std::uint8_t k : m_menu_kinds) {
        if (k == CDP_DF_SEPARATOR) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        if (k > CDP_DF_LAST_KIND)
            continue;
        const std::uint16_t cat = kMapDataFieldsKinds[k].category;
        HMENU target = menu;
        if (cat < 5) {
            // A submenu is made when the first kind of its category turns up, so categories
            // without kinds do not appear and the order follows the list. Once attached, submenus
            // are destroyed together with the main menu.
            if (!sub[cat]) {
                sub[cat] = CreatePopupMenu();
                cdp_append_menu_id(menu,
                                   static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(sub[cat])),
                                   kCategoryText[cat], MF_POPUP);
            }
            target = sub[cat];
        }
        const bool checked = k == held;
        // OnWndMsg subtracts CDP_CMD_KIND again to get the kind back.
        cdp_append_menu_id(target, CDP_CMD_KIND + k, kMapDataFieldsKinds[k].name,
                           MF_STRING | (checked ? MF_CHECKED : 0));
        if (checked && cat < 5)
            sub_checked[cat] = true;
    }
    // Ticks the category that holds the current kind as well. A submenu's entry was added with its
    // handle as the id, so the handle is also what finds it here.
    for (std::uint16_t cat = 0; cat < 5; ++cat)
        if (sub_checked[cat])
            CheckMenuItem(menu, static_cast<UINT>(reinterpret_cast<UINT_PTR>(sub[cat])),
                          MF_BYCOMMAND | MF_CHECKED);
}

// Paints the translucent ground and then the solid dividers. The context is shared with other
// drawing, so its fill mode and translucency are saved first and put back at the end.
void CDP_MapDataFields::DrawBackground(const RECT *area) {
    gfx_ctx *ctx = m_ctx;
    if (!ctx || !area)
        return;
    const std::uint16_t fill = ctx->fill_mode;
    const std::uint8_t weight = ctx->translucency;
    const int w = area->right - area->left, h = area->bottom - area->top - 1;
    auto blend = [&](int x, int y, int bw, int bh) {
        ctx->fill_mode = GFX_FILL_TRANSLUCENT;
        ctx->translucency = m_blend;
        gfx_set_bg_rgb(ctx, m_bg, m_bg);
        gfx_erase_rect(ctx, x, y, bw, bh);
    };
    // Nothing is blended at level 255 or when the background's top byte is set; the dividers below
    // are drawn in either case.
    if (m_blend != 255 && (m_bg & 0xFF000000u) == 0) {
        blend(area->left, area->top, w, h);
        if (m_blend != 0)
            for (const RECT &d : m_dividers)
                blend(area->left + d.left - 1, area->top + d.top - 1, d.right - d.left + 2,
                      d.bottom - d.top + 2);
    }
    ctx->fill_mode = GFX_FILL_SOLID;
    // The dividers take the map manager's pair of the page's colour mode.
    std::uint8_t mode = 0;
    // Without a map field the mode stays 0, and the dividers take the colours for that mode.
    if (m_map_field != nullptr)
        mpm_get(MPM_GET_COLOR_MODE, m_map_field->GetViewIndex(), &mode);
    std::uint16_t d0 = 0, d1 = 0;
    mpm_divider_colors(mode, &d0, &d1);
    gfx_set_bg_color(ctx, d0, d1);
    for (const RECT &d : m_dividers)
        gfx_erase_rect(ctx, area->left + d.left, area->top + d.top, d.right - d.left,
                       d.bottom - d.top);
    ctx->fill_mode = fill;
    ctx->translucency = weight;
}

// Handles the commands of the context menu. Customizing is left to the parent, while a kind
// command goes to SetHeldKind, which relies on the cell held when the menu was opened. Other
// messages go to the group.
BOOL CDP_MapDataFields::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == WM_COMMAND) {
        const UINT id = LOWORD(w);
        if (id == CDP_CMD_CUSTOMIZE) {
            SetFocus();
            if (CWnd *parent = GetParent())
                parent->SendMessage(WM_COMMAND, CDP_CMD_CUSTOMIZE, 0);
            *result = 0;
            return TRUE;
        }
        if (id >= CDP_CMD_KIND && id < CDP_CMD_KIND + CDP_DATA_FIELD_KINDS) {
            // The command counts as handled even if the new kind was refused, since SetHeldKind
            // has already told the user and restored the cell.
            SetHeldKind(static_cast<std::uint8_t>(id - CDP_CMD_KIND));
            *result = 0;
            return TRUE;
        }
    }
    return CDP_FieldGroup::OnWndMsg(msg, w, l, result);
}
