// The details of one avoided stretch of road: its name, an optional expiry day, the stretch on a
// map, and Delete and Enable or Disable. A new avoidance is first calculated as route 52 through
// its end points in the background; the screen stores it when that calculation ends.
#pragma once

#include "AvoidDtlsDlg.h"

#include <vector>

// The avoidance-calculation flag: set while the route avoidance details screen has its own
// background calculation under way, so that the map view leaves the end of that calculation
// (UI event 19, errors too) to the screen. User-interface thread only.
bool route_avoid_calc_active();
void route_avoid_calc_set(bool active);

inline constexpr UINT_PTR ROUTE_AVOID_CALC_TIMER = 20;
inline constexpr UINT ROUTE_AVOID_CALC_DELAY_MS = 1500;
// The working route through which the stretch is calculated and shown.
inline constexpr std::uint8_t ROUTE_AVOID_ROUTE = 52;

class CRouteAvoidDtlsDlg : public CAvoidDtlsDlg {
public:
    // An existing avoidance by its index, or (with end points, common waypoint indexes) a new one.
    CRouteAvoidDtlsDlg(std::uint16_t index, CWnd *parent, const std::uint16_t *points = nullptr,
                       std::uint16_t count = 0);
    ~CRouteAvoidDtlsDlg() override;

    bool IsBuilt() const { return m_built != 0; }

    void OnOK() override;
    void OnCancel() override;
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

protected:
    bool Read(Record *out) override;
    std::uint8_t Rename(const char *name) override;
    std::uint8_t SetExpiry(utl_time expiry) override;
    std::uint8_t Enable(bool on) override;
    void Delete() override;
    std::uint16_t DeleteQuestion() const override { return 41; }
    std::uint16_t StoreFailedText() const override { return 111; }
    void ShowOnMap() override;
    bool Start() override;
    bool Ready() const override { return m_built != 0; }
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;

private:
    // The end of the background calculation with its status.
    void Calculated(std::uint8_t status);
    // Ends a calculation of this screen's that is still under way.
    void StopCalculation();
    // A message that closes by itself after 10 s.
    void Alert(std::uint16_t text);

    std::vector<std::uint16_t> m_points;
    std::uint8_t m_built = 0;
    std::uint8_t m_calculating = 0;
};
