// The data-field setup: row choices, the translucency slider and the kinds taken back from the
// strip.

#include "CDP/CDP_DataFieldSetup.h"

#include "CDP/CDP_MapDataFields.h"
#include "CDP/CDP_MapField.h"
#include "CDP/cdp_utl_text.h"
#include "GFX/gfx.h"
#include "MPM/mpm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "commctrl/commctrl.h"

#include <cstdio>

#include <algorithm>

namespace {

// Turns what the user picks in the setup panel into data-field layouts and strip colours, and
// back. The free functions convert between list choice and row, slider position and colours, and
// strip kinds and layout rows; the panel's handlers call them. m_working is the layout being
// edited: a row or label change first takes the strip's current kinds into it, then builds the
// strip from it, and TearDown saves it when the page is left. SwitchPage tears down by the old
// m_page before setting the new one, so the layout is saved under the page it belongs to. Slider
// moves are saved at once.
constexpr const char *kDataFieldSetupFile = "CDP/CDP_DataFieldSetup.cpp";
constexpr std::uint16_t kLightOnDark = 0x010E;
constexpr std::uint16_t kDarkOnLight = 0x0E01;

} // namespace

// The list index serves as the choice number, so this order must keep step with cdp_df_row_choice
// and cdp_df_choice_row.
const std::uint16_t cdp_df_row_choice_text[CDP_DF_ROW_CHOICES] = {283, 1,  2,  3,  4,  5,
                                                                  8,   11, 12, 13, 14, 15};

// BuildPage passes the lengths 22 and 31 as literals, so a change to either table needs a change
// there too.
const std::uint8_t cdp_df_mapping_kinds[22] = {0, 29, 2, 3,  1,  18, 5,  6,  19, 4,  20,
                                               7, 8,  9, 21, 22, 23, 24, 25, 26, 27, 28};
// After 0 and 29 come the eight kinds the Mapping table lacks, then 29 again and the same run of
// twenty that ends the Mapping table.
const std::uint8_t cdp_df_routing_kinds[31] = {0, 29, 10, 11, 12, 16, 13, 14, 15, 17, 29,
                                               2, 3,  1,  18, 5,  6,  19, 4,  20, 7,  8,
                                               9, 21, 22, 23, 24, 25, 26, 27, 28};

// Each size has its own band of choices, and the count is capped at the band's end so that it
// cannot run into the next one: size 2 with 4 cells gives 3, since 4 would mean one medium cell.
// Size 1 with 2 cells gives 5.
std::uint8_t cdp_df_row_choice(const CDP_DataFieldRow &row) {
    // Tested before the size, so an empty row never reaches the assertion, whatever its size
    // holds.
    if (row.count == 0)
        return 0;
    switch (row.size) {
    case 2:
        return std::min<std::uint8_t>(row.count, 3);
    case 1:
        return static_cast<std::uint8_t>(std::min<std::uint8_t>(row.count, 4) + 3);
    case 0:
        return static_cast<std::uint8_t>(std::min<std::uint8_t>(row.count, 4) + 7);
    default:
        tsk_assert_fail(kDataFieldSetupFile, __LINE__);
    }
}

// Inverse of cdp_df_row_choice: choice 6 gives 3 cells of size 1. Kinds and labels are left alone,
// and a choice of 0 or out of range keeps the old size as well.
void cdp_df_choice_row(std::uint8_t choice, CDP_DataFieldRow *row) {
    if (choice == 0 || choice >= CDP_DF_ROW_CHOICES) {
        row->count = 0;
    } else if (choice <= 3) {
        row->count = choice;
        row->size = 2;
    } else if (choice <= 7) {
        row->count = static_cast<std::uint8_t>(choice - 3);
        row->size = 1;
    } else {
        row->count = static_cast<std::uint8_t>(choice - 7);
        row->size = 0;
    }
}

// The blend climbs in steps of 8 from 0 at position 1 to 248 at 32, stays at 248 for 33 where the
// colours change over, and falls back to 0 at 64. It therefore fits the byte at every position.
void cdp_df_slider_colors(int position, std::uint16_t *colour_word, std::uint8_t *blend) {
    const int p = std::clamp(position, CDP_DF_SLIDER_MIN, CDP_DF_SLIDER_MAX);
    if (p <= 32) {
        *colour_word = kLightOnDark;
        *blend = static_cast<std::uint8_t>((p - 1) * 8);
    } else {
        *colour_word = kDarkOnLight;
        *blend = static_cast<std::uint8_t>(512 - 8 * p);
    }
}

// Undoes cdp_df_slider_colors: blend 248 gives 32 for light on dark and 33 otherwise. A blend
// between two steps is rounded down to a multiple of 8, and any other colour word counts as dark
// on light.
int cdp_df_slider_position(std::uint16_t colour_word, std::uint8_t blend) {
    if (colour_word == kLightOnDark)
        return std::clamp(blend / 8 + 1, CDP_DF_SLIDER_MIN, 32);
    return std::clamp(64 - blend / 8, 33, CDP_DF_SLIDER_MAX);
}

// All four slots are gathered, even those past the count, and the count is never raised. Kinds 5,
// 0, 7, 0 with count 3 become 5, 7, 0, 0 with count 2; kinds 5, 0, 7, 9 with count 2 become 5, 7,
// 9, 0 and the count stays 2, so 7 moves into view.
void cdp_df_compact_row(CDP_DataFieldRow *row) {
    std::uint8_t kinds[4] = {};
    std::uint8_t n = 0;
    for (std::uint8_t k : row->kind)
        if (k != 0)
            kinds[n++] = k;
    std::copy(kinds, kinds + 4, row->kind);
    if (n < row->count)
        row->count = n;
}

void cdp_df_take_kinds(CDP_DataFieldLayout *working, const CDP_DataFieldLayout &strip,
                       bool compact) {
    // j walks the strip's rows on its own, as empty rows may lie elsewhere there: with cells in
    // working rows 0 and 2 and strip rows 0 and 1, working row 2 takes its kinds from strip row 1.
    std::size_t j = 0;
    for (CDP_DataFieldRow &row : working->rows) {
        if (row.count == 0)
            continue;
        // The strip's rows in order, skipping none.
        while (j < 3 && strip.rows[j].count == 0)
            ++j;
        // Once the strip has no more rows, the remaining working rows keep the kinds they had.
        if (j >= 3)
            break;
        std::copy(strip.rows[j].kind, strip.rows[j].kind + 4, row.kind);
        ++j;
        if (compact)
            cdp_df_compact_row(&row);
    }
}

// ---------------------------------------------------------------------------------------------
// The panel

namespace {

// Row r uses kRowId + r for its list and kLabelsId + r for its check box; OnWndMsg subtracts the
// base to get the row back.
constexpr UINT kDefaultId = 4999, kSliderId = 178, kRowId = 5000, kLabelsId = 5050;
// OnPenDown finds the tab by these sizes, but DrawBackground writes the height as literal 20 and
// 21, so the two must change together.
constexpr int kTabWidth = 60, kTabHeight = 20;

CString text_of(std::uint16_t id) {
    return CString(txt_get(id));
}

} // namespace

CDP_DataFieldSetupPanel::CDP_DataFieldSetupPanel(CDP_MapField *map_field)
    : CDP_FieldGroup(0x0E01), m_map_field(map_field) {
    m_depth = 16;
    m_erase = 0;
}

CDP_DataFieldSetupPanel::~CDP_DataFieldSetupPanel() = default;

// Any colour mode above 1 counts as 0, so the slider's colours are loaded and saved under 0 or 1.
// View 0 is asked when there is no map field.
std::uint8_t CDP_DataFieldSetupPanel::Mode() const {
    std::uint8_t mode = 0;
    mpm_get(MPM_GET_COLOR_MODE, m_map_field ? m_map_field->GetViewIndex() : 0, &mode);
    return mode > 1 ? 0 : mode;
}

void CDP_DataFieldSetupPanel::TakeKinds(bool compact) {
    CDP_MapDataFields *strip = m_map_field ? m_map_field->DataFields() : nullptr;
    if (!strip)
        return;
    CDP_DataFieldLayout current{};
    strip->GetLayout(&current);
    cdp_df_take_kinds(&m_working, current, compact);
}

void CDP_DataFieldSetupPanel::TearDown() {
    if (m_page == CDP_DF_PAGE_COLORS) {
        m_slider.reset();
        m_left.reset();
        m_right.reset();
    } else if (m_page == CDP_DF_PAGE_MAPPING || m_page == CDP_DF_PAGE_ROUTING) {
        // The strip may hold kinds picked since the last edit, so they are fetched before the
        // save, and "None" cells are dropped at this point.
        TakeKinds(true);
        cdp_set_data_field_layout(m_page == CDP_DF_PAGE_MAPPING ? 0 : 1, &m_working);
        for (int r = 0; r < 3; ++r) {
            m_row_labels[r].reset();
            m_rows[r].reset();
            m_labels[r].reset();
        }
        m_hint.reset();
        m_default.reset();
    }
}

void CDP_DataFieldSetupPanel::SwitchPage(std::uint8_t page) {
    if (page > CDP_DF_PAGE_NONE)
        tsk_assert_fail(kDataFieldSetupFile, __LINE__);
    TearDown();
    m_page = page;
    BuildPage();
    if (m_hWnd)
        Invalidate(TRUE);
    Redraw();
}

// Needs the panel's window as parent for the controls, so before WM_CREATE it does nothing.
void CDP_DataFieldSetupPanel::BuildPage() {
    if (!m_hWnd || m_page == CDP_DF_PAGE_NONE)
        return;
    CRect client;
    CWnd::GetClientRect(&client);
    CRect done(client.right - 80, client.bottom - 30, client.right - 6, client.bottom - 6);
    // The page is laid out around the Done button, which outlives page changes; without it, the
    // rectangle WM_CREATE gives it is used.
    if (m_done && m_done->GetSafeHwnd()) {
        m_done->GetWindowRect(&done);
        ScreenToClient(&done);
    }
    CDP_MapDataFields *strip = m_map_field ? m_map_field->DataFields() : nullptr;
    if (m_page == CDP_DF_PAGE_COLORS) {
        const CRect bar(client.left + 6, done.top - 48, client.right - 6, done.top - 3);
        m_slider = std::make_unique<CSliderCtrl>();
        m_slider->Create(WS_CHILD | WS_VISIBLE | TBS_HORZ, bar, this, kSliderId);
        m_slider->SetRange(CDP_DF_SLIDER_MIN, CDP_DF_SLIDER_MAX);
        m_slider->SetPageSize(6);
        std::uint16_t word = 0;
        std::uint8_t blend = 0;
        cdp_get_data_field_colors(Mode(), &word, &blend);
        m_slider->SetPos(cdp_df_slider_position(word, blend));
        const int mid = (bar.left + bar.right) / 2;
        m_left = std::make_unique<CStatic>();
        m_left->Create(text_of(1390), WS_CHILD | WS_VISIBLE,
                       CRect(bar.left, bar.top - 16, mid, bar.top - 1), this);
        m_right = std::make_unique<CStatic>();
        m_right->Create(text_of(1501), WS_CHILD | WS_VISIBLE | SS_RIGHT,
                        CRect(mid, bar.top - 16, bar.right, bar.top - 1), this);
        if (m_map_field)
            m_map_field->SetSetupMode(nullptr, -1);
        return;
    }
    // Loaded afresh from the settings, so an edit survives a page change only because TearDown
    // saved it first.
    cdp_get_data_field_layout(m_page == CDP_DF_PAGE_MAPPING ? 0 : 1, &m_working);
    if (strip)
        strip->Build(&m_working, true);
    int y = client.top + 26;
    for (int r = 0; r < 3; ++r, y += 23) {
        char row_text[64];
        std::snprintf(row_text, sizeof row_text, "%s %d", txt_get(341), r + 1);
        m_row_labels[r] = std::make_unique<CStatic>();
        m_row_labels[r]->Create(CString(row_text), WS_CHILD | WS_VISIBLE,
                                CRect(client.left + 6, y, client.left + 56, y + 20), this);
        m_rows[r] = std::make_unique<CComboBox>();
        m_rows[r]->Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | WS_VSCROLL,
                          CRect(client.left + 59, y, client.left + 139, y + 20), this,
                          kRowId + static_cast<UINT>(r));
        // The list has no CBS_SORT, so the entries stay in table order and the selected index is
        // the choice.
        for (std::uint16_t id : cdp_df_row_choice_text)
            m_rows[r]->AddString(text_of(id));
        m_rows[r]->SetCurSel(cdp_df_row_choice(m_working.rows[r]));
        m_labels[r] = std::make_unique<CButton>();
        m_labels[r]->Create(text_of(374), WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX,
                            CRect(client.left + 142, y, client.left + 252, y + 20), this,
                            kLabelsId + static_cast<UINT>(r));
        // An empty row shows an unticked box even if its labels flag is set; the flag itself is
        // kept.
        m_labels[r]->SetCheck(m_working.rows[r].count != 0 && m_working.rows[r].labels ? 1 : 0);
    }
    // y has moved past the three rows by now: 26 + 3 * 23 = 95 below the top.
    m_hint = std::make_unique<CStatic>();
    m_hint->Create(text_of(401), WS_CHILD | WS_VISIBLE,
                   CRect(client.left + 6, y, done.left - 3, done.bottom), this);
    m_default = std::make_unique<CButton>();
    m_default->Create(text_of(123), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                      CRect(done.left, done.top - 3 - done.Height(), done.right, done.top - 3),
                      this, kDefaultId);
    if (m_map_field) {
        if (m_page == CDP_DF_PAGE_MAPPING)
            m_map_field->SetSetupMode(cdp_df_mapping_kinds, 22);
        else
            m_map_field->SetSetupMode(cdp_df_routing_kinds, 31);
    }
    cdp_set_data_fields_one_row(false);
}

// Returns 0 when there is no slider, a value outside its range of 1 to 64.
int CDP_DataFieldSetupPanel::SliderPosition() const {
    return m_slider ? m_slider->GetPos() : 0;
}

// The row must be 0 to 2, as it is not checked here; -1 means that the page has no row lists.
int CDP_DataFieldSetupPanel::RowChoice(int row) const {
    return m_rows[row] ? m_rows[row]->GetCurSel() : -1;
}

void CDP_DataFieldSetupPanel::SliderMoved(int position) {
    std::uint16_t word = 0;
    std::uint8_t blend = 0;
    cdp_df_slider_colors(position, &word, &blend);
    if (m_map_field)
        m_map_field->SetDataFieldColors(word, blend);
    cdp_set_data_field_colors(Mode(), word, blend);
}

void CDP_DataFieldSetupPanel::RowChosen(int row, std::uint8_t choice) {
    CDP_MapDataFields *strip = m_map_field ? m_map_field->DataFields() : nullptr;
    // Without this, building the strip from m_working would put back kinds the user has since
    // changed in it. "None" cells stay, so the other rows keep their gaps during editing.
    TakeKinds(false);
    const CDP_DataFieldRow previous = m_working.rows[row];
    // Compacted before the new count is set, because compacting lowers the count: done afterwards,
    // a row with one kind and choice 6 would end with 1 cell instead of 3. The copy in previous is
    // taken earlier still, so a refused choice brings back the gaps too.
    cdp_df_compact_row(&m_working.rows[row]);
    cdp_df_choice_row(choice, &m_working.rows[row]);
    // When Build returns false, both the row and its list return to the previous choice. Without a
    // strip the choice simply stands.
    if (strip && !strip->Build(&m_working, true)) {
        m_working.rows[row] = previous;
        if (m_rows[row])
            m_rows[row]->SetCurSel(cdp_df_row_choice(previous));
    }
}

void CDP_DataFieldSetupPanel::LabelsClicked(int row, bool on) {
    CDP_MapDataFields *strip = m_map_field ? m_map_field->DataFields() : nullptr;
    TakeKinds(false);
    const std::uint8_t previous = m_working.rows[row].labels;
    m_working.rows[row].labels = on ? 1 : 0;
    if (strip && !strip->Build(&m_working, true)) {
        m_working.rows[row].labels = previous;
        if (m_labels[row])
            m_labels[row]->SetCheck(previous ? 1 : 0);
    }
}

void CDP_DataFieldSetupPanel::Default() {
    if (m_page != CDP_DF_PAGE_MAPPING && m_page != CDP_DF_PAGE_ROUTING)
        return;
    cdp_data_field_default_layout(m_page == CDP_DF_PAGE_MAPPING ? 0 : 1, &m_working);
    // The strip has to show the defaults before SwitchPage runs, since TearDown takes the strip's
    // kinds back into m_working and would otherwise save the old ones.
    if (CDP_MapDataFields *strip = m_map_field ? m_map_field->DataFields() : nullptr)
        strip->Build(&m_working, true);
    // Switching to the same page saves the defaults and rebuilds the controls to show them.
    SwitchPage(m_page);
}

void CDP_DataFieldSetupPanel::Done() {
    if (m_map_field)
        m_map_field->SetSetupMode(nullptr, 0);
    // Going to no page saves the layout through TearDown and frees the page's controls before
    // their parent window is destroyed.
    SwitchPage(CDP_DF_PAGE_NONE);
    m_done.reset();
    if (m_hWnd)
        DestroyWindow();
    if (m_map_field) {
        m_map_field->Refresh(true, false);
        m_map_field->SetFocus();
    }
}

void CDP_DataFieldSetupPanel::OnPenDown(std::int32_t x, std::int32_t y) {
    if (y >= kTabHeight)
        return;
    // x = 130 gives page 2, and from x = 180 on there is no tab, hence the beep. A tap on the
    // current tab also saves and rebuilds its page.
    const int page = x / kTabWidth;
    if (page <= CDP_DF_PAGE_ROUTING)
        SwitchPage(static_cast<std::uint8_t>(page));
    else
        MessageBeep(MB_ICONEXCLAMATION);
}

void CDP_DataFieldSetupPanel::DrawBackground(const RECT *area) {
    gfx_ctx *ctx = m_ctx;
    if (!ctx || !area)
        return;
    const int x0 = area->left, y0 = area->top;
    // Both modes are put back at the end; the colours stay as last set.
    const std::uint16_t fill = ctx->fill_mode, pen = ctx->pen_mode;
    ctx->fill_mode = GFX_FILL_SOLID;
    ctx->pen_mode = GFX_PEN_SOLID;
    gfx_set_bg_color(ctx, 14, 14);
    gfx_erase_rect(ctx, x0, y0 + 21, area->right - x0, area->bottom - y0 - 21);
    static constexpr std::uint16_t kTabText[3] = {99, 252, 340};
    const std::uint32_t style = 3;
    for (int t = 0; t < 3; ++t) {
        const int x = x0 + kTabWidth * t;
        // The current tab has the page's colour 14 and gets no line at y0 + 20, so it joins the
        // page below. With CDP_DF_PAGE_NONE no tab matches.
        const std::uint16_t colour = t == m_page ? 14 : 15;
        gfx_set_bg_color(ctx, colour, colour);
        gfx_set_fg_color(ctx, 1, 1);
        gfx_fill_rrect(ctx, x, y0, kTabWidth, 26, 6);
        gfx_draw_rrect(ctx, x, y0, kTabWidth, 26, 6, 0);
        if (t != m_page) {
            gfx_move_to(ctx, x, y0 + 20);
            gfx_line_to(ctx, x + kTabWidth - 1, y0 + 20, GFX_LINE_END);
        }
        const int h = cdp_font_line_height(style, 1);
        gfx_set_fg_color(ctx, colour, 1);
        gfx_set_bg_color(ctx, colour, colour);
        cdp_draw_text(ctx, txt_get(kTabText[t]), style | CDP_STYLE_CENTRE, 1,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y0 + (20 - h) / 2),
                      kTabWidth, static_cast<std::int16_t>(h));
    }
    gfx_set_fg_color(ctx, 1, 1);
    gfx_move_to(ctx, x0 + 3 * kTabWidth, y0 + 20);
    gfx_line_to(ctx, area->right - 1, y0 + 20, GFX_LINE_END);
    ctx->fill_mode = fill;
    ctx->pen_mode = pen;
}

BOOL CDP_DataFieldSetupPanel::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    switch (msg) {
    case WM_CREATE: {
        const BOOL base = CDP_FieldGroup::OnWndMsg(msg, w, l, result);
        CRect client;
        CWnd::GetClientRect(&client);
        m_done = std::make_unique<CButton>();
        m_done->Create(
            text_of(155), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
            CRect(client.right - 80, client.bottom - 30, client.right - 6, client.bottom - 6), this,
            IDOK);
        // Comes after the Done button is made, because BuildPage reads that button's rectangle.
        SwitchPage(CDP_DF_PAGE_COLORS);
        return base;
    }
    case WM_HSCROLL:
        if (m_slider && reinterpret_cast<HWND>(l) == m_slider->GetSafeHwnd()) {
            // Asked from the control, as the message carries a position only for thumb moves.
            SliderMoved(m_slider->GetPos());
            *result = 0;
            return TRUE;
        }
        break;
    case WM_COMMAND: {
        const UINT id = LOWORD(w), code = HIWORD(w);
        if (id == IDOK) {
            Done();
        } else if (id == kDefaultId) {
            Default();
        } else if (id >= kRowId && id < kRowId + 3 && code == CBN_SELCHANGE) {
            const int r = static_cast<int>(id - kRowId);
            // With nothing selected GetCurSel gives -1, which is taken as choice 0, no row, rather
            // than becoming 255 in the cast.
            RowChosen(r, static_cast<std::uint8_t>(std::max(m_rows[r]->GetCurSel(), 0)));
        } else if (id >= kLabelsId && id < kLabelsId + 3 && code == BN_CLICKED) {
            const int r = static_cast<int>(id - kLabelsId);
            // BS_AUTOCHECKBOX has already toggled the box when BN_CLICKED arrives, so GetCheck
            // gives the new state.
            LabelsClicked(r, m_labels[r]->GetCheck() != 0);
        } else {
            // Leaves the switch, so other commands, such as a row list's notice that it dropped
            // down, reach the base class.
            break;
        }
        *result = 0;
        return TRUE;
    }
    default:
        break;
    }
    return CDP_FieldGroup::OnWndMsg(msg, w, l, result);
}
