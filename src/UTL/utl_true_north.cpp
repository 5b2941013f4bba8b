// Headings against the three north references other than true north (magnetic, grid and
// user-defined), the world magnetic variation grid and the north-reference correction that the
// user interface adds to every displayed direction.

#include "GEO/geo.h"
#include "PVT/pvt.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_arg.h"
#include "UTL/utl_mag_var_grid.h"

#include <cmath>

namespace {

constexpr char kFile[] = "UTL/utl_true_north";

utl_pos_radf to_float(const utl_pos_rad &p) {
    return {static_cast<float>(p.lat), static_cast<float>(p.lon)};
}

} // namespace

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

std::uint8_t utl_cnv_hdg_mag(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    // Without a receiver interface this is the receiver link's default position.
    utl_pos_rad here;
    pvt_get_position(0, &here);
    utl_pos_radf p = to_float(here);
    float h = utl_arg_get<float>(src);
    if (dir == UTL_TO_INTERNAL) {
        h += utl_mag_var(&p);
        h = mth_wrap_pi_f(&h);
    } else {
        h = utl_mag_var_rel(&h, &p);
    }
    utl_arg_put<float>(dst, h);
    return 1;
}

std::uint8_t utl_cnv_hdg_grid(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    float h = utl_arg_get<float>(src);
    utl_pos_rad here;
    if (pvt_get_position(0, &here)) {
        float c = geo_grid_conv(&here, sys_set_get().pos_fmt);
        h = dir == UTL_TO_INTERNAL ? h + c : h - c;
    }
    utl_arg_put<float>(dst, h);
    return 1;
}

std::uint8_t utl_cnv_hdg_user(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    float u = sys_set_get().user_north;
    float h = utl_arg_get<float>(src);
    h = dir == UTL_TO_INTERNAL ? h + u : h - u;
    utl_arg_put<float>(dst, mth_wrap_pi_f(&h));
    return 1;
}

float utl_true_north(const utl_pos_sc *pos) {
    const sys_settings set = sys_set_get();
    switch (set.north_ref) {
    case UTL_CNVT_HDG_TRUE:
        return 0.0f;
    case UTL_CNVT_HDG_MAG: {
        utl_pos_radf p;
        if (pos != nullptr) {
            utl_semi_to_rad_f(&p, pos, UTL_CNVT_POS_F, UTL_TO_DISPLAY);
        } else {
            utl_pos_rad here;
            if (!pvt_get_position(0, &here)) {
                return 0.0f;
            }
            p = to_float(here);
        }
        return utl_mag_var(&p);
    }
    case UTL_CNVT_HDG_GRID: {
        utl_pos_rad p;
        if (pos != nullptr) {
            utl_semi_to_rad(&p, pos, UTL_CNVT_POS, UTL_TO_DISPLAY);
        } else if (!pvt_get_position(0, &p)) {
            return 0.0f;
        }
        return geo_grid_conv(&p, set.pos_fmt);
    }
    case UTL_CNVT_HDG_USER:
        return set.user_north;
    default:
        tsk_assert_fail(kFile, __LINE__);
        return 0.0f;
    }
}
