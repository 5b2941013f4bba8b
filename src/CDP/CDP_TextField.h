// Text, hyperlink and button fields: a text of one or more lines (cut, wrapped with two balanced
// lines, a searched word highlighted), a line whose links post their commands, and a push
// button that posts its command when released over it.
#pragma once

#include "CDP/CDP_Field.h"
#include "CDP/cdp_text_lines.h"

#include <cstdint>
#include <string>
#include <vector>

// A class-library string as a new 8-bit text in the current code page.
std::string cdp_cstring_to_ansi(const CString &text);

class CDP_TextField : public CDP_Field {
public:
    CDP_TextField(const char *text, std::uint32_t style, std::uint16_t colour_word,
                  bool with_copy_menu);
    CDP_TextField(const CString &text, std::uint32_t style, std::uint16_t colour_word,
                  bool with_copy_menu);

    // Stores the text cut before its max_lines-th LF; a null text is a fatal assertion.
    void SetText(const char *text, std::uint32_t max_lines, bool redraw);
    // Wraps the text into `width` pixels of a field (less the insets) and redraws.
    void SetWrappedText(const char *text, std::int32_t width, std::uint32_t max_lines);
    // Every occurrence of the word (matched against the line in upper case) is drawn in the
    // colour at the next pass.
    void SetHighlight(const CString &word, std::uint32_t rgb);
    const std::string &Text() const { return m_text; }

    void GetText(CString *text) override;
    void DrawTextLine(const char *text, std::uint32_t style, std::int32_t left, std::int32_t top,
                      std::int32_t right, std::int32_t bottom) override;
    const char *GetValueText() override { return m_has_text ? m_text.c_str() : nullptr; }

protected:
    std::uint32_t m_highlight_rgb = 0;
    CString m_highlight;
    std::uint32_t m_max_lines = 1;
    std::uint32_t m_initial_style;
    std::string m_text;
    bool m_has_text = false;
};

class CDP_HyperlinkField : public CDP_Field {
public:
    CDP_HyperlinkField(const char *text, std::uint32_t style, std::uint16_t colour_word,
                       std::uint16_t link_colour_word);
    CDP_HyperlinkField(const CString &text, std::uint32_t style, std::uint16_t colour_word,
                       std::uint16_t link_colour_word);

    void SetText(const char *text);
    void SetLinkColors(std::uint16_t word);
    // A new style lays the line out again (its alignment and font move the boxes).
    void SetStyle(std::uint32_t style) override;

    void DrawContent(const RECT *area) override;
    void OnPenDown(std::int32_t x, std::int32_t y) override;
    void OnResize() override;
    void OnTap(std::int32_t x, std::int32_t y) override;
    const char *GetValueText() override { return m_display.c_str(); }

    struct Segment {
        std::string text;
        std::uint32_t length;
        RECT box; // client coordinates, before the alignment shift
        std::uint32_t command;
    };
    const std::vector<Segment> &Segments() const { return m_segments; }

protected:
    void Parse();
    void Layout();
    // The segment under a client point, or -1.
    int HitTest(std::int32_t x, std::int32_t y) const;

    std::string m_source;
    std::string m_display;
    std::vector<Segment> m_segments;
    std::uint8_t m_laid_out = 0;
    std::int32_t m_shift = 0;
    std::uint16_t m_link_colors;
    std::int32_t m_pressed = -1;
};

class CDP_ButtonField : public CDP_Field {
public:
    CDP_ButtonField(const char *label, std::uint32_t style, std::uint16_t colour_word);

    void SetText(const char *label);
    const char *GetValueText() override { return m_label.c_str(); }
    bool IsPressed() const { return m_pressed != 0; }

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

    std::uint8_t m_pressed = 0;
    std::uint8_t m_tracking = 0;
    std::string m_label;
};
