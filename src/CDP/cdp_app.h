// User-interface actions that the screens start through the field framework: the switch of the
// map set when storage changes, and the track-suspending mode around a wake-up.
#pragma once

// User-interface thread only. `arrived`: a storage device arrived (else one went, or the desktop
// gave the map files back). With `in_task` the reload runs in the task "CDP_map_list".
void cdp_map_list_switch(bool arrived, bool in_task);
// Rebuilds the map list; the rebuilt list reaches the screens as UI event 23.
void cdp_map_list_reload();
// Entering saves every module's settings and stops the track log; leaving sets it up again.
void cdp_mode_enter();
void cdp_mode_leave();
// Whether the track-suspending mode is on.
bool cdp_mode_is_on();
