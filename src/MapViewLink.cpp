// The shell's calls into the map view, its map field and the map-list entries of the field
// framework.

#include "MapViewLink.h"

#include "MapView.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_ZoomScaleField.h"
#include "CDP/cdp_app.h"
#include "TSK/tsk.h"

namespace {

CMapView *as_view(CWnd *view) {
    return static_cast<CMapView *>(view);
}

} // namespace

CWnd *mapview_link_new_view() {
    return new CMapView;
}

void mapview_link_delete_view(CWnd *view) {
    CMapView::Delete(as_view(view));
}

BOOL mapview_link_create_window(CWnd *view, CWnd *frame) {
    return view->Create(nullptr, nullptr, 0x50800000, RECT{0, 0, 0, 0}, frame, AFX_IDW_PANE_FIRST);
}

void mapview_link_create_map_field(CWnd *view) {
    as_view(view)->OnCreateMapField();
}

void mapview_link_set_field_size(CWnd *view, int width, int height) {
    as_view(view)->SetFieldSize(width, height);
}

void mapview_link_recenter(CWnd *view) {
    as_view(view)->OnRecenter();
}

// The pop-up over the map field's scale indicator.
CWnd *mapview_link_open_zoom_scale(CWnd *host, CWnd *map_field) {
    return cdp_open_zoom_scale(host, static_cast<CDP_MapField *>(map_field), "STFullScreen", 1233);
}

void mapview_link_map_list_switch(std::uint8_t added) {
    cdp_map_list_switch(added != 0, false);
}

void mapview_link_wake_up() {
    cdp_mode_enter();
    cdp_mode_leave();
}
