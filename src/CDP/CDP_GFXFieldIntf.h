// The drawing interface of a field: colours, rectangle, visibility, container, timers and the
// drawing entry points. Every field is also an event observer, so it receives the user-interface
// events. User-interface thread only.
#pragma once

#include "CDP/CDP_EventSubject.h"
#include "gwe/gdi.h"

#include <cstdint>

class CDP_FieldGroup;
class CMenu;
struct gfx_buf;
struct gfx_ctx;

// Border style byte: bits 0-1 the line kind, then one bit per side. Each side with a line moves
// the content 3 pixels inwards.
inline constexpr std::uint8_t CDP_BORDER_KIND = 0x03;
inline constexpr std::uint8_t CDP_BORDER_3D = 0x01;     // light right and bottom, dark left and top
inline constexpr std::uint8_t CDP_BORDER_DOTTED = 0x03; // 0 and 2 are solid dark lines
inline constexpr std::uint8_t CDP_BORDER_LEFT = 0x04;
inline constexpr std::uint8_t CDP_BORDER_RIGHT = 0x08;
inline constexpr std::uint8_t CDP_BORDER_TOP = 0x10;
inline constexpr std::uint8_t CDP_BORDER_BOTTOM = 0x20;
inline constexpr std::uint8_t CDP_BORDER_ALL = 0x3C;
inline constexpr int CDP_BORDER_INSET = 3;

// A colour word: low byte the foreground palette index, high byte the background; 255 is none.
inline constexpr std::uint8_t CDP_NO_COLOR = 255;
inline constexpr std::uint16_t cdp_color_word(std::uint8_t foreground, std::uint8_t background) {
    return static_cast<std::uint16_t>(foreground | background << 8);
}

class CDP_GFXFieldIntf : public CDP_EventObserver {
public:
    CDP_GFXFieldIntf() = default;
    ~CDP_GFXFieldIntf() override = default;

    void Notify(CDP_EventCode code, std::uintptr_t arg) override;
    // Exchanges the two colours (a "none" moves with its colour).
    virtual void SwapColors();
    // By palette index (the colour word).
    virtual void SetColors(std::uint16_t word);
    // By 0x00BBGGRR value (top byte 0xFF = none); the word gets the nearest palette indexes.
    virtual void SetColorPair(std::uint32_t background, std::uint32_t foreground);
    virtual void GetClientRect(RECT *r) const = 0;
    // A windowed field's screen rectangle; a contained field's rectangle in its container.
    virtual void GetWindowRect(RECT *r) const = 0;
    virtual void Hide() = 0;
    virtual bool IsHidden() const = 0;
    // True with a container or a window.
    virtual bool IsRealized() const = 0;
    virtual void SetRect(const RECT *r) = 0;
    virtual void Redraw() = 0;
    virtual void Show() = 0;
    virtual void SetContainer(CDP_FieldGroup *group);
    // Draws the content into m_ctx; `area` is the field's rectangle on the drawing surface.
    virtual void DrawContent(const RECT *area);
    virtual void OnPenDown(std::int32_t x, std::int32_t y);
    virtual void OnResize();
    virtual void OnTimer(std::uint32_t id);
    virtual void Draw() = 0;
    virtual void SetTimer(std::uint32_t id, std::uint32_t ms) = 0;

    CDP_FieldGroup *GetContainer() const { return m_container; }
    std::uint16_t GetColorWord() const { return m_colors; }
    std::uint32_t GetForeground() const { return m_fg; }
    std::uint32_t GetBackground() const { return m_bg; }
    std::uint8_t GetBorderStyle() const { return m_border; }
    // Horizontal and vertical insets: margins plus 3 per side with a line.
    std::int32_t GetBorderSize() const;
    std::int32_t GetVertBorderSize() const;
    // The content box of an area: shrunk by the margins and the lines.
    RECT ContentBox(const RECT &area) const;

    CDP_FieldGroup *m_container = nullptr;
    std::int32_t m_margin_bottom = 0, m_margin_left = 0, m_margin_right = 0, m_margin_top = 0;
    gfx_buf *m_surface = nullptr; // the surface of the current pass; none inside a container
    gfx_ctx *m_ctx = nullptr;     // valid during a drawing pass
    std::uint8_t m_border = 0;
    std::uint16_t m_colors = 0xFFFF;
    std::uint32_t m_fg = 0xFF000000u;
    std::uint32_t m_bg = 0xFF000000u;
    // Copied under the content on every draw, from (m_bg_x, m_bg_y) on.
    const gfx_buf *m_bg_surface = nullptr;
    std::int16_t m_bg_x = 0, m_bg_y = 0;
    std::uint8_t m_depth = 8; // bits per pixel of a windowed field's off-screen surface
    std::uint8_t m_erase = 1; // fill with the background colour before drawing
    CMenu *m_menu = nullptr;  // the tap-and-hold menu, owned
    std::uint8_t m_hidden = 0;
};
