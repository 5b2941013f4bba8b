// The play queue and "VPM main" over the recording audio backend, on the virtual clock: what is
// played, pruned, reopened, cut off and left when the task stops.

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"
#include "support/device/device.h"
#include "support/voice/voice.h"
#include "support/wait_until.h"
#include "support/wave/wave.h"

#include "ce/clock.h"
#include "ce/device.h"
#include "ce/files.h"
#include "ce/wave.h"
#include "gwe/window.h"
#include "host/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace voice = tessel::test::voice;
namespace wave = tessel::test::wave;
using Kind = host::AudioEvent::Kind;

// The closing backslash matters: clip_file appends the bare file name to this path.
constexpr const char16_t *kEnglish = u"\\Morvex Kez\\Voice\\AMERICAN ENG\\";

// The engine runs against a recorder instead of a sound device, and time moves only when a test
// advances the clock. Tests queue phrases with vpm_say, wait for the play task through the
// recorder's events, and then compare what was written, opened, reset or closed.
class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr));
        // Ownership passes to ce::wave, and rec_ only observes the recorder. The pointer stays
        // good until TearDown swaps the backend out. Installing it before the engine starts sends
        // the first open to the recorder too.
        auto rec = std::make_unique<host::RecordAudio>([] { return ce::clock::now_ms(); });
        rec_ = rec.get();
        ce::wave::use_backend(std::move(rec));
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
        gwe::clear_message_boxes();
    }
    // Kept apart from SetUp so that a test can first change clip files or the lead-in model.
    // Passing false means the voice files are already laid out, or that none are wanted.
    void start(bool with_voice = true) {
        if (with_voice)
            voice::lay_out(device_, kEnglish, 0);
        vpm_init();
        sys_vpm_start();
    }
    void TearDown() override {
        // The engine stops first, while the recorder, the settings and the task services it was
        // started on still exist.
        vpm_term();
        vpm_set_lead_in_model(nullptr);
        nvm_term();
        tsk_kill_all();
        tsk_sem_term();
        ce::wave::use_backend(nullptr);
    }
    // Replaces one clip file of the English voice.
    void clip_file(const char *name, const std::string &bytes) {
        std::u16string path = kEnglish;
        // Widening char by char is enough because the clip names used here are plain ASCII.
        for (const char *p = name; *p; ++p)
            path += static_cast<char16_t>(*p);
        device_.write_file(path + u".WAV", bytes);
    }
    std::vector<std::string> written() const {
        std::vector<std::string> out;
        for (const host::AudioEvent &e : rec_->events())
            if (e.kind == Kind::Write)
                out.emplace_back(e.bytes.begin(), e.bytes.end());
        return out;
    }
    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const host::AudioEvent &e : rec_->events())
            out.push_back(e.kind);
        return out;
    }
    // Waits without moving the clock, so the clip just written is still playing when this returns.
    bool wait_writes(std::size_t n) {
        return tessel::test::wait_until([&] { return written().size() >= n; });
    }
    // Moves the clock on, a millisecond at a time and only while a buffer plays (the task and
    // the recorder both wait on the clock), until `n` buffers were written and all are done.
    bool play_out(std::size_t n) {
        // Counting writes alone would return while the last buffer is still playing; pending() ==
        // 0 waits for its end as well.
        return tessel::test::wait_until(
            [&] { return written().size() >= n && rec_->pending() == 0; },
            [] {
                if (ce::clock::timed_waiters() >= 2)
                    ce::clock::advance(1);
            });
    }
    tessel::test::Device device_;
    host::RecordAudio *rec_ = nullptr;
};

TEST_F(Playback, AThirdWaitingPhraseDropsTheOlderWaitingOne) {
    start();
    EXPECT_GT(vpm_say(20), 0u); // twelve test-tone clips
    // The long phrase must be playing, not waiting, before the others are queued, or it would
    // count among the waiting ones.
    ASSERT_TRUE(wait_writes(1));
    vpm_say(3); // beep: dropped when the third phrase comes
    vpm_say(5); // click
    // The phrase being played is not in this count: beep and click wait here, then click and
    // triple beep, yet the long phrase is still heard to its end. That makes 12 + 1 + 1 = 14
    // writes.
    EXPECT_EQ(vpm_queue_phrases(), 2u);
    vpm_say(7); // triple beep
    EXPECT_EQ(vpm_queue_phrases(), 2u);
    ASSERT_TRUE(play_out(14));
    std::vector<std::string> want(12, "1khz_5sec");
    want.push_back("click");
    want.push_back("triple_beep");
    EXPECT_EQ(written(), want);
}

TEST_F(Playback, ANewFormatReopensTheDevice) {
    voice::lay_out(device_, kEnglish, 0);
    clip_file("click", wave::clip(wave::pcm8(11025), "click"));
    // start(true) would lay the voice out again over the changed click file.
    start(false);
    std::size_t n = 0;
    for (std::uint8_t kind : {3, 3, 5, 3}) {
        vpm_say(kind);
        ASSERT_TRUE(play_out(++n));
    }
    std::vector<std::uint32_t> opened;
    for (const host::AudioEvent &e : rec_->events())
        if (e.kind == Kind::Open)
            opened.push_back(e.format.rate);
    // The two beeps share one open. Each change of rate closes the device and opens it anew, so
    // there are three opens but two closes: the device stays open after the last clip.
    EXPECT_EQ(opened, (std::vector<std::uint32_t>{8000, 11025, 8000}));
    EXPECT_EQ(written(), (std::vector<std::string>{"beep", "beep", "click", "beep"}));
    const std::vector<Kind> k = kinds();
    EXPECT_EQ(std::count(k.begin(), k.end(), Kind::Close), 2);
}

TEST_F(Playback, AClipThatNeverEndsIsCutWithTheRestOfItsPhrase) {
    start();
    rec_->never_done(true);
    vpm_say(20);
    ASSERT_TRUE(wait_writes(1));
    // Nine bytes at 8000 a second: cut off after 2 x 1 ms + 200 ms.
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    // The task is already waiting by now, so its limit counts from the present time: 201 ms is one
    // short of 202, and the next millisecond reaches it.
    ce::clock::advance(201);
    EXPECT_EQ(written().size(), 1u);
    ce::clock::advance(1);
    // The other eleven clips of the phrase leave the queue unplayed.
    ASSERT_TRUE(tessel::test::wait_until([&] { return vpm_queue_clips() == 0; }));
    rec_->never_done(false);
    vpm_say(3);
    ASSERT_TRUE(play_out(2));
    EXPECT_EQ(written(), (std::vector<std::string>{"1khz_5sec", "beep"}));
    const std::vector<Kind> k = kinds();
    EXPECT_NE(std::find(k.begin(), k.end(), Kind::Reset), k.end());
    EXPECT_EQ(std::count(k.begin(), k.end(), Kind::Open), 2); // reopened after the cut
}

TEST_F(Playback, ARefusedOpenDropsOnlyTheClipBeingPlayed) {
    start();
    // Just one open fails. The beep is given up without a write, and the click then opens the
    // device normally.
    rec_->refuse_opens(1);
    vpm_say(3);
    ASSERT_TRUE(tessel::test::wait_until([&] { return vpm_queue_clips() == 0; }));
    vpm_say(5);
    ASSERT_TRUE(play_out(1));
    EXPECT_EQ(written(), std::vector<std::string>{"click"});
}

TEST_F(Playback, StoppingWithClipsQueuedLeavesNothing) {
    start();
    // A buffer that does not finish guarantees that vpm_term finds one clip playing and others
    // queued.
    rec_->never_done(true);
    vpm_say(20);
    vpm_say(3);
    ASSERT_TRUE(wait_writes(1));
    vpm_term();
    EXPECT_EQ(vpm_queue_clips(), 0u);
    EXPECT_EQ(vpm_queue_phrases(), 0u);
    EXPECT_FALSE(ce::wave::is_open());
    EXPECT_EQ(rec_->pending(), 0u);
    vpm_init(); // for the fixture's stop
}

TEST_F(Playback, LeadInOnlyOnTheNamedModelAndOnlyAt44kHz) {
    ASSERT_TRUE(ce::device::set_setting("oem_info", "Test Model 36"));
    vpm_set_lead_in_model(u"Test Model 36");
    voice::lay_out(device_, kEnglish, 0);
    clip_file("beep", wave::clip(wave::pcm8(44100), "beep"));
    // The click runs on the same named model, so its rate alone explains why it gets no lead-in.
    clip_file("click", wave::clip(wave::pcm8(22050), "click"));
    start(false);
    vpm_say(3);
    ASSERT_TRUE(play_out(1));
    vpm_say(5);
    ASSERT_TRUE(play_out(2));
    const std::vector<std::string> w = written();
    ASSERT_EQ(w.size(), 2u);
    // 100 ms at 44100 bytes a second, rounded up to a multiple of 4, of 8-bit silence.
    EXPECT_EQ(w[0], std::string(4412, '\x80') + "beep");
    EXPECT_EQ(w[1], "click");
}

TEST_F(Playback, AnEmptyPhraseBeepsOnlyWithoutVoices) {
    start(false);
    EXPECT_EQ(vpm_say(3), 0u);
    EXPECT_EQ(gwe::message_beeps(), std::vector<UINT>{MB_ICONEXCLAMATION});
    vpm_term();
    // The beep from the run without voices must be forgotten, or the last check would see it. Kind
    // 19 also builds nothing, but with a voice installed it stays silent.
    gwe::clear_message_boxes();
    start(true);
    EXPECT_EQ(vpm_say(19), 0u);
    EXPECT_TRUE(gwe::message_beeps().empty());
}

} // namespace
