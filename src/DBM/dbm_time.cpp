// The program's access to the device clock, and the default date that stands in for it.

#include "DBM/dbm.h"

#include "CDP/CDP_intf.h"

#include "ce/time.h"

namespace {

// Written once by the start-up before any task exists, read afterwards.
utl_date g_default_date{1, 1, 2015};

} // namespace

std::uint8_t dbm_get_time(utl_time *out) {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    // Milliseconds and the day of the week are dropped. A date outside the program's range
    // (a clock never set, before 1990) gives the missing time rather than a wrapped one.
    utl_date date{static_cast<std::uint8_t>(st.wMonth), static_cast<std::uint8_t>(st.wDay),
                  st.wYear};
    utl_hms hms{static_cast<std::int16_t>(st.wHour), static_cast<std::uint8_t>(st.wMinute),
                static_cast<std::uint8_t>(st.wSecond)};
    utl_time midnight = 0;
    if (utl_cnvt_run(UTL_CNVT_DATE, &midnight, &date, UTL_TO_INTERNAL) == 0) {
        *out = UTL_TIME_MISSING;
        return 0;
    }
    utl_time seconds = 0;
    utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &seconds, &hms, UTL_TO_INTERNAL);
    *out = midnight + seconds;
    return 1;
}

std::uint8_t dbm_set_time(utl_time t) {
    bool sync = false;
    if (!cdp_try_get_sync_clock(&sync) || !sync || t == UTL_TIME_MISSING) {
        return 0;
    }
    utl_hms hms{};
    utl_date date{};
    utl_cnvt_run(UTL_CNVT_TIME_OF_DAY, &hms, &t, UTL_TO_DISPLAY);
    utl_cnvt_run(UTL_CNVT_DATE, &date, &t, UTL_TO_DISPLAY);
    SYSTEMTIME st{date.year,   date.month,  0, date.day, static_cast<WORD>(hms.hours),
                  hms.minutes, hms.seconds, 0};
    return SetSystemTime(&st) ? 1 : 0;
}

void dbm_set_defaults() {
    g_default_date = utl_date{1, 1, 2015};
}

utl_time dbm_default_time() {
    utl_time t = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &t, &g_default_date, UTL_TO_INTERNAL);
    return t;
}
