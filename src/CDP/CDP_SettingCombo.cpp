// The settings combo box of the map setup pages.

#include "CDP/CDP_SettingCombo.h"

#include "CDP/CDP_intf.h"
#include "TXT/txt.h"

#include <memory>

namespace {

// Text-size rows: the text and the value the map manager stores.
struct SizeRow {
    std::uint16_t text;
    std::uint8_t value;
};
// Row order is the order on screen and differs from the stored values, so rows and values are
// translated through this table: value 0 selects row 1, and picking row 0 stores 4.
constexpr SizeRow kSizes[] = {{725, 4}, {753, 0}, {701, 1}, {687, 2}};

// Shared by every list; SetMapCalls also changes them for lists that exist already.
CDP_SettingCombo::MapCall g_get = mpm_get;
CDP_SettingCombo::MapCall g_set = mpm_set;

void add_text(CComboBox &box, const char *text) {
    const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide(text));
    box.AddString(wide.get());
}

} // namespace

void CDP_SettingCombo::SetMapCalls(MapCall get, MapCall set) {
    g_get = get ? get : mpm_get;
    g_set = set ? set : mpm_set;
}

// The address of the parameter is good only during the call, which is enough because the other
// constructor copies the ids.
CDP_SettingCombo::CDP_SettingCombo(std::uint32_t feature_id, std::uint32_t kind)
    : CDP_SettingCombo(&feature_id, 1, kind) {}

CDP_SettingCombo::CDP_SettingCombo(const std::uint32_t *feature_ids, std::uint32_t count,
                                   std::uint32_t kind)
    : m_kind(kind) {
    // A null or empty array leaves the count at 0: Fill then asks for class 0 and OnSelChange
    // writes nothing.
    if (feature_ids && count > 0) {
        m_ids = std::make_unique<std::uint32_t[]>(count);
        for (std::uint32_t i = 0; i < count; ++i)
            m_ids[i] = feature_ids[i];
        m_count = count;
    }
}

CDP_SettingCombo::~CDP_SettingCombo() {
    m_ids.reset();
    m_count = 0;
}

void CDP_SettingCombo::Fill() {
    mpm_table_entry rec{static_cast<std::uint8_t>(m_count > 0 ? m_ids[0] : 0), 0, 0};
    if (m_kind == kTextSize) {
        ResetContent();
        g_get(MPM_GET_TEXT_SIZE, MPM_PAGE_MAIN, &rec);
        int selected = -1;
        // The loop has no early exit because each pass also adds a row; a value found in no row
        // leaves -1, which clears the selection.
        for (int row = 0; row < static_cast<int>(std::size(kSizes)); ++row) {
            add_text(*this, txt_get(kSizes[row].text));
            if (kSizes[row].value == rec.value)
                selected = row;
        }
        SetCurSel(selected);
        return;
    }
    g_get(MPM_GET_ZOOM_LIMIT, MPM_PAGE_MAIN, &rec);
    ResetContent();
    // The labels in the distance unit in force now; a later change of unit shows at the next
    // fill.
    const char *const *labels = mpm_zoom_labels();
    for (int row = 0; row < kZoomRows; ++row)
        add_text(*this, labels[row]);
    // Row number and stored level are the same here, so 25 selects the last row and 26 or more
    // selects none.
    SetCurSel(rec.value < kZoomRows ? rec.value : -1);
}

void CDP_SettingCombo::OnSelChange() {
    const int row = GetCurSel();
    if (row < 0)
        return;
    std::uint8_t value;
    std::uint8_t id;
    if (m_kind == kTextSize) {
        if (row >= static_cast<int>(std::size(kSizes)))
            return;
        value = kSizes[row].value;
        id = MPM_SET_TEXT_SIZE;
    } else {
        value = static_cast<std::uint8_t>(row);
        id = MPM_SET_ZOOM_LIMIT;
    }
    for (std::uint32_t i = 0; i < m_count; ++i) {
        // The record is built anew for each class, so nothing the call leaves in it reaches the
        // next one.
        mpm_table_entry rec{static_cast<std::uint8_t>(m_ids[i]), value, 0};
        g_set(id, MPM_PAGE_MAIN, &rec);
    }
}

BOOL CDP_SettingCombo::OnChildNotify(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    if (msg == WM_COMMAND && HIWORD(w) == CBN_SELCHANGE) {
        OnSelChange();
        if (result)
            *result = 0;
        return TRUE;
    }
    return CComboBox::OnChildNotify(msg, w, l, result);
}
