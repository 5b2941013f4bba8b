// The dialog templates of the map picker and the selection lists, and the picker's tool bars,
// as C++ data (dialog units: 7 x 14 pixels
// per 4 x 8 units, so 137 x 183 is the whole screen). The screens place the controls themselves
// at their first layout.

#include "MapPicker.h"
#include "SelectionLists.h"

#include "CDP/CDP_GFXField.h"

#include "commctrl/commctrl.h"
#include "gwe/res.h"

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;
using gwe::res::ToolBarButton;

constexpr DWORD kPickerScreensResPush = BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP;

// OK, Cancel and Clear at the bottom, the distance line above them.
const DialogItem kMapPickerItems[] = {
    {gwe::res::kButton,
     u"OK",
     0,
     IDOK,
     kPickerScreensResPush | BS_DEFPUSHBUTTON,
     0,
     {2, 170, 34, 181}},
    {gwe::res::kButton, u"Cancel", 0, IDCANCEL, kPickerScreensResPush, 0, {36, 170, 68, 181}},
    {gwe::res::kButton,
     u"Clear",
     0,
     MAP_PICKER_CLEAR,
     kPickerScreensResPush,
     0,
     {70, 170, 102, 181}},
    {CDP_FIELD_WND_CLASS, u"", 0, MAP_PICKER_DISTANCE, WS_VISIBLE, 0, {2, 158, 135, 168}},
};

constexpr DWORD kPickerScreensResEdit =
    ES_LEFT | ES_AUTOHSCROLL | ES_UPPERCASE | WS_BORDER | WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kPickerScreensResLabel = SS_LEFTNOWORDWRAP | WS_VISIBLE;

// The typed name; the list is made under it.
const DialogItem kSelectByNameItems[] = {
    {gwe::res::kEdit, u"", 0, SELECT_BY_NAME_EDIT, kPickerScreensResEdit, 0, {2, 2, 135, 13}},
};

// The hint, the typed name, the list (made between them and the buttons), the buttons.
const DialogItem kSelectStreetItems[] = {
    {gwe::res::kStatic, u"", 0, SELECT_STREET_HINT, kPickerScreensResLabel, 0, {2, 2, 135, 10}},
    {gwe::res::kEdit, u"", 0, SELECT_STREET_EDIT, kPickerScreensResEdit, 0, {2, 12, 135, 23}},
    {gwe::res::kButton,
     u"OK",
     0,
     IDOK,
     kPickerScreensResPush | BS_DEFPUSHBUTTON,
     0,
     {2, 90, 30, 101}},
    {gwe::res::kButton, u"Cancel", 0, IDCANCEL, kPickerScreensResPush, 0, {32, 90, 64, 101}},
    {gwe::res::kButton,
     u"",
     0,
     SELECT_STREET_AFFIXES,
     kPickerScreensResPush,
     0,
     {90, 90, 135, 101}},
};

// The street's name, the two labels and the two lists (made under them), the buttons.
const DialogItem kSelectAffixItems[] = {
    {CDP_FIELD_WND_CLASS, u"", 0, SELECT_AFFIX_NAME, WS_VISIBLE, 0, {2, 2, 135, 12}},
    {gwe::res::kStatic,
     u"",
     0,
     SELECT_AFFIX_PREFIX_LABEL,
     kPickerScreensResLabel,
     0,
     {2, 14, 67, 22}},
    {gwe::res::kStatic,
     u"",
     0,
     SELECT_AFFIX_SUFFIX_LABEL,
     kPickerScreensResLabel,
     0,
     {70, 14, 135, 22}},
    {gwe::res::kButton,
     u"OK",
     0,
     IDOK,
     kPickerScreensResPush | BS_DEFPUSHBUTTON,
     0,
     {2, 170, 30, 181}},
    {gwe::res::kButton, u"Cancel", 0, IDCANCEL, kPickerScreensResPush, 0, {32, 170, 64, 181}},
    {gwe::res::kButton,
     u"Clear",
     0,
     SELECT_AFFIX_CLEAR,
     kPickerScreensResPush,
     0,
     {66, 170, 94, 181}},
};

const DialogTemplate kPickerScreensResTemplates[] = {
    {MAP_PICKER_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Select", nullptr, 0, kMapPickerItems},
    {SELECT_BY_NAME_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Select By Name",
     nullptr,
     0,
     kSelectByNameItems},
    {SELECT_LIST_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Select From List", nullptr, 0, {}},
    {SELECT_STREET_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 168},
     u"Select Street",
     nullptr,
     0,
     kSelectStreetItems},
    {SELECT_AFFIX_TEMPLATE,
     WS_POPUP,
     0,
     {0, 0, 137, 183},
     u"Select Street Prefix/Suffix",
     nullptr,
     0,
     kSelectAffixItems},
};

// Images of the picker's bitmaps (MAP_PICKER_TOOLBAR_*): 0 centre on the vehicle, 1 box zoom,
// 2 pan, 3 the mode's own tool.
const ToolBarButton kPickButtons[] = {
    {0, MAP_PICKER_CMD_CENTER, 0, 0},
    {-1, 0, 0, TBSTYLE_SEP},
    {1, MAP_PICKER_CMD_ZOOM_BOX, 0, TBSTYLE_CHECK},
    {2, MAP_PICKER_CMD_PAN, 0, TBSTYLE_CHECK},
};
const ToolBarButton kMeasureButtons[] = {
    {0, MAP_PICKER_CMD_CENTER, 0, 0},
    {-1, 0, 0, TBSTYLE_SEP},
    {1, MAP_PICKER_CMD_ZOOM_BOX, 0, TBSTYLE_CHECK},
    {2, MAP_PICKER_CMD_PAN, 0, TBSTYLE_CHECK},
    {-1, 0, 0, TBSTYLE_SEP},
    {3, MAP_PICKER_CMD_MEASURE, 0, 0},
};
const ToolBarButton kAreaButtons[] = {
    {0, MAP_PICKER_CMD_CENTER, 0, 0},
    {-1, 0, 0, TBSTYLE_SEP},
    {1, MAP_PICKER_CMD_ZOOM_BOX, 0, TBSTYLE_CHECK},
    {2, MAP_PICKER_CMD_PAN, 0, TBSTYLE_CHECK},
    {-1, 0, 0, TBSTYLE_SEP},
    {3, MAP_PICKER_CMD_SELECT_BOX, 0, TBSTYLE_CHECK},
};
constexpr int kImage = 18;
const gwe::res::ToolBarTemplate kToolBars[] = {
    {MAP_PICKER_TOOLBAR_PICK, MAP_PICKER_TOOLBAR_PICK, kImage, kImage, kPickButtons},
    {MAP_PICKER_TOOLBAR_MEASURE, MAP_PICKER_TOOLBAR_MEASURE, kImage, kImage, kMeasureButtons},
    {MAP_PICKER_TOOLBAR_AREA, MAP_PICKER_TOOLBAR_AREA, kImage, kImage, kAreaButtons},
};

// The icons of each tool bar's bitmap, in image order.
constexpr UINT kCentre = 1284, kBoxZoom = 1287, kPan = 1288, kMeasure = 2561, kSelect = 2641;
const UINT kPickIcons[] = {kCentre, kBoxZoom, kPan};
const UINT kMeasureIcons[] = {kCentre, kBoxZoom, kPan, kMeasure};
const UINT kAreaIcons[] = {kCentre, kBoxZoom, kPan, kSelect};
const PickerToolImages kImages[] = {
    {MAP_PICKER_TOOLBAR_PICK, kPickIcons},
    {MAP_PICKER_TOOLBAR_MEASURE, kMeasureIcons},
    {MAP_PICKER_TOOLBAR_AREA, kAreaIcons},
};

} // namespace

std::span<const gwe::res::DialogTemplate> picker_screen_templates() {
    return kPickerScreensResTemplates;
}

std::span<const gwe::res::ToolBarTemplate> picker_tool_bars() {
    return kToolBars;
}

std::span<const PickerToolImages> picker_tool_images() {
    return kImages;
}
