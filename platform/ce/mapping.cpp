// Read-only mappings of whole files.
//
// A mapping and each of its views keep the file's open (and so its share-mode locks): the file
// stays in use until the last view is unmapped, also after its handles are closed.

#include "ce/files.h"
#include "ce/kernel.h"
#include "device_internal.h"
#include "file_internal.h"

#include <map>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>

using namespace ce::detail;

namespace {

// Views must start on the handheld's allocation granularity.
constexpr std::uint64_t kAllocationGranularity = 64 * 1024;

struct MappingObj : KObject {
    std::shared_ptr<HostFile> file;
    std::uint64_t size = 0;
};

struct View {
    std::size_t length = 0;
    std::shared_ptr<MappingObj> mapping;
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

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD max_size_high,
                          DWORD max_size_low, LPCWSTR name) {
    // Named mappings and mappings of memory alone are not offered yet.
    if (name || file == INVALID_HANDLE_VALUE)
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

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     DWORD bytes) {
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
