// The logic half of the turn pop-up: which maneuver it shows, how its little map is centred and
// zoomed, and when it goes away. The shell's pop-up dialog derives from it and supplies the
// window side (closing, timers, its map field, layout, the per-road-class values). At most one
// exists at a time. User-interface thread only.
#pragma once

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_NavTextField.h"
#include "CDP/CDP_ValueField.h"
#include "MPM/mpm.h"

#include "gwe/gdi.h"

#include <cstdint>
#include <memory>

class CDP_MapViewController;

// The pop-up's timer: ten seconds, then it goes (or waits for the turn, mode 2).
inline constexpr std::uint32_t CDP_TURN_POPUP_TIMER = 9;
// The event the dialog gives Notify when a timer runs out (argument the timer's handle).
inline constexpr CDP_EventCode CDP_EVT_TURN_POPUP_TIMER = 21;

class CDP_TurnPopupIntf : public CDP_EventObserver {
public:
    // Modes: 4 opened by the user for a chosen maneuver (closed only by fix loss or the user),
    // 3 stays until the turn is done, 2 and others close after ten seconds (2 waits instead when
    // the turn is less than 10 s away).
    CDP_TurnPopupIntf(std::uint8_t mode, std::uint16_t position);
    ~CDP_TurnPopupIntf() override;

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    virtual void Close() = 0;
    virtual CDP_MapViewController *GetMapField() = 0;
    virtual void KillTimer(std::uint32_t handle) = 0;
    virtual void SetManeuver(std::uint8_t mode, std::uint16_t position);
    // Answers the timer's handle, 0 without a window.
    virtual std::uint32_t SetTimer(std::uint32_t id, std::uint32_t ms) = 0;
    virtual std::uint8_t GetTextBorder() = 0;
    // The pop-up distance (m) and the map's zoom level for a road speed class (8: none).
    virtual float GetClassDistance(std::uint8_t road_class) = 0;
    virtual std::uint8_t GetClassZoom(std::uint8_t road_class) = 0;
    virtual void Layout(const RECT &area) = 0;

    void UpdateValues();
    static CDP_TurnPopupIntf *Current();
    // The zoom level for the distance between two road points shown together.
    static std::uint8_t LookAheadZoom(float metres);

    std::uint8_t GetMode() const { return m_mode; }
    std::uint16_t GetPosition() const { return m_position; }
    std::uint16_t GetLookAhead() const { return m_lookahead; }
    std::uint32_t GetTimerHandle() const { return m_timer; }

protected:
    CDP_ValueField m_distance;
    std::unique_ptr<CDP_NavTextField> m_instruction;
    CDP_TimeField m_time;
    utl_time m_time_value = 0x7FFFFFFF; // what the time field was given
    std::uint16_t m_lookahead = 1501;
    mpm_cursor_item m_cursor{0, 0xFFFF, {}};
    std::uint16_t m_position;
    std::uint8_t m_mode;
    std::uint32_t m_timer = 0;

private:
    void CenterMap();
    std::uint8_t RoadClass();
    bool IsTurnDone();
};
