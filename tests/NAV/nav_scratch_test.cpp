// The per-thread work object: each holder starts from a value-initialised object, and no two
// holders at once share one (nested on a thread, or on two threads).

#include "NAV/nav_scratch.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace {

using Work = std::array<int, 64>;

bool all_zero(const Work &w) {
    for (int v : w)
        if (v != 0)
            return false;
    return true;
}

TEST(NavScratch, KeptObjectStartsClearedAtEachHold) {
    const Work *first = nullptr;
    {
        const nav_scratch<Work> w;
        first = w.get();
        w->fill(7);
    }
    const nav_scratch<Work> again;
    EXPECT_EQ(again.get(), first); // the thread's kept object, not a fresh block
    EXPECT_TRUE(all_zero(*again));
}

TEST(NavScratch, NestedAndOtherThreadHoldersGetTheirOwn) {
    const nav_scratch<Work> outer;
    outer->fill(1);
    {
        const nav_scratch<Work> inner;
        EXPECT_NE(inner.get(), outer.get());
        EXPECT_TRUE(all_zero(*inner));
        inner->fill(2);
        const Work *elsewhere = nullptr;
        bool clear = false;
        std::thread t([&] {
            const nav_scratch<Work> w;
            elsewhere = w.get();
            clear = all_zero(*w);
            w->fill(3);
        });
        t.join();
        EXPECT_NE(elsewhere, outer.get());
        EXPECT_NE(elsewhere, inner.get());
        EXPECT_TRUE(clear);
        EXPECT_EQ((*inner)[0], 2);
    }
    EXPECT_EQ((*outer)[0], 1);
    EXPECT_EQ((*outer)[63], 1);
}

} // namespace
