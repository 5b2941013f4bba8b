// Dialog templates and command-bar menus of the GPS information screen, the trip computer and
// the waypoint screen.
// The texts of the templates are placeholders: the screens set them from the text tables.

#include "InfoScreens.h"

#include "GPSInfoDlg.h"
#include "SunMoonDlg.h"
#include "TracksDlg.h"
#include "TripComputerDlg.h"
#include "WaypointDlg.h"

#include "CDP/CDP_GFXField.h"

#include "commctrl/datetime.h"

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;
using gwe::res::MenuItem;
using gwe::res::MenuTemplate;

// Style of the custom fields. Without WS_TABSTOP the Tab key passes them by. The four numbers
// closing each item are left, top, right and bottom, not a width and height: the position field
// {2, 14, 74, 34} is 72 units wide and 20 high, 126 by 35 pixels, and the date starts 2 units to
// its right. Ids need to be unique only within one template, so 1036 is the speed value on the GPS
// screen and a heading on the trip computer. The screens find their controls by id, so an id
// changed here must change there too.
constexpr DWORD kInfoScreensResField = WS_CHILD | WS_VISIBLE;

// Dialog units of the system font: 7 x 14 pixels per 4 x 8 units. The status line, the position
// beside the date, the sky view with the three values to its right, the signal bars below.
const DialogItem kGpsInfoItems[] = {
    {CDP_FIELD_WND_CLASS, u"Status", 0, 1038, kInfoScreensResField, 0, {2, 1, 135, 13}},
    {CDP_FIELD_WND_CLASS, u"PosnLatLon", 0, 1033, kInfoScreensResField, 0, {2, 14, 74, 34}},
    {CDP_FIELD_WND_CLASS, u"Date", 0, 1047, kInfoScreensResField, 0, {76, 14, 135, 34}},
    {CDP_FIELD_WND_CLASS, u"SatInfo", 0, 1042, kInfoScreensResField, 0, {2, 36, 78, 106}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1039, kInfoScreensResField, 0, {80, 38, 135, 46}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1035, kInfoScreensResField, 0, {80, 46, 135, 56}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1040, kInfoScreensResField, 0, {80, 59, 135, 67}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1036, kInfoScreensResField, 0, {80, 67, 135, 77}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1041, kInfoScreensResField, 0, {80, 80, 135, 88}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1037, kInfoScreensResField, 0, {80, 88, 135, 98}},
    {CDP_FIELD_WND_CLASS, u"SatStren", 0, 1043, kInfoScreensResField, 0, {2, 108, 135, 160}},
};

// Three columns of large figures at the top; below the separator the rows of the trip, each a
// label at the left and its value at the right.
const DialogItem kTripItems[] = {
    {CDP_FIELD_WND_CLASS, u"", 0, 1036, kInfoScreensResField, 0, {2, 2, 46, 10}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1343, kInfoScreensResField, 0, {47, 2, 90, 10}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1034, kInfoScreensResField, 0, {91, 2, 135, 10}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1035, kInfoScreensResField, 0, {2, 10, 46, 24}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1177, kInfoScreensResField, 0, {47, 10, 90, 24}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1176, kInfoScreensResField, 0, {91, 10, 135, 24}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1031, kInfoScreensResField, 0, {2, 30, 66, 40}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1030, kInfoScreensResField, 0, {68, 30, 135, 40}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1019, kInfoScreensResField, 0, {2, 42, 66, 52}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1018, kInfoScreensResField, 0, {68, 42, 135, 52}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1027, kInfoScreensResField, 0, {2, 54, 66, 64}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1026, kInfoScreensResField, 0, {68, 54, 135, 64}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1023, kInfoScreensResField, 0, {2, 66, 66, 76}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1022, kInfoScreensResField, 0, {68, 66, 135, 76}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1017, kInfoScreensResField, 0, {2, 78, 66, 88}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1016, kInfoScreensResField, 0, {68, 78, 135, 88}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1025, kInfoScreensResField, 0, {2, 90, 66, 100}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1024, kInfoScreensResField, 0, {68, 90, 135, 100}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1021, kInfoScreensResField, 0, {2, 102, 66, 112}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1020, kInfoScreensResField, 0, {68, 102, 135, 112}},
};

// ES_AUTOHSCROLL lets the text scroll sideways, so a name or comment may be longer than its box
// shows. The tab stops, together with the order of the items in a table, decide how the Tab key
// moves through the boxes.
constexpr DWORD kInfoScreensResEdit = ES_AUTOHSCROLL | WS_BORDER | WS_VISIBLE | WS_TABSTOP;
// Used for captions that are visible from the start. The placeholders 1007 and 1173 take a bare
// SS_LEFT instead: without WS_VISIBLE they are created hidden and only mark out the area for a
// map. On the waypoint screen that area is {0, 63, 137, 168}, the full width and 105 units high,
// or about 184 pixels.
constexpr DWORD kInfoScreensResLabel = SS_LEFT | WS_VISIBLE;
// A drop-down list accepts a choice but no typed text, so the screens need not parse what comes
// back. Despite its name the style is not only for the two hemisphere boxes, 1345 and 1346: the
// place boxes 1429 and 1433 and the start, end and colour boxes of the track screens use it too,
// and a change here reaches them all.
constexpr DWORD kHemisphere = CBS_DROPDOWNLIST | WS_VISIBLE | WS_TABSTOP;

// Name and comment beside the symbol button, the elevation with its unit, the position as
// hemisphere, degrees, minutes and thousandths on two rows, and the map below.
const DialogItem kWaypointItems[] = {
    {gwe::res::kStatic, u"Name:", 0, 1010, kInfoScreensResLabel, 0, {2, 3, 36, 11}},
    {gwe::res::kEdit, u"", 0, 1001, kInfoScreensResEdit, 0, {37, 2, 112, 12}},
    {CDP_FIELD_WND_CLASS,
     u"IDC_WAYPOINT_SMBL_BUTTON",
     0,
     1015,
     kInfoScreensResField,
     0,
     {115, 2, 135, 22}},
    {gwe::res::kStatic, u"Comment:", 0, 1009, kInfoScreensResLabel, 0, {2, 15, 36, 23}},
    {gwe::res::kEdit, u"", 0, 1002, kInfoScreensResEdit, 0, {37, 14, 112, 24}},
    {gwe::res::kStatic, u"Elevation", 0, 1011, kInfoScreensResLabel, 0, {2, 27, 36, 35}},
    {gwe::res::kEdit, u"", 0, 1003, kInfoScreensResEdit, 0, {37, 26, 72, 36}},
    {gwe::res::kStatic, u"ft.", 0, 1343, kInfoScreensResLabel, 0, {74, 27, 90, 35}},
    {gwe::res::kStatic, u"Location:", 0, 1012, kInfoScreensResLabel, 0, {2, 39, 36, 47}},
    {gwe::res::kComboBox, u"", 0, 1345, kHemisphere, 0, {37, 38, 55, 48}},
    {gwe::res::kEdit, u"", 0, 1347, kInfoScreensResEdit, 0, {57, 38, 71, 48}},
    {gwe::res::kEdit, u"", 0, 1349, kInfoScreensResEdit, 0, {73, 38, 85, 48}},
    {gwe::res::kEdit, u"", 0, 1351, kInfoScreensResEdit, 0, {87, 38, 103, 48}},
    {gwe::res::kComboBox, u"", 0, 1346, kHemisphere, 0, {37, 50, 55, 60}},
    {gwe::res::kEdit, u"", 0, 1348, kInfoScreensResEdit, 0, {57, 50, 71, 60}},
    {gwe::res::kEdit, u"", 0, 1350, kInfoScreensResEdit, 0, {73, 50, 85, 60}},
    {gwe::res::kEdit, u"", 0, 1352, kInfoScreensResEdit, 0, {87, 50, 103, 60}},
    {gwe::res::kStatic, u"", 0, 1007, SS_LEFT, 0, {0, 63, 137, 168}},
};

// The place above the sky and the moon; sunrise and sunset, moonrise and moonset in two rows;
// the date and time button below.
const DialogItem kSunMoonItems[] = {
    {gwe::res::kComboBox, u"", 0, 1429, kHemisphere, 0, {2, 2, 135, 12}},
    {CDP_FIELD_WND_CLASS, u"SkyView", 0, 1417, kInfoScreensResField, 0, {2, 15, 72, 85}},
    {CDP_FIELD_WND_CLASS, u"Moon Phase", 0, 1426, kInfoScreensResField, 0, {74, 15, 135, 85}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1418, kInfoScreensResField, 0, {2, 88, 60, 97}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1419, kInfoScreensResField, 0, {62, 88, 135, 97}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1420, kInfoScreensResField, 0, {2, 98, 60, 107}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1421, kInfoScreensResField, 0, {62, 98, 135, 107}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1422, kInfoScreensResField, 0, {2, 108, 60, 117}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1423, kInfoScreensResField, 0, {62, 108, 135, 117}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1425, kInfoScreensResField, 0, {2, 118, 60, 127}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1424, kInfoScreensResField, 0, {62, 118, 135, 127}},
    {CDP_FIELD_WND_CLASS, u"Date and Time", 0, 1427, kInfoScreensResField, 0, {2, 131, 135, 143}},
};

// The day and the place; the rating; two rows of best times and two of good times, each a start
// and an end.
const DialogItem kHuntFishItems[] = {
    {DATETIMEPICK_CLASSW,
     u"",
     0,
     1431,
     DTS_SHORTDATEFORMAT | WS_VISIBLE | WS_TABSTOP | WS_BORDER,
     0,
     {2, 2, 64, 13}},
    {gwe::res::kComboBox, u"", 0, 1433, kHemisphere, 0, {66, 2, 135, 13}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1434, kInfoScreensResField, 0, {2, 18, 135, 27}},
    {CDP_FIELD_WND_CLASS, u"Prediction", 0, 1435, kInfoScreensResField, 0, {2, 28, 135, 38}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1436, kInfoScreensResField, 0, {2, 42, 135, 51}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1437, kInfoScreensResField, 0, {2, 52, 67, 62}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1441, kInfoScreensResField, 0, {69, 52, 135, 62}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1442, kInfoScreensResField, 0, {2, 63, 67, 73}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1443, kInfoScreensResField, 0, {69, 63, 135, 73}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1438, kInfoScreensResField, 0, {2, 77, 135, 86}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1444, kInfoScreensResField, 0, {2, 87, 67, 97}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1445, kInfoScreensResField, 0, {69, 87, 135, 97}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1446, kInfoScreensResField, 0, {2, 98, 67, 108}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1447, kInfoScreensResField, 0, {69, 98, 135, 108}},
};

// Serves the two buttons of the save screen, 1160 and 1161. Neither has the default-button style,
// so the template favours neither of them for the Enter key. Both are 44 units wide, 77 pixels,
// with 8 units between them: 20 to 64 and 72 to 116.
constexpr DWORD kButton = BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP;

// How full the log is, recording, the free slots, and the saved tracks.
const DialogItem kTracksItems[] = {
    {gwe::res::kStatic, u"", 0, 1138, kInfoScreensResLabel, 0, {2, 3, 90, 11}},
    {PROGRESS_CLASSW, u"", 0, 1139, WS_VISIBLE | WS_BORDER, 0, {2, 13, 100, 21}},
    {gwe::res::kStatic, u"", 0, 1147, kInfoScreensResLabel, 0, {104, 13, 135, 21}},
    {gwe::res::kButton,
     u"",
     0,
     1145,
     BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP,
     0,
     {2, 24, 90, 34}},
    {gwe::res::kStatic, u"", 0, 1140, kInfoScreensResLabel, 0, {2, 38, 70, 46}},
    {gwe::res::kStatic, u"", 0, 1144, kInfoScreensResLabel, 0, {72, 38, 135, 46}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1227, kInfoScreensResField | WS_BORDER, 0, {2, 48, 135, 150}},
};

// Name, start, end and colour of the span to save, and the two buttons.
const DialogItem kTrackSaveItems[] = {
    {gwe::res::kStatic, u"", 0, 1158, kInfoScreensResLabel, 0, {2, 3, 135, 11}},
    {gwe::res::kEdit, u"", 0, 1159, kInfoScreensResEdit, 0, {2, 12, 135, 22}},
    {gwe::res::kStatic, u"", 0, 1162, kInfoScreensResLabel, 0, {2, 25, 135, 33}},
    {gwe::res::kComboBox, u"", 0, 1164, kHemisphere, 0, {2, 34, 135, 44}},
    {gwe::res::kStatic, u"", 0, 1163, kInfoScreensResLabel, 0, {2, 47, 135, 55}},
    {gwe::res::kComboBox, u"", 0, 1165, kHemisphere, 0, {2, 56, 135, 66}},
    {gwe::res::kStatic, u"", 0, 1166, kInfoScreensResLabel, 0, {2, 69, 135, 77}},
    {gwe::res::kComboBox, u"", 0, 1167, kHemisphere, 0, {2, 78, 135, 88}},
    {gwe::res::kButton, u"", 0, 1160, kButton, 0, {20, 94, 64, 106}},
    {gwe::res::kButton, u"", 0, 1161, kButton, 0, {72, 94, 116, 106}},
};

// A saved track's name, colour and display flag, its distance and times, and its map below.
const DialogItem kTrackDetailsItems[] = {
    {CDP_FIELD_WND_CLASS, u"", 0, 1177, kInfoScreensResField, 0, {2, 2, 50, 11}},
    {gwe::res::kEdit, u"", 0, 1150, kInfoScreensResEdit, 0, {52, 1, 135, 11}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1175, kInfoScreensResField, 0, {2, 13, 50, 22}},
    {gwe::res::kComboBox, u"", 0, 1289, kHemisphere, 0, {52, 12, 135, 22}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1178, kInfoScreensResField, 0, {2, 24, 120, 33}},
    {gwe::res::kButton,
     u"",
     0,
     1157,
     BS_AUTOCHECKBOX | WS_VISIBLE | WS_TABSTOP,
     0,
     {124, 24, 135, 33}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1166, kInfoScreensResField, 0, {2, 35, 60, 44}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1165, kInfoScreensResField, 0, {62, 35, 135, 44}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1172, kInfoScreensResField, 0, {2, 45, 60, 54}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1171, kInfoScreensResField, 0, {62, 45, 135, 54}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1168, kInfoScreensResField, 0, {2, 55, 60, 64}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1167, kInfoScreensResField, 0, {62, 55, 135, 64}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1170, kInfoScreensResField, 0, {2, 65, 60, 74}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1169, kInfoScreensResField, 0, {62, 65, 135, 74}},
    {gwe::res::kStatic, u"", 0, 1173, SS_LEFT, 0, {0, 76, 137, 168}},
};

// Ties each template id to its title and items; a screen is created by that id, so an item table
// without an entry here cannot be reached. All templates share one size, 137 by 168 units, which
// is about 240 by 294 pixels, and fields that end at 135 leave a margin of 2 units at the right.
// The bottom value also matters at run time: info_map_bottom_margin compares it with the bottom of
// the map. The map areas of the waypoint and track details screens end at 168 as well, so a map
// laid exactly over them has a margin of 0.
const DialogTemplate kDialogs[] = {
    {GPS_INFO_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"GPS Info", nullptr, 0, kGpsInfoItems},
    {TRIP_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Trip Computer", nullptr, 0, kTripItems},
    {WAYPOINT_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Waypoint", nullptr, 0, kWaypointItems},
    {SUN_MOON_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Sun and Moon", nullptr, 0, kSunMoonItems},
    {TRACKS_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Track Log", nullptr, 0, kTracksItems},
    {TRACK_SAVE_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Save Track",
     nullptr,
     0,
     kTrackSaveItems},
    {TRACK_DETAILS_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Track",
     nullptr,
     0,
     kTrackDetailsItems},
    {HUNT_FISH_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Hunt and Fish",
     nullptr,
     0,
     kHuntFishItems},
};

// UpdateMenuAndButton finds these items by command id, not by position, so they can be reordered
// freely. It replaces their texts and checks exactly one of the first two, according to the sky
// view flag; no check mark is set here because the flag is known only at run time. The separator
// has id 0 and no text, and no command refers to it.
const MenuItem kGpsInfoMenuItems[] = {
    {GPS_INFO_CMD_NORTH_UP, u"North Up", MF_STRING, {}},
    {GPS_INFO_CMD_TRACK_UP, u"Track Up", MF_STRING, {}},
    {0, nullptr, MF_SEPARATOR, {}},
    {GPS_INFO_CMD_NEW_LOCATION, u"Select New Location", MF_STRING, {}},
};
// One top-level popup holds all the items, which is why UpdateMenuAndButton asks for the submenu
// at position 0. Another entry placed before this one would make it look in the wrong menu. The
// popup has id 0 since it opens a list and sends no command itself.
const MenuItem kGpsInfoMenu[] = {{0, u"Menu", MF_POPUP, kGpsInfoMenuItems}};

// The separator sets the item that resets everything apart from the two narrower ones, so that it
// is harder to hit by mistake. The empty braces at the end of an item mean that it has no submenu.
const MenuItem kTripMenuItems[] = {
    {TRIP_CMD_RESET_ODOMETER, u"Reset Odometer", MF_STRING, {}},
    {TRIP_CMD_RESET_MAX_SPEED, u"Reset Max Speed Only", MF_STRING, {}},
    {0, nullptr, MF_SEPARATOR, {}},
    {TRIP_CMD_RESET_ALL, u"Reset All", MF_STRING, {}},
};
// Has the same shape as the other menus here, a single popup at position 0, so code that reaches
// the items through that position works alike for each.
const MenuItem kTripMenu[] = {{0, u"Menu", MF_POPUP, kTripMenuItems}};

// No item carries a grey or check flag, so all three start enabled and unchecked. Whether a
// command makes sense for the waypoint at hand has to be decided by the screen when it is shown or
// when the command arrives.
const MenuItem kWaypointMenuItems[] = {
    {WAYPOINT_CMD_DELETE, u"Delete", MF_STRING, {}},
    {WAYPOINT_CMD_MOVE, u"Move", MF_STRING, {}},
    {WAYPOINT_CMD_SHOW, u"Show on Map", MF_STRING, {}},
};
const MenuItem kWaypointMenu[] = {{0, u"Menu", MF_POPUP, kWaypointMenuItems}};

// Entries are keyed by id and need not follow the order of kDialogs. Just three of the eight
// templates above have a menu here. Menu and dialog ids are separate numbers even for one screen:
// the GPS screen uses template 133 and menu 168, the latter passed to SetCommandBarMenu.
const MenuTemplate kMenus[] = {
    {WAYPOINT_MENU, kWaypointMenu},
    {GPS_INFO_MENU, kGpsInfoMenu},
    {TRIP_MENU, kTripMenu},
};

} // namespace

// The span refers to the static table itself, without a copy, so it stays valid as long as the
// program runs and the caller must not free it. Its length comes from the array, so a new entry in
// kDialogs needs no count changed.
std::span<const DialogTemplate> info_screen_dialogs() {
    return kDialogs;
}

// Works like info_screen_dialogs: a read-only view of the static table, whose entries in turn
// point to the popup tables above.
std::span<const MenuTemplate> info_screen_menus() {
    return kMenus;
}
