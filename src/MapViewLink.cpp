// Until the map view is built, the frame's first pane is a plain white window and the map-list
// entries do nothing; every call of the shell into the map view goes through this file.

#include "MapViewLink.h"

namespace {

class CPlaceholderView : public CWnd {
protected:
    BOOL OnEraseBkgnd(CDC *dc) override {
        RECT r;
        GetClientRect(&r);
        dc->FillSolidRect(&r, RGB(255, 255, 255));
        return TRUE;
    }
};

} // namespace

CWnd *mapview_link_new_view() {
    return new CPlaceholderView;
}

void mapview_link_delete_view(CWnd *view) {
    delete view;
}

BOOL mapview_link_create_window(CWnd *view, CWnd *frame) {
    return view->Create(nullptr, nullptr, 0x50800000, RECT{0, 0, 0, 0}, frame, AFX_IDW_PANE_FIRST);
}

void mapview_link_create_map_field(CWnd *) {}
void mapview_link_set_field_size(CWnd *, int, int) {}
void mapview_link_recenter(CWnd *) {}

CWnd *mapview_link_open_zoom_scale(CWnd *, CWnd *) {
    return nullptr;
}

void mapview_link_map_list_switch(std::uint8_t) {}
void mapview_link_wake_up() {}
