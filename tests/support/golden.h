// Golden pictures: a rendered image is compared with tests/golden/<name>.png. A mismatch writes
// <name>.actual.png and <name>.diff.png into golden-out/ of the test's working folder (the build);
// UPDATE_GOLDEN=1 rewrites the golden file instead.
#pragma once

#include "host/image.h"

#include <gtest/gtest.h>

#include <string>

namespace golden {

::testing::AssertionResult matches(const std::string &name, const host::Image &actual);

} // namespace golden

#define EXPECT_GOLDEN(name, image) EXPECT_TRUE(::golden::matches((name), (image)))
