// Wave-out over the recording backend: buffers complete in order on the virtual clock and are
// reported with WOM_DONE from another thread; a reset ends them at once; faults as injected.

#include "ce/clock.h"
#include "ce/kernel.h"
#include "ce/wave.h"
#include "host/audio.h"
#include "support/device/device.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// What the callback tells the test. The two counters are atomic because the callback writes them
// on another thread while the test reads them.
struct Heard {
    HANDLE event = nullptr;
    std::atomic<int> done{0};
    std::atomic<DWORD> thread{0};
};

// Counts buffers that are done and ignores other messages, such as those for open and close. The
// event is set last, so a test woken by it already sees the new count and thread.
void on_wave(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    auto *h = reinterpret_cast<Heard *>(instance);
    if (msg != WOM_DONE)
        return;
    h->thread = GetCurrentThreadId();
    ++h->done;
    SetEvent(h->event);
}

// One channel of 8 bits makes one byte a sample, so the byte rate equals the sample rate: at 8000,
// 800 bytes last 100 ms.
WAVEFORMATEX pcm8(DWORD rate) {
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, rate, rate, 1, 8, 0};
}

class WaveOut : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorder stamps its events by the platform clock. ce::wave takes ownership, so the
        // plain pointer is fetched before the move and may be used only until TearDown replaces
        // the backend.
        auto rec = std::make_unique<host::RecordAudio>([] { return ce::clock::now_ms(); });
        rec_ = rec.get();
        ce::wave::use_backend(std::move(rec));
        // Auto-reset and initially not set, so one successful wait uses up one signal.
        heard_.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    void TearDown() override {
        CloseHandle(heard_.event);
        ce::wave::use_backend(nullptr);
    }
    // Opens the device with on_wave as the callback and heard_ as its instance value. The fixture
    // therefore has to outlive the open device, and the tests close it before they end.
    HWAVEOUT open(DWORD rate) {
        const WAVEFORMATEX f = pcm8(rate);
        HWAVEOUT h = nullptr;
        EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&on_wave),
                              reinterpret_cast<DWORD_PTR>(&heard_), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        return h;
    }
    tessel::test::Device device_;
    host::RecordAudio *rec_ = nullptr;
    Heard heard_;
};

TEST_F(WaveOut, BuffersCompleteInOrderOnTheClockFromAnotherThread) {
    HWAVEOUT h = open(8000);
    std::vector<char> a(800, 'a'), b(1600, 'b'); // 100 ms and 200 ms
    WAVEHDR ha{a.data(), static_cast<DWORD>(a.size()), 0, 0, 0, 1, nullptr, 0};
    WAVEHDR hb{b.data(), static_cast<DWORD>(b.size()), 0, 0, 0, 1, nullptr, 0};
    // A header must be prepared before it can be written. This refused write leaves no trace in
    // the recording, as the event count at the end shows.
    EXPECT_EQ(waveOutWrite(h, &ha, sizeof ha), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(h, &ha, sizeof ha), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPrepareHeader(h, &hb, sizeof hb), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &ha, sizeof ha), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hb, sizeof hb), MMSYSERR_NOERROR);
    // Neither a queued header nor the device can be released while buffers are outstanding.
    EXPECT_EQ(waveOutUnprepareHeader(h, &ha, sizeof ha), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);

    // Waits until a thread is waiting on the clock; moving it earlier could pass the moment before
    // anything waits for it. kHang bounds the wait.
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    // Stops 1 ms short of the first buffer's end to show that it is not reported early.
    ce::clock::advance(99);
    EXPECT_EQ(heard_.done, 0);
    ce::clock::advance(1);
    // The time-out of 0 requires the report to have been made by the time advance returns.
    ASSERT_EQ(WaitForSingleObject(heard_.event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(heard_.done, 1);
    EXPECT_TRUE(ha.dwFlags & WHDR_DONE);
    EXPECT_FALSE(hb.dwFlags & WHDR_DONE);
    EXPECT_NE(heard_.thread.load(), GetCurrentThreadId());
    // The second buffer starts when the first ends, at 100 ms, and lasts 200, so it is done at
    // 300.
    ce::clock::advance(200);
    EXPECT_EQ(heard_.done, 2);

    EXPECT_EQ(waveOutUnprepareHeader(h, &ha, sizeof ha), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(h, &hb, sizeof hb), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

    const auto ev = rec_->events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].kind, host::AudioEvent::Kind::Open);
    EXPECT_EQ(ev[0].format.rate, 8000u);
    EXPECT_EQ(ev[1].bytes, std::vector<std::uint8_t>(800, 'a'));
    EXPECT_EQ(ev[2].bytes.size(), 1600u);
    EXPECT_EQ(ev[3].kind, host::AudioEvent::Kind::Close);
}

TEST_F(WaveOut, ResetEndsABufferThatNeverCompletes) {
    rec_->never_done(true);
    HWAVEOUT h = open(8000);
    std::vector<char> a(80, 0);
    WAVEHDR ha{a.data(), static_cast<DWORD>(a.size()), 0, 0, 0, 1, nullptr, 0};
    waveOutPrepareHeader(h, &ha, sizeof ha);
    waveOutWrite(h, &ha, sizeof ha);
    // 80 bytes would normally last 10 ms, so a minute is ample to show that the buffer stays
    // outstanding.
    ce::clock::advance(60000);
    EXPECT_EQ(heard_.done, 0);
    EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(heard_.done, 1); // reported before the reset returns
    EXPECT_TRUE(ha.dwFlags & WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(h, &ha, sizeof ha), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOut, RefusedAndBadOpens) {
    const WAVEFORMATEX good = pcm8(8000);
    WAVEFORMATEX adpcm = good;
    // Only the format tag differs from the good format, so the refusal must come from it.
    adpcm.wFormatTag = 2;
    WAVEFORMATEX no_rate = good;
    no_rate.nAvgBytesPerSec = 0;
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &adpcm, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &no_rate, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&h, 7, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // The refusal covers a single open, so the same call succeeds right after.
    rec_->refuse_opens(1);
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    HWAVEOUT second = nullptr;
    // The device can be open only once at a time, and a second open is told that it is taken.
    EXPECT_EQ(waveOutOpen(&second, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
    EXPECT_FALSE(ce::wave::is_open());
}

} // namespace

// The number of times 8-bit samples cross their middle.
int crossings(const std::vector<std::uint8_t> &s) {
    int n = 0;
    // Starts at the second sample because each is compared with the one before. Silence at 128
    // counts as the upper side, so the faded ends add no false crossings.
    for (std::size_t i = 1; i < s.size(); ++i)
        n += (s[i - 1] < 128) != (s[i] < 128);
    return n;
}

TEST_F(WaveOut, ABeepSoundsBesideTheDeviceAndOutsideItsRecording) {
    auto beeps = std::make_unique<host::RecordAudio>([] { return ce::clock::now_ms(); });
    // Kept before the move for the same reason as rec_, and valid until the beep backend is
    // removed at the end of the test.
    host::RecordAudio *heard = beeps.get();
    ce::wave::use_beep_backend(std::move(beeps));
    // A phrase playing: the beeps neither wait behind it nor enter its recording.
    HWAVEOUT h = open(8000);
    std::vector<char> a(800, 'a');
    WAVEHDR ha{a.data(), static_cast<DWORD>(a.size()), 0, 0, 0, 1, nullptr, 0};
    waveOutPrepareHeader(h, &ha, sizeof ha);
    waveOutWrite(h, &ha, sizeof ha);
    // The clock does not move between the two beeps, so the second comes while the first is still
    // sounding.
    ce::wave::beep(0x30); // exclamation
    ce::wave::beep(0x10); // hand: cuts the first
    waveOutReset(h);
    waveOutUnprepareHeader(h, &ha, sizeof ha);
    waveOutClose(h);
    EXPECT_EQ(rec_->events().size(), 4u) << "open, the phrase, reset, close";

    using Kind = host::AudioEvent::Kind;
    const auto ev = heard->events();
    // A reset comes before each beep's write, but the device is opened only once: the second beep
    // uses it again, giving reset, open, write, reset, write.
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].kind, Kind::Reset);
    EXPECT_EQ(ev[1].kind, Kind::Open);
    EXPECT_EQ(ev[1].format, (host::AudioFormat{1, 1, 8000, 8000, 1, 8}));
    EXPECT_EQ(ev[3].kind, Kind::Reset);
    for (const int i : {2, 4}) {
        ASSERT_EQ(ev[i].kind, Kind::Write);
        ASSERT_EQ(ev[i].bytes.size(), 1200u) << "150 ms";
        EXPECT_EQ(ev[i].bytes.front(), 128) << "faded in";
        EXPECT_EQ(ev[i].bytes.back(), 128) << "faded out";
        const auto [lo, hi] = std::minmax_element(ev[i].bytes.begin(), ev[i].bytes.end());
        // Both limits lie 48 from the middle value of 128, which keeps the beep well below full
        // volume.
        EXPECT_GE(*lo, 80);
        EXPECT_LE(*hi, 176);
    }
    // Two crossings a period: 587 Hz and 440 Hz for 0.15 s.
    EXPECT_NEAR(crossings(ev[2].bytes), 176, 3);
    EXPECT_NEAR(crossings(ev[4].bytes), 132, 3);
    // The fixture's TearDown resets only the main backend, so the beep backend has to be removed
    // here.
    ce::wave::use_beep_backend(nullptr);
}
