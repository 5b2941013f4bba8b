// What a map field needs of its page besides the settings: the drawing lock, the background
// colour of a new image and the render task's priority.

#include "MPM/mpm_int.h"
#include "MPM/res/ftr_fixed.h"

#include <string_view>

namespace {

std::uint8_t g_priority = 0;

void set_if_render_task(TCB *tcb) {
    const char *name = tsk_get_name(tcb);
    if (name != nullptr && std::string_view(name) == "MPM main")
        tsk_set_priority(tcb, g_priority);
}

} // namespace

bool mpm_page_draw_try(mpm_page_id id) {
    return id < MPM_PAGES && tsk_sem_try(&mpm_page_locks(id)->image) != 0;
}

void mpm_page_draw_done(mpm_page_id id) {
    if (id < MPM_PAGES)
        tsk_sem_give(&mpm_page_locks(id)->image);
}

std::uint16_t mpm_background_color(std::uint8_t colour_mode) {
    return mpm_color(MPM_COL_PAGE_BACKGROUND, colour_mode & 1).c1;
}

void mpm_divider_colors(std::uint8_t colour_mode, std::uint16_t *c0, std::uint16_t *c1) {
    // Light grey lines by day; by night dark ones, which do not glare over a dark map.
    static constexpr mpm_color_pair kDividers[2] = {{15, 15}, {0, 0}};
    *c0 = kDividers[colour_mode & 1].c0;
    *c1 = kDividers[colour_mode & 1].c1;
}

void mpm_set_task_priority(std::uint8_t priority) {
    g_priority = priority;
    tsk_for_each(&set_if_render_task);
}
