// The cells that only the text list builds: a check box, and (in CDP_FoundItemCells.h) the
// distance and direction to a found item. Cells are contained fields: the list places and draws
// them.
#pragma once

#include "CDP/CDP_GFXField.h"

#include <cstdint>

// Posted to the parent by a check cell with a window of its own when it toggles: wParam its
// window, lParam 0.
inline constexpr UINT CDP_WM_CHECK_TOGGLED = WM_APP + 22;

class CDP_CheckItemField : public CDP_GFXField {
public:
    CDP_CheckItemField(std::uint16_t colour_word, bool ticked);

    bool IsChecked() const { return m_ticked != 0; }
    void SetChecked(bool ticked);

    void DrawContent(const RECT *area) override;
    void OnPenDown(std::int32_t x, std::int32_t y) override;

private:
    std::uint8_t m_ticked;
};
