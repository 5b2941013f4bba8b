// The paragraph text field: a list of paragraphs shown as word-wrapped lines, each paragraph
// right-aligned, centred, left-aligned or as fixed-pitch table lines, with scroll bars when the
// lines do not fit and a Copy menu. User-interface thread only.
#pragma once

#include "CDP/CDP_GFXField.h"
#include "CDP/CDP_ParagraphText.h"

#include <cstdint>

// Paragraph kinds (the paragraph's id).
inline constexpr std::uint16_t CDP_PARA_RIGHT = 1;
inline constexpr std::uint16_t CDP_PARA_CENTRED = 2;
inline constexpr std::uint16_t CDP_PARA_TABLE = 4; // not wrapped, a fixed character cell

class CDP_ParagraphTextField : public CDP_GFXField {
public:
    CDP_ParagraphTextField(std::uint32_t style, std::uint16_t colour_word);

    void SetParagraphs(const CDP_ParagraphText &list);
    void DrawContent(const RECT *area) override;
    void GetText(CString *text) override;

    // The display lines: each paragraph's lines of its kind, then an empty line.
    const CDP_ParagraphText &GetLines() const { return m_lines; }
    std::uint32_t GetWrapWidth() const { return m_wrap_width; }
    std::uint32_t GetTextWidth() const { return m_text_width; }

    // A paragraph text with its control bytes applied: hidden spans (0x01 up to the next 0x02,
    // which stays) removed, 0x03 a line break, CR and 0x04 removed; a 0x01 without a 0x02 after
    // it ends the text.
    static PLM_String ApplyControls(const char *text);

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    void Wrap(const CDP_ParagraphText &list, int rewraps);
    void UpdateScroll(int rewraps);
    void Scroll(int bar, int code, int thumb);

    CDP_ParagraphText m_source;
    CDP_ParagraphText m_lines;
    std::uint32_t m_style;
    std::uint32_t m_wrap_width = 0;
    std::uint32_t m_text_width = 0;
    bool m_updating = false; // inside UpdateScroll: its own WM_SIZE only resizes
};
