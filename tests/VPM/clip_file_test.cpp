// Clip files: the layouts a voice folder may hold, good and malformed, as the reader takes them.

#include "VPM/vpm_voice.h"
#include "support/device/device.h"
#include "support/wave/wave.h"

#include "ce/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace wave = tessel::test::wave;

// Checks the wave clip reader from three sides: parsing bytes in memory, opening files through the
// test device, and reading the recordings in the source tree. The first test builds small RIFF
// images chunk by chunk and hands each to vpm_wave_parse, which must either locate the samples or
// give a reason. The second goes through vpm_wave_open and looks at the samples and the format
// kept with them. The third derives the clip names from the voice rows, then parses each file and
// checks its format.
struct Case {
    const char *name;
    std::string file;
    bool ok;
    std::string samples; // expected when ok
};

TEST(ClipFile, LayoutsAreReadOrLeftOut) {
    const wave::Format f = wave::pcm8(8000);
    wave::Format adpcm = f;
    adpcm.tag = 2;
    wave::Format no_rate = f;
    no_rate.byte_rate = 0;
    wave::Format no_align = f;
    no_align.block_align = 0;
    // Cut to 14 bytes, the body ends just before the bits-per-sample field, which a PCM format
    // needs.
    wave::Chunk short_fmt = wave::fmt(f);
    short_fmt.body.resize(14);
    wave::Chunk odd{"LIST", "abc"}; // odd size, written unpadded
    wave::Chunk odd_padded{"JUNK", "abc", std::nullopt, true};
    wave::Chunk unknown_odd{"zzzz", "abc", std::nullopt,
                            true}; // padded; a known id follows the pad
    // The chunk claims three bytes but carries two, so its samples would end one byte beyond the
    // file.
    wave::Chunk data_past_end = wave::data("xy");
    data_past_end.declared = 3;
    // Adding this size to an offset in 32 bits gives the offset minus 8, which lies inside the
    // file, so a bounds check done that way would let the chunk through.
    wave::Chunk wrapping = wave::data("xy");
    wrapping.declared = 0xFFFFFFF8u; // offset + size would wrap in 32 bits
    // The format announces two extra bytes, but the chunk now holds only the first of them.
    wave::Chunk extra_past_end = wave::fmt(f, "12");
    extra_past_end.body.resize(extra_past_end.body.size() - 1);
    wave::Chunk riff_only{"RIFF", ""};

    const Case cases[] = {
        {"plain", wave::clip(f, "hello"), true, "hello"},
        {"format with extra bytes", wave::riff({wave::fmt(f, "12"), wave::data("hi")}), true, "hi"},
        {"other chunks first",
         wave::riff({wave::Chunk{"fact", "1234"}, wave::fmt(f), wave::data("s")}), true, "s"},
        {"odd chunk unpadded", wave::riff({wave::fmt(f), odd, wave::data("s")}), true, "s"},
        {"odd chunk padded", wave::riff({wave::fmt(f), odd_padded, wave::data("s")}), true, "s"},
        {"odd unknown chunk padded", wave::riff({wave::fmt(f), unknown_odd, wave::data("s")}), true,
         "s"},
        {"trailing bytes after data", wave::clip(f, "ab") + "tail", true, "ab"},
        {"second format", wave::riff({wave::fmt(f), wave::fmt(f), wave::data("s")}), false, ""},
        {"format under 16 bytes", wave::riff({short_fmt, wave::data("s")}), false, ""},
        {"format extra past its chunk", wave::riff({extra_past_end, wave::data("s")}), false, ""},
        {"data past the end", wave::riff({wave::fmt(f), data_past_end}), false, ""},
        {"data size wrapping", wave::riff({wave::fmt(f), wrapping}), false, ""},
        {"empty data", wave::riff({wave::fmt(f), wave::data("")}), false, ""},
        {"no data", wave::riff({wave::fmt(f)}), false, ""},
        {"no format", wave::riff({wave::data("s")}), false, ""},
        {"zero byte rate", wave::clip(no_rate, "s"), false, ""},
        {"zero alignment", wave::clip(no_align, "s"), false, ""},
        {"not PCM", wave::clip(adpcm, "s"), false, ""},
        {"not RIFF", "RIFX" + wave::clip(f, "s").substr(4), false, ""},
        {"header only", wave::riff({}), false, ""},
        {"truncated header", wave::clip(f, "s").substr(0, 10), false, ""},
        {"empty", "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vpm_wave_info info{};
        const char *why = nullptr;
        const auto *p = reinterpret_cast<const std::uint8_t *>(c.file.data());
        // EXPECT rather than ASSERT, so one failing layout does not hide the results of those
        // after it.
        EXPECT_EQ(vpm_wave_parse(p, c.file.size(), &info, &why), c.ok);
        // The data offset counts from the start of the file, so it can index the whole image. A
        // refused layout must set the reason, which starts as null.
        if (c.ok)
            EXPECT_EQ(c.file.substr(info.data_offset, info.data_size), c.samples);
        else
            EXPECT_NE(why, nullptr);
    }
}

TEST(ClipFile, OpenMapsTheFileAndKeepsTheFormat) {
    // Declared before the clips, so it is destroyed after them.
    tessel::test::Device device;
    wave::Format f = wave::pcm8(22050);
    device.write_file(u"\\V\\GOOD.WAV", wave::riff({wave::fmt(f, "xy"), wave::data("samples")}));
    device.write_file(u"\\V\\BAD.WAV", wave::riff({wave::fmt(f), wave::data("")}));

    vpm_wave_clip good;
    // The file was written as GOOD.WAV and is opened in lower case.
    ASSERT_TRUE(vpm_wave_open(&good, u"\\V\\good.wav")); // names match in any case
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(good.samples), good.size), "samples");
    EXPECT_EQ(good.format.nSamplesPerSec, 22050u);
    EXPECT_EQ(good.format.cbSize, 2);
    EXPECT_EQ(std::string(good.format_extra.begin(), good.format_extra.end()), "xy");
    // A format with extra bytes is never "the same" as a plain one.
    WAVEFORMATEX plain = good.format;
    // The copy differs from the clip's format only in cbSize, so the extra bytes alone must make
    // the comparison fail.
    plain.cbSize = 0;
    EXPECT_FALSE(vpm_wave_same_format(&good, &plain));

    // The first file exists but its data chunk is empty; the second was not written at all. Both
    // must end in a plain false.
    vpm_wave_clip bad, missing;
    EXPECT_FALSE(vpm_wave_open(&bad, u"\\V\\BAD.WAV"));
    EXPECT_FALSE(vpm_wave_open(&missing, u"\\V\\NONE.WAV"));
}

} // namespace

namespace {

// The committed clips: every base name of the rows that ship recordings has its file, and every
// file is an 8000 Hz 8-bit mono PCM clip that the reader takes.
TEST(ClipFile, CommittedVoicesAreCompleteAndReadable) {
    const std::filesystem::path root = std::filesystem::path(TESSEL_SOURCE_DIR) / "data" / "voice";
    const struct {
        std::uint16_t voice;
        const char *folder;
    } voices[] = {{0, "AMERICAN ENG"}, {14, "BRITISH ENG"}, {1, "GERMAN"},
                  {2, "FRENCH"},       {3, "ITALIAN"},      {4, "SPANISH"}};
    for (const auto &v : voices) {
        SCOPED_TRACE(v.folder);
        const vpm_clip_row *row = vpm_clip_row_of(v.voice);
        // The row is dereferenced just below, so the test has to stop here when there is none.
        ASSERT_NE(row, nullptr);
        // A set, because a clip named by several texts needs checking only once.
        std::set<std::string> names;
        for (const char *text : row->text) {
            std::istringstream words(text);
            // Each text is a list of base names parted by white space: "A B" asks for A.WAV and
            // B.WAV.
            for (std::string w; words >> w;)
                names.insert(w);
        }
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            std::ifstream in(root / v.folder / (name + ".WAV"), std::ios::binary);
            ASSERT_TRUE(in.good());
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            vpm_wave_info info{};
            const char *why = nullptr;
            ASSERT_TRUE(vpm_wave_parse(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                       bytes.size(), &info, &why))
                << why;
            EXPECT_EQ(info.format.nSamplesPerSec, 8000u);
            // One channel of 8-bit samples takes one byte per sample, so 8000 samples are 8000
            // bytes a second.
            EXPECT_EQ(info.format.nAvgBytesPerSec, 8000u);
            EXPECT_EQ(info.format.wBitsPerSample, 8);
            EXPECT_EQ(info.format.nChannels, 1);
        }
    }
}

} // namespace
