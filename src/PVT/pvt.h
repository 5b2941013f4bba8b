// GPS receiver link: the published position, velocity and time of the active receiver interface.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

struct TCB;

// The current position in radians (WGS 84); the selector must be 0. Without an active receiver
// interface: the default position and false.
bool pvt_get_position(std::uint32_t selector, utl_pos_rad *out);
// The GPS time of week in seconds; false when the active interface has no time.
bool pvt_get_tow(double *out);
// Called by the geodesy settings after storing the datum in force.
void pvt_datum_changed();
// The task "PVT main"; null while it does not run.
TCB *pvt_get_task();
// Tells "PVT main" that the WAAS setting changed.
void pvt_post_setting_change();

// Course over ground in radians clockwise from true north; false without a valid fix.
bool pvt_get_track(float *out);
// Horizontal speed in m/s; false without a valid fix.
bool pvt_get_velocity(float *out);
// Fix type of the active interface: 0 unusable, 1 no fix, 2 and above a position.
std::uint16_t pvt_get_fix_type();
// An error estimate of the current fix in metres (kind 4: half the horizontal estimate), 1e25 when
// there is none.
float pvt_get_epe(std::uint8_t kind);
