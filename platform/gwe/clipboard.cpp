// The clipboard of the process: formats with the blocks it owns.

#include "gwe/clipboard.h"

#include "ce/kernel.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

// Keeps one clipboard for the whole process, a map from format to handle behind a mutex that is
// held only for the length of each call. Being open is a separate, longer claim, recorded as a
// thread and a window. Emptying, storing and getting a handle need that claim on the calling
// thread, while the format query, the owner query and clipboard_text work without it. A stored
// block belongs to the map until it is replaced or the clipboard is emptied.
struct Clipboard {
    std::mutex lock;
    bool open = false;
    DWORD open_thread = 0;
    HWND opener = nullptr;
    HWND owner = nullptr;
    std::map<UINT, HANDLE> data;
};

// Allocated once and never deleted, so the lock and the map outlive static destructors that run at
// exit.
Clipboard &clipboard_clip() {
    static Clipboard *c = new Clipboard;
    return *c;
}

// The caller must hold the lock. Bitmap handles do not come from LocalAlloc, so they are dropped
// from the map without LocalFree.
void free_all_locked(Clipboard &c) {
    for (auto &[format, h] : c.data)
        if (format != CF_BITMAP)
            LocalFree(h);
    c.data.clear();
}

bool opened_by_me_locked(const Clipboard &c) {
    return c.open && c.open_thread == GetCurrentThreadId();
}

} // namespace

BOOL OpenClipboard(HWND owner) {
    Clipboard &c = clipboard_clip();
    std::lock_guard lk(c.lock);
    // The same thread may open again with the same window, but another window is refused even on
    // that thread. Opens are not counted, so one close ends them all.
    if (c.open && !(c.open_thread == GetCurrentThreadId() && c.opener == owner)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.open = true;
    c.open_thread = GetCurrentThreadId();
    c.opener = owner;
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard &c = clipboard_clip();
    std::lock_guard lk(c.lock);
    if (!opened_by_me_locked(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    c.open = false;
    c.opener = nullptr;
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard &c = clipboard_clip();
    std::lock_guard lk(c.lock);
    if (!opened_by_me_locked(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    free_all_locked(c);
    // Ownership changes here, not on open, and is null when the clipboard was opened with a null
    // window.
    c.owner = c.opener;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    Clipboard &c = clipboard_clip();
    std::lock_guard lk(c.lock);
    if (!opened_by_me_locked(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    // Only a block of LocalAlloc can be taken over.
    if (!data || (format != CF_BITMAP && !LocalLock(data))) {
        // Nothing has been stored at this point, so the caller still owns the block.
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (format != CF_BITMAP)
        LocalUnlock(data);
    auto it = c.data.find(format);
    // Setting the same handle again must not free it, as it stays in the map.
    if (it != c.data.end() && it->second != data && format != CF_BITMAP)
        LocalFree(it->second);
    c.data[format] = data;
    return data;
}

HANDLE GetClipboardData(UINT format) {
    Clipboard &c = clipboard_clip();
    std::lock_guard lk(c.lock);
    if (!opened_by_me_locked(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    auto it = c.data.find(format);
    return it == c.data.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    Clipboard &c = clipboard_clip();
    std::lock_guard lk(c.lock);
    return c.data.count(format) != 0;
}

HWND GetClipboardOwner() {
    Clipboard &c = clipboard_clip();
    std::lock_guard lk(c.lock);
    return c.owner;
}

std::u16string gwe::clipboard_text() {
    Clipboard &c = clipboard_clip();
    std::lock_guard lk(c.lock);
    auto it = c.data.find(CF_UNICODETEXT);
    if (it == c.data.end())
        return {};
    const std::size_t size = LocalSize(it->second);
    const auto *p = static_cast<const char16_t *>(LocalLock(it->second));
    std::u16string text;
    // Stops at the terminator or at the end of the block, so a 6-byte block without a terminator
    // gives 3 characters.
    for (std::size_t i = 0; p && i < size / 2 && p[i]; ++i)
        text += p[i];
    LocalUnlock(it->second);
    return text;
}
