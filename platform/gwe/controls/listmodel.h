// The item store of a list box and a combo box: texts with their data and the selected row, and
// the item messages both controls answer alike (LB_xxx and their CB_xxx twins).
#pragma once

#include "controls.h"

#include <optional>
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

// The numbers of the item messages of one control class, and what its removal notices carry.
struct ItemMessages {
    UINT add, insert, remove, reset, count, get_sel, set_sel, get_text, get_text_len, get_data,
        set_data, find, find_exact, select_text;
    DWORD sort_style; // the class's sorted style, honoured by `add`
    UINT item_type;   // ODT_LISTBOX or ODT_COMBOBOX
};
inline constexpr ItemMessages kListBoxItems{
    LB_ADDSTRING,       LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT,
    LB_GETCOUNT,        LB_GETCURSEL,    LB_SETCURSEL,    LB_GETTEXT,
    LB_GETTEXTLEN,      LB_GETITEMDATA,  LB_SETITEMDATA,  LB_FINDSTRING,
    LB_FINDSTRINGEXACT, LB_SELECTSTRING, LBS_SORT,        ODT_LISTBOX};
inline constexpr ItemMessages kComboItems{
    CB_ADDSTRING,       CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT,
    CB_GETCOUNT,        CB_GETCURSEL,    CB_SETCURSEL,    CB_GETLBTEXT,
    CB_GETLBTEXTLEN,    CB_GETITEMDATA,  CB_SETITEMDATA,  CB_FINDSTRING,
    CB_FINDSTRINGEXACT, CB_SELECTSTRING, CBS_SORT,        ODT_COMBOBOX};
static_assert(LB_ERR == CB_ERR && LB_OKAY == CB_OKAY, "one error answer for both classes");

// What an item message did, for the control to bring its looks up to date.
struct ItemReply {
    LRESULT value = 0;
    bool rows_changed = false;    // rows were added or removed
    bool selection_reset = false; // the selected row was removed, or every row
    std::optional<int> select;    // the row (or -1: none) the message asks to select
};

// Answers an item message of `k` on `m`; nothing for any other message. Every removed row is
// reported to the parent of `owner` by WM_DELETEITEM, whatever its data, when `owner` is a child
// window; `owner` may be NULL (a combo's drop-down list, whose combo reports). The selection is
// left to the caller, through `select`.
std::optional<ItemReply> item_message(ListModel &m, const ItemMessages &k, HWND owner, UINT msg,
                                      WPARAM wparam, LPARAM lparam);
// Removes every row, last first, reporting each as item_message does.
void remove_all_items(ListModel &m, const ItemMessages &k, HWND owner);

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
