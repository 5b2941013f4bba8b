// The one place where the application shell meets the map view and the map-list entries that
// come with it: the main frame and the full-screen screens reach them only through these calls.
#pragma once

#include "mfc/afx.h"

#include <cstdint>

// A new map view object (its window not made yet).
CWnd *mapview_link_new_view();
void mapview_link_delete_view(CWnd *view);
// Makes the view's window as the frame's first pane; FALSE when it cannot be made.
BOOL mapview_link_create_window(CWnd *view, CWnd *frame);
// Start-up is done: the view makes its map field.
void mapview_link_create_map_field(CWnd *view);
// The size the view's map field is to take (the frame sets it before it moves the view).
void mapview_link_set_field_size(CWnd *view, int width, int height);
// "Center on Vehicle/Cancel" on the map view.
void mapview_link_recenter(CWnd *view);
// Opens the zoom-scale pop-up of a screen's map field over it; the pop-up, or null.
CWnd *mapview_link_open_zoom_scale(CWnd *host, CWnd *map_field);
// The maps of a storage card came or went: the map set is switched.
void mapview_link_map_list_switch(std::uint8_t added);
// The device woke up: the engine's mode is entered and left at once.
void mapview_link_wake_up();
