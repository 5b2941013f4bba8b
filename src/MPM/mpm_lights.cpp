// Point overlay (the sectors of marine lights) and the latitude and longitude grid.

#include "MPM/mpm_int.h"

void mpm_lights_draw_obj(mpm_page *, const mdb_rgn_obj *, const std::uint8_t *, gfx_point) {}

void mpm_grid_draw(mpm_page *) {}

void mpm_lights_draw_item(mpm_page *, gfx_ctx *, const mpm_cursor_item *, gfx_point) {}

void mpm_lights_draw_key(mpm_page *, gfx_ctx *, const mdb_obj_key *, gfx_point) {}
