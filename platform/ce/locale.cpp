// Dates and times as texts of the device locale: the user's default language picks one of the
// regional formats below, English (United States) for any other.

#include "ce/locale.h"

#include "ce/kernel.h"
#include "ce/system.h"
#include "ce/time.h"

#include <chrono>
#include <string>
#include <string_view>

namespace {

// A language's regional formats: the common regional patterns in this platform's picture letters
// (a full year is "yyyy", a weekday "dddd", the day-half marker "tt").
struct Regional {
    // The whole value is matched first; on a miss only the primary language in its low ten bits
    // counts, so 0x0809 shares that part with 0x0409.
    LANGID id;
    const char16_t *short_date;
    const char16_t *long_date;
    const char16_t *time;
    // Read only for LOCALE_STIME. The time picture carries its own separators, so a change to one
    // has to be made in the other too.
    const char16_t *separator;
    // Filled in for the 24-hour languages as well, since a caller's own picture may hold "t" or
    // "tt" and LOCALE_S1159 and LOCALE_S2359 return these texts directly.
    const char16_t *am, *pm;
    const char16_t *days[7]; // from Sunday
    const char16_t *months[12];
};

// The first entry is the fallback for a language with no match, so its place matters. Words inside
// a picture need quotes, as in 'de': unquoted, the "d" would be expanded as the day.
const Regional kRegional[] = {
    {0x0409,
     u"M/d/yy",
     u"dddd, MMMM dd, yyyy",
     u"h:mm:ss tt",
     u":",
     u"AM",
     u"PM",
     {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"},
     {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August",
      u"September", u"October", u"November", u"December"}},
    {0x0407,
     u"dd.MM.yy",
     u"dddd, d. MMMM yyyy",
     u"HH:mm:ss",
     u":",
     u"AM",
     u"PM",
     {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag"},
     {u"Januar", u"Februar", u"M\u00E4rz", u"April", u"Mai", u"Juni", u"Juli", u"August",
      u"September", u"Oktober", u"November", u"Dezember"}},
    {0x040C,
     u"dd/MM/yyyy",
     u"dddd d MMMM yyyy",
     u"HH:mm:ss",
     u":",
     u"AM",
     u"PM",
     {u"dimanche", u"lundi", u"mardi", u"mercredi", u"jeudi", u"vendredi", u"samedi"},
     {u"janvier", u"f\u00E9vrier", u"mars", u"avril", u"mai", u"juin", u"juillet", u"ao\u00FBt",
      u"septembre", u"octobre", u"novembre", u"d\u00E9cembre"}},
    {0x0410,
     u"dd/MM/yy",
     u"dddd d MMMM yyyy",
     u"HH:mm:ss",
     u":",
     u"AM",
     u"PM",
     {u"domenica", u"luned\u00EC", u"marted\u00EC", u"mercoled\u00EC", u"gioved\u00EC",
      u"venerd\u00EC", u"sabato"},
     {u"gennaio", u"febbraio", u"marzo", u"aprile", u"maggio", u"giugno", u"luglio", u"agosto",
      u"settembre", u"ottobre", u"novembre", u"dicembre"}},
    {0x0C0A,
     u"d/M/yy",
     u"dddd, d 'de' MMMM 'de' yyyy",
     u"H:mm:ss",
     u":",
     u"a. m.",
     u"p. m.",
     {u"domingo", u"lunes", u"martes", u"mi\u00E9rcoles", u"jueves", u"viernes", u"s\u00E1bado"},
     {u"enero", u"febrero", u"marzo", u"abril", u"mayo", u"junio", u"julio", u"agosto",
      u"septiembre", u"octubre", u"noviembre", u"diciembre"}},
};

// The user's language, else another country's of the same language, else the first.
const Regional &regional() {
    const LANGID id = GetUserDefaultLangID();
    for (const Regional &r : kRegional)
        if (r.id == id)
            return r;
    // A second pass, so that an exact match further down the table wins over a mere relative
    // further up. 0x0C07 finds no exact entry and ends at 0x0407.
    for (const Regional &r : kRegional)
        if (PRIMARYLANGID(r.id) == PRIMARYLANGID(id))
            return r;
    return kRegional[0];
}

// The picture without the run of a field letter and the text that leads to it from the field
// before (a separator, or the blank before a day-half marker).
std::u16string without_field(std::u16string picture, char16_t letter) {
    // Only the first run of the letter is removed. For "h:mm:ss tt" and 's' the run is 5 to 7;
    // stepping back over the colon gives 4, and the result is "h:mm tt". A picture without the
    // letter comes back unchanged.
    const std::size_t first = picture.find(letter);
    if (first == std::u16string::npos)
        return picture;
    std::size_t last = first;
    while (last < picture.size() && picture[last] == letter)
        ++last;
    std::size_t from = first;
    while (from > 0 &&
           std::u16string_view(u"hHmst").find(picture[from - 1]) == std::u16string_view::npos)
        --from;
    // With nothing before it to take along, "tt h:mm" without 't' would keep a leading blank;
    // taking the text up to the next field leaves "h:mm".
    if (from == 0) // a leading field takes the text behind it instead
        while (last < picture.size() &&
               std::u16string_view(u"hHmst").find(picture[last]) == std::u16string_view::npos)
            ++last;
    picture.erase(from, last - from);
    return picture;
}

// The year limits are those of SYSTEMTIME. ok() also refuses a day its month does not have, such
// as 29 February 2023. The weekday field is not looked at, because day_of_week() works it out from
// the date.
bool valid_date(const SYSTEMTIME &t) {
    const std::chrono::year_month_day d{std::chrono::year{t.wYear}, std::chrono::month{t.wMonth},
                                        std::chrono::day{t.wDay}};
    return t.wYear >= 1601 && t.wYear <= 30827 && d.ok();
}

// The date fields are left unchecked, so a caller that formats a time need fill in only the time.
// A second of 60 is refused.
bool valid_time(const SYSTEMTIME &t) {
    return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

// c_encoding() counts from Sunday as 0, which is the order of Regional::days.
unsigned day_of_week(const SYSTEMTIME &t) {
    const std::chrono::sys_days d = std::chrono::year_month_day{
        std::chrono::year{t.wYear}, std::chrono::month{t.wMonth}, std::chrono::day{t.wDay}};
    return std::chrono::weekday{d}.c_encoding();
}

// The width is a minimum and never cuts digits off: 5 with width 2 gives "05", 12 with width 1
// gives "12". The loop runs at least once, so that 0 gives "0" and not an empty text.
std::u16string locale_number(unsigned n, std::size_t width) {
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
        // Quoted text is copied without its quotes and never reaches the field callback. A quote
        // left open runs to the end of the picture.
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
        // The count stops at the terminator by itself, since c is never zero here.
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

// Sizes count characters including the terminator: "12:05" needs 6. A size of 0 only asks for that
// number. A buffer that is too short gets nothing written, not a cut text. Callers refuse negative
// sizes beforehand.
int locale_deliver(const std::u16string &text, LPWSTR out, int size) {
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
    // The date flags choose between the locale's own pictures, so they are refused together with a
    // caller's picture, and so are both at once. With neither flag nor picture the short date is
    // used.
    if (size < 0 || !valid_date(t) || (format && (flags & (DATE_SHORTDATE | DATE_LONGDATE))) ||
        (flags & DATE_SHORTDATE && flags & DATE_LONGDATE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const Regional &r = regional();
    const char16_t *picture = format                    ? format
                              : (flags & DATE_LONGDATE) ? r.long_date
                                                        : r.short_date;
    // The run length picks the form. For Sunday 5 March 2023 in German, "d" gives "5", "dd" "05",
    // "ddd" "Son" and "dddd" "Sonntag"; months follow the same scheme. "yy" gives "23", and three
    // or more letters give the year in at least four digits.
    const std::u16string text = expand(picture, [&](char16_t c, std::size_t n, std::u16string &s) {
        switch (c) {
        case u'd':
            if (n <= 2)
                s = locale_number(t.wDay, n);
            else
                s = n == 3 ? std::u16string(r.days[day_of_week(t)]).substr(0, 3)
                           : r.days[day_of_week(t)];
            return true;
        case u'M':
            if (n <= 2)
                s = locale_number(t.wMonth, n);
            else
                s = n == 3 ? std::u16string(r.months[t.wMonth - 1]).substr(0, 3)
                           : r.months[t.wMonth - 1];
            return true;
        case u'y':
            s = n <= 2 ? locale_number(t.wYear % 100, n) : locale_number(t.wYear, 4);
            return true;
        default:
            return false;
        }
    });
    return locale_deliver(text, out, size);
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
    const Regional &r = regional();
    // A copy, because the flags below edit it and the locale's table must stay as it is.
    std::u16string picture = format ? format : r.time;
    if (!format) {
        // Changing the hour letter alone would leave the marker behind: "h:mm:ss tt" becomes
        // "H:mm:ss tt" and then "H:mm:ss".
        if (flags & TIME_FORCE24HOURFORMAT) {
            for (char16_t &c : picture)
                if (c == u'h')
                    c = u'H';
            picture = without_field(picture, u't');
        }
        // Dropping the minutes implies dropping the seconds, so this flag wins when both are set:
        // "h:mm:ss tt" becomes "h:mm tt" and then "h tt".
        if (flags & TIME_NOMINUTESORSECONDS)
            picture = without_field(without_field(picture, u's'), u'm');
        else if (flags & TIME_NOSECONDS)
            picture = without_field(picture, u's');
        if (flags & TIME_NOTIMEMARKER)
            picture = without_field(picture, u't');
    }
    const std::u16string text = expand(picture.c_str(), [&](char16_t c, std::size_t n,
                                                            std::u16string &s) {
        switch (c) {
        case u'h':
            // Hours 0 and 12 both show as 12, and 13 shows as 1. Runs longer than two letters are
            // treated as two, so they add no further zeros.
            s = locale_number(t.wHour % 12 == 0 ? 12 : t.wHour % 12, std::min<std::size_t>(n, 2));
            return true;
        case u'H':
            s = locale_number(t.wHour, std::min<std::size_t>(n, 2));
            return true;
        case u'm':
            s = locale_number(t.wMinute, std::min<std::size_t>(n, 2));
            return true;
        case u's':
            s = locale_number(t.wSecond, std::min<std::size_t>(n, 2));
            return true;
        case u't':
            s = t.wHour < 12 ? r.am : r.pm;
            // A single "t" keeps just the first character of the marker: "A" of "AM", "a" of "a.
            // m.".
            if (n == 1)
                s.resize(1);
            return true;
        default:
            return false;
        }
    });
    return locale_deliver(text, out, size);
}

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR out, int size) {
    // Only the two default locale identifiers are accepted, and both answer with the user's
    // language. A null buffer is allowed only with size 0, which asks for the length.
    if ((locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT) || size < 0 ||
        (size > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // This list is longer than the table of formats, so name and formats can differ: 0x0413 is
    // named as Dutch, yet regional() gives it the first entry's English formats.
    static const struct {
        LANGID id;
        const char16_t *name;
    } kNames[] = {
        {0x0409, u"English (United States)"},    {0x0809, u"English (United Kingdom)"},
        {0x0407, u"Deutsch (Deutschland)"},      {0x0C07, u"Deutsch (\u00D6sterreich)"},
        {0x040C, u"Fran\u00E7ais (France)"},     {0x0410, u"Italiano (Italia)"},
        {0x0C0A, u"Espa\u00F1ol (Espa\u00F1a)"}, {0x0413, u"Nederlands (Nederland)"},
    };
    const Regional &r = regional();
    std::u16string_view value;
    switch (type) {
    case LOCALE_SLANGUAGE: {
        const LANGID id = GetUserDefaultLangID();
        value = kNames[0].name;
        for (const auto &n : kNames)
            if (n.id == id)
                value = n.name;
        break;
    }
    case LOCALE_SSHORTDATE:
        value = r.short_date;
        break;
    case LOCALE_SLONGDATE:
        value = r.long_date;
        break;
    case LOCALE_STIMEFORMAT:
        value = r.time;
        break;
    case LOCALE_STIME:
        value = r.separator;
        break;
    case LOCALE_S1159:
        value = r.am;
        break;
    case LOCALE_S2359:
        value = r.pm;
        break;
    default:
        // Day names run from Monday (LOCALE_SDAYNAME1) to Sunday (LOCALE_SDAYNAME7).
        if (type >= LOCALE_SDAYNAME1 && type <= LOCALE_SDAYNAME7) {
            // The table starts at Sunday, hence the shift by one: LOCALE_SDAYNAME1 reads index 1,
            // Monday, and LOCALE_SDAYNAME7 wraps from 7 to 0, Sunday.
            value = r.days[(type - LOCALE_SDAYNAME1 + 1) % 7];
            break;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int need = static_cast<int>(value.size()) + 1;
    if (size == 0)
        return need;
    if (size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    value.copy(out, value.size());
    out[value.size()] = 0;
    return need;
}
