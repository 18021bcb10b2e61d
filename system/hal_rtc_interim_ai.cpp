// Interim clock module: the date of a second count, until the clock module is
// merged. Gregorian calendar without time zone, as the clock module counts.
#include "system/hal_rtc.h"

#include "system/interim_calls.h"

#include <ctime>

void HAL_RTC_SecondToDate(unsigned int seconds, RtcDateTime* out)
{
    interim_call("HAL_RTC_SecondToDate", "%u", seconds);
    if (out == nullptr)
        return;
    time_t t = static_cast<time_t>(seconds);
    struct tm tm = {};
    ::gmtime_r(&t, &tm);
    out->second = tm.tm_sec;
    out->minute = tm.tm_min;
    out->hour = tm.tm_hour;
    out->weekday = tm.tm_wday;
    out->day = tm.tm_mday;
    out->month = tm.tm_mon + 1;
    out->year = tm.tm_year + 1900;
}
