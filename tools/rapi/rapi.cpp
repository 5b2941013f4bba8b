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
//
// LOCATION is a name that `locations` lists ("cf Kez", the handheld's name, "\CardName").

#include "rapi/rapi.h"
#include "ce/device.h"
#include "ce/files.h"
#include "ce/memory.h"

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

constexpr const WCHAR *kLibrary = u"Sundrel.dll";
constexpr std::size_t kRecord = 76;
constexpr std::size_t kRequest = 72;
constexpr std::size_t kChunk = 65536;

const char *const kUsage =
    "usage: rapi [--device DIR] locations\n"
    "       rapi [--device DIR] put LOCATION base|supp FILE\n"
    "       rapi [--device DIR] get LOCATION base|supp FILE\n"
    "       rapi [--device DIR] erase LOCATION base|supp\n"
    "       rapi [--device DIR] products LOCATION\n"
    "       rapi [--device DIR] version\n"
    "Calls the desktop-connection library of the device folder DIR (the default one otherwise)\n"
    "through its RAPI server; LOCATION is a name that `locations` lists.\n";

std::u16string wide(const std::string &s) {
    std::u16string w(s.size() + 1, u'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return w;
}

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

// The map's texts are in code page 1252.
std::string from_1252(const char *text) {
    const int n = MultiByteToWideChar(1252, 0, text, -1, nullptr, 0);
    if (n <= 1)
        return {};
    std::u16string w(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(1252, 0, text, -1, w.data(), n);
    w.resize(static_cast<std::size_t>(n - 1));
    return narrow(w);
}

std::uint32_t u32_at(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct Location {
    std::uint8_t kind = 0, type = 0;
    std::uint32_t used = 0, free = 0;
    std::u16string name;
};

// The export's result, with a word for the usual ones.
int report(const char *what, DWORD result) {
    if (result == 0)
        return 0;
    const char *word = "";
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
        word = " (no such location or map type)";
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
    default:
        break;
    }
    std::fprintf(stderr, "rapi: %s failed: %lu%s\n", what, static_cast<unsigned long>(result),
                 word);
    return 1;
}

bool locations(std::vector<Location> *out) {
    DWORD size = 0;
    BYTE *block = nullptr;
    const HRESULT hr =
        CeRapiInvoke(kLibrary, u"GetStorageLocations", 0, nullptr, &size, &block, nullptr, 0);
    if (hr != 0) {
        report("GetStorageLocations", static_cast<DWORD>(hr));
        return false;
    }
    for (DWORD at = 0; at + kRecord <= size; at += kRecord) {
        const std::uint8_t *r = block + at;
        Location l;
        l.kind = r[0];
        l.type = r[1];
        l.used = u32_at(r + 4);
        l.free = u32_at(r + 8);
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

std::optional<std::uint8_t> map_type(const std::string &word) {
    if (word == "base")
        return 0;
    if (word == "supp")
        return 1;
    std::fprintf(stderr, "rapi: the map type is base or supp, not %s\n", word.c_str());
    return std::nullopt;
}

std::vector<std::uint8_t> request(const std::u16string &name, std::uint8_t type,
                                  std::uint32_t length) {
    std::vector<std::uint8_t> r(kRequest, 0);
    r[0] = type;
    std::memcpy(&r[4], &length, 4);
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
    if (!in || ec || size > 0xFFFFFFFFu) {
        std::fprintf(stderr, "rapi: cannot read %s\n", file.c_str());
        return 1;
    }
    auto req = request(name, type, static_cast<std::uint32_t>(size));
    IRAPIStream *stream = nullptr;
    const HRESULT hr = CeRapiInvoke(kLibrary, u"OpenLocationForWrite", kRequest, req.data(),
                                    nullptr, nullptr, &stream, 0);
    if (hr != 0)
        return report("OpenLocationForWrite", static_cast<DWORD>(hr));
    std::vector<char> chunk(kChunk);
    std::uint64_t sent = 0;
    while (sent < size) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<ULONG>(in.gcount());
        if (got == 0)
            break;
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
    std::vector<Location> list;
    if (!locations(&list))
        return 1;
    std::uint32_t length = 0;
    bool found = false;
    for (const auto &l : list)
        if (l.name == name && l.type == type) {
            length = l.used;
            found = true;
        }
    if (!found)
        return report("OpenLocationForRead", 87);
    auto req = request(name, type, length);
    IRAPIStream *stream = nullptr;
    const HRESULT hr = CeRapiInvoke(kLibrary, u"OpenLocationForRead", kRequest, req.data(), nullptr,
                                    nullptr, &stream, 0);
    if (hr != 0)
        return report("OpenLocationForRead", static_cast<DWORD>(hr));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(kChunk);
    std::uint64_t got_all = 0;
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &got)) || got == 0)
            break;
        out.write(chunk.data(), got);
        got_all += got;
    }
    const DWORD result = rapi::stream_end(stream);
    out.close();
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
            for (DWORD p = 8, t = 0; p < len && t < 3; ++t) {
                const auto *nul =
                    static_cast<const std::uint8_t *>(std::memchr(body + p, 0, len - p));
                if (!nul)
                    break;
                std::printf("  \"%s\"",
                            from_1252(reinterpret_cast<const char *>(body + p)).c_str());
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

std::string server_path() {
    if (const char *p = std::getenv("TESSEL_RAPIHOST"); p && *p)
        return p;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("rapihost") : (self.parent_path() / "rapihost").string();
}

} // namespace

int main(int argc, char **argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<std::string> device;
    int first = 1;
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
    if (cmd == "erase" && args.size() == 3) {
        const auto type = map_type(args[2]);
        return type ? do_erase(wide(args[1]), *type) : 2;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
