// What the other modules read of the navigation state.

#include "NAV/nav.h"

bool nav_get_eta_info(std::uint8_t, float *) {
    return false; // no route is followed: route following joins with the navigation task
}
