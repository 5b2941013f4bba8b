// Open files behind handles, shared by the file and the file-mapping parts of the platform.
#pragma once

#include "kernel_internal.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace ce::detail {

// An open file description on the host. The share-mode locks of the open belong to it and last
// as long as it does: while a handle, a mapping or a view still uses the file.
struct HostFile {
    int fd = -1;
    HostFile() = default;
    HostFile(const HostFile &) = delete;
    HostFile &operator=(const HostFile &) = delete;
    ~HostFile();
};

// A file handle: the open, its access and its file pointer.
struct FileObj : KObject {
    std::shared_ptr<HostFile> file;
    bool can_read = false;
    bool can_write = false;
    std::mutex lock; // guards pos and orders the handle's reads and writes
    std::uint64_t pos = 0;
};

} // namespace ce::detail
