// Inside the receiver link: what the receiver task shares with the getters of the published fix.
#pragma once

#include "PVT/PVT_Interface.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cstdint>

// The PVT semaphore guards the active interface; "PVT main" is the only thread that replaces it,
// always holding the semaphore. Readers take the semaphore before the interface's own.
extern tsk_sem pvt_sem;
extern PVT_Interface *pvt_active;

// 1 from the moment the interface is being (re)built or reset until the next successful poll or
// the end of a retry.
extern std::atomic<std::uint8_t> pvt_link_reset;

// The port setting and whether the port search is on, as pvt_get_status needs them.
std::uint8_t pvt_port_setting();
bool pvt_autodetect_on();
// The last stored position of the settings record, radians.
utl_pos_rad pvt_stored_position();
// The rate of a link whose setting says 0, and of every probe of the port search.
inline constexpr std::uint32_t PVT_DEFAULT_BAUD = 9600;
// The default position: 38.03 N, 94.80 W.
inline constexpr utl_pos_rad PVT_DEFAULT_POSITION = {0.6637529832982842, -1.6545549684863166};
