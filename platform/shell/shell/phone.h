// Phone dialling: the phone library "phone.dll" with its entry "PhoneMakeCall", bound by name at
// run time. The desktop platform has no phone library (LoadLibrary does not find it), so programs
// show numbers as text; a test may register one with ce::register_library_entry.
#pragma once

#include "ce/types.h"

inline constexpr const WCHAR *PHONE_LIBRARY = u"phone.dll";
inline constexpr const WCHAR *PHONE_MAKE_CALL = u"PhoneMakeCall";

inline constexpr DWORD PMCF_DEFAULT = 1;
inline constexpr DWORD PMCF_PROMPTBEFORECALLING = 2;

// The call request; cbSize is the record's size.
struct PHONEMAKECALLINFO {
    DWORD cbSize;
    DWORD dwFlags;
    LPCWSTR pszDestAddress;
    LPCWSTR pszAppName;
    LPCWSTR pszCalledParty;
    LPCWSTR pszComment;
};
// 0 when the call was placed.
using PFN_PHONEMAKECALL = LONG (*)(PHONEMAKECALLINFO *info);
