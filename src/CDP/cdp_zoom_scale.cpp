/*
 * Lays out the zoom-scale pop-up upwards from its bottom edge and works out which levels the rows
 * show. The window function relies on a row count such as the layout gives: at most 23, which fits
 * the 24 levels, and odd, so that the current level can sit in the middle.
 */
#include "CDP/cdp_zoom_scale.h"

#include <algorithm>

cdp_zoom_layout cdp_zoom_scale_layout(int height, int width, int label_width, int font_height) {
    cdp_zoom_layout l{};
    const int r = font_height + 4;
    const int w0 = std::max(32, label_width + 6);
    width = std::max(width, w0 + 4);
    int rows = r > 0 ? std::max(0, height - 64) / r : 0;
    rows = std::min(rows, 24);
    // A height of 224 with a font of 12 gives 160 / 16 = 10 rows, made 9 here.
    if (rows % 2 == 0)
        rows = std::max(0, rows - 1);
    l.rows = rows;
    l.bottom = {1, 0, 1 + width - 2, height - 1};
    l.bottom.top = l.bottom.bottom - 30;
    l.list = {l.bottom.left, l.bottom.top, l.bottom.right, l.bottom.top};
    if (rows >= 1) {
        l.list.bottom = l.bottom.top - 1;
        l.list.top = l.list.bottom - 8 - rows * r;
    }
    l.top = {l.bottom.left, 0, l.bottom.right, l.list.top - 1};
    l.top.top = l.top.bottom - 30;
    l.size = {width, l.bottom.bottom - l.top.top + 2};
    return l;
}

bool cdp_zoom_scale_window(int z, int rows, int *offset, int *first, int *last) {
    if (rows < 1)
        return false;
    int f = std::max(CDP_ZOOM_FIRST, z - rows / 2);
    int t = f + rows - 1;
    // Level 24 with 5 rows would span 22 to 26, so the window slides down to 21 to 25.
    if (t > CDP_ZOOM_LAST) {
        t = CDP_ZOOM_LAST;
        f = CDP_ZOOM_LAST + 1 - rows;
    }
    // The caller's offset is corrected in place, so scrolling past an end does not pile up.
    if (f + *offset < CDP_ZOOM_FIRST)
        *offset = CDP_ZOOM_FIRST - f;
    if (t + *offset > CDP_ZOOM_LAST)
        *offset = CDP_ZOOM_LAST - t;
    *first = f + *offset;
    *last = t + *offset;
    return true;
}
