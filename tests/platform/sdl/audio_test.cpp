// The SDL audio backend on SDL's dummy sound driver: SDL's own audio thread pulls the buffers, so
// completion comes from another thread, in the order the buffers were written.

#include "host/audio.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Buffers done so far, by their number, as the backend reported them.
struct Done {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> order;

    std::function<void()> note(int n) {
        return [this, n] {
            std::lock_guard lk(lock);
            order.push_back(n);
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lk(lock);
        return changed.wait_for(lk, tessel::test::kHang, [&] { return order.size() >= count; });
    }
    std::vector<int> seen() {
        std::lock_guard lk(lock);
        return order;
    }
};

TEST(SdlAudio, PlaysBuffersInOrderAndResetEndsTheRest) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string error;
    std::unique_ptr<host::AudioBackend> audio = host::make_sdl_audio(&error);
    ASSERT_NE(audio, nullptr) << error;
    EXPECT_EQ(audio->name(), "sdl");

    // Formats it cannot play are refused before a device is opened.
    EXPECT_FALSE(audio->open({3, 1, 8000, 32000, 4, 32})); // IEEE float
    EXPECT_FALSE(audio->open({1, 1, 8000, 12000, 2, 12})); // 12-bit PCM

    const host::AudioFormat format{1, 1, 8000, 8000, 1, 8};
    ASSERT_TRUE(audio->open(format));
    EXPECT_FALSE(audio->open(format)) << "one format at a time";
    const std::vector<std::uint8_t> tone(400, 0xC0), click(80, 0x40); // 50 ms and 10 ms
    Done done;
    audio->write(tone.data(), tone.size(), done.note(1));
    audio->write(click.data(), click.size(), done.note(2));
    audio->write(tone.data(), tone.size(), done.note(3));
    ASSERT_TRUE(done.wait_for(3)) << "the buffers were never played";
    EXPECT_EQ(done.seen(), (std::vector<int>{1, 2, 3}));

    // A long buffer cut by a reset is done before the reset returns; so is the one behind it.
    const std::vector<std::uint8_t> long_tone(8000 * 30, 0xC0); // 30 s
    audio->write(long_tone.data(), long_tone.size(), done.note(4));
    audio->write(click.data(), click.size(), done.note(5));
    audio->reset();
    EXPECT_EQ(done.seen(), (std::vector<int>{1, 2, 3, 4, 5}));

    // Closed, a buffer is done at once without playing; the device opens again afterwards.
    audio->close();
    audio->write(click.data(), click.size(), done.note(6));
    EXPECT_EQ(done.seen().back(), 6);
    ASSERT_TRUE(audio->open({1, 1, 11025, 22050, 2, 16}));
    const std::vector<std::uint8_t> pcm16(2 * 1102, 0);
    audio->write(pcm16.data(), pcm16.size(), done.note(7));
    ASSERT_TRUE(done.wait_for(7));
    audio->close();
}

} // namespace
