// The program's access to the device clock.

#include "DBM/dbm.h"

#include "ce/time.h"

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
