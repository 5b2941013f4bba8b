// The item store of a list box or a combo box, and the item messages both answer alike.

#include "listmodel.h"

#include <algorithm>
#include <cwctype>

namespace gwe::detail {

namespace {

// Works on one UTF-16 unit at a time, by the rules of the C locale in force.
char16_t fold(char16_t c) {
    return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

// Orders texts without regard to case; when one is the start of the other, the shorter comes
// first, so "ab" precedes "ABC". Both sorting and searching use it, so they agree on which texts
// are equal.
int compare(const std::u16string &a, const std::u16string &b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

int ListModel::insert(std::u16string text, int at, bool sorted) {
    // Only an index past the end is refused; one equal to the count appends.
    if (at > static_cast<int>(items.size()))
        return -1;
    std::size_t pos = items.size();
    if (at >= 0) {
        pos = static_cast<std::size_t>(at);
    } else if (sorted) {
        // The binary search counts on the rows already being in compare() order. A text equal to
        // existing ones goes after them: "b" added to "a", "B", "c" lands at 2.
        pos =
            static_cast<std::size_t>(std::upper_bound(items.begin(), items.end(), text,
                                                      [](const std::u16string &t, const Item &it) {
                                                          return compare(t, it.text) < 0;
                                                      }) -
                                     items.begin());
    }
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), Item{std::move(text), 0});
    // Keeps the same row selected: with row 2 selected, an insertion at 1 makes it 3. With no
    // selection, -1 is below every position and stays.
    if (sel >= static_cast<int>(pos))
        ++sel;
    return static_cast<int>(pos);
}

// Does not check `index`; item_message() does so before calling. With row 3 selected, removing row
// 1 leaves 2 selected.
void ListModel::remove(int index) {
    items.erase(items.begin() + index);
    if (sel == index)
        sel = -1;
    else if (sel > index)
        --sel;
}

int ListModel::find(const std::u16string &text, int after, bool exact) const {
    const int n = static_cast<int>(items.size());
    if (n == 0)
        return -1;
    // An `after` out of range starts at row 0. For the last row, `start` equals n and the
    // remainder below brings it back to 0.
    const int start = after < 0 || after >= n ? 0 : after + 1;
    // Visits each row once, with row `after` itself last, so a search can return the row it
    // started from when no other matches.
    for (int k = 0; k < n; ++k) {
        const int i = (start + k) % n;
        const std::u16string &t = items[static_cast<std::size_t>(i)].text;
        if (exact ? compare(t, text) == 0
                  : t.size() >= text.size() && compare(t.substr(0, text.size()), text) == 0)
            return i;
    }
    return -1;
}

namespace {

void send_delete(const ItemMessages &k, HWND owner, UINT index, ULONG_PTR data) {
    if (!owner)
        return;
    HWND parent = GetParent(owner);
    // The style test is needed because GetParent returns the owner window for a pop-up, which is
    // not to get this notice.
    if (!parent || !(static_cast<DWORD>(GetWindowLongW(owner, GWL_STYLE)) & WS_CHILD))
        return;
    const auto id = static_cast<UINT>(GetDlgCtrlID(owner));
    DELETEITEMSTRUCT d{k.item_type, id, index, owner, data};
    SendMessageW(parent, WM_DELETEITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&d));
}

// Returns the length without the final zero. The buffer's size is not known here: the caller must
// have room for the length plus one, so it asks for the length first. A null buffer gets the
// length alone.
LRESULT listmodel_text_of(const ListModel &m, WPARAM index, LPARAM buffer) {
    if (index >= m.items.size())
        return LB_ERR;
    const std::u16string &s = m.items[index].text;
    if (buffer) {
        auto *out = reinterpret_cast<char16_t *>(buffer);
        std::copy(s.begin(), s.end(), out);
        out[s.size()] = u'\0';
    }
    return static_cast<LRESULT>(s.size());
}

} // namespace

void remove_all_items(ListModel &m, const ItemMessages &k, HWND owner) {
    // Items go one by one, last first, so that each notice names a row that still exists.
    while (!m.items.empty()) {
        // The data is copied out before the row goes. After pop_back the new size equals the
        // removed row's index, so three rows are reported as 2, 1, 0.
        const auto data = m.items.back().data;
        m.items.pop_back();
        send_delete(k, owner, static_cast<UINT>(m.items.size()), data);
    }
    m.sel = -1;
}

std::optional<ItemReply> item_message(ListModel &m, const ItemMessages &k, HWND owner, UINT msg,
                                      WPARAM wparam, LPARAM lparam) {
    const ItemReply error{LB_ERR, false, false, std::nullopt};
    ItemReply r;
    if (msg == k.add || msg == k.insert) {
        if (!lparam)
            return error;
        // Only the add message sorts; an insert message puts the row where it says, even in a
        // sorted control.
        const bool sorted = msg == k.add && owner &&
                            (static_cast<DWORD>(GetWindowLongW(owner, GWL_STYLE)) & k.sort_style);
        // An insert with -1 reaches insert() as a negative place without sorting, which appends.
        const int at = msg == k.add ? -1 : static_cast<int>(wparam);
        r.value = m.insert(reinterpret_cast<const char16_t *>(lparam), at, sorted);
        r.rows_changed = r.value >= 0;
    } else if (msg == k.remove) {
        if (wparam >= m.items.size())
            return error;
        // Both the data and the selection test must be taken before remove(), which erases the row
        // and sets `sel` to -1 if it was the selected one.
        const auto data = m.items[wparam].data;
        r.selection_reset = m.sel == static_cast<int>(wparam);
        m.remove(static_cast<int>(wparam));
        send_delete(k, owner, static_cast<UINT>(wparam), data);
        r.value = static_cast<LRESULT>(m.items.size());
        r.rows_changed = true;
    } else if (msg == k.reset) {
        remove_all_items(m, k, owner);
        r.value = LB_OKAY;
        r.rows_changed = r.selection_reset = true;
    } else if (msg == k.count) {
        r.value = static_cast<LRESULT>(m.items.size());
    } else if (msg == k.get_sel) {
        r.value = m.sel;
    } else if (msg == k.set_sel) {
        // An index of -1, like any other that does not fit, asks the caller to clear the selection
        // and still answers LB_ERR.
        const int index = static_cast<int>(wparam);
        const bool fits = index >= 0 && index < static_cast<int>(m.items.size());
        r.select = fits ? index : -1;
        r.value = fits ? index : LB_ERR;
    } else if (msg == k.get_text || msg == k.get_text_len) {
        // The length message passes no buffer, so its lparam is never written to.
        r.value = listmodel_text_of(m, wparam, msg == k.get_text ? lparam : 0);
    } else if (msg == k.get_data) {
        r.value = wparam < m.items.size() ? static_cast<LRESULT>(m.items[wparam].data) : LB_ERR;
    } else if (msg == k.set_data) {
        if (wparam >= m.items.size())
            return error;
        m.items[wparam].data = static_cast<ULONG_PTR>(lparam);
        r.value = LB_OKAY;
    } else if (msg == k.find || msg == k.find_exact || msg == k.select_text) {
        if (!lparam)
            return error;
        const int found = m.find(reinterpret_cast<const char16_t *>(lparam),
                                 static_cast<int>(wparam), msg == k.find_exact);
        // A miss leaves `select` empty, so the present selection stays; the -1 from find() serves
        // as LB_ERR.
        if (found >= 0 && msg == k.select_text)
            r.select = found;
        r.value = found;
    } else {
        // Tells the window procedure that the message is not an item message and is still to be
        // handled.
        return std::nullopt;
    }
    return r;
}

// Measures on the screen's DC, so it needs no window. The old font is selected back before the DC
// is released, and the result is at least 1.
int font_height(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, control_font(font));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return std::max<int>(1, tm.tmHeight);
}

} // namespace gwe::detail
