// Real-time clock and user clock: the hardware clock, its alarm, the user-clock
// offset and the conversions between dates and seconds since 1970.
#pragma once

struct RtcDateTime {
    int second;   // 0..59
    int minute;   // 0..59
    int hour;     // 0..23
    int weekday;  // 0 Sunday .. 6 Saturday
    int day;      // 1..31
    int month;    // 1..12
    int year;     // full year
};

// Fills all seven fields from seconds since 1970-01-01 00:00:00.
void HAL_RTC_SecondToDate(unsigned int seconds, RtcDateTime* out);
