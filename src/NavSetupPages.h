// The pages of the "System Setup" sheet that set how routes are calculated and followed: the
// off-route recalculation and turn preview ("Guidance"), the route method, the question before
// each route and the vehicle ("Routing"), and the roads and places a route keeps away from
// ("Avoidance"). Every control stores its setting the moment it changes; the avoidance page
// offers to recalculate the followed route when its own avoidances changed.
#pragma once

#include "SystemSetupPages.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_TextListField.h"
#include "CDP/CDP_ValueField.h"
#include "WCE/wce.h"

#include <array>
#include <memory>

#include <cstdint>

inline constexpr UINT SETTINGS_GUIDANCE_TEMPLATE = 143;
inline constexpr UINT SETTINGS_ROUTING_TEMPLATE = 144;
inline constexpr UINT SETTINGS_AVOIDANCE_TEMPLATE = 274;
inline constexpr UINT SETTINGS_HOME_TEMPLATE = 277;

// Guidance page controls.
inline constexpr int SETTINGS_OFFROUTE_PROMPTED = 1262;
inline constexpr int SETTINGS_OFFROUTE_ANNOUNCED = 1263;
inline constexpr int SETTINGS_OFFROUTE_SILENT = 1269;
inline constexpr int SETTINGS_OFFROUTE_OFF = 1264;
inline constexpr int SETTINGS_PREVIEW_OFF = 1265;
inline constexpr int SETTINGS_PREVIEW_MANUAL = 1267;
inline constexpr int SETTINGS_PREVIEW_AUTOMATIC = 1266;
inline constexpr int SETTINGS_PREVIEW_BOTH = 1268;
// Routing page controls: the four methods, then the others.
inline constexpr int SETTINGS_METHOD_FASTER = 1267;
inline constexpr int SETTINGS_METHOD_CUSTOM = 1270;
inline constexpr int SETTINGS_CUSTOMIZE = 1320;
inline constexpr int SETTINGS_ASK_PREFERENCE = 1091;
inline constexpr int SETTINGS_VEHICLE = 1090;
// Avoidance page controls and context-menu commands.
inline constexpr int SETTINGS_AVOID_CARPOOL = 1097;
inline constexpr int SETTINGS_AVOID_HIGHWAYS = 1095;
inline constexpr int SETTINGS_AVOID_TOLL = 1094;
inline constexpr int SETTINGS_AVOID_UNPAVED = 1096;
inline constexpr int SETTINGS_AVOID_U_TURNS = 1093;
inline constexpr int SETTINGS_AVOID_LIST = 1449;
inline constexpr int SETTINGS_ADD_ROAD = 1320;
inline constexpr int SETTINGS_ADD_AREA = 1321;
inline constexpr UINT SETTINGS_CMD_VIEW = 150;
inline constexpr UINT SETTINGS_CMD_DELETE = 151;
inline constexpr UINT SETTINGS_CMD_DELETE_ALL = 152;
// Home page controls.
inline constexpr int SETTINGS_HOME_POSITION = 1443;
inline constexpr int SETTINGS_HOME_MAP = 1444;
inline constexpr int SETTINGS_HOME_FROM_FIND = 1320;
inline constexpr int SETTINGS_HOME_FROM_MAP = 1321;
// The list's symbols of a road and of an area avoidance: the road block and the restricted area
// of the program's pictures.
inline constexpr std::uint16_t SETTINGS_ROAD_SYMBOL = 16;
inline constexpr std::uint16_t SETTINGS_AREA_SYMBOL = 61;

// The vehicles of the routing page's combo, in list order.
inline constexpr std::uint8_t SETTINGS_VEHICLES[] = {0, 6, 1, 9, 2, 8, 5, 4};

// Whether closing the avoidance page asks to recalculate: only after a change of the custom
// avoidances, while a route with a current via point is followed (kind neither 0 nor 2), no
// calculation runs and the method is not Off Road (2).
bool settings_avoid_recalc_wanted(bool changed, std::uint8_t route_kind, std::uint16_t cur_via,
                                  bool calculating, std::uint8_t method);

// The "Interface" page: where the receiver's data comes from, the serial port and baud rate, and
// the link's status, kept current by a one-second timer and the receiver events.
inline constexpr UINT SETTINGS_GPS_TEMPLATE = 163;
inline constexpr int SETTINGS_GPS_FORMAT = 1175;
inline constexpr int SETTINGS_GPS_PORT = 1179;
inline constexpr int SETTINGS_GPS_PORT_LABEL = 1281;
inline constexpr int SETTINGS_GPS_BAUD = 1181;
inline constexpr int SETTINGS_GPS_BAUD_LABEL = 1282;
inline constexpr int SETTINGS_GPS_STATUS = 1519;
inline constexpr UINT_PTR SETTINGS_GPS_TIMER = 21;
// The port combo's entry of the port search.
inline constexpr DWORD_PTR SETTINGS_GPS_AUTO = 0xFFFF;
inline constexpr int SETTINGS_GPS_PORTS_MAX = 16;

class CPropPageSettingsGPS : public CPropPageSettingsBase {
public:
    CPropPageSettingsGPS();
    ~CPropPageSettingsGPS() override;
    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    void OnTimer(UINT_PTR id) override;

private:
    void Apply();
    // The stored port record of a port number, or null.
    const wce_port_rec *FindPort(std::uint8_t port) const;

    CComboBox m_format;
    CComboBox m_port;
    CComboBox m_baud;
    std::array<wce_port_rec, SETTINGS_GPS_PORTS_MAX> m_ports{};
    std::uint32_t m_port_count = 0;
    UINT_PTR m_timer = 0;
    std::uint32_t m_refreshes = 0;
};

class CPropPageSettingsGuidance : public CPropPageSettingsBase {
public:
    CPropPageSettingsGuidance();
    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
};

class CPropPageSettingsRouting : public CPropPageSettingsBase {
public:
    CPropPageSettingsRouting();
    ~CPropPageSettingsRouting() override;
    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    void OpenRoadPreferences();

    CComboBox m_vehicles;
};

class CPropPageSettingsAvoidance : public CPropPageSettingsBase {
public:
    // zoom: the map's zoom level, the picking map's start.
    explicit CPropPageSettingsAvoidance(std::uint8_t zoom);
    ~CPropPageSettingsAvoidance() override;
    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;

    CDP_TextListField &List() { return m_list; }
    HMENU ContextMenu() const { return m_context; }
    bool Changed() const { return m_changed != 0; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    BOOL OnNotify(WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnMessageTable(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void OnDestroy() override;

private:
    void BuildContextMenu();
    void Toggle(std::uint32_t row);
    // Opens the details of the selected avoidance.
    void ViewSelected();
    void DeleteSelected();
    void DeleteAll();

    std::uint16_t m_road_slots = 0;
    std::uint16_t m_area_slots = 0;
    std::uint8_t m_changed = 0;
    [[maybe_unused]] std::uint8_t m_zoom;
    HMENU m_context = nullptr;
    CDP_TextListField m_list;
};

// The "Home" page: the home waypoint's position on a small map, set from the find screens or by
// picking a place on a map.
class CPropPageSettingsHome : public CPropPageSettingsBase {
public:
    CPropPageSettingsHome();
    ~CPropPageSettingsHome() override;
    BOOL OnInitDialog() override;
    void Refresh(std::uint32_t wparam, std::uint32_t lparam) override;
    CDP_MapField *GetMapField() override { return m_map.get(); }
    BOOL PreTranslateMessage(MSG *msg) override;

    CDP_PositionField &Position() { return m_position; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    void OnDestroy() override;

private:
    // Stores the place of a picked waypoint as home.
    void SetHome(std::uint16_t waypoint);

    CDP_PositionField m_position;
    std::unique_ptr<CDP_MapField> m_map;
};
