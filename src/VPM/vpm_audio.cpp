// Clip files: RIFF WAVE files of a voice folder, mapped read-only and played from the mapping.
//
// A clip file comes from a voice folder that anybody may have copied onto a card, so its layout
// is checked, never trusted: a file that is not a plain PCM file with one format chunk and
// samples inside the file is left out of the phrase with a line in the error log.

#include "VPM/vpm_voice.h"

#include "TSK/tsk.h"
#include "ce/files.h"
#include "ce/kernel.h"

#include <cstring>

namespace {

constexpr const char *kAudioFile = "VPM/vpm_audio";

// Reads byte by byte, low byte first, so p needs no alignment: bytes 34 12 (hex) give 0x1234. The
// caller must already know that two bytes are there.
std::uint16_t u16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const std::uint8_t *p) {
    // Each byte is widened before the shift; p[3] << 24 done as int would overflow for a byte of
    // 0x80 or more.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Compares exactly four bytes and is case sensitive, so the space in "fmt " counts.
bool is_id(const std::uint8_t *p, const char *id) {
    return std::memcmp(p, id, 4) == 0;
}

// Chunk ids a clip file may hold. Writers differ on whether a chunk of odd size is padded: when
// no known id follows an odd chunk, the id one byte later is tried.
bool known_id(const std::uint8_t *p) {
    // An id missing from this list does not fail a file: vpm_wave_parse steps over such a chunk by
    // its size. The list only settles where the chunk after an odd one begins.
    for (const char *id : {"fmt ", "data", "LIST", "fact", "cue ", "JUNK", "PAD ", "smpl", "inst",
                           "bext", "plst", "labl", "note", "ltxt", "disp"})
        if (is_id(p, id))
            return true;
    return false;
}

} // namespace

// Walks the chunks from offset 12, just after the RIFF header, and stops at the first data chunk,
// so nothing behind the samples is looked at. The bounds come from size, not from the length
// stored in the RIFF header. On failure *why names the reason, and out may already hold the
// format; on success *why is null.
bool vpm_wave_parse(const std::uint8_t *bytes, std::size_t size, vpm_wave_info *out,
                    const char **why) {
    const char *reason = nullptr;
    auto fail = [&](const char *r) {
        reason = r;
        return false;
    };
    auto result = [&]() -> bool {
        if (!bytes || size < 12 || !is_id(bytes, "RIFF") || !is_id(bytes + 8, "WAVE"))
            return fail("not a RIFF WAVE file");
        bool have_fmt = false;
        std::size_t pos = 12;
        // pos never exceeds size, so the subtraction cannot wrap. Fewer than 8 bytes left over are
        // ignored, as they cannot hold a chunk header.
        while (size - pos >= 8) {
            const std::uint8_t *head = bytes + pos;
            const std::uint32_t csize = u32(head + 4);
            const std::size_t body = pos + 8;
            // Compared with the bytes left rather than by adding, which could wrap for a huge
            // csize. With size 100 and body 48, a csize of 52 passes and 53 fails.
            if (csize > size - body)
                return fail("a chunk runs past the end of the file");
            if (is_id(head, "fmt ")) {
                if (have_fmt)
                    return fail("a second format chunk");
                if (csize < 16)
                    return fail("a format chunk under 16 bytes");
                const std::uint8_t *f = bytes + body;
                WAVEFORMATEX wf{};
                wf.wFormatTag = u16(f);
                wf.nChannels = u16(f + 2);
                wf.nSamplesPerSec = u32(f + 4);
                wf.nAvgBytesPerSec = u32(f + 8);
                wf.nBlockAlign = u16(f + 12);
                wf.wBitsPerSample = u16(f + 14);
                wf.cbSize = csize >= 18 ? u16(f + 16) : 0;
                // A 16-byte format chunk has no cbSize field and counts as zero extra bytes. With
                // the field, 18 + cbSize must fit: a 40-byte chunk may carry at most 22.
                if (csize >= 18 && 18u + wf.cbSize > csize)
                    return fail("format extra bytes past the end of the chunk");
                if (wf.wFormatTag != WAVE_FORMAT_PCM)
                    return fail("not a PCM format");
                if (wf.nAvgBytesPerSec == 0 || wf.nBlockAlign == 0)
                    return fail("a zero byte rate or block alignment");
                out->format = wf;
                // For a 16-byte chunk this lies past the chunk, but cbSize is then 0, so
                // vpm_wave_open copies an empty range.
                out->extra_offset = body + 18;
                have_fmt = true;
            } else if (is_id(head, "data")) {
                if (!have_fmt)
                    return fail("samples before any format chunk");
                if (csize == 0)
                    return fail("no samples");
                out->data_offset = body;
                out->data_size = csize;
                return true;
            }
            std::size_t next = body + csize;
            // Five bytes must remain because the second test reads next + 1 to next + 4. A 3-byte
            // chunk with its body at 20 ends at 23; if no known id is at 23 but one is at 24, the
            // walk goes on at 24.
            if ((csize & 1) && size - next >= 5 && !known_id(bytes + next) &&
                known_id(bytes + next + 1))
                ++next;
            pos = next;
        }
        return fail(have_fmt ? "no data chunk" : "no format chunk");
    }();
    if (why)
        *why = reason;
    return result;
}

// Frees whatever vpm_wave_open got as far as storing. Both -1 and null mean that there is no
// mapping handle. The samples pointer dies with the view.
vpm_wave_clip::~vpm_wave_clip() {
    if (view)
        UnmapViewOfFile(view);
    if (mapping != reinterpret_cast<HANDLE>(-1) && mapping)
        CloseHandle(mapping);
}

// Opens, maps and checks one file. After a true return clip->samples points into the mapping, so
// the clip must outlive any playing of it. A false return means the clip must not be played, but
// it may still own a view, which its destructor releases.
bool vpm_wave_open(vpm_wave_clip *clip, const WCHAR *path) {
    if (!clip)
        tsk_assert_fail(kAudioFile, __LINE__);
    if (clip->view)
        tsk_assert_fail(kAudioFile, __LINE__); // a clip is opened once
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false; // a missing file is not worth a line: voices leave words out
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    HANDLE mapping = nullptr;
    const void *view = nullptr;
    // 0xFFFFFFFF is the error value of GetFileSize, a nonzero high part means 4 GB or more, and an
    // empty file cannot be mapped.
    if (size != 0xFFFFFFFF && high == 0 && size > 0) {
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping)
            view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    }
    CloseHandle(file);
    if (!view) {
        if (mapping)
            CloseHandle(mapping);
        return false;
    }
    // The clip takes ownership before the parse, so a rejected file needs no cleanup below: the
    // destructor does it.
    clip->mapping = mapping;
    clip->view = view;
    vpm_wave_info info{};
    const char *why = nullptr;
    const auto *bytes = static_cast<const std::uint8_t *>(view);
    if (!vpm_wave_parse(bytes, size, &info, &why)) {
        // One byte is held back from the conversion, so the zeroed last byte still ends the name
        // when a long path does not fit.
        char name[261] = {};
        WideCharToMultiByte(CP_ACP, 0, path, -1, name, sizeof name - 1, nullptr, nullptr);
        err_log("voice clip %s left out: %s", name, why);
        return false;
    }
    clip->format = info.format;
    clip->format_extra.assign(bytes + info.extra_offset,
                              bytes + info.extra_offset + info.format.cbSize);
    clip->samples = bytes + info.data_offset;
    clip->size = info.data_size;
    return true;
}

// A format with extra bytes matches nothing, not even itself, because the extra bytes are not
// compared here.
bool vpm_wave_same_format(const vpm_wave_clip *clip, const WAVEFORMATEX *f) {
    const WAVEFORMATEX &c = clip->format;
    return f->cbSize == 0 && c.cbSize == 0 && f->wFormatTag == c.wFormatTag &&
           f->nChannels == c.nChannels && f->nSamplesPerSec == c.nSamplesPerSec &&
           f->nAvgBytesPerSec == c.nAvgBytesPerSec && f->nBlockAlign == c.nBlockAlign &&
           f->wBitsPerSample == c.wBitsPerSample;
}

// Replaces the list with the clips of one id in the current voice. The list must be initialised,
// since its old entries are freed first, and it stays empty if the voice has no row or folder or
// the id is out of range.
void vpm_load_clip(std::uint16_t id, vpm_clip_list *list) {
    if (!list)
        tsk_assert_fail("VPM/VPM_main", __LINE__);
    vpm_clip_list_free(list);
    const std::uint16_t voice = vpm_get_voice();
    const vpm_clip_row *row = vpm_clip_row_of(voice);
    if (!row || id >= VPM_CLIP_IDS || voice >= VPM_VOICES)
        return;
    const std::u16string dir = vpm_voice_dir(voice);
    if (dir.empty())
        return;
    const char *p = row->text[id];
    // Splits the entry at spaces: "turn left" opens turn.WAV, then left.WAV. "blank" has no
    // special case and is opened as blank.WAV. Names beyond VPM_CLIP_MAX opened clips are dropped.
    while (*p && list->count < VPM_CLIP_MAX) {
        const char *end = p;
        while (*end && *end != ' ')
            ++end;
        if (end != p) {
            std::u16string path = dir;
            // Widens each byte on its own, which is right for ASCII names only; a multi-byte
            // character would turn into several wrong ones.
            for (const char *c = p; c != end; ++c)
                path += static_cast<char16_t>(static_cast<unsigned char>(*c));
            path += u".WAV";
            auto *clip = new vpm_wave_clip;
            clip->name.assign(p, end);
            // Only an opened clip takes a slot, so a missing word closes up the phrase instead of
            // leaving a gap. The entry's clip pointer is what vpm_clip_list_free deletes.
            if (vpm_wave_open(clip, path.c_str()))
                list->entries[list->count++] = {clip->samples, clip->size, clip};
            else
                delete clip;
        }
        // Steps over the space but never over the terminator, so the loop test still sees it.
        p = *end ? end + 1 : end;
    }
}

// Deleting a clip unmaps its file, so no samples pointer taken from the list may still be in use.
// Setting count to 0 makes a second call harmless.
void vpm_clip_list_free(vpm_clip_list *list) {
    for (std::uint16_t i = 0; i < list->count; ++i)
        delete list->entries[i].clip;
    list->count = 0;
}
