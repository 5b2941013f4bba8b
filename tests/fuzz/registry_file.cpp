// Fuzz target: whatever bytes stand in the device's registry file, reading the registry, building
// the GPS port list from it and writing a value back neither crashes nor leaks.

#include "WCE/wce.h"
#include "ce/registry.h"
#include "support/device/device.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static auto *device = new tessel::test::Device;
    static std::filesystem::file_time_type stamp = std::filesystem::file_time_type::clock::now();
    const auto file = device->folder() / "registry";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    // A new time for every input, so that the registry reads the file again.
    stamp += std::chrono::seconds(1);
    std::filesystem::last_write_time(file, stamp);

    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
        walk(root, 0);
    wce_port_rec list[16];
    wce_find_gps_port(list, 16);

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fuzz", 0, nullptr, 0, 0, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        const DWORD v = static_cast<DWORD>(size);
        RegSetValueExW(key, u"Size", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
        RegCloseKey(key);
    }
    return 0;
}
