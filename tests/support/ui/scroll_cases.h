// The vertical scroll requests a list control answers, each with the first row it should then
// show, from a first row `from`, for a control of `rows` rows of which a page shows `page`.
#pragma once

#include "gwe/dialog.h"

#include <vector>

namespace tessel::test {

struct ScrollCase {
    const char *what;
    WORD code;
    int thumb;
    int top;
};

inline std::vector<ScrollCase> scroll_cases(int from, int page, int rows) {
    const int bottom = rows - page;
    return {
        {"line up", SB_LINEUP, 0, from - 1},
        {"line down", SB_LINEDOWN, 0, from + 1},
        {"page up", SB_PAGEUP, 0, from - page},
        {"page down", SB_PAGEDOWN, 0, from + page},
        {"thumb", SB_THUMBPOSITION, from + 10, from + 10},
        {"thumb moving", SB_THUMBTRACK, from + 11, from + 11},
        {"top", SB_TOP, 0, 0},
        {"bottom", SB_BOTTOM, 0, bottom},
        {"thumb past the end", SB_THUMBTRACK, rows + 100, bottom},
        {"end of scrolling", SB_ENDSCROLL, 0, from},
    };
}

} // namespace tessel::test
