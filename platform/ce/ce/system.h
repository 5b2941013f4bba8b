// System information.
#pragma once

#include "ce/types.h"

struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad; // percent in use
    DWORD dwTotalPhys;
    DWORD dwAvailPhys;
    DWORD dwTotalPageFile;
    DWORD dwAvailPageFile;
    DWORD dwTotalVirtual;
    DWORD dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS *;

// The host's memory (MemTotal, MemAvailable), capped at 4 GB - 1; the device setting
// `avail_phys` replaces the available physical memory for tests.
void GlobalMemoryStatus(LPMEMORYSTATUS status);

using LANGID = WORD;

// The primary language of a language id (its low ten bits).
constexpr WORD PRIMARYLANGID(LANGID id) {
    return static_cast<WORD>(id & 0x3FF);
}

// The user's default language of the handheld: the device setting `lang_id` (a number), else
// 0x0409 (English, United States).
LANGID GetUserDefaultLangID();
