// Read-only mappings of whole files, and named page-file mappings shared by the device's
// processes.
//
// A mapping and each of its views keep the file's open (and so its share-mode locks): the file
// stays in use until the last view is unmapped, also after its handles are closed.
//
// A named mapping is a file under run/mappings/ (its name in hexadecimal UTF-16 units). Every
// handle and view holds the file open with a shared lock, so the mapping lives as long as one
// of them, in any process; a file that nobody holds is left over from ended processes and is
// made anew. The decision between creating and opening is taken under one device-wide lock.

#include "ce/files.h"
#include "ce/kernel.h"
#include "device_internal.h"
#include "file_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ce::detail;

namespace {

// Views must start on the handheld's allocation granularity.
constexpr std::uint64_t kAllocationGranularity = 64 * 1024;
// Mappings up to this size that keep their size are zeroed by writing over them.
constexpr std::uint64_t kZeroInPlace = 256 * 1024;

struct MappingObj : KObject {
    std::shared_ptr<HostFile> file;
    std::uint64_t size = 0;
};

// A named page-file mapping: the descriptor holds the shared lock that keeps it alive.
struct NamedMappingObj : KObject {
    int fd = -1;
    std::uint64_t size = 0;
    bool writable = false;
    ~NamedMappingObj() override {
        if (fd >= 0)
            ::close(fd);
    }
};

struct View {
    std::size_t length = 0;
    std::shared_ptr<KObject> mapping; // kept alive by the view
};

struct Views {
    std::mutex lock;
    std::map<const void *, View> by_base;
};

Views &views() {
    static auto *v = new Views;
    return *v;
}

HANDLE fail_null(DWORD error) {
    SetLastError(error);
    return nullptr;
}

} // namespace

// Larger page-file mappings are refused as the handheld's address space would refuse them.
constexpr std::uint64_t kMaxNamedMapping = 32u * 1024 * 1024;
constexpr std::size_t kMaxNameLength = 260;

// Holds an exclusive lock on a file while it lives (-1: none could be had).
struct FileLock {
    int fd = -1;
    explicit FileLock(const std::filesystem::path &path) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~FileLock() {
        if (fd >= 0)
            ::close(fd);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
};

// Makes the file `size` bytes of zeros. One of that size already (a reply of the same size as the
// last) is written over: cutting a file that holds data goes through the file system's journal,
// which takes milliseconds on a busy disk, on every reply.
static bool zero_file(int fd, std::uint64_t size) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size &&
        size <= kZeroInPlace) {
        static const char zeros[4096] = {};
        for (std::uint64_t at = 0; at < size;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, size - at));
            const ssize_t w = ::pwrite(fd, zeros, n, static_cast<off_t>(at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            at += static_cast<std::uint64_t>(w);
        }
        return true;
    }
    return ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

HANDLE create_named_mapping(DWORD protect, std::uint64_t size, std::u16string_view name) {
    const DWORD page = protect & 0xFF;
    if (page != PAGE_READWRITE && page != PAGE_READONLY)
        return fail_null(ERROR_INVALID_PARAMETER);
    if (name.empty() || name.size() > kMaxNameLength || size > kMaxNamedMapping)
        return fail_null(ERROR_INVALID_PARAMETER);
    std::string file_name;
    for (char16_t c : name) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(c));
        file_name += hex;
    }
    const std::filesystem::path dir = ce::device::root() / "run" / "mappings";
    std::optional<FileLock> guard(std::in_place, dir / ".lock");
    if (guard->fd < 0) {
        // The folder is made at its first use (on every request of the link, making it again
        // would cost more than the rest).
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        guard.emplace(dir / ".lock");
    }
    if (guard->fd < 0)
        return fail_null(ERROR_GEN_FAILURE);
    auto m = std::make_shared<NamedMappingObj>();
    m->writable = page == PAGE_READWRITE;
    m->fd = ::open((dir / file_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m->fd < 0)
        return fail_null(ERROR_GEN_FAILURE);
    DWORD result = ERROR_SUCCESS;
    if (::flock(m->fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: a new mapping (size 0 only opens one that exists).
        if (size == 0)
            return fail_null(ERROR_INVALID_PARAMETER);
        if (!zero_file(m->fd, size))
            return fail_null(ERROR_DISK_FULL);
        m->size = size;
    } else {
        struct stat st {};
        if (::fstat(m->fd, &st) != 0)
            return fail_null(ERROR_GEN_FAILURE);
        m->size = static_cast<std::uint64_t>(st.st_size); // the existing size holds
        result = ERROR_ALREADY_EXISTS;
    }
    if (::flock(m->fd, LOCK_SH | LOCK_NB) != 0)
        return fail_null(ERROR_GEN_FAILURE);
    HANDLE h = handle_insert(m);
    SetLastError(result);
    return h;
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD max_size_high,
                          DWORD max_size_low, LPCWSTR name) {
    if (file == INVALID_HANDLE_VALUE) {
        // Unnamed mappings of memory alone are not offered.
        if (!name)
            return fail_null(ERROR_NOT_SUPPORTED);
        std::u16string_view n(name);
        return create_named_mapping(
            protect, (static_cast<std::uint64_t>(max_size_high) << 32) | max_size_low, n);
    }
    // Named mappings of files are not offered.
    if (name)
        return fail_null(ERROR_NOT_SUPPORTED);
    if ((protect & 0xFF) != PAGE_READONLY)
        return fail_null(ERROR_NOT_SUPPORTED);
    // Test override: a device whose mappings fail, as when address space runs out.
    if (read_setting("file_mappings") == "off")
        return fail_null(ERROR_NOT_ENOUGH_MEMORY);
    auto f = handle_get_as<FileObj>(file);
    if (!f)
        return fail_null(ERROR_INVALID_HANDLE);
    if (!f->can_read)
        return fail_null(ERROR_ACCESS_DENIED);
    struct stat st {};
    if (::fstat(f->file->fd, &st) != 0)
        return fail_null(ERROR_GEN_FAILURE);
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t size = (static_cast<std::uint64_t>(max_size_high) << 32) | max_size_low;
    if (size == 0)
        size = file_size;
    if (size == 0)
        return fail_null(ERROR_FILE_INVALID); // nothing to map
    if (size > file_size)
        return fail_null(ERROR_INVALID_PARAMETER); // a read-only mapping cannot grow the file
    auto m = std::make_shared<MappingObj>();
    m->file = f->file;
    m->size = size;
    SetLastError(ERROR_SUCCESS);
    return handle_insert(m);
}

namespace {

LPVOID map_named_view(const std::shared_ptr<NamedMappingObj> &m, DWORD access, std::uint64_t offset,
                      DWORD bytes) {
    const bool write = (access & FILE_MAP_WRITE) != 0;
    if (access != FILE_MAP_READ && access != FILE_MAP_WRITE && access != FILE_MAP_ALL_ACCESS)
        return fail_null(ERROR_ACCESS_DENIED);
    if (write && !m->writable)
        return fail_null(ERROR_ACCESS_DENIED);
    if (offset % kAllocationGranularity != 0)
        return fail_null(ERROR_MAPPED_ALIGNMENT);
    if (offset >= m->size || bytes > m->size - offset)
        return fail_null(ERROR_INVALID_PARAMETER);
    const std::uint64_t length = bytes ? bytes : m->size - offset;
    void *base = ::mmap(nullptr, static_cast<std::size_t>(length),
                        write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, m->fd,
                        static_cast<off_t>(offset));
    if (base == MAP_FAILED)
        return fail_null(ERROR_NOT_ENOUGH_MEMORY);
    auto &V = views();
    std::lock_guard lk(V.lock);
    V.by_base[base] = View{static_cast<std::size_t>(length), m};
    return base;
}

} // namespace

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     DWORD bytes) {
    if (auto named = handle_get_as<NamedMappingObj>(mapping))
        return map_named_view(named, access,
                              (static_cast<std::uint64_t>(offset_high) << 32) | offset_low, bytes);
    auto m = handle_get_as<MappingObj>(mapping);
    if (!m)
        return fail_null(ERROR_INVALID_HANDLE);
    if (access != FILE_MAP_READ)
        return fail_null(ERROR_ACCESS_DENIED);
    const std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
    if (offset % kAllocationGranularity != 0)
        return fail_null(ERROR_MAPPED_ALIGNMENT);
    if (offset >= m->size || bytes > m->size - offset)
        return fail_null(ERROR_INVALID_PARAMETER);
    const std::uint64_t length = bytes ? bytes : m->size - offset;
    void *base = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED,
                        m->file->fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED)
        return fail_null(ERROR_NOT_ENOUGH_MEMORY);
    auto &V = views();
    std::lock_guard lk(V.lock);
    V.by_base[base] = View{static_cast<std::size_t>(length), std::move(m)};
    return base;
}

BOOL UnmapViewOfFile(LPCVOID base) {
    View view;
    {
        auto &V = views();
        std::lock_guard lk(V.lock);
        auto it = V.by_base.find(base);
        if (it == V.by_base.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        view = std::move(it->second);
        V.by_base.erase(it);
    }
    ::munmap(const_cast<void *>(base), view.length);
    return TRUE;
}

DWORD VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION *info, DWORD length) {
    if (!info || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto &V = views();
    std::lock_guard lk(V.lock);
    const auto *p = static_cast<const std::uint8_t *>(address);
    auto it = V.by_base.upper_bound(address);
    if (it != V.by_base.begin()) {
        --it;
        const auto *base = static_cast<const std::uint8_t *>(it->first);
        if (p >= base && p < base + it->second.length) {
            *info = MEMORY_BASIC_INFORMATION{};
            info->BaseAddress = const_cast<std::uint8_t *>(p);
            info->AllocationBase = const_cast<std::uint8_t *>(base);
            info->RegionSize = it->second.length - static_cast<std::size_t>(p - base);
            info->State = MEM_COMMIT;
            info->Type = MEM_MAPPED;
            return sizeof(MEMORY_BASIC_INFORMATION);
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}
