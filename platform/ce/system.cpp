// System information.

#include "ce/system.h"
#include "device_internal.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace {

constexpr std::uint64_t kDwordMax = 0xFFFFFFFF;
// A process of the handheld has a 32 MB address-space slot; there is no page file.
constexpr DWORD kProcessSlot = 32u << 20;

// A value of /proc/meminfo in bytes, or 0.
std::uint64_t meminfo(std::string_view key) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
            line[key.size()] != ':')
            continue;
        std::size_t p = line.find_first_not_of(' ', key.size() + 1);
        if (p == std::string::npos)
            return 0;
        std::uint64_t kb = 0;
        std::from_chars(line.data() + p, line.data() + line.size(), kb);
        return kb * 1024;
    }
    return 0;
}

DWORD capped(std::uint64_t v) {
    return static_cast<DWORD>(std::min(v, kDwordMax));
}

} // namespace

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
    if (!status)
        return;
    std::uint64_t total = meminfo("MemTotal");
    std::uint64_t avail = meminfo("MemAvailable");
    const std::int64_t override_avail = ce::detail::setting_int("avail_phys", -1);
    if (override_avail >= 0)
        avail = static_cast<std::uint64_t>(override_avail);
    total = std::max(total, avail);
    *status = MEMORYSTATUS{};
    status->dwLength = sizeof(MEMORYSTATUS);
    status->dwTotalPhys = capped(total);
    status->dwAvailPhys = capped(avail);
    status->dwMemoryLoad = total ? static_cast<DWORD>((total - avail) * 100 / total) : 0;
    status->dwTotalVirtual = kProcessSlot;
    status->dwAvailVirtual = kProcessSlot;
}

LANGID GetUserDefaultLangID() {
    constexpr LANGID kEnglishUs = 0x0409;
    const std::int64_t id = ce::detail::setting_int("lang_id", kEnglishUs);
    return id >= 0 && id <= 0xFFFF ? static_cast<LANGID>(id) : kEnglishUs;
}
