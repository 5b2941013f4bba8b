// The section label: a plain window that shows its window text as a bold heading with a line
// under it, grouping the controls of setup pages.
#pragma once

#include "mfc/afxwin.h"

#include <cstdint>

inline constexpr const char16_t *CDP_SECTION_LABEL_CLASS = u"CDP_FIELD_SECTION_LABEL_WND";

class CDP_SectionLabel : public CWnd {
public:
    // Colours as 0x00BBGGRR.
    CDP_SectionLabel(std::uint32_t text_colour, std::uint32_t line_colour,
                     std::uint32_t background_colour);

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    void Paint();

    std::uint32_t m_text, m_line, m_background;
};
