// The rows that the map pages draw with by number: line styles of the style table in
// ftr_lines.txt and colour ids of the map colour table in colors.txt. The drawing code names them
// here; ftrgen reads the same table and checks the rows against their use (a label's text pair
// must not be one colour twice, road styles by detail class must not take a fixed style's row).
#pragma once

#include <cstdint>

// Line styles.
inline constexpr std::uint8_t MPM_LS_TRACK_ACTIVE = 1; // the active track log
inline constexpr std::uint8_t MPM_LS_TRACK = 2;        // other tracks
inline constexpr std::uint8_t MPM_LS_NORTH_OUTLINE = 3;
inline constexpr std::uint8_t MPM_LS_NORTH_NEEDLE = 4;
inline constexpr std::uint8_t MPM_LS_ROUTE = 5;       // route legs of the other modes
inline constexpr std::uint8_t MPM_LS_THICK_LINE = 6;  // route mode 1, lines to a route destination
inline constexpr std::uint8_t MPM_LS_ROUTE_ROAD = 7;  // route mode 4
inline constexpr std::uint8_t MPM_LS_ROUTE_CASED = 8; // route mode 6
inline constexpr std::uint8_t MPM_LS_VIEW_LINE = 11;  // lines of the waypoint view, selection
inline constexpr std::uint8_t MPM_LS_SCALE_BAR = 12;
inline constexpr std::uint8_t MPM_LS_MAP_OUTLINE = 13;
inline constexpr std::uint8_t MPM_LS_ACCURACY_RING = 14;
inline constexpr std::uint8_t MPM_LS_HEADING_LINE = 16;
inline constexpr std::uint8_t MPM_LS_GRID = 17;
inline constexpr std::uint8_t MPM_LS_ROUTE_ARROW = 31; // a straight arrow to the next via
inline constexpr std::uint8_t MPM_LS_ROUTE_TURN = 33;  // route modes 8 and 9
inline constexpr std::uint8_t MPM_LS_DEST_LINE = 51;   // the line to the destination marker
inline constexpr std::uint8_t MPM_LS_ARROW_OUTLINE = 52;
inline constexpr std::uint8_t MPM_LS_HIGHLIGHT = 53;

// Colour ids.
inline constexpr std::uint8_t MPM_COL_GUIDANCE_TEXT = 1;
inline constexpr std::uint8_t MPM_COL_GUIDANCE_FRAME = 2;
inline constexpr std::uint8_t MPM_COL_NEAREST_TEXT = 5;
inline constexpr std::uint8_t MPM_COL_PAGE_BACKGROUND = 6;
inline constexpr std::uint8_t MPM_COL_DRAWING_TEXT = 7; // "Drawing...": text and frame
inline constexpr std::uint8_t MPM_COL_STATUS_TEXT = 8;  // zoom label and status text
inline constexpr std::uint8_t MPM_COL_ROUTE_POINT_FRAME = 22;
inline constexpr std::uint8_t MPM_COL_ROUTE_POINT_TEXT = 23;
inline constexpr std::uint8_t MPM_COL_HALO = 32; // halos, the nearest label's frame
inline constexpr std::uint8_t MPM_COL_WAYPOINT_TEXT = 33;
inline constexpr std::uint8_t MPM_COL_NORTH_BACKGROUND = 56;
inline constexpr std::uint8_t MPM_COL_GRID_TEXT = 60;
inline constexpr std::uint8_t MPM_COL_PAN_BACKGROUND = 66;
inline constexpr std::uint8_t MPM_COL_SCALE_BOX = 67;

// The table ftrgen checks.
enum class mpm_fixed_use : std::uint8_t {
    line_style, // a row of the line styles
    text,       // a colour id a text is drawn in: c0 its background, c1 the text
    colour,     // any other colour id
};

struct mpm_fixed_row {
    const char *name;
    mpm_fixed_use use;
    std::uint8_t index;
};

inline constexpr mpm_fixed_row mpm_fixed_rows[] = {
    {"active track", mpm_fixed_use::line_style, MPM_LS_TRACK_ACTIVE},
    {"track", mpm_fixed_use::line_style, MPM_LS_TRACK},
    {"north indicator outline", mpm_fixed_use::line_style, MPM_LS_NORTH_OUTLINE},
    {"north indicator needle", mpm_fixed_use::line_style, MPM_LS_NORTH_NEEDLE},
    {"route", mpm_fixed_use::line_style, MPM_LS_ROUTE},
    {"thick line", mpm_fixed_use::line_style, MPM_LS_THICK_LINE},
    {"route on roads", mpm_fixed_use::line_style, MPM_LS_ROUTE_ROAD},
    {"route, cased", mpm_fixed_use::line_style, MPM_LS_ROUTE_CASED},
    {"view line", mpm_fixed_use::line_style, MPM_LS_VIEW_LINE},
    {"scale bar", mpm_fixed_use::line_style, MPM_LS_SCALE_BAR},
    {"map outline", mpm_fixed_use::line_style, MPM_LS_MAP_OUTLINE},
    {"accuracy ring", mpm_fixed_use::line_style, MPM_LS_ACCURACY_RING},
    {"heading line", mpm_fixed_use::line_style, MPM_LS_HEADING_LINE},
    {"grid", mpm_fixed_use::line_style, MPM_LS_GRID},
    {"route arrow", mpm_fixed_use::line_style, MPM_LS_ROUTE_ARROW},
    {"route turn", mpm_fixed_use::line_style, MPM_LS_ROUTE_TURN},
    {"destination line", mpm_fixed_use::line_style, MPM_LS_DEST_LINE},
    {"arrow outline", mpm_fixed_use::line_style, MPM_LS_ARROW_OUTLINE},
    {"highlight", mpm_fixed_use::line_style, MPM_LS_HIGHLIGHT},
    {"guidance item text", mpm_fixed_use::text, MPM_COL_GUIDANCE_TEXT},
    {"guidance item frame", mpm_fixed_use::colour, MPM_COL_GUIDANCE_FRAME},
    {"nearest label text", mpm_fixed_use::text, MPM_COL_NEAREST_TEXT},
    {"page background", mpm_fixed_use::colour, MPM_COL_PAGE_BACKGROUND},
    {"\"Drawing...\"", mpm_fixed_use::text, MPM_COL_DRAWING_TEXT},
    {"status text", mpm_fixed_use::text, MPM_COL_STATUS_TEXT},
    {"route point frame", mpm_fixed_use::colour, MPM_COL_ROUTE_POINT_FRAME},
    {"route point label", mpm_fixed_use::text, MPM_COL_ROUTE_POINT_TEXT},
    {"halo", mpm_fixed_use::colour, MPM_COL_HALO},
    {"waypoint label", mpm_fixed_use::text, MPM_COL_WAYPOINT_TEXT},
    {"north indicator background", mpm_fixed_use::colour, MPM_COL_NORTH_BACKGROUND},
    {"grid label", mpm_fixed_use::text, MPM_COL_GRID_TEXT},
    {"pan background", mpm_fixed_use::colour, MPM_COL_PAN_BACKGROUND},
    {"scale box", mpm_fixed_use::colour, MPM_COL_SCALE_BOX},
};
