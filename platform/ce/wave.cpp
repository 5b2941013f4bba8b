// Wave-audio output over a host audio backend.
//
// The device's state lives behind one lock; no lock is held while the backend or the caller's
// callback runs, because the backend completes buffers from its own thread (or, at a reset, from
// the caller's) and the completion takes the lock. A backend driven by the clock (the recording
// one) gets a pump thread of the platform that sleeps on the platform's clock until the next
// buffer is due, so that buffers complete on the virtual clock in tests.

#include "ce/wave.h"

#include "ce/clock.h"
#include "ce/kernel.h"
#include "host/audio.h"
#include "host/log.h"
#include "host/options.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct WaveOutDevice {
    int unused = 0;
};

namespace {

struct State {
    std::mutex lock;
    std::unique_ptr<host::AudioBackend> backend;
    bool chosen = false;
    WaveOutDevice device;
    bool open = false;
    WAVEOUTPROC callback = nullptr;
    DWORD_PTR instance = 0;
    int in_queue = 0;
    // The pump thread of a clocked backend and its wake-up event.
    HANDLE pump = nullptr;
    HANDLE pump_wake = nullptr;
    bool pump_stop = false;
};

State &wave_state() {
    static State *s = new State; // lives to the end of the process: completions may come late
    return *s;
}

std::unique_ptr<host::AudioBackend> make_record() {
    return std::make_unique<host::RecordAudio>([] { return ce::clock::now_ms(); });
}

// The backend chosen by the options: TESSEL_AUDIO, else SDL when the display is an SDL window.
std::unique_ptr<host::AudioBackend> chosen_backend(const char *what) {
    const host::Options &o = host::current_options();
    std::string want = o.audio;
    if (want.empty())
        want = o.display == "sdl" ? "sdl" : "record";
    if (want == "none")
        return nullptr;
    if (want == "sdl") {
        std::string error;
        if (auto sdl = host::make_sdl_audio(&error))
            return sdl;
        host::log(std::string(what) + ": no SDL audio device (" + error + "), recording instead");
    }
    return make_record();
}

void choose_backend(State &s) {
    if (s.chosen)
        return;
    s.chosen = true;
    s.backend = chosen_backend("wave-out");
}

DWORD pump_main(LPVOID) {
    State &s = wave_state();
    for (;;) {
        host::AudioBackend *backend = nullptr;
        HANDLE wake = nullptr;
        {
            std::lock_guard lk(s.lock);
            if (s.pump_stop)
                return 0;
            backend = s.backend.get();
            wake = s.pump_wake;
        }
        DWORD wait = INFINITE;
        if (const auto due = backend->next_due()) {
            const std::uint64_t now = ce::clock::now_ms();
            wait = *due <= now
                       ? 0
                       : static_cast<DWORD>(std::min<std::uint64_t>(*due - now, 0x7FFFFFFF));
        }
        if (wait)
            WaitForSingleObject(wake, wait);
        backend->pump(ce::clock::now_ms());
    }
}

void wake_pump(State &s) {
    if (s.pump_wake)
        SetEvent(s.pump_wake);
}

bool wave_valid(State &s, HWAVEOUT device) {
    return device == &s.device && s.open;
}

} // namespace

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT id, const WAVEFORMATEX *format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
    if (!device || !format)
        return MMSYSERR_INVALPARAM;
    if (id != WAVE_MAPPER && id != 0)
        return MMSYSERR_BADDEVICEID;
    if (flags != CALLBACK_NULL && flags != CALLBACK_FUNCTION)
        return MMSYSERR_INVALPARAM;
    State &s = wave_state();
    host::AudioFormat f{format->wFormatTag,      format->nChannels,   format->nSamplesPerSec,
                        format->nAvgBytesPerSec, format->nBlockAlign, format->wBitsPerSample};
    {
        std::lock_guard lk(s.lock);
        if (s.open)
            return MMSYSERR_ALLOCATED;
        choose_backend(s);
        if (!s.backend)
            return MMSYSERR_NODRIVER;
    }
    if (f.tag != WAVE_FORMAT_PCM || f.channels == 0 || (f.bits != 8 && f.bits != 16) ||
        f.rate == 0 || f.byte_rate == 0 || f.block_align == 0)
        return WAVERR_BADFORMAT;
    if (!s.backend->open(f))
        return MMSYSERR_ALLOCATED;
    {
        std::lock_guard lk(s.lock);
        s.open = true;
        s.callback = flags == CALLBACK_FUNCTION ? reinterpret_cast<WAVEOUTPROC>(callback) : nullptr;
        s.instance = instance;
        s.in_queue = 0;
        if (dynamic_cast<host::RecordAudio *>(s.backend.get())) {
            s.pump_stop = false;
            s.pump_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            s.pump = CreateThread(nullptr, 0, pump_main, nullptr, 0, nullptr);
        }
        *device = &s.device;
    }
    if (s.callback)
        s.callback(&s.device, WOM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
    State &s = wave_state();
    HANDLE pump = nullptr, wake = nullptr;
    WAVEOUTPROC cb = nullptr;
    DWORD_PTR instance = 0;
    {
        std::lock_guard lk(s.lock);
        if (!wave_valid(s, device))
            return MMSYSERR_INVALHANDLE;
        if (s.in_queue > 0)
            return WAVERR_STILLPLAYING;
        s.open = false;
        s.pump_stop = true;
        pump = s.pump;
        wake = s.pump_wake;
        s.pump = s.pump_wake = nullptr;
        cb = s.callback;
        instance = s.instance;
        s.callback = nullptr;
    }
    if (pump) {
        SetEvent(wake);
        WaitForSingleObject(pump, INFINITE);
        CloseHandle(pump);
        CloseHandle(wake);
    }
    s.backend->close();
    if (cb)
        cb(device, WOM_CLOSE, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    State &s = wave_state();
    std::lock_guard lk(s.lock);
    if (!wave_valid(s, device))
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR) || (!header->lpData && header->dwBufferLength))
        return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    State &s = wave_state();
    std::lock_guard lk(s.lock);
    if (!wave_valid(s, device))
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
    State &s = wave_state();
    {
        std::lock_guard lk(s.lock);
        if (!wave_valid(s, device))
            return MMSYSERR_INVALHANDLE;
        if (!header || size < sizeof(WAVEHDR))
            return MMSYSERR_INVALPARAM;
        if (!(header->dwFlags & WHDR_PREPARED))
            return WAVERR_UNPREPARED;
        if (header->dwFlags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        ++s.in_queue;
    }
    // The loop flags with one loop play the buffer once, as without them.
    s.backend->write(
        reinterpret_cast<const std::uint8_t *>(header->lpData), header->dwBufferLength, [header] {
            State &st = wave_state();
            WAVEOUTPROC cb = nullptr;
            DWORD_PTR instance = 0;
            {
                std::lock_guard lk(st.lock);
                header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
                --st.in_queue;
                cb = st.callback;
                instance = st.instance;
            }
            if (cb)
                cb(&st.device, WOM_DONE, instance, reinterpret_cast<DWORD_PTR>(header), 0);
        });
    std::lock_guard lk(s.lock);
    wake_pump(s);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
    State &s = wave_state();
    {
        std::lock_guard lk(s.lock);
        if (!wave_valid(s, device))
            return MMSYSERR_INVALHANDLE;
    }
    s.backend->reset();
    return MMSYSERR_NOERROR;
}

namespace ce::wave {

void use_backend(std::unique_ptr<host::AudioBackend> backend) {
    State &s = wave_state();
    std::lock_guard lk(s.lock);
    if (s.open)
        return;
    s.backend = std::move(backend);
    s.chosen = s.backend != nullptr;
}

host::RecordAudio *recorder() {
    State &s = wave_state();
    std::lock_guard lk(s.lock);
    if (!s.chosen) {
        s.backend = make_record();
        s.chosen = true;
    }
    return dynamic_cast<host::RecordAudio *>(s.backend.get());
}

bool is_open() {
    State &s = wave_state();
    std::lock_guard lk(s.lock);
    return s.open;
}

namespace {

constexpr std::uint32_t kBeepRate = 8000;
constexpr std::uint32_t kBeepMs = 150;
constexpr std::uint32_t kBeepFadeMs = 5;

struct Beeps {
    std::mutex lock;
    std::unique_ptr<host::AudioBackend> backend;
    bool chosen = false;
    bool open = false;
    // The tones made so far by pitch; they live as long as the process, as a playing buffer must.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> tones;
};

Beeps &beeps() {
    static Beeps *b = new Beeps; // the output may complete a buffer late
    return *b;
}

// The pitch of each kind of beep: the icon bits of the message box's type.
std::uint32_t beep_pitch(UINT type) {
    switch (type & 0xF0) {
    case 0x10: // hand, stop
        return 440;
    case 0x20: // question
        return 660;
    case 0x30: // exclamation
        return 587;
    case 0x40: // asterisk, information
        return 988;
    default:
        return 880;
    }
}

// A sine at the pitch, faded in and out so that it does not click.
const std::vector<std::uint8_t> &tone(Beeps &b, std::uint32_t pitch) {
    for (const auto &t : b.tones)
        if (t.first == pitch)
            return t.second;
    constexpr std::uint32_t n = kBeepRate * kBeepMs / 1000;
    constexpr std::uint32_t fade = kBeepRate * kBeepFadeMs / 1000;
    std::vector<std::uint8_t> samples(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double edge =
            std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(n - 1 - i) / fade});
        const double v = std::sin(2 * 3.14159265358979 * pitch * i / kBeepRate);
        samples[i] = static_cast<std::uint8_t>(128 + std::lround(48 * edge * v));
    }
    b.tones.emplace_back(pitch, std::move(samples));
    return b.tones.back().second;
}

} // namespace

void beep(UINT type) {
    Beeps &b = beeps();
    std::lock_guard lk(b.lock);
    if (!b.chosen) {
        b.chosen = true;
        b.backend = chosen_backend("beep");
    }
    if (!b.backend)
        return;
    const std::vector<std::uint8_t> &samples = tone(b, beep_pitch(type));
    b.backend->reset();
    if (!b.open) {
        const host::AudioFormat format{1, 1, kBeepRate, kBeepRate, 1, 8};
        b.open = b.backend->open(format);
        if (!b.open)
            return;
    }
    b.backend->write(samples.data(), samples.size(), [] {});
}

void use_beep_backend(std::unique_ptr<host::AudioBackend> backend) {
    Beeps &b = beeps();
    std::lock_guard lk(b.lock);
    if (b.backend) {
        b.backend->reset();
        if (b.open)
            b.backend->close();
    }
    b.backend = std::move(backend);
    b.chosen = b.backend != nullptr;
    b.open = false;
}

} // namespace ce::wave
