// The found-item cells of the text list: the distance from the find screens' reference position
// to a found item, and the direction to it, as a compass heading text while the receiver stands
// still and as an arrow relative to the direction of travel while it moves.
#pragma once

#include "CDP/CDP_Field.h"
#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_TextField.h"
#include "UTL/utl.h"

#include <cstdint>
#include <string>

// The reference position of the find screens for a find-near mode, as the found-item cells use
// it: when the last find category is 3, 4 or 5 the reference of mode 2, else that of the
// current mode.
void cdp_found_item_reference(utl_pos_sc *out);

// A distance to a point in the distance unit, at most one decimal; 9.9e24 and above is missing.
class cdp_distance_field : public CDP_Field {
public:
    cdp_distance_field(std::uint32_t style, std::uint16_t colour_word);
    void SetValue(float value);
    const char *GetValueText() override;

    float value = 9.9e24f;

private:
    std::string m_text;
};

class CDP_DistanceItemField : public cdp_distance_field {
public:
    CDP_DistanceItemField(const utl_pos_sc *item, std::uint32_t style, std::uint16_t colour_word);

    // Recomputes the distance unless the reference moved less than about 100 m since the last
    // computation (a cleared reference-known flag always recomputes).
    void Update();
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    // The width of 9999 of the distance unit in use: the column's width.
    std::uint32_t GetWidestWidth();
    float GetValue() const { return value; }

    utl_pos_sc m_reference{};
    std::uint8_t m_reference_known = 0;
    utl_pos_sc m_item{};
};

// The arrow of the direction cell: an arrow turned by an angle from straight up.
class CDP_ItemArrowField : public CDP_GFXField {
public:
    explicit CDP_ItemArrowField(std::uint16_t colour_word);
    void SetValue(float radians);
    float GetValue() const { return m_angle; }
    void DrawContent(const RECT *area) override;

private:
    float m_angle = 0;
};

class CDP_DirectionItemField : public CDP_FieldGroup {
public:
    CDP_DirectionItemField(const utl_pos_sc *item, std::uint32_t style, std::uint16_t colour_word);

    std::uint32_t GetPreferredWidth();
    void Update();
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    void SetColors(std::uint16_t word) override;
    void SetColorPair(std::uint32_t background, std::uint32_t foreground) override;
    void Show() override;
    void OnResize() override;
    void DrawBackground(const RECT *area) override;

    // Whether the arrow (moving) or the heading text shows.
    bool ShowsArrow() const { return !m_arrow.IsHidden(); }
    CDP_TextField &HeadingText() { return m_text; }
    CDP_ItemArrowField &Arrow() { return m_arrow; }

    utl_pos_sc m_item{};
    std::uint32_t m_slow_fixes = 30;

private:
    void Attach();
    void PlaceMembers();

    std::uint8_t m_attached = 0;
    CDP_TextField m_text;
    CDP_ItemArrowField m_arrow;
};
