// The dialog templates and tool bars of the map picker as C++ data (dialog units: 7 x 14 pixels
// per 4 x 8 units, so 137 x 183 is the whole screen). The screens place the controls themselves
// at their first layout.

#include "MapPicker.h"

#include "CDP/CDP_GFXField.h"

#include "commctrl/commctrl.h"
#include "gwe/res.h"

namespace {

using gwe::res::DialogItem;
using gwe::res::DialogTemplate;
using gwe::res::ToolBarButton;

constexpr DWORD kPush = BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP;

// OK, Cancel and Clear at the bottom, the distance line above them.
const DialogItem kMapPickerItems[] = {
    {gwe::res::kButton, u"OK", 0, IDOK, kPush | BS_DEFPUSHBUTTON, 0, {2, 170, 34, 181}},
    {gwe::res::kButton, u"Cancel", 0, IDCANCEL, kPush, 0, {36, 170, 68, 181}},
    {gwe::res::kButton, u"Clear", 0, MAP_PICKER_CLEAR, kPush, 0, {70, 170, 102, 181}},
    {CDP_FIELD_WND_CLASS, u"", 0, MAP_PICKER_DISTANCE, WS_VISIBLE, 0, {2, 158, 135, 168}},
};

const DialogTemplate kTemplates[] = {
    {MAP_PICKER_TEMPLATE, WS_POPUP, 0, {0, 0, 137, 168}, u"Select", nullptr, 0, kMapPickerItems},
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
    return kTemplates;
}

std::span<const gwe::res::ToolBarTemplate> picker_tool_bars() {
    return kToolBars;
}

std::span<const PickerToolImages> picker_tool_images() {
    return kImages;
}
