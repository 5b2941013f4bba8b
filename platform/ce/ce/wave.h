// Wave-audio output: one output device (the wave mapper) that plays prepared buffers in order and
// reports each finished buffer with WOM_DONE to a callback function, from another thread.
// Behind it is one host audio backend (host/audio.h): SDL2 with a sound device, else the
// recording backend, which completes buffers on the platform's clock.
#pragma once

#include "ce/types.h"

#include <memory>

namespace host {
class AudioBackend;
class RecordAudio;
} // namespace host

struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice *;
using LPHWAVEOUT = HWAVEOUT *;
using MMRESULT = UINT;

inline constexpr WORD WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize; // extra format bytes that follow the record
};

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR *lpNext;
    DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR *;

inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_BEGINLOOP = 0x04;
inline constexpr DWORD WHDR_ENDLOOP = 0x08;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

inline constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

inline constexpr UINT WOM_OPEN = 0x3BB;
inline constexpr UINT WOM_CLOSE = 0x3BC;
inline constexpr UINT WOM_DONE = 0x3BD;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

// The callback of CALLBACK_FUNCTION: WOM_OPEN and WOM_CLOSE from the caller of open and close,
// WOM_DONE (param1: the header) from the backend's thread. It must not call wave-out functions.
using WAVEOUTPROC = void (*)(HWAVEOUT device, UINT msg, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);

// One device may be open at a time: a second open answers MMSYSERR_ALLOCATED.
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT id, const WAVEFORMATEX *format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
// WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Stops playing: every queued buffer is marked done and reported before this returns.
MMRESULT waveOutReset(HWAVEOUT device);

namespace ce::wave {

// Replaces the audio backend (null: choose again at the next open). Only while no device is open.
void use_backend(std::unique_ptr<host::AudioBackend> backend);
// The recording backend in use, made the backend when none was chosen yet; null when another
// backend plays.
host::RecordAudio *recorder();
// Whether a device is open now.
bool is_open();

// The sound of MessageBeep: a short tone by the beep's type (8000 Hz, 8-bit mono), on an output of
// its own beside the wave-out device, so that it never waits behind what the device plays nor
// enters its recording. A beep cuts the one before. The output is chosen as the wave-out's is
// (SDL, else a recording backend of its own, nothing for "none").
void beep(UINT type);
// Replaces the beeps' output (null: choose again at the next beep).
void use_beep_backend(std::unique_ptr<host::AudioBackend> backend);

} // namespace ce::wave
