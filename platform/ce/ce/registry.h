// The registry: keys with named, typed values under the three root keys.
//
// The registry is the device's: it is kept in the device folder's `registry` file, a readable
// text file shared by the device's processes (every change rewrites it under a lock; a process
// picks up the changes of the others at its next call). Volatile keys live only in the memory of
// the process that made them and are never written to the file; the device manager keeps its
// list of active devices (HKEY_LOCAL_MACHINE\Drivers\Active) that way.
//
// Key names match case-insensitively; subkeys and values are enumerated in name order. A leading
// backslash of a subkey path is ignored. The access masks are accepted and not checked, as on the
// handheld.
#pragma once

#include "ce/types.h"

#include <string>

using PHKEY = HKEY *;
using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

// Value types
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Options of RegCreateKeyExW
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
// Dispositions of RegCreateKeyExW
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Access masks (not checked)
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Errors of the registry calls beyond those of ce/types.h.
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_BADKEY = 1010;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// Longest key and value name, in characters without the terminator.
inline constexpr DWORD REG_MAX_NAME = 255;

// Each call returns ERROR_SUCCESS or an error code (and leaves the last error alone).
LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM sam, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR key_class, DWORD options,
                     REGSAM sam, LPSECURITY_ATTRIBUTES attrs, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);
// Deletes the subkey with everything below it.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey);

// With data null only the type and size are asked for. A buffer too small gives ERROR_MORE_DATA
// with the size needed in *size.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data,
                    DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);

// The index-th subkey (or value) in name order; ERROR_NO_MORE_ITEMS past the last one. Name
// sizes are in characters: in, the buffer's; out, the name's without the terminator.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                   LPWSTR key_class, LPDWORD class_size, FILETIME *last_write);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD data_size);

namespace ce {

// For programs that read and change the registry a great many times over (fuzzing): from now on
// the registry's file is the text in `*text`, read again whenever that text changes and written
// there at every change, with no lock file and no kept copy of unreadable lines. The text is
// parsed and written as the file is. Null gives the device folder's file back.
void registry_keep_in(std::string *text);

// While a batch is open, the changes of every thread of this process are made in memory and reach
// the file together when the last open batch ends: one rewrite of the file in place of one per
// change. A batch holds the device's registry lock for its whole time: the changes of other
// processes wait for its end, and their readings see the file as it was before the batch. A
// process ended inside a batch leaves the file as it was before the batch, so a batch suits runs
// of changes that the next start makes again when they are not there. Keep a batch short: a run
// of registry calls, nothing that waits on another process.
class RegistryBatch {
public:
    RegistryBatch();
    ~RegistryBatch();
    RegistryBatch(const RegistryBatch &) = delete;
    RegistryBatch &operator=(const RegistryBatch &) = delete;
};

} // namespace ce
