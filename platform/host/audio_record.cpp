// The recording audio backend: plays nothing, keeps what it was given and completes buffers on
// the platform's clock at the format's byte rate.

#include "host/audio.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace host {

namespace {
// Each write is logged with its bytes and time, then queued with a due time, so buffers follow one
// another as on a real device. Nothing completes by itself: next_due tells when the next buffer
// ends, pump takes out the due ones and runs their callbacks, and reset ends the whole queue at
// once. lock_ guards the state; done_lock_, taken before it, keeps two batches of callbacks apart.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
} // namespace

RecordAudio::RecordAudio(std::function<std::uint64_t()> now) : now_(std::move(now)) {}

std::uint64_t RecordAudio::duration_ms(std::size_t size) const {
    // Rounds up, so no buffer ends early: 100 bytes at 44100 bytes a second last 2.27 ms and count
    // as 3. A zero rate counts as 1 to avoid a division by zero.
    const std::uint64_t rate = format_.byte_rate ? format_.byte_rate : 1;
    return (static_cast<std::uint64_t>(size) * 1000 + rate - 1) / rate;
}

bool RecordAudio::open(const AudioFormat &format) {
    std::lock_guard lk(lock_);
    const bool refused = refuse_ > 0 || open_;
    if (refuse_ > 0)
        --refuse_;
    events_.push_back(
        {refused ? AudioEvent::Kind::OpenRefused : AudioEvent::Kind::Open, format, {}, now_()});
    if (refused)
        return false;
    format_ = format;
    open_ = true;
    return true;
}

void RecordAudio::write(const std::uint8_t *data, std::size_t size, std::function<void()> on_done) {
    std::lock_guard lk(lock_);
    const std::uint64_t now = now_();
    events_.push_back(
        {AudioEvent::Kind::Write, format_, std::vector<std::uint8_t>(data, data + size), now});
    std::uint64_t start = now;
    if (!pending_.empty())
        start = std::max(start, pending_.back().due);
    // With now at 100 and the last buffer due at 150, 20 ms more give 170. Behind a buffer that
    // never ends kNever is kept, as adding to it would wrap round.
    const std::uint64_t due = never_done_ || start == kNever ? kNever : start + duration_ms(size);
    pending_.push_back({due, std::move(on_done)});
}

void RecordAudio::reset() {
    std::lock_guard done(done_lock_);
    std::vector<Pending> ended;
    {
        std::lock_guard lk(lock_);
        events_.push_back({AudioEvent::Kind::Reset, format_, {}, now_()});
        ended.swap(pending_);
    }
    // lock_ is free again here, so a callback can queue its next buffer with write.
    for (Pending &p : ended)
        if (p.on_done)
            p.on_done();
}

void RecordAudio::close() {
    std::lock_guard lk(lock_);
    events_.push_back({AudioEvent::Kind::Close, format_, {}, now_()});
    open_ = false;
}

std::optional<std::uint64_t> RecordAudio::next_due() {
    std::lock_guard lk(lock_);
    if (pending_.empty() || pending_.front().due == kNever)
        return std::nullopt;
    return pending_.front().due;
}

void RecordAudio::pump(std::uint64_t now) {
    std::lock_guard reporting(done_lock_);
    std::vector<Pending> done;
    {
        std::lock_guard lk(lock_);
        // Due times never decrease along the queue, so the first buffer not yet due ends the scan.
        auto end = pending_.begin();
        while (end != pending_.end() && end->due <= now)
            ++end;
        done.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(end));
        pending_.erase(pending_.begin(), end);
    }
    for (Pending &p : done)
        if (p.on_done)
            p.on_done();
}

void RecordAudio::refuse_opens(int count) {
    std::lock_guard lk(lock_);
    refuse_ = count;
}

void RecordAudio::never_done(bool on) {
    std::lock_guard lk(lock_);
    never_done_ = on;
}

std::vector<AudioEvent> RecordAudio::events() const {
    std::lock_guard lk(lock_);
    return events_;
}

void RecordAudio::clear() {
    std::lock_guard lk(lock_);
    events_.clear();
}

std::size_t RecordAudio::pending() const {
    std::lock_guard lk(lock_);
    return pending_.size();
}

} // namespace host
