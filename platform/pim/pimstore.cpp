// The contacts store: vCard 3.0 text in the device folder, read and replaced whole under a lock
// file that the device's processes share, and the object model over it. The file is outside data
// (another program may have written it): cards that cannot be read are passed over with a log
// line, and no field is cut here (the readers of a field decide what they keep).

#include "pim/pimstore.h"

#include "ce/device.h"
#include "ce/files.h"
#include "host/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Serves contacts to callers through COM-style objects: the factory makes an application object,
// which leads to a folder, its item collection and single contacts, or straight to a contact by
// id. Each contact object works on its own copy, and only its Save reaches the file. No list is
// held between calls: reading parses the whole file under a shared lock, and saving reads, changes
// and rewrites it under one exclusive lock. Cards the parser rejects travel beside the list as
// text, so the rewrite puts them back. GetDefaultFolder and GetItemFromOid need a Logon first.
const CLSID CLSID_Application = {
    0x05058F23, 0x20BE, 0x11D2, {0x8F, 0x18, 0x00, 0x00, 0xF8, 0x7A, 0x43, 0x35}};
const IID IID_IPOutlookApp = {
    0x05058F22, 0x20BE, 0x11D2, {0x8F, 0x18, 0x00, 0x00, 0xF8, 0x7A, 0x43, 0x35}};
// The substitute's own interface ids of the folder, item collection and contact.
const IID IID_IFolder = {
    0x7A3C1E01, 0x5D2B, 0x4C61, {0x9E, 0x11, 0x6B, 0x20, 0x4F, 0x3A, 0x10, 0x01}};
const IID IID_IPOutlookItemCollection = {
    0x7A3C1E02, 0x5D2B, 0x4C61, {0x9E, 0x11, 0x6B, 0x20, 0x4F, 0x3A, 0x10, 0x02}};
const IID IID_IContact = {
    0x7A3C1E03, 0x5D2B, 0x4C61, {0x9E, 0x11, 0x6B, 0x20, 0x4F, 0x3A, 0x10, 0x03}};

namespace pim {

namespace {

// Counted by the constructor and destructor of Object, so the class factory, which does not derive
// from it, is not included.
std::atomic<int> g_live{0};
// Application objects logged on now; a second Logon on the same object does not count again.
std::atomic<int> g_sessions{0};
// The store's largest readable file.
constexpr std::uintmax_t kMaxStoreBytes = 64u << 20;

// Indexed by the value of Field, so the order must match the enum. The array's size is fixed by
// kFields: a name left out would leave a null pointer at the end, not a compile error.
const char *const kFieldNames[kFields] = {
    "FirstName",
    "LastName",
    "HomeTelephoneNumber",
    "HomeAddressStreet",
    "HomeAddressCity",
    "HomeAddressState",
    "HomeAddressPostalCode",
    "HomeAddressCountry",
    "BusinessAddressStreet",
    "BusinessAddressCity",
    "BusinessAddressState",
    "BusinessAddressPostalCode",
    "BusinessAddressCountry",
    "OtherAddressStreet",
    "OtherAddressCity",
    "OtherAddressState",
    "OtherAddressPostalCode",
    "OtherAddressCountry",
};

// The three address groups: their vCard type and first field (street, city, state, postal code
// and country follow).
struct AddressGroup {
    // Must be upper case, since group_of compares it with parameters it has turned to upper case.
    const char *type;
    Field street;
};
// group_of returns an index into this table and tries the entries in order, so a line marked both
// WORK and HOME counts as HOME.
const AddressGroup kGroups[] = {
    {"HOME", Field::HomeAddressStreet},
    {"WORK", Field::BusinessAddressStreet},
    {"X-OTHER", Field::OtherAddressStreet},
};

// Relies on the five fields of an address standing together in Field in the order street, city,
// state, postal code, country. From HomeAddressStreet (3), i = 2 gives 5, HomeAddressState.
Field field_at(Field first, int i) {
    return static_cast<Field>(static_cast<int>(first) + i);
}

std::string utf8(const std::u16string &w) {
    if (w.empty())
        return {};
    // The first call has no buffer and only measures; the second fills a string of that size. The
    // length is passed explicitly, so no terminator is counted or written.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

std::u16string wide(std::string_view s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string w(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Makes a field fit for one vCard component: a backslash, semicolon or comma gets a backslash
// before it, a line feed becomes a backslash and n, and a carriage return is dropped, so CR LF
// comes back as a single line feed. Working byte by byte is sound because the bytes of a
// multi-byte UTF-8 character are all 0x80 or above and cannot match these.
std::string escaped(const std::u16string &w) {
    std::string out;
    for (char c : utf8(w)) {
        if (c == '\\' || c == ';' || c == ',')
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// Splits a value at unescaped `sep` and unescapes each part.
std::vector<std::string> components(std::string_view v, char sep) {
    // Starts with one empty part, so the result is never empty and callers may use parts[0] even
    // for an empty value.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // The character after a backslash is taken here and never tested against the separator:
        // "Doe\;X;Jane" gives "Doe;X" and "Jane". A backslash at the very end has nothing to
        // escape and is kept as it is.
        if (c == '\\' && i + 1 < v.size()) {
            const char n = v[++i];
            parts.back() += (n == 'n' || n == 'N') ? '\n' : n;
        } else if (c == sep) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// A content line folded at 75 octets, never inside a UTF-8 sequence.
void put_line(std::string &out, const std::string &line) {
    std::size_t at = 0, width = 75;
    while (line.size() - at > width) {
        std::size_t cut = at + width;
        // line[cut] would open the next line; while it is a UTF-8 continuation byte, the cut moves
        // back to the start of that character. Stopping at at + 1 keeps at least one byte on each
        // line, so the loop ends even on malformed text.
        while (cut > at + 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line, at, cut - at);
        out += "\r\n ";
        at = cut;
        // Later lines begin with the folding space, which uses one of the 75 octets. A line of 160
        // ASCII characters is written as 75, 74 and 11.
        width = 74;
    }
    out.append(line, at, std::string::npos);
    out += "\r\n";
}

// Changes ASCII letters only, so the result does not depend on the locale and keeps its length in
// bytes.
std::string upper(std::string_view s) {
    std::string u(s);
    for (char &c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// The address group a line's parameters name ("TYPE=home,pref", "HOME"), or -1.
int group_of(std::string_view params) {
    const std::string p = upper(params);
    for (int g = 0; g < 3; ++g) {
        const std::string t = kGroups[g].type;
        // Looks at every occurrence, because an early one may be part of a longer word. In
        // "TYPE=HOME,PREF" the match at 5 stands between '=' and ',' and counts; in
        // "TYPE=HOMEPAGE" it is followed by 'P' and does not.
        for (std::size_t at = p.find(t); at != std::string::npos; at = p.find(t, at + 1)) {
            const bool starts = at == 0 || p[at - 1] == ';' || p[at - 1] == '=' || p[at - 1] == ',';
            const std::size_t end = at + t.size();
            const bool ends = end == p.size() || p[end] == ';' || p[end] == ',';
            if (starts && ends)
                return g;
        }
    }
    return -1;
}

// --- the file ---

std::filesystem::path store_dir() {
    return ce::device::root() / "pim";
}

// Holds the store's lock file (shared for reading, exclusive for a change).
class StoreLock {
public:
    explicit StoreLock(bool exclusive) {
        std::error_code ec;
        // The contacts are the user's alone, and so is their lock: nobody else can hold it.
        if (::mkdir(store_dir().c_str(), 0700) != 0 && errno != EEXIST)
            std::filesystem::create_directories(store_dir(), ec);
        // The lock is on a file of its own because contacts.vcf is replaced by a rename: a lock on
        // it would stay with the old file. O_CLOEXEC keeps a program started meanwhile from
        // inheriting the descriptor, and the lock with it.
        fd_ = ::open((store_dir() / "contacts.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    }
    ~StoreLock() {
        if (fd_ >= 0)
            ::close(fd_); // ends the lock
    }
    // A copy would close the same descriptor a second time and could end the lock while the other
    // object still relies on it.
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

private:
    int fd_ = -1;
};

// Takes no lock itself: the caller must hold a StoreLock. A file that does not exist yet gives an
// empty list, which is how the first save starts a store.
std::vector<Contact> read_store(std::string *unread = nullptr) {
    const auto path = store_dir() / "contacts.vcf";
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return {};
    if (size > kMaxStoreBytes) {
        host::log("contacts: the store is too large to read; no contacts");
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    int skipped = 0;
    auto list = from_vcard(text, &skipped, unread);
    if (skipped) {
        char line[80];
        std::snprintf(line, sizeof line, "contacts: %d cards of the store could not be read",
                      skipped);
        host::log(line);
    }
    return list;
}

// Writes the whole store to a second file and then puts it in place of the old one. The caller
// must hold the exclusive lock, since the temporary name is the same for every writer.
bool write_store(const std::vector<Contact> &list, const std::string &unread) {
    const auto path = store_dir() / "contacts.vcf";
    const auto temp = store_dir() / "contacts.vcf.new";
    {
        // The block closes the stream before the rename. The unread cards go after the contacts,
        // so a card passed over for its duplicate id is still the later one at the next reading
        // and is passed over again.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << to_vcard(list) << unread;
        if (!out)
            return false;
    }
    std::error_code ec;
    // Set before the rename, so that the file is already limited to its owner when it takes the
    // store's name.
    std::filesystem::permissions(
        temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    // Replaces the old file in one step; until then contacts.vcf holds its previous contents in
    // full.
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

// One past the highest id in the list; gaps are not filled. Ids 2 and 5 give 6, and an empty list
// gives 1, as 0 means not stored.
CEOID next_oid(const std::vector<Contact> &list) {
    CEOID top = 0;
    for (const auto &c : list)
        top = std::max(top, c.oid);
    return top + 1;
}

// Stores `c` (a new one gets the next object id); false when the store cannot be written.
bool save(Contact &c) {
    // Held from the reading to the end of the writing: with a gap between them, another process
    // could add a contact that this rewrite would then drop, or choose the same new id.
    StoreLock lock(true);
    std::string unread;
    // Calls read_store and not contacts(), whose own StoreLock opens the lock file again; flock
    // treats that as another holder, and the thread would wait for itself.
    auto list = read_store(&unread);
    bool replaced = false;
    if (c.oid != 0)
        for (auto &e : list)
            if (e.oid == c.oid) {
                // The whole contact is replaced, not just the fields that were put, so of two
                // objects for one id the last saved wins.
                e = c;
                replaced = true;
            }
    if (!replaced) {
        // The new id is written into the caller's contact, so saving the same object again
        // replaces it instead of adding another. A contact that has an id but is no longer in the
        // store is added back under that id.
        if (c.oid == 0)
            c.oid = next_oid(list);
        list.push_back(c);
    }
    return write_store(list, unread);
}

// Lets a named call be made to fail. On true the caller returns *hr at once, before changing its
// state or the store; the object model methods ask under their own name, and the field accessors
// under names such as "get_FirstName".
bool injected(const char *call, HRESULT *hr) {
    return com::take_failure(call, hr);
}

// --- the object model ---

template <class Interface> class Object : public Interface {
public:
    // Keeps a reference to the interface id, not a copy, so the id passed in must outlive the
    // object; the derived classes here pass global constants.
    Object(const IID &iid) : iid_(iid) { ++g_live; }
    // Virtual because Release deletes through this class, and AppObject has a destructor of its
    // own that must run.
    virtual ~Object() { --g_live; }
    HRESULT QueryInterface(REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == iid_) {
            this->AddRef();
            *object = static_cast<Interface *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local variable because the member no longer exists after the
        // delete.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    const IID &iid_;
    // An object is born with one reference, which belongs to whoever created it; that is why the
    // methods below hand out new objects without an AddRef.
    std::atomic<ULONG> refs_{1};
};

class ContactObject final : public Object<IContact> {
public:
    // Holds a copy of the contact as it was when fetched: later changes to the store do not show
    // here, and PutField does not show in the store until Save.
    explicit ContactObject(Contact c) : Object(IID_IContact), contact_(std::move(c)) {}
    HRESULT get_Oid(long *oid) override {
        if (!oid)
            return E_POINTER;
        *oid = static_cast<long>(contact_.oid);
        return S_OK;
    }
    HRESULT GetField(Field field, BSTR *value) override {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        const int f = static_cast<int>(field);
        if (f < 0 || f >= kFields)
            return E_INVALIDARG;
        HRESULT hr;
        if (injected((std::string("get_") + kFieldNames[f]).c_str(), &hr))
            return hr;
        // An empty field gives an allocated empty string, so a null result means that memory ran
        // out. The caller owns the string and frees it with SysFreeString.
        const std::u16string &v = contact_.fields[f];
        *value = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT PutField(Field field, const WCHAR *value) override {
        const int f = static_cast<int>(field);
        if (f < 0 || f >= kFields)
            return E_INVALIDARG;
        HRESULT hr;
        if (injected((std::string("put_") + kFieldNames[f]).c_str(), &hr))
            return hr;
        // A null value clears the field, just as an empty string does.
        contact_.fields[f] = value ? value : u"";
        return S_OK;
    }
    HRESULT Save() override {
        HRESULT hr;
        if (injected("Save", &hr))
            return hr;
        return save(contact_) ? S_OK : E_FAIL;
    }

private:
    Contact contact_;
};

class ItemsObject final : public Object<IPOutlookItemCollection> {
public:
    ItemsObject() : Object(IID_IPOutlookItemCollection) {}
    HRESULT Add(IUnknown **item) override {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        HRESULT hr;
        if (injected("Add", &hr))
            return hr;
        *item = static_cast<IContact *>(new ContactObject(Contact{}));
        return S_OK;
    }
    HRESULT get_Count(int *count) override {
        if (!count)
            return E_POINTER;
        *count = static_cast<int>(contacts().size());
        return S_OK;
    }
    HRESULT Item(int index, IUnknown **item) override {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        // The store is read anew on each call, as in get_Count, so an index fits an earlier count
        // only while nobody has changed the store in between. Index 1 is list[0].
        const auto list = contacts();
        if (index < 1 || static_cast<std::size_t>(index) > list.size())
            return E_INVALIDARG;
        *item = static_cast<IContact *>(new ContactObject(list[index - 1]));
        return S_OK;
    }
};

class FolderObject final : public Object<IFolder> {
public:
    // Neither the folder nor its items refer back to the application object, so they go on working
    // after a Logoff.
    FolderObject() : Object(IID_IFolder) {}
    HRESULT get_Items(IPOutlookItemCollection **items) override {
        if (!items)
            return E_POINTER;
        *items = nullptr;
        HRESULT hr;
        if (injected("get_Items", &hr))
            return hr;
        *items = new ItemsObject;
        return S_OK;
    }
};

class AppObject final : public Object<IPOutlookApp> {
public:
    AppObject() : Object(IID_IPOutlookApp) {}
    ~AppObject() override {
        if (logged_on_)
            --g_sessions; // released without logging off
    }
    HRESULT Logon(long) override {
        HRESULT hr;
        if (injected("Logon", &hr))
            return hr;
        // Logging on again succeeds without counting, so one Logoff is enough to end the session.
        if (!logged_on_) {
            logged_on_ = true;
            ++g_sessions;
        }
        return S_OK;
    }
    HRESULT Logoff() override {
        HRESULT hr;
        if (injected("Logoff", &hr))
            return hr;
        if (!logged_on_)
            return E_FAIL;
        logged_on_ = false;
        --g_sessions;
        return S_OK;
    }
    HRESULT GetDefaultFolder(int folder, IFolder **out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        HRESULT hr;
        if (injected("GetDefaultFolder", &hr))
            return hr;
        // Checked before the folder number, so without a session even a wrong number gives E_FAIL
        // rather than E_INVALIDARG.
        if (!logged_on_)
            return E_FAIL;
        if (folder != olFolderContacts)
            return E_INVALIDARG;
        *out = new FolderObject;
        return S_OK;
    }
    HRESULT GetItemFromOid(long oid, IUnknown **item) override {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        HRESULT hr;
        if (injected("GetItemFromOid", &hr))
            return hr;
        if (!logged_on_)
            return E_FAIL;
        // A linear search over a fresh reading of the store; the object returned gets its own copy
        // of the contact.
        for (const auto &c : contacts())
            if (static_cast<long>(c.oid) == oid) {
                *item = static_cast<IContact *>(new ContactObject(c));
                return S_OK;
            }
        return E_INVALIDARG;
    }

private:
    bool logged_on_ = false;
};

class AppFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        // No AddRef is needed here: the factory is a static object, and its reference counts are
        // fixed answers that never lead to a delete.
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One factory for the process's life.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto *app = new AppObject;
        const HRESULT hr = app->QueryInterface(iid, object);
        // Drops the creation reference. After a successful QueryInterface the count goes from 2 to
        // 1 and the caller owns the object; after a failed one it goes from 1 to 0 and the object
        // is destroyed here.
        app->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

} // namespace

const char *field_name(Field f) {
    // Field::Count and values outside the enum give an empty string, never a null pointer.
    const int i = static_cast<int>(f);
    return i >= 0 && i < kFields ? kFieldNames[i] : "";
}

void register_application() {
    // Static, so it outlives this call and the function registered below can use it without
    // capturing anything.
    static AppFactory factory;
    com::register_class(CLSID_Application, [](REFIID iid, void **object) {
        return factory.QueryInterface(iid, object);
    });
}

std::vector<Contact> contacts() {
    StoreLock lock(false);
    return read_store();
}

CEOID add_contact(const Contact &contact) {
    Contact c = contact;
    // Clears any id in the copy, so a contact read from the store is added as a second one instead
    // of replacing the first. The result is 0 when the store cannot be written.
    c.oid = 0;
    return save(c) ? c.oid : 0;
}

std::string to_vcard(const std::vector<Contact> &list) {
    std::string out;
    for (const Contact &c : list) {
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        put_line(out, "UID:" + std::to_string(c.oid));
        put_line(out,
                 "N:" + escaped(c[Field::LastName]) + ";" + escaped(c[Field::FirstName]) + ";;;");
        std::u16string full = c[Field::FirstName];
        // The space goes in only between two names that are both present: "Jane" and "Doe" give
        // "Jane Doe", and a last name alone stands without a leading space.
        if (!full.empty() && !c[Field::LastName].empty())
            full += u' ';
        put_line(out, "FN:" + escaped(full + c[Field::LastName]));
        if (!c[Field::HomeTelephoneNumber].empty())
            put_line(out, "TEL;TYPE=HOME:" + escaped(c[Field::HomeTelephoneNumber]));
        for (const auto &g : kGroups) {
            // The two semicolons after the colon leave the post office box and extended address
            // empty, so the street is the third component, where from_vcard looks for it.
            std::string line = std::string("ADR;TYPE=") + g.type + ":;;";
            // Stays false when all five fields are empty, and the group then gets no ADR line.
            bool any = false;
            for (int i = 0; i < 5; ++i) {
                const std::u16string &v = c[field_at(g.street, i)];
                any = any || !v.empty();
                line += escaped(v);
                if (i < 4)
                    line += ';';
            }
            if (any)
                put_line(out, line);
        }
        out += "END:VCARD\r\n";
    }
    return out;
}

std::vector<Contact> from_vcard(std::string_view text, int *skipped, std::string *unread) {
    // Unfold: a line that starts with a space or tab continues the one before.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only the one folding character is removed; further spaces belong to the text. "FN:Jo"
        // followed by " hn" becomes "FN:John".
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back().append(line.substr(1));
        else
            lines.emplace_back(line);
        at = end + 1;
    }
    std::vector<Contact> list;
    std::vector<std::string> list_text; // each read card's lines
    int bad = 0;
    bool open = false, good = true, has_oid = false;
    Contact c;
    std::string card; // the lines of the card being read
    // A card that cannot be read is kept as text, so that a rewrite of the store keeps it.
    const auto keep_unread = [&] {
        ++bad;
        if (unread)
            *unread += card;
    };
    for (const std::string &line : lines) {
        // The card's text is gathered as it goes, before the line is judged, so a rejected card
        // can be kept with all its lines, now unfolded.
        if (open)
            card += line + "\r\n";
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            // Marks the card as unreadable but goes on to its END, so that the rest of its lines
            // are kept with it. Blank lines do no harm.
            if (open && !line.empty())
                good = false;
            continue;
        }
        const std::string_view head = std::string_view(line).substr(0, colon);
        const std::string_view value = std::string_view(line).substr(colon + 1);
        const std::size_t semi = head.find(';');
        const std::string name = upper(head.substr(0, semi));
        const std::string_view params =
            semi == std::string_view::npos ? std::string_view() : head.substr(semi + 1);
        if (name == "BEGIN" && upper(value) == "VCARD") {
            if (open) {
                // The new BEGIN line was already added to the unfinished card above; it and its
                // two line-end characters are taken off again, as they belong to the next card.
                card.resize(card.size() - line.size() - 2);
                keep_unread(); // a card without its end
            }
            card = line + "\r\n";
            open = true;
            good = true;
            has_oid = false;
            c = Contact{};
        } else if (!open) {
            continue;
        } else if (name == "END" && upper(value) == "VCARD") {
            if (good) {
                if (!has_oid)
                    c.oid = 0; // given one below
                list.push_back(c);
                list_text.push_back(card);
            } else {
                keep_unread();
            }
            open = false;
        } else if (name == "UID") {
            std::uint64_t v = 0;
            // At most ten characters, so a number made of digits cannot overflow the 64-bit sum.
            // The later test keeps ids from 1 to 0x7FFFFFFF: "2147483648" has ten digits but is
            // one too high. A UID that fails, such as another program's text id, leaves the card
            // readable but without an id.
            has_oid = !value.empty() && value.size() <= 10;
            for (char ch : value) {
                has_oid = has_oid && ch >= '0' && ch <= '9';
                v = v * 10 + static_cast<unsigned>(ch - '0');
            }
            has_oid = has_oid && v > 0 && v <= 0x7FFFFFFF;
            c.oid = has_oid ? static_cast<CEOID>(v) : 0;
        } else if (name == "N") {
            const auto parts = components(value, ';');
            c[Field::LastName] = wide(parts[0]);
            c[Field::FirstName] = parts.size() > 1 ? wide(parts[1]) : u"";
        } else if (name == "TEL") {
            // The first TEL line with text is kept, whatever its TYPE. Splitting at a null
            // character only serves to undo the escapes: commas and semicolons in the number stay.
            if (c[Field::HomeTelephoneNumber].empty())
                c[Field::HomeTelephoneNumber] = wide(components(value, '\0')[0]);
        } else if (name == "ADR") {
            const int g = group_of(params);
            if (g < 0)
                continue;
            const auto parts = components(value, ';');
            // {post office box, extended, street, city, region, postal code, country}
            for (int i = 0; i < 5; ++i)
                c[field_at(kGroups[g].street, i)] =
                    parts.size() > static_cast<std::size_t>(2 + i) ? wide(parts[2 + i]) : u"";
        }
    }
    if (open)
        keep_unread();
    // Object ids are unique: a later card with a held id is kept as text; a card without one
    // (written by another program) gets the next free one.
    std::vector<Contact> unique;
    // Cards with ids are settled first, because the ids given out below must lie above all of
    // them. Cards with ids 5, none, 5 and 2 give 5, 2 and then the card without one as 6; the
    // second 5 is kept as text.
    std::set<CEOID> held;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].oid == 0)
            continue;
        if (held.insert(list[i].oid).second) {
            unique.push_back(std::move(list[i]));
        } else {
            ++bad;
            if (unread)
                *unread += list_text[i];
        }
    }
    // The set is sorted, so its last element is the highest id. Moving a contact out of the list
    // leaves its oid in place, so the loop below takes only the cards that never had one.
    CEOID next = held.empty() ? 1 : *held.rbegin() + 1;
    for (auto &e : list)
        if (e.oid == 0 && next <= 0x7FFFFFFF) {
            e.oid = next++;
            unique.push_back(std::move(e));
        }
    if (skipped)
        *skipped = bad;
    return unique;
}

int live_objects() {
    return g_live;
}

int sessions() {
    return g_sessions;
}

} // namespace pim
