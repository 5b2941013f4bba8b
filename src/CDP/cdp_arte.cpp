// The route calculation glue's lists of avoided segments. They come with the route screens;
// until then there is nothing to remember or free.

#include "CDP/cdp_arte.h"

void cdp_arte_init_lists() {}

void cdp_arte_clr_avoid() {}
