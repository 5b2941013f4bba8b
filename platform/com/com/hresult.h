// HRESULTs: the platform's result words of COM calls and RAPI, with the values its documentation
// gives them.
#pragma once

#include "ce/types.h"

using HRESULT = LONG;

inline constexpr HRESULT S_OK = 0;
// Counts as success: SUCCEEDED(S_FALSE) is true, so a comparison with S_OK tells the two apart
// where SUCCEEDED cannot.
inline constexpr HRESULT S_FALSE = 1;
// The failure codes have the top bit set, so the cast from unsigned makes them negative, which
// FAILED and SUCCEEDED test for.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

inline bool FAILED(HRESULT hr) {
    return hr < 0;
}
inline bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}

// A Win32 error number as a failure HRESULT.
inline HRESULT HRESULT_FROM_WIN32(DWORD error) {
    // Zero is handled first, since the OR would turn it into the failure 0x80070000. Only the low
    // 16 bits of the error are kept: 87 (0x57) gives 0x80070057, the same value as E_INVALIDARG.
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}
