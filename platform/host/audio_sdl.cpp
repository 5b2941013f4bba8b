// The SDL2 audio backend: PCM buffers played on the host's default sound device. SDL's audio
// thread pulls the bytes and reports each finished buffer from there.

#include "host/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

namespace host {

namespace {

// Buffers wait in queue_ until SDL's audio thread calls fill, which copies them out in order and
// reports each one as its last byte is taken. The queue holds the caller's pointer, not a copy, so
// the bytes must stay valid until on_done runs. The device's own lock guards the queue against
// fill. Closing goes through reset first, so buffers still queued are reported too.
class SdlAudio : public AudioBackend {
public:
    ~SdlAudio() override {
        close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::string name() const override { return "sdl"; }

    bool open(const AudioFormat &format) override {
        if (device_ || format.tag != 1 || format.channels == 0 || format.channels > 2 ||
            (format.bits != 8 && format.bits != 16) || format.rate == 0)
            return false;
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.rate);
        want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = 1024;
        want.callback = &SdlAudio::fill;
        want.userdata = this;
        // No changes to the format are allowed, so SDL converts for the hardware and fill can copy
        // the bytes as they are.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (!device_)
            return false;
        // Unsigned 8-bit samples rest at 0x80, signed 16-bit ones at 0. This is set before the
        // device is unpaused, because fill may run right after that.
        silence_ = format.bits == 8 ? 0x80 : 0;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void write(const std::uint8_t *data, std::size_t size, std::function<void()> on_done) override {
        if (!device_) {
            if (on_done)
                on_done();
            return;
        }
        SDL_LockAudioDevice(device_);
        queue_.push_back({data, size, 0, std::move(on_done)});
        SDL_UnlockAudioDevice(device_);
    }

    void reset() override {
        std::deque<Buffer> ended;
        if (device_) {
            SDL_LockAudioDevice(device_);
            // Swapping the queue out keeps the lock short and lets the callbacks run without it.
            ended.swap(queue_);
            SDL_UnlockAudioDevice(device_);
        }
        for (Buffer &b : ended)
            if (b.on_done)
                b.on_done();
    }

    void close() override {
        if (!device_)
            return;
        reset();
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }

private:
    struct Buffer {
        const std::uint8_t *data;
        std::size_t size;
        std::size_t played;
        std::function<void()> on_done;
    };

    // SDL's audio thread, under the device's lock.
    static void fill(void *self_arg, Uint8 *stream, int len) {
        auto *self = static_cast<SdlAudio *>(self_arg);
        std::size_t at = 0;
        const auto want = static_cast<std::size_t>(len);
        while (at < want && !self->queue_.empty()) {
            Buffer &b = self->queue_.front();
            // With 4096 bytes wanted and 1000 left in the front buffer, 1000 come from it and 3096
            // from the next, whose played count carries over to the next call.
            const std::size_t n = std::min(want - at, b.size - b.played);
            std::memcpy(stream + at, b.data + b.played, n);
            at += n;
            b.played += n;
            if (b.played == b.size) {
                // Moved out before the pop, which destroys the buffer that b refers to.
                std::function<void()> done = std::move(b.on_done);
                self->queue_.pop_front();
                if (done)
                    done();
            }
        }
        // SDL expects the whole stream to be written, so a queue that runs dry is padded with
        // silence.
        std::memset(stream + at, self->silence_, want - at);
    }

    SDL_AudioDeviceID device_ = 0;
    std::uint8_t silence_ = 0;
    std::deque<Buffer> queue_;
};

} // namespace

std::unique_ptr<AudioBackend> make_sdl_audio(std::string *error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || SDL_GetNumAudioDevices(0) <= 0) {
        if (error)
            *error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return std::make_unique<SdlAudio>();
}

} // namespace host
