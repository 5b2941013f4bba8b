// The data-field setup: what the setup panel of the map's data-field strip edits. The rows of a
// layout as the choices of the row lists ("2 Medium"), the translucency slider as the strip's
// colour word and blend level, and the kinds of a strip taken back into a layout (cells set to
// "None" leave a saved row). User-interface thread only.
#pragma once

#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_Settings.h"

#include "mfc/afxcmn.h"
#include "mfc/afxwin.h"

#include <cstdint>
#include <memory>

class CDP_MapField;

// The twelve row choices: 0 no row, 1-3 large, 4-7 medium, 8-11 small.
inline constexpr std::uint8_t CDP_DF_ROW_CHOICES = 12;
// The text ids of the choices, in list order.
extern const std::uint16_t cdp_df_row_choice_text[CDP_DF_ROW_CHOICES];
// The choice of a row (a size outside 0..2 is a fatal assertion).
std::uint8_t cdp_df_row_choice(const CDP_DataFieldRow &row);
// The count and size of a choice.
void cdp_df_choice_row(std::uint8_t choice, CDP_DataFieldRow *row);

// The slider's positions 1..64: white text on a black band on the left, black on white on the
// right, the middle nearly transparent.
inline constexpr int CDP_DF_SLIDER_MIN = 1;
inline constexpr int CDP_DF_SLIDER_MAX = 64;
void cdp_df_slider_colors(int position, std::uint16_t *colour_word, std::uint8_t *blend);
int cdp_df_slider_position(std::uint16_t colour_word, std::uint8_t blend);

// The kinds the strip's menu offers on the Mapping (22) and Routing (31) pages.
extern const std::uint8_t cdp_df_mapping_kinds[22];
extern const std::uint8_t cdp_df_routing_kinds[31];

// The j-th row of the working layout that has cells takes the kinds of the strip's j-th row;
// with compact its "None" cells go (kinds moved to the front, the count lowered).
void cdp_df_take_kinds(CDP_DataFieldLayout *working, const CDP_DataFieldLayout &strip,
                       bool compact);
// Non-zero kinds to the front in their order; the count lowered to their number.
void cdp_df_compact_row(CDP_DataFieldRow *row);

// The setup panel over the bottom of the map: the Colors page (the translucency slider) and the
// Mapping and Routing pages (the rows of the layouts used without and with a route). What the
// user changes is saved as it goes and when the panel closes.
inline constexpr std::uint8_t CDP_DF_PAGE_COLORS = 0;
inline constexpr std::uint8_t CDP_DF_PAGE_MAPPING = 1;
inline constexpr std::uint8_t CDP_DF_PAGE_ROUTING = 2;
inline constexpr std::uint8_t CDP_DF_PAGE_NONE = 3;
inline constexpr UINT CDP_DF_SETUP_ID = 177;
inline constexpr int CDP_DF_SETUP_HEIGHT = 150;

class CDP_DataFieldSetupPanel : public CDP_FieldGroup {
public:
    explicit CDP_DataFieldSetupPanel(CDP_MapField *map_field);
    ~CDP_DataFieldSetupPanel() override;

    void SwitchPage(std::uint8_t page);
    std::uint8_t Page() const { return m_page; }
    const CDP_DataFieldLayout &Working() const { return m_working; }

    // What the controls do (also reached from their messages).
    void SliderMoved(int position);
    void RowChosen(int row, std::uint8_t choice);
    void LabelsClicked(int row, bool on);
    void Default();
    void Done();

    int SliderPosition() const;
    int RowChoice(int row) const;

    void OnPenDown(std::int32_t x, std::int32_t y) override;
    void DrawBackground(const RECT *area) override;

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    void TearDown();
    void BuildPage();
    void TakeKinds(bool compact);
    std::uint8_t Mode() const;

    std::unique_ptr<CButton> m_done, m_default;
    std::unique_ptr<CSliderCtrl> m_slider;
    std::unique_ptr<CStatic> m_left, m_right, m_hint;
    std::unique_ptr<CStatic> m_row_labels[3];
    std::unique_ptr<CComboBox> m_rows[3];
    std::unique_ptr<CButton> m_labels[3];
    CDP_DataFieldLayout m_working{};
    std::uint8_t m_page = CDP_DF_PAGE_NONE;
    CDP_MapField *m_map_field;
};
