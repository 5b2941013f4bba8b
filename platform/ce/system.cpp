// System information.

#include "ce/system.h"
#include "device_internal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Answers queries for memory size and user language from the host and from settings.
// GlobalMemoryStatus takes the host's figures in bytes, lets the avail_phys setting replace the
// available part, and only then narrows both to 32 bits. The language comes from the lang_id
// setting alone. No state is kept here between calls, so each memory query reads the host's file
// anew.
constexpr std::uint64_t kDwordMax = 0xFFFFFFFF;
// A process of the handheld has a 32 MB address-space slot; there is no page file.
constexpr DWORD kProcessSlot = 32u << 20;

// The host's total and available memory in bytes (0 for what /proc/meminfo does not tell), from
// one read of the file: it is asked at every error log entry.
struct HostMemory {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};

HostMemory host_memory() {
    HostMemory out;
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[8192];
    std::size_t len = 0;
    // One read may deliver only part of the file, so reading goes on until end of file, an error
    // or a full buffer; an interrupted read is tried again.
    for (ssize_t n; len < sizeof buf && (n = ::read(fd, buf + len, sizeof buf - len)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        len += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::string_view text(buf, len);
    const auto value = [&](std::string_view key) -> std::uint64_t {
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos)
                end = text.size();
            const std::string_view line = text.substr(at, end - at);
            at = end + 1;
            // The colon must follow the key directly, so a longer name that merely begins with the
            // key does not match. The length test keeps line[key.size()] in range.
            if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
                line[key.size()] != ':')
                continue;
            const std::size_t p = line.find_first_not_of(' ', key.size() + 1);
            if (p == std::string_view::npos)
                return 0;
            std::uint64_t kb = 0;
            std::from_chars(line.data() + p, line.data() + line.size(), kb);
            // The file counts in units of 1024 bytes; text without a number leaves kb at 0.
            return kb * 1024;
        }
        return 0;
    };
    out.total = value("MemTotal");
    out.available = value("MemAvailable");
    return out;
}

// Saturates instead of wrapping: 8 GB becomes 0xFFFFFFFF, where a plain cast would give 0.
DWORD capped(std::uint64_t v) {
    return static_cast<DWORD>(std::min(v, kDwordMax));
}

} // namespace

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
    if (!status)
        return;
    const HostMemory host = host_memory();
    std::uint64_t total = host.total;
    std::uint64_t avail = host.available;
    const std::int64_t override_avail = ce::detail::setting_int("avail_phys", -1);
    if (override_avail >= 0)
        avail = static_cast<std::uint64_t>(override_avail);
    // The override may exceed the host's total, or the total may be 0; without this the unsigned
    // total - avail would wrap.
    total = std::max(total, avail);
    *status = MEMORYSTATUS{};
    status->dwLength = sizeof(MEMORYSTATUS);
    status->dwTotalPhys = capped(total);
    status->dwAvailPhys = capped(avail);
    // Worked out from the uncapped figures: 8 GB with 2 GB available gives 75, the capped ones
    // would give 49.
    status->dwMemoryLoad = total ? static_cast<DWORD>((total - avail) * 100 / total) : 0;
    status->dwTotalVirtual = kProcessSlot;
    status->dwAvailVirtual = kProcessSlot;
}

LANGID GetUserDefaultLangID() {
    constexpr LANGID kEnglishUs = 0x0409;
    const std::int64_t id = ce::detail::setting_int("lang_id", kEnglishUs);
    return id >= 0 && id <= 0xFFFF ? static_cast<LANGID>(id) : kEnglishUs;
}
