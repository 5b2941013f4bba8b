// The turn pop-up's decisions: the maneuver shown and the one closely behind it, the map's
// centre and zoom, the values, and the modes that end it.

#include "CDP/CDP_TurnPopupIntf.h"

#include "CDP/CDP_MapViewController.h"
#include "CDP/cdp_turn_list.h"
#include "NAV/nav.h"
#include "TSK/tsk.h"

namespace {

// Decides which maneuver the turn pop-up shows, how its map is framed and when it closes.
// SetManeuver stores the mode and list position, picks the closely following turn, hands the route
// entry to the instruction field, frames the map, fills the values and starts the timer. Notify
// then drives the rest: position events refresh the values and test whether the turn is done,
// while route and timer events may close the pop-up or change its mode. The map and turn tests
// read m_cursor and the instruction field, so SetManeuver must have run before them.
constexpr char kTurnPopupIntfFile[] = "CDP/CDP_TurnPopupIntf";
constexpr std::uint16_t kColours = 0x010E;
constexpr float kMissing = 9.9e24f;
constexpr utl_time kNoTime = 0x7FFFFFFF;
constexpr std::uint16_t kNoEntry = 65535;
constexpr std::uint8_t kNoClass = 8;
// A turn closer than this (s) keeps a mode-2 pop-up; a maneuver this close (s) counts as the
// one being turned at.
constexpr std::uint32_t kStayTime = 10;
constexpr std::uint32_t kDoneTime = 20;

// The single live pop-up: set by the constructor, cleared by the destructor and null in between
// pop-ups.
CDP_TurnPopupIntf *g_current = nullptr;

} // namespace

CDP_TurnPopupIntf::CDP_TurnPopupIntf(std::uint8_t mode, std::uint16_t position)
    : m_distance(kMissing, 4, 0x0045, kColours, 1), m_time(kNoTime, 8, 0x0045, kColours),
      m_position(position), m_mode(mode) {
    // A second pop-up would overwrite g_current, and destroying either one would then clear it for
    // both, hence the assertion.
    if (g_current)
        tsk_assert_fail(kTurnPopupIntfFile, __LINE__);
    g_current = this;
    m_distance.SetBorderStyle(0);
    m_time.SetBorderStyle(0);
    m_distance.Redraw();
    m_time.Redraw();
}

CDP_TurnPopupIntf::~CDP_TurnPopupIntf() {
    m_instruction.reset();
    g_current = nullptr;
}

CDP_TurnPopupIntf *CDP_TurnPopupIntf::Current() {
    return g_current;
}

std::uint8_t CDP_TurnPopupIntf::LookAheadZoom(float metres) {
    // 120, 200, 300, 500 and 800 ft.
    static const float kLimits[] = {36.576f, 60.96f, 91.44f, 152.4f, 243.84f};
    std::uint8_t level = 2;
    for (const float limit : kLimits) {
        if (metres <= limit)
            return level;
        ++level;
    }
    return level;
}

void CDP_TurnPopupIntf::SetManeuver(std::uint8_t mode, std::uint16_t position) {
    const cdp_turn_list_ops &q = cdp_turn_list();
    const std::uint16_t old = m_position;
    m_mode = mode;
    m_position = position;
    // Without a route there is no entry to look up, so the instruction field is given kNoEntry.
    const std::uint16_t entry = q.rte_kind() != 0 ? q.entry_of(position) : kNoEntry;
    // CenterMap, RoadClass and IsTurnDone all read this waypoint, so it is set before any of them
    // can run; 0xFFFF stands for no waypoint.
    m_cursor = mpm_cursor_item{0, q.waypoint_of(position), {}};

    bool centre = true;
    const std::uint16_t length = q.length();
    // A look-ahead turn is taken only when none is held yet or the same position is set again. At
    // least two list places must follow the next turn: with next at 2 a length of 5 passes (4 <
    // 5), with next at 3 it does not.
    if (q.follows_closely() && (m_lookahead == CDP_NO_TURN || position == old) &&
        length != CDP_NO_TURN && q.next() + 2 < length) {
        m_lookahead = q.next_after(entry);
    } else if (position == m_lookahead) {
        // The pop-up has moved on to the turn it announced as look-ahead. Mode 2 becomes 3, so no
        // timer is started below and it stays until that turn is done; other modes leave the map
        // as it stands.
        if (m_mode == 2) {
            m_mode = 3;
            m_lookahead = CDP_NO_TURN;
        } else {
            centre = false;
        }
    } else {
        m_lookahead = CDP_NO_TURN;
    }

    if (!m_instruction) {
        m_instruction = std::make_unique<CDP_NavTextField>(0x0645, kColours, true, true, entry);
        m_instruction->SetBorderStyle(GetTextBorder());
        m_instruction->Redraw();
        m_instruction->SetText("", 3, true);
    }
    // RoadClass asks this field for its maneuver, so the new entry must be in place before
    // CenterMap chooses a zoom level.
    m_instruction->SetManeuver(entry, false);
    if (centre)
        CenterMap();
    UpdateValues();

    // The old timer is stopped first, so each new maneuver gets its full ten seconds and a single
    // timer runs at a time. Modes 3 and 4 run without one.
    if (m_timer != 0) {
        KillTimer(m_timer);
        m_timer = 0;
    }
    if (m_mode != 3 && m_mode != 4)
        m_timer = SetTimer(CDP_TURN_POPUP_TIMER, 10000);
}

void CDP_TurnPopupIntf::UpdateValues() {
    const cdp_turn_list_ops &q = cdp_turn_list();
    float distance = kMissing;
    std::uint32_t time = kNoTime;
    bool known = false;
    // For route kind 2 the values are those to the current via point, whatever position is shown;
    // for other routes they are measured to m_position.
    if (q.rte_kind() == 2) {
        known = q.time_to_dest(q.cur_via(), &distance, &time);
    } else if (q.rte_kind() != 0 && m_position != CDP_NO_TURN) {
        float turn = 0;
        known = q.measures(m_position, &turn, &distance, &time);
    }
    // A value the navigation cannot give shows as missing, not as a large number.
    if (!known || distance >= kMissing) {
        distance = kMissing;
    }
    if (!known)
        time = kNoTime;
    m_distance.SetValue(distance);
    // Kept for the timer event, which compares it with kStayTime; an unknown time is far above
    // that limit, so it cannot hold a mode-2 pop-up open.
    m_time_value = time;
    m_time.SetTime(time);
}

std::uint8_t CDP_TurnPopupIntf::RoadClass() {
    if (!m_instruction)
        tsk_assert_fail(kTurnPopupIntfFile, __LINE__);
    if (m_cursor.wpt == 0xFFFF)
        return kNoClass;
    return cdp_turn_list().road_class(m_instruction->GetManeuver());
}

void CDP_TurnPopupIntf::CenterMap() {
    const cdp_turn_list_ops &q = cdp_turn_list();
    utl_pos_sc point{};
    CDP_MapViewController *map = GetMapField();
    if (!map || m_cursor.wpt == 0xFFFF || !q.waypoint_pos(m_cursor.wpt, &point))
        return;
    // The road class gives the default level, which remains when no look-ahead turn applies or its
    // position cannot be had.
    std::uint8_t level = GetClassZoom(RoadClass());
    if (m_position == q.next() && m_lookahead != CDP_NO_TURN) {
        // Both road points in view: zoom by the distance between them.
        const std::uint16_t wpt = q.waypoint_of(m_lookahead);
        utl_pos_sc ahead{};
        if (wpt != 0xFFFF && q.waypoint_pos(wpt, &ahead)) {
            float distance = 0, bearing = 0;
            nav_geo_dist(&point, &ahead, &distance, &bearing);
            level = LookAheadZoom(distance);
        }
    }
    map->SetCenter(point, true);
    map->SetCursorItem(m_cursor);
    map->SetZoomLevel(level);
}

// While the shown turn is still the next one it is not done. After that it counts as done once the
// following turn is less than 20 s away, or once the vehicle is farther from the shown point than
// its road class allows.
bool CDP_TurnPopupIntf::IsTurnDone() {
    const cdp_turn_list_ops &q = cdp_turn_list();
    const std::uint16_t next = q.next();
    if (m_position == next)
        return false;
    float turn = 0, distance = 0;
    std::uint32_t time = kNoTime;
    if (q.measures(next, &turn, &distance, &time) && time < kDoneTime)
        return true;
    utl_pos_sc vehicle{}, point{};
    if (!q.vehicle_pos(&vehicle) || m_cursor.wpt == 0xFFFF ||
        !q.waypoint_pos(m_cursor.wpt, &point)) {
        // With no vehicle or waypoint position the distance cannot be judged; answering true lets
        // the pop-up close rather than stay for good.
        tsk_assert_warn(kTurnPopupIntfFile, __LINE__);
        return true;
    }
    float bearing = 0;
    nav_geo_dist(&vehicle, &point, &distance, &bearing);
    return distance > GetClassDistance(RoadClass());
}

void CDP_TurnPopupIntf::Notify(CDP_EventCode code, std::uintptr_t arg) {
    const cdp_turn_list_ops &q = cdp_turn_list();
    switch (code) {
    case CDP_EVT_NEW_FIX:
    case CDP_EVT_FIX_STATE: {
        UpdateValues();
        // Losing the fix closes the pop-up in every mode, even mode 4, before any turn test is
        // made.
        if (q.fix_type() < 2) {
            Close();
            return;
        }
        const std::uint16_t next = q.next();
        // While the look-ahead turn is the next one, the pop-up stays although its first turn is
        // behind the vehicle, because it announced both.
        if (m_mode != 4 && (m_lookahead == CDP_NO_TURN || next != m_lookahead) && IsTurnDone())
            Close();
        break;
    }
    case 13: // off route
        if (m_mode != 4)
            Close();
        break;
    case 16: // route changed
        // Mode 4 outlasts a route change. With route kind 4 the other modes stay too, except mode
        // 3 once the next turn is no longer the one shown.
        if (m_mode == 4 || q.rte_kind() == 4) {
            if (m_mode == 3 && q.next() != m_position)
                Close();
        } else {
            Close();
        }
        break;
    case CDP_EVT_TURN_POPUP_TIMER:
        // An event from a timer already stopped or replaced carries another handle and is ignored.
        if (m_timer == 0 || arg != m_timer)
            break;
        KillTimer(m_timer);
        m_timer = 0;
        // With 9 s left to the turn, mode 2 turns into 3 and waits for it; with 10 s or more, or
        // in another mode, the pop-up closes.
        if (m_mode == 2 && m_time_value < kStayTime)
            m_mode = 3;
        else
            Close();
        break;
    default:
        break;
    }
}
