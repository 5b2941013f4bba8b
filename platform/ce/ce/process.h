// Starting processes.
//
// The image is the absolute host path of an executable. It is started with one argument, the
// command line as given (nothing when it is empty), and joins this process's device folder
// (TESSEL_DEVICE) and display choice (TESSEL_DISPLAY). The handle of the process is signalled
// when it exits; its exit code is the host's exit status (128 + the signal for a process that a
// signal ended).
//
// An image given as a device path ("\Morvex\MorvexKez.exe") is the host executable installed
// under that path on this device (install_program); one never installed is not found.
//
// Programs of the platform itself (the shell's help viewer, "PegHelp.exe") are found by their
// file name, ignoring case and folder, and run in this process: their handle is signalled at
// once with exit code 0. A launch hook (tests) takes every other start in place of the host.
#pragma once

#include "ce/types.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION *;

// Start-up information is not taken (it must be null, as on the handheld).
struct STARTUPINFOW;
using LPSTARTUPINFOW = STARTUPINFOW *;

// Security attributes, handle inheritance, the environment and the current folder must be null,
// FALSE, null and null; creation flags must be 0. hThread is a second handle that is signalled
// with the process.
BOOL CreateProcessW(LPCWSTR image, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_attrs,
                    LPSECURITY_ATTRIBUTES thread_attrs, BOOL inherit_handles, DWORD flags,
                    LPVOID environment, LPCWSTR current_folder, LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION info);
// STILL_ACTIVE while the process runs.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

namespace ce {

struct Launch {
    std::u16string image;
    std::u16string command_line;
};

// Takes the starts that would reach the host (not the platform's own programs): it records
// them, and its answer is what CreateProcessW returns (the handle then stands for a process that
// has ended with exit code 0). An empty hook lets them reach the host again. Returns the hook it
// replaces.
using LaunchHook = std::function<bool(const Launch &)>;
LaunchHook set_launch_hook(LaunchHook hook);

// Records that the device path (starting with "\") starts the host executable `host` (absolute),
// as an installation would; the record is a device setting, seen by every process of the device.
// A program records itself when it starts. False for a malformed path or when it cannot be kept.
bool install_program(std::u16string_view device_path, const std::filesystem::path &host);

// A program of the platform, run in this process when a start names `file_name` (compared
// ignoring case, without the folder). Its answer is what CreateProcessW returns.
using BuiltinProgram = std::function<bool(std::u16string_view command_line)>;
void register_program(std::u16string_view file_name, BuiltinProgram program);

} // namespace ce
