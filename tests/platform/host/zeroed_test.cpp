// Zeroed stores used again: a store given back and taken again comes zeroed, of any size the
// pools keep or not, and a kept store is out of bounds to an address sanitizer.

#include "host/zeroed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <sanitizer/asan_interface.h>

#if defined(__SANITIZE_ADDRESS__)
#define TESSEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSEL_TEST_ASAN 1
#endif
#endif

namespace {

using Words = std::vector<std::uint32_t, host::ReusedZeroedAllocator<std::uint32_t>>;

TEST(ReusedZeroed, StoresTakenAgainAreZero) {
    // Below the kept size, a screen's worth, and one beyond all that is kept.
    for (std::size_t words : {std::size_t{1000}, std::size_t{480 * 640}, std::size_t{5u << 20}}) {
        SCOPED_TRACE(words);
        const std::uint32_t *first = nullptr;
        for (int round = 0; round < 3; ++round) {
            Words w(words);
            EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](std::uint32_t v) { return v == 0; }))
                << "round " << round;
            std::fill(w.begin(), w.end(), 0xA5A5A5A5u);
            if (round == 0) {
                first = w.data();
            } else if (words == 480 * 640) {
                EXPECT_EQ(w.data(), first) << "the kept store is used again";
            }
        }
    }
}

#ifdef TESSEL_TEST_ASAN
TEST(ReusedZeroed, AKeptStoreIsPoisoned) {
    const std::uint32_t *gone = nullptr;
    {
        Words w(480 * 640);
        gone = w.data();
        EXPECT_FALSE(__asan_address_is_poisoned(gone));
    }
    EXPECT_TRUE(__asan_address_is_poisoned(gone));
    EXPECT_TRUE(__asan_address_is_poisoned(gone + 480 * 640 - 1));
    Words again(480 * 640);
    EXPECT_FALSE(__asan_address_is_poisoned(again.data() + 480 * 640 - 1));
}

// Blocks kept by a thread: each of its exact size, so that a read past its end is caught, and
// unusable while kept.
TEST(ZeroedHere, KeptBlocksAreExactAndPoisoned) {
    for (std::size_t bytes : {std::size_t{1}, std::size_t{40}, std::size_t{4099}}) {
        SCOPED_TRACE(bytes);
        auto *p = static_cast<std::uint8_t *>(host::detail::take_zeroed_here(bytes));
        EXPECT_FALSE(__asan_address_is_poisoned(p + bytes - 1));
        EXPECT_TRUE(__asan_address_is_poisoned(p + bytes));
        host::detail::give_zeroed_here(p, bytes);
        EXPECT_TRUE(__asan_address_is_poisoned(p));
        auto *again = static_cast<std::uint8_t *>(host::detail::take_zeroed_here(bytes));
        EXPECT_EQ(again, p);
        EXPECT_FALSE(__asan_address_is_poisoned(again + bytes - 1));
        EXPECT_TRUE(__asan_address_is_poisoned(again + bytes));
        host::detail::give_zeroed_here(again, bytes);
    }
}
#endif

} // namespace
