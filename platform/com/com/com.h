// Minimal COM: class and interface ids, IUnknown and IClassFactory, per-thread initialisation,
// in-process creation of classes (the platform's own, or a library's registered under
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32), and BSTR strings.
#pragma once

#include "ce/types.h"
#include "com/hresult.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
    friend bool operator==(const GUID &, const GUID &) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void **object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

extern const IID IID_IUnknown;      // {00000000-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory; // {00000001-0000-0000-C000-000000000046}

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// Per thread: each successful initialisation is matched by one CoUninitialize.
HRESULT CoInitializeEx(void *reserved, DWORD flags);
void CoUninitialize();
// Creates an object of an in-process class; CO_E_NOTINITIALIZED on a thread without COM,
// REGDB_E_CLASSNOTREG for a class that is neither the platform's nor registered.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid, void **object);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void *reserved, REFIID iid, void **object);

// A library's exports of an in-process server.
using PFN_DLLGETCLASSOBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, void **object);
using PFN_DLLCANUNLOADNOW = HRESULT (*)();
using PFN_DLLREGISTERSERVER = HRESULT (*)();

// Length-prefixed wide strings.
using BSTR = WCHAR *;
BSTR SysAllocString(const WCHAR *text);
BSTR SysAllocStringLen(const WCHAR *text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

namespace com {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and back (false for any other text).
std::u16string guid_string(const GUID &guid);
bool guid_from_string(std::u16string_view text, GUID *guid);

// Adds a class of the platform's own: `get_class_object` answers as DllGetClassObject does.
void register_class(const CLSID &clsid,
                    std::function<HRESULT(REFIID iid, void **object)> get_class_object);

// Failure injection for tests: the next call named `call` (a COM function or an interface
// method of the platform's classes, such as "CoCreateInstance" or "Logon") fails with `hr`
// instead of running. take_failure() is how a call checks for one; clear_failures() forgets all.
void inject_failure(std::string_view call, HRESULT hr);
bool take_failure(std::string_view call, HRESULT *hr);
void clear_failures();

// This thread's count of initialisations not yet ended.
int init_count();

} // namespace com
