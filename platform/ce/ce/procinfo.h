// Process queries: the id of this process, handles of the device's other processes and the
// executable each one runs.
//
// Every process of the device that has windows (or has called into another's windows) keeps an
// entry in the device folder's run/gwe/ (mode 0700): `<pid>.lock`, locked while the process
// lives, and `<pid>.info`, its pid and executable path. An entry whose lock nobody holds is
// stale. The window manager makes and removes the entries; the queries here read them.
#pragma once

#include "ce/types.h"

#include <filesystem>
#include <optional>

// Access rights of OpenProcess (recorded, not enforced: every process of the device belongs to
// one user).
inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;

// A handle of a live process of the device (this one, or one with an entry in run/gwe/), to be
// closed with CloseHandle; NULL with ERROR_INVALID_PARAMETER for any other pid.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
// The full path of the executable: of this process for NULL or the program's module handle, of
// the process for a handle from OpenProcess. Copies at most size - 1 characters and a
// terminating zero; returns the characters copied, or size with ERROR_INSUFFICIENT_BUFFER when
// the path was cut; 0 with the error on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

namespace ce::proc {

// run/gwe/ of the device folder, made (mode 0700) when missing; nothing when it cannot be made
// or is not a folder of this user.
std::optional<std::filesystem::path> entry_dir();
// The executable of this process (host path).
std::filesystem::path self_exe();
// True while the process `pid` of the device holds its entry's lock (always for this process).
bool alive(DWORD pid);
// The executable path from a live process's entry.
std::optional<std::filesystem::path> exe_of(DWORD pid);
// Writes this process's `<pid>.info` (through a temporary file and a rename).
bool write_info(const std::filesystem::path &dir);

} // namespace ce::proc
