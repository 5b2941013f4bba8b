// Headings against the three north references other than true north (magnetic, grid and
// user-defined) and the north-reference correction that the user interface adds to every
// displayed direction: they read the receiver's position and the settings record.

#include "GEO/geo.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_arg.h"

namespace {

constexpr char kTrueNorthFile[] = "UTL/utl_true_north";

utl_pos_radf to_float(const utl_pos_rad &p) {
    return {static_cast<float>(p.lat), static_cast<float>(p.lon)};
}

} // namespace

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
        tsk_assert_fail(kTrueNorthFile, __LINE__);
        return 0.0f;
    }
}
