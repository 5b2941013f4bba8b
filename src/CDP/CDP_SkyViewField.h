// The sky view: a signal chart of the receiver's satellites, or a polar plot of the sky (azimuth
// around, elevation inwards) with the satellites by number and the sun and the moon as pictures.
// User-interface thread only.
#pragma once

#include "CDP/CDP_GFXField.h"
#include "PVT/pvt.h"
#include "UTL/utl.h"

#include <cstdint>

// The slot count of the sky view.
inline constexpr int PVT_SAT_SLOTS = 12;
// An empty slot's number (0 is empty as well).
inline constexpr std::uint8_t PVT_SAT_EMPTY = 255;

// Copies the first 12 satellites of the receiver's list into the slots in list order; the
// further slots get the number 255 and keep their other bytes. Answers 0.
int pvt_sat_list_copy(pvt_sat_rec slots[PVT_SAT_SLOTS]);

class CDP_SkyViewField : public CDP_GFXField {
public:
    static constexpr std::uint8_t kSatellites = 2;
    static constexpr std::uint8_t kSunMoon = 4;
    static constexpr utl_time kNow = 0x7FFFFFFF;

    CDP_SkyViewField(std::uint16_t colour_word, std::uint8_t display_flags, bool track_up);

    void SetTime(utl_time t);
    // The drawing colours as program palette indexes, in order: the horizon ring, the compass
    // letters, the labels, the weak satellites and the grid; 255 keeps a colour as it is.
    void SetPaletteColors(const std::uint16_t indexes[5]);
    // Null (or a missing position) is the receiver's position.
    void SetPosition(const utl_pos_sc *p);

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    void DrawContent(const RECT *area) override;
    void OnResize() override;
    void OnPenDown(std::int32_t x, std::int32_t y) override;

    struct UnitPoint {
        float x, y;
    };
    // The unit-circle place of an azimuth and an elevation (radians): the horizon is the circle,
    // the zenith its centre, north at the top unless the plot turns with the track.
    UnitPoint Project(float azimuth, float elevation) const;
    // The pixel of a unit point inside the content box (field coordinates).
    POINT ToPixel(UnitPoint p, const RECT &content) const;

private:
    float Rotation() const;
    void DrawPlot(const RECT &content, int ox, int oy);
    void DrawSunMoon(const RECT &content, int ox, int oy);
    void DrawSatellites(const RECT &content, int ox, int oy);
    void DrawChart(const RECT &content, int ox, int oy);

    std::uint8_t m_track_up;
    std::uint8_t m_flags;
    utl_time m_time = kNow;
    utl_pos_sc m_pos{};
    std::uint32_t m_ring, m_compass, m_label, m_weak, m_grid;
};
