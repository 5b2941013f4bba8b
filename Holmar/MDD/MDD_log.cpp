// The driver log "\Morvex\DRVLOG.TXT": one header line with the date and time, then the message.

#include "MDD/mdd.h"
#include "MDD/mdd_logfile.h"

#include "ce/files.h"
#include "ce/time.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_log_lock;

// Formats a wide format with the argument kinds this driver's messages use (%d, %u, %x, %s with
// a wide text, %%), cut to 1023 characters.
std::u16string format_wide(const WCHAR *format, va_list args) {
    std::u16string out;
    for (const WCHAR *p = format; p && *p && out.size() < 1023; ++p) {
        if (*p != u'%' || !p[1]) {
            out += *p;
            continue;
        }
        ++p;
        char buf[32];
        switch (*p) {
        case u'd':
            std::snprintf(buf, sizeof buf, "%d", va_arg(args, int));
            break;
        case u'u':
            std::snprintf(buf, sizeof buf, "%u", va_arg(args, unsigned));
            break;
        case u'x':
            std::snprintf(buf, sizeof buf, "%x", va_arg(args, unsigned));
            break;
        case u's': {
            const WCHAR *s = va_arg(args, const WCHAR *);
            for (; s && *s && out.size() < 1023; ++s)
                out += *s;
            continue;
        }
        default:
            out += *p;
            continue;
        }
        for (const char *c = buf; *c; ++c)
            out += static_cast<WCHAR>(*c);
    }
    if (out.size() > 1023)
        out.resize(1023);
    return out;
}

void append(const std::u16string &text) {
    SYSTEMTIME t{};
    GetSystemTime(&t);
    char head[64];
    std::snprintf(head, sizeof head, "[%d/%d %02d:%02d:%02d]\r\n", t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    std::string bytes = head;
    // The log is 8-bit text: characters outside Latin-1 become '?'.
    for (char16_t c : text)
        bytes += c < 0x100 ? static_cast<char>(c) : '?';
    std::lock_guard lk(g_log_lock);
    mdd_logfile::append(u"\\Morvex\\DRVLOG.TXT", bytes);
}

} // namespace

void drv_log(const WCHAR *format, ...) {
    va_list args;
    va_start(args, format);
    const std::u16string text = format_wide(format, args);
    va_end(args);
    append(text);
}

void print_message(const char *format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf - 2, format, args);
    va_end(args);
    std::u16string text;
    for (const char *c = buf; *c; ++c)
        text += static_cast<unsigned char>(*c);
    text += u"\r\n";
    append(text);
}

void drv_assert_fail(const char *file, int line) {
    print_message("ERROR: Assert failed at %s : %d", file ? file : "?", line);
}
