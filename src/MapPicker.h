// Picking on a map of its own: a full-screen map on which the user points at a place (its
// waypoint is the answer), measures the distance and bearing from a reference point to the
// pointer, marks a new waypoint at the pointer, or drags a box that selects an area. The map
// tools sit in the command bar; OK and Cancel at the bottom. User-interface thread only.
#pragma once

#include "STFullScreen.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_TextField.h"
#include "MDB/mdb.h"
#include "UTL/utl.h"

#include "MyCeCommandBar.h"

#include "gwe/res.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

inline constexpr UINT MAP_PICKER_TEMPLATE = 203;
inline constexpr int MAP_PICKER_CLEAR = 3;
inline constexpr int MAP_PICKER_DISTANCE = 1446;
// The command bar's tool bars: plain pick, measuring or new waypoint, area.
inline constexpr UINT MAP_PICKER_TOOLBAR_PICK = 251;
inline constexpr UINT MAP_PICKER_TOOLBAR_MEASURE = 256;
inline constexpr UINT MAP_PICKER_TOOLBAR_AREA = 264;
inline constexpr UINT MAP_PICKER_CMD_CENTER = 32839;
inline constexpr UINT MAP_PICKER_CMD_ZOOM_BOX = 32840;
inline constexpr UINT MAP_PICKER_CMD_PAN = 32841;
inline constexpr UINT MAP_PICKER_CMD_ZOOM_IN = 32842;
inline constexpr UINT MAP_PICKER_CMD_ZOOM_OUT = 32843;
inline constexpr UINT MAP_PICKER_CMD_SELECT_BOX = 32868;
inline constexpr UINT MAP_PICKER_CMD_MEASURE = 32869;
// Answers of an area pick.
inline constexpr int MAP_PICKER_AREA_PICKED = 1;
inline constexpr int MAP_PICKER_AREA_NONE = 2;
inline constexpr std::uint16_t MAP_PICKER_NONE = 0xFFFF;

// Tests script the picks of the screens that open a picker: while one is installed, every
// picker answers through it instead of opening (null opens the real one again).
using CMapPickerRun = std::uint16_t (*)(CWnd *parent, bool measure, std::uint8_t zoom);
void cmap_picker_install(CMapPickerRun run);

class CMapPicker : public CSTFullScreenDialogLite, public CDP_EventObserver {
public:
    // measure: distance and bearing from the reference point, no OK or Cancel; area: a box is
    // picked; new_waypoint: a temporary waypoint at the reference point after OK; view_setting:
    // the map's zoom level before its first drawing.
    CMapPicker(CWnd *parent, std::uint8_t measure, std::uint8_t area, std::uint8_t new_waypoint,
               std::uint8_t view_setting);
    ~CMapPicker() override;

    // Plain pick: the waypoint index under the pointer, or 65535. Measuring: 65535. Area: 1 with a
    // box, else 2.
    INT_PTR DoModal() override;

    // After OK in new-waypoint mode: a temporary waypoint at the reference point, else 65535.
    std::uint16_t GetPickedWaypoint();
    // In area mode the selected box (north, east, south, west); false without one.
    bool GetPickedBounds(mdb_rect *out) const;

    // Set before the run; applied at every layout.
    void SetStartCentre(const utl_pos_sc &pos);
    void SetStartWaypoint(std::uint8_t wpt) { m_start_wpt = wpt; }

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG *msg) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    CWnd *GetMapField() override { return m_map_created ? m_map.get() : nullptr; }

    // For the callers' tests and the screen's own.
    CDP_MapField *Map() const { return m_map_created ? m_map.get() : nullptr; }
    std::uint8_t Tool() const { return m_tool; }
    const utl_pos_sc &Reference() const { return m_reference; }
    const std::string &DistanceText() const { return m_distance.Text(); }
    HWND Bar() const { return m_bar ? m_bar->m_hWnd : nullptr; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnOK() override;
    void OnCancel() override;

private:
    void BuildCommandBar();
    void SelectTool(std::uint8_t tool);
    void ReferenceFromPointer();
    void UpdateDistance();
    void Relayout();

    std::uint8_t m_measure;
    std::uint8_t m_area;
    std::uint8_t m_new_waypoint;
    std::uint8_t m_view_setting;
    utl_pos_sc m_reference{static_cast<std::int32_t>(0x80000000u),
                           static_cast<std::int32_t>(0x80000000u)};
    utl_pos_sc m_start_centre{};
    std::uint8_t m_start_centre_set = 0;
    std::uint8_t m_start_wpt = 255;
    std::uint8_t m_tool = 0; // 0 pan, 1 zoom box, 2 select box
    std::uint8_t m_initialised = 0;
    std::unique_ptr<CDP_MapField> m_map;
    bool m_map_created = false;
    CDP_TextField m_distance;
    std::unique_ptr<CMyCeCommandBar> m_bar;
    CString m_tips[4];
    RECT m_laid_out{}; // the last laid-out rectangle
};

// The find menu as a picker of a place ("Use Find"): the waypoint index of the found place, or
// 65535. The find screens install it; until then nothing is found.
using CFindPickerRun = std::uint16_t (*)(CWnd *parent);
void find_picker_install(CFindPickerRun run);
std::uint16_t find_pick_place(CWnd *parent);

// The map picker for a place without flags, as the route screens run it (zoom level 18).
std::uint16_t map_pick_place(CWnd *parent);

// The picker's resources: its dialog templates, its tool bars, and the icons that make each tool
// bar's bitmap (18 x 18 images side by side, bitmap id = tool-bar id).
struct PickerToolImages {
    UINT bitmap;
    std::span<const UINT> icons;
};
std::span<const gwe::res::DialogTemplate> picker_screen_templates();
std::span<const gwe::res::ToolBarTemplate> picker_tool_bars();
std::span<const PickerToolImages> picker_tool_images();
