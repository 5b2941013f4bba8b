// The pages of the "Map Setup" sheet that decide how the map is drawn: overall detail,
// orientation, colour mode and automatic zoom with a preview ("Map"), the course, track and grid
// lines with the heading line and where the vehicle is shown ("GPS"), and, for each group of
// map features, up to which zoom level a class is drawn and how large its labels are (the table
// pages). Every control writes its value to the map manager or the settings the moment it
// changes; the pages keep no copy and have no OK step.
#pragma once

#include "PropPageWithRefresh.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_SettingCombo.h"

#include "gwe/res.h"
#include "mfc/afxdlgs.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

inline constexpr UINT MAPSET_MAP_TEMPLATE = 142;
inline constexpr UINT MAPSET_NAV_TEMPLATE = 267;
inline constexpr UINT MAPSET_LINE_TEMPLATE = 145;
inline constexpr UINT MAPSET_POINT_TEMPLATE = 146;
inline constexpr UINT MAPSET_CITY_TEMPLATE = 147;
inline constexpr UINT MAPSET_AREA_TEMPLATE = 148;
inline constexpr UINT MAPSET_MARINE_TEMPLATE = 265;
inline constexpr UINT MAPSET_TOPO_TEMPLATE = 266;

// Controls of the "Map" page.
inline constexpr int MAPSET_DETAIL = 1077;
inline constexpr int MAPSET_ORIENTATION = 1296;
inline constexpr int MAPSET_BELOW = 1295;
inline constexpr int MAPSET_TRACK_UP_LIMIT = 1297;
inline constexpr int MAPSET_COLOR_AUTO = 1254;
inline constexpr int MAPSET_COLOR_NIGHT = 1253;
inline constexpr int MAPSET_COLOR_DAY = 1255;
inline constexpr int MAPSET_AUTO_ZOOM = 1082;
inline constexpr int MAPSET_PREVIEW = 1256;
// Controls of the "GPS" page.
inline constexpr int MAPSET_HEADING_LINE = 1388;
inline constexpr int MAPSET_SHOW_LOCATION = 1390;

// The heading line's fixed distance and time the "GPS" page writes with its switch.
inline constexpr std::uint32_t MAPSET_HEADING_DISTANCE = 16309;
inline constexpr std::uint32_t MAPSET_HEADING_TIME = 180;

// One row of a table page: its label, the text-size class (none: kNoText) and the zoom
// classes, with the controls of label, text size and zoom.
struct MapSetRow {
    static constexpr std::uint32_t kNoText = 0xFFFFFFFF;
    std::uint16_t text;
    std::uint32_t text_class;
    std::uint32_t zoom_classes[2];
    std::uint32_t zoom_count;
    int label_id, size_id, zoom_id;
};

// One table page: its template and rows, with the two header controls.
struct MapSetTable {
    UINT template_id;
    int size_header_id, zoom_header_id;
    std::span<const MapSetRow> rows;
};

// The six table pages' layouts, by template.
const MapSetTable &mapset_table(UINT template_id);

// Helpers the setup pages share: the template of an id among a page family's templates (a
// missing one is a fatal assertion), and a combo box entry from an 8-bit text with its value.
const gwe::res::DialogTemplate *setup_find_template(std::span<const gwe::res::DialogTemplate> all,
                                                    UINT id);
void setup_combo_add(CComboBox &box, const char *text, DWORD_PTR value);

class CPropPageMapSetMap : public CPropPageWithRefresh {
public:
    CPropPageMapSetMap();
    ~CPropPageMapSetMap() override;

    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;
    CDP_MapField *GetMapField() override { return &m_preview; }
    BOOL PreTranslateMessage(MSG *msg) override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    // Writes the orientation of the selected row and shows the track-up limit with "Track Up".
    void ApplyOrientation();

    CComboBox m_detail;
    CComboBox m_orientation;
    CComboBox m_limit;
    CDP_MapField m_preview;
};

class CPropPageMapSetNav : public CPropertyPage {
public:
    CPropPageMapSetNav();
    ~CPropPageMapSetNav() override;

    BOOL OnInitDialog() override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    std::vector<std::unique_ptr<CDP_SettingCombo>> m_combos;
    CComboBox m_show_location;
};

// A table page: one settings combo per cell.
class CPropPageMapSetTable : public CPropertyPage {
public:
    explicit CPropPageMapSetTable(UINT template_id);
    ~CPropPageMapSetTable() override;

    BOOL OnInitDialog() override;

private:
    const MapSetTable &m_table;
    std::vector<std::unique_ptr<CDP_SettingCombo>> m_combos;
};

class CPropPageMapSetLine : public CPropPageMapSetTable {
public:
    CPropPageMapSetLine() : CPropPageMapSetTable(MAPSET_LINE_TEMPLATE) {}
};
class CPropPageMapSetPoint : public CPropPageMapSetTable {
public:
    CPropPageMapSetPoint() : CPropPageMapSetTable(MAPSET_POINT_TEMPLATE) {}
};
class CPropPageMapSetArea : public CPropPageMapSetTable {
public:
    CPropPageMapSetArea() : CPropPageMapSetTable(MAPSET_AREA_TEMPLATE) {}
};
class CPropPageMapSetCity : public CPropPageMapSetTable {
public:
    CPropPageMapSetCity() : CPropPageMapSetTable(MAPSET_CITY_TEMPLATE) {}
};
class CPropPageMapSetMarine : public CPropPageMapSetTable {
public:
    CPropPageMapSetMarine() : CPropPageMapSetTable(MAPSET_MARINE_TEMPLATE) {}
};
class CPropPageMapSetTopo : public CPropPageMapSetTable {
public:
    CPropPageMapSetTopo() : CPropPageMapSetTable(MAPSET_TOPO_TEMPLATE) {}
};
