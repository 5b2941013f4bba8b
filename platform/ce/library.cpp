// The table of the platform's own libraries.
//
// A library handle is the address of its table entry, which lives as long as the process; the
// program itself has a handle of its own that names no library. Loading counts references only:
// nothing is ever unloaded.

#include "ce/library.h"
#include "ce/kernel.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct Library {
    std::u16string name;
    std::map<std::string, FARPROC> by_name;
    std::map<WORD, FARPROC> by_ordinal;
    int loads = 0;
    void (*start)() = nullptr; // run when a load finds no load held
};

struct Table {
    std::mutex lock;
    std::map<std::u16string, std::unique_ptr<Library>> libraries; // by folded base name
};

Table &table() {
    static Table *t = new Table;
    return *t;
}

// The program's module handle: the address of a static object, never a library entry.
char g_program_module;

// "\Windows\CoreDll.DLL" and "coredll" both become "coredll.dll".
std::u16string fold_name(std::u16string_view name) {
    const auto slash = name.find_last_of(u"\\/");
    if (slash != std::u16string_view::npos)
        name.remove_prefix(slash + 1);
    std::u16string r(name);
    for (auto &c : r)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    if (r.find(u'.') == std::u16string::npos)
        r += u".dll";
    return r;
}

Library *find_locked(Table &t, HMODULE module) {
    for (auto &[key, lib] : t.libraries)
        if (static_cast<HMODULE>(lib.get()) == module)
            return lib.get();
    return nullptr;
}

// The table's library of that name, made on first use. Lock held.
Library &library_locked(Table &t, std::u16string_view library) {
    auto &lib = t.libraries[fold_name(library)];
    if (!lib) {
        lib = std::make_unique<Library>();
        lib->name = std::u16string(library);
    }
    return *lib;
}

} // namespace

void ce::register_library_entry(std::u16string_view library, std::string_view name, WORD ordinal,
                                FARPROC entry) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    Library &lib = library_locked(t, library);
    if (!name.empty())
        lib.by_name[std::string(name)] = entry;
    if (ordinal != 0)
        lib.by_ordinal[ordinal] = entry;
}

void ce::register_library_start(std::u16string_view library, void (*start)()) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    library_locked(t, library).start = start;
}

HMODULE LoadLibraryW(LPCWSTR name) {
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Table &t = table();
    Library *lib = nullptr;
    void (*start)() = nullptr;
    {
        std::lock_guard lk(t.lock);
        auto it = t.libraries.find(fold_name(name));
        if (it == t.libraries.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        lib = it->second.get();
        if (lib->loads++ == 0)
            start = lib->start;
    }
    // Outside the table's lock: a library's start may load libraries itself.
    if (start)
        start();
    return lib;
}

BOOL FreeLibrary(HMODULE module) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    Library *lib = find_locked(t, module);
    if (lib == nullptr || lib->loads == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --lib->loads;
    return TRUE;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR name) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    Library *lib = find_locked(t, module);
    if (lib == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (IS_INTRESOURCE(name)) {
        auto it = lib->by_ordinal.find(static_cast<WORD>(reinterpret_cast<UINT_PTR>(name)));
        if (it != lib->by_ordinal.end())
            return it->second;
    } else {
        std::string narrow;
        for (const WCHAR *p = name; *p; ++p) {
            if (*p > 0x7F) {
                narrow.clear();
                break;
            }
            narrow += static_cast<char>(*p);
        }
        auto it = lib->by_name.find(narrow);
        if (!narrow.empty() && it != lib->by_name.end())
            return it->second;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (name == nullptr)
        return &g_program_module;
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto it = t.libraries.find(fold_name(name));
    if (it == t.libraries.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return it->second.get();
}
