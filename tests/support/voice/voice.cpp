/*
 * Writes clip files whose samples spell their own base names, and reads such names back from a
 * clip list. Comparing names_of() with names_in() shows whether a phrase holds the expected words
 * in order.
 */
#include "support/voice/voice.h"

#include "support/wave/wave.h"

#include <set>

namespace tessel::test::voice {

namespace {

// Runs of spaces give no empty names: " a  b" yields "a" and "b".
std::vector<std::string> split(const char *text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = text; *p; ++p) {
        if (*p == ' ') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

} // namespace

int lay_out(const Device &device, std::u16string_view folder, std::uint16_t voice,
            std::uint32_t rate) {
    const vpm_clip_row *row = vpm_clip_row_of(voice);
    if (!row)
        return 0;
    // A name used by several clips is written once, so the result counts distinct files.
    std::set<std::string> names;
    for (const char *text : row->text)
        for (const std::string &n : split(text))
            names.insert(n);
    for (const std::string &n : names) {
        std::u16string path(folder);
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9
        // becomes U+00E9, not U+FFE9.
        for (char c : n)
            path += static_cast<char16_t>(static_cast<unsigned char>(c));
        path += u".WAV";
        device.write_file(path, wave::clip(wave::pcm8(rate), n));
    }
    return static_cast<int>(names.size());
}

std::vector<std::string> names_of(std::uint16_t voice, std::initializer_list<std::uint16_t> ids) {
    std::vector<std::string> out;
    const vpm_clip_row *row = vpm_clip_row_of(voice);
    if (!row)
        return out;
    // Order and repeats are kept, and one id may add several names. Each id indexes the row
    // directly, so it must lie within it.
    for (std::uint16_t id : ids)
        for (const std::string &n : split(row->text[id]))
            out.push_back(n);
    return out;
}

std::vector<std::string> names_in(const vpm_clip_list &list) {
    std::vector<std::string> out;
    // The stored size sets the length, so the samples need no terminating zero.
    for (std::uint16_t i = 0; i < list.count; ++i)
        out.emplace_back(reinterpret_cast<const char *>(list.entries[i].samples),
                         list.entries[i].size);
    return out;
}

} // namespace tessel::test::voice
