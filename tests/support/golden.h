// Golden pictures: a rendered image is compared with tests/golden/<name>.png. A mismatch writes
// <name>.actual.png and <name>.diff.png into golden-out/ of the test's working folder (the build);
// UPDATE_GOLDEN=1 rewrites the golden file instead.
#pragma once

#include "host/image.h"

#include <gtest/gtest.h>

#include <string>

namespace golden {

::testing::AssertionResult matches(const std::string &name, const host::Image &actual);

// A text golden: `actual` is compared with tests/golden/<name>.txt (UPDATE_GOLDEN=1 rewrites it).
::testing::AssertionResult text_matches(const std::string &name, const std::string &actual);

// The part of a picture from (left, top) up to, not including, (right, bottom).
inline host::Image crop(const host::Image &all, int left, int top, int right, int bottom) {
    host::Image out(right - left, bottom - top);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.at(x, y) = all.at(left + x, top + y);
    return out;
}

} // namespace golden

#define EXPECT_GOLDEN(name, image) EXPECT_TRUE(::golden::matches((name), (image)))
