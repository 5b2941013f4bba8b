/*
 * Compares pictures and texts with stored files under the source tree and reports the result as a
 * gtest assertion. With UPDATE_GOLDEN set to exactly 1, both comparisons write the file and
 * succeed without comparing. Otherwise a picture mismatch also leaves the actual picture, and a
 * difference picture when there was a golden one to compare with.
 */
#include "golden.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace golden {

namespace {

std::filesystem::path golden_dir() {
    return std::filesystem::path(TESSEL_SOURCE_DIR) / "tests" / "golden";
}

// Changed pixels in red over a dimmed copy of the expected picture.
host::Image difference(const host::Image &expected, const host::Image &actual) {
    // The larger of both sizes, so that a picture of another size shows its extra or lacking edge.
    const int w = std::max(expected.width, actual.width);
    const int h = std::max(expected.height, actual.height);
    host::Image diff(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A pixel outside either picture counts as changed, and the bounds are tested before
            // at() is called.
            const bool in_e = x < expected.width && y < expected.height;
            const bool in_a = x < actual.width && y < actual.height;
            if (in_e && in_a && expected.at(x, y) == actual.at(x, y)) {
                const std::uint32_t p = expected.at(x, y);
                // A quarter of the brightness: the mask drops the bits that the shift moves in
                // from the neighbouring channel, so 0xFFFFFF becomes 0x3F3F3F.
                diff.at(x, y) = (p >> 2) & 0x3F3F3F;
            } else {
                diff.at(x, y) = 0xFF0000;
            }
        }
    return diff;
}

} // namespace

::testing::AssertionResult matches(const std::string &name, const host::Image &actual) {
    const auto path = golden_dir() / (name + ".png");
    const char *update = std::getenv("UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::string error;
        if (!host::write_png(path.string(), actual, &error))
            return ::testing::AssertionFailure() << "cannot write " << path << ": " << error;
        return ::testing::AssertionSuccess();
    }
    host::Image expected;
    std::string error;
    // An unreadable golden picture is no match; its error text goes into the failure message.
    const bool have = host::read_png(path.string(), &expected, &error);
    if (have && expected == actual)
        return ::testing::AssertionSuccess();
    const std::filesystem::path out = std::filesystem::current_path() / "golden-out";
    std::filesystem::create_directories(out);
    host::write_png((out / (name + ".actual.png")).string(), actual);
    if (have)
        host::write_png((out / (name + ".diff.png")).string(), difference(expected, actual));
    auto failure = ::testing::AssertionFailure();
    if (!have)
        failure << "no golden picture " << path << " (" << error << ")";
    else
        failure << "picture differs from " << path;
    return failure << "; actual picture in " << out << " (UPDATE_GOLDEN=1 rewrites it)";
}

::testing::AssertionResult text_matches(const std::string &name, const std::string &actual) {
    const auto path = golden_dir() / (name + ".txt");
    const char *update = std::getenv("UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return ::testing::AssertionSuccess();
    }
    // Binary mode keeps line ends as stored, so the comparison is byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    if (want.str() == actual)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " differs (UPDATE_GOLDEN=1 rewrites it); now:\n"
                                         << actual;
}

} // namespace golden
