// The Contacts host: the Contacts add-ins of the registry (HKLM
// "SOFTWARE\Microsoft\PimApps\PimExtensions\Contacts\AddIns\<name>": "Menu" the entry's text, "DLL"
// its library), run on a contact through the library's CePimCommand, and the host's window: the
// contacts of the store in a list, and a command bar whose "Tools" menu holds the add-ins;
// choosing one runs it on the selected contact.
#pragma once

#include "Vantrel/Vantrel.h"

#include "mfc/afx.h"
#include "pim/pimstore.h"

#include <string>
#include <vector>

inline constexpr UINT CONTACTS_TITLE = 128;
// The Tools menu's commands: the add-ins in order.
inline constexpr UINT CONTACTS_FIRST_ADD_IN = 41000;

struct AddIn {
    std::u16string name, menu, dll;
};

// The add-ins that name a library, in key order (at most 32); an add-in without "Menu" shows its
// key's name.
std::vector<AddIn> contacts_add_ins();
// Runs the add-in's command on one contact: its HRESULT, E_FAIL when its library or command
// cannot be found.
HRESULT contacts_run_add_in(const AddIn &add_in, HWND window, CEOID oid);
// A contact's name as the list shows it.
std::u16string contacts_display_name(const pim::Contact &contact);
// A wide text in UTF-8.
std::string contacts_utf8(const std::u16string &text);
// The host's resources (its title string).
void contacts_register_resources();

class ContactsFrame : public CFrameWnd {
protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    BOOL OnCommand(WPARAM w, LPARAM l) override;
    void OnSize(UINT type, int cx, int cy) override;

private:
    CCeCommandBar bar_;
    CMenu menu_;
    CListBox list_;
    std::vector<AddIn> add_ins_;
};
