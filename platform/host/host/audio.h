// Audio backends: what plays the handheld's wave-out on the host.
//
// The wave-out of platform/ce hands whole buffers to one backend. The SDL backend plays them on
// the host's sound device and reports completion from its own thread; the recording backend
// plays nothing: it keeps each format and buffer and completes the buffers on the platform's
// clock (virtual in tests), one after another at the format's byte rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct AudioFormat {
    std::uint16_t tag = 1; // 1 PCM
    std::uint16_t channels = 1;
    std::uint32_t rate = 8000;      // samples per second
    std::uint32_t byte_rate = 8000; // bytes per second
    std::uint16_t block_align = 1;
    std::uint16_t bits = 8;
    bool operator==(const AudioFormat &) const = default;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual std::string name() const = 0;
    // Opens the output for a format; false when it cannot play it (or is refused).
    virtual bool open(const AudioFormat &format) = 0;
    // Plays a buffer after the ones written before; on_done runs once when it has been played
    // (from any thread) or at the reset that ends it. The bytes stay the caller's until then.
    virtual void write(const std::uint8_t *data, std::size_t size,
                       std::function<void()> on_done) = 0;
    // Stops at once: every buffer not yet done is done, its on_done run before this returns.
    virtual void reset() = 0;
    virtual void close() = 0;
    // For a backend driven by the platform's clock: the time (ms) at which the next buffer
    // completes, nothing when none is due; pump(now) completes what is due by now.
    virtual std::optional<std::uint64_t> next_due() { return std::nullopt; }
    virtual void pump(std::uint64_t) {}
};

// What the recording backend saw, in order.
struct AudioEvent {
    enum class Kind { Open, OpenRefused, Write, Reset, Close };
    Kind kind;
    AudioFormat format;              // Open, OpenRefused, Write
    std::vector<std::uint8_t> bytes; // Write: a copy of the buffer
    std::uint64_t at_ms = 0;         // when it happened (Write: when it was written)
};

class RecordAudio : public AudioBackend {
public:
    // `now` is the platform's clock in ms.
    explicit RecordAudio(std::function<std::uint64_t()> now);
    std::string name() const override { return "record"; }
    bool open(const AudioFormat &format) override;
    void write(const std::uint8_t *data, std::size_t size, std::function<void()> on_done) override;
    void reset() override;
    void close() override;
    std::optional<std::uint64_t> next_due() override;
    void pump(std::uint64_t now) override;

    // Faults: the next `count` opens are refused; from now on buffers never complete (only a
    // reset ends them).
    void refuse_opens(int count);
    void never_done(bool on);

    std::vector<AudioEvent> events() const;
    void clear();
    // Buffers written and not yet done.
    std::size_t pending() const;

private:
    struct Pending {
        std::uint64_t due;
        std::function<void()> on_done;
    };
    std::uint64_t duration_ms(std::size_t size) const;

    std::function<std::uint64_t()> now_;
    // Held while buffers are being reported done, so that a reset returns only once every
    // buffer it ends, and every one the clock ended just before, has been reported.
    std::mutex done_lock_;
    mutable std::mutex lock_;
    std::vector<AudioEvent> events_;
    std::vector<Pending> pending_; // in play order
    AudioFormat format_;
    bool open_ = false;
    int refuse_ = 0;
    bool never_done_ = false;
};

// The SDL2 backend on the host's default sound device; null, with the reason in `error`, when
// SDL has no audio device.
std::unique_ptr<AudioBackend> make_sdl_audio(std::string *error);

} // namespace host
