// The value field base: a field that shows a text value, split into lines, fitted into the field,
// aligned and drawn in the font, colours and effects of one 32-bit style word (cdp_utl_text.h).
// Derived classes supply the value text.
#pragma once

#include "CDP/CDP_GFXField.h"

#include <cstdint>
#include <string>
#include <vector>

// Style bits of the fields beside those of the text functions.
inline constexpr std::uint32_t CDP_STYLE_RIGHT = 0x0020;
inline constexpr std::uint32_t CDP_STYLE_VALIGN = 0x0180;
inline constexpr std::uint32_t CDP_STYLE_TOP = 0x0080;
inline constexpr std::uint32_t CDP_STYLE_BOTTOM = 0x0100;
inline constexpr std::uint32_t CDP_STYLE_MULTILINE = 0x0200;

// The lines of a value text.
class CDP_TextLines {
public:
    void Add(const std::string &line) { m_lines.push_back(line); }
    void Assign(const CDP_TextLines &other) {
        if (&other != this)
            m_lines = other.m_lines;
    }
    void RemoveAll() { m_lines.clear(); }
    std::size_t GetCount() const { return m_lines.size(); }
    const std::string &operator[](std::size_t i) const { return m_lines[i]; }

private:
    std::vector<std::string> m_lines;
};

class CDP_Field : public CDP_GFXField {
public:
    CDP_Field(std::uint32_t style, std::uint16_t colour_word, bool with_copy_menu);

    // Draws one line into the box in the field's colours (and outline colour).
    virtual void DrawTextLine(const char *text, std::uint32_t style, std::int32_t left,
                              std::int32_t top, std::int32_t right, std::int32_t bottom);
    // Lines separated by CR, LF or CR LF; may be null.
    virtual const char *GetValueText() = 0;
    virtual std::uint32_t GetStyle() { return m_style; }
    // One line of the style's font plus the vertical inset.
    virtual std::uint32_t GetPreferredHeight();
    // The widest line (the first only without the multi-line bit) plus the horizontal inset.
    virtual std::uint32_t GetPreferredWidth();
    virtual void SetOutlineColor(std::uint32_t rgb);
    virtual void SetStyle(std::uint32_t style);

    void DrawContent(const RECT *area) override;
    // The value text split into lines (a break at the end adds no empty line).
    void GetTextLines(CDP_TextLines *lines);
    static void SplitLines(const char *text, CDP_TextLines *lines);

    std::uint32_t m_style;
    std::uint8_t m_variant = 1; // 1 the font of the text code page, 0 the neutral one
    std::uint32_t m_outline = 0;
};
