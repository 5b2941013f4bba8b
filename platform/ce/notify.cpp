// Run-at-event registrations, kept in the device folder's `notifications` file:
//
//   # event <tab> application <tab> arguments
//   11	/opt/tessel/bin/tessel	AppRunAfterWakeup
//
// Text is UTF-8; a backslash, tab, line feed or carriage return inside a field is written as \\,
// \t, \n or \r. A change is made under the device's notification lock on what the file holds and
// written back through a temporary file and a rename. A line that cannot be read is damage: it is
// logged and passed over, the other programs' registrations stay in use, and the next change keeps
// the file as `notifications.bad` before writing the readable registrations into a new one. A file
// that is there but cannot be read at all (no permission, a folder in its place) is never
// rewritten: changes fail until it can be read.

#include "ce/notify.h"

#include "ce/device.h"
#include "ce/kernel.h"
#include "ce/process.h"
#include "device_internal.h"
#include "host/log.h"
#include "notify_internal.h"
#include "text_internal.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace ce::detail;

constexpr const char *kFile = "notifications";
constexpr const char *kLock = "notifications.lock";

struct Registration {
    DWORD event = 0;
    std::u16string application;
    std::u16string arguments;
};

bool event_offered(DWORD event) {
    return event == NOTIFICATION_EVENT_TIME_CHANGE || event == NOTIFICATION_EVENT_WAKEUP ||
           event == NOTIFICATION_EVENT_TZ_CHANGE;
}

std::string escaped(std::u16string_view text) {
    std::string out;
    for (char c : utf8_from_wide(text)) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One field of a line, escapes undone; nothing for a bad escape or text that is not UTF-8.
std::optional<std::u16string> unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return wide_from_utf8_strict(out);
}

std::optional<Registration> parse_line(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() != 3)
        return std::nullopt;
    Registration r;
    const auto [end, ec] =
        std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), r.event);
    if (ec != std::errc() || end != fields[0].data() + fields[0].size() || !event_offered(r.event))
        return std::nullopt;
    auto app = unescaped(fields[1]);
    auto args = unescaped(fields[2]);
    if (!app || app->empty() || !args)
        return std::nullopt;
    r.application = std::move(*app);
    r.arguments = std::move(*args);
    return r;
}

struct Loaded {
    std::vector<Registration> list;
    bool damaged = false;
    DWORD unreadable = ERROR_SUCCESS;
};

Loaded load(const fs::path &file) {
    Loaded out;
    const DeviceFile read = read_device_file(file);
    if (read.error != ERROR_SUCCESS) {
        host::log("notifications: " + file.string() + " cannot be read");
        out.unreadable = read.error;
        return out;
    }
    std::istringstream in(read.text); // no file: no registrations
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        auto r = parse_line(line);
        if (!r) {
            host::log("notifications: " + file.string() + " is damaged at line " +
                      std::to_string(number) + "; that line is passed over");
            out.damaged = true;
            continue;
        }
        out.list.push_back(std::move(*r));
    }
    return out;
}

bool save(const fs::path &file, const Loaded &current, const std::vector<Registration> &list) {
    if (current.damaged) {
        // Kept for a look; the new list replaces it.
        if (const DWORD error = keep_aside(file, file.string() + ".bad"); error != ERROR_SUCCESS) {
            host::log("notifications: " + file.string() +
                      " could not be kept aside; the change is not made");
            SetLastError(error);
            return false;
        }
    }
    std::ostringstream out;
    out << "# Run-at-event registrations: event, application and arguments, tab-separated.\n";
    for (const Registration &r : list)
        out << r.event << '\t' << escaped(r.application) << '\t' << escaped(r.arguments) << '\n';
    if (const DWORD error = replace_file(file, out.str()); error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    return true;
}

// Changes the list under the device's lock; change answers whether it changed anything.
template <class F> bool changing(F change) {
    const fs::path file = ce::device::root() / kFile;
    RunLock guard(kLock);
    const Loaded current = load(file);
    if (current.unreadable != ERROR_SUCCESS) {
        host::log("notifications: the change is not made");
        SetLastError(current.unreadable);
        return false;
    }
    std::vector<Registration> list = current.list;
    if (!change(list))
        return true;
    return save(file, current, list);
}

std::vector<Registration> registrations() {
    const fs::path file = ce::device::root() / kFile;
    RunLock guard(kLock);
    return load(file).list;
}

HANDLE notify_fail_handle(DWORD error) {
    SetLastError(error);
    return nullptr;
}

} // namespace

HANDLE CeSetUserNotificationEx(HANDLE notification, CE_NOTIFICATION_TRIGGER *trigger,
                               CE_USER_NOTIFICATION *user_notification) {
    if (!trigger || trigger->dwSize != sizeof(CE_NOTIFICATION_TRIGGER) ||
        !trigger->lpszApplication || !*trigger->lpszApplication)
        return notify_fail_handle(ERROR_INVALID_PARAMETER);
    if (notification || user_notification || trigger->dwType != CNT_EVENT ||
        !event_offered(trigger->dwEvent))
        return notify_fail_handle(ERROR_NOT_SUPPORTED);
    Registration r;
    r.event = trigger->dwEvent;
    r.application = trigger->lpszApplication;
    r.arguments = trigger->lpszArguments ? trigger->lpszArguments : u"";
    const bool ok = changing([&](std::vector<Registration> &list) {
        list.push_back(r);
        return true;
    });
    if (!ok)
        return nullptr;
    static std::atomic<std::uintptr_t> next{1};
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(next.fetch_add(1));
}

BOOL CeRunAppAtEvent(const WCHAR *application, LONG event) {
    if (!application || !*application) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (event != static_cast<LONG>(NOTIFICATION_EVENT_NONE)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const std::u16string_view app = application;
    const bool ok = changing([&](std::vector<Registration> &list) {
        const auto before = list.size();
        std::erase_if(list,
                      [&](const Registration &r) { return equal_nocase(r.application, app); });
        return list.size() != before;
    });
    if (!ok)
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void ce::detail::notify_event(DWORD event) {
    const DWORD error = GetLastError(); // the caller's result stays what it set
    for (const Registration &r : registrations()) {
        if (r.event != event)
            continue;
        std::u16string command_line = r.arguments;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(r.application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, nullptr, &info)) {
            host::log("notifications: event " + std::to_string(event) + " could not start " +
                      utf8_from_wide(r.application) + " (error " + std::to_string(GetLastError()) +
                      ")");
            continue;
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    SetLastError(error);
}
