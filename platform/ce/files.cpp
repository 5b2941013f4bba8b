// Files and folders of the device folder, find handles and storage cards.
//
// Share modes hold across every process of the device. Each open takes shared open-file-
// description locks on marker bytes far beyond any real file contents: one that says the file is
// open at all, one each for read and write access, one each for denied reading and denied
// writing. A new open tests the markers that would conflict with it and then takes its own; the
// device-wide lock run/files.lock makes the test and the taking one step. The locks go away with
// the last descriptor of the open, also when a process dies.

#include "ce/files.h"
#include "ce/kernel.h"
#include "device_internal.h"
#include "devmgr_internal.h"
#include "file_internal.h"
#include "filetime_internal.h"
#include "host/log.h"
#include "text_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ce::detail;

namespace ce::detail {

HostFile::~HostFile() {
    if (fd >= 0)
        ::close(fd);
}

} // namespace ce::detail

namespace {

// ---------------------------------------------------------------------------------------------
// Share-mode markers

enum Marker : int { kOpen, kAccessRead, kAccessWrite, kDenyRead, kDenyWrite };
constexpr off_t kMarkerBase = std::numeric_limits<off_t>::max() - 16;

// True when another open of the file holds the marker.
bool marker_held(int fd, Marker m) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + m;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return false; // a file system without locks shares everything
    return fl.l_type != F_UNLCK;
}

void take_marker(int fd, Marker m) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + m;
    fl.l_len = 1;
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

// Checks an open against the opens of the file that exist and records it. Call under the
// device's files lock.
DWORD claim_share(int fd, bool read, bool write, DWORD share) {
    const bool share_read = share & FILE_SHARE_READ;
    const bool share_write = share & FILE_SHARE_WRITE;
    // An open without access (attributes only) neither meets nor imposes share modes.
    if (read || write) {
        if ((read && marker_held(fd, kDenyRead)) || (write && marker_held(fd, kDenyWrite)) ||
            (!share_read && marker_held(fd, kAccessRead)) ||
            (!share_write && marker_held(fd, kAccessWrite)))
            return ERROR_SHARING_VIOLATION;
    }
    take_marker(fd, kOpen);
    if (read)
        take_marker(fd, kAccessRead);
    if (write)
        take_marker(fd, kAccessWrite);
    if ((read || write) && !share_read)
        take_marker(fd, kDenyRead);
    if ((read || write) && !share_write)
        take_marker(fd, kDenyWrite);
    return ERROR_SUCCESS;
}

// True when some handle, mapping or view has the file at host open. Call under the files lock.
bool file_in_use(const fs::path &host) {
    const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool held = marker_held(fd, kOpen);
    ::close(fd);
    return held;
}

// ---------------------------------------------------------------------------------------------
// Helpers

constexpr std::int64_t kFileTimeEpochSeconds = 11644473600; // 1601-01-01 to 1970-01-01

BOOL files_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HANDLE files_fail_handle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

BOOL fail_errno() {
    return files_fail(error_from_errno(errno));
}

FILETIME file_time(const struct timespec &ts) {
    const auto ticks = static_cast<std::uint64_t>((ts.tv_sec + kFileTimeEpochSeconds) * 10000000 +
                                                  ts.tv_nsec / 100);
    return filetime_of(ticks);
}

// The write time of a file is the device clock's, so that it agrees with GetSystemTime.
void stamp_write_time(int fd) {
    const std::int64_t ms = device_utc_ms();
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    ts.tv_nsec = static_cast<long>((ms - static_cast<std::int64_t>(ts.tv_sec) * 1000) * 1000000);
    const struct timespec both[2] = {ts, ts};
    ::futimens(fd, both);
}

bool is_read_only(const struct stat &st) {
    return !S_ISDIR(st.st_mode) && !(st.st_mode & 0222);
}

DWORD attributes_of(const struct stat &st) {
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return FILE_ATTRIBUTE_ARCHIVE | (is_read_only(st) ? FILE_ATTRIBUTE_READONLY : 0);
}

bool host_stat(const fs::path &p, struct stat &st) {
    return ::stat(p.c_str(), &st) == 0;
}

// With the test's storage capacity set, refuses a growth the device has no room for.
bool room_for(std::uint64_t growth) {
    if (growth == 0)
        return true;
    const auto cap = storage_capacity();
    return !cap || growth <= cap->free;
}

// A FIFO, a device or a socket in a file's place: never opened (reading one could wait for good).
HANDLE refuse_special(const fs::path &host) {
    host::log("files: " + host.string() + " is not a regular file; not opened");
    return files_fail_handle(ERROR_ACCESS_DENIED);
}

// The error for a path whose entry is missing.
DWORD missing_error(const HostPath &p) {
    return p.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// The existing file or folder (not a root) that path names, with its host status; otherwise
// sets the last error and gives nothing.
std::optional<HostPath> existing_entry(LPCWSTR path, struct stat &st) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    auto p = resolve_path(path);
    if (!p)
        return std::nullopt;
    if (p->kind != HostPath::Kind::Entry) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    if (!p->exists || !host_stat(p->host, st)) {
        SetLastError(missing_error(*p));
        return std::nullopt;
    }
    return p;
}

std::shared_ptr<FileObj> file_of(HANDLE h) {
    return handle_get_as<FileObj>(h);
}

bool files_write_all(int fd, const char *p, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Find handles

struct FindObj : KObject {
    std::vector<WIN32_FIND_DATAW> items;
    std::size_t next = 0;
};

bool fill_find_data(WIN32_FIND_DATAW &d, std::u16string_view name, const struct stat &st,
                    DWORD extra_attributes) {
    if (name.size() >= MAX_PATH)
        return false;
    d = WIN32_FIND_DATAW{};
    d.dwFileAttributes = attributes_of(st) | extra_attributes;
    // The object store keeps one time per file.
    d.ftCreationTime = d.ftLastAccessTime = d.ftLastWriteTime = file_time(st.st_mtim);
    if (S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    }
    d.dwOID = static_cast<DWORD>(st.st_ino);
    std::copy(name.begin(), name.end(), d.cFileName);
    d.cFileName[name.size()] = u'\0';
    return true;
}

// '*' matches any run of characters, '?' any one character; letters match in either case.
bool matches(std::u16string_view pat, std::u16string_view name) {
    std::size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == u'?' || fold_case(pat[p]) == fold_case(name[n]))) {
            ++p, ++n;
        } else if (p < pat.size() && pat[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == u'*')
        ++p;
    return p == pat.size();
}

HANDLE start_find(std::vector<WIN32_FIND_DATAW> items, LPWIN32_FIND_DATAW data,
                  DWORD error_when_empty) {
    if (items.empty())
        return files_fail_handle(error_when_empty);
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) {
        const auto fa = folded(a.cFileName), fb = folded(b.cFileName);
        return fa != fb ? fa < fb : std::u16string_view(a.cFileName) < b.cFileName;
    });
    auto f = std::make_shared<FindObj>();
    f->items = std::move(items);
    *data = f->items[0];
    f->next = 1;
    SetLastError(ERROR_SUCCESS);
    return handle_insert(f);
}

BOOL find_next(HANDLE find, LPWIN32_FIND_DATAW data) {
    auto f = handle_get_as<FindObj>(find);
    if (!f)
        return files_fail(ERROR_INVALID_HANDLE);
    if (!data)
        return files_fail(ERROR_INVALID_PARAMETER);
    if (f->next >= f->items.size())
        return files_fail(ERROR_NO_MORE_FILES);
    *data = f->items[f->next++];
    return TRUE;
}

} // namespace

// =============================================================================================
// Files

namespace {

HANDLE open_file(LPCWSTR path, DWORD access, DWORD share, DWORD creation,
                 DWORD flags_and_attributes, bool retry) {
    if (!path || creation < CREATE_NEW || creation > TRUNCATE_EXISTING)
        return files_fail_handle(ERROR_INVALID_PARAMETER);
    const bool read = access & GENERIC_READ;
    const bool write = access & GENERIC_WRITE;
    if (creation == TRUNCATE_EXISTING && !write)
        return files_fail_handle(ERROR_INVALID_PARAMETER);
    const auto p = resolve_path(path);
    if (!p)
        return INVALID_HANDLE_VALUE;
    if (p->kind != HostPath::Kind::Entry)
        return files_fail_handle(ERROR_ACCESS_DENIED); // the root and the cards are folders
    if (!p->parent_exists)
        return files_fail_handle(ERROR_PATH_NOT_FOUND);

    struct stat st {};
    const bool existed = p->exists && host_stat(p->host, st);
    if (existed) {
        if (S_ISDIR(st.st_mode))
            return files_fail_handle(ERROR_ACCESS_DENIED);
        if (!S_ISREG(st.st_mode))
            return refuse_special(p->host);
        if (creation == CREATE_NEW)
            return files_fail_handle(ERROR_FILE_EXISTS);
        // The read-only attribute is ours to enforce: the host may let us write anyway.
        if (is_read_only(st) &&
            (write || creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING))
            return files_fail_handle(ERROR_ACCESS_DENIED);
    } else if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) {
        return files_fail_handle(ERROR_FILE_NOT_FOUND);
    }

    // Reading is always possible on the host side: the share locks need it. Not blocking: a
    // FIFO put in a file's place meanwhile would hold the open until a writer came.
    int oflags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    if (!existed)
        oflags |= O_CREAT | O_EXCL;
    // The device's files are its user's alone.
    const mode_t mode = (flags_and_attributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
    auto file = std::make_shared<HostFile>();
    file->fd = ::open(p->host.c_str(), oflags, mode);
    if (file->fd < 0) {
        if (errno == EEXIST && creation != CREATE_NEW && retry) // made by someone else meanwhile
            return open_file(path, access, share, creation, flags_and_attributes, false);
        if (errno == EEXIST)
            return files_fail_handle(ERROR_FILE_EXISTS);
        return files_fail_handle(error_from_errno(errno));
    }
    if (::fstat(file->fd, &st) != 0)
        return files_fail_handle(ERROR_ACCESS_DENIED);
    if (!S_ISREG(st.st_mode))
        return refuse_special(p->host);
    ::fcntl(file->fd, F_SETFL, ::fcntl(file->fd, F_GETFL) & ~O_NONBLOCK);

    {
        RunLock guard("files.lock");
        if (const DWORD e = claim_share(file->fd, read, write, share))
            return files_fail_handle(e);
    }
    // Only now, with the share mode granted, may an existing file lose its contents.
    if (existed && (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING)) {
        if (::ftruncate(file->fd, 0) != 0)
            return files_fail_handle(error_from_errno(errno));
        if (flags_and_attributes & FILE_ATTRIBUTE_READONLY)
            ::fchmod(file->fd, st.st_mode & ~0222);
    }
    if (!existed || creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING)
        stamp_write_time(file->fd);

    auto obj = std::make_shared<FileObj>();
    obj->file = std::move(file);
    obj->can_read = read;
    obj->can_write = write;
    HANDLE h = handle_insert(obj);
    SetLastError(existed && (creation == OPEN_ALWAYS || creation == CREATE_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return h;
}

} // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flags_and_attributes, HANDLE) {
    if (is_device_name(path))
        return open_device(path, access, share);
    return open_file(path, access, share, creation, flags_and_attributes, true);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, void *) {
    if (is_device_handle(file))
        return device_read(file, buffer, to_read, read);
    if (read)
        *read = 0;
    auto f = file_of(file);
    if (!f)
        return files_fail(ERROR_INVALID_HANDLE);
    if (!f->can_read)
        return files_fail(ERROR_ACCESS_DENIED);
    if (!buffer && to_read)
        return files_fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lk(f->lock);
    auto *out = static_cast<char *>(buffer);
    std::size_t got = 0;
    while (got < to_read) {
        const ssize_t r =
            ::pread(f->file->fd, out + got, to_read - got, static_cast<off_t>(f->pos + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return fail_errno();
        }
        if (r == 0)
            break; // end of file: a short read, not an error
        got += static_cast<std::size_t>(r);
    }
    f->pos += got;
    if (read)
        *read = static_cast<DWORD>(got);
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, void *) {
    if (is_device_handle(file))
        return device_write(file, buffer, to_write, written);
    if (written)
        *written = 0;
    auto f = file_of(file);
    if (!f)
        return files_fail(ERROR_INVALID_HANDLE);
    if (!f->can_write)
        return files_fail(ERROR_ACCESS_DENIED);
    if (!buffer && to_write)
        return files_fail(ERROR_INVALID_PARAMETER);
    if (to_write == 0)
        return TRUE;
    std::lock_guard lk(f->lock);
    const int fd = f->file->fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail_errno();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t end = f->pos + to_write;
    if (!room_for(end > size ? end - size : 0))
        return files_fail(ERROR_DISK_FULL);
    if (!files_write_all(fd, static_cast<const char *>(buffer), to_write,
                         static_cast<off_t>(f->pos))) {
        const int e = errno;
        // A write the host could not finish leaves the file as it was.
        if (end > size)
            ::ftruncate(fd, static_cast<off_t>(size));
        return files_fail(error_from_errno(e));
    }
    f->pos = end;
    stamp_write_time(fd);
    if (written)
        *written = to_write;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method) {
    if (is_device_handle(file))
        return device_seek(file, distance, distance_high, method);
    auto f = file_of(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without the high part the distance is a signed 32-bit value.
    const std::int64_t move =
        distance_high
            ? static_cast<std::int64_t>(
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distance_high)) << 32) |
                  static_cast<std::uint32_t>(distance))
            : static_cast<std::int64_t>(distance);
    std::lock_guard lk(f->lock);
    std::int64_t base = 0;
    switch (method) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        base = static_cast<std::int64_t>(f->pos);
        break;
    case FILE_END: {
        struct stat st {};
        if (::fstat(f->file->fd, &st) != 0) {
            SetLastError(error_from_errno(errno));
            return INVALID_SET_FILE_POINTER;
        }
        base = st.st_size;
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    std::int64_t pos = 0;
    if (__builtin_add_overflow(base, move, &pos) || pos < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part a caller cannot see a position beyond 4 GB - 2.
    if (!distance_high && pos >= static_cast<std::int64_t>(INVALID_SET_FILE_POINTER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    f->pos = static_cast<std::uint64_t>(pos);
    if (distance_high)
        *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(pos) >> 32);
    // A position whose low part is all ones is told from a failure by the last error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<std::uint64_t>(pos) & 0xFFFFFFFF);
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
    auto f = file_of(file);
    struct stat st {};
    if (!f || ::fstat(f->file->fd, &st) != 0) {
        SetLastError(f ? error_from_errno(errno) : ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size_high)
        *size_high = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFF);
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = file_of(file);
    if (!f)
        return files_fail(ERROR_INVALID_HANDLE);
    if (!f->can_write)
        return files_fail(ERROR_ACCESS_DENIED);
    std::lock_guard lk(f->lock);
    struct stat st {};
    if (::fstat(f->file->fd, &st) != 0)
        return fail_errno();
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!room_for(f->pos > size ? f->pos - size : 0))
        return files_fail(ERROR_DISK_FULL);
    if (::ftruncate(f->file->fd, static_cast<off_t>(f->pos)) != 0)
        return fail_errno();
    stamp_write_time(f->file->fd);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto f = file_of(file);
    if (!f)
        return files_fail(ERROR_INVALID_HANDLE);
    if (!f->can_write)
        return files_fail(ERROR_ACCESS_DENIED);
    if (::fdatasync(f->file->fd) != 0)
        return fail_errno();
    return TRUE;
}

BOOL GetFileTime(HANDLE file, FILETIME *creation, FILETIME *access, FILETIME *write) {
    auto f = file_of(file);
    if (!f)
        return files_fail(ERROR_INVALID_HANDLE);
    struct stat st {};
    if (::fstat(f->file->fd, &st) != 0)
        return fail_errno();
    const FILETIME t = file_time(st.st_mtim);
    for (FILETIME *out : {creation, access, write})
        if (out)
            *out = t;
    return TRUE;
}

// =============================================================================================
// Folders and names

BOOL DeleteFileW(LPCWSTR path) {
    struct stat st {};
    const auto p = existing_entry(path, st);
    if (!p)
        return FALSE;
    if (S_ISDIR(st.st_mode) || is_read_only(st))
        return files_fail(ERROR_ACCESS_DENIED);
    RunLock guard("files.lock");
    if (file_in_use(p->host))
        return files_fail(ERROR_SHARING_VIOLATION);
    if (::unlink(p->host.c_str()) != 0)
        return fail_errno();
    return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    return MoveFileExW(from, to, 0);
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (!to)
        return files_fail(ERROR_INVALID_PARAMETER);
    struct stat ss {};
    const auto src = existing_entry(from, ss);
    const auto dst = src ? resolve_path(to) : std::nullopt;
    if (!src || !dst)
        return FALSE;
    if (dst->kind != HostPath::Kind::Entry)
        return files_fail(ERROR_ACCESS_DENIED);
    if (!dst->parent_exists)
        return files_fail(ERROR_PATH_NOT_FOUND);
    // The same entry under another case of its name is a rename, not a clash.
    struct stat ds {};
    const bool same =
        dst->exists && host_stat(dst->host, ds) && ds.st_ino == ss.st_ino && ds.st_dev == ss.st_dev;
    // A file may take the place of another file, never of a folder, a read-only file or one
    // that is open: the rename then swaps the whole file in one step.
    const bool replace = dst->exists && !same && (flags & MOVEFILE_REPLACE_EXISTING) &&
                         S_ISREG(ss.st_mode) && host_stat(dst->host, ds) && S_ISREG(ds.st_mode);
    if (dst->exists && !same && !replace)
        return files_fail(ERROR_ALREADY_EXISTS);
    if (replace && is_read_only(ds))
        return files_fail(ERROR_ACCESS_DENIED);
    const fs::path target = replace ? dst->host : fs::path(dst->parent / utf8_from_wide(dst->leaf));
    if (target == src->host)
        return TRUE;
    RunLock guard("files.lock");
    if (S_ISREG(ss.st_mode) && file_in_use(src->host))
        return files_fail(ERROR_SHARING_VIOLATION);
    if (replace && file_in_use(dst->host))
        return files_fail(ERROR_SHARING_VIOLATION);
    int r = ::renameat2(AT_FDCWD, src->host.c_str(), AT_FDCWD, target.c_str(),
                        same || replace ? 0 : RENAME_NOREPLACE);
    if (r != 0 && errno == EINVAL && !same && !replace) {
        // A host file system without the no-replace rename: check, then rename, under the lock.
        struct stat t {};
        if (::lstat(target.c_str(), &t) == 0)
            return files_fail(ERROR_ALREADY_EXISTS);
        r = ::rename(src->host.c_str(), target.c_str());
    }
    if (r != 0)
        return fail_errno();
    // The object store keeps a rename across a power loss: so do both folders here.
    sync_folder(target);
    if (src->host.parent_path() != target.parent_path())
        sync_folder(src->host);
    return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
    HANDLE in =
        CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return FALSE;
    struct stat ss {};
    ::fstat(file_of(in)->file->fd, &ss);
    HANDLE out = CreateFileW(to, GENERIC_WRITE, 0, nullptr,
                             fail_if_exists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        CloseHandle(in);
        return files_fail(e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS
                                                                              : e);
    }
    std::vector<char> buf(64 * 1024);
    DWORD got = 0;
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0)
            break;
        DWORD put = 0;
        if (!WriteFile(out, buf.data(), got, &put, nullptr)) {
            error = GetLastError();
            break;
        }
    }
    if (error == ERROR_SUCCESS) {
        // The copy keeps the original's time and read-only attribute.
        const int fd = file_of(out)->file->fd;
        const struct timespec times[2] = {ss.st_mtim, ss.st_mtim};
        ::futimens(fd, times);
        if (is_read_only(ss))
            ::fchmod(fd, ss.st_mode & 07777);
    }
    CloseHandle(out);
    CloseHandle(in);
    if (error != ERROR_SUCCESS) {
        DeleteFileW(to); // no half copy stays behind
        return files_fail(error);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    if (!path)
        return files_fail(ERROR_INVALID_PARAMETER);
    const auto p = resolve_path(path);
    if (!p)
        return FALSE;
    if (p->kind != HostPath::Kind::Entry || p->exists)
        return files_fail(ERROR_ALREADY_EXISTS);
    if (!p->parent_exists)
        return files_fail(ERROR_PATH_NOT_FOUND);
    if (::mkdir(p->host.c_str(), 0700) != 0)
        return fail_errno();
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    struct stat st {};
    const auto p = existing_entry(path, st);
    if (!p)
        return FALSE;
    if (!S_ISDIR(st.st_mode))
        return files_fail(ERROR_DIRECTORY);
    if (::rmdir(p->host.c_str()) != 0)
        return files_fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : error_from_errno(errno));
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const auto p = resolve_path(path);
    if (!p)
        return INVALID_FILE_ATTRIBUTES;
    if (p->kind == HostPath::Kind::StoreRoot)
        return FILE_ATTRIBUTE_DIRECTORY;
    if (p->kind == HostPath::Kind::CardRoot)
        return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
    struct stat st {};
    if (!p->exists || !host_stat(p->host, st)) {
        SetLastError(missing_error(*p));
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributes_of(st);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return files_fail(ERROR_INVALID_PARAMETER);
    struct stat st {};
    const auto p = existing_entry(path, st);
    if (!p)
        return FALSE;
    // Only the read-only attribute of files is kept (as the host's write permission); the other
    // attributes are accepted and not stored.
    if (S_ISREG(st.st_mode)) {
        const mode_t mode =
            (attributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~0222) : (st.st_mode | 0200);
        if (::chmod(p->host.c_str(), mode & 07777) != 0)
            return fail_errno();
    }
    return TRUE;
}

// =============================================================================================
// Find

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (!pattern || !data)
        return files_fail_handle(ERROR_INVALID_PARAMETER);
    const auto p = resolve_path(pattern, true);
    if (!p)
        return INVALID_HANDLE_VALUE;
    if (p->kind != HostPath::Kind::Entry)
        return files_fail_handle(ERROR_FILE_NOT_FOUND);
    if (!p->parent_exists)
        return files_fail_handle(ERROR_PATH_NOT_FOUND);
    const std::u16string pat = p->leaf == u"*.*" ? std::u16string(u"*") : p->leaf;

    std::vector<WIN32_FIND_DATAW> items;
    std::vector<Card> cards;
    if (p->parent_is_store_root)
        cards = list_cards();
    auto is_card = [&](std::u16string_view name) {
        return std::any_of(cards.begin(), cards.end(),
                           [&](const Card &c) { return equal_nocase(c.name, name); });
    };
    std::error_code ec;
    for (fs::directory_iterator it(p->parent, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = wide_from_utf8_strict(it->path().filename().string());
        struct stat st {};
        if (!name || !matches(pat, *name) || is_card(*name) || !host_stat(it->path(), st) ||
            !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            continue;
        WIN32_FIND_DATAW d;
        if (fill_find_data(d, *name, st, 0))
            items.push_back(d);
    }
    for (const Card &c : cards) {
        struct stat st {};
        WIN32_FIND_DATAW d;
        if (matches(pat, c.name) && host_stat(c.host, st) &&
            fill_find_data(d, c.name, st, FILE_ATTRIBUTE_TEMPORARY))
            items.push_back(d);
    }
    return start_find(std::move(items), data, ERROR_FILE_NOT_FOUND);
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
    return find_next(find, data);
}

BOOL FindClose(HANDLE find) {
    if (!handle_get_as<FindObj>(find) || !handle_remove(find))
        return files_fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

HANDLE FindFirstFlashCard(LPWIN32_FIND_DATAW data) {
    if (!data)
        return files_fail_handle(ERROR_INVALID_PARAMETER);
    std::vector<WIN32_FIND_DATAW> items;
    for (const Card &c : list_cards()) {
        struct stat st {};
        WIN32_FIND_DATAW d;
        if (host_stat(c.host, st) && fill_find_data(d, c.name, st, FILE_ATTRIBUTE_TEMPORARY))
            items.push_back(d);
    }
    return start_find(std::move(items), data, ERROR_NO_MORE_FILES);
}

BOOL FindNextFlashCard(HANDLE find, LPWIN32_FIND_DATAW data) {
    return find_next(find, data);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER *free_to_caller, ULARGE_INTEGER *total,
                         ULARGE_INTEGER *total_free) {
    const auto p = resolve_path(path ? path : u"\\");
    if (!p)
        return FALSE;
    struct stat st {};
    if (!p->exists || !host_stat(p->host, st))
        return files_fail(missing_error(*p));
    if (!S_ISDIR(st.st_mode))
        return files_fail(ERROR_DIRECTORY);
    std::uint64_t avail = 0, size = 0, free = 0;
    if (const auto cap = storage_capacity()) {
        avail = free = cap->free;
        size = cap->total;
    } else {
        struct statvfs vfs {};
        if (::statvfs(p->host.c_str(), &vfs) != 0)
            return fail_errno();
        avail = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        size = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
        free = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    }
    if (free_to_caller)
        free_to_caller->QuadPart = avail;
    if (total)
        total->QuadPart = size;
    if (total_free)
        total_free->QuadPart = free;
    return TRUE;
}
