// The pages of the "Map Setup" sheet that manage the maps themselves: "Detailed Maps" lists every
// loaded map product with a check that switches it on or off, describes the selected one and
// switches maps on or off in groups; "Delete" lists the base map and the detailed maps held on
// each storage location and erases the selected one through the desktop-connection library,
// which is loaded for each call and freed right after.
#pragma once

#include "PropPageWithRefresh.h"

#include "CDP/CDP_TextField.h"
#include "CDP/CDP_TextListField.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr UINT MAPSET_INFO_TEMPLATE = 166;
inline constexpr UINT MAPSET_DETAILED_TEMPLATE = 257;

// "Detailed Maps" controls and context-menu commands.
inline constexpr int MAPSET_INFO_LIST = 1195;
inline constexpr int MAPSET_INFO_SUMMARY = 1197;
inline constexpr int MAPSET_INFO_DESCRIPTION = 1198;
inline constexpr UINT MAPSET_CMD_ENABLE_ALL = 172;
inline constexpr UINT MAPSET_CMD_DISABLE_ALL = 173;
inline constexpr UINT MAPSET_CMD_ENABLE_NAMED = 174;
inline constexpr UINT MAPSET_CMD_ENABLE_SERIES = 175;
// "Delete" controls.
inline constexpr int MAPSET_LOCATION_LIST = 1356;
inline constexpr int MAPSET_LOCATION_DESCRIPTION = 1359;
inline constexpr int MAPSET_DELETE = 1320;

// The desktop-connection library and the size of its storage-location and erase records.
inline constexpr const WCHAR *MAPSET_LINK_LIBRARY = u"Sundrel.dll";
inline constexpr std::uint32_t MAPSET_LOCATION_RECORD = 76;
inline constexpr std::uint32_t MAPSET_ERASE_REQUEST = 72;

// One storage location as the library reports it: kind (0 store, 1 card, 2 storage card), map
// type (0 base map, 1 detailed maps), bytes used, and its name of at most 31 characters.
struct MapSetLocation {
    std::uint8_t kind;
    std::uint8_t map_type;
    std::uint32_t used;
    std::u16string name;
};

// The locations of the whole records of a reply; a name runs to its first zero or 32 characters.
std::vector<MapSetLocation> mapset_read_locations(const std::uint8_t *data, std::uint32_t size);
// The erase request of a location: map type, bytes used and the name, ended within 32 characters.
void mapset_erase_request(const MapSetLocation &loc, std::uint8_t out[MAPSET_ERASE_REQUEST]);
// The size shown for a location: kilobytes, rounded to the nearest.
std::uint32_t mapset_location_kb(std::uint32_t used);

class CPropPageMapSetInfo : public CPropPageWithRefresh {
public:
    CPropPageMapSetInfo();
    ~CPropPageMapSetInfo() override;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    CDP_TextListField &List() { return m_list; }
    // The map of each row.
    const std::vector<mdb_find_res> &Results() const { return m_results; }
    const CDP_TextField &Summary() const { return m_summary; }
    const CDP_TextField &Description() const { return m_description; }
    // The context menu of the last tap-and-hold (null before the first).
    HMENU ContextMenu() const { return m_context; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    void ShowSelected();
    void Enable(std::uint32_t row, bool on);
    // Switches on or off every row, or the rows whose name of that kind equals the selected
    // row's (kind 0: every row).
    void EnableRows(bool on, std::uint8_t kind);
    std::string ProductText(std::uint32_t row, std::uint8_t kind, std::uint8_t mode);

    CDP_TextField m_summary;
    CDP_TextListField m_list;
    CDP_TextField m_description;
    std::vector<mdb_find_res> m_results;
    HMENU m_context = nullptr;
};

class CPropPageDetailedMaps : public CPropPageWithRefresh {
public:
    CPropPageDetailedMaps();
    ~CPropPageDetailedMaps() override;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

    CDP_TextListField &List() { return m_list; }
    const CDP_TextField &Description() const { return m_description; }
    const std::vector<MapSetLocation> &Locations() const { return m_locations; }
    std::uint8_t IgnoredEvents() const { return m_ignore; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    void ShowSelected();
    void Erase();

    CDP_TextListField m_list;
    CDP_TextField m_description;
    std::vector<MapSetLocation> m_locations;
    std::uint8_t m_ignore = 0;
};
