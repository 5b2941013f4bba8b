// The Contacts host's frame and its add-ins: the add-ins of the registry, each run on a contact
// through its library's CePimCommand, and the window listing the store with the add-ins in its
// Tools menu.

#include "host.h"

#include "ce/files.h"
#include "ce/library.h"
#include "ce/registry.h"
#include "gwe/res.h"

#include <cstdio>

namespace {

constexpr const WCHAR *kAddInsKey =
    u"SOFTWARE\\Microsoft\\PimApps\\PimExtensions\\Contacts\\AddIns";
constexpr int kDataContact = 2; // the item type handed to an add-in: contacts
constexpr UINT kMaxAddIns = 32;

const gwe::res::StringEntry kStrings[] = {{CONTACTS_TITLE, u"Contacts\n\nContacts"}};

std::u16string reg_text(HKEY key, const WCHAR *name) {
    WCHAR value[260] = {};
    // One WCHAR is held back, so the zeroed array still ends in a null when the stored data has
    // none. A longer value makes the query fail and reads as empty.
    DWORD size = sizeof value - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return value;
}

} // namespace

std::vector<AddIn> contacts_add_ins() {
    std::vector<AddIn> list;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAddInsKey, 0, 0, &root) != ERROR_SUCCESS)
        return list;
    // The limit counts kept add-ins, not keys: those skipped below don't use it up.
    for (DWORD i = 0; list.size() < kMaxAddIns; ++i) {
        WCHAR name[128];
        // In and out: the call replaces it with the name's length, so it is set afresh for each
        // key.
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

HRESULT contacts_run_add_in(const AddIn &a, HWND window, CEOID oid) {
    HMODULE module = LoadLibraryW(a.dll.c_str());
    if (!module) {
        std::fprintf(stderr, "contacts: the add-in library %s cannot be loaded\n",
                     contacts_utf8(a.dll).c_str());
        return E_FAIL;
    }
    auto command = ce::entry_as<PFN_CEPIMCOMMAND>(GetProcAddressW(module, u"CePimCommand"));
    // The contact goes as an array of one id, which is this function's own parameter and so lasts
    // just for the call. The library is released after the command has returned.
    const HRESULT hr = command ? command(window, kDataContact, 1, &oid, nullptr) : E_FAIL;
    FreeLibrary(module);
    return hr;
}

std::string contacts_utf8(const std::u16string &w) {
    // Room for the worst case: a UTF-16 unit needs at most three bytes, a surrogate pair four. The
    // count returned includes the terminator: "é" gets 5 bytes, n is 3, and 2 remain.
    std::string s(4 * w.size() + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(),
                                      static_cast<int>(s.size()), nullptr, nullptr);
    s.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return s;
}

std::u16string contacts_display_name(const pim::Contact &c) {
    std::u16string n = c[pim::Field::FirstName];
    if (!n.empty() && !c[pim::Field::LastName].empty())
        n += u' ';
    n += c[pim::Field::LastName];
    return n.empty() ? u"(no name)" : n;
}

int ContactsFrame::OnCreate(LPCREATESTRUCT cs) {
    if (CFrameWnd::OnCreate(cs) == -1)
        return -1;
    if (!bar_.Create(this))
        return -1;
    CToolBarCtrl &bar = bar_.GetToolBarCtrl();
    bar.DeleteButton(0); // the placeholder
    add_ins_ = contacts_add_ins();
    menu_.CreatePopupMenu();
    // A command id is 41000 plus the index in add_ins_, and OnCommand reverses this, so the list
    // must keep its order once the menu is built.
    for (UINT i = 0; i < add_ins_.size(); ++i)
        menu_.AppendMenu(MF_STRING, CONTACTS_FIRST_ADD_IN + i, add_ins_[i].menu.c_str());
    // Its id, 41032, lies past the last one an add-in can have (41031), so OnCommand never takes
    // it for one.
    if (add_ins_.empty())
        menu_.AppendMenu(MF_STRING | MF_GRAYED, CONTACTS_FIRST_ADD_IN + kMaxAddIns,
                         u"(no add-ins)");
    // Static because the button is given just the address.
    static const char16_t kMenuText[] = u"Tools";
    TBBUTTON tools{};
    tools.iBitmap = I_IMAGENONE;
    tools.idCommand = 0xF000;
    tools.fsState = TBSTATE_ENABLED;
    tools.fsStyle = 0x98;
    // The button holds the raw handle; menu_ is a member because a local CMenu would destroy the
    // menu on return.
    tools.dwData = reinterpret_cast<DWORD_PTR>(menu_.m_hMenu);
    tools.iString = reinterpret_cast<INT_PTR>(kMenuText);
    bar.InsertButton(-1, &tools);
    CRect r;
    GetClientRect(&r);
    if (!list_.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY, r, this, AFX_IDW_PANE_FIRST))
        return -1;
    for (const auto &c : pim::contacts()) {
        const int at = list_.AddString(contacts_display_name(c).c_str());
        // The object id travels with the row, so OnCommand can find the contact without keeping a
        // second list.
        list_.SetItemData(at, c.oid);
    }
    // A first selection lets the Tools menu work at once.
    if (list_.GetCount() > 0)
        list_.SetCurSel(0);
    return 0;
}

BOOL ContactsFrame::OnCommand(WPARAM w, LPARAM l) {
    const UINT id = LOWORD(w);
    // With three add-ins the range is 41000 to 41002, and 41002 runs add_ins_[2]; with none it is
    // empty.
    if (id >= CONTACTS_FIRST_ADD_IN && id < CONTACTS_FIRST_ADD_IN + add_ins_.size()) {
        const int sel = list_.GetCurSel();
        // Without a selection GetCurSel gives a negative value; the command then does nothing but
        // still counts as handled.
        if (sel >= 0)
            contacts_run_add_in(add_ins_[id - CONTACTS_FIRST_ADD_IN], m_hWnd,
                                static_cast<CEOID>(list_.GetItemData(sel)));
        return TRUE;
    }
    return CFrameWnd::OnCommand(w, l);
}

void ContactsFrame::OnSize(UINT type, int cx, int cy) {
    CFrameWnd::OnSize(type, cx, cy);
    // A size message can arrive before OnCreate has made the list.
    if (list_.m_hWnd)
        list_.MoveWindow(0, 0, cx, cy);
}

// Has to run before LoadFrame, which looks up the title by CONTACTS_TITLE.
void contacts_register_resources() {
    gwe::res::Module m{};
    m.strings = kStrings;
    gwe::res::register_module(nullptr, m);
}
