// The navigation arrow field: a vector arrow inside a square. Mode 1 points in a direction
// relative to the vehicle's heading, mode 7 towards a found place, mode 6 draws the shape of the
// next turn (a stem up from the bottom edge and an arrow leaving its top at the turn angle). The
// figure is built from layer descriptors in percent of the half size and turned with Q15 sine
// and cosine, so all geometry is integer. User-interface thread only.
#pragma once

#include "CDP/CDP_GFXField.h"
#include "GFX/gfx.h"

#include <array>
#include <cstdint>
#include <vector>

inline constexpr std::uint8_t CDP_NAVI_POINTER = 1;
inline constexpr std::uint8_t CDP_NAVI_TURN = 6;
inline constexpr std::uint8_t CDP_NAVI_FOUND = 7;
inline constexpr std::uint8_t CDP_NAVI_NO_MODE = 255;

// One arrow layer in pixels.
struct cdp_navi_layer {
    std::uint8_t circle;            // a round joint is drawn at the joint point
    std::uint32_t fill, head, tail; // 0x00BBGGRR
    std::int32_t y0, y1;
    std::int16_t a1, a2, w, a3, b8, b9, w2, b10;
    std::int16_t angle;  // 65536 a full turn, 0 up, clockwise
    std::int16_t offset; // percent of the size
};

// The figure of one drawing: the layers' 13-point closed polygons and their joint points.
struct cdp_navi_figure {
    std::uint16_t flags = 0; // 0x0001 background, 0x0010 layers, 0x2000 centred, 0x4000 stem down
    std::vector<cdp_navi_layer> layers;
    std::vector<std::array<gfx_point, 13>> polygons;
    std::vector<gfx_point> joints;
};

class CDP_NaviField : public CDP_GFXField {
public:
    // fixed_mode 255: the mode is given later by SetMode. margin: pixels off the half size.
    CDP_NaviField(std::uint8_t fixed_mode, std::uint16_t colour_word, std::uint32_t margin);

    void SetMode(std::uint8_t mode);
    // Radians; 9.9e24 and above is no value (only the background is drawn).
    void SetValue(float radians);
    std::uint8_t GetMode() const { return m_mode; }
    float GetValue() const { return m_value; }

    void DrawContent(const RECT *area) override;

    // The half size of the drawing square for a rectangle (0 or less: nothing but background).
    static int HalfSize(const RECT &r, std::uint32_t margin);
    // The figure of a mode and value around (cx, cy) with half size `size`, colours given.
    static cdp_navi_figure Figure(std::uint8_t mode, float value, int size, int cx, int cy,
                                  std::uint32_t background, std::uint32_t foreground);
    // The stem's lean in percent of the size for a turn angle (mode 6).
    static int Lean(float radians);

private:
    void DrawFigure(const cdp_navi_figure &figure, int size, int cx, int cy);

    std::uint8_t m_fixed_mode;
    std::uint8_t m_mode;
    float m_value = 0.0f;
    std::uint32_t m_margin;
};
