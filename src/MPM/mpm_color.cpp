// The map manager's overlay colour table, written by the overlay pass and read by the user
// interface.

#include "MPM/mpm.h"

#include <mutex>

namespace {

std::mutex g_lock;
mpm_overlay_colors g_colors = [] {
    mpm_overlay_colors c{};
    for (auto *table : {&c.pair, &c.copy})
        for (auto &pair : *table)
            for (mpm_overlay_color &mode : pair)
                mode = {0xFFFF, 0xFFFF};
    return c;
}();

} // namespace

mpm_overlay_colors mpm_overlay_colors_get() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_colors;
}

void mpm_overlay_colors_set(mpm_overlay_color c) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto *table : {&g_colors.pair, &g_colors.copy})
        for (auto &pair : *table)
            for (mpm_overlay_color &mode : pair)
                mode = c;
}
