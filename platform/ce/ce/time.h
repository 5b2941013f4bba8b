// The device clock and time zone, and conversions between system times and file times.
//
// The device clock is the host clock (or the virtual clock of tests) plus an offset kept in the
// device folder: setting the time changes only that offset. The time zone and whether daylight
// time is in force are the device's settings.
#pragma once

#include "ce/types.h"

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// Local time = UTC - (Bias + StandardBias), or - (Bias + DaylightBias) in daylight time; the
// biases are in minutes.
struct TIME_ZONE_INFORMATION {
    LONG Bias;
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION *;

void GetSystemTime(SYSTEMTIME *utc);
BOOL SetSystemTime(const SYSTEMTIME *utc);
void GetLocalTime(SYSTEMTIME *local);
BOOL SetLocalTime(const SYSTEMTIME *local);

// Returns TIME_ZONE_ID_UNKNOWN, _STANDARD or _DAYLIGHT as the device is set.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tz);
// A zone without a daylight date (DaylightDate.wMonth 0) has no daylight time: its state becomes
// unknown. Otherwise the state stays, standard when it was unknown.
BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION *tz);

BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft);
BOOL FileTimeToSystemTime(const FILETIME *ft, SYSTEMTIME *st);
BOOL FileTimeToLocalFileTime(const FILETIME *utc, FILETIME *local);
BOOL LocalFileTimeToFileTime(const FILETIME *local, FILETIME *utc);
