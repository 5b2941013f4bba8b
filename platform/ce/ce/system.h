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
