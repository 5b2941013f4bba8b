// The drop-down list of the map setup pages that shows and sets one map-drawing setting (the text
// size of the labels, or the zoom level up to which they are drawn) of one or several map-feature
// classes at once. The value lives in the map manager: the list reads it when filled and writes
// it for every class when the user picks another entry.
#pragma once

#include "MPM/mpm.h"

#include "mfc/afxwin.h"

#include <cstdint>
#include <memory>

class CDP_SettingCombo : public CComboBox {
public:
    static constexpr std::uint32_t kTextSize = 0;
    static constexpr std::uint32_t kZoomLevel = 1;
    static constexpr int kZoomRows = 26;

    CDP_SettingCombo(std::uint32_t feature_id, std::uint32_t kind);
    CDP_SettingCombo(const std::uint32_t *feature_ids, std::uint32_t count, std::uint32_t kind);
    ~CDP_SettingCombo() override;

    // Fills the list and selects the first class's current value (no selection when no row has
    // it).
    void Fill();
    // The reflected CBN_SELCHANGE: the selected row's value for every class.
    void OnSelChange();

    // The map manager's calls the list makes; null restores mpm_get and mpm_set.
    using MapCall = std::uint8_t (*)(std::uint8_t id, mpm_page_id page, void *data);
    static void SetMapCalls(MapCall get, MapCall set);

protected:
    BOOL OnChildNotify(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    std::unique_ptr<std::uint32_t[]> m_ids;
    std::uint32_t m_count = 0;
    std::uint32_t m_kind;
};
