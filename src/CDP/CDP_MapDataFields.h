// The map's data-field strip: up to three rows of up to four cells across the top of the main
// map, each cell showing one kind of value (speed, heading, address, distance to the next turn,
// arrival time, trip values...), optionally with its name above it, over a translucent band. A
// tap-and-hold offers "Customize..." or, while the strip is being set up, the kinds for the held
// cell. User-interface thread only.
#pragma once

#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_Settings.h"
#include "UTL/utl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDP_MapField;
class CDP_TextField;

// What one kind of cell shows and how.
struct CDP_DataFieldKind {
    std::uint32_t value_type; // 0 none, 1 text, 2 number, 3 time, 4 next turn, 5 arrow, 6 position,
                              // 7 GPS status
    std::uint32_t style[3];   // small, medium, large
    std::uint32_t unit;       // a value kind for numbers, a time format for times
    std::uint16_t name;       // text id
    std::uint16_t category;   // 0 time, 1 arrival, 2 next turn, 3 GPS, 4 trip, 5 none
};

inline constexpr std::uint8_t CDP_DF_NONE = 0;
inline constexpr std::uint8_t CDP_DF_DRIVING_STATUS = 2;
inline constexpr std::uint8_t CDP_DF_ADDRESS = 3;
inline constexpr std::uint8_t CDP_DF_NEXT_TURN = 16;
inline constexpr std::uint8_t CDP_DF_TURN_ARROW = 17;
inline constexpr std::uint8_t CDP_DF_SEPARATOR = 29; // a menu separator, not a cell
inline constexpr std::uint8_t CDP_DF_LAST_KIND = 28;
// A strip this tall leaves too little of the map.
inline constexpr int CDP_DF_TOO_TALL = 116;

const CDP_DataFieldKind &cdp_data_field_kind(std::uint8_t kind);
// What the driving status tells: the receiver's link and fix, the course and speed, the name of
// the road driven on and the exit ahead.
struct cdp_drive_state {
    std::uint8_t status = 0; // link status
    std::uint8_t gps_mode = 0;
    std::uint8_t port = 0;
    std::uint16_t fix = 0;
    bool has_course = false, has_speed = false;
    float course = 0, speed = 0; // radians, m/s
    std::string road;            // empty: no named road
    std::string exit;            // the exit ahead's name; empty: none (or none named)
    bool exit_placed = false;    // a highway exit with a place, told by its bearing and distance
    float exit_bearing = 0, exit_distance = 0; // radians, metres from the vehicle
};
// The exit ahead comes first, then the road driven on, then the course, then the fix.
std::string cdp_driving_status_text(const cdp_drive_state &state);
// The state now, read from the receiver and the matcher (exit tracking is switched on); roads
// and exits are read only with a link status of 2 or more.
cdp_drive_state cdp_drive_state_now(std::uint8_t status);

// The Address cell's text: the address at the matched road point (left of travel first), else
// the name of the road driven on; empty off every road.
std::string cdp_address_text();

// What the next-turn arrow shows for the maneuver being approached.
struct cdp_turn_arrow_state {
    bool last_near = false;    // it is the last one, the destination is near and under 100 m
    bool routing = false;      // a guidance alert is on
    bool was_on_route = false; // the vehicle was on the route since it was calculated
    float heading = 1e25f, turn = 1e25f; // the maneuver's heading and turn angle (radians)
    bool has_bearing = false; // the steering bearing relative to the heading could be had
    float bearing = 0;
};
// Near the destination a pointer along the last heading; while guided on the route the turn's
// shape; otherwise a pointer to the way to steer (missing when that is not known).
void cdp_turn_arrow(const cdp_turn_arrow_state &state, float *value, std::uint8_t *mode);

// The defaults of layout 0 (no route followed) and 1 (a route followed).
void cdp_data_field_default_layout(std::uint8_t index, CDP_DataFieldLayout *out);

inline constexpr UINT CDP_CMD_CUSTOMIZE = 176;
inline constexpr UINT CDP_CMD_KIND = 10000; // + kind

class CDP_MapDataFields : public CDP_FieldGroup {
public:
    explicit CDP_MapDataFields(CDP_MapField *map_field);
    ~CDP_MapDataFields() override;

    // Replaces every cell by the layout's; with check a strip CDP_DF_TOO_TALL pixels or taller
    // is refused with a message, the previous cells come back and the answer is false.
    bool Build(const CDP_DataFieldLayout *layout, bool check);
    void GetLayout(CDP_DataFieldLayout *out) const;
    int GetHeight() const { return m_height; }
    void SetBlendLevel(std::uint8_t level);
    std::uint8_t GetBlendLevel() const { return m_blend; }
    // Setup mode: the kinds the menu offers for a held cell (none: outside setup mode), or no
    // menu at all (all_kinds without a list).
    void SetMenuKinds(const std::uint8_t *kinds, int count);
    bool InSetupMode() const { return !m_menu_kinds.empty(); }
    // The held cell (255, 255 when none).
    std::uint8_t HeldRow() const { return m_held_row; }
    std::uint8_t HeldCell() const { return m_held_cell; }
    // Holds the cell under a client point (none: 255, 255); true when there is one.
    bool HoldAt(std::int32_t x, std::int32_t y);
    // Gives the held cell another kind (the menu's command); false when refused as too tall.
    bool SetHeldKind(std::uint8_t kind);
    // The value field of a cell, for its owner and tests.
    CDP_GFXField *CellField(std::size_t row, std::size_t cell) const;
    const std::vector<RECT> &Dividers() const { return m_dividers; }
    // Reads every cell's value anew.
    void UpdateValues();

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    void SetColors(std::uint16_t word) override;
    void SetColorPair(std::uint32_t background, std::uint32_t foreground) override;
    void Show() override;
    void OnPenDown(std::int32_t x, std::int32_t y) override;
    void OnResize() override;
    void BuildContextMenu() override;
    void DrawBackground(const RECT *area) override;

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    struct Cell {
        std::unique_ptr<CDP_GFXField> value;
        std::unique_ptr<CDP_TextField> label;
        std::uint8_t kind;
    };
    struct Row {
        std::vector<Cell> cells;
        std::uint8_t size = 0;
        std::uint8_t labels = 0;
    };

    void Clear();
    std::unique_ptr<CDP_GFXField> MakeValue(std::uint8_t kind, std::uint8_t size);
    void MakeCell(Cell *cell, std::uint8_t kind, std::uint8_t size, bool label);
    void Layout();
    // Preferred width (0: flexible) and height of a cell's value.
    void CellSize(const Cell &cell, std::uint8_t size, int *width, int *height);
    void UpdateCell(Cell &cell, int width);
    void UpdateRoute();
    bool TooTallRefused();

    std::uint8_t m_blend = 0;
    std::uint8_t m_held_row = 255, m_held_cell = 255;
    int m_height = 0;
    std::vector<RECT> m_dividers;
    std::vector<std::uint8_t> m_menu_kinds;
    std::uint8_t m_all_kinds = 0;
    std::vector<Row> m_rows;
    CDP_MapField *m_map_field;
    // Values of the arrival and turn cells of the current update.
    struct RouteValues {
        float arrival_dist, turn_dist, arrow;
        utl_time arrival_time, turn_time, arrival_clock, turn_clock;
        std::uint8_t arrow_mode;
    } m_route{};
};
