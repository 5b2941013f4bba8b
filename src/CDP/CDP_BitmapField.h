// Picture fields: one symbol bitmap of the current bitmap set centred in the field, and the moon
// with its unlit part shaded for the moon phase of a time.
#pragma once

#include "CDP/CDP_GFXField.h"
#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <cstdint>

// The symbol number that shows nothing.
inline constexpr std::uint16_t CDP_NO_SYMBOL = 133;

class CDP_BitmapField : public CDP_GFXField {
public:
    CDP_BitmapField(std::uint16_t colour_word, std::uint16_t symbol);

    std::uint16_t GetSymbol() const { return m_symbol; }
    // A null key, or one whose first word is 0, clears the object key; redraws on a change.
    void SetBitmap(std::uint16_t symbol, const mdb_obj_key *key);
    const mdb_obj_key &GetKey() const { return m_key; }

    void DrawContent(const RECT *area) override;

private:
    std::uint16_t m_symbol;
    mdb_obj_key m_key{};
};

class CDP_MoonPhaseField : public CDP_GFXField {
public:
    // The time that follows the clock.
    static constexpr utl_time kNow = 0x7FFFFFFF;
    // The field's timer: the moon follows the clock once a second.
    static constexpr std::uint32_t kTimerId = 15;

    explicit CDP_MoonPhaseField(std::uint16_t colour_word);

    void SetTime(utl_time t);
    void DrawContent(const RECT *area) override;
    using CWnd::OnTimer; // the class library's handler stays in reach
    void OnTimer(std::uint32_t id) override;
    void OnResize() override;

private:
    utl_time m_time = kNow;
    std::uint32_t m_timer = 0;
};
