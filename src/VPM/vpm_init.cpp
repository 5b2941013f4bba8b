// Voice languages and voice settings, and the voice module's hooks.
//
// A voice is a folder of clip files on the handheld or on a storage card. The search finds, for
// each voice with a clip-table row, the first folder (handheld before cards, three folder forms)
// that holds the voice's test file, the first file of its clip 0. The settings record (tag
// 0x110E) keeps the selected voice, the prompt mode and the attention tones.

#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "ce/files.h"
#include "ce/kernel.h"

#include <array>
#include <cstring>
#include <mutex>

namespace {

constexpr const char *kInitFile = "VPM/vpm_init";

struct Voice {
    const char16_t *folder;
    const char *name;
};
constexpr std::array<Voice, VPM_VOICES> kVoices = {{
    {u"AMERICAN ENG", "English (American)"},
    {u"GERMAN", "German"},
    {u"FRENCH", "French"},
    {u"ITALIAN", "Italian"},
    {u"SPANISH", "Spanish"},
    {u"SWEDISH", "Swedish"},
    {u"DANISH", "Danish"},
    {u"PORTUGESE", "Portugese"},
    {u"DUTCH", "Dutch"},
    {u"NORWEGIAN", "Norwegian"},
    {u"FINNISH", "Finnish"},
    {u"POLISH", "Polish"},
    {u"CZECH", "Czech"},
    {u"HUNGARIAN", "Hungarian"},
    {u"BRITISH ENG", "English (British)"},
}};

// The folder table is written by the search (user-interface or start-up thread) and read while
// phrases are built on other threads: it has a lock of its own, held only to copy.
// Never destroyed, as the play queue (VPM/VPM_main).
struct Folders {
    std::mutex lock;
    std::array<std::u16string, VPM_VOICES> path;
    std::uint32_t mask = 0;
};
Folders &folders_table() {
    static Folders *f = new Folders;
    return *f;
}

tsk_sem g_voice_sem;

struct Record {
    std::uint16_t voice;
    std::uint8_t mode;
    std::uint8_t tones;
};

bool read_record(Record *out) {
    std::uint8_t b[4] = {};
    nvm_chunk_ref ref = nullptr;
    if (nvm_read(static_cast<nvm_tag_id>(VPM_SET_TAG), b, sizeof b, &ref) != sizeof b)
        return false;
    out->voice = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    out->mode = b[2];
    out->tones = b[3];
    return true;
}

void write_record(const Record &r) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(r.voice & 0xFF),
                               static_cast<std::uint8_t>(r.voice >> 8), r.mode, r.tones};
    nvm_chunk_ref ref = nullptr;
    nvm_get(static_cast<nvm_tag_id>(VPM_SET_TAG), &ref);
    nvm_write(static_cast<nvm_tag_id>(VPM_SET_TAG), b, sizeof b, &ref);
}

// The voice check: an installed voice stays; otherwise voice 0 when installed, else the lowest
// installed voice, else none.
std::uint16_t checked(std::uint16_t voice) {
    const std::uint32_t mask = vpm_voice_mask();
    if (voice < VPM_VOICES && (mask >> voice & 1))
        return voice;
    for (std::uint16_t n = 0; n < VPM_VOICES; ++n)
        if (mask >> n & 1)
            return n;
    return VPM_NO_VOICE;
}

bool is_file(const std::u16string &path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The first base name of a row's clip 0: its test file.
std::u16string test_name(const vpm_clip_row &row) {
    std::u16string name;
    for (const char *p = row.text[0]; *p && *p != ' '; ++p)
        name += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return name + u".WAV";
}

} // namespace

void vpm_find_voices() {
    std::vector<std::u16string> locations{u""};
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFlashCard(&fd);
    if (find != INVALID_HANDLE_VALUE) {
        do
            locations.push_back(std::u16string(u"\\").append(fd.cFileName));
        while (FindNextFlashCard(find, &fd));
        FindClose(find);
    }
    std::array<std::u16string, VPM_VOICES> folders;
    std::uint32_t mask = 0;
    for (const vpm_clip_row &row : vpm_clip_table) {
        const std::uint16_t n = row.voice;
        const std::u16string word = kVoices[n].folder;
        const std::u16string test = test_name(row);
        for (const std::u16string &at : locations) {
            for (const std::u16string &dir : {at + u"\\MORVEX\\VOICE\\" + word + u"\\",
                                              at + u"\\Morvex Kez\\Voice\\" + word + u"\\",
                                              at + u"\\Morvex Kez - " + word + u" Voice\\"}) {
                if (is_file(dir + test)) {
                    folders[n] = dir;
                    mask |= 1u << n;
                    break;
                }
            }
            if (mask >> n & 1)
                break;
        }
    }
    Folders &t = folders_table();
    std::lock_guard lk(t.lock);
    t.path = folders;
    t.mask = mask;
}

std::u16string vpm_voice_dir(std::uint16_t voice) {
    if (voice >= VPM_VOICES)
        tsk_assert_fail(kInitFile, __LINE__);
    Folders &t = folders_table();
    std::lock_guard lk(t.lock);
    return t.path[voice];
}

bool vpm_voice_present(std::uint16_t voice) {
    return voice < VPM_VOICES && (vpm_voice_mask() >> voice & 1);
}

std::uint32_t vpm_voice_mask() {
    Folders &t = folders_table();
    std::lock_guard lk(t.lock);
    return t.mask;
}

const char *vpm_voice_folder(std::uint16_t voice) {
    return voice < VPM_VOICES ? kVoices[voice].name : nullptr;
}

std::uint16_t vpm_get_voice() {
    Record r{};
    return read_record(&r) ? r.voice : VPM_NO_VOICE;
}

std::uint8_t vpm_get_prompt_mode() {
    Record r{};
    return read_record(&r) ? r.mode : 0;
}

std::uint8_t vpm_get_tones_on() {
    Record r{};
    return read_record(&r) ? r.tones : 0;
}

void vpm_set_voice(std::uint16_t voice) {
    Record r{0, 2, 0};
    read_record(&r);
    r.voice = checked(voice);
    write_record(r);
}

void vpm_set_prompt_mode(std::uint8_t mode) {
    Record r{0, 2, 0};
    read_record(&r);
    r.mode = mode;
    write_record(r);
}

void vpm_set_tones_on(std::uint8_t on) {
    Record r{0, 2, 0};
    read_record(&r);
    r.tones = on;
    write_record(r);
}

// Only an installed voice's own folder is emptied, and only of its files: a voice that was not
// found has no folder, and an empty path would name the store's root.
void vpm_voice_delete(std::uint16_t voice) {
    if (!vpm_voice_present(voice))
        return;
    const std::u16string dir = vpm_voice_dir(voice);
    if (dir.size() < 2)
        return;
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileW((dir + u"*.*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((dir + fd.cFileName).c_str());
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    RemoveDirectoryW(dir.substr(0, dir.size() - 1).c_str());
}

void vpm_voice_lock() {
    tsk_sem_take(&g_voice_sem);
}

void vpm_voice_unlock() {
    tsk_sem_give(&g_voice_sem);
}

// ---------------------------------------------------------------------------------------------
// Hooks

void vpm_init() {
    {
        Folders &t = folders_table();
        std::lock_guard lk(t.lock);
        t.path = {};
        t.mask = 0;
    }
    tsk_sem_create(&g_voice_sem);
    vpm_say_ready(true);
    vpm_task_start();
}

void sys_vpm_start() {
    vpm_find_voices();
    Record r{};
    if (!read_record(&r)) {
        write_record(Record{checked(0), 2, 0});
    } else {
        const std::uint16_t v = checked(r.voice);
        if (v != r.voice) {
            r.voice = v;
            write_record(r);
        }
    }
    vpm_reset_times();
}

void vpm_term() {
    vpm_say_ready(false);
    vpm_stop();
    tsk_sem_delete(&g_voice_sem);
}
