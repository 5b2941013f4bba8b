// The picture lists: the waypoint symbols with their names (all 88, or those the user's
// waypoints use) to pick a symbol or filter by one, and a list view of large icons with names,
// the find and route launchers' menu of categories.
#pragma once

#include "CDP/CDP_TextListField.h"

#include "mfc/afxcmn.h"
#include "mfc/afxext.h"

#include <cstdint>
#include <memory>

// The waypoint symbols are the bitmap ids 0 to 87; 88 is the "All Waypoints" entry.
inline constexpr std::uint16_t CDP_WPT_SYMBOL_COUNT = 88;
inline constexpr std::uint16_t CDP_ALL_WAYPOINTS_SYMBOL = 88;

class CDP_SymbolListField : public CDP_TextListField {
public:
    // data_offset 0: the rows' data are the symbol numbers; otherwise a first row "All
    // Waypoints" with data 0, and the other rows' data are symbol + offset.
    CDP_SymbolListField(std::uint32_t data_offset, bool used_only);

    // Selects the first row showing the symbol (without telling the parent), scrolls it to the
    // top, and shows and activates the list.
    void SelectSymbol(std::uint16_t symbol);
    void SetBottomMargin(std::uint32_t pixels) { m_bottom_margin = pixels; }
    // Moves the list's bottom to y (the parent's client coordinates) less the bottom margin.
    void FitAbove(std::int32_t y);
    void Hide() override;

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    void Fill();

    std::uint32_t m_data_offset;
    std::uint32_t m_bottom_margin = 0;
    std::uint32_t m_used_only;
};

// One entry of a launcher's icon table.
struct CDP_IconItem {
    std::uint32_t bitmap; // bitmap resource id
    std::uint16_t text;   // user-interface text id
    std::uint16_t extra;  // the caller's
    std::uint32_t data;   // the caller's (the launchers keep a category number there)
};

// Sends WM_APP+21 (the control's window, the item index) to its parent when an item is chosen.
class CDP_IconListCtrl : public CListCtrl {
public:
    void SetItems(const CDP_IconItem *items, std::uint32_t count);

protected:
    BOOL OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;
    BOOL OnChildNotify(UINT msg, WPARAM w, LPARAM l, LRESULT *result) override;

private:
    // The item under a point of the client area (icon, label or state icon), or -1.
    int ItemAt(std::int32_t x, std::int32_t y) const;
    void Choose(int item);

    std::unique_ptr<CImageList> m_images;
    std::uint8_t m_captured = 0;
    int m_pressed = -1;
};
