// The table of the platform's own libraries.
//
// A library handle is the address of its table entry, which lives as long as the process; the
// program itself has a handle of its own that names no library. Loading counts references only:
// nothing is ever unloaded.
//
// A product library that is not in the table yet is looked for in the build's library folder
// (TESSEL_LIBRARY_DIR): "Holmar.dll" is the shared object "holmar.so" there. It is opened with
// its symbols kept to itself and fills its table entry through its one exported function,
// tessel_library_register, with the platform of the program that loads it.

#include "ce/library.h"
#include "ce/kernel.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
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

// The shared object of a product library in the build's library folder: "holmar.dll" is
// "<folder>/holmar.so". Only a plain base name of letters, digits, '_' and '-' is looked for, so
// no name reaches outside the folder.
std::filesystem::path library_file(const std::u16string &folded) {
#ifdef TESSEL_LIBRARY_DIR
    constexpr std::u16string_view kDll = u".dll";
    if (folded.size() <= kDll.size() || !folded.ends_with(kDll))
        return {};
    std::string base;
    for (char16_t c : std::u16string_view(folded).substr(0, folded.size() - kDll.size())) {
        const bool plain =
            (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        if (!plain)
            return {};
        base += static_cast<char>(c);
    }
    return std::filesystem::path(TESSEL_LIBRARY_DIR) / (base + ".so");
#else
    (void)folded;
    return {};
#endif
}

// Opens a product library's shared object and lets it register its entries. False when there is
// none or it cannot be opened (the reason goes to the log stream: a build whose library does not
// load is a fault of the build, not of the caller).
bool open_library_file(const std::u16string &folded) {
    const std::filesystem::path file = library_file(folded);
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec))
        return false;
    void *handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "LoadLibrary: %s\n", ::dlerror());
        return false;
    }
    using Register = void (*)();
    auto reg = reinterpret_cast<Register>(::dlsym(handle, "tessel_library_register"));
    if (!reg) {
        std::fprintf(stderr, "LoadLibrary: %s has no tessel_library_register\n", file.c_str());
        ::dlclose(handle);
        return false;
    }
    reg(); // the library stays open: the table's entries point into it
    return true;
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
    const std::u16string folded = fold_name(name);
    {
        // A product library comes from its file once; its registration takes the table's lock.
        static std::mutex opening;
        std::lock_guard open_lk(opening);
        bool known = false;
        {
            std::lock_guard lk(t.lock);
            known = t.libraries.count(folded) != 0;
        }
        if (!known)
            open_library_file(folded);
    }
    {
        std::lock_guard lk(t.lock);
        auto it = t.libraries.find(folded);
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
