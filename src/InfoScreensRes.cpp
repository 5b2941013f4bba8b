// Dialog templates and command-bar menus of the GPS information screen and the trip computer.
// The texts of the templates are placeholders: the screens set them from the text tables.

#include "InfoScreens.h"

#include "GPSInfoDlg.h"
#include "TripComputerDlg.h"

#include "CDP/CDP_GFXField.h"

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;
using gwe::res::MenuItem;
using gwe::res::MenuTemplate;

constexpr DWORD kField = WS_CHILD | WS_VISIBLE;

// Dialog units of the system font: 7 x 14 pixels per 4 x 8 units. The status line, the position
// beside the date, the sky view with the three values to its right, the signal bars below.
const DialogItem kGpsInfoItems[] = {
    {CDP_FIELD_WND_CLASS, u"Status", 0, 1038, kField, 0, {2, 1, 135, 13}},
    {CDP_FIELD_WND_CLASS, u"PosnLatLon", 0, 1033, kField, 0, {2, 14, 74, 34}},
    {CDP_FIELD_WND_CLASS, u"Date", 0, 1047, kField, 0, {76, 14, 135, 34}},
    {CDP_FIELD_WND_CLASS, u"SatInfo", 0, 1042, kField, 0, {2, 36, 78, 106}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1039, kField, 0, {80, 38, 135, 46}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1035, kField, 0, {80, 46, 135, 56}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1040, kField, 0, {80, 59, 135, 67}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1036, kField, 0, {80, 67, 135, 77}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1041, kField, 0, {80, 80, 135, 88}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1037, kField, 0, {80, 88, 135, 98}},
    {CDP_FIELD_WND_CLASS, u"SatStren", 0, 1043, kField, 0, {2, 108, 135, 160}},
};

// Three columns of large figures at the top; below the separator the rows of the trip, each a
// label at the left and its value at the right.
const DialogItem kTripItems[] = {
    {CDP_FIELD_WND_CLASS, u"", 0, 1036, kField, 0, {2, 2, 46, 10}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1343, kField, 0, {47, 2, 90, 10}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1034, kField, 0, {91, 2, 135, 10}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1035, kField, 0, {2, 10, 46, 24}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1177, kField, 0, {47, 10, 90, 24}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1176, kField, 0, {91, 10, 135, 24}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1031, kField, 0, {2, 30, 66, 40}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1030, kField, 0, {68, 30, 135, 40}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1019, kField, 0, {2, 42, 66, 52}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1018, kField, 0, {68, 42, 135, 52}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1027, kField, 0, {2, 54, 66, 64}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1026, kField, 0, {68, 54, 135, 64}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1023, kField, 0, {2, 66, 66, 76}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1022, kField, 0, {68, 66, 135, 76}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1017, kField, 0, {2, 78, 66, 88}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1016, kField, 0, {68, 78, 135, 88}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1025, kField, 0, {2, 90, 66, 100}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1024, kField, 0, {68, 90, 135, 100}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1021, kField, 0, {2, 102, 66, 112}},
    {CDP_FIELD_WND_CLASS, u"", 0, 1020, kField, 0, {68, 102, 135, 112}},
};

const DialogTemplate kDialogs[] = {
    {GPS_INFO_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"GPS Info", nullptr, 0, kGpsInfoItems},
    {TRIP_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Trip Computer", nullptr, 0, kTripItems},
};

const MenuItem kGpsInfoMenuItems[] = {
    {GPS_INFO_CMD_NORTH_UP, u"North Up", MF_STRING, {}},
    {GPS_INFO_CMD_TRACK_UP, u"Track Up", MF_STRING, {}},
    {0, nullptr, MF_SEPARATOR, {}},
    {GPS_INFO_CMD_NEW_LOCATION, u"Select New Location", MF_STRING, {}},
};
const MenuItem kGpsInfoMenu[] = {{0, u"Menu", MF_POPUP, kGpsInfoMenuItems}};

const MenuItem kTripMenuItems[] = {
    {TRIP_CMD_RESET_ODOMETER, u"Reset Odometer", MF_STRING, {}},
    {TRIP_CMD_RESET_MAX_SPEED, u"Reset Max Speed Only", MF_STRING, {}},
    {0, nullptr, MF_SEPARATOR, {}},
    {TRIP_CMD_RESET_ALL, u"Reset All", MF_STRING, {}},
};
const MenuItem kTripMenu[] = {{0, u"Menu", MF_POPUP, kTripMenuItems}};

const MenuTemplate kMenus[] = {
    {GPS_INFO_MENU, kGpsInfoMenu},
    {TRIP_MENU, kTripMenu},
};

} // namespace

std::span<const DialogTemplate> info_screen_dialogs() {
    return kDialogs;
}

std::span<const MenuTemplate> info_screen_menus() {
    return kMenus;
}
