// Fuzz target: whatever bytes stand in the device's registry file, reading the registry, building
// the GPS port list from it and writing a value back neither crashes nor leaks.

#include "WCE/wce.h"
#include "ce/registry.h"
#include "support/device/device.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Reads every key and value below a key, a few levels deep.
void walk(HKEY key, int depth) {
    WCHAR name[256];
    BYTE data[64];
    for (DWORD i = 0;; ++i) {
        DWORD n = 256, type = 0, size = sizeof data;
        const LONG r = RegEnumValueW(key, i, name, &n, nullptr, &type, data, &size);
        if (r == ERROR_NO_MORE_ITEMS || i > 64)
            break;
    }
    for (DWORD i = 0; depth < 6; ++i) {
        DWORD n = 256;
        const LONG r = RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS || i > 64)
            break;
        HKEY sub = nullptr;
        if (r == ERROR_SUCCESS && RegOpenKeyExW(key, name, 0, 0, &sub) == ERROR_SUCCESS) {
            walk(sub, depth + 1);
            RegCloseKey(sub);
        }
    }
}

// The line of the value "Size" holding v, as the registry writes it.
std::string dword_line(DWORD v) {
    char line[32];
    std::snprintf(line, sizeof line, "\"Size\"=dword:%08x\n", static_cast<unsigned>(v));
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static auto *device = new tessel::test::Device;
    // The registry's file kept in memory: parsed and written as the file is, without the disk.
    static auto *file = [] {
        auto *text = new std::string;
        ce::registry_keep_in(text);
        return text;
    }();
    (void)device;
    file->assign(reinterpret_cast<const char *>(data), size);

    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
        walk(root, 0);
    wce_port_rec list[16];
    wce_find_gps_port(list, 16);

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fuzz", 0, nullptr, 0, 0, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    const DWORD v = static_cast<DWORD>(size);
    if (RegSetValueExW(key, u"Size", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4) !=
        ERROR_SUCCESS) {
        RegCloseKey(key);
        return 0;
    }
    // What the registry wrote reads back to the same keys and values: read again and changed in
    // one value, it is written as the same text but for that value's line.
    const std::string written = *file;
    ce::registry_keep_in(file);
    const DWORD other = v ^ 1;
    if (RegSetValueExW(key, u"Size", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&other), 4) ==
        ERROR_SUCCESS) {
        std::string expected = written;
        const std::string was = dword_line(v), now = dword_line(other);
        // Another key's "Size" may hold the same value: then which line is ours is not told.
        const std::size_t at = expected.find(was);
        if (at == std::string::npos)
            std::abort();
        if (expected.find(was, at + 1) == std::string::npos) {
            expected.replace(at, was.size(), now);
            if (*file != expected)
                std::abort();
        }
    }
    RegCloseKey(key);
    return 0;
}
