// Map overlay and status drawing, in its first form: the page's status and cursor state; nothing
// is drawn over the page yet.

#include "MPM/mpm_int.h"

void mpm_overlay_draw(mpm_page *p) {
    p->moved1 = 0;
}

void mpm_status_reset(mpm_page *p) {
    p->image_valid = 0;
    p->scale_box = {0, 0, 0, 0};
}

std::uint16_t mpm_cursor_bmp(const mpm_page *p) {
    return p->cursor_bmp;
}

void mpm_cursor_margins(mpm_page *p) {
    // The cursor bitmap's hot spot and size join with the bitmaps; the insets already count.
    p->cursor_bounds[0] = p->insets.left;
    p->cursor_bounds[1] = p->insets.top;
    p->cursor_bounds[2] = p->insets.right;
    p->cursor_bounds[3] = p->insets.bottom;
}

void mpm_upt_draw(mpm_page *, const mpm_cursor_item *, std::uint8_t) {}
