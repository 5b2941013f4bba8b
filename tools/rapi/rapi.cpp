// rapi: the desktop's side of the desktop-connection library, for trying map transfers by hand.
// Each command is one RAPI call of an export of "Sundrel.dll" on the device folder, served by the
// device's `rapihost` (found beside this program; TESSEL_RAPIHOST names another).
//
//   rapi [--device DIR] locations
//   rapi [--device DIR] put LOCATION base|supp FILE
//   rapi [--device DIR] get LOCATION base|supp FILE
//   rapi [--device DIR] erase LOCATION base|supp
//   rapi [--device DIR] products LOCATION
//   rapi [--device DIR] version
//   rapi [--device DIR] waypoints FILE.gpx
//   rapi [--device DIR] put-waypoints FILE.gpx
//   rapi [--device DIR] tracks
//   rapi [--device DIR] get-track N FILE.gpx
//   rapi [--device DIR] put-track FILE.gpx
//
// LOCATION is a name that `locations` lists ("cf Kez", the handheld's name, "\CardName"). The
// waypoint and track commands start the navigation program when it does not run; N is a number
// that `tracks` lists (0 the active log). A GPX file to put is read and checked whole before
// anything is sent. The device merges by name: a waypoint or track whose name it already holds
// takes that one's place, and the tool tells the ones added from the ones replaced.

#include "rapi/rapi.h"
#include "rapi/gpx.h"
#include "rapi/image.h"

#include "ce/device.h"
#include "ce/files.h"
#include "ce/memory.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Turns one command line into calls on exports of kLibrary and prints the outcome, with main
// choosing the do_ function. Map commands pass a fixed request naming a location, and put and get
// then move the file through a stream whose final result comes from rapi::stream_end. Waypoint and
// track commands go through invoke, which exchanges byte blocks, while the gpx functions convert
// between those blocks and GPX files. rapi::set_device has to run before the first call, since it
// names the device folder and the server. Failures are printed where they are found, so callers
// only pass on exit status 1; a bad command line gives 2.
constexpr const WCHAR *kLibrary = u"Sundrel.dll";
// One storage location as the device lists it: kind and map type in the first two bytes, used at
// 4, free at 8, then 32 UTF-16 units of name from 12, so 12 + 64 = 76. The parser in locations()
// relies on these offsets.
constexpr std::size_t kRecord = 76;
// Size of the block that request() builds: map type at 0, length at 4 and 32 UTF-16 units of name
// from 8, so 8 + 64 = 72.
constexpr std::size_t kRequest = 72;
// Buffer size for map streams; put and get hold one chunk in memory at a time, however large the
// map is.
constexpr std::size_t kChunk = 65536;
// Track points one call reads or puts.
constexpr std::uint32_t kPointsPerCall = 10000;
// A put is split into smaller calls than a read: a track of 1200 points goes out as 500, 500 and
// 200.
constexpr std::size_t kPutPointsPerCall = 500;

const char *const kUsage =
    "usage: rapi [--device DIR] locations\n"
    "       rapi [--device DIR] put LOCATION base|supp FILE\n"
    "       rapi [--device DIR] get LOCATION base|supp FILE\n"
    "       rapi [--device DIR] erase LOCATION base|supp\n"
    "       rapi [--device DIR] products LOCATION\n"
    "       rapi [--device DIR] version\n"
    "       rapi [--device DIR] waypoints FILE.gpx\n"
    "       rapi [--device DIR] put-waypoints FILE.gpx\n"
    "       rapi [--device DIR] tracks\n"
    "       rapi [--device DIR] get-track N FILE.gpx\n"
    "       rapi [--device DIR] put-track FILE.gpx\n"
    "Calls the desktop-connection library of the device folder DIR (the default one otherwise)\n"
    "through its RAPI server; LOCATION is a name that `locations` lists, N a track that `tracks`\n"
    "lists (0 the active log). Waypoints and tracks are GPX 1.1 files.\n";

// UTF-8 to UTF-16. The -1 makes the conversion include the terminating zero, so n counts it and it
// is cut off again: "cf Kez" gives n = 7 and a string of 6 units. A buffer of one unit per byte
// plus the zero is enough, because UTF-8 never needs fewer bytes than UTF-16 needs units. A failed
// conversion gives an empty string.
std::u16string wide(const std::string &s) {
    std::u16string w(s.size() + 1, u'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return w;
}

// Encodes by range: below 0x80 one byte, below 0x800 two, otherwise three. U+00E9 becomes C3 A9
// (0xE9 >> 6 is 3, the low six bits are 0x29), and U+20AC becomes E2 82 AC.
std::string narrow(std::u16string_view w) {
    std::string s;
    for (char16_t c : w) {
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// Copies instead of casting the pointer, because a field inside a byte block need not be aligned
// for a 32-bit read. The caller makes sure that four bytes are there.
std::uint32_t u32_at(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A decoded kRecord entry. kind indexes the names in do_locations, where 1 is the card; type is 0
// for base and 1 for supp, the same values that map_type gives, so do_get can compare them
// directly.
struct Location {
    std::uint8_t kind = 0, type = 0;
    std::uint32_t used = 0, free = 0;
    std::u16string name;
};

// The export's result, with a word for the usual ones.
int report(const char *what, DWORD result) {
    // Zero passes silently, so a command can end with `return report(...)` on success and failure
    // alike and have its exit status.
    if (result == 0)
        return 0;
    const char *word = "";
    // Only the low 16 bits pick the word, so a plain Win32 code and the same code wrapped in an
    // HRESULT read alike: 0x80070057 & 0xFFFF is 0x57, or 87. The number printed is still the
    // whole result.
    switch (result & 0xFFFF) {
    case 6:
        word = " (the location cannot be opened)";
        break;
    case 13:
        word = " (no stream)";
        break;
    case 31:
        word = " (the card's region failed)";
        break;
    case 87:
        word = " (no such location or map type, or a bad request)";
        break;
    case 109:
        word = " (the device's server went away)";
        break;
    case 112:
        word = " (not enough space)";
        break;
    case 1460:
        word = " (timed out)";
        break;
    case 1168:
        word = " (the navigation program could not be reached)";
        break;
    default:
        break;
    }
    std::fprintf(stderr, "rapi: %s failed: %lu%s\n", what, static_cast<unsigned long>(result),
                 word);
    return 1;
}

// Appends the device's list to *out without clearing it. On false the failure has already been
// printed.
bool locations(std::vector<Location> *out) {
    DWORD size = 0;
    BYTE *block = nullptr;
    const HRESULT hr =
        CeRapiInvoke(kLibrary, u"GetStorageLocations", 0, nullptr, &size, &block, nullptr, 0);
    if (hr != 0) {
        report("GetStorageLocations", static_cast<DWORD>(hr));
        return false;
    }
    // Only whole records are read: with a size of 160 the entries at 0 and 76 are taken, and the 8
    // bytes left over are ignored.
    for (DWORD at = 0; at + kRecord <= size; at += kRecord) {
        const std::uint8_t *r = block + at;
        Location l;
        l.kind = r[0];
        l.type = r[1];
        l.used = u32_at(r + 4);
        l.free = u32_at(r + 8);
        // The name ends at its first zero or after 32 units, so one that fills the field needs no
        // terminator. The units are copied out by memcpy, as in u32_at.
        for (std::size_t i = 0; i < 32; ++i) {
            char16_t c;
            std::memcpy(&c, r + 12 + 2 * i, 2);
            if (c == 0)
                break;
            l.name += c;
        }
        out->push_back(l);
    }
    if (block)
        LocalFree(block);
    return true;
}

// An empty result means the word was wrong and has been reported; main then exits with 2 before
// anything is called on the device.
std::optional<std::uint8_t> map_type(const std::string &word) {
    if (word == "base")
        return 0;
    if (word == "supp")
        return 1;
    std::fprintf(stderr, "rapi: the map type is base or supp, not %s\n", word.c_str());
    return std::nullopt;
}

// The length is the file's size for a put, the location's used bytes for a get, and 0 where the
// call has no use for one.
std::vector<std::uint8_t> request(const std::u16string &name, std::uint8_t type,
                                  std::uint32_t length) {
    std::vector<std::uint8_t> r(kRequest, 0);
    r[0] = type;
    std::memcpy(&r[4], &length, 4);
    // At most 31 of the 32 units are copied, so the zero fill always leaves a terminator. A longer
    // name is cut to its first 31 units.
    std::memcpy(&r[8], name.data(), 2 * std::min<std::size_t>(name.size(), 31));
    return r;
}

int do_locations() {
    std::vector<Location> list;
    if (!locations(&list))
        return 1;
    static const char *const kKinds[] = {"store", "card", "storage card"};
    std::printf("%-14s %-5s %12s %12s  %s\n", "kind", "map", "used", "free", "name");
    for (const auto &l : list)
        std::printf("%-14s %-5s %12u %12u  %s\n", l.kind < 3 ? kKinds[l.kind] : "?",
                    l.type == 0 ? "base" : "supp", l.used, l.free, narrow(l.name).c_str());
    return 0;
}

int do_put(const std::u16string &name, std::uint8_t type, const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // The request carries the length in 32 bits, so a file of 4 GiB or more is turned down here,
    // before the location is opened for writing.
    if (!in || ec || size > 0xFFFFFFFFu) {
        std::fprintf(stderr, "rapi: cannot read %s\n", file.c_str());
        return 1;
    }
    auto req = request(name, type, static_cast<std::uint32_t>(size));
    IRAPIStream *stream = nullptr;
    const HRESULT hr = CeRapiInvoke(kLibrary, u"OpenLocationForWrite", kRequest, req.data(),
                                    nullptr, nullptr, &stream, 0);
    // A nonzero result here means the call never got as far as a stream. Once there is one, the
    // export's own result is known only from stream_end.
    if (hr != 0)
        return report("OpenLocationForWrite", static_cast<DWORD>(hr));
    std::vector<char> chunk(kChunk);
    std::uint64_t sent = 0;
    while (sent < size) {
        // The last read usually comes up short and sets the stream's fail state, so the loop goes
        // by gcount instead: 150000 bytes go as 65536, 65536 and 18928.
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<ULONG>(in.gcount());
        if (got == 0)
            break;
        // The number of bytes taken is added to sent only after a Write that succeeded, so the
        // total printed counts what the stream accepted.
        ULONG put = 0;
        if (FAILED(stream->Write(chunk.data(), got, &put)))
            break; // the export has ended: its result tells why
        sent += put;
    }
    const DWORD result = rapi::stream_end(stream);
    if (result == 0)
        std::printf("%llu bytes written\n", static_cast<unsigned long long>(sent));
    return report("OpenLocationForWrite", result);
}

int do_get(const std::u16string &name, std::uint8_t type, const std::string &file) {
    // A read request needs a length, which only the location list tells, so the list is fetched
    // first. It also tells whether the location is a card, which decides the cut at the end.
    std::vector<Location> list;
    if (!locations(&list))
        return 1;
    std::uint32_t length = 0;
    bool found = false, card = false;
    for (const auto &l : list)
        if (l.name == name && l.type == type) {
            length = l.used;
            card = l.kind == 1;
            found = true;
        }
    // A name and map type that are not listed are reported with code 87, the one for no such
    // location, without asking the device.
    if (!found)
        return report("OpenLocationForRead", 87);
    auto req = request(name, type, length);
    IRAPIStream *stream = nullptr;
    const HRESULT hr = CeRapiInvoke(kLibrary, u"OpenLocationForRead", kRequest, req.data(), nullptr,
                                    nullptr, &stream, 0);
    if (hr != 0)
        return report("OpenLocationForRead", static_cast<DWORD>(hr));
    // Opened only after the call has given a stream, so a refused read leaves an existing file of
    // this name as it was.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(kChunk);
    std::vector<std::uint8_t> header;
    std::uint64_t got_all = 0;
    for (;;) {
        ULONG got = 0;
        // A failed Read and the end of the data both end the loop; the result from stream_end
        // tells them apart.
        if (FAILED(stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got)) || got == 0)
            break;
        out.write(chunk.data(), got);
        // Keeps the first 512 bytes for map_image_length, however the reads fall: after a first
        // read of 200 bytes, the next one adds at most 312.
        if (header.size() < 512)
            header.insert(header.end(), chunk.data(),
                          chunk.data() + std::min<std::size_t>(got, 512 - header.size()));
        got_all += got;
    }
    const DWORD result = rapi::stream_end(stream);
    // Closed before the size is changed, so no buffered bytes are still to be written past the
    // cut.
    out.close();
    // The card's region is whole flash blocks: the image ends where its header says.
    if (card && result == 0) {
        const auto image = rapi_tool::map_image_length(header.data(), header.size());
        std::error_code ec;
        // The file is only ever shortened. Without a length from the header, or with one not below
        // the bytes received, it keeps all that was read.
        if (image && *image < got_all) {
            std::filesystem::resize_file(file, *image, ec);
            if (ec)
                std::fprintf(stderr, "rapi: cannot cut %s to the image's %llu bytes\n",
                             file.c_str(), static_cast<unsigned long long>(*image));
            else
                got_all = *image;
        }
    }
    if (result == 0)
        std::printf("%llu bytes read\n", static_cast<unsigned long long>(got_all));
    return report("OpenLocationForRead", result);
}

int do_erase(const std::u16string &name, std::uint8_t type) {
    auto req = request(name, type, 0);
    const HRESULT hr = CeRapiInvoke(kLibrary, u"EraseLocation", kRequest, req.data(), nullptr,
                                    nullptr, nullptr, 0);
    return report("EraseLocation", static_cast<DWORD>(hr));
}

// The map-product file: records {u8 kind, u16 length, body}; a product record ('L') carries its
// product number at 2 and three texts from 8.
int do_products(const std::u16string &name) {
    auto req = request(name, 1, 0);
    DWORD size = 0;
    BYTE *block = nullptr;
    const HRESULT hr =
        CeRapiInvoke(kLibrary, u"GetLocationMPS", kRequest, req.data(), &size, &block, nullptr, 0);
    if (hr != 0)
        return report("GetLocationMPS", static_cast<DWORD>(hr));
    std::printf("%lu bytes of map products\n", static_cast<unsigned long>(size));
    // Walks records of three header bytes and a body. The condition guarantees a whole header, so
    // size - at - 3 below cannot wrap, and a stated length past the end stops the walk before the
    // body is touched.
    for (DWORD at = 0; at + 3 <= size;) {
        const std::uint8_t kind = block[at];
        const DWORD len = block[at + 1] | (block[at + 2] << 8);
        if (len > size - at - 3) {
            std::printf("  a record running past the list\n");
            break;
        }
        const std::uint8_t *body = block + at + 3;
        std::printf("  %c %4lu bytes", kind >= 0x20 && kind < 0x7F ? kind : '?',
                    static_cast<unsigned long>(len));
        if (kind == 'L' && len >= 8) {
            std::printf("  product %u", body[2] | (body[3] << 8));
            // Prints up to three zero-terminated texts, each searched only within the record. For
            // a body of 13 bytes holding "Ab" and "C", p goes 8, 11, 13 and the loop ends; a text
            // without its zero ends it too.
            for (DWORD p = 8, t = 0; p < len && t < 3; ++t) {
                const auto *nul =
                    static_cast<const std::uint8_t *>(std::memchr(body + p, 0, len - p));
                if (!nul)
                    break;
                std::printf("  \"%s\"",
                            gpx::from_1252(reinterpret_cast<const char *>(body + p)).c_str());
                p = static_cast<DWORD>(nul - body) + 1;
            }
        }
        std::printf("\n");
        at += 3 + len;
    }
    if (block)
        LocalFree(block);
    return 0;
}

int do_version() {
    DWORD size = 0;
    BYTE *block = nullptr;
    const HRESULT hr =
        CeRapiInvoke(kLibrary, u"GetSundrelVersion", 0, nullptr, &size, &block, nullptr, 0);
    if (hr != 0)
        return report("GetSundrelVersion", static_cast<DWORD>(hr));
    if (size >= 4)
        std::printf("%u\n", u32_at(block));
    if (block)
        LocalFree(block);
    return 0;
}

// A block call; the output (empty when none) in *out.
DWORD invoke(const char16_t *function, const std::vector<std::uint8_t> &in,
             std::vector<std::uint8_t> *out) {
    DWORD size = 0;
    BYTE *block = nullptr;
    BYTE *input = nullptr;
    // The input is given up to the call, so it must come from LocalAlloc and is not freed here. An
    // empty input is passed as a null pointer of size 0.
    if (!in.empty()) {
        // The export takes the input block over.
        input = static_cast<BYTE *>(LocalAlloc(LMEM_FIXED, in.size()));
        std::memcpy(input, in.data(), in.size());
    }
    const HRESULT hr = CeRapiInvoke(kLibrary, function, static_cast<DWORD>(in.size()), input, &size,
                                    &block, nullptr, 0);
    // Replaces what *out held before. The size counts only when there is a block; otherwise the
    // range is empty and so is *out.
    out->assign(block, block + (block ? size : 0));
    if (block)
        LocalFree(block);
    return static_cast<DWORD>(hr);
}

// Packs the values lowest byte first, whatever the host's order: {2, 10000} gives 02 00 00 00 10
// 27 00 00.
std::vector<std::uint8_t> u32_block(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> b;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

// A u32 count from a count export.
std::optional<std::uint32_t> count_of(const char *what, const char16_t *function) {
    std::vector<std::uint8_t> out;
    const DWORD r = invoke(function, {}, &out);
    // A successful call whose reply is not exactly four bytes counts as a failure too, reported as
    // 13, the code for no stream. The callers below treat replies of the wrong size the same way.
    if (r != 0 || out.size() != 4) {
        report(what, r ? r : 13);
        return std::nullopt;
    }
    return u32_at(out.data());
}

bool write_text(const std::string &file, const std::string &text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows
    // in the check that follows.
    out.close();
    if (!out) {
        std::fprintf(stderr, "rapi: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

// Reads and checks a GPX file whole; the failure goes to stderr with its line.
std::optional<gpx::File> read_gpx(const std::string &file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    if (!in || ec) {
        std::fprintf(stderr, "rapi: cannot read %s\n", file.c_str());
        return std::nullopt;
    }
    // The size is checked before the text is loaded, so an oversized file is never held in memory.
    // The messages can say that nothing was sent because both callers read the file before their
    // first device call.
    if (size > gpx::kMaxFileBytes) {
        std::fprintf(stderr, "rapi: %s: larger than %zu MiB; nothing was sent\n", file.c_str(),
                     gpx::kMaxFileBytes >> 20);
        return std::nullopt;
    }
    const std::string text(std::istreambuf_iterator<char>(in), {});
    gpx::File g;
    std::string error;
    if (!gpx::read(text, &g, &error)) {
        std::fprintf(stderr, "rapi: %s: %s; nothing was sent\n", file.c_str(), error.c_str());
        return std::nullopt;
    }
    return g;
}

int do_waypoints(const std::string &file) {
    const auto count = count_of("GetWaypointCount", u"GetWaypointCount");
    if (!count)
        return 1;
    // All waypoints are gathered before the file is written, so a call that fails part way leaves
    // an existing file untouched.
    gpx::File g;
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::vector<std::uint8_t> rec;
        const DWORD r = invoke(u"GetWaypoint", u32_block({i}), &rec);
        if (r != 0 || rec.size() != gpx::kWptRec)
            return report("GetWaypoint", r ? r : 13);
        g.waypoints.push_back(gpx::wpt_from_record(rec.data()));
    }
    if (!write_text(file, gpx::write(g)))
        return 1;
    std::printf("%u waypoints written\n", *count);
    return 0;
}

int do_put_waypoints(const std::string &file) {
    const auto g = read_gpx(file);
    if (!g)
        return 1;
    // A stored waypoint that did not make the device's count grow replaced one of its name.
    auto count = count_of("GetWaypointCount", u"GetWaypointCount");
    if (!count)
        return 1;
    unsigned added = 0, replaced = 0, refused = 0;
    // Captures the counters by reference, so on an early return it still tells how many waypoints
    // the device has already taken; those are not undone.
    auto summary = [&] { std::printf("%u waypoints added, %u replaced\n", added, replaced); };
    for (const auto &w : g->waypoints) {
        std::vector<std::uint8_t> reply;
        const DWORD r = invoke(u"PutWaypoint", gpx::wpt_record(w), &reply);
        if (r != 0) {
            summary();
            return report("PutWaypoint", r);
        }
        // A single zero byte means stored. Any other reply counts as refused: the loop goes on
        // with the next waypoint, but the exit status becomes 1.
        if (reply.size() == 1 && reply[0] == 0) {
            const auto now = count_of("GetWaypointCount", u"GetWaypointCount");
            if (!now) {
                summary();
                return 1;
            }
            // The count is read again after each stored waypoint and becomes the next baseline.
            // From 12, a new name gives 13 and counts as added; a known name then leaves it at 13
            // and counts as replaced.
            ++(*now > *count ? added : replaced);
            count = now;
        } else {
            ++refused;
            std::fprintf(stderr, "rapi: the device did not store the waypoint \"%s\"\n",
                         w.name.c_str());
        }
    }
    summary();
    return refused ? 1 : 0;
}

int do_tracks() {
    const auto count = count_of("GetTrackCount", u"GetTrackCount");
    if (!count)
        return 1;
    std::printf("%3s %6s  %s\n", "N", "points", "name");
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::vector<std::uint8_t> desc;
        const DWORD r = invoke(u"GetTrackDescription", u32_block({i}), &desc);
        if (r != 0 || desc.size() != gpx::kTrkDesc)
            return report("GetTrackDescription", r ? r : 13);
        const auto d = gpx::trk_desc_from_record(desc.data());
        std::printf("%3u %6u  %s\n", i, d.count, d.name.c_str());
    }
    return 0;
}

int do_get_track(const std::string &number, const std::string &file) {
    std::uint32_t n = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), n);
    // The whole argument has to be a number that fits 32 bits: "3x" stops short of the end, "-1"
    // does not parse as unsigned, and 4294967296 is out of range. This is a usage error, so it
    // returns 2 without calling the device.
    if (number.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) {
        std::fprintf(stderr, "rapi: the track is a number that `tracks` lists, not %s\n",
                     number.c_str());
        return 2;
    }
    const auto count = count_of("GetTrackCount", u"GetTrackCount");
    if (!count)
        return 1;
    if (n >= *count) {
        std::fprintf(stderr, "rapi: the device has no track %u (%u tracks)\n", n, *count);
        return 1;
    }
    std::vector<std::uint8_t> desc;
    DWORD r = invoke(u"GetTrackDescription", u32_block({n}), &desc);
    if (r != 0 || desc.size() != gpx::kTrkDesc)
        return report("GetTrackDescription", r ? r : 13);
    const auto d = gpx::trk_desc_from_record(desc.data());
    gpx::Track t;
    t.name = d.name;
    // Reads the points in runs: 25000 come as 10000, 10000 and 5000. A reply must hold exactly the
    // points asked for, so advancing by want neither skips nor repeats any.
    for (std::uint32_t at = 0; at < d.count;) {
        const std::uint32_t want = std::min<std::uint32_t>(d.count - at, kPointsPerCall);
        std::vector<std::uint8_t> points;
        r = invoke(u"GetTrackPoints", u32_block({n, at, want}), &points);
        if (r != 0 || points.size() != std::size_t{want} * gpx::kTrkPoint)
            return report("GetTrackPoints", r ? r : 13);
        for (std::uint32_t i = 0; i < want; ++i)
            t.points.push_back(gpx::trk_point_from_record(&points[i * gpx::kTrkPoint]));
        at += want;
    }
    gpx::File g;
    g.tracks.push_back(std::move(t));
    if (!write_text(file, gpx::write(g)))
        return 1;
    std::printf("%u points written\n", d.count);
    return 0;
}

// Sends the tracks one after another and stops at the first failure; tracks already sent stay on
// the device. For each one, PutTrack comes first because its reply gives the number that
// PutTrackPoints needs.
int do_put_track(const std::string &file) {
    const auto g = read_gpx(file);
    if (!g)
        return 1;
    if (g->tracks.empty()) {
        std::fprintf(stderr, "rapi: %s holds no track\n", file.c_str());
        return 1;
    }
    for (const auto &t : g->tracks) {
        // A track made without the device's count growing replaced the one of its name.
        const auto before = count_of("GetTrackCount", u"GetTrackCount");
        if (!before)
            return 1;
        std::vector<std::uint8_t> reply;
        DWORD r = invoke(u"PutTrack", gpx::trk_desc_record(t), &reply);
        if (r != 0)
            return report("PutTrack", r);
        // Taken right after PutTrack, so the pair of counts brackets that one call. Whether the
        // track was added or replaced is printed only once all its points are stored.
        const auto after = count_of("GetTrackCount", u"GetTrackCount");
        if (!after)
            return 1;
        // A reply of the wrong size is turned into 255, so it falls under the same refusal as a
        // real 255. Number 0 is refused as well, since that is the active log and the points would
        // go there.
        const std::uint32_t number = reply.size() == 4 ? u32_at(reply.data()) : 255;
        if (number == 0 || number == 255) {
            std::fprintf(stderr, "rapi: the device made no track \"%s\"\n", t.name.c_str());
            return 1;
        }
        for (std::size_t at = 0; at < t.points.size();) {
            const auto n = static_cast<std::uint32_t>(
                std::min<std::size_t>(t.points.size() - at, kPutPointsPerCall));
            std::vector<std::uint8_t> req = u32_block({number, n});
            // Eight bytes of track number and point count, then n point records, which are written
            // straight into their places.
            req.resize(8 + std::size_t{n} * gpx::kTrkPoint);
            for (std::uint32_t i = 0; i < n; ++i)
                gpx::trk_point_record(t.points[at + i], &req[8 + i * gpx::kTrkPoint]);
            r = invoke(u"PutTrackPoints", req, &reply);
            if (r != 0)
                return report("PutTrackPoints", r);
            // Here a single byte of 1 means stored, unlike PutWaypoint, where it is 0.
            if (reply.size() != 1 || reply[0] != 1) {
                std::fprintf(stderr,
                             "rapi: the device stored only part of the track \"%s\" (it was "
                             "full)\n",
                             t.name.c_str());
                return 1;
            }
            at += n;
        }
        if (*after > *before)
            std::printf("track \"%s\" of %zu points added\n", t.name.c_str(), t.points.size());
        else
            std::printf("track \"%s\" of %zu points replaced the one of its name\n", t.name.c_str(),
                        t.points.size());
    }
    return 0;
}

std::string server_path() {
    // A variable that is set but empty counts as not set. Otherwise the server is looked for
    // beside this executable, whatever the current folder is, and by its bare name when the link
    // cannot be read.
    if (const char *p = std::getenv("TESSEL_RAPIHOST"); p && *p)
        return p;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("rapihost") : (self.parent_path() / "rapihost").string();
}

} // namespace

int main(int argc, char **argv) {
    // A server that ends in the middle of a transfer then makes the write fail instead of killing
    // this process, so the failure can still be reported.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<std::string> device;
    int first = 1;
    // The option is recognised only as the first argument and with a value after it. Anywhere else
    // it is taken as an ordinary argument.
    if (argc >= 3 && std::strcmp(argv[1], "--device") == 0) {
        device = argv[2];
        first = 3;
    }
    std::vector<std::string> args(argv + first, argv + argc);
    if (args.empty() || args[0] == "--help") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    // The desktop does not open the device itself: the device's server does, as the handheld's
    // own (a folder made new there gets the program's maps).
    rapi::set_device(device ? *device : ce::device::default_folder().string(), server_path());
    // A command matches only with its exact number of arguments; an unknown word or a wrong count
    // falls through to the usage text and status 2.
    const std::string &cmd = args[0];
    if (cmd == "locations" && args.size() == 1)
        return do_locations();
    if (cmd == "version" && args.size() == 1)
        return do_version();
    if (cmd == "products" && args.size() == 2)
        return do_products(wide(args[1]));
    if ((cmd == "put" || cmd == "get") && args.size() == 4) {
        const auto type = map_type(args[2]);
        if (!type)
            return 2;
        return cmd == "put" ? do_put(wide(args[1]), *type, args[3])
                            : do_get(wide(args[1]), *type, args[3]);
    }
    if (cmd == "waypoints" && args.size() == 2)
        return do_waypoints(args[1]);
    if (cmd == "put-waypoints" && args.size() == 2)
        return do_put_waypoints(args[1]);
    if (cmd == "tracks" && args.size() == 1)
        return do_tracks();
    if (cmd == "get-track" && args.size() == 3)
        return do_get_track(args[1], args[2]);
    if (cmd == "put-track" && args.size() == 2)
        return do_put_track(args[1]);
    if (cmd == "erase" && args.size() == 3) {
        const auto type = map_type(args[2]);
        return type ? do_erase(wide(args[1]), *type) : 2;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
