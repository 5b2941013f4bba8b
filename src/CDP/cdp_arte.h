// What the field framework's hooks call of the route calculation glue.
#pragma once

// Engine start: no segment lists are remembered.
void cdp_arte_init_lists();
// Shutdown: the avoided-segment lists are freed.
void cdp_arte_clr_avoid();
