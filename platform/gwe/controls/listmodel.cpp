// The items of a list box or a combo box.

#include "listmodel.h"

#include <algorithm>
#include <cwctype>

namespace gwe::detail {

namespace {

char16_t fold(char16_t c) {
    return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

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
    if (at > static_cast<int>(items.size()))
        return -1;
    std::size_t pos = items.size();
    if (at >= 0) {
        pos = static_cast<std::size_t>(at);
    } else if (sorted) {
        pos = static_cast<std::size_t>(
            std::upper_bound(items.begin(), items.end(), text,
                             [](const std::u16string &t, const Item &it) {
                                 return compare(t, it.text) < 0;
                             }) -
            items.begin());
    }
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(pos), Item{std::move(text), 0});
    if (sel >= static_cast<int>(pos))
        ++sel;
    return static_cast<int>(pos);
}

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
    const int start = after < 0 || after >= n ? 0 : after + 1;
    for (int k = 0; k < n; ++k) {
        const int i = (start + k) % n;
        const std::u16string &t = items[static_cast<std::size_t>(i)].text;
        if (exact ? compare(t, text) == 0
                  : t.size() >= text.size() && compare(t.substr(0, text.size()), text) == 0)
            return i;
    }
    return -1;
}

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
