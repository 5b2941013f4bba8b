// The system settings record: unit choices, clock and time-zone settings, north reference and
// position format, read by every formatting and conversion routine.

#include "UTL/utl.h"

namespace {

constexpr sys_settings kDefaults = {
    {8, 7, 10, 51, 26, 33, 38, 40, 30}, // elevation ... vertical speed
    -21600,                             // zone: six hours west
    1,                                  // 12-hour clock
    SYS_DST_AUTO,
    UTL_CNVT_HDG_TRUE,
    0.0f,
    1, // degrees and decimal minutes
    {},
    {},
    {},
    0,
    25,
};

sys_settings g_set = kDefaults;
std::int8_t g_gps_utc_offset = 0;

} // namespace

const sys_settings *sys_set_get() {
    return &g_set;
}

sys_settings *sys_set_edit() {
    return &g_set;
}

std::int8_t sys_flag_get() {
    return g_gps_utc_offset;
}
