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

#include "host.h"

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

class ContactsApp : public CWinApp {
public:
    ContactsApp() : CWinApp(u"Contacts") {}
    BOOL InitInstance() override {
        contacts_register_resources();
        auto *frame = new ContactsFrame;
        m_pMainWnd = frame;
        if (!frame->LoadFrame(CONTACTS_TITLE))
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
        std::printf("%u\t%s", c.oid, contacts_utf8(contacts_display_name(c)).c_str());
        for (auto street : {pim::Field::HomeAddressStreet, pim::Field::BusinessAddressStreet,
                            pim::Field::OtherAddressStreet})
            if (!c[street].empty())
                std::printf("\t%s: %s", pim::field_name(street), contacts_utf8(c[street]).c_str());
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
    for (const auto &a : contacts_add_ins())
        if (a.name == w || a.menu == w) {
            gwe::clear_message_boxes();
            const HRESULT hr = contacts_run_add_in(a, nullptr, static_cast<CEOID>(oid));
            // What the add-in told the user, for the script.
            for (const auto &box : gwe::message_boxes())
                std::printf("%s: \"%s\"\n", contacts_utf8(box.caption).c_str(),
                            contacts_utf8(box.text).c_str());
            std::printf("%s: 0x%08X\n", contacts_utf8(a.name).c_str(), static_cast<unsigned>(hr));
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
