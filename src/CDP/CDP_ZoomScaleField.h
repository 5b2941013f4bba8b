// The zoom-scale pop-up: the list of map scales shown over a map field's scale indicator. It
// frames the current level, scrolls with two arrow buttons that repeat while held, sets the
// tapped level on the map field and asks its host to close it (UI event 27) after a choice, a tap
// outside it, or 10 seconds without input.
#pragma once

#include "CDP/CDP_GFXField.h"
#include "CDP/cdp_zoom_scale.h"

#include <cstdint>

class CDP_MapField;

// The window name of the pop-up.
inline constexpr const char16_t *CDP_ZOOM_SCALE_NAME = u"ZOOM_SCALE_CHILD_FIELD";

class CDP_ZoomScaleField : public CDP_GFXField {
public:
    explicit CDP_ZoomScaleField(CDP_MapField *map_field);
    ~CDP_ZoomScaleField() override;

    // The size the pop-up needs for the available height and the indicator's width; also lays
    // the pop-up out for that height.
    SIZE GetPreferredSize(std::int32_t height, std::int32_t width);

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    void DrawContent(const RECT *area) override;
    void OnPenDown(std::int32_t x, std::int32_t y) override;
    void OnTap(std::int32_t x, std::int32_t y) override;
    using CWnd::OnTimer; // the class library's handler stays in reach
    void OnTimer(std::uint32_t id) override;
    void OnResize() override;

    int Rows() const { return m_layout.rows; }
    // The levels the last drawing showed, the largest scale first.
    int FirstLevel() const { return m_first; }
    int LastLevel() const { return m_last_level; }
    int ScrollOffset() const { return m_offset; }
    // The level of the item at a client point, 0 when none.
    std::uint8_t LevelAt(POINT p) const;

protected:
    void OnMouseMove(UINT flags, CPoint p) override;

private:
    void ReadColours();
    void RestartIdleTimer();
    void StopRepeat();
    void StartRepeat();
    void Scroll(POINT p);
    void Close();
    void DrawArrow(const RECT &r, unsigned bitmap, bool pressed);

    POINT m_last{};
    std::uint8_t m_pen_down = 0;
    std::uint8_t m_captured = 0;
    std::uint8_t m_idle_running = 0;
    std::uint8_t m_repeat_running = 0;
    std::uint16_t m_background = 14;
    std::uint16_t m_text = 1;
    CDP_MapField *m_map_field;
    int m_label_width = 0;
    int m_font_height = 0;
    cdp_zoom_layout m_layout{};
    struct Item {
        RECT r;
        std::uint8_t level;
    };
    Item m_items[CDP_ZOOM_LAST - CDP_ZOOM_FIRST + 1]{};
    int m_item_count = 0;
    int m_offset = 0;
    int m_first = 0;
    int m_last_level = 0;
    int m_client_w = 0, m_client_h = 0;
    const char *m_labels[CDP_ZOOM_LAST - CDP_ZOOM_FIRST + 1]{};
};

// Timers of the pop-up.
inline constexpr std::uint32_t CDP_ZOOM_REPEAT_TIMER = 17;
inline constexpr std::uint32_t CDP_ZOOM_IDLE_TIMER = 18;
