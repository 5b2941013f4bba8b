#include "RouteAvoidDtlsDlg.h"

namespace {
bool g_avoid_calc_active = false;
} // namespace

bool route_avoid_calc_active() {
    return g_avoid_calc_active;
}

void route_avoid_calc_set(bool active) {
    g_avoid_calc_active = active;
}
