// The clipboard, kept per process. SetClipboardData takes over the LocalAlloc block it is
// given; without OpenClipboard it fails and the caller keeps the block.
#pragma once

#include "ce/memory.h"
#include "gwe/window.h"

#include <string>

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// Fails while another window has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();

namespace gwe {

// The text on the clipboard (CF_UNICODETEXT), for tests.
std::u16string clipboard_text();

} // namespace gwe
