// The geometry of the zoom-scale list: its two arrow buttons, the list between them and the rows
// it has room for, and the window of zoom levels it shows around the current one.
#pragma once

#include "gwe/window.h"

#include <cstdint>

inline constexpr int CDP_ZOOM_FIRST = 2; // levels 0 and 1 are "OFF" and "AUTO"
inline constexpr int CDP_ZOOM_LAST = 25;

struct cdp_zoom_layout {
    RECT list;   // the framed list of labels
    RECT bottom; // the arrow to smaller scales
    RECT top;    // the arrow to larger scales
    int rows;    // labels shown: odd, 0 to 23
    SIZE size;   // what the pop-up needs
};

// For the height available from the top of the host to the scale indicator's bottom and the
// indicator's width, with labels of this width in a font of this height.
cdp_zoom_layout cdp_zoom_scale_layout(int height, int width, int label_width, int font_height);

// The levels shown around the current zoom level z with `rows` rows, scrolled by `offset` levels;
// the offset is held so that the window stays within the levels 2 to 25. False when rows is 0.
bool cdp_zoom_scale_window(int z, int rows, int *offset, int *first, int *last);
