// Voice prompts inside the voice module: clip files, the clip table, the voice folders and
// settings, and the play queue of "VPM main". Callers outside the module use VPM/vpm.h.
#pragma once

#include "ce/types.h"
#include "ce/wave.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Clip files

// Where a RIFF WAVE file's format and samples lie; offsets into the file's bytes.
struct vpm_wave_info {
    WAVEFORMATEX format;      // the format chunk's first 18 bytes (cbSize 0 when it had 16)
    std::size_t extra_offset; // its cbSize extra bytes
    std::size_t data_offset;  // the "data" chunk's samples
    std::uint32_t data_size;
};

// Reads a clip file's layout. False, with a short reason, for anything but a well-formed PCM
// file with one format chunk and non-empty samples within the file.
bool vpm_wave_parse(const std::uint8_t *bytes, std::size_t size, vpm_wave_info *out,
                    const char **why);

// One loaded file: mapped read-only while the clip lives.
class vpm_wave_clip {
public:
    vpm_wave_clip() = default;
    virtual ~vpm_wave_clip();
    vpm_wave_clip(const vpm_wave_clip &) = delete;
    vpm_wave_clip &operator=(const vpm_wave_clip &) = delete;

    const std::uint8_t *samples = nullptr;
    std::uint32_t size = 0;
    WAVEFORMATEX format{};                  // the file's format record
    std::vector<std::uint8_t> format_extra; // and its cbSize extra bytes
    std::uint8_t phrase_start = 0;
    std::string name; // the file's base name, as the phrase log names it

    // The mapping (none: -1) and the view of the file, kept by vpm_wave_open.
    HANDLE mapping = reinterpret_cast<HANDLE>(-1);
    const void *view = nullptr;
};

// Maps a clip file and finds its format and samples; a bad file gets a line in the error log.
bool vpm_wave_open(vpm_wave_clip *clip, const WCHAR *path);
// True when `format` has no extra bytes and its 18 bytes equal the clip's.
bool vpm_wave_same_format(const vpm_wave_clip *clip, const WAVEFORMATEX *format);

// ---------------------------------------------------------------------------------------------
// Clip lists and the clip table

inline constexpr int VPM_CLIP_MAX = 40;
inline constexpr int VPM_CLIP_IDS = 194;
inline constexpr int VPM_ROWS = 11;

struct vpm_clip_entry {
    const std::uint8_t *samples;
    std::uint32_t size;
    vpm_wave_clip *clip;
};
struct vpm_clip_list {
    std::uint16_t count = 0;
    vpm_clip_entry entries[VPM_CLIP_MAX];
};

struct vpm_clip_row {
    std::uint16_t voice;
    const char *text[VPM_CLIP_IDS];
};
// The clip table: rows for the voices 0, 14, 1, 2, 3, 4, 5, 6, 8, 10 and 9, in this order.
extern const vpm_clip_row vpm_clip_table[VPM_ROWS];
// The row of a voice, null when it has none.
const vpm_clip_row *vpm_clip_row_of(std::uint16_t voice);

// The files of one clip id in the current voice, loaded; the list is cleared first.
void vpm_load_clip(std::uint16_t id, vpm_clip_list *list);
// Deletes the clips of a list and empties it.
void vpm_clip_list_free(vpm_clip_list *list);

// ---------------------------------------------------------------------------------------------
// Voice folders and settings

inline constexpr std::uint16_t VPM_VOICES = 15;
inline constexpr std::uint16_t VPM_NO_VOICE = 255;
inline constexpr std::uint32_t VPM_SET_TAG = 0x110E;

void vpm_find_voices();
// The folder of voice n, ending in a backslash; empty when not found.
std::u16string vpm_voice_dir(std::uint16_t voice);
bool vpm_voice_present(std::uint16_t voice);
std::uint32_t vpm_voice_mask();
const char *vpm_voice_folder(std::uint16_t voice);
std::uint16_t vpm_get_voice();
void vpm_set_voice(std::uint16_t voice);
void vpm_voice_delete(std::uint16_t voice);
// The voice semaphore: held for a whole phrase.
void vpm_voice_lock();
void vpm_voice_unlock();

// ---------------------------------------------------------------------------------------------
// Play queue and "VPM main"

// Appends the list's clips as one phrase (the list is emptied: the queue owns them) and wakes the
// task; an empty list beeps when no voice is installed.
void vpm_queue_clip(vpm_clip_list *list);
std::uint32_t vpm_queue_phrases();
std::uint32_t vpm_queue_clips();
void vpm_queue_prune();
// Starts and stops "VPM main"; vpm_stop also closes the device and deletes every queued clip.
void vpm_task_start();
void vpm_stop();
// Whether "VPM main" runs.
bool vpm_task_running();

// ---------------------------------------------------------------------------------------------
// Phrases

// What the phrase builders read of navigation, the receiver and the settings. The default view
// asks the modules; tests put a scripted one in its place.
struct vpm_nav_view {
    // The navigation semaphore, taken before the voice semaphore for a whole request.
    void (*lock)();
    void (*unlock)();
    bool (*calc_running)();
    std::uint8_t (*rte_kind)();    // 0 nothing followed, 3 a saved route, 4 a road route
    std::uint16_t (*fix_type)();   // below 2: no fix
    std::uint8_t (*link_status)(); // 2 searching
    std::uint8_t (*gps_mode)();
    bool (*heading)(float *radians); // the matched heading, when known
    bool (*approach_flag)();
    bool (*at_last_mnvr)();
    bool (*was_on_route)();
    bool (*dest_bearing)(float *radians);
    std::uint16_t (*next_mnvr)(); // the ordinal of the maneuver being approached, 1501 none
    bool (*mnvr_dist)(std::uint16_t ordinal, float *turn, float *distance);
    // 0 a road point (type and flags), 1 an ordinary via, 2 the destination, 4 no waypoint.
    std::uint8_t (*mnvr_info)(std::uint16_t ordinal, std::uint8_t *type, std::uint8_t *flags);
    bool (*mnvr_depart)(std::uint16_t ordinal, std::int16_t *angle); // 16-bit binary angle
    bool (*guid_flag)();             // the next maneuver follows closely
    std::uint8_t (*off_route)();     // 0 off, 1 prompted, 2 automatic announced, 3 silent
    std::uint8_t (*distance_unit)(); // conversion 9 metric, 10 statute, 12 nautical
};
const vpm_nav_view &vpm_nav_default();
// The view in use; null puts the default back.
void vpm_nav_set(const vpm_nav_view *view);

// Whether the module is initialised (vpm_say answers 0 before).
void vpm_say_ready(bool ready);
// Appends a clip id's files to a list, or nothing when they would not all fit.
void vpm_clip_append(std::uint16_t id, vpm_clip_list *list);
std::uint32_t vpm_clip_list_ms(const vpm_clip_list *list);
// Builds the phrase of a kind into a list (emptied first) without queueing it.
void vpm_build(std::uint8_t kind, vpm_clip_list *list);
// The lead-in before 44.1 kHz clips is played when the device's OEM text equals this model
// (none by default).
void vpm_set_lead_in_model(const char16_t *model);
