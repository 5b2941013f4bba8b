// Module hooks of the tides. Tide predictions are not built yet: the hooks keep the main frame's
// order and do nothing.

#include "ASTRO/astro.h"

void tide_init() {}
void tide_start() {}
