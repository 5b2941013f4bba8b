// The items of a list box or a combo box: texts with their data and the selected row.
#pragma once

#include "controls.h"

#include <string>
#include <vector>

namespace gwe::detail {

struct ListModel {
    struct Item {
        std::u16string text;
        ULONG_PTR data = 0;
    };
    std::vector<Item> items;
    int sel = -1;

    // Inserts at `at` (-1: the end, or the sorted place when `sorted`); the index, or -1 when
    // `at` lies past the end.
    int insert(std::u16string text, int at, bool sorted);
    // Removes row `index` (which exists); the selection follows its row or goes.
    void remove(int index);
    // The first row after `after` (-1: from the start), wrapping round, whose text starts with
    // `text` (or equals it when `exact`), ignoring case; -1 when none does.
    int find(const std::u16string &text, int after, bool exact) const;
};

// A combo box's drop-down list is a list box pop-up that shows the combo's model.
struct ComboListLink {
    ListModel *model;
    HWND combo;
    HFONT font;
};
// What the drop-down list tells its combo: a notification code (wParam), and a row picked by the
// pen (wParam = the row).
inline constexpr UINT kComboListNotice = WM_USER + 0x3F0;
inline constexpr UINT kComboListPick = WM_USER + 0x3F1;

// The cell height of a font (the system font for NULL).
int font_height(HFONT font);

LRESULT listbox_proc(HWND, UINT, WPARAM, LPARAM);

} // namespace gwe::detail
