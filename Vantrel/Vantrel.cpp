// The add-in's command and its COM server. A contact's fields are outside input: any length or
// none; each goes into the address record cut to its slot. Every path of the command logs off,
// releases what it took and ends COM.

#include "Vantrel.h"

#include "AddressTypeDlg.h"
#include "Sundrel/CDP/CDP_intf.h"

#include "ce/library.h"
#include "ce/registry.h"
#include "host/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

// The add-in's own class: {6E2A41C7-93B5-4F0D-8C1E-5A7D20B3F914}.
const CLSID CLSID_VantrelAddIn = {
    0x6E2A41C7, 0x93B5, 0x4F0D, {0x8C, 0x1E, 0x5A, 0x7D, 0x20, 0xB3, 0xF9, 0x14}};

using namespace vantrel;

namespace {

// Written to the registry as the server's path and also used to register the library with the
// loader, so both must keep the same name.
constexpr const WCHAR *kLibraryName = u"Vantrel.dll";
// Live AddIn and Factory objects; together with g_locks it decides whether DllCanUnloadNow lets
// the library go.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

void note(const char *text) {
    host::log(text);
}

// Releases on every path.
template <class T> struct Held {
    // Owns one reference. Copying a Held would release the same pointer twice.
    T *p = nullptr;
    ~Held() {
        if (p)
            p->Release();
    }
};

// Ends COM, logs off and releases in the order they were taken.
struct Session {
    bool com = false;
    Held<IPOutlookApp> app;
    bool logged_on = false;
    Held<IContact> contact;
    // The members' own destructors run after this body, hence after CoUninitialize. The pointers
    // are therefore released here by hand and set to null, so that Held finds nothing left to
    // release.
    ~Session() {
        if (contact.p) {
            contact.p->Release();
            contact.p = nullptr;
        }
        // logged_on is set only after a successful Logon, so app.p is valid here.
        if (logged_on && FAILED(app.p->Logoff()))
            note("Vantrel: logging off the contacts store failed");
        if (app.p) {
            app.p->Release();
            app.p = nullptr;
        }
        if (com)
            CoUninitialize();
    }
};

// A field of the contact; a failed read gives its HRESULT.
HRESULT read_field(IContact *contact, pim::Field field, std::u16string *out) {
    BSTR value = nullptr;
    const HRESULT hr = contact->GetField(field, &value);
    if (SUCCEEDED(hr) && value)
        out->assign(value, SysStringLen(value));
    SysFreeString(value);
    return hr;
}

// The first field of each group, indexed by group number. fill_address reaches the other four by
// adding 1 to 4, which relies on each group's five fields having consecutive values in that order.
constexpr pim::Field kStreets[3] = {pim::Field::HomeAddressStreet,
                                    pim::Field::BusinessAddressStreet,
                                    pim::Field::OtherAddressStreet};

void message(HWND window, unsigned text, UINT style) {
    MessageBoxW(window, link_txt(text).c_str(), link_txt(8).c_str(), style);
}

// The 336-byte record of a group's five fields, each cut to its slot.
HRESULT fill_address(IContact *contact, int group, std::uint8_t *rec) {
    // Clearing first leaves zeros after a short or empty field and between the slots.
    std::memset(rec, 0, ADDRESS_REC_SIZE);
    for (int i = 0; i < 5; ++i) {
        std::u16string v;
        const HRESULT hr =
            read_field(contact, static_cast<pim::Field>(static_cast<int>(kStreets[group]) + i), &v);
        if (FAILED(hr))
            return hr;
        // The limit counts UTF-16 units and the copy counts bytes: with a max of 40, a
        // 50-character value is cut to 40 units, or 80 bytes.
        const std::size_t n = std::min<std::size_t>(v.size(), ADDRESS_SLOTS[i].max);
        std::memcpy(rec + ADDRESS_SLOTS[i].offset, v.data(), 2 * n);
    }
    return S_OK;
}

// The add-in's COM object, which answers to IUnknown alone. It starts with one reference, owned by
// its creator, and deletes itself when the last one is released.
class AddIn final : public IUnknown {
public:
    AddIn() { ++g_objects; }
    ~AddIn() { --g_objects; }
    HRESULT QueryInterface(REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown) {
            AddRef();
            *object = static_cast<IUnknown *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Makes AddIn objects and follows the same reference scheme. It counts in g_objects too, so a
// client holding just the factory keeps the library loaded.
class Factory final : public IClassFactory {
public:
    Factory() { ++g_objects; }
    ~Factory() { --g_objects; }
    HRESULT QueryInterface(REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            AddRef();
            *object = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto *a = new AddIn;
        const HRESULT hr = a->QueryInterface(iid, object);
        // Drops the creator's reference. After a successful query the caller's one remains (1, 2,
        // 1); after a failed one the count falls to 0 and the object is deleted.
        a->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
};

std::u16string clsid_key() {
    return u"CLSID\\" + com::guid_string(CLSID_VantrelAddIn);
}

// The size in bytes includes the terminator: "Free" gives 2 * (4 + 1) = 10. The view must
// therefore be followed by a zero character in memory, as literals are.
LONG set_string(HKEY key, const WCHAR *name, std::u16string_view value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.data()),
                          static_cast<DWORD>(2 * (value.size() + 1)));
}

} // namespace

// Handles the first selected item only. Session is declared before COM is started, so each return
// below undoes just the steps that had succeeded by then.
HRESULT CePimCommand(HWND window, int, UINT count, const CEOID *items, void *) {
    if (count == 0 || !items)
        return E_INVALIDARG;
    Session s;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE, COM being already initialized on this thread, passes as success and still needs its
    // own CoUninitialize. A real failure must not be matched by one, so com is set after this
    // test.
    if (FAILED(hr))
        return hr;
    s.com = true;
    hr = CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp,
                          reinterpret_cast<void **>(&s.app.p));
    if (FAILED(hr))
        return hr;
    hr = s.app.p->Logon(0);
    if (FAILED(hr))
        return hr;
    s.logged_on = true;
    // Declared after the session and so destroyed before it, which releases the item while COM is
    // still running.
    Held<IUnknown> item;
    hr = s.app.p->GetItemFromOid(static_cast<long>(items[0]), &item.p);
    if (FAILED(hr))
        return hr;
    hr = item.p->QueryInterface(IID_IContact, reinterpret_cast<void **>(&s.contact.p));
    if (FAILED(hr))
        return hr;

    // Bit g is set when group g has a street. A group with other fields but no street counts as
    // absent.
    unsigned mask = 0;
    for (int g = 0; g < 3; ++g) {
        std::u16string street;
        hr = read_field(s.contact.p, kStreets[g], &street);
        if (FAILED(hr))
            return hr;
        if (!street.empty())
            mask |= 1u << g;
    }
    if (mask == 0) {
        message(window, 4, MB_OK | MB_ICONINFORMATION);
        return S_OK;
    }
    // A single group is used without asking: mask 2 goes straight on as work, while mask 5 opens
    // the dialog for home or other.
    unsigned group = mask;
    if (mask != ADDR_HOME && mask != ADDR_WORK && mask != ADDR_OTHER) {
        CWnd *active = CWnd::GetActiveWindow();
        CAddressTypeDlg dlg(mask, active ? active : CWnd::FromHandle(window));
        if (dlg.DoModal() != IDOK)
            return S_OK;
        group = dlg.Result();
        // Confirming without a choice ends the command quietly, like cancelling.
        if (group == 3)
            return S_OK;
    }
    std::uint8_t rec[ADDRESS_REC_SIZE];
    // Turns the mask bit 1, 2 or 4 into the group index 0, 1 or 2.
    hr = fill_address(s.contact.p, group == ADDR_HOME ? 0 : group == ADDR_WORK ? 1 : 2, rec);
    if (FAILED(hr))
        return hr;
    // Returns once the program has closed the address screen it opened for the record.
    const DWORD result = link_send_cmd(LINK_CMD_FIND_ADDRESS, rec, ADDRESS_REC_SIZE, true);
    if (result != LINK_OK) {
        char line[80];
        std::snprintf(line, sizeof line, "Vantrel: the address was not handed over (%lu)",
                      static_cast<unsigned long>(result));
        note(line);
        // Wraps the link's code as a failure HRESULT; 87, for example, becomes 0x80070057.
        return HRESULT_FROM_WIN32(result);
    }
    message(window, 6, MB_OK);
    return S_OK;
}

HRESULT DllRegisterServer() {
    HKEY key = nullptr;
    const std::u16string path = clsid_key() + u"\\InprocServer32";
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    // The null name writes the key's default value, the library to load. The second value is tried
    // only if the first was written, and the key is closed either way.
    const bool ok = set_string(key, nullptr, kLibraryName) == ERROR_SUCCESS &&
                    set_string(key, u"ThreadingModel", u"Free") == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? S_OK : SELFREG_E_CLASS;
}

// The subkey goes first and its result is ignored; the class key alone decides. A key that is
// already missing counts as success, so unregistering twice works.
HRESULT DllUnregisterServer() {
    const std::u16string path = clsid_key();
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (path + u"\\InprocServer32").c_str());
    const LONG r = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

// The factory's first reference is dropped after the query, so an unsupported interface deletes it
// at once and leaves the caller with null.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_VantrelAddIn))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto *f = new Factory;
    const HRESULT hr = f->QueryInterface(iid, object);
    f->Release();
    return hr;
}

HRESULT DllCanUnloadNow() {
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

// Repeated calls do nothing after the first. The start callback chooses the text language when the
// library is loaded, before the command shows a message.
void vantrel_register_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        ce::register_library_start(kLibraryName,
                                   [] { link_set_table_language(link_select_language()); });
        const struct {
            const char *name;
            FARPROC fn;
        } exports[] = {
            {"CePimCommand", reinterpret_cast<FARPROC>(&CePimCommand)},
            {"DllRegisterServer", reinterpret_cast<FARPROC>(&DllRegisterServer)},
            {"DllUnregisterServer", reinterpret_cast<FARPROC>(&DllUnregisterServer)},
            {"DllGetClassObject", reinterpret_cast<FARPROC>(&DllGetClassObject)},
            {"DllCanUnloadNow", reinterpret_cast<FARPROC>(&DllCanUnloadNow)},
        };
        for (const auto &e : exports)
            ce::register_library_entry(kLibraryName, e.name, 0, e.fn);
    });
}
