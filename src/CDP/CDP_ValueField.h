// Small fields that each show one measured or computed thing and keep it up to date: a number
// with its unit, a date or time (a clock in the odd formats), a position on two lines, and the
// receiver's state in a state colour. User-interface thread only.
#pragma once

#include "CDP/CDP_TextField.h"
#include "CDP/cdp_cnvt.h"
#include "UTL/utl.h"

#include <cstdint>
#include <string>

class CDP_ValueField : public CDP_Field {
public:
    CDP_ValueField(float value, std::uint16_t kind, std::uint32_t style, std::uint16_t colour_word,
                   std::uint32_t max_decimals);

    void SetValue(float value);
    float GetValue() const { return m_value; }
    void Redraw() override;
    void GetText(CString *text) override;
    const char *GetValueText() override { return m_text.c_str(); }

private:
    void Format();

    std::uint32_t m_max_decimals;
    float m_value;
    std::uint16_t m_kind;
    std::string m_text;
};

inline constexpr std::uint32_t CDP_TIME_TIMER = 16;

class CDP_TimeField : public CDP_Field {
public:
    // An even format shows the set time, the odd one after it the current time (a clock).
    CDP_TimeField(utl_time time, std::uint8_t format, std::uint32_t style,
                  std::uint16_t colour_word);

    // 0xFFFFFFFF (-1) is missing.
    void SetTime(utl_time time);
    std::uint8_t GetFormat() const { return m_format; }
    // Rebuilds the text from the current time (a clock unless forced) or the set time; true when
    // the shown time changed.
    bool UpdateText(bool force);

    using CWnd::OnTimer; // the class library's handler stays in reach
    void OnTimer(std::uint32_t id) override;
    void DrawContent(const RECT *area) override;
    const char *GetValueText() override { return m_text; }
    std::uint32_t GetPreferredWidth() override;

private:
    bool IsClock() const { return (m_format & 1) != 0; }
    // Minutes and separator in the style, the seconds from `split` on one size smaller.
    void DrawSmallSeconds(const RECT *area, std::size_t split);

    utl_time m_shown = 0;
    std::uint32_t m_timer = 0;
    std::uint32_t m_period;
    utl_time m_set;
    std::uint8_t m_format;
    char m_text[64] = {};
};

class CDP_PositionField : public CDP_TextField {
public:
    CDP_PositionField(bool follow_pointer, std::uint32_t style, std::uint16_t colour_word,
                      std::uint8_t format_option, bool raw_fallback);

    bool GetPosition(utl_pos_sc *out);
    // A real position stops following the receiver; none with follow_gps resumes it.
    void SetPosition(const utl_pos_sc *pos, bool follow_gps);
    void Notify(CDP_EventCode code, std::uintptr_t arg) override;

private:
    void Build();

    std::uint8_t m_follow_pointer = 0;
    std::uint8_t m_follow_gps = 1;
    std::uint8_t m_raw_fallback;
    utl_pos_sc m_explicit{static_cast<std::int32_t>(0x80000000),
                          static_cast<std::int32_t>(0x80000000)};
};

// Text 357 ("Searching" a port) with the port's name.
std::string cdp_searching_text(std::uint8_t port);
// The text of a fix type from five text ids: 2-D, 3-D, 2-D and 3-D differential, any other.
std::string cdp_fix_text(std::uint16_t fix, const std::uint16_t texts[5]);

class CDP_GpsStatusField : public CDP_Field {
public:
    // With the two colour indexes of the word equal, the text takes the state colour.
    CDP_GpsStatusField(std::uint32_t style, std::uint16_t colour_word);

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    void Redraw() override;
    const char *GetValueText() override { return m_text.c_str(); }

    // The state's text and palette colour (5 green, 7 yellow) for a mode, status and fix type.
    static std::string StateText(std::uint8_t gps_mode, std::uint8_t link, std::uint16_t fix,
                                 std::uint8_t port, std::uint8_t *colour);

private:
    void Update();

    std::string m_text;
    std::uint8_t m_state_colour;
    std::uint8_t m_mode = 0;
    std::uint16_t m_fix = 0;
    std::uint8_t m_link = 0;
};
