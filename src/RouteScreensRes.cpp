// The dialog templates of the route screens as C++ data (dialog units: 7 x 14 pixels per 4 x 8
// units, so 137 x 183 is the whole screen).

#include "AvoidDtlsDlg.h"
#include "DetourDistanceDlg.h"
#include "RoadPreferencesDlg.h"
#include "RouteLauncher.h"
#include "RouteManeuverListDlg.h"
#include "RouteNewDlg.h"
#include "RouteSaveDtlsDlg.h"
#include "RouteSaveListDlg.h"
#include "RouteViasDlg.h"

#include "CDP/CDP_SectionLabel.h"

#include "commctrl/commctrl.h"
#include "commctrl/datetime.h"
#include "commctrl/listview.h"
#include "gwe/res.h"

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;
using gwe::res::MenuItem;
using gwe::res::MenuTemplate;

// The header: the flag, "Route to" and the place's name above a rule; the icons fill the rest.
const DialogItem kRouteLauncherItems[] = {
    {gwe::res::kStatic,
     nullptr,
     ROUTE_LAUNCHER_HEADER_ICON,
     ROUTE_LAUNCHER_ICON,
     SS_ICON | WS_VISIBLE,
     0,
     {2, 2, 20, 20}},
    {gwe::res::kStatic,
     u"Route to",
     0,
     ROUTE_LAUNCHER_CAPTION,
     SS_LEFTNOWORDWRAP | WS_VISIBLE,
     0,
     {23, 1, 135, 9}},
    {gwe::res::kStatic,
     u"[Selection]",
     0,
     ROUTE_LAUNCHER_SELECTION,
     SS_LEFTNOWORDWRAP | WS_VISIBLE,
     0,
     {23, 9, 135, 21}},
    {WC_LISTVIEWW,
     u"",
     0,
     ROUTE_LAUNCHER_LIST,
     LVS_ICON | LVS_SINGLESEL | LVS_AUTOARRANGE | WS_VISIBLE | WS_TABSTOP,
     0,
     {0, 24, 137, 183}},
};

constexpr DWORD kRadio = BS_AUTORADIOBUTTON | WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP;

// Start and end, each under its heading: three choices and the list of places; the route
// preferences' button and the button that makes the route at the bottom.
const DialogItem kRouteNewItems[] = {
    {CDP_SECTION_LABEL_CLASS, u"", 0, ROUTE_NEW_START_HEADING, WS_VISIBLE, 0, {3, 2, 134, 12}},
    {gwe::res::kButton, u"", 0, ROUTE_NEW_START_CURRENT, kRadio | WS_GROUP, 0, {8, 14, 134, 24}},
    {gwe::res::kButton, u"", 0, ROUTE_NEW_START_MAP, kRadio, 0, {8, 25, 70, 35}},
    {gwe::res::kButton, u"", 0, ROUTE_NEW_START_FIND, kRadio, 0, {72, 25, 134, 35}},
    {gwe::res::kComboBox, u"", 0, ROUTE_NEW_START_LIST, kList, 0, {8, 37, 129, 49}},
    {CDP_SECTION_LABEL_CLASS, u"", 0, ROUTE_NEW_END_HEADING, WS_VISIBLE, 0, {3, 56, 134, 66}},
    {gwe::res::kButton, u"", 0, ROUTE_NEW_END_CURRENT, kRadio | WS_GROUP, 0, {8, 68, 134, 78}},
    {gwe::res::kButton, u"", 0, ROUTE_NEW_END_MAP, kRadio, 0, {8, 79, 70, 89}},
    {gwe::res::kButton, u"", 0, ROUTE_NEW_END_FIND, kRadio, 0, {72, 79, 134, 89}},
    {gwe::res::kComboBox, u"", 0, ROUTE_NEW_END_LIST, kList, 0, {8, 91, 129, 103}},
    {CDP_SECTION_LABEL_CLASS, u"", 0, ROUTE_NEW_PREF_HEADING, WS_VISIBLE, 0, {3, 108, 134, 118}},
    {gwe::res::kButton, u"", 0, ROUTE_NEW_PREFERENCES, kPush, 0, {8, 120, 129, 133}},
    {gwe::res::kButton, u"", 0, ROUTE_NEW_CREATE, kPush | BS_DEFPUSHBUTTON, 0, {8, 137, 129, 150}},
};

constexpr DWORD kGroup = BS_GROUPBOX | WS_VISIBLE;

// The list's type with the way to the avoidances, the list (its place: the list field is made
// there), the turn choices, OK and Cancel below whichever of list and choices ends lower.
const DialogItem kDetourItems[] = {
    {gwe::res::kButton, u"", 0, DETOUR_TYPE_GROUP, kGroup, 0, {3, 1, 135, 25}},
    {gwe::res::kButton, u"", 0, DETOUR_DISTANCE, kRadio | WS_GROUP, 0, {8, 11, 66, 22}},
    {gwe::res::kButton, u"", 0, DETOUR_TURNS, kRadio, 0, {70, 11, 130, 22}},
    {gwe::res::kStatic,
     nullptr,
     ROUTE_AVOIDANCE_ICON,
     DETOUR_AVOID_ICON,
     SS_ICON | SS_NOTIFY | WS_VISIBLE,
     0,
     {3, 27, 21, 45}},
    {gwe::res::kStatic,
     u"",
     0,
     DETOUR_AVOID_LABEL,
     SS_LEFTNOWORDWRAP | SS_NOTIFY | WS_VISIBLE,
     0,
     {24, 32, 135, 42}},
    {gwe::res::kStatic, u"", 0, DETOUR_LIST, 0, 0, {3, 47, 135, 117}},
    {gwe::res::kButton, u"", 0, DETOUR_LENGTH_GROUP, kGroup, 0, {3, 119, 135, 147}},
    {gwe::res::kButton, u"", 0, DETOUR_TURN_AND_ROAD, kRadio | WS_GROUP, 0, {8, 128, 134, 137}},
    {gwe::res::kButton, u"", 0, DETOUR_TURN_ONLY, kRadio, 0, {8, 137, 134, 146}},
    {gwe::res::kButton, u"", 0, IDOK, kPush | BS_DEFPUSHBUTTON, 0, {20, 150, 64, 163}},
    {gwe::res::kButton, u"", 0, IDCANCEL, kPush, 0, {74, 150, 118, 163}},
};

constexpr DWORD kSlider = TBS_HORZ | TBS_NOTICKS | WS_VISIBLE | WS_TABSTOP;

// Per road group a heading, and "Avoid", the slider and "Prefer" under it; the two buttons below.
const DialogItem kRoadPreferencesItems[] = {
    {CDP_SECTION_LABEL_CLASS, u"", 0, 1480, WS_VISIBLE, 0, {3, 2, 134, 12}},
    {gwe::res::kStatic, u"", 0, 1488, SS_LEFT | WS_VISIBLE, 0, {3, 16, 33, 25}},
    {TRACKBAR_CLASSW, u"", 0, 1481, kSlider, 0, {35, 14, 102, 27}},
    {gwe::res::kStatic, u"", 0, 1491, SS_RIGHT | WS_VISIBLE, 0, {104, 16, 134, 25}},
    {CDP_SECTION_LABEL_CLASS, u"", 0, 1486, WS_VISIBLE, 0, {3, 32, 134, 42}},
    {gwe::res::kStatic, u"", 0, 1489, SS_LEFT | WS_VISIBLE, 0, {3, 46, 33, 55}},
    {TRACKBAR_CLASSW, u"", 0, 1482, kSlider, 0, {35, 44, 102, 57}},
    {gwe::res::kStatic, u"", 0, 1492, SS_RIGHT | WS_VISIBLE, 0, {104, 46, 134, 55}},
    {CDP_SECTION_LABEL_CLASS, u"", 0, 1487, WS_VISIBLE, 0, {3, 62, 134, 72}},
    {gwe::res::kStatic, u"", 0, 1490, SS_LEFT | WS_VISIBLE, 0, {3, 76, 33, 85}},
    {TRACKBAR_CLASSW, u"", 0, 1483, kSlider, 0, {35, 74, 102, 87}},
    {gwe::res::kStatic, u"", 0, 1493, SS_RIGHT | WS_VISIBLE, 0, {104, 76, 134, 85}},
    {gwe::res::kButton, u"", 0, ROAD_PREFERENCES_RESET, kPush, 0, {8, 96, 64, 110}},
    {gwe::res::kButton, u"", 0, ROAD_PREFERENCES_HABITS, kPush, 0, {72, 96, 129, 110}},
};

// The active route's name with Save and the free slots, the saved routes, the summary.
const DialogItem kRouteSaveListItems[] = {
    {gwe::res::kStatic, u"", 0, ROUTE_SAVE_CURRENT_LABEL, SS_LEFT | WS_VISIBLE, 0, {3, 2, 134, 11}},
    {gwe::res::kEdit,
     u"",
     0,
     ROUTE_SAVE_NAME,
     ES_AUTOHSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP,
     0,
     {3, 12, 134, 24}},
    {gwe::res::kStatic, u"", 0, ROUTE_SAVE_FREE, SS_LEFT | WS_VISIBLE, 0, {3, 28, 88, 37}},
    {gwe::res::kButton, u"", 0, ROUTE_SAVE_BUTTON, kPush, 0, {92, 26, 134, 38}},
    {gwe::res::kListBox,
     u"",
     0,
     ROUTE_SAVE_LIST,
     LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP,
     0,
     {3, 40, 134, 140}},
    {gwe::res::kStatic, u"", 0, ROUTE_SAVE_SUMMARY, SS_LEFT | WS_VISIBLE, 0, {3, 142, 134, 152}},
};

// The vias and the destination, the arrows that move the selected one beside them.
const DialogItem kRouteViasItems[] = {
    {gwe::res::kListBox,
     u"",
     0,
     ROUTE_VIAS_LIST,
     LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP,
     0,
     {3, 3, 118, 150}},
    {gwe::res::kButton,
     nullptr,
     ROUTE_VIAS_UP_ICON,
     ROUTE_VIAS_UP,
     kPush | BS_ICON,
     0,
     {121, 3, 134, 20}},
    {gwe::res::kButton,
     nullptr,
     ROUTE_VIAS_DOWN_ICON,
     ROUTE_VIAS_DOWN,
     kPush | BS_ICON,
     0,
     {121, 23, 134, 40}},
};

// The saved route's name to edit, and its distance, time and via points under their labels.
constexpr DWORD kRouteScreensResLabel = SS_LEFT | WS_VISIBLE;
const DialogItem kRouteDtlsItems[] = {
    {gwe::res::kStatic, u"", 0, ROUTE_DTLS_NAME_LABEL, kRouteScreensResLabel, 0, {3, 3, 134, 12}},
    {gwe::res::kEdit,
     u"",
     0,
     ROUTE_DTLS_NAME,
     ES_AUTOHSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP,
     0,
     {3, 13, 134, 25}},
    {gwe::res::kStatic,
     u"",
     0,
     ROUTE_DTLS_DISTANCE_LABEL,
     kRouteScreensResLabel,
     0,
     {3, 31, 78, 40}},
    {gwe::res::kStatic, u"", 0, ROUTE_DTLS_DISTANCE, kRouteScreensResLabel, 0, {80, 31, 134, 40}},
    {gwe::res::kStatic, u"", 0, ROUTE_DTLS_TIME_LABEL, kRouteScreensResLabel, 0, {3, 43, 78, 52}},
    {gwe::res::kStatic, u"", 0, ROUTE_DTLS_TIME, kRouteScreensResLabel, 0, {80, 43, 134, 52}},
    {gwe::res::kStatic, u"", 0, ROUTE_DTLS_VIAS_LABEL, kRouteScreensResLabel, 0, {3, 55, 78, 64}},
    {gwe::res::kStatic, u"", 0, ROUTE_DTLS_VIAS, kRouteScreensResLabel, 0, {80, 55, 134, 64}},
};

// An avoided area's or road's name, "Expire on" with its day (usable once the avoidance exists)
// and the place of the map below them.
const DialogItem kAvoidDtlsItems[] = {
    {gwe::res::kStatic, u"", 0, AVOID_DTLS_NAME_LABEL, kRouteScreensResLabel, 0, {3, 4, 30, 13}},
    {gwe::res::kEdit,
     u"",
     0,
     AVOID_DTLS_NAME,
     ES_AUTOHSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP | WS_DISABLED,
     0,
     {32, 2, 134, 14}},
    {gwe::res::kButton,
     u"",
     0,
     AVOID_DTLS_EXPIRES,
     BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP | WS_DISABLED,
     0,
     {3, 17, 62, 28}},
    {DATETIMEPICK_CLASSW,
     u"",
     0,
     AVOID_DTLS_DATE,
     DTS_SHORTDATEFORMAT | WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_DISABLED,
     0,
     {64, 16, 134, 28}},
    {gwe::res::kStatic, u"", 0, AVOID_DTLS_MAP, SS_LEFT, 0, {0, 31, 137, 168}},
};

const MenuItem kAvoidMenuItems[] = {
    {AVOID_DTLS_CMD_DELETE, u"Delete", MF_STRING, {}},
    {AVOID_DTLS_CMD_ENABLE, u"Disable", MF_STRING, {}},
};
const MenuItem kAvoidMenu[] = {{0, u"Menu", MF_POPUP, kAvoidMenuItems}};

const MenuTemplate kMenus[] = {{AVOID_DTLS_MENU, kAvoidMenu}};

const DialogTemplate kTemplates[] = {
    {ROUTE_LAUNCHER_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 183},
     u"Routes",
     nullptr,
     0,
     kRouteLauncherItems},
    {ROUTE_MANEUVER_LIST_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Turns", nullptr, 0, {}},
    {DETOUR_TEMPLATE, WS_POPUP, 0, {0, 0, 138, 165}, u"Detour", nullptr, 0, kDetourItems},
    {ROAD_PREFERENCES_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Road Preferences",
     nullptr,
     0,
     kRoadPreferencesItems},
    {ROUTE_SAVE_LIST_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Saved Routes",
     nullptr,
     0,
     kRouteSaveListItems},
    {ROUTE_VIAS_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Edit Vias", nullptr, 0, kRouteViasItems},
    {ROUTE_NEW_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"New", nullptr, 0, kRouteNewItems},
    {ROUTE_DTLS_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Route Details",
     nullptr,
     0,
     kRouteDtlsItems},
    {AVOID_DTLS_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Avoid", nullptr, 0, kAvoidDtlsItems},
};

} // namespace

std::span<const gwe::res::DialogTemplate> route_screen_templates() {
    return kTemplates;
}

std::span<const gwe::res::MenuTemplate> route_screen_menus() {
    return kMenus;
}
