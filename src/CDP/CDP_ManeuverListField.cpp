// The maneuver list and its rows.

#include "CDP/CDP_ManeuverListField.h"

#include "CDP/CDP_FoundItemCells.h"
#include "CDP/CDP_NavTextField.h"
#include "CDP/CDP_NaviField.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_ValueField.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_cnvt.h"
#include "CDP/cdp_turn_list.h"
#include "CDP/cdp_utl_text.h"
#include "DBM/dbm.h"
#include "GFX/gfx.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Shows the route's turn list as a scrolling column of rows, each with an instruction, distance,
// time to go, arrival time and an arrow or symbol. The list makes enough rows to fill its height
// and maps them to entries from m_first on; a scroll only gives the same rows new entries. Rows
// fetch their data through a replaceable table of queries, so nothing here calls the navigation
// directly except the default table. Fields and rows are set up at the first non-empty size, and
// layout does nothing before that. A tap on a row ends as a CDP_WM_MANEUVER_CHOSEN message to the
// parent.
constexpr char kManeuverListFieldFile[] = "CDP/CDP_ManeuverListField";
// Colour words as in the field interface: foreground index 14 on background 1 here, and on
// background 8 while pressed.
constexpr std::uint16_t kRowColours = 0x010E;
constexpr std::uint16_t kPressedColours = 0x080E;
constexpr std::uint16_t kStartSymbol = 228;
constexpr std::uint16_t kArrivalSymbol = 226;
constexpr float kManeuverListFieldMissing = 9.9e24f;
constexpr utl_time kNoTime = 0x7FFFFFFF;
constexpr std::uint16_t kDistanceKind = 4;
constexpr std::uint8_t kOffRoad = 2;
constexpr float kNearDestination = 100.0f;
constexpr std::uint16_t kManeuverListFieldPaletteLightGrey = 15;
// Time formats: an elapsed time and a time of day.
constexpr std::uint8_t kElapsed = 8, kTimeOfDay = 6;

// Tests with >= rather than equality, so larger values count as missing too.
bool maneuver_list_field_missing(float v) {
    return v >= 9.9e24f;
}

// Exchanges foreground and background: 0x010E becomes 0x0E01. The list uses it to derive the
// highlight from its own colours.
std::uint16_t swapped(std::uint16_t word) {
    return static_cast<std::uint16_t>(word >> 8 | (word & 0xFF) << 8);
}

// ---------------------------------------------------------------------------------------------
// The navigation's own queries

bool nav_measures(std::uint16_t position, float *turn, float *distance, std::uint32_t *time) {
    // The query fills these two as well, but the rows have no use for them.
    float prev = 0, heading = 0;
    return nav_road_get_mnvr_dist(position, &prev, &heading, turn, distance, time);
}

// Gives the direction to the destination relative to the vehicle's heading, as bearing minus
// heading. Returns false, leaving the output untouched, when the heading, the position or the
// destination is not available.
bool nav_dest_angle(float *out) {
    std::int32_t heading = 0;
    mmp_pos_rec rec{};
    if (mmp_get_heading(&heading, false) == 0)
        return false;
    const std::uint8_t status = mmp_get_position(&rec, false);
    // A position matched to the road is preferred to the plain fix. The record starts zeroed, so
    // reading it before the status test is harmless.
    const utl_pos_sc vehicle = rec.matched ? rec.road : rec.fix;
    if (status == 0)
        return false;
    // The route's end as guidance placed it; a go-to has only its waypoint.
    utl_pos_sc dest{};
    if (!nav_road_get_dest_pos(&dest)) {
        // Only route kind 2 falls back to a waypoint; for other kinds 0xFFFF stands for no
        // waypoint and ends the query.
        const std::uint16_t wpt = nav_get_rte_kind() == 2 ? nav_get_dest_wpt_idx() : 0xFFFF;
        if (wpt == 0xFFFF || dbm_wpt_get(11, wpt, &dest) != 1)
            return false;
    }
    float distance = 0, bearing = 0, rad = 0;
    nav_geo_dist(&vehicle, &dest, &distance, &bearing);
    utl_ang_semi_to_rad_f(&rad, &heading, 46, UTL_TO_INTERNAL);
    *out = bearing - rad;
    return true;
}

// The entries are matched to the members of cdp_turn_list_ops by position, so a change of order
// there must be repeated here. The lambdas capture nothing and so convert to plain function
// pointers; they adapt calls whose result or arguments differ from what the table expects.
const cdp_turn_list_ops kNavOps = {
    &nav_road_get_cur_mnvr,
    &nav_road_get_next_via_ord,
    &nav_road_via_to_mnvr,
    &nav_measures,
    &nav_get_rte_kind,
    &nav_get_cur_via,
    &nav_get_approach_flag,
    &nav_dest_angle,
    [](utl_time *out) { return utl_get_gps_time(out) != 0; },
    &nav_road_get_guid_flag,
    [](std::uint16_t entry) {
        // Preset, so that the answer is "no turn" if the call writes nothing.
        std::uint16_t ordinal = CDP_NO_TURN;
        nav_road_get_next_via(entry, &ordinal);
        return ordinal;
    },
    &nav_road_mnvr_to_via,
    [](std::uint16_t wpt, utl_pos_sc *out) { return dbm_wpt_get(11, wpt, out) == 1; },
    [](utl_pos_sc *out) {
        mmp_pos_rec rec{};
        if (mmp_get_position(&rec, false) == 0)
            return false;
        *out = rec.matched ? rec.road : rec.fix;
        return true;
    },
    &pvt_get_fix_type,
    &nav_get_time_to_dest,
    &nav_road_entry_class,
};
// Never null: the setter replaces a null table by the default one.
const cdp_turn_list_ops *g_ops = &kNavOps;

} // namespace

// Keeps the pointer and does not copy the table, so the caller's table must live as long as it is
// set. Existing rows are not refreshed here; they ask the new table at their next update.
void cdp_turn_list_set_ops(const cdp_turn_list_ops *ops) {
    g_ops = ops ? ops : &kNavOps;
}

const cdp_turn_list_ops &cdp_turn_list() {
    return *g_ops;
}

// The row owns its cells through this struct, while the group holds plain pointers to them once
// they are added. The two times are kept beside the fields because Layout puts sample times into
// the fields for measuring.
struct CDP_ManeuverItemField::Children {
    CDP_ValueField distance{kManeuverListFieldMissing, kDistanceKind, 0x0044, kRowColours, 1};
    CDP_NavTextField instruction{0x0644, kRowColours, true, true, 65535};
    CDP_TimeField to_go{kNoTime, kElapsed, 4, kRowColours};
    CDP_TimeField arrival{kNoTime, kTimeOfDay, 4, kRowColours};
    CDP_BitmapField symbol{kRowColours, CDP_NO_SYMBOL};
    CDP_NaviField arrow{255, kRowColours, 3};
    // What the time fields were given.
    utl_time to_go_time = kNoTime, arrival_time = kNoTime;

    // Borders, colours, adding and removing all go through this list, so a new cell must be
    // entered here to take part in them.
    std::vector<CDP_GFXField *> all() {
        return {&distance, &instruction, &to_go, &arrival, &symbol, &arrow};
    }
};

// ---------------------------------------------------------------------------------------------
// Row

CDP_ManeuverItemField::CDP_ManeuverItemField(std::uint16_t position)
    : CDP_FieldGroup(kRowColours), m_c(std::make_unique<Children>()) {
    for (CDP_GFXField *child : m_c->all())
        child->SetBorderStyle(0);
    m_c->arrow.SetMode(6);
    m_c->arrow.SetValue(kManeuverListFieldMissing);
    // The highlight starts as the normal pair exchanged. All four values must be set before
    // SetManeuver, which ends by choosing between the pairs.
    m_normal_bg = m_bg;
    m_normal_fg = m_fg;
    m_highlight_bg = m_fg;
    m_highlight_fg = m_bg;
    SetManeuver(position);
}

void CDP_ManeuverItemField::Show() {
    // Showing the group shows every child; which of symbol and arrow shows is the row's choice.
    CDP_FieldGroup::Show();
    Update();
}

// The cells die with m_c before the base destructor runs, so the group has to let go of them
// first. A row that never got a size has not added them, yet the same calls are made.
CDP_ManeuverItemField::~CDP_ManeuverItemField() {
    for (CDP_GFXField *child : m_c->all())
        RemoveChild(child);
}

float CDP_ManeuverItemField::GetDistance() const {
    return m_c->distance.GetValue();
}
// Returns the kept copy, which stays right even while Layout has a sample time in the field;
// kNoTime means none.
utl_time CDP_ManeuverItemField::GetTimeToGo() const {
    return m_c->to_go_time;
}
utl_time CDP_ManeuverItemField::GetArrival() const {
    return m_c->arrival_time;
}
std::uint8_t CDP_ManeuverItemField::GetArrowMode() const {
    return m_c->arrow.GetMode();
}
float CDP_ManeuverItemField::GetArrowValue() const {
    return m_c->arrow.GetValue();
}
bool CDP_ManeuverItemField::ShowsSymbol() const {
    return !m_c->symbol.IsHidden() && m_c->arrow.IsHidden();
}
std::uint16_t CDP_ManeuverItemField::GetSymbol() const {
    return m_c->symbol.GetSymbol();
}
std::uint16_t CDP_ManeuverItemField::GetInstructionEntry() const {
    return m_c->instruction.GetManeuver();
}

// Chooses the row's entry, then refreshes its contents and colours. With the off-road preference
// the position is ignored and the current via is used. Otherwise a position outside the list
// becomes the last entry: with 5 entries, 9 and CDP_NO_TURN both give 4. An empty or absent list
// gives CDP_NO_TURN.
void CDP_ManeuverItemField::SetManeuver(std::uint16_t position) {
    const cdp_turn_list_ops &q = cdp_turn_list();
    if (cdp_get_route_preference() == kOffRoad) {
        m_index = q.cur_via();
    } else {
        const std::uint16_t length = q.length();
        m_index = position;
        if (position == CDP_NO_TURN || position >= length)
            m_index = length == 0 || length == CDP_NO_TURN ? CDP_NO_TURN
                                                           : static_cast<std::uint16_t>(length - 1);
    }
    Update();
    UpdateHighlight();
}

// Reads the entry's data again and fills the cells. It starts from an arrow and no symbol, and the
// branches then change that. An index at or beyond the length leaves the instruction as it was,
// but distance and times become missing.
void CDP_ManeuverItemField::Update() {
    const cdp_turn_list_ops &q = cdp_turn_list();
    Children &c = *m_c;
    // Holds back drawing until the matching call at the end, so that the switch from arrow to
    // symbol is not seen halfway.
    DeferRedraw(true);
    c.symbol.SetBitmap(CDP_NO_SYMBOL, nullptr);
    c.symbol.Hide();
    c.arrow.Show();
    const std::uint16_t length = q.length();
    float distance = kManeuverListFieldMissing;
    std::uint32_t time = kNoTime;
    if (q.rte_kind() == 0 || length == CDP_NO_TURN) {
        c.instruction.SetManeuver(CDP_NO_TURN, false);
        c.arrow.SetMode(6);
        c.arrow.SetValue(kManeuverListFieldMissing);
    } else if (m_index < length) {
        // A list with one entry is first and last at once; the tests below treat it as last, so it
        // gets the destination's arrow or symbol and not the start symbol.
        const bool last = m_index == length - 1, first = m_index == 0;
        c.instruction.SetManeuver(q.entry_of(m_index), false);
        c.arrow.SetMode(last || first ? 1 : 6);
        if (first && !last)
            c.arrow.SetValue(0);
        float turn = kManeuverListFieldMissing;
        // A failed query may have written part of its results, so both are set back to missing.
        if (!q.measures(m_index, &turn, &distance, &time)) {
            distance = kManeuverListFieldMissing;
            time = kNoTime;
        }
        // Must come before the nearness test below: a distance of 0 becomes missing, which is a
        // huge value and so does not count as near.
        if (distance <= 0)
            distance = kManeuverListFieldMissing;
        if (last) {
            // Starts from the last good angle, so the arrow holds its direction while no new angle
            // can be had.
            float angle = m_last_angle;
            // Close to the end the arrow gives way to the arrival symbol: with the approach flag
            // set, a distance of 60 shows the symbol and 250 still shows the arrow.
            if (q.approaching() && distance < kNearDestination)
                angle = kManeuverListFieldMissing;
            else if (float now = 0; q.dest_angle(&now))
                angle = now;
            if (maneuver_list_field_missing(angle)) {
                c.symbol.SetBitmap(kArrivalSymbol, nullptr);
                c.symbol.Show();
                c.arrow.Hide();
            } else {
                // Stored only when valid, so a missing angle near the destination does not wipe
                // out the last good one.
                m_last_angle = angle;
                c.arrow.SetValue(angle);
            }
        } else if (first) {
            c.symbol.SetBitmap(kStartSymbol, nullptr);
            c.symbol.Show();
            c.arrow.Hide();
        } else {
            c.arrow.SetValue(turn);
        }
    }
    utl_time arrival = kNoTime, now = 0;
    // The first entry of a longer list gets no arrival time, while the only entry of a list of one
    // does. For the others, a clock of 36000 and 900 seconds to go give 36900.
    const bool first_only = m_index == 0 && length != 1;
    if (!first_only && time != kNoTime && q.now(&now))
        arrival = now + time;
    // Each value is passed on only when it differs from the last one, so an event that changes
    // nothing does not touch these cells.
    if (arrival != c.arrival_time) {
        c.arrival_time = arrival;
        c.arrival.SetTime(arrival);
    }
    if (distance != c.distance.GetValue())
        c.distance.SetValue(distance);
    if (time != c.to_go_time) {
        c.to_go_time = time;
        c.to_go.SetTime(time);
    }
    DeferRedraw(false);
}

// Lights the row if its entry is the one being approached. It sets the shown colours only and
// leaves the normal and highlight pairs alone, so the row can switch back at the next call.
void CDP_ManeuverItemField::UpdateHighlight() {
    const cdp_turn_list_ops &q = cdp_turn_list();
    const std::uint16_t current = q.rte_kind() == 0 ? CDP_NO_TURN : q.next();
    // Without the first test, a row with no entry would match when there is no current turn and
    // light up.
    const bool lit = m_index != CDP_NO_TURN && m_index == current;
    const std::uint32_t bg = lit ? m_highlight_bg : m_normal_bg;
    const std::uint32_t fg = lit ? m_highlight_fg : m_normal_fg;
    DeferRedraw(true);
    for (CDP_GFXField *child : m_c->all())
        child->SetColorPair(bg, fg);
    // Calls the group's version, because the row's own override would go through the cells a
    // second time.
    CDP_FieldGroup::SetColorPair(bg, fg);
    DeferRedraw(false);
}

// Only stores the pair. It shows at the next UpdateHighlight, so call this before SetColors or
// SetManeuver, which both end in it.
void CDP_ManeuverItemField::SetHighlightColors(std::uint16_t word) {
    const std::uint8_t fg = word & 0xFF, bg = word >> 8;
    gfx_palette_rgb(&m_highlight_bg, bg == CDP_NO_COLOR ? 0xFFFF : bg);
    gfx_palette_rgb(&m_highlight_fg, fg == CDP_NO_COLOR ? 0xFFFF : fg);
}

void CDP_ManeuverItemField::SetColors(std::uint16_t word) {
    DeferRedraw(true);
    for (CDP_GFXField *child : m_c->all())
        child->SetColors(word);
    CDP_FieldGroup::SetColors(word);
    // The row's own colours while it is not the approached one.
    m_normal_bg = m_bg;
    m_normal_fg = m_fg;
    // The new colours were just applied to everything, so a row that is the approached one needs
    // its highlight put back.
    UpdateHighlight();
    DeferRedraw(false);
}

// Colours set this way are not stored as normal or highlight colours, so the next UpdateHighlight
// replaces them.
void CDP_ManeuverItemField::SetColorPair(std::uint32_t background, std::uint32_t foreground) {
    DeferRedraw(true);
    for (CDP_GFXField *child : m_c->all())
        child->SetColorPair(background, foreground);
    CDP_FieldGroup::SetColorPair(background, foreground);
    DeferRedraw(false);
}

// The tallest of the arrival time, distance and time to go, each with its insets.
std::int32_t CDP_ManeuverItemField::LeftColumnHeight() {
    return static_cast<std::int32_t>(
        std::max({m_c->arrival.GetPreferredHeight(), m_c->distance.GetPreferredHeight(),
                  m_c->to_go.GetPreferredHeight()}));
}

std::uint32_t CDP_ManeuverItemField::GetPreferredHeight() {
    const std::int32_t left = LeftColumnHeight();
    const std::int32_t text = 3 * static_cast<std::int32_t>(m_c->instruction.GetPreferredHeight()) +
                              m_c->instruction.GetVertBorderSize();
    // The tallest of three text lines, two stacked cells with a pixel between, and one cell plus
    // 40 for the picture, then 4 for the margins. With a cell of 16 and a text line of 14 without
    // insets that is max(42, 33, 56) + 4 = 60, which leaves the picture 39 in Layout.
    return static_cast<std::uint32_t>(std::max({text, 2 * left + 1, left + 40}) + 4);
}

// Refreshes the row on events, once it has been sized and has a container or window. Codes 7 and 8
// also measure the columns again, and 13 to 16 may move the highlight. The entry itself stays the
// same; the list changes that.
void CDP_ManeuverItemField::Notify(CDP_EventCode code, std::uintptr_t) {
    if (!m_created || !IsRealized())
        return;
    if (code == 3 || code == 4) {
        Update();
    } else if (code == 7 || code == 8) {
        Update();
        Layout();
    } else if (code >= 13 && code <= 16) {
        Update();
        UpdateHighlight();
    }
}

void CDP_ManeuverItemField::OnResize() {
    RECT client;
    GetClientRect(&client);
    // An empty size is ignored, so the cells are added at the first usable one.
    if (client.right <= client.left || client.bottom <= client.top)
        return;
    if (!m_created) {
        Update();
        for (CDP_GFXField *child : m_c->all())
            AddChild(child);
        // Has to be set before Layout below, which returns at once without it.
        m_created = 1;
        UpdateHighlight();
    }
    Layout();
}

void CDP_ManeuverItemField::Layout() {
    if (!m_created)
        return;
    Children &c = *m_c;
    // Column widths from sample values, each field's own value put back afterwards.
    const float shown = c.distance.GetValue();
    // Measures with a long value, so the column does not change width as the distance counts down.
    // It is never narrower than 38.
    c.distance.SetValue(cdp_cnvt_value(9998.9f, kDistanceKind, 0));
    const std::int32_t left_w =
        std::max<std::int32_t>(38, static_cast<std::int32_t>(c.distance.GetPreferredWidth()));
    c.distance.SetValue(shown);
    c.to_go.SetTime(356519); // 99:01:59
    std::int32_t right_w = static_cast<std::int32_t>(c.to_go.GetPreferredWidth());
    c.to_go.SetTime(c.to_go_time);
    utl_time now = 0;
    if (cdp_turn_list().now(&now)) {
        // Today at 23:59 with the current seconds: 36005 gives 86340 + 5 = 86345. Without a clock
        // the time to go alone sets the column's width.
        c.arrival.SetTime(now - now % 86400 + 23 * 3600 + 59 * 60 + now % 60);
        right_w = std::max<std::int32_t>(right_w, c.arrival.GetPreferredWidth());
        c.arrival.SetTime(c.arrival_time);
    }
    const std::int32_t left_h = LeftColumnHeight();
    RECT r;
    GetClientRect(&r);
    // The times sit above and below the middle, the picture and the distance share the left
    // column, and the text takes what is between. For a row of 200 by 60 with columns 38 and 50
    // wide and cells 16 high, the time to go runs from (148,14) to (198,30), the distance from
    // (2,42) to (40,58), the picture from (2,2) to (40,41) and the text from (44,2) to (144,58).
    const std::int32_t m = (r.top + r.bottom) / 2;
    const RECT to_go_r{r.right - 2 - right_w, m - left_h, r.right - 2, m};
    const RECT arrival_r{r.right - 2 - right_w, m + 1, r.right - 2, m + left_h};
    const RECT distance_r{r.left + 2, r.bottom - 2 - left_h, r.left + 2 + left_w, r.bottom - 2};
    const RECT picture_r{r.left + 2, r.top + 2, r.left + 2 + left_w, r.bottom - 3 - left_h};
    const RECT text_r{distance_r.right + 4, r.top + 2, to_go_r.left - 4, r.bottom - 2};
    DeferRedraw(true);
    c.to_go.SetRect(&to_go_r);
    c.arrival.SetRect(&arrival_r);
    c.distance.SetRect(&distance_r);
    c.symbol.SetRect(&picture_r);
    // Arrow and symbol share one rectangle, since Update shows just one of them.
    c.arrow.SetRect(&picture_r);
    c.instruction.SetRect(&text_r);
    DeferRedraw(false);
}

BOOL CDP_ManeuverItemField::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    // A row with a window of its own reports a lift of the pen inside it.
    if (msg == WM_LBUTTONUP && m_hWnd) {
        RECT client;
        GetClientRect(&client);
        // Coordinates are signed: left of or above the window they are negative, and without the
        // casts -5 would read as 65531.
        const POINT p{static_cast<std::int16_t>(LOWORD(l)), static_cast<std::int16_t>(HIWORD(l))};
        if (PtInRect(&client, p)) {
            if (HWND parent = ::GetParent(m_hWnd))
                ::PostMessageW(parent, CDP_WM_MANEUVER_CHOSEN, reinterpret_cast<WPARAM>(m_hWnd),
                               m_index);
            *result = 0;
            return TRUE;
        }
    }
    return CDP_FieldGroup::OnWndMsg(msg, w, l, result);
}

// ---------------------------------------------------------------------------------------------
// List

CDP_ManeuverListField::CDP_ManeuverListField() : CDP_FieldGroup(kRowColours) {
    // 0x3D is a line on all four sides (0x3C) in the 3D kind (0x01).
    SetBorderStyle(0x3D);
    Redraw();
}

CDP_ManeuverListField::~CDP_ManeuverListField() {
    // The group's plain pointers go first, so none is left pointing at a row that m_rows has
    // destroyed.
    m_children.clear();
    m_rows.clear();
}

// Moves the first shown entry by n, within the bar's range and the list's length, and refills the
// rows. Without a bar window the range stays 0 to 0 and nothing moves. With 10 entries m_first
// stops at 8, the last one a row may show.
void CDP_ManeuverListField::ScrollBy(std::int32_t n) {
    int min = 0, max = 0;
    if (m_bar.m_hWnd)
        m_bar.GetScrollRange(&min, &max);
    if (n == 0 || min >= max)
        return;
    const std::int32_t length = cdp_turn_list().length();
    m_first = std::clamp(m_first + n, min, max);
    // The last entry is the screen's own destination row: the list's last row shows the one
    // before it, and a list scrolled beyond that would show nothing.
    m_first = std::min(m_first, std::max(length - 2, 0));
    m_bar.SetScrollPos(m_first, TRUE);
    RefreshRows();
    // A scroll ends the following of the current turn. ScrollToCurrent uses this method too, and
    // so saves the flag and puts it back.
    m_follow = 0;
}

void CDP_ManeuverListField::ScrollToCurrent() {
    const cdp_turn_list_ops &q = cdp_turn_list();
    const std::uint16_t current = q.rte_kind() == 0 ? CDP_NO_TURN : q.next();
    // With no current turn in the list, the list stays where it is.
    if (current >= q.length())
        return;
    const std::uint8_t follow = m_follow;
    ScrollBy(current - m_first);
    m_follow = follow;
}

void CDP_ManeuverListField::OnVScroll(std::uint32_t code, std::int32_t thumb) {
    int min = 0, max = 0;
    m_bar.GetScrollRange(&min, &max);
    // A page is one row fewer when m_partial is set: 5 rows then move by 4.
    const std::int32_t page = static_cast<std::int32_t>(m_rows.size()) - (m_partial ? 1 : 0);
    std::int32_t to = m_first;
    switch (code) {
    case SB_LINEUP:
        if (m_first > min)
            to = m_first - 1;
        break;
    case SB_LINEDOWN:
        if (m_first < max)
            to = m_first + 1;
        break;
    case SB_PAGEUP:
        to = std::max(min, m_first - page);
        break;
    case SB_PAGEDOWN:
        to = std::min(max, m_first + page);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        to = thumb;
        break;
    case SB_TOP:
        to = min;
        break;
    case SB_BOTTOM:
        to = max;
        break;
    default:
        break;
    }
    // Codes that set no target, such as the end of a scroll, give a difference of 0, which
    // ScrollBy ignores without ending the following.
    ScrollBy(to - m_first);
}

void CDP_ManeuverListField::Notify(CDP_EventCode code, std::uintptr_t) {
    // Keeps the current turn in the first row until the user scrolls. The rows react to the same
    // codes in their own Notify.
    if (m_created && m_hWnd && code >= 13 && code <= 16 && m_follow)
        ScrollToCurrent();
}

void CDP_ManeuverListField::SetColorPair(std::uint32_t background, std::uint32_t foreground) {
    const auto index = [](std::uint32_t rgb) -> std::uint16_t {
        const std::uint16_t i = gfx_nearest_palette(rgb);
        return i == 0xFFFF ? CDP_NO_COLOR : i;
    };
    // Goes through the colour word, so the list ends up with the nearest palette colours and not
    // the exact values given.
    SetColors(static_cast<std::uint16_t>(index(foreground) | index(background) << 8));
}

void CDP_ManeuverListField::OnResize() {
    RECT client;
    GetClientRect(&client);
    if (client.right <= client.left || client.bottom <= client.top)
        return;
    std::int32_t h = 0;
    if (!m_rows.empty()) {
        h = static_cast<std::int32_t>(m_rows.front()->GetPreferredHeight());
    } else {
        // With no rows yet, a temporary one is built just to learn the height.
        CDP_ManeuverItemField scratch(CDP_NO_TURN);
        h = static_cast<std::int32_t>(scratch.GetPreferredHeight());
    }
    // Guards the divisions below, whose divisor h + 1 would be zero or negative.
    if (h + 1 < 1)
        tsk_assert_fail(kManeuverListFieldFile, __LINE__);
    const std::int32_t height = client.bottom - client.top + 1;
    // Rounds up, so the last row may be cut off. Each row takes its height and a one-pixel gap: a
    // client height of 200 and rows of 60 give (201 + 60) / 61 = 4.
    const std::size_t count = static_cast<std::size_t>((height + h) / (h + 1));
    m_partial = (height + h) % (h + 1) > 0 ? 1 : 0;
    bool changed = false;
    if (count != m_rows.size()) {
        changed = true;
        // The pressed row is about to be destroyed, so the pointer must not survive it.
        m_pressed = nullptr;
        m_children.clear();
        m_rows.clear();
        for (std::size_t i = 0; i < count; ++i) {
            auto row = std::make_unique<CDP_ManeuverItemField>(CDP_NO_TURN);
            row->SetColors(m_colors);
            row->SetHighlightColors(swapped(m_colors));
            AddChild(row.get());
            // Moving the owner leaves the row at the same address, so the pointer given to
            // AddChild stays valid.
            m_rows.push_back(std::move(row));
        }
    }
    if (!m_created) {
        if (m_hWnd && !m_bar.Create(WS_CHILD | WS_VISIBLE | SBS_VERT, RECT{0, 0, 0, 0}, this, 0))
            tsk_assert_fail(kManeuverListFieldFile, __LINE__);
        // Set before Layout, which does nothing while it is 0.
        m_created = 1;
        Layout();
    } else if (changed) {
        Layout();
    }
}

void CDP_ManeuverListField::Layout() {
    if (!m_created || !m_bar.m_hWnd)
        return;
    const std::int32_t rows = static_cast<std::int32_t>(m_rows.size());
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_PAGE;
    info.nPage = static_cast<UINT>(rows - (m_partial ? 1 : 0));
    m_bar.SetScrollInfo(&info, FALSE);
    const std::int32_t length = cdp_turn_list().length();
    // Windows stops the thumb at the maximum less the page plus one, so the range runs past the
    // list. With 10 entries, 4 rows and a page of 4 it is 0 to 12 and the thumb reaches 9;
    // ScrollBy then holds m_first at 8.
    m_bar.SetScrollRange(0, length + rows - 2, TRUE);
    RECT client;
    GetClientRect(&client);
    const int width = GetSystemMetrics(SM_CXVSCROLL);
    const RECT bar{client.right - width, client.top, client.right, client.bottom};
    m_bar.MoveWindow(&bar, TRUE);
    // Comes after the range is set, because the rows' width depends on it.
    LayoutRows();
    RefreshRows();
}

void CDP_ManeuverListField::LayoutRows() {
    RECT client;
    GetClientRect(&client);
    int min = 0, max = 0;
    m_bar.GetScrollRange(&min, &max);
    // With an empty range the rows take the full width; otherwise they leave room for the bar and
    // one pixel beside it.
    const std::int32_t right =
        min < max ? client.right - GetSystemMetrics(SM_CXVSCROLL) - 1 : client.right;
    std::int32_t top = client.top;
    DeferRedraw(true);
    for (const auto &row : m_rows) {
        const std::int32_t h = static_cast<std::int32_t>(row->GetPreferredHeight());
        const RECT r{client.left, top, right, top + h};
        row->SetRect(&r);
        // The extra pixel is the gap in which the grey of DrawBackground shows as a separating
        // line.
        top += h + 1;
    }
    DeferRedraw(false);
}

void CDP_ManeuverListField::RefreshRows() {
    const std::int32_t n = cdp_turn_list().length();
    DeferRedraw(true);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const std::int32_t position = m_first + static_cast<std::int32_t>(i);
        // The turn list's last entry is the screen's own destination row.
        if (position < n - 1) {
            m_rows[i]->SetManeuver(static_cast<std::uint16_t>(position));
            m_rows[i]->Show();
        } else {
            // SetManeuver may turn this into the last entry, so it is the Hide that keeps the row
            // off the screen.
            m_rows[i]->SetManeuver(CDP_NO_TURN);
            m_rows[i]->Hide();
        }
    }
    DeferRedraw(false);
}

// Fills the area spanned by the visible rows with light grey before they are drawn over it, which
// leaves a line between them. The one extra pixel of height adds a line below the last row. Row
// rectangles are relative to the list, so the origin of the area is added.
void CDP_ManeuverListField::DrawBackground(const RECT *area) {
    RECT all{0, 0, 0, 0};
    for (const auto &row : m_rows) {
        if (row->IsHidden())
            continue;
        RECT r;
        row->GetWindowRect(&r);
        if (all.right <= all.left)
            all = r;
        else
            UnionRect(&all, &all, &r);
    }
    // No row is visible, so there is nothing to separate.
    if (all.right <= all.left)
        return;
    gfx_set_bg_color(m_ctx, kManeuverListFieldPaletteLightGrey, kManeuverListFieldPaletteLightGrey);
    gfx_erase_rect(m_ctx, area->left + all.left, area->top + all.top, all.right - all.left,
                   all.bottom - all.top + 1);
}

// Finds the visible row under a point in the list's coordinates. A point in the gap between two
// rows, or below the last one, gives null.
CDP_ManeuverItemField *CDP_ManeuverListField::RowAt(std::int32_t x, std::int32_t y) const {
    for (const auto &row : m_rows) {
        if (row->IsHidden())
            continue;
        RECT r;
        row->GetWindowRect(&r);
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            return row.get();
    }
    return nullptr;
}

void CDP_ManeuverListField::OnPenDown(std::int32_t x, std::int32_t y) {
    if (CDP_ManeuverItemField *row = RowAt(x, y)) {
        m_pressed = row;
        // Both pairs get the pressed colours, so the approached row changes as well. The highlight
        // goes first because SetColors ends by applying it.
        row->SetHighlightColors(kPressedColours);
        row->SetColors(kPressedColours);
    }
}

void CDP_ManeuverListField::OnTap(std::int32_t x, std::int32_t y) {
    CDP_ManeuverItemField *row = RowAt(x, y);
    // Counts only when the pen lifts on the row it went down on. The message goes to the list's
    // own window, and OnWndMsg hands it to the parent.
    if (row && row == m_pressed && m_hWnd)
        ::PostMessageW(m_hWnd, CDP_WM_MANEUVER_CHOSEN, 0, row->GetIndex());
    // The colours are put back even when the pen lifted elsewhere and nothing was chosen.
    if (m_pressed) {
        m_pressed->SetHighlightColors(swapped(m_colors));
        m_pressed->SetColors(m_colors);
    }
    m_pressed = nullptr;
}

BOOL CDP_ManeuverListField::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    switch (msg) {
    case WM_VSCROLL:
        // The thumb position arrives in the upper 16 bits of the parameter; the lower 16 hold the
        // scroll code.
        OnVScroll(LOWORD(w), static_cast<std::int16_t>(HIWORD(w)));
        *result = 0;
        return TRUE;
    case CDP_WM_MANEUVER_CHOSEN:
        // Passed on unchanged, so the parent finds the chosen entry's index in lParam.
        if (HWND parent = ::GetParent(m_hWnd))
            ::PostMessageW(parent, CDP_WM_MANEUVER_CHOSEN, w, l);
        *result = 0;
        return TRUE;
    default:
        break;
    }
    return CDP_FieldGroup::OnWndMsg(msg, w, l, result);
}
