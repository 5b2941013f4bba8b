// CTime and CTimeSpan: 64-bit seconds since 1970-01-01 00:00 UTC, so dates run far past 2038.
//
// Local time comes from the device's time zone (ce/time.h): its bias, and its standard and
// daylight dates as yearly rules (month, week of the month 1-5 with 5 the last, day of the week,
// hour), applied to the date in question; a zone without a daylight date is standard all year.
#pragma once

#include "mfc/afxstr.h"

#include "ce/types.h"

#include <cstdint>

using __time64_t = std::int64_t;

class CTimeSpan {
public:
    CTimeSpan() = default;
    CTimeSpan(std::int64_t seconds) : s_(seconds) {}
    CTimeSpan(LONG days, int hours, int minutes, int seconds)
        : s_(((static_cast<std::int64_t>(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}
    std::int64_t GetDays() const { return s_ / 86400; }
    std::int64_t GetTotalHours() const { return s_ / 3600; }
    std::int64_t GetTotalMinutes() const { return s_ / 60; }
    std::int64_t GetTotalSeconds() const { return s_; }
    int GetHours() const { return static_cast<int>(GetTotalHours() % 24); }
    int GetMinutes() const { return static_cast<int>(GetTotalMinutes() % 60); }
    int GetSeconds() const { return static_cast<int>(s_ % 60); }
    std::int64_t GetTimeSpan() const { return s_; }
    auto operator<=>(const CTimeSpan &) const = default;
    CTimeSpan operator+(CTimeSpan o) const { return s_ + o.s_; }
    CTimeSpan operator-(CTimeSpan o) const { return s_ - o.s_; }

private:
    std::int64_t s_ = 0;
};

class CTime {
public:
    CTime() = default;
    CTime(__time64_t t) : t_(t) {}
    // Local time; dst < 0 lets the zone decide, 0 takes standard time, > 0 daylight time. An
    // hour that the change to daylight time skips counts as standard time (it comes out one hour
    // later); an hour that occurs twice is the first (daylight) one.
    CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
    CTime(const SYSTEMTIME &local, int dst = -1);
    CTime(const FILETIME &utc, int dst = -1);

    static CTime GetCurrentTime();

    __time64_t GetTime() const { return t_; }
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    // 1 = Sunday ... 7 = Saturday.
    int GetDayOfWeek() const;
    // The local time and whether it is daylight time.
    SYSTEMTIME local() const;
    bool is_daylight() const;
    BOOL GetAsSystemTime(SYSTEMTIME &local) const;

    // strftime-like: %a %A %b %B %c %d %H %I %j %m %M %p %S %U %w %x %X %y %Y %Z %%.
    CString Format(const WCHAR *fmt) const;
    CString FormatGmt(const WCHAR *fmt) const;

    auto operator<=>(const CTime &) const = default;
    CTime operator+(CTimeSpan s) const { return t_ + s.GetTimeSpan(); }
    CTime operator-(CTimeSpan s) const { return t_ - s.GetTimeSpan(); }
    CTimeSpan operator-(CTime o) const { return t_ - o.t_; }
    CTime &operator+=(CTimeSpan s) {
        t_ += s.GetTimeSpan();
        return *this;
    }

private:
    __time64_t t_ = 0;
};
