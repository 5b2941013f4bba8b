// The world magnetic variation grid and the variation it gives at a position.

#include "UTL/utl.h"
#include "UTL/utl_mag_var_grid.h"

#include <cmath>

float utl_mag_var(const utl_pos_radf *pos) {
    float fy = (pos->lat + 1.5707964f) * 57.29578f; // degrees north of the south pole
    float fx = (pos->lon + 3.1415927f) * 57.29578f; // degrees east of 180 W
    // Positions outside the globe (or no number at all) must not index outside the grid.
    if (!(fy >= 0.0f)) {
        fy = 0.0f;
    } else if (fy > 180.0f) {
        fy = 180.0f;
    }
    if (fx >= 360.0f) {
        fx -= 360.0f;
    }
    if (!(fx >= 0.0f && fx < 360.0f)) {
        fx = std::isfinite(fx) ? fx - std::floor(fx / 360.0f) * 360.0f : 0.0f;
        if (!(fx >= 0.0f && fx < 360.0f)) {
            fx = 0.0f;
        }
    }
    int iy = static_cast<int>(fy);
    int ix = static_cast<int>(fx);
    int r = (iy < 179 ? iy : 179) / 5;
    int c = ix / 5;
    int c2 = (c + 1) % UTL_MAG_VAR_COLS; // east of 175 E the grid wraps to 180 W
    float ty = fy * 0.2f - static_cast<float>(r);
    float tx = fx * 0.2f - static_cast<float>(c);
    const auto &g = utl_mag_var_grid;
    float w = g[r][c] + (g[r + 1][c] - g[r][c]) * ty;
    float e = g[r][c2] + (g[r + 1][c2] - g[r][c2]) * ty;
    float v = w + (e - w) * tx;
    return v * utl_mag_var_scale;
}

float utl_mag_var_rel(const float *heading, const utl_pos_radf *pos) {
    float h = *heading - utl_mag_var(pos);
    return mth_wrap_pi_f(&h);
}
