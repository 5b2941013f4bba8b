// The dialog templates of the route screens as C++ data (dialog units: 7 x 14 pixels per 4 x 8
// units, so 137 x 183 is the whole screen).

#include "RouteLauncher.h"

#include "commctrl/commctrl.h"
#include "commctrl/listview.h"
#include "gwe/res.h"

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;

// The header: the flag, "Route to" and the place's name above a rule; the icons fill the rest.
const DialogItem kRouteLauncherItems[] = {
    {gwe::res::kStatic,
     nullptr,
     ROUTE_LAUNCHER_HEADER_ICON,
     ROUTE_LAUNCHER_ICON,
     SS_ICON | WS_VISIBLE,
     0,
     {2, 2, 20, 20}},
    {gwe::res::kStatic, u"Route to", 0, ROUTE_LAUNCHER_CAPTION, SS_LEFTNOWORDWRAP | WS_VISIBLE, 0,
     {23, 1, 135, 9}},
    {gwe::res::kStatic, u"[Selection]", 0, ROUTE_LAUNCHER_SELECTION,
     SS_LEFTNOWORDWRAP | WS_VISIBLE, 0, {23, 9, 135, 21}},
    {WC_LISTVIEWW, u"", 0, ROUTE_LAUNCHER_LIST,
     LVS_ICON | LVS_SINGLESEL | LVS_AUTOARRANGE | WS_VISIBLE | WS_TABSTOP, 0, {0, 24, 137, 183}},
};

const DialogTemplate kTemplates[] = {
    {ROUTE_LAUNCHER_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 183}, u"Routes", nullptr, 0,
     kRouteLauncherItems},
};

} // namespace

std::span<const gwe::res::DialogTemplate> route_screen_templates() {
    return kTemplates;
}
