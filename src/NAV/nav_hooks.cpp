// Module hooks of map matching and navigation. Their tasks are not built yet: the hooks keep the
// main frame's order and do nothing.

#include "NAV/nav.h"

void mmp_init() {}
void mmp_reset() {}
void mmp_stop() {}
void nav_init() {}
void nav_start() {}
void nav_stop() {}
