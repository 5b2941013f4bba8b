// The play queue and the task "VPM main" that plays it through the wave-out device.
//
// Phrases are queued by the requesters' threads and played by the task one clip after another.
// The queue keeps at most two waiting phrases, the device is reopened only when the sample format
// changes, and a clip that the device does not finish in twice its length (plus 200 ms) is cut
// off together with the rest of its phrase.

#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"

#include "TSK/tsk.h"
#include "ce/kernel.h"
#include "ce/wave.h"
#include "gwe/dialog.h"
#include "gwe/window.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char *kVpmMainFile = "VPM/VPM_main";
constexpr tsk_evnt_bits kBitQueued = 0x100;
constexpr std::uint8_t kPriority = 1;
// No wait for the device is longer than this: a device that never reports a buffer done does not
// hold the task for ever.
constexpr std::uint64_t kWaitCapMs = 60000;
constexpr DWORD kResetWaitMs = 100;

struct Queue {
    std::mutex lock;
    std::deque<vpm_wave_clip *> clips;
    std::uint32_t phrases = 0;
    // The OEM text of the model that gets the lead-in (none: empty).
    std::mutex model_lock;
    std::u16string lead_in_model;
};
// Never destroyed: a program that ends without its stop hook (a fatal error) may still have
// "VPM main" running while the statics go.
Queue &queue() {
    static Queue *q = new Queue;
    return *q;
}

std::atomic<TCB *> g_vpm_main_task{nullptr};
// The device and the format it was opened with: used by "VPM main" alone while it runs, by
// vpm_stop once it has ended.
HWAVEOUT g_device = nullptr;
WAVEFORMATEX g_device_format{};
bool g_format_known = false;

void vpm_main_task();
tsk_task_info g_vpm_main_info = {"VPM main", nullptr, nullptr, 0};
const tsk_task_desc g_vpm_main_desc = {&vpm_main_task, nullptr, nullptr,         0, 0,
                                       kPriority,      1,       &g_vpm_main_info};

// The next clip; when it starts a phrase, *phrase gets the names of that phrase's clips.
vpm_wave_clip *pop(std::vector<std::string> *phrase) {
    std::lock_guard lk(queue().lock);
    phrase->clear();
    if (queue().clips.empty())
        return nullptr;
    vpm_wave_clip *clip = queue().clips.front();
    queue().clips.pop_front();
    if (!clip)
        tsk_assert_fail(kVpmMainFile, __LINE__);
    if (clip->phrase_start) {
        if (queue().phrases > 0)
            --queue().phrases;
        phrase->push_back(clip->name);
        for (const vpm_wave_clip *next : queue().clips) {
            if (next->phrase_start)
                break;
            phrase->push_back(next->name);
        }
    }
    return clip;
}

// What the program says, for a user or a test to read: when TESSEL_PHRASES names a file, each
// phrase played is appended to it as a line of the clock's milliseconds and the phrase's clip
// names. A file that cannot be written only loses the line.
void log_phrase(const std::vector<std::string> &phrase) {
    const char *const path = std::getenv("TESSEL_PHRASES");
    if (path == nullptr || *path == 0 || phrase.empty())
        return;
    std::string line = std::to_string(tsk_get_tick());
    for (const std::string &name : phrase)
        line += " " + name;
    line += "\n";
    if (std::FILE *f = std::fopen(path, "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

void on_wave_done(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (msg == WOM_DONE)
        SetEvent(reinterpret_cast<HANDLE>(instance));
}

void close_device() {
    if (!g_device)
        return;
    waveOutReset(g_device);
    waveOutClose(g_device);
    g_device = nullptr;
    g_format_known = false;
}

bool lead_in_on() {
    WCHAR oem[256] = {};
    if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof oem, oem, 0))
        return false;
    std::lock_guard lk(queue().model_lock);
    return !queue().lead_in_model.empty() && queue().lead_in_model == oem;
}

enum class Played { Done, TimedOut, DeviceRefused, Stopped };

// Plays one clip to its end (or its time limit); the clip is the caller's to delete afterwards,
// once the device has let go of it.
Played play(vpm_wave_clip *clip, HANDLE event, HANDLE stop, bool lead_in) {
    if (g_device && (!g_format_known || !vpm_wave_same_format(clip, &g_device_format)))
        close_device();
    if (!g_device) {
        WAVEFORMATEX f = clip->format;
        f.cbSize = 0;
        if (waveOutOpen(&g_device, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&on_wave_done),
                        reinterpret_cast<DWORD_PTR>(event),
                        CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
            g_device = nullptr;
            return Played::DeviceRefused;
        }
        g_device_format = clip->format;
        g_format_known = true;
    }
    const WAVEFORMATEX &f = clip->format;
    std::vector<std::uint8_t> padded;
    const std::uint8_t *data = clip->samples;
    std::uint32_t size = clip->size;
    if (lead_in && f.wFormatTag == WAVE_FORMAT_PCM && f.nSamplesPerSec == 44100) {
        const std::uint32_t pad = (f.nAvgBytesPerSec / 10 + 3) & ~3u;
        padded.assign(pad, f.wBitsPerSample == 8 ? 0x80 : 0);
        padded.insert(padded.end(), clip->samples, clip->samples + clip->size);
        data = padded.data();
        size = static_cast<std::uint32_t>(padded.size());
    }
    WAVEHDR hdr{};
    hdr.lpData = reinterpret_cast<LPSTR>(const_cast<std::uint8_t *>(data));
    hdr.dwBufferLength = size;
    hdr.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    hdr.dwLoops = 1;
    ResetEvent(event);
    waveOutPrepareHeader(g_device, &hdr, sizeof hdr);
    waveOutWrite(g_device, &hdr, sizeof hdr);
    std::uint64_t limit = kWaitCapMs;
    if (f.wFormatTag == WAVE_FORMAT_PCM && f.nAvgBytesPerSec)
        limit = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(clip->size) * 2000 / f.nAvgBytesPerSec + 200, kWaitCapMs);
    const HANDLE handles[2] = {event, stop};
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(limit));
    Played result = Played::Done;
    if (r != WAIT_OBJECT_0) {
        // The reset reports the buffer done at once: only then may the clip be unmapped.
        waveOutReset(g_device);
        WaitForSingleObject(event, kResetWaitMs);
        g_format_known = false;
        result = r == WAIT_OBJECT_0 + 1 ? Played::Stopped : Played::TimedOut;
    }
    waveOutUnprepareHeader(g_device, &hdr, sizeof hdr);
    return result;
}

void vpm_main_task() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = tsk_get_stop_handle(tsk_get_current());
    const bool lead_in = lead_in_on();
    bool skip = false;
    bool running = true;
    while (running) {
        const tsk_evnt_bits bits = tsk_evnt_wait();
        if (bits == 0)
            break;
        if (!(bits & kBitQueued))
            continue;
        std::vector<std::string> phrase;
        while (vpm_wave_clip *clip = pop(&phrase)) {
            std::unique_ptr<vpm_wave_clip> own(clip);
            if (skip && !clip->phrase_start)
                continue; // the rest of a phrase that was cut off
            skip = false;
            log_phrase(phrase);
            const Played p = play(clip, event, stop, lead_in);
            if (p == Played::TimedOut)
                skip = true;
            if (p == Played::DeviceRefused)
                break; // the clips still queued wait for the next wake-up
            if (p == Played::Stopped) {
                running = false;
                break;
            }
        }
    }
    CloseHandle(event);
}

} // namespace

void vpm_set_lead_in_model(const char16_t *model) {
    std::lock_guard lk(queue().model_lock);
    queue().lead_in_model = model ? model : u"";
}

void vpm_queue_prune() {
    std::vector<vpm_wave_clip *> dropped;
    {
        std::lock_guard lk(queue().lock);
        auto first = queue().clips.begin();
        while (first != queue().clips.end() && !(*first)->phrase_start)
            ++first;
        if (first == queue().clips.end())
            return;
        auto next = first + 1;
        while (next != queue().clips.end() && !(*next)->phrase_start)
            ++next;
        dropped.assign(first, next);
        queue().clips.erase(first, next);
        if (queue().phrases > 0)
            --queue().phrases;
    }
    for (vpm_wave_clip *c : dropped)
        delete c;
}

void vpm_queue_clip(vpm_clip_list *list) {
    if (!list)
        tsk_assert_fail(kVpmMainFile, __LINE__);
    if (list->count == 0) {
        if (vpm_voice_mask() == 0)
            MessageBeep(MB_ICONEXCLAMATION);
        return;
    }
    if (vpm_queue_phrases() >= 2)
        vpm_queue_prune();
    {
        std::lock_guard lk(queue().lock);
        for (std::uint16_t i = 0; i < list->count; ++i) {
            vpm_wave_clip *clip = list->entries[i].clip;
            if (!clip)
                tsk_assert_fail(kVpmMainFile, __LINE__);
            clip->phrase_start = i == 0;
            queue().clips.push_back(clip);
        }
        ++queue().phrases;
    }
    list->count = 0;
    if (TCB *t = g_vpm_main_task)
        tsk_evnt_set(t, kBitQueued);
}

std::uint32_t vpm_queue_phrases() {
    std::lock_guard lk(queue().lock);
    return queue().phrases;
}

std::uint32_t vpm_queue_clips() {
    std::lock_guard lk(queue().lock);
    return static_cast<std::uint32_t>(queue().clips.size());
}

void vpm_task_start() {
    if (TCB *old = g_vpm_main_task.exchange(nullptr))
        tsk_kill(old);
    g_vpm_main_task = tsk_create(&g_vpm_main_desc);
}

bool vpm_task_running() {
    return g_vpm_main_task != nullptr;
}

void vpm_stop() {
    if (TCB *t = g_vpm_main_task.exchange(nullptr))
        tsk_kill(t);
    close_device();
    std::deque<vpm_wave_clip *> left;
    {
        std::lock_guard lk(queue().lock);
        left.swap(queue().clips);
        queue().phrases = 0;
    }
    for (vpm_wave_clip *c : left)
        delete c;
}
