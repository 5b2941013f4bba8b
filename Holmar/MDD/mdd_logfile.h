// A text log on the device kept below about 500 KB, as the program's error log is: past that, its
// last 300 KB move to the front before the next entry is added. The card driver's log and the
// desktop-connection library's log share it; each caller keeps its own lock around the call.
#pragma once

#include "ce/files.h"
#include "ce/kernel.h"

#include <string>

namespace mdd_logfile {

inline constexpr DWORD kTrimAbove = 512000;
inline constexpr DWORD kTrimTo = 307200;

// Moves the newest kTrimTo bytes of a file of `length` bytes to its front and cuts it there.
inline void trim(HANDLE f, DWORD length) {
    char block[1024];
    for (DWORD k = 0; k < kTrimTo; k += sizeof block) {
        DWORD got = 0, put = 0;
        SetFilePointer(f, static_cast<LONG>(length - kTrimTo + k), nullptr, FILE_BEGIN);
        ReadFile(f, block, sizeof block, &got, nullptr);
        SetFilePointer(f, static_cast<LONG>(k), nullptr, FILE_BEGIN);
        WriteFile(f, block, got, &put, nullptr);
    }
    SetFilePointer(f, static_cast<LONG>(kTrimTo), nullptr, FILE_BEGIN);
    SetEndOfFile(f);
}

// Appends the bytes to the log at `path`, created when missing. A log that cannot be opened loses
// the entry: the log is itself the reporting channel.
inline void append(const WCHAR *path, const std::string &bytes) {
    HANDLE f = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    const DWORD length = GetFileSize(f, nullptr);
    if (length != INVALID_FILE_SIZE && length > kTrimAbove)
        trim(f, length);
    SetFilePointer(f, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
}

} // namespace mdd_logfile
