// Real-time clock and user clock: the hardware clock, its alarm, the user-clock
// offset (seconds kept in "/nand1/timeoffset.cfg") and the conversions between
// dates and seconds since 1970.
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
// Start-up computation of the user clock from the offset file.
int HAL_RTC_ReadOffsetInfo();
// Reads the hardware clock into *out (left as it was when it cannot be read).
int HAL_RTC_GetDateTime(RtcDateTime* out);
// Seconds of *rtc minus seconds of *user.
int HAL_RTC_GetOffset(const RtcDateTime* rtc, const RtcDateTime* user);
// The offset slot's value as last read or written.
int HAL_RTC_GetOffsetInfo(int slot);
