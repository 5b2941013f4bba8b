// Windows of the device's other processes, as the window calls see them (ipc.cpp). Not for code
// above the platform.
//
// A handle carries its process id in its upper 32 bits; a handle of another process is never
// dereferenced here but asked about through that process's socket in run/gwe/. Each process
// serves such requests on its `gwe-ipc` thread (one thread per connection besides), which
// delivers a remote send as a cross-thread send to the window's thread.
#pragma once

#include "gwe/ipc.h"
#include "gwe/window.h"

#include <vector>

namespace gwe::detail::ipc {

// True for a handle that names a window of another process.
bool is_remote(HWND hwnd);

// Makes this process's entry in run/gwe/ and starts serving (again, in a device folder opened
// since). Called for the first top-level window and before the first remote call.
void ensure_registered();

// The top-level windows of every other live process of the device, process by process (by pid),
// each in its z-order. Stale entries met on the way are removed.
std::vector<gwe::ipc::WindowEntry> list_remote();

// Remote calls. On a broken link (the process ended or does not answer) each fails with
// ERROR_INVALID_WINDOW_HANDLE and the process's stale entry is removed.
bool window_info(HWND hwnd, gwe::ipc::WindowInfo *info);
bool window_text(HWND hwnd, std::u16string *text);
LRESULT send(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL set_foreground(HWND hwnd);

} // namespace gwe::detail::ipc
