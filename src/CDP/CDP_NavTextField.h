// The navigation text field: the spoken-style instruction of one maneuver of the navigated route
// ("Turn right on Main St", "Take 2nd exit to Elm Rd", "Arrive at Home on right"), built word by
// word from a word table and templates indexed by the maneuver's type, fitted to the field's
// width. Index 65535 follows the next maneuver by itself. User-interface thread only.
#pragma once

#include "CDP/CDP_TextField.h"

#include <cstdint>
#include <string>
#include <vector>

// What a maneuver's instruction is built from (the field gathers it from the navigation).
struct cdp_nav_mnvr {
    std::uint8_t type = 0;  // 0..26
    std::uint8_t flags = 0; // key byte 9 bits 5-7 (0x20 joined, 0x40 left/exit, 0x80 exit form)
    bool road_point = true; // false: a plain waypoint (handled as type 0 without flags)
    bool alert = false;     // a guidance alert is on
    bool route_view = false;
    bool full = true;            // the sentence with its verb
    bool current = false;        // this is the current maneuver
    bool approaching = false;    // an approach alert is on
    bool prev_replaced = false;  // the previous road's name was replaced by the followed one
    std::uint8_t angle_side = 0; // side from the turn angle: 0 none, 1 right, 2 left
    std::uint16_t index = 1;     // entry position
    float target_bearing = 1e25f, steer_bearing = 1e25f, departure = 1e25f; // radians
    std::string prev_road;                                                  // part 5
    std::string next_road[3];   // parts 6, 7, 8 (modes 6, 7, 8)
    std::string waypoint_name;  // a plain waypoint's name
    bool has_following = false; // the maneuver after this one could be read
    std::uint8_t following_type = 0, following_flags = 0;
    int width = 10000;       // client width in pixels
    std::uint32_t style = 0; // for measuring
};

// The instruction of a road point (or plain waypoint) by template table A; empty for types
// without a template (a warning is logged).
std::string cdp_nav_text_maneuver(const cdp_nav_mnvr &m);
// The compass word of a bearing: long form, or short when the long one is wider than `width`;
// empty for a missing angle.
std::string cdp_nav_direction_word(float radians, int width, std::uint32_t style);

// What a maneuver's instruction is built from when the road it leads onto is known: the exit,
// road and towards texts of that road beside the maneuver's own values.
struct cdp_nav_road {
    cdp_nav_mnvr m;      // type, flags, alert, route view, form, side, names of the road
    std::string exit;    // exit text ("25B")
    std::string road;    // road text
    std::string towards; // towards text ("Harrisburg")
};
// The instruction of a road point by template table B; empty when it cannot be built that way
// (the caller then takes template table A).
std::string cdp_nav_text_road(const cdp_nav_road &r);

// What the text of a via point met while guided is built from.
struct cdp_nav_via {
    std::string name;
    float turn = 1e25f;       // turn angle at the via point (radians), 1e25 missing
    bool next_is_go = true;   // the next entry is the road point leaving the via point
    bool alert = false;       // a guidance alert is on
    bool current = false;     // this is the current maneuver's entry
    bool approaching = false; // an approach alert is on
    bool full = true;
};
// "Via Point: Home", "Approaching Home on right", or "Turn right at Home" when no road point
// leaves the via point.
std::string cdp_nav_text_via(const cdp_nav_via &v);

// "Arrive at Home on right" ("Arriving" while the destination is approached, "Destination"
// without a name); the side of the last turn angle, none for 0 or a missing angle.
std::string cdp_nav_text_destination(const std::string &name, bool arriving, float turn);

// A road's label without its marked leading part: `marked` is the same label with its marks
// (0x1E ends the leading part, 0x1B starts the name). Leading blanks go.
std::string cdp_road_label_cut(const std::string &plain, const std::string &marked);

// The entries from a maneuver on: its road's name and its maneuver type.
struct cdp_road_step {
    std::string name;
    std::uint8_t type;
};
// The names of the road a maneuver leads onto for the three naming modes: out[2] the first
// real name (generic "Ramp" and "Road" names are passed over), out[1] the maneuver's own name
// in lower case when the search went on, out[0] that and "to" the real name ("ramp to I-5").
void cdp_next_road_names(const std::vector<cdp_road_step> &steps, const std::string &ramp,
                         const std::string &road, const std::string &to, std::string out[3]);

struct mdb_obj_key;

inline constexpr std::uint32_t CDP_NAV_TEXT_TIMER = 14;
inline constexpr std::uint16_t CDP_NAV_FOLLOW_NEXT = 65535;

class CDP_NavTextField : public CDP_TextField {
public:
    CDP_NavTextField(std::uint32_t style, std::uint16_t colour_word, bool full_form,
                     bool route_view, std::uint16_t index);

    void SetManeuver(std::uint16_t index, bool force);
    std::uint16_t GetManeuver() const { return m_index; }
    // Rebuilds the text: flags 0 shows it wrapped (and starts the refresh timer), otherwise it is
    // stored as one line without a redraw.
    void Update(std::uint32_t flags);

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    void DrawContent(const RECT *area) override;
    void OnResize() override;
    using CWnd::OnTimer; // the class library's handler stays in reach
    void OnTimer(std::uint32_t id) override;

    // Shown while the built text is empty; owners write it and then call Update.
    std::string m_placeholder;

private:
    std::string Build();
    std::string ManeuverText(std::uint16_t index, std::uint16_t count, std::uint16_t wpt);
    std::string DestinationText(std::uint16_t wpt);
    std::string WaypointText(std::uint16_t index, std::uint16_t count, std::uint16_t wpt);
    void NextRoadNames(std::uint16_t start, std::uint16_t count, const mdb_obj_key &first,
                       std::uint8_t type, bool quiet, std::string out[3]) const;
    std::string ViaText(std::uint16_t index, std::uint16_t count, std::uint16_t wpt);
    bool IsAfterViaManeuver(std::uint16_t index) const;
    void ShowText(const std::string &text);
    bool AlertOn() const;

    std::uint8_t m_route_view;
    std::uint32_t m_timer = 0;
    std::uint8_t m_follow_next;
    std::uint8_t m_full;
    std::uint16_t m_index;
};
