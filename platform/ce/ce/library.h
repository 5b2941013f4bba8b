// Libraries: the platform's own libraries ("coredll.dll", ...) are a table of named entry points
// that the layers of the platform fill at start-up. LoadLibrary finds a library of the table by its
// file name (case-insensitive, with or without a folder and ".dll"); GetProcAddress finds an entry
// by name or by ordinal.
#pragma once

#include "ce/types.h"

#include <string_view>

using FARPROC = void (*)();

HMODULE LoadLibraryW(LPCWSTR name);
BOOL FreeLibrary(HMODULE module);
// `name` is a procedure name, or an ordinal in its low word with the rest zero (MAKEINTRESOURCE).
FARPROC GetProcAddressW(HMODULE module, LPCWSTR name);
// NULL names the program itself.
HMODULE GetModuleHandleW(LPCWSTR name);

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<UINT_PTR>(p) >> 16) == 0)

namespace ce {

// Adds an entry point to one of the platform's libraries (creating the library on first use).
// `ordinal` 0 means the entry has no ordinal; `name` may be empty for an entry reached only by
// ordinal. A second entry of the same name or ordinal replaces the first.
void register_library_entry(std::u16string_view library, std::string_view name, WORD ordinal,
                            FARPROC entry);

// Sets what runs when `library` is loaded while no load of it is held (a library's start in a
// process, where its global objects are made): on the first LoadLibrary, and again on one after
// the last FreeLibrary.
void register_library_start(std::u16string_view library, void (*start)());

// Calls a registered entry through its documented signature.
template <class Fn> Fn entry_as(FARPROC p) {
    return reinterpret_cast<Fn>(p);
}

} // namespace ce
