// The getters of the receiver link. Until "PVT main" has built a receiver interface there is no
// fix: the position is the default position on land and there is no time.

#include "PVT/pvt.h"
#include "TSK/tsk.h"

namespace {

constexpr char kFile[] = "PVT/pvt_intf";

// The task that owns the active receiver interface; none has been created yet.
TCB *g_pvt_task = nullptr;

// 38.03 N, 94.80 W.
constexpr utl_pos_rad kDefaultPosition = {0.6637529832982842, -1.6545549684863166};

} // namespace

bool pvt_get_position(std::uint32_t selector, utl_pos_rad *out) {
    if (selector != 0) {
        tsk_assert_fail(kFile, __LINE__);
    }
    *out = kDefaultPosition;
    return false;
}

bool pvt_get_tow(double *) {
    return false;
}

void pvt_datum_changed() {}

TCB *pvt_get_task() {
    return g_pvt_task;
}

void pvt_post_setting_change() {
    if (g_pvt_task != nullptr) {
        tsk_evnt_set(g_pvt_task, 0x800);
    }
}
