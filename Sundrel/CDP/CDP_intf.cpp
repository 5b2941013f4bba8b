// The request link's client side and the bridges' texts.

#include "Sundrel/CDP/CDP_intf.h"

#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/locale.h"
#include "ce/memory.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "host/log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const WCHAR *kKey = u"SOFTWARE\\Morvex\\cfKez";
constexpr std::u16string_view kTitle = u"MORVEX KEZ";
constexpr unsigned kTitleMax = 100;
// After starting the program, a request sleeps 5000 ms and then searches up to 10 times with 500
// ms between searches: 5000 + 9 x 500 = 9500 ms of sleep at worst.
constexpr DWORD kStartWaitMs = 5000;
constexpr DWORD kSearchWaitMs = 500;
constexpr int kSearches = 10;

// Stays below `LINK_LANGUAGES`, because `link_set_table_language` is its only writer; `link_txt`
// relies on that when it indexes the table.
std::atomic<unsigned> g_table_language{0};

// A diagnostic line of the link.
[[gnu::format(printf, 1, 2)]] void link_note(const char *format, ...) {
    char line[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    host::log(line);
}
// Set while an assertion is being reported.
std::atomic<bool> g_asserting{false};

// Covers ASCII and Latin-1 letters, such as 0xE7 -> 0xC7. 0xF7 is the division sign and has no
// capital; 0xFF is left alone because its capital lies outside Latin-1.
char16_t upper(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<char16_t>(c - 0x20);
    return c;
}

std::u16string upper(std::u16string_view s) {
    std::u16string u(s);
    for (char16_t &c : u)
        c = upper(c);
    return u;
}

// The program's window as last found. Looking for it goes through every top-level window of
// every process, several calls to each; a window that still exists is the same program's for the
// whole session (a window handle names its process), so only one check is paid per request.
std::atomic<HWND> g_app_window{nullptr};

HWND find_app_window() {
    HWND found = nullptr;
    EnumWindows(link_find_app_wnd, reinterpret_cast<LPARAM>(&found));
    // A failed search stores null, so the next request searches again.
    g_app_window.store(found);
    return found;
}

// A registry string of at most `max_bytes`, or the fallback when missing or empty.
std::u16string reg_string(HKEY key, const WCHAR *name, DWORD max_bytes, const WCHAR *fallback) {
    // The extra zero character ends the string even if the stored data has no terminator.
    std::u16string value(max_bytes / 2 + 1, u'\0');
    DWORD type = 0, size = max_bytes;
    if (key &&
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value.data()),
                         &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // `size` is in bytes and may count the terminator: "abc" comes back as 8 bytes, so 4
        // characters, and the next line cuts it to 3.
        value.resize(std::min<std::size_t>(size / 2, max_bytes / 2));
        value.resize(std::u16string_view(value.c_str()).size());
        if (!value.empty())
            return value;
    }
    return fallback;
}

void message_box(const std::u16string &text) {
    MessageBoxW(nullptr, text.c_str(), u"KezMSG", MB_OK);
}

// Reads the reply of `code` from the mapping into what the caller asked for.
DWORD read_reply(std::uint32_t code, const link_reply &reply) {
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, LINK_REPLY_MAPPING);
    if (!mapping) {
        link_note("request link: no reply mapping for request %u", code);
        return LINK_NO_REPLY;
    }
    // Creating a mapping that exists opens it, and only this error code tells the two cases apart.
    // A mapping that was not there before cannot hold a reply.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        return LINK_NO_REPLY;
    }
    const auto *view =
        static_cast<const std::uint8_t *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (!view) {
        // Taken before `CloseHandle`, which may change the last error.
        const DWORD error = GetLastError();
        CloseHandle(mapping);
        return error == ERROR_INVALID_HANDLE ? LINK_BAD_MAPPING : LINK_NO_REPLY;
    }
    MEMORY_BASIC_INFORMATION info{};
    // The size of the mapped region limits what the reply's header may claim. If the query fails,
    // 0 makes `link_take_reply` refuse the reply.
    const std::size_t held =
        VirtualQuery(view, &info, sizeof info) == sizeof info ? info.RegionSize : 0;
    const DWORD result = link_take_reply(view, held, code, reply);
    if (result != LINK_OK)
        link_note("request link: the reply mapping holds no reply of request %u (%lu)", code,
                  static_cast<unsigned long>(result));
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return result;
}

} // namespace

// The reply starts with the request code and the data length, 4 bytes each; the data begins at
// `LINK_REPLY_HDR`. A different code means the mapping holds the answer to another request.
DWORD link_take_reply(const std::uint8_t *view, std::size_t held, std::uint32_t code,
                      const link_reply &reply) {
    if (!view || held < LINK_REPLY_HDR)
        return LINK_NO_REPLY;
    std::uint32_t got_code = 0, length = 0;
    std::memcpy(&got_code, view, 4);
    std::memcpy(&length, view + 4, 4);
    if (got_code != code)
        return LINK_OTHER_REPLY;
    // The subtraction cannot wrap, since `held` was checked against the header size above.
    if (length > held - LINK_REPLY_HDR)
        return LINK_NO_REPLY; // the header claims more than the mapping holds
    const std::uint8_t *data = view + LINK_REPLY_HDR;
    // The block belongs to the caller, who frees it with `LocalFree`. An empty reply allocates
    // nothing and leaves `*reply.alloc` as it was.
    if (reply.alloc && length > 0) {
        auto *block = static_cast<std::uint8_t *>(LocalAlloc(LMEM_FIXED, length));
        if (!block)
            return ERROR_NOT_ENOUGH_MEMORY;
        std::memcpy(block, data, length);
        *reply.alloc = block;
    }
    // Copies what fits, while `*reply.length` gets the full length: with a 16-byte buffer and a
    // 40-byte reply, 16 bytes are copied and 40 is reported, which shows the cut.
    if (reply.buffer && reply.size)
        std::memcpy(reply.buffer, data, std::min(length, *reply.size));
    if (reply.length)
        *reply.length = length;
    return LINK_OK;
}

// Callback of `EnumWindows`: TRUE goes on to the next window, FALSE stops with the match stored
// through `lparam`. An owned window, such as a dialog, is judged by its owner, and the owner is
// what gets stored.
BOOL link_find_app_wnd(HWND hwnd, LPARAM lparam) {
    HWND owner = GetWindow(hwnd, GW_OWNER);
    HWND top = owner ? owner : hwnd;
    if (!IsWindowVisible(top))
        return TRUE;
    WCHAR title[kTitleMax + 1] = {};
    GetWindowTextW(top, title, kTitleMax + 1);
    // The title is raised to capitals first, so `kTitle` must be all capitals to match.
    if (upper(title).find(kTitle) == std::u16string::npos)
        return TRUE;
    *reinterpret_cast<HWND *>(lparam) = top;
    return FALSE;
}

bool link_start_app() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, 0, &key) != ERROR_SUCCESS)
        key = nullptr;
    const std::u16string exe = reg_string(key, u"Executable", 128, u"MorvexKez.exe");
    std::u16string path = reg_string(key, u"INSTALLDIR", 256, u"\\Morvex");
    if (key)
        RegCloseKey(key);
    // `back()` needs a non-empty string; `reg_string` gives one as long as its fallback is not
    // empty.
    if (path.back() != u'\\')
        path += u'\\';
    path += exe;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        nullptr, &pi)) {
        char text[80];
        std::snprintf(text, sizeof text, "Couldn't find the Morvex Kez application: %lu",
                      static_cast<unsigned long>(GetLastError()));
        message_box(link_txt_wide(text));
        return false;
    }
    // Closing the handles does not end the process; `link_send_cmd` finds it later by its window.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return true;
}

// Sends one request as WM_COPYDATA and, if the caller wants an answer, reads it from the reply
// mapping afterwards. With `start` false a missing window fails at once instead of launching the
// program.
DWORD link_send_cmd(std::uint32_t code, const void *request, std::uint32_t request_size, bool start,
                    const link_reply &reply) {
    // Cleared first, so that each failure below leaves a null block and a zero length.
    if (reply.alloc)
        *reply.alloc = nullptr;
    if (reply.length)
        *reply.length = 0;
    // The window of an earlier request is used as it is: asking whether it still exists would
    // cost a round trip to the program of its own. A send to a window that is gone fails without
    // reaching anything, and the request is sent again to the window found anew.
    HWND hwnd = g_app_window.load();
    const bool kept = hwnd != nullptr;
    if (!hwnd)
        hwnd = find_app_window();
    if (!hwnd) {
        if (!start)
            return LINK_NO_WINDOW;
        link_start_app();
        Sleep(kStartWaitMs);
        for (int i = 0; i < kSearches && !hwnd; ++i) {
            hwnd = find_app_window();
            if (!hwnd && i + 1 < kSearches)
                Sleep(kSearchWaitMs);
        }
        if (!hwnd) {
            link_note("request link: the program's window did not come up");
            return LINK_NO_WINDOW;
        }
    }
    if (!kept && !IsWindow(hwnd)) {
        message_box(u"Couldn't get CWnd from HWND");
        return LINK_NO_WND_OBJ;
    }
    // `SendMessageW` returns only after the window has handled the message, so `request` need only
    // live as long as this call.
    COPYDATASTRUCT cds{code, request_size, const_cast<void *>(request)};
    if (request_size == 0)
        cds.lpData = nullptr;
    // A window that refuses the request also returns 0. Without this reset, an old error code
    // could pass for an invalid handle and cause a resend.
    SetLastError(ERROR_SUCCESS);
    if (SendMessageW(hwnd, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd),
                     reinterpret_cast<LPARAM>(&cds)) == 0) {
        const DWORD error = GetLastError();
        // Forgets the window only if it is still the stored one, so a newer one found by another
        // thread stays.
        g_app_window.compare_exchange_strong(hwnd, nullptr);
        // Only a window kept from an earlier request is retried; a failure on one just found ends
        // the call.
        if (kept && error == ERROR_INVALID_WINDOW_HANDLE)
            return link_send_cmd(code, request, request_size, start, reply); // found anew
        link_note("request link: request %u was not handled", code);
        return LINK_NO_WINDOW;
    }
    // `reply.alloc` alone does not cause a read: the caller must also give `size` or `length`.
    if (!reply.size && !reply.length)
        return LINK_OK;
    return read_reply(code, reply);
}

// Sends a 4-byte flag, 1 to release and 0 to hold. It does not start the program.
DWORD link_hold(bool release, std::uint32_t which) {
    const std::uint32_t flag = release ? 1 : 0;
    std::uint8_t request[4];
    std::memcpy(request, &flag, 4);
    return link_send_cmd(which == 0 ? LINK_CMD_DEVICE_HOLD : LINK_CMD_MAPS_HOLD, request, 4, false);
}

// ---- Language and texts ---------------------------------------------------------------------

unsigned link_sys_language() {
    WCHAR name[80] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE, name, 80) <= 0)
        return 0;
    // "Deutsch (Deutschland)": the language's name is what comes before " (".
    std::u16string_view n(name);
    if (const auto cut = n.find(u" ("); cut != std::u16string_view::npos)
        n = n.substr(0, cut);
    // Text 0 of each language is compared with the system's name for it, ignoring case; with no
    // match, language 0 is used.
    const std::u16string wanted = upper(n);
    for (unsigned i = 0; i < LINK_LANGUAGES; ++i)
        if (upper(link_txt_wide(link_texts.text[i][0])) == wanted)
            return i;
    return 0;
}

unsigned link_select_language() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, type = 0, size = sizeof value;
    const LONG got =
        RegQueryValueExW(key, u"Language", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    unsigned index = 0;
    // Only a missing value is written back. One with the wrong type, size or range is passed over
    // in favour of the system language and stays in the registry.
    if (got == ERROR_FILE_NOT_FOUND) {
        index = link_sys_language();
        const DWORD stored = index;
        RegSetValueExW(key, u"Language", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&stored),
                       sizeof stored);
    } else if (got != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) {
        index = link_sys_language();
    } else {
        index = value;
    }
    RegCloseKey(key);
    if (index >= LINK_LANGUAGES)
        index = link_sys_language();
    return index;
}

std::u16string link_txt_wide(const char *text) {
    if (!text)
        return {};
    // With -1 the count includes the terminator: "Ja" gives 3, and the string is later cut to 2. A
    // failed conversion gives 0 and an empty text 1, so both return empty here.
    const int n = MultiByteToWideChar(1252, 0, text, -1, nullptr, 0);
    if (n <= 1)
        return {};
    std::u16string w(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(1252, 0, text, -1, w.data(), n);
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

unsigned link_table_language() {
    return g_table_language.load();
}

void link_set_table_language(unsigned language) {
    g_table_language = language < LINK_LANGUAGES ? language : 0;
}

std::u16string link_txt(unsigned id) {
    // The registry is read for every text, so a changed language takes effect with the next one.
    const unsigned language = link_select_language();
    if (g_table_language.load() != language)
        link_set_table_language(language);
    if (id >= LINK_TEXTS)
        return {};
    return link_txt_wide(link_texts.text[g_table_language.load()][id]);
}

void link_assert_fail(const char *file, int line, bool show) {
    // The message box handles messages while it is open, so another assertion can fail meanwhile;
    // that one is dropped, whichever thread it comes from.
    if (g_asserting.exchange(true))
        return;
    char text[300];
    // The error code is put into the text first, before logging or the beep can change it.
    std::snprintf(text, sizeof text, "Assert failed at %s : %d with error %lu", file ? file : "",
                  line, static_cast<unsigned long>(GetLastError()));
    host::log(text);
    MessageBeep(MB_ICONEXCLAMATION);
    if (show)
        MessageBoxW(nullptr, link_txt_wide(text).c_str(), u"Assertion Failed", MB_OK);
    g_asserting = false;
}
