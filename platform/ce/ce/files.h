// Files and folders of the device, storage cards, file mappings and code pages.
//
// Paths are the handheld's: "\Morvex\ERRLOG.TXT" is a file of the object store, "\Storage Card\x"
// a file on the storage card of that name. Names match case-insensitively; new names keep their
// case.
#pragma once

#include "ce/types.h"

// Access rights
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
// Share modes
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
// Creation dispositions
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
// Attributes
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY_CARD = 0x00000100; // a storage card's folder
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
// Seeks
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
// File mappings
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;
// Code pages
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr std::size_t MAX_PATH = 260;

// Errors of the file calls beyond those of ce/types.h.
inline constexpr DWORD ERROR_DIRECTORY = 267;         // not a folder
inline constexpr DWORD ERROR_FILE_INVALID = 1006;     // e.g. mapping an empty file
inline constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132; // view offset not on 64 KB

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW *;

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attrs,
                   DWORD creation, DWORD flags_and_attributes, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, void *overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, void *overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME *creation, FILETIME *access, FILETIME *write);

BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
// flags: MOVEFILE_REPLACE_EXISTING lets a file take the place of an existing file in one step.
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attrs);
BOOL RemoveDirectoryW(LPCWSTR path);
DWORD GetFileAttributesW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER *free_to_caller, ULARGE_INTEGER *total,
                         ULARGE_INTEGER *total_free);

// Storage cards, in name order; closed with FindClose.
HANDLE FindFirstFlashCard(LPWIN32_FIND_DATAW data);
BOOL FindNextFlashCard(HANDLE find, LPWIN32_FIND_DATAW data);

// File mappings: read-only mappings of a whole file, and named page-file mappings (file
// INVALID_HANDLE_VALUE, PAGE_READWRITE or PAGE_READONLY) shared by the device's processes. A
// named one that exists is opened whatever the size asked (last error ERROR_ALREADY_EXISTS); a
// size of 0 only opens one. It lives while a handle or a view of it is held in any process.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attrs, DWORD protect,
                          DWORD max_size_high, DWORD max_size_low, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     DWORD bytes);
BOOL UnmapViewOfFile(LPCVOID base);

// What a mapped view holds from an address: only addresses inside views are known (0 and
// ERROR_INVALID_PARAMETER otherwise); RegionSize is what the view holds from there.
inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_MAPPED = 0x40000;
struct MEMORY_BASIC_INFORMATION {
    LPVOID BaseAddress;
    LPVOID AllocationBase;
    DWORD AllocationProtect;
    std::size_t RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
DWORD VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION *info, DWORD length);

// Code page 1252 (CP_ACP is 1252 here) and UTF-8 to and from UTF-16.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_len, LPWSTR dst,
                        int dst_len);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_len, LPSTR dst,
                        int dst_len, LPCSTR default_char, BOOL *used_default);
