// Minimal COM over the platform's registry and libraries.

#include "com/com.h"

#include "ce/library.h"
#include "ce/registry.h"
#include "host/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Creates COM objects from classes registered in the process or from libraries named in the
// registry, and handles BSTR strings and GUID text. CoCreateInstance gets a factory through
// CoGetClassObject, which needs an earlier CoInitializeEx on the same thread. That count is per
// thread, while registered classes and injected failures are shared between threads behind one
// lock. An injected failure waits until the named call consumes it through take_failure.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

thread_local int t_init_count = 0;

// One call name may have several failures waiting. The transparent std::less<> lets take_failure
// search with a string_view without building a string.
struct Registry {
    std::mutex lock;
    std::vector<std::pair<CLSID, std::function<HRESULT(REFIID, void **)>>> classes;
    std::multimap<std::string, HRESULT, std::less<>> failures;
};

// Built at first use and not destroyed, so it also serves code that runs during static
// initialisation or at process exit.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// The platform's own class, if any.
std::function<HRESULT(REFIID, void **)> own_class(REFCLSID clsid) {
    Registry &r = registry();
    // The function is returned as a copy and runs after the lock is released, so it may itself
    // call register_class without a deadlock.
    std::lock_guard g(r.lock);
    for (const auto &[id, fn] : r.classes)
        if (id == clsid)
            return fn;
    return {};
}

// The library registered for the class under HKCR\CLSID\{...}\InprocServer32.
std::u16string inproc_server(REFCLSID clsid) {
    const std::u16string path = u"CLSID\\" + com::guid_string(clsid) + u"\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, 0, &key) != ERROR_SUCCESS)
        return {};
    WCHAR value[260] = {};
    // The size offered leaves out the last character, which stays 0 and ends the string even if
    // the stored value has no NUL.
    DWORD size = sizeof value - sizeof(WCHAR), type = 0;
    const LONG r =
        RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && type == REG_SZ ? std::u16string(value) : std::u16string();
}

// Writes a fixed width with the highest digit first: 0x1F with 4 digits gives 001F.
void put_hex(std::u16string &out, std::uint32_t v, int digits) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i)
        out += kHex[(v >> (4 * i)) & 0xF];
}

} // namespace

HRESULT CoInitializeEx(void *, DWORD flags) {
    HRESULT hr;
    // Comes before the count is touched, so an injected failure owes no CoUninitialize.
    if (com::take_failure("CoInitializeEx", &hr))
        return hr;
    // Only bits 1 to 3 may be set: 0 and 2 pass, 1 is refused.
    if (flags & ~DWORD{0xE})
        return E_INVALIDARG;
    // A thread initialised before gets S_FALSE and still owes one CoUninitialize.
    return t_init_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // A surplus call is ignored. At -1 the next CoInitializeEx would bring the count only to 0,
    // and the thread would still count as uninitialised.
    if (t_init_count > 0)
        --t_init_count;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void *, REFIID iid, void **object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (t_init_count == 0)
        return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    // A class registered in the process wins over a library registered under the same id.
    if (auto fn = own_class(clsid))
        return fn(iid, object);
    const std::u16string library = inproc_server(clsid);
    if (library.empty())
        return REGDB_E_CLASSNOTREG;
    // The library stays loaded for the rest of the process, as servers that can unload are only
    // freed on request.
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module)
        return REGDB_E_CLASSNOTREG;
    auto get = ce::entry_as<PFN_DLLGETCLASSOBJECT>(GetProcAddressW(module, u"DllGetClassObject"));
    if (!get)
        return REGDB_E_CLASSNOTREG;
    return get(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID iid,
                         void **object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    HRESULT hr;
    // Tested before CoGetClassObject, so an injected failure shows even on a thread that is not
    // initialised.
    if (com::take_failure("CoCreateInstance", &hr))
        return hr;
    IClassFactory *factory = nullptr;
    hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                          reinterpret_cast<void **>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, iid, object);
    // The factory is given back whether or not CreateInstance succeeded; its result is passed on
    // unchanged.
    factory->Release();
    return hr;
}

// For 3 characters the block has 4 + 2 * 4 = 12 bytes, the prefix holds 6, and the result points 4
// bytes into the block.
BSTR SysAllocStringLen(const WCHAR *text, UINT length) {
    // {u32 byte length, characters, NUL}; the BSTR points at the characters.
    auto *block = static_cast<std::uint8_t *>(std::malloc(4 + 2 * (std::size_t{length} + 1)));
    if (!block)
        return nullptr;
    const std::uint32_t bytes = 2 * length;
    std::memcpy(block, &bytes, 4);
    auto *s = reinterpret_cast<WCHAR *>(block + 4);
    // Copies by length, so NULs inside the text survive. Null text gives a zeroed string of that
    // length for the caller to fill.
    if (text)
        std::memcpy(s, text, bytes);
    else
        std::memset(s, 0, bytes);
    s[length] = 0;
    return s;
}

BSTR SysAllocString(const WCHAR *text) {
    if (!text)
        return nullptr;
    UINT n = 0;
    while (text[n])
        ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
    // Steps back over the length prefix to the address malloc returned, so text must come from
    // SysAllocStringLen or SysAllocString.
    if (text)
        std::free(reinterpret_cast<std::uint8_t *>(text) - 4);
}

UINT SysStringLen(BSTR text) {
    if (!text)
        return 0;
    std::uint32_t bytes;
    // The length comes from the prefix, not from a search for NUL, so characters after an embedded
    // NUL count too.
    std::memcpy(&bytes, reinterpret_cast<std::uint8_t *>(text) - 4, 4);
    return bytes / 2;
}

namespace com {

std::u16string guid_string(const GUID &g) {
    std::u16string s = u"{";
    put_hex(s, g.Data1, 8);
    s += u'-';
    put_hex(s, g.Data2, 4);
    s += u'-';
    put_hex(s, g.Data3, 4);
    s += u'-';
    // The first two bytes of Data4 form a group of their own: IID_IUnknown reads
    // {00000000-0000-0000-C000-000000000046}.
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            s += u'-';
        put_hex(s, g.Data4[i], 2);
    }
    return s + u"}";
}

bool guid_from_string(std::u16string_view text, GUID *guid) {
    // 32 digits, 4 hyphens and 2 braces make 38; with the length fixed, the loop needs no bounds
    // checks.
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}')
        return false;
    std::uint8_t bytes[16];
    std::size_t at = 1;
    for (int i = 0; i < 16; ++i) {
        // Hyphens follow groups of 8, 4, 4 and 4 digits: 1 + 8 = 9, then every 5 positions up to
        // 24.
        if (at == 9 || at == 14 || at == 19 || at == 24) {
            if (text[at] != u'-')
                return false;
            ++at;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const char16_t c = text[at++];
            const int d = c >= u'0' && c <= u'9'   ? c - u'0'
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                   : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        bytes[i] = static_cast<std::uint8_t>(v);
    }
    if (at != 37)
        return false;
    // The text has the highest byte first, so shifts build the numbers regardless of the host's
    // byte order. *guid is written only once the whole text has passed.
    guid->Data1 = (std::uint32_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    guid->Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return true;
}

void register_class(const CLSID &clsid, std::function<HRESULT(REFIID, void **)> get) {
    Registry &r = registry();
    std::lock_guard g(r.lock);
    for (auto &[id, fn] : r.classes)
        if (id == clsid) {
            // Registering an id again replaces its function, so each id has one entry.
            fn = std::move(get);
            return;
        }
    r.classes.emplace_back(clsid, std::move(get));
}

// Failures add up: injecting the same call twice makes two calls fail.
void inject_failure(std::string_view call, HRESULT hr) {
    Registry &r = registry();
    std::lock_guard g(r.lock);
    r.failures.emplace(std::string(call), hr);
}

// Uses up one waiting failure for the call; *hr is set only when the result is true.
bool take_failure(std::string_view call, HRESULT *hr) {
    Registry &r = registry();
    std::lock_guard g(r.lock);
    const auto it = r.failures.find(call);
    if (it == r.failures.end())
        return false;
    *hr = it->second;
    r.failures.erase(it);
    char line[120];
    // A string_view need not end in NUL, hence the explicit length; snprintf cuts a long line to
    // the buffer.
    std::snprintf(line, sizeof line, "com: %.*s fails as injected (0x%08X)",
                  static_cast<int>(call.size()), call.data(), static_cast<unsigned>(*hr));
    host::log(line);
    return true;
}

void clear_failures() {
    Registry &r = registry();
    std::lock_guard g(r.lock);
    r.failures.clear();
}

int init_count() {
    return t_init_count;
}

} // namespace com
