// The avoidance-calculation flag: set while the route avoidance details screen has its own
// background calculation under way, so that the map view leaves the end of that calculation
// (UI event 19, errors too) to the screen. User-interface thread only.
#pragma once

bool route_avoid_calc_active();
void route_avoid_calc_set(bool active);
