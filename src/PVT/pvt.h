// GPS receiver link: the receiver task "PVT main", its settings, and the published position,
// velocity and time of the active receiver interface.
#pragma once

#include "UTL/utl.h"

#include <cstdint>
#include <vector>

struct TCB;

// The published position, velocity and time record.
struct pvt_rec {
    float alt;               // metres above mean sea level
    float epe, eph, epv;     // position, horizontal and vertical error estimates, metres
    std::uint16_t fix;       // fix type (PVT_FIX_*)
    double tow;              // GPS time of week, seconds
    double lat, lon;         // WGS 84, radians
    float east, north, up;   // velocity, m/s
    float msl_hght;          // ellipsoid above mean sea level as a receiver reports it; not used
    std::int16_t leap_scnds; // GPS time minus UTC
    std::uint32_t wn_days;   // days from 1989-12-31 to the start of the GPS week
    float track;             // course over ground, radians clockwise from true north
};

// Fix types. 2 is never produced; 2 and above count as a position.
inline constexpr std::uint16_t PVT_FIX_UNUSABLE = 0;
inline constexpr std::uint16_t PVT_FIX_NONE = 1;
inline constexpr std::uint16_t PVT_FIX_2D = 3;
inline constexpr std::uint16_t PVT_FIX_3D = 4;
inline constexpr std::uint16_t PVT_FIX_2D_DIFF = 5;
inline constexpr std::uint16_t PVT_FIX_3D_DIFF = 6;

// One satellite of the receiver's list.
struct pvt_sat_rec {
    std::uint8_t svid;
    std::uint8_t status; // status bits as the receiver reports them
    std::uint16_t snr;   // signal-to-noise ratio, hundredths of a dB; 0xFFFF when not given
    float azimuth;       // radians
    float elevation;     // radians
};
using pvt_sat_list = std::vector<pvt_sat_rec>;

// What became of a line or a frame of a receiver's input. Each interface counts its input per
// kind; bad input is counted, never logged line by line.
enum class pvt_input : std::uint8_t {
    accepted,     // a sentence or frame taken
    too_long,     // a line longer than the line buffer, dropped up to the next '$'
    not_sentence, // a line that does not start with '$'
    control_char, // NUL, control or 8-bit bytes in a line
    no_checksum,  // a sentence without "*hh" at its end
    bad_checksum, // a sentence or frame whose checksum does not match
    unknown,      // a sentence the interface does not read
    bad_field,    // a field that is not what its sentence needs
    out_of_order, // a satellite message out of its sequence
    bad_start,    // a frame that does not start with DLE
    bad_doubling, // a DLE in a frame that is not doubled
    bad_trailer,  // a frame that does not end with DLE ETX
    short_field,  // an acknowledgement or capability list too short for its fields
    wrong_size,   // a packet whose size does not fit its id
    bad_value,    // a report with a fix type, number, position, speed, altitude or jump out of
                  // range
    bad_backup,   // receiver backup contents on the card that cannot be used
    count
};
// The kind's name as tools print it ("bad checksum").
const char *pvt_input_name(pvt_input kind);

// What a road vehicle's receiver can report. Civil receivers report no speed above 1000 knots
// and no altitude above 18 000 m; a speed, an altitude or a jump between two fixes beyond these
// is a fault of the receiver or of the line. The interfaces refuse such a record (counted as
// pvt_input::bad_value) before it reaches the published fix, and so the dead reckoning, the
// highest speed and the trip statistics.
inline constexpr float PVT_MAX_SPEED = 514.5f; // m/s, 1000 knots
inline constexpr float PVT_MAX_ALT = 18000.0f; // metres
inline constexpr float PVT_MIN_ALT = -1000.0f; // metres, below the lowest roads
bool pvt_sound_speed(double speed);
bool pvt_sound_altitude(double alt);

// The jump between fixes: a fix (radians, at `t` seconds of the receiver's clock) is refused
// when neither the last fix taken nor the last one refused could have moved to it at the highest
// speed. A single wild fix is dropped; two that agree with each other are a receiver that really
// is elsewhere (after a wrong fix, or carried far while it was off) and are taken.
class pvt_jump_guard {
public:
    bool take(double lat, double lon, double t);
    void reset() { taken_ = refused_ = {}; }

private:
    struct fix_at {
        bool known = false;
        double lat = 0, lon = 0, t = 0;
    };
    fix_at taken_, refused_;
};

// ---------------------------------------------------------------------------------------------
// The getters of the published fix. Each asks the active receiver interface under the receiver
// link's semaphore. Until "PVT main" has built an interface (and after it stopped) there is no
// fix: the getters answer false and fix type 0, the position is the default position on land.

// Link status: 1 while the port search runs; while the link is being reset, 2 for the card and 1
// for a serial port; otherwise the interface's: 0 no port, 1 port open without a receiver, 2 up.
std::uint8_t pvt_get_status();
// The current position in radians (WGS 84); the datum must be 0.
bool pvt_get_position(std::uint32_t datum, utl_pos_rad *out);
bool pvt_get_altitude(float *out);
// The GPS time of week in seconds.
bool pvt_get_tow(double *out);
// Course over ground, radians clockwise from true north.
bool pvt_get_track(float *out);
// Horizontal speed, m/s.
bool pvt_get_velocity(float *out);
// Speed as east and north velocity, m/s; the answer is that of the speed.
bool pvt_get_vel_en(float out[2]);
// The whole second of the week, the position and the altitude; true only when all three are.
bool pvt_get_time_pos(std::uint32_t *second, utl_pos_rad *pos, float *alt);
// The time of week the current record was measured at, as the receiver gave it (not advanced
// to now like pvt_get_tow): a link that only dead-reckons between records repeats it. True
// with a fix of 2 or more.
bool pvt_get_record_tow(double *out);
// A valid speed of at least 0.1 m/s.
bool pvt_is_moving();
std::uint16_t pvt_get_fix_type();
// An error estimate of a fix of 2 or more: kinds 0-3 give 0, 4 half the horizontal, 5 half the
// vertical, 6 half the position error; UTL_MISSING_FLOAT otherwise.
float pvt_get_epe(std::uint8_t kind);
// With a fix, the position of the current record (latitudes over a pole folded back, longitudes
// wrapped into [-pi, pi]) and true; otherwise the last stored position, in the user's datum when
// asked for, and false. The tick is when the caller wants it; the record's position is given.
bool pvt_get_pos_now(std::uint32_t tick, std::uint8_t to_user_datum, utl_pos_rad *out);
// Meridian and parallel radii of curvature (metres) at the current latitude; 6378137 for both
// without an interface.
void pvt_earth_radii(float *meridian, float *parallel);
// Vertical speed, m/s, copied to `copy` as well when given; `out` must not be null.
bool pvt_get_vspeed(float *out, float *copy);
// The satellite list; 1 when it is not empty.
std::uint8_t pvt_get_satellites(pvt_sat_list *out);
bool pvt_get_battery(float *percent, std::uint16_t *charge_state);
bool pvt_get_auto_off(std::uint8_t *out);
bool pvt_get_auto_on(std::uint8_t *out);
bool pvt_set_auto_off(std::uint8_t on);
bool pvt_set_auto_on(std::uint8_t on);
// What became of the active receiver's input so far, of one kind (0 for the simulator).
std::uint32_t pvt_get_input_count(pvt_input kind);
// Seeds the interface's position.
void pvt_set_initial_pos(const utl_pos_rad *pos);
// The simulator's heading (radians) and whether it follows the route; its speed, m/s.
void pvt_send_command(std::uint8_t follow_route, float heading);
void pvt_sim_set_speed(float speed);
// The next simulator made in GPS mode 2 starts at `pos` (radians) with that speed (m/s) and
// heading (radians).
void pvt_sim_set_start(const utl_pos_rad &pos, float speed, float heading);
// Tells "PVT main" that the WAAS setting changed.
void pvt_post_setting_change();
// Called by the geodesy settings after storing the datum in force.
void pvt_datum_changed();

// ---------------------------------------------------------------------------------------------
// The receiver task and its settings

// Init hook: the settings records loaded (tags 4137, 4138), then pvt_start.
void pvt_init();
// Starts "PVT main" and returns once it has begun; its first getters wait for its first
// interface.
void pvt_start();
void pvt_power_up();
// Stop hook: the last position of a receiver with a fix is kept, the task and the port search
// stop, and the settings record is stored.
void pvt_stop();
// The task "PVT main"; null while it does not run.
TCB *pvt_get_task();

// The receiver settings. A setter that changes its value wakes "PVT main" to build the receiver
// interface anew; the settings record takes them when it does.
inline constexpr std::uint32_t PVT_PROTOCOL_BINARY = 0;
inline constexpr std::uint32_t PVT_PROTOCOL_NMEA = 1;
inline constexpr std::uint8_t PVT_PORT_CARD = 255;
std::uint32_t pvt_get_protocol();
void pvt_set_protocol(std::uint32_t protocol);
// The COM number (255 the card); while the port search runs, the port being tried.
std::uint8_t pvt_get_port();
void pvt_set_port(std::uint8_t port);
std::uint32_t pvt_get_baud();
void pvt_set_baud(std::uint32_t baud);
// Protocol, port and baud rate together, with the port search off: one rebuild takes them all.
void pvt_set_link(std::uint32_t protocol, std::uint8_t port, std::uint32_t baud);
// The port search: 1 on.
std::uint8_t pvt_get_autodetect();
void pvt_set_autodetect(std::uint8_t on);
// The highest speed seen by a real receiver, as the bits of a float in m/s.
std::uint32_t pvt_get_max_speed();
void pvt_reset_max_speed();

// The six fields of the options record (tag 4137): field 0 is 16 bits, fields 1-5 one byte. A
// field number above 5 is a fatal assertion.
std::uint16_t pvt_get_option(std::uint8_t field);
void pvt_set_option(std::uint8_t field, std::uint16_t value);
