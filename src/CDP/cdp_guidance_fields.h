// The small fields that the guidance fields (maneuver rows, turn pop-up) put together: a
// distance (cdp_distance_field, with the found-item cells), a time (elapsed or of the day), an
// instruction for a route entry and a turn or pointer arrow.
#pragma once

#include "CDP/CDP_FoundItemCells.h"
#include "CDP/CDP_TextField.h"
#include "UTL/utl.h"

#include <cstdint>
#include <string>

// An elapsed time (h:mm:ss) or a time of day (hh:mm); 0x7FFFFFFF is none.
class cdp_time_field : public CDP_Field {
public:
    cdp_time_field(bool elapsed, std::uint32_t style, std::uint16_t colour_word);
    void SetTime(utl_time t);
    const char *GetValueText() override;

    bool elapsed;
    utl_time time = 0x7FFFFFFF;

private:
    std::string m_text;
};

// The instruction of a route entry (65535 or 1501 none).
class cdp_instruction_field : public CDP_TextField {
public:
    cdp_instruction_field(std::uint32_t style, std::uint16_t colour_word);
    void SetManeuver(std::uint16_t entry);

    std::uint16_t entry = 65535;
};

// The turn or pointer arrow: mode 1 points, mode 6 turns; a missing value draws nothing.
class cdp_arrow_field : public CDP_ItemArrowField {
public:
    explicit cdp_arrow_field(std::uint16_t colour_word);
    void SetMode(std::uint8_t m);
    void DrawContent(const RECT *area) override;

    std::uint8_t mode = 6;
};
