// voicegen: makes the voice clips of the languages that ship recordings.
//
//   voicegen OUT_DIR
//
// For each voice (American and British English, German, French, Italian, Spanish) every base
// name of the voice's clip-table row becomes OUT_DIR/<folder word>/<base name>.WAV: spoken names
// by espeak-ng (run without a shell, the text as one argument), resampled to 8000 Hz with
// libsamplerate, trimmed of leading and trailing silence and stored as 8-bit mono PCM; the tones,
// fades and silences are made here. OUT_DIR/manifest.txt lists each file with its text, voice
// and the versions of the tools.

#include "VPM/vpm_voice.h"

#include <samplerate.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Turns clip names into sound files, one voice after another. main collects the distinct names of
// a voice, and each becomes float samples at kRate: made_here builds the few that are pure sound,
// while the rest go through text_of, speak, resample and trim in that order. write_wav then stores
// either kind. The helpers report failure by returning false and main stops at the first one, so
// the manifest, held in memory until the end, is written only when every clip has succeeded.
extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 8000;
constexpr double kPi = 3.14159265358979323846;

// index picks the clip-table row, folder names both the output directory and the manifest column,
// and espeak is the value passed to espeak-ng after -v.
struct Voice {
    std::uint16_t index;
    const char *folder;
    const char *espeak;
};
constexpr Voice kVoices[] = {
    {0, "AMERICAN ENG", "en-us"}, {14, "BRITISH ENG", "en-gb"}, {1, "GERMAN", "de"},
    {2, "FRENCH", "fr"},          {3, "ITALIAN", "it"},         {4, "SPANISH", "es"},
};

// Base names whose spoken text is not the name with its underscores as spaces.
const std::map<std::string, std::string> kEnglishTexts = {
    {"1st", "first"},
    {"2nd", "second"},
    {"3rd", "third"},
    {"4th", "fourth"},
    {"5th", "fifth"},
    {"6th", "sixth"},
    {"7th", "seventh"},
    {"8th", "eighth"},
    {"9th", "ninth"},
    {"bat_pwr_low", "battery power low"},
    {"ext_pwr_lost", "external power lost"},
    {"gps_is_off", "GPS is off"},
    {"incom_audio", "incoming audio"},
    {"lost_sat_rcpt", "lost satellite reception"},
    {"ready_to_nav", "ready to navigate"},
    {"searching_4_sats", "searching for satellites"},
    {"u_turn", "U-turn"},
    {"via_point", "via point"},
};
// Shared by every voice that isn't English, so an entry applies to the same name in all four
// languages.
const std::map<std::string, std::string> kOtherTexts = {
    {"y2", "y"},
    {"la_2eme", "la deuxième"},
    {"gps_ist_aus", "GPS ist aus"},
    {"gps_eteint", "GPS éteint"},
    {"gps_spento", "GPS spento"},
    {"gps_apagado", "GPS apagado"},
};

// The table is looked up with the raw name, underscores included. In English "u_turn" gives
// "U-turn", while a name in neither table, such as "turn_left", gives "turn left".
std::string text_of(const std::string &name, bool english) {
    const auto &table = english ? kEnglishTexts : kOtherTexts;
    if (auto it = table.find(name); it != table.end())
        return it->second;
    std::string t = name;
    std::replace(t.begin(), t.end(), '_', ' ');
    return t;
}

using Samples = std::vector<float>; // -1 .. 1 at kRate

// The length is cut to whole samples: 5 seconds gives 40000, and at 1000 Hz each wave spans 8 of
// them. level is the peak, with 1 as full scale.
Samples tone(double hz, double seconds, double level) {
    Samples s(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(level * std::sin(2 * kPi * hz * i / kRate));
    return s;
}

// Ramps both ends linearly over at most 80 samples (10 ms), so a tone starts and ends at zero
// without a click. Halving the size keeps the ramps from overlapping: the 160-sample "click" rises
// for 80 and falls for 80. Fewer than two samples pass through unchanged.
Samples fade(Samples s) {
    const std::size_t n = std::min<std::size_t>(s.size() / 2, kRate / 100);
    for (std::size_t i = 0; i < n; ++i) {
        const float g = static_cast<float>(i) / n;
        s[i] *= g;
        s[s.size() - 1 - i] *= g;
    }
    return s;
}

Samples silence(double seconds) {
    return Samples(static_cast<std::size_t>(seconds * kRate), 0.0f);
}

Samples join(std::initializer_list<Samples> parts) {
    Samples out;
    for (const Samples &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The sounds made here rather than spoken.
bool made_here(const std::string &name, Samples *out) {
    // out is written only when the name matches; otherwise it stays untouched and the caller goes
    // on to speech.
    if (name == "blank")
        *out = silence(0.25);
    else if (name == "space")
        *out = silence(0.15);
    else if (name == "beep")
        *out = fade(tone(880, 0.15, 0.6));
    else if (name == "click")
        *out = fade(tone(2000, 0.02, 0.6));
    else if (name == "triple_beep")
        *out = join({fade(tone(880, 0.1, 0.6)), silence(0.06), fade(tone(880, 0.1, 0.6)),
                     silence(0.06), fade(tone(880, 0.1, 0.6))});
    else if (name == "1khz_5sec")
        *out = tone(1000, 5.0, 0.5);
    else if (name == "e_fade") // attention before announcements: two rising notes
        *out = join({fade(tone(660, 0.12, 0.5)), fade(tone(990, 0.18, 0.5))});
    else if (name == "msg_dd_fade_l" || name == "msg_ceg_l") // before messages: falling notes
        *out = join({fade(tone(990, 0.12, 0.5)), fade(tone(660, 0.18, 0.5))});
    else if (name == "cl_fade") // before prepare prompts: one soft note
        *out = fade(tone(770, 0.2, 0.45));
    else
        return false;
    return true;
}

std::uint32_t le32(const std::uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Runs espeak-ng into a temporary file and reads its 16-bit mono samples and rate.
bool speak(const std::string &voice, const std::string &text, std::vector<float> *out, int *rate) {
    char tmpl[] = "/tmp/voicegen-XXXXXX";
    // mkstemp creates the file to reserve a unique name. The descriptor is closed at once because
    // espeak-ng opens the path itself.
    const int fd = mkstemp(tmpl);
    if (fd < 0)
        return false;
    close(fd);
    std::vector<std::string> args = {"espeak-ng", "-v", voice, "-s", "150", "-w", tmpl, text};
    // argv holds pointers into the strings of args, so args must stay alive and unchanged until
    // the spawn. The list must end in a null pointer.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // Waiting for the child matters as much as its exit status: the file is complete only once
    // espeak-ng has ended.
    const bool ran = posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) == 0 &&
                     waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    std::ifstream in(tmpl, std::ios::binary);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    // Removed before the checks below, so none of their returns leaves the temporary file behind.
    fs::remove(tmpl);
    if (!ran || b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0)
        return false;
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE". Each has a 4-byte tag and a
    // 4-byte size, then its body, so the offsets 10, 12 and 22 below are body offsets 2, 4 and 14.
    std::size_t pos = 12;
    int channels = 1, bits = 16;
    while (pos + 8 <= b.size()) {
        const std::uint32_t size = le32(&b[pos + 4]);
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && pos + 24 <= b.size()) {
            channels = b[pos + 10] | b[pos + 11] << 8;
            *rate = static_cast<int>(le32(&b[pos + 12]));
            bits = b[pos + 22] | b[pos + 23] << 8;
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            // Relies on "fmt " coming before "data". Without it rate keeps the caller's 0, which
            // main rejects.
            if (channels != 1 || bits != 16)
                return false;
            // A declared size running past the end of the file is cut to the bytes present, and
            // the loop drops an odd last byte.
            const std::size_t end = std::min<std::size_t>(b.size(), pos + 8 + size);
            for (std::size_t i = pos + 8; i + 1 < end; i += 2)
                out->push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8) / 32768.0f);
            return true;
        }
        // Chunk bodies are padded to an even length: a size of 5 moves pos on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return false;
}

bool resample(const std::vector<float> &in, int rate, Samples *out) {
    if (rate == kRate) {
        *out = in;
        return true;
    }
    const double ratio = static_cast<double>(kRate) / rate;
    // The 16 extra frames leave room for rounding in the output length. One second at 22050 Hz
    // needs about 8000 frames; the resize below cuts the buffer to what was really produced.
    out->assign(static_cast<std::size_t>(in.size() * ratio) + 16, 0.0f);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(in.size());
    d.data_out = out->data();
    d.output_frames = static_cast<long>(out->size());
    // libsamplerate takes the ratio as output rate over input rate, so going down to 8000 Hz gives
    // a value below 1.
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_SINC_BEST_QUALITY, 1) != 0)
        return false;
    out->resize(static_cast<std::size_t>(d.output_frames_gen));
    return true;
}

// Leading and trailing silence off, a few milliseconds kept.
Samples trim(const Samples &s) {
    constexpr float kFloor = 0.02f;
    // 80 samples, or 10 ms, stay on each side so that soft starts and endings aren't cut hard.
    constexpr std::size_t kKeep = kRate / 100;
    std::size_t a = 0, b = s.size();
    while (a < b && std::fabs(s[a]) < kFloor)
        ++a;
    while (b > a && std::fabs(s[b - 1]) < kFloor)
        --b;
    // The test avoids wrapping below zero, as the indices are unsigned. For an all-silent clip a
    // has reached the end, so at most the last 80 samples remain.
    a = a > kKeep ? a - kKeep : 0;
    b = std::min(s.size(), b + kKeep);
    return Samples(s.begin() + static_cast<long>(a), s.begin() + static_cast<long>(b));
}

// Low byte first, as WAV requires: 8000 (0x1F40) is stored as 40 1F.
void put16(std::string &s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string &s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

bool write_wav(const fs::path &path, const Samples &s) {
    std::string pcm;
    for (float v : s) {
        // 8-bit WAV samples are unsigned with silence at 128, so -1, 0 and 1 become 1, 128 and
        // 255. The inner clamp catches resampler overshoot beyond full scale.
        const long q = std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f) + 128;
        pcm += static_cast<char>(std::clamp(q, 0L, 255L));
    }
    // An empty clip gets one sample of silence, so the data chunk is never empty.
    if (pcm.empty())
        pcm += static_cast<char>(0x80);
    std::string f = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 36 bytes of headers plus the samples, so 2000
    // samples give 2036.
    put32(f, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + pcm.size()));
    f += "WAVEfmt ";
    put32(f, 16);
    // In order: format 1 (PCM), one channel, sample rate, bytes per second, bytes per frame and
    // bits per sample. The two rates are equal because a frame is a single byte.
    put16(f, 1);
    put16(f, 1);
    put32(f, kRate);
    put32(f, kRate);
    put16(f, 1);
    put16(f, 8);
    f += "data";
    put32(f, static_cast<std::uint32_t>(pcm.size()));
    f += pcm;
    std::ofstream out(path, std::ios::binary);
    out << f;
    return static_cast<bool>(out);
}

// Gives an empty string if the command can't be started, which leaves the manifest's speech line
// without a version but doesn't stop the run.
std::string espeak_version() {
    FILE *p = popen("espeak-ng --version", "r"); // fixed command, no outside text
    std::string v;
    if (p) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            v += buf;
        pclose(p);
    }
    // "eSpeak NG text-to-speech: 1.51  Data at: <host folder>": the version alone.
    if (const auto at = v.find("  Data at:"); at != std::string::npos)
        v.erase(at);
    while (!v.empty() && (v.back() == '\n' || v.back() == ' '))
        v.pop_back();
    return v;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: voicegen OUT_DIR\n";
        return 2;
    }
    const fs::path out = argv[1];
    std::ostringstream manifest;
    manifest << "# Voice clips: 8000 Hz, 8-bit, mono PCM. Made by tools/voicegen.\n"
             << "# speech: " << espeak_version() << "\n"
             << "# resampling: " << src_get_version() << "\n"
             << "# folder\tfile\tvoice\ttext\n";
    for (const Voice &v : kVoices) {
        const vpm_clip_row *row = vpm_clip_row_of(v.index);
        if (!row)
            continue;
        // A name may occur in several texts of the row; the set makes it once and fixes a sorted
        // order for the manifest.
        std::set<std::string> names;
        for (const char *text : row->text) {
            std::istringstream words(text);
            for (std::string w; words >> w;)
                names.insert(w);
        }
        const fs::path dir = out / v.folder;
        fs::create_directories(dir);
        for (const std::string &name : names) {
            Samples s;
            // "made" marks a generated sound and is replaced by the spoken text otherwise. The
            // manifest line below uses it to put "-" in the voice column.
            std::string how = "made";
            if (!made_here(name, &s)) {
                how = text_of(name, v.index == 0 || v.index == 14);
                std::vector<float> raw;
                int rate = 0;
                Samples resampled;
                if (!speak(v.espeak, how, &raw, &rate) || rate <= 0 ||
                    !resample(raw, rate, &resampled)) {
                    std::cerr << "voicegen: " << v.espeak << " could not speak " << name << "\n";
                    return 1;
                }
                // Only speech is trimmed; trimming would strip "blank" and "space" down to 10 ms.
                s = trim(resampled);
            }
            if (!write_wav(dir / (name + ".WAV"), s)) {
                std::cerr << "voicegen: cannot write " << (dir / name).string() << "\n";
                return 1;
            }
            manifest << v.folder << '\t' << name << ".WAV\t" << (how == "made" ? "-" : v.espeak)
                     << '\t' << how << '\n';
        }
    }
    std::ofstream m(out / "manifest.txt");
    m << manifest.str();
    return m ? 0 : 1;
}
