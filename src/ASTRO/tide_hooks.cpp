// Module hooks of the tides. The prediction computes each call from scratch and keeps nothing
// between calls: the hooks keep the main frame's order and do nothing.

#include "ASTRO/astro.h"

void tide_init() {}
void tide_start() {}
