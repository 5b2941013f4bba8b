// Dates and times as texts of the device locale (English, United States).

#include "ce/locale.h"

#include "ce/kernel.h"
#include "ce/system.h"
#include "ce/time.h"

#include <chrono>
#include <string>
#include <string_view>

namespace {

const char16_t *const kDays[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                 u"Thursday", u"Friday", u"Saturday"};
const char16_t *const kMonths[] = {u"January",   u"February", u"March",    u"April",
                                   u"May",       u"June",     u"July",     u"August",
                                   u"September", u"October",  u"November", u"December"};

bool valid_date(const SYSTEMTIME &t) {
    const std::chrono::year_month_day d{std::chrono::year{t.wYear}, std::chrono::month{t.wMonth},
                                        std::chrono::day{t.wDay}};
    return t.wYear >= 1601 && t.wYear <= 30827 && d.ok();
}

bool valid_time(const SYSTEMTIME &t) {
    return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

unsigned day_of_week(const SYSTEMTIME &t) {
    const std::chrono::sys_days d = std::chrono::year_month_day{
        std::chrono::year{t.wYear}, std::chrono::month{t.wMonth}, std::chrono::day{t.wDay}};
    return std::chrono::weekday{d}.c_encoding();
}

std::u16string number(unsigned n, std::size_t width) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n > 0);
    while (s.size() < width)
        s.insert(s.begin(), u'0');
    return s;
}

// Expands a picture: `field(letter, count)` gives the text of a run of one letter, or false
// when the letter is no field (it is then copied as it stands).
template <class Field> std::u16string expand(const char16_t *picture, Field field) {
    std::u16string out;
    for (const char16_t *p = picture; *p;) {
        if (*p == u'\'') {
            ++p;
            while (*p && *p != u'\'')
                out += *p++;
            if (*p)
                ++p;
            continue;
        }
        const char16_t c = *p;
        std::size_t n = 0;
        while (p[n] == c)
            ++n;
        std::u16string text;
        if (field(c, n, text))
            out += text;
        else
            out.append(n, c);
        p += n;
    }
    return out;
}

int deliver(const std::u16string &text, LPWSTR out, int size) {
    const int need = static_cast<int>(text.size()) + 1;
    if (size == 0)
        return need;
    if (!out || size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(out, text.size());
    out[text.size()] = u'\0';
    return need;
}

} // namespace

int GetDateFormatW(LCID, DWORD flags, const SYSTEMTIME *time, LPCWSTR format, LPWSTR out,
                   int size) {
    SYSTEMTIME t{};
    if (time)
        t = *time;
    else
        GetLocalTime(&t);
    if (size < 0 || !valid_date(t) || (format && (flags & (DATE_SHORTDATE | DATE_LONGDATE))) ||
        (flags & DATE_SHORTDATE && flags & DATE_LONGDATE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char16_t *picture = format                    ? format
                              : (flags & DATE_LONGDATE) ? u"dddd, MMMM dd, yyyy"
                                                        : u"M/d/yy";
    const std::u16string text = expand(picture, [&](char16_t c, std::size_t n, std::u16string &s) {
        switch (c) {
        case u'd':
            if (n <= 2)
                s = number(t.wDay, n);
            else
                s = n == 3 ? std::u16string(kDays[day_of_week(t)]).substr(0, 3)
                           : kDays[day_of_week(t)];
            return true;
        case u'M':
            if (n <= 2)
                s = number(t.wMonth, n);
            else
                s = n == 3 ? std::u16string(kMonths[t.wMonth - 1]).substr(0, 3)
                           : kMonths[t.wMonth - 1];
            return true;
        case u'y':
            s = n <= 2 ? number(t.wYear % 100, n) : number(t.wYear, 4);
            return true;
        default:
            return false;
        }
    });
    return deliver(text, out, size);
}

int GetTimeFormatW(LCID, DWORD flags, const SYSTEMTIME *time, LPCWSTR format, LPWSTR out,
                   int size) {
    SYSTEMTIME t{};
    if (time)
        t = *time;
    else
        GetLocalTime(&t);
    if (size < 0 || !valid_time(t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The flags shape the locale's picture; a caller's picture stands as given.
    std::u16string picture = format ? format : u"h:mm:ss tt";
    if (!format) {
        if (flags & TIME_FORCE24HOURFORMAT)
            picture = u"H:mm:ss";
        if (flags & TIME_NOMINUTESORSECONDS)
            picture = flags & TIME_FORCE24HOURFORMAT ? u"H" : u"h tt";
        else if (flags & TIME_NOSECONDS)
            picture = flags & TIME_FORCE24HOURFORMAT ? u"H:mm" : u"h:mm tt";
        if (flags & TIME_NOTIMEMARKER && picture.ends_with(u" tt"))
            picture.resize(picture.size() - 3);
    }
    const std::u16string text =
        expand(picture.c_str(), [&](char16_t c, std::size_t n, std::u16string &s) {
            switch (c) {
            case u'h':
                s = number(t.wHour % 12 == 0 ? 12 : t.wHour % 12, std::min<std::size_t>(n, 2));
                return true;
            case u'H':
                s = number(t.wHour, std::min<std::size_t>(n, 2));
                return true;
            case u'm':
                s = number(t.wMinute, std::min<std::size_t>(n, 2));
                return true;
            case u's':
                s = number(t.wSecond, std::min<std::size_t>(n, 2));
                return true;
            case u't':
                s = std::u16string(t.wHour < 12 ? u"AM" : u"PM").substr(0, n == 1 ? 1 : 2);
                return true;
            default:
                return false;
            }
        });
    return deliver(text, out, size);
}

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR out, int size) {
    if ((locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT) ||
        type != LOCALE_SLANGUAGE || size < 0 || (size > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    static const struct {
        LANGID id;
        const char16_t *name;
    } kNames[] = {
        {0x0409, u"English (United States)"},    {0x0809, u"English (United Kingdom)"},
        {0x0407, u"Deutsch (Deutschland)"},      {0x0C07, u"Deutsch (\u00D6sterreich)"},
        {0x040C, u"Fran\u00E7ais (France)"},     {0x0410, u"Italiano (Italia)"},
        {0x0C0A, u"Espa\u00F1ol (Espa\u00F1a)"}, {0x0413, u"Nederlands (Nederland)"},
    };
    const LANGID id = GetUserDefaultLangID();
    std::u16string_view name = kNames[0].name;
    for (const auto &n : kNames)
        if (n.id == id)
            name = n.name;
    const int need = static_cast<int>(name.size()) + 1;
    if (size == 0)
        return need;
    if (size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    name.copy(out, name.size());
    out[name.size()] = 0;
    return need;
}
