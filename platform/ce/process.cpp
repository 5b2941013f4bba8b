// Processes: started on the host with posix_spawn, or run in this process when they are programs
// of the platform itself, or taken by a test's launch hook.
//
// A host process is watched by a thread of its own that waits for it to exit and then signals its
// kernel object, so that a wait on its handle ends and its exit code can be read.

#include "ce/process.h"

#include "ce/device.h"
#include "ce/kernel.h"
#include "host/options.h"
#include "kernel_internal.h"
#include "process_internal.h"
#include "text_internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using namespace ce::detail;

struct Programs {
    std::mutex lock;
    ce::LaunchHook hook;
    std::map<std::u16string, ce::BuiltinProgram> builtin; // by folded file name
};

Programs &programs() {
    static auto *p = new Programs; // used by threads that may outlive static destruction
    return *p;
}

BOOL process_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

void finish(ProcessObj &p, DWORD code) {
    std::lock_guard lk(klock());
    p.exit_code = code;
    p.ended = true;
    wake_ready(&p);
}

// The file name of an image path: what follows its last folder separator.
std::u16string_view file_name(std::u16string_view image) {
    const auto slash = image.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? image : image.substr(slash + 1);
}

// The environment of a child: ours, with the device folder and the display choice of this process.
std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const std::string_view v = *e;
        if (v.starts_with("TESSEL_DEVICE=") || v.starts_with("TESSEL_DISPLAY="))
            continue;
        env.emplace_back(v);
    }
    env.push_back("TESSEL_DEVICE=" + ce::device::root().string());
    if (const std::string &display = host::current_options().display; !display.empty())
        env.push_back("TESSEL_DISPLAY=" + display);
    return env;
}

DWORD spawn_error(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The device setting naming the host executable of an installed program.
std::string program_setting(std::u16string_view device_path) {
    return "program:" + utf8_from_wide(folded(device_path));
}

// A device path ("\Morvex\MorvexKez.exe") names the host executable recorded when that program
// last started on this device; any other image is a host path already.
std::optional<std::u16string> host_image(const std::u16string &image, DWORD *error) {
    if (image.empty() || image[0] != u'\\')
        return image;
    const auto host = ce::device::setting(program_setting(image));
    if (!host || host->empty()) {
        *error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    return wide_from_utf8(*host);
}

// Starts the image on the host; the pid, or the platform's error.
std::optional<pid_t> spawn(const std::u16string &image, const std::u16string &command_line,
                           DWORD *error) {
    if (!well_formed(image) || !well_formed(command_line)) {
        *error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    const std::string path = utf8_from_wide(image);
    if (!std::filesystem::path(path).is_absolute()) {
        *error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    const std::string arg = utf8_from_wide(command_line);
    if (path.find('\0') != std::string::npos || arg.find('\0') != std::string::npos) {
        *error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    if (!arg.empty())
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment();
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child starts with no signal blocked and the default handlers.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Only the standard streams are inherited: the ports, locks and sockets of this process stay
    // its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        *error = spawn_error(rc);
        return std::nullopt;
    }
    return pid;
}

// Waits for the child on a thread of its own and signals the process object when it exits.
void watch(pid_t pid, std::shared_ptr<ProcessObj> proc) {
    auto wait_child = [pid, proc] {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        DWORD code = 0;
        if (r == pid && WIFEXITED(status))
            code = static_cast<DWORD>(WEXITSTATUS(status));
        else if (r == pid && WIFSIGNALED(status))
            code = static_cast<DWORD>(128 + WTERMSIG(status));
        finish(*proc, code);
    };
    try {
        std::thread(wait_child).detach();
    } catch (...) {
        wait_child(); // no thread to spare: wait here rather than lose the child
    }
}

} // namespace

BOOL CreateProcessW(LPCWSTR image, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attrs,
                    LPSECURITY_ATTRIBUTES thread_attrs, BOOL inherit_handles, DWORD flags,
                    LPVOID environment, LPCWSTR current_folder, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION info) {
    if (!image || !*image || process_attrs || thread_attrs || inherit_handles || flags ||
        environment || current_folder || startup)
        return process_fail(ERROR_INVALID_PARAMETER);
    const ce::Launch launch{image, command_line ? command_line : u""};

    auto proc = std::make_shared<ProcessObj>();
    pid_t pid = 0;
    ce::BuiltinProgram program;
    ce::LaunchHook hook;
    {
        auto &P = programs();
        std::lock_guard lk(P.lock);
        if (auto it = P.builtin.find(folded(file_name(launch.image))); it != P.builtin.end())
            program = it->second;
        else
            hook = P.hook;
    }
    if (program || hook) {
        SetLastError(ERROR_SUCCESS);
        const bool ok = program ? program(launch.command_line) : hook(launch);
        if (!ok)
            return process_fail(GetLastError() != ERROR_SUCCESS ? GetLastError()
                                                                : ERROR_GEN_FAILURE);
        proc->ended = true;
        proc->exit_code = 0;
    } else {
        DWORD error = ERROR_SUCCESS;
        const auto host = host_image(launch.image, &error);
        if (!host)
            return process_fail(error);
        const auto started = spawn(*host, launch.command_line, &error);
        if (!started)
            return process_fail(error);
        pid = *started;
        proc->pid = static_cast<DWORD>(pid);
        watch(pid, proc);
    }
    if (info) {
        info->hProcess = handle_insert(proc);
        info->hThread = handle_insert(proc);
        info->dwProcessId = static_cast<DWORD>(pid);
        info->dwThreadId = static_cast<DWORD>(pid);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
    auto proc = handle_get_as<ProcessObj>(process);
    if (!proc || !exit_code)
        return process_fail(ERROR_INVALID_HANDLE);
    std::lock_guard lk(klock());
    *exit_code = proc->ended ? proc->exit_code : STILL_ACTIVE;
    return TRUE;
}

namespace ce {

LaunchHook set_launch_hook(LaunchHook hook) {
    auto &P = programs();
    std::lock_guard lk(P.lock);
    return std::exchange(P.hook, std::move(hook));
}

bool install_program(std::u16string_view device_path, const std::filesystem::path &host) {
    if (device_path.empty() || device_path[0] != u'\\' || !well_formed(device_path) ||
        !host.is_absolute())
        return false;
    const std::string path = host.string();
    if (path.find_first_of("\r\n") != std::string::npos)
        return false;
    return ce::device::setting(program_setting(device_path)) == path ||
           ce::device::set_setting(program_setting(device_path), path);
}

void register_program(std::u16string_view name, BuiltinProgram program) {
    auto &P = programs();
    std::lock_guard lk(P.lock);
    P.builtin[folded(name)] = std::move(program);
}

} // namespace ce
