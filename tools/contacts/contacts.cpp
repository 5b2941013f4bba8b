// contacts: the device's Contacts application, as a class-library program: the contacts of the
// store in a list, and a command bar whose "Tools" menu holds the Contacts add-ins of the registry
// (HKLM "SOFTWARE\Microsoft\PimApps\PimExtensions\Contacts\AddIns\<name>": "Menu" the entry's
// text, "DLL" its library); choosing one calls the library's CePimCommand on the selected contact.
//
//   contacts [--device DIR] [--display sdl|headless]        the window
//   contacts [--device DIR] list                             the contacts, one a line
//   contacts [--device DIR] add FIELD=VALUE...               adds one, prints its object id
//   contacts [--device DIR] run ADDIN OID                    runs an add-in (its key's name or
//                                                            its menu text) on a contact
//
// FIELD is a field of the object model (FirstName, HomeAddressStreet, BusinessAddressCity, ...).
// An add-in's messages are answered by their default button on a headless screen; `run` prints
// each one it showed, then the add-in's result.

#include "Vantrel/Vantrel.h"

#include "ce/device.h"
#include "ce/files.h"
#include "ce/library.h"
#include "ce/registry.h"
#include "gwe/screen.h"
#include "host/options.h"
#include "mfc/afx.h"
#include "pim/pimstore.h"
#include "shell/aygshell.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const WCHAR *kAddInsKey =
    u"SOFTWARE\\Microsoft\\PimApps\\PimExtensions\\Contacts\\AddIns";
constexpr int kDataContact = 2; // the item type handed to an add-in: contacts
constexpr UINT kTitle = 128;
constexpr UINT kFirstAddIn = 41000;
constexpr UINT kMaxAddIns = 32;

const char *const kUsage =
    "usage: contacts [--device DIR] [--display sdl|headless]\n"
    "       contacts [--device DIR] list\n"
    "       contacts [--device DIR] add FIELD=VALUE...\n"
    "       contacts [--device DIR] run ADDIN OID\n"
    "The device's Contacts application: its window, or for scripts the contacts listed, a contact\n"
    "added (FIELD: FirstName, LastName, HomeTelephoneNumber, HomeAddressStreet, ...City, "
    "...State,\n"
    "...PostalCode, ...Country, the same for BusinessAddress and OtherAddress) or an add-in of\n"
    "the registry run on a contact.\n";

std::u16string wide(const std::string &s) {
    std::u16string w(s.size() + 1, u'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return w;
}

std::string narrow(const std::u16string &w) {
    std::string s(4 * w.size() + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(),
                                      static_cast<int>(s.size()), nullptr, nullptr);
    s.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return s;
}

struct AddIn {
    std::u16string name, menu, dll;
};

std::u16string reg_text(HKEY key, const WCHAR *name) {
    WCHAR value[260] = {};
    DWORD size = sizeof value - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return value;
}

// The add-ins of the registry that name a library, in key order.
std::vector<AddIn> add_ins() {
    std::vector<AddIn> list;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAddInsKey, 0, 0, &root) != ERROR_SUCCESS)
        return list;
    for (DWORD i = 0; list.size() < kMaxAddIns; ++i) {
        WCHAR name[128];
        DWORD len = 128;
        if (RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, name, 0, 0, &key) != ERROR_SUCCESS)
            continue;
        AddIn a{name, reg_text(key, u"Menu"), reg_text(key, u"DLL")};
        RegCloseKey(key);
        if (a.menu.empty())
            a.menu = a.name;
        if (!a.dll.empty())
            list.push_back(a);
    }
    RegCloseKey(root);
    return list;
}

// Calls the add-in's command on one contact; its HRESULT (E_FAIL when it cannot be loaded).
HRESULT run_add_in(const AddIn &a, HWND window, CEOID oid) {
    HMODULE module = LoadLibraryW(a.dll.c_str());
    if (!module) {
        std::fprintf(stderr, "contacts: the add-in library %s cannot be loaded\n",
                     narrow(a.dll).c_str());
        return E_FAIL;
    }
    auto command = ce::entry_as<PFN_CEPIMCOMMAND>(GetProcAddressW(module, u"CePimCommand"));
    const HRESULT hr = command ? command(window, kDataContact, 1, &oid, nullptr) : E_FAIL;
    FreeLibrary(module);
    return hr;
}

std::u16string display_name(const pim::Contact &c) {
    std::u16string n = c[pim::Field::FirstName];
    if (!n.empty() && !c[pim::Field::LastName].empty())
        n += u' ';
    n += c[pim::Field::LastName];
    return n.empty() ? u"(no name)" : n;
}

// ---- the window ----

const gwe::res::StringEntry kStrings[] = {{kTitle, u"Contacts\n\nContacts"}};

class ContactsFrame : public CFrameWnd {
protected:
    int OnCreate(LPCREATESTRUCT cs) override {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        if (!bar_.Create(this))
            return -1;
        CToolBarCtrl &bar = bar_.GetToolBarCtrl();
        bar.DeleteButton(0); // the placeholder
        add_ins_ = add_ins();
        menu_.CreatePopupMenu();
        for (UINT i = 0; i < add_ins_.size(); ++i)
            menu_.AppendMenu(MF_STRING, kFirstAddIn + i, add_ins_[i].menu.c_str());
        if (add_ins_.empty())
            menu_.AppendMenu(MF_STRING | MF_GRAYED, kFirstAddIn + kMaxAddIns, u"(no add-ins)");
        static const char16_t kMenuText[] = u"Tools";
        TBBUTTON tools{};
        tools.iBitmap = I_IMAGENONE;
        tools.idCommand = 0xF000;
        tools.fsState = TBSTATE_ENABLED;
        tools.fsStyle = 0x98;
        tools.dwData = reinterpret_cast<DWORD_PTR>(menu_.m_hMenu);
        tools.iString = reinterpret_cast<INT_PTR>(kMenuText);
        bar.InsertButton(-1, &tools);
        CRect r;
        GetClientRect(&r);
        if (!list_.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY, r, this,
                          AFX_IDW_PANE_FIRST))
            return -1;
        for (const auto &c : pim::contacts()) {
            const int at = list_.AddString(display_name(c).c_str());
            list_.SetItemData(at, c.oid);
        }
        if (list_.GetCount() > 0)
            list_.SetCurSel(0);
        return 0;
    }
    BOOL OnCommand(WPARAM w, LPARAM l) override {
        const UINT id = LOWORD(w);
        if (id >= kFirstAddIn && id < kFirstAddIn + add_ins_.size()) {
            const int sel = list_.GetCurSel();
            if (sel >= 0)
                run_add_in(add_ins_[id - kFirstAddIn], m_hWnd,
                           static_cast<CEOID>(list_.GetItemData(sel)));
            return TRUE;
        }
        return CFrameWnd::OnCommand(w, l);
    }
    void OnSize(UINT type, int cx, int cy) override {
        CFrameWnd::OnSize(type, cx, cy);
        if (list_.m_hWnd)
            list_.MoveWindow(0, 0, cx, cy);
    }

private:
    CCeCommandBar bar_;
    CMenu menu_;
    CListBox list_;
    std::vector<AddIn> add_ins_;
};

class ContactsApp : public CWinApp {
public:
    ContactsApp() : CWinApp(u"Contacts") {}
    BOOL InitInstance() override {
        gwe::res::Module m{};
        m.strings = kStrings;
        gwe::res::register_module(nullptr, m);
        auto *frame = new ContactsFrame;
        m_pMainWnd = frame;
        if (!frame->LoadFrame(kTitle))
            return FALSE;
        frame->ShowWindow(m_nCmdShow);
        frame->UpdateWindow();
        frame->SetForegroundWindow();
        return TRUE;
    }
};

// ---- the script commands ----

int do_list() {
    for (const auto &c : pim::contacts()) {
        std::printf("%u\t%s", c.oid, narrow(display_name(c)).c_str());
        for (auto street : {pim::Field::HomeAddressStreet, pim::Field::BusinessAddressStreet,
                            pim::Field::OtherAddressStreet})
            if (!c[street].empty())
                std::printf("\t%s: %s", pim::field_name(street), narrow(c[street]).c_str());
        std::printf("\n");
    }
    return 0;
}

int do_add(const std::vector<std::string> &fields) {
    pim::Contact c;
    for (const auto &f : fields) {
        const auto eq = f.find('=');
        bool known = false;
        for (int i = 0; eq != std::string::npos && i < pim::kFields; ++i)
            if (f.compare(0, eq, pim::field_name(static_cast<pim::Field>(i))) == 0) {
                c.fields[i] = wide(f.substr(eq + 1));
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "contacts: not a FIELD=VALUE of a contact: %s\n", f.c_str());
            return 2;
        }
    }
    const CEOID oid = pim::add_contact(c);
    if (oid == 0) {
        std::fprintf(stderr, "contacts: the store cannot be written\n");
        return 1;
    }
    std::printf("%u\n", oid);
    return 0;
}

int do_run(const std::string &which, const std::string &oid_text) {
    char *end = nullptr;
    const unsigned long oid = std::strtoul(oid_text.c_str(), &end, 10);
    if (oid_text.empty() || *end || oid == 0 || oid > 0x7FFFFFFF) {
        std::fprintf(stderr, "contacts: not a contact's object id: %s\n", oid_text.c_str());
        return 2;
    }
    const std::u16string w = wide(which);
    for (const auto &a : add_ins())
        if (a.name == w || a.menu == w) {
            gwe::clear_message_boxes();
            const HRESULT hr = run_add_in(a, nullptr, static_cast<CEOID>(oid));
            // What the add-in told the user, for the script.
            for (const auto &box : gwe::message_boxes())
                std::printf("%s: \"%s\"\n", narrow(box.caption).c_str(), narrow(box.text).c_str());
            std::printf("%s: 0x%08X\n", narrow(a.name).c_str(), static_cast<unsigned>(hr));
            return FAILED(hr) ? 1 : 0;
        }
    std::fprintf(stderr, "contacts: no add-in %s\n", which.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<const char *> args;
    for (int i = 0; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--device") == 0) {
            if (!ce::device::open(argv[++i])) {
                std::fprintf(stderr, "contacts: the device folder %s cannot be used\n", argv[i]);
                return 1;
            }
            continue;
        }
        args.push_back(argv[i]);
    }
    host::Options options;
    std::string error;
    if (!host::parse_options(static_cast<int>(args.size()), args.data(), &options, &error)) {
        std::fprintf(stderr, "contacts: %s\n", error.c_str());
        return 2;
    }
    const auto &rest = options.rest;
    if (!rest.empty() && rest[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    pim::register_application();
    vantrel_register_library();
    if (!rest.empty() && rest[0] == "list" && rest.size() == 1)
        return do_list();
    if (!rest.empty() && rest[0] == "add" && rest.size() >= 2)
        return do_add({rest.begin() + 1, rest.end()});
    const bool run = !rest.empty() && rest[0] == "run" && rest.size() == 3;
    if (!rest.empty() && !run) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The add-ins show their messages on the screen: a script's run has one too (headless unless
    // asked otherwise).
    if (run && options.display.empty())
        options.display = "headless";
    gwe::start_display(options);
    shell::start();
    static ContactsApp app;
    const int code = run ? do_run(rest[1], rest[2]) : AfxWinMainCore(&app, u"");
    shell::stop();
    gwe::stop_display();
    return code;
}
