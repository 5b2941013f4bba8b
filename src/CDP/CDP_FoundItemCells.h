// The found-item cells of the text list: the distance from the find screens' reference position
// to a found item, and the direction to it, as a compass heading text while the receiver stands
// still and as an arrow relative to the direction of travel while it moves.
#pragma once

#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_NaviField.h"
#include "CDP/CDP_TextField.h"
#include "CDP/CDP_ValueField.h"
#include "UTL/utl.h"

#include <cstdint>

// The reference position of the find screens for a find-near mode, as the found-item cells use
// it: when the last find category is 3, 4 or 5 the reference of mode 2, else that of the
// current mode.
void cdp_found_item_reference(utl_pos_sc *out);

class CDP_DistanceItemField : public CDP_ValueField {
public:
    CDP_DistanceItemField(const utl_pos_sc *item, std::uint32_t style, std::uint16_t colour_word);

    // Recomputes the distance unless the reference moved less than about 100 m since the last
    // computation (a cleared reference-known flag always recomputes).
    void Update();
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    // The width of 9999 of the distance unit in use: the column's width.
    std::uint32_t GetWidestWidth();

    utl_pos_sc m_reference{};
    std::uint8_t m_reference_known = 0;
    utl_pos_sc m_item{};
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
    CDP_NaviField &Arrow() { return m_arrow; }

    utl_pos_sc m_item{};
    std::uint32_t m_slow_fixes = 30;

private:
    void Attach();
    void PlaceMembers();

    std::uint8_t m_attached = 0;
    CDP_TextField m_text;
    CDP_NaviField m_arrow;
};
