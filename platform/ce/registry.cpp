// The registry, kept in the device folder's `registry` file.
//
// The file is text, one key per bracketed line with its values below it:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Morvex\cfKez]
//   "Devices"=dword:00000001
//   "Menu"="Locate in Morvex Kez"
//   "Data"=hex:01,02,03
//   "List"=hex(7):41,00,00,00,00,00
//   @="the key's default value"
//
// Strings that do not survive as text (no terminator, characters below 0x20, unpaired
// surrogates) are written as hex(1). A line that cannot be read is skipped with a log line; the
// rest of the file still counts.
//
// The process keeps the parsed tree and reads the file again only when it was replaced (every
// writer replaces it through a rename, so a new inode, time or size means new contents). A change
// is made under the device's registry lock on the tree just read from the file and written back
// at once. Volatile keys stay in the tree of this process and are carried over each new reading.

#include "ce/registry.h"

#include "ce/device.h"
#include "ce/kernel.h"
#include "device_internal.h"
#include "kernel_internal.h"
#include "text_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ce::detail {
namespace {

struct RegValue {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegNode {
    std::u16string name;
    bool is_volatile = false;
    std::map<std::u16string, RegNode> keys;    // by folded name
    std::map<std::u16string, RegValue> values; // by folded name; "" is the default value
};

constexpr int kRootCount = 3;
constexpr const char *kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                "HKEY_LOCAL_MACHINE"};

struct Tree {
    RegNode roots[kRootCount];
};

struct Store {
    std::mutex lock;
    Tree tree;
    bool loaded = false;
    fs::path file;
    DWORD unreadable = ERROR_SUCCESS; // the file is there but could not be read
    bool lossy = false;               // the file has lines that a rewrite would drop
    struct stat file_stat {};
    std::string *memory = nullptr; // the file's text kept in memory (registry_keep_in)
    std::string memory_read;       // that text as last read or written
    // An open batch (RegistryBatch): the device's registry lock held from its start to its end,
    // and whether the tree has changes the file does not have yet.
    int batches = 0;
    std::unique_ptr<RunLock> batch_lock;
    bool unsaved = false;
};

Store &store() {
    static auto *s = new Store; // used by threads that may outlive static destruction
    return *s;
}

// An open key: its root and the folded names of its path.
struct RegKeyObj : KObject {
    int root = 0;
    std::vector<std::u16string> path;
};

void log_line(const std::string &text) {
    std::fprintf(stderr, "tessel platform: %s\n", text.c_str());
}

// ---------------------------------------------------------------------------------------------
// Names and paths

bool valid_name(std::u16string_view name) {
    if (name.size() > REG_MAX_NAME)
        return false;
    for (char16_t c : name)
        if (c < 0x20)
            return false;
    return true;
}

// The components of a subkey path; nothing when one is not a valid key name.
std::optional<std::vector<std::u16string>> split_path(LPCWSTR subkey) {
    std::vector<std::u16string> out;
    if (!subkey)
        return out;
    std::u16string_view s(subkey);
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t end = std::min(s.find(u'\\', i), s.size());
        const std::u16string_view part = s.substr(i, end - i);
        if (!part.empty()) {
            if (!valid_name(part))
                return std::nullopt;
            out.emplace_back(part);
        }
        i = end + 1;
    }
    return out;
}

int root_of(HKEY key) {
    const auto v = reinterpret_cast<std::uintptr_t>(key);
    return v >= 0x80000000 && v < 0x80000000 + kRootCount ? static_cast<int>(v - 0x80000000) : -1;
}

// The root and path of a key handle; false for a handle that is not a key.
bool key_of(HKEY key, int &root, std::vector<std::u16string> &path) {
    root = root_of(key);
    if (root >= 0) {
        path.clear();
        return true;
    }
    auto obj = handle_get_as<RegKeyObj>(key);
    if (!obj)
        return false;
    root = obj->root;
    path = obj->path;
    return true;
}

// The key of a call: the handle's root and path, and the components of a subkey path when one is
// given.
struct Target {
    int root = 0;
    std::vector<std::u16string> path;
    std::vector<std::u16string> parts;
};

LONG target_of(HKEY key, LPCWSTR subkey, Target &t) {
    if (!key_of(key, t.root, t.path))
        return ERROR_INVALID_HANDLE;
    auto parts = split_path(subkey);
    if (!parts)
        return ERROR_INVALID_PARAMETER;
    t.parts = std::move(*parts);
    return ERROR_SUCCESS;
}

RegNode *registry_find(Tree &t, int root, const std::vector<std::u16string> &path) {
    RegNode *n = &t.roots[root];
    for (const auto &part : path) {
        auto it = n->keys.find(folded(part));
        if (it == n->keys.end())
            return nullptr;
        n = &it->second;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// The file

void append_quoted(std::string &out, std::u16string_view s) {
    out += '"';
    for (char c : utf8_from_wide(s)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// The string a REG_SZ value holds when it can be written as text.
std::optional<std::u16string> registry_text_of(const std::vector<BYTE> &data) {
    if (data.size() < 2 || data.size() % 2 != 0)
        return std::nullopt;
    std::u16string s(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    if (s.back() != 0)
        return std::nullopt;
    s.pop_back();
    for (char16_t c : s)
        if (c < 0x20)
            return std::nullopt;
    if (!well_formed(s))
        return std::nullopt;
    return s;
}

// The file is written whole at every change: its lines are put together in one string.
void append_value_line(std::string &out, const RegValue &v) {
    if (v.name.empty())
        out += '@';
    else
        append_quoted(out, v.name);
    out += '=';
    if (v.type == REG_SZ) {
        if (auto text = registry_text_of(v.data)) {
            append_quoted(out, *text);
            return;
        }
    }
    char buf[16];
    if (v.type == REG_DWORD && v.data.size() == 4) {
        const DWORD d = v.data[0] | v.data[1] << 8 | v.data[2] << 16 | DWORD(v.data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += buf;
        return;
    }
    if (v.type == REG_BINARY) {
        out += "hex:";
    } else {
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out += buf;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        if (i)
            out += ',';
        out += kDigits[v.data[i] >> 4];
        out += kDigits[v.data[i] & 0xF];
    }
}

void write_node(std::string &out, const RegNode &n, std::string &path, bool is_root) {
    if (!is_root || !n.values.empty()) {
        out += "\n[";
        out += path;
        out += "]\n";
        for (const auto &[k, v] : n.values) {
            append_value_line(out, v);
            out += '\n';
        }
    }
    for (const auto &[k, child] : n.keys)
        if (!child.is_volatile) {
            const std::size_t at = path.size();
            path += '\\';
            path += utf8_from_wide(child.name);
            write_node(out, child, path, false);
            path.resize(at);
        }
}

std::string serialise(const Tree &t) {
    std::string out =
        "; The registry of the device. Each key is a line [ROOT\\path] with its values below:\n"
        "; \"Name\"=\"text\", \"Name\"=dword:0000002a, \"Name\"=hex:01,02 (binary) or\n"
        "; \"Name\"=hex(N):... (type N); @ names a key's default value.\n";
    for (int r = 0; r < kRootCount; ++r) {
        std::string path = kRootNames[r];
        write_node(out, t.roots[r], path, true);
    }
    return out;
}

// Reads a quoted string at s[i] (i on the opening quote), advancing i past the closing one.
std::optional<std::u16string> unquote(std::string_view s, std::size_t &i) {
    std::string raw;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return wide_from_utf8_strict(raw);
        }
        if (c == '\\') {
            if (++i == s.size())
                return std::nullopt;
            c = s[i];
            if (c != '"' && c != '\\')
                return std::nullopt;
        }
        raw += c;
    }
    return std::nullopt;
}

std::optional<DWORD> hex_number(std::string_view s, std::size_t max_digits) {
    if (s.empty() || s.size() > max_digits)
        return std::nullopt;
    DWORD v = 0;
    for (char c : s) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0)
            return std::nullopt;
        v = v * 16 + static_cast<DWORD>(d);
    }
    return v;
}

// Bytes written as two hex digits each, separated by commas.
std::optional<std::vector<BYTE>> hex_bytes(std::string_view s) {
    std::vector<BYTE> out;
    for (std::size_t i = 0; i < s.size(); i += 3) {
        const auto v = hex_number(s.substr(i, 2), 2);
        if (!v || s.substr(i, 2).size() != 2 || (i + 2 < s.size() && s[i + 2] != ',') ||
            i + 3 == s.size())
            return std::nullopt;
        out.push_back(static_cast<BYTE>(*v));
    }
    return out;
}

std::optional<RegValue> parse_value(std::string_view line) {
    RegValue v;
    std::size_t i = 0;
    if (line[0] == '@') {
        i = 1;
    } else {
        auto name = unquote(line, i);
        if (!name || name->empty() || !valid_name(*name))
            return std::nullopt;
        v.name = *name;
    }
    if (i >= line.size() || line[i] != '=')
        return std::nullopt;
    const std::string_view data = line.substr(i + 1);
    if (!data.empty() && data[0] == '"') {
        std::size_t j = 0;
        auto text = unquote(data, j);
        if (!text || j != data.size())
            return std::nullopt;
        v.type = REG_SZ;
        for (char16_t c : *text) {
            v.data.push_back(static_cast<BYTE>(c & 0xFF));
            v.data.push_back(static_cast<BYTE>(c >> 8));
        }
        v.data.push_back(0);
        v.data.push_back(0);
        return v;
    }
    if (data.rfind("dword:", 0) == 0) {
        auto d = hex_number(data.substr(6), 8);
        if (!d)
            return std::nullopt;
        v.type = REG_DWORD;
        v.data = {BYTE(*d), BYTE(*d >> 8), BYTE(*d >> 16), BYTE(*d >> 24)};
        return v;
    }
    std::string_view bytes;
    if (data.rfind("hex:", 0) == 0) {
        v.type = REG_BINARY;
        bytes = data.substr(4);
    } else if (data.rfind("hex(", 0) == 0) {
        const std::size_t close = data.find("):");
        if (close == std::string_view::npos)
            return std::nullopt;
        auto t = hex_number(data.substr(4, close - 4), 8);
        if (!t)
            return std::nullopt;
        v.type = *t;
        bytes = data.substr(close + 2);
    } else {
        return std::nullopt;
    }
    auto b = hex_bytes(bytes);
    if (!b)
        return std::nullopt;
    v.data = std::move(*b);
    return v;
}

// The key of a bracketed line, created in the tree; null when the line names no valid key.
RegNode *parse_key(Tree &t, std::string_view inner) {
    std::vector<std::u16string> parts;
    std::size_t i = 0;
    while (i <= inner.size()) {
        const std::size_t end = std::min(inner.find('\\', i), inner.size());
        auto part = wide_from_utf8_strict(inner.substr(i, end - i));
        if (!part || part->empty() || !valid_name(*part))
            return nullptr;
        parts.push_back(std::move(*part));
        i = end + 1;
    }
    int root = -1;
    for (int r = 0; r < kRootCount; ++r)
        if (equal_nocase(parts[0], wide_from_utf8(kRootNames[r])))
            root = r;
    if (root < 0)
        return nullptr;
    RegNode *n = &t.roots[root];
    for (std::size_t k = 1; k < parts.size(); ++k) {
        RegNode &child = n->keys[folded(parts[k])];
        if (child.name.empty())
            child.name = parts[k];
        n = &child;
    }
    return n;
}

Tree parse(std::istream &in, const fs::path &file, bool &lossy) {
    Tree t;
    RegNode *current = nullptr;
    bool in_bad_key = false;
    std::string line;
    int number = 0;
    auto bad = [&](const char *why) {
        lossy = true;
        log_line(file.string() + ": line " + std::to_string(number) + " skipped (" + why + ")");
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            current = line.back() == ']'
                          ? parse_key(t, std::string_view(line).substr(1, line.size() - 2))
                          : nullptr;
            in_bad_key = !current;
            if (!current)
                bad("not a key of the registry");
            continue;
        }
        if (line[0] != '"' && line[0] != '@') {
            bad("neither a key nor a value");
            continue;
        }
        if (in_bad_key) {
            lossy = true;
            continue; // a value of the key skipped above
        }
        if (!current) {
            bad("a value outside any key");
            continue;
        }
        auto v = parse_value(line);
        if (!v) {
            bad("not a value");
            continue;
        }
        current->values[folded(v->name)] = std::move(*v);
    }
    return t;
}

// Carries the volatile keys of `from` over into `to`. A key that holds volatile keys and is not
// in `to` comes along as a volatile key itself.
void graft_volatile(const RegNode &from, RegNode &to) {
    for (const auto &[k, child] : from.keys) {
        if (child.is_volatile) {
            to.keys[k] = child;
            continue;
        }
        auto it = to.keys.find(k);
        if (it != to.keys.end()) {
            graft_volatile(child, it->second);
            continue;
        }
        RegNode holder;
        holder.name = child.name;
        holder.is_volatile = true;
        graft_volatile(child, holder);
        if (!holder.keys.empty())
            to.keys.emplace(k, std::move(holder));
    }
}

bool same_state(const struct stat &a, const struct stat &b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Takes a tree just read as the store's, with the volatile keys of the one it replaces.
void adopt(Store &S, Tree t, bool lossy) {
    for (int r = 0; r < kRootCount; ++r)
        graft_volatile(S.tree.roots[r], t.roots[r]);
    S.tree = std::move(t);
    S.lossy = lossy;
}

// Brings the tree up to date with the text kept in memory. Store lock held.
void load_memory(Store &S) {
    if (S.loaded && *S.memory == S.memory_read)
        return;
    bool lossy = false;
    std::istringstream in(*S.memory);
    Tree t = parse(in, S.file, lossy);
    adopt(S, std::move(t), lossy);
    S.unreadable = ERROR_SUCCESS;
    S.loaded = true;
    S.memory_read = *S.memory;
}

// Brings the tree up to date with the file. Store lock held.
void load(Store &S) {
    if (S.memory) {
        load_memory(S);
        return;
    }
    // Checked at every registry call: the path stays a string until the file is read.
    const std::string name = joined(root_native(), "registry");
    struct stat st {
    }, none{};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (S.loaded && name == S.file.native() && exists && same_state(st, S.file_stat))
        return;
    if (S.loaded && name == S.file.native() && !exists && errno == ENOENT &&
        S.file_stat.st_ino == 0)
        return;
    const fs::path file = name;
    Tree t;
    bool lossy = false;
    const DeviceFile read = read_device_file(file);
    if (read.error == ERROR_SUCCESS && read.exists) {
        std::istringstream in(read.text);
        t = parse(in, file, lossy);
    }
    adopt(S, std::move(t), lossy);
    S.file = file;
    S.unreadable = read.error;
    // A file that could not be read is tried again at the next use.
    S.loaded = read.error == ERROR_SUCCESS;
    S.file_stat = exists ? st : none;
}

// Writes the tree's lasting keys to the file. Store lock and registry lock held.
LONG save(Store &S) {
    if (S.memory) {
        // Nothing to keep aside: the text read stays with whoever gave it.
        S.lossy = false;
        *S.memory = serialise(S.tree);
        S.memory_read = *S.memory;
        return ERROR_SUCCESS;
    }
    if (S.lossy) {
        // Kept for a look before the lines that could not be read are dropped.
        const fs::path kept = S.file.string() + ".bad";
        if (const DWORD error = keep_aside(S.file, kept); error != ERROR_SUCCESS) {
            log_line(S.file.string() + " could not be kept as " + kept.string() +
                     "; the change is not made");
            return static_cast<LONG>(error);
        }
        log_line(S.file.string() + " has lines that cannot be read; kept as " + kept.string());
        S.lossy = false;
    }
    if (const DWORD error = replace_file(S.file, serialise(S.tree)); error != ERROR_SUCCESS)
        return static_cast<LONG>(error);
    struct stat st {};
    if (::stat(S.file.c_str(), &st) == 0)
        S.file_stat = st;
    return ERROR_SUCCESS;
}

// Runs a read of the tree.
template <class F> LONG reading(F f) {
    Store &S = store();
    std::lock_guard lk(S.lock);
    load(S);
    return f(S.tree);
}

// Runs a change of the tree; f sets `lasting` when it changed something that the file keeps.
template <class F> LONG changing(F f) {
    Store &S = store();
    std::lock_guard lk(S.lock);
    std::optional<RunLock> guard;   // no other process shares a registry kept in memory
    if (!S.memory && !S.batch_lock) // an open batch holds the lock already
        guard.emplace("registry.lock");
    load(S);
    if (S.unreadable != ERROR_SUCCESS) {
        // Rewriting what could not be read would drop every key of every program.
        log_line(S.file.string() + " cannot be read; the change is not made");
        return static_cast<LONG>(S.unreadable);
    }
    bool lasting = false;
    const LONG r = f(S.tree, lasting);
    if (r == ERROR_SUCCESS && lasting) {
        if (S.batch_lock) {
            S.unsaved = true; // written when the batch ends
            return ERROR_SUCCESS;
        }
        return save(S);
    }
    return r;
}

// Runs f on the node of a key handle (ERROR_KEY_DELETED when the key is gone): a read, or a change
// in which f sets `lasting` when the file keeps what it changed.
template <class F> LONG reading_key(HKEY key, F f) {
    Target k;
    if (const LONG r = target_of(key, nullptr, k); r != ERROR_SUCCESS)
        return r;
    return reading([&](Tree &t) -> LONG {
        RegNode *n = registry_find(t, k.root, k.path);
        return n ? f(*n) : LONG(ERROR_KEY_DELETED);
    });
}

template <class F> LONG changing_key(HKEY key, F f) {
    Target k;
    if (const LONG r = target_of(key, nullptr, k); r != ERROR_SUCCESS)
        return r;
    return changing([&](Tree &t, bool &lasting) -> LONG {
        RegNode *n = registry_find(t, k.root, k.path);
        return n ? f(*n, lasting) : LONG(ERROR_KEY_DELETED);
    });
}

bool has_lasting(const RegNode &n) {
    if (!n.is_volatile)
        return true;
    for (const auto &[k, child] : n.keys)
        if (has_lasting(child))
            return true;
    return false;
}

LONG registry_copy_name(std::u16string_view name, LPWSTR out, LPDWORD size) {
    if (!size)
        return ERROR_INVALID_PARAMETER;
    if (!out || *size <= name.size()) {
        *size = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG copy_data(const RegValue &v, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (type)
        *type = v.type;
    if (!size)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const auto n = static_cast<DWORD>(v.data.size());
    if (data && *size < n) {
        *size = n;
        return ERROR_MORE_DATA;
    }
    if (data && n)
        std::memcpy(data, v.data.data(), n);
    *size = n;
    return ERROR_SUCCESS;
}

HKEY new_handle(int root, std::vector<std::u16string> path) {
    auto obj = std::make_shared<RegKeyObj>();
    obj->root = root;
    obj->path = std::move(path);
    return handle_insert(std::move(obj));
}

} // namespace
} // namespace ce::detail

namespace ce {

void registry_keep_in(std::string *text) {
    detail::Store &S = detail::store();
    std::lock_guard lk(S.lock);
    S.memory = text;
    S.loaded = false; // read again from what now holds it
    if (text)
        S.file = detail::joined(detail::root_native(), "registry") + " (in memory)";
}

RegistryBatch::RegistryBatch() {
    detail::Store &S = detail::store();
    std::lock_guard lk(S.lock); // first, as every change takes them
    if (S.batches++ == 0 && !S.memory)
        S.batch_lock = std::make_unique<detail::RunLock>("registry.lock");
}

RegistryBatch::~RegistryBatch() {
    detail::Store &S = detail::store();
    std::lock_guard lk(S.lock);
    if (--S.batches > 0 || !S.batch_lock)
        return;
    if (S.unsaved) {
        S.unsaved = false;
        if (const LONG error = detail::save(S); error != ERROR_SUCCESS) {
            // The callers were told of success: the file keeps what it had, and so does the tree
            // from the next call on, so that nothing reads what was never stored.
            detail::log_line(S.file.string() + " could not be written (error " +
                             std::to_string(error) + "); the changes since " +
                             "the batch began are not kept");
            S.loaded = false;
        }
    }
    S.batch_lock.reset();
}

} // namespace ce

using namespace ce::detail;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD, REGSAM, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Target k;
    if (const LONG r = target_of(key, subkey, k); r != ERROR_SUCCESS)
        return r;
    return reading([&](Tree &t) -> LONG {
        RegNode *n = registry_find(t, k.root, k.path);
        if (!n)
            return ERROR_KEY_DELETED;
        for (const auto &p : k.parts) {
            auto it = n->keys.find(folded(p));
            if (it == n->keys.end())
                return ERROR_FILE_NOT_FOUND;
            n = &it->second;
            k.path.push_back(folded(p));
        }
        *result = new_handle(k.root, std::move(k.path));
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD, LPWSTR, DWORD options, REGSAM,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Target k;
    if (const LONG r = target_of(key, subkey, k); r != ERROR_SUCCESS)
        return r;
    const bool is_volatile = (options & REG_OPTION_VOLATILE) != 0;
    return changing([&](Tree &t, bool &lasting) -> LONG {
        RegNode *n = registry_find(t, k.root, k.path);
        if (!n)
            return ERROR_KEY_DELETED;
        bool created = false;
        for (const auto &p : k.parts) {
            const std::u16string f = folded(p);
            auto it = n->keys.find(f);
            if (it == n->keys.end()) {
                RegNode child;
                child.name = p;
                child.is_volatile = is_volatile;
                it = n->keys.emplace(f, std::move(child)).first;
                created = true;
                lasting = lasting || !is_volatile;
            } else if (!is_volatile && it->second.is_volatile) {
                // A lasting key below a volatile one: the volatile keys above it are kept too.
                it->second.is_volatile = false;
                lasting = true;
            }
            n = &it->second;
            k.path.push_back(f);
        }
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = new_handle(k.root, std::move(k.path));
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key) {
    if (root_of(key) >= 0)
        return ERROR_SUCCESS;
    if (!handle_get_as<RegKeyObj>(key) || !handle_remove(key))
        return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey) {
    Target k;
    if (const LONG r = target_of(key, subkey, k); r != ERROR_SUCCESS)
        return r;
    if (k.parts.empty())
        return ERROR_INVALID_PARAMETER;
    return changing([&](Tree &t, bool &lasting) -> LONG {
        RegNode *parent = registry_find(t, k.root, k.path);
        if (!parent)
            return ERROR_KEY_DELETED;
        for (std::size_t i = 0; i + 1 < k.parts.size(); ++i) {
            auto it = parent->keys.find(folded(k.parts[i]));
            if (it == parent->keys.end())
                return ERROR_FILE_NOT_FOUND;
            parent = &it->second;
        }
        auto it = parent->keys.find(folded(k.parts.back()));
        if (it == parent->keys.end())
            return ERROR_FILE_NOT_FOUND;
        lasting = has_lasting(it->second);
        parent->keys.erase(it);
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    const std::u16string f = folded(name ? std::u16string_view(name) : std::u16string_view());
    return reading_key(key, [&](RegNode &n) -> LONG {
        auto it = n.values.find(f);
        if (it == n.values.end())
            return ERROR_FILE_NOT_FOUND;
        return copy_data(it->second, type, data, size);
    });
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE *data, DWORD size) {
    const std::u16string_view n = name ? std::u16string_view(name) : std::u16string_view();
    if (!valid_name(n) || (!data && size))
        return ERROR_INVALID_PARAMETER;
    RegValue v;
    v.name = n;
    v.type = type;
    if (size)
        v.data.assign(data, data + size);
    return changing_key(key, [&](RegNode &node, bool &lasting) -> LONG {
        std::u16string f = folded(n);
        // A value set to what it holds leaves the file as it is: no rewrite of every key.
        if (auto it = node.values.find(f); it != node.values.end() && it->second.name == v.name &&
                                           it->second.type == v.type && it->second.data == v.data)
            return ERROR_SUCCESS;
        node.values[std::move(f)] = std::move(v);
        lasting = !node.is_volatile;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
    const std::u16string f = folded(name ? std::u16string_view(name) : std::u16string_view());
    return changing_key(key, [&](RegNode &node, bool &lasting) -> LONG {
        if (node.values.erase(f) == 0)
            return ERROR_FILE_NOT_FOUND;
        lasting = !node.is_volatile;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD, LPWSTR,
                   LPDWORD class_size, FILETIME *last_write) {
    return reading_key(key, [&](RegNode &n) -> LONG {
        if (index >= n.keys.size())
            return ERROR_NO_MORE_ITEMS;
        auto it = std::next(n.keys.begin(), index);
        if (class_size)
            *class_size = 0;
        if (last_write)
            *last_write = FILETIME{0, 0};
        return registry_copy_name(it->second.name, name, name_size);
    });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD data_size) {
    return reading_key(key, [&](RegNode &n) -> LONG {
        if (index >= n.values.size())
            return ERROR_NO_MORE_ITEMS;
        const RegValue &v = std::next(n.values.begin(), index)->second;
        if (const LONG r = registry_copy_name(v.name, name, name_size); r != ERROR_SUCCESS)
            return r;
        return copy_data(v, type, data, data_size);
    });
}
