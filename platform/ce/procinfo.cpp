// Process queries over the device's run/gwe/ entries.

#include "ce/procinfo.h"

#include "ce/device.h"
#include "ce/kernel.h"
#include "ce/library.h"
#include "kernel_internal.h"
#include "process_internal.h"
#include "text_internal.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using ce::detail::ProcessObj;

// The info file holds "<pid>\n<executable path>\n".
std::optional<fs::path> read_info(const fs::path &file, DWORD pid) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string first, path;
    if (!std::getline(in, first) || !std::getline(in, path) || path.empty())
        return std::nullopt;
    // The pid inside the file must match the one asked for, so an entry with other contents gives
    // no path.
    if (first != std::to_string(pid))
        return std::nullopt;
    return fs::path(path);
}

// Returns the characters copied without the terminator, or `size` when the text was cut. With size
// 4, "abc" gives 3, while "abcdef" leaves "abc" plus the terminator, returns 4 and sets
// ERROR_INSUFFICIENT_BUFFER.
DWORD copy_out(const std::u16string &text, LPWSTR buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const DWORD n = std::min<DWORD>(static_cast<DWORD>(text.size()), size - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = 0;
    if (n < text.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return n;
}

} // namespace

namespace ce::proc {

std::optional<fs::path> entry_dir() {
    const fs::path dir = ce::device::root() / "run" / "gwe";
    // Creates only the last level: without an existing `run` folder this fails and there is no
    // entry directory.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // lstat does not follow a link, so a symlink in place of the directory is refused, as is a
    // directory of another user.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::nullopt;
    // A directory that group or others can reach is narrowed to 0700 and then used; it is refused
    // only if that fails.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return std::nullopt;
    return dir;
}

fs::path self_exe() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

bool alive(DWORD pid) {
    if (pid == GetCurrentProcessId())
        return true;
    const auto dir = entry_dir();
    if (!dir)
        return false;
    const fs::path lock = *dir / (std::to_string(pid) + ".lock");
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // The probe fails with EWOULDBLOCK while another open of the file holds an exclusive lock. It
    // asks for a shared lock so that two probes at the same moment do not take each other for the
    // running process.
    int rc;
    while ((rc = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Evaluated before close, which may change errno and also drops the lock if the probe got it.
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::optional<fs::path> exe_of(DWORD pid) {
    if (pid == GetCurrentProcessId())
        return self_exe();
    // The info file alone proves nothing, as it can outlast its process; the held lock decides.
    if (!alive(pid))
        return std::nullopt;
    const auto dir = entry_dir();
    if (!dir)
        return std::nullopt;
    return read_info(*dir / (std::to_string(pid) + ".info"), pid);
}

bool write_info(const fs::path &dir) {
    const std::string pid = std::to_string(GetCurrentProcessId());
    const fs::path file = dir / (pid + ".info");
    // Written under a temporary name and renamed into place, so a reader finds the old entry or
    // the complete new one, never half a line.
    const fs::path tmp = dir / (pid + ".info.tmp");
    {
        const int fd =
            ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        const std::string text = pid + "\n" + self_exe().string() + "\n";
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!ok)
            return false;
    }
    return ::rename(tmp.c_str(), file.c_str()) == 0;
}

} // namespace ce::proc

HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
    if (pid == 0 || !ce::proc::alive(pid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto obj = std::make_shared<ProcessObj>();
    obj->pid = pid;
    return ce::detail::handle_insert(std::move(obj));
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::optional<fs::path> exe;
    if (!module || module == GetModuleHandleW(nullptr)) {
        exe = ce::proc::self_exe();
    } else if (auto p = ce::detail::handle_get_as<ProcessObj>(module)) {
        // Looked up at each call, since the handle holds just the pid and the process may have
        // ended since OpenProcess.
        exe = ce::proc::exe_of(p->pid);
        if (!exe) {
            SetLastError(ERROR_INVALID_HANDLE); // the process has ended
            return 0;
        }
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!exe || exe->empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return copy_out(ce::detail::wide_from_utf8(exe->string()), buffer, size);
}
