// A thin file stream over the platform's file handles. Files are opened without sharing: while a
// stream holds a file open, no other open of it succeeds.
#pragma once

#include "ce/types.h"

#include <cstdint>

// Open modes, combined.
inline constexpr std::uint8_t PLM_FILE_APPEND = 0x02; // move to the end after opening
inline constexpr std::uint8_t PLM_FILE_TEXT = 0x04;   // accepted and ignored
inline constexpr std::uint8_t PLM_FILE_CREATE = 0x08; // create anew; otherwise the file must exist
inline constexpr std::uint8_t PLM_FILE_READ = 0x10;
inline constexpr std::uint8_t PLM_FILE_READ_WRITE = 0x20; // replaces PLM_FILE_READ
inline constexpr std::uint8_t PLM_FILE_WRITE = 0x80;      // added to the above

// Opens the file at the 8-bit path (in the current language's code page). On failure the handle
// is INVALID_HANDLE_VALUE.
bool PLM_file_strm_opn(HANDLE *handle, const char *path, std::uint8_t mode);
// True only when all n bytes were read.
bool PLM_file_strm_rd(HANDLE handle, void *buffer, std::uint32_t n);
// True when all n bytes were written; a failure goes to the error log.
bool PLM_file_strm_wrt(HANDLE handle, const void *buffer, std::uint32_t n);
// An INVALID_HANDLE_VALUE handle is ignored.
void PLM_file_strm_cls(HANDLE handle);
