// Hardware clock and user clock: the user clock is the hardware clock minus an
// offset in seconds kept in "/nand1/timeoffset.cfg".
#pragma once

struct RtcDateTime {
    int second;
    int minute;
    int hour;
    int weekday;  // 0 Sunday
    int day;
    int month;    // 1..12
    int year;     // full year
};

// Start-up computation of the user clock from the offset file.
int HAL_RTC_ReadOffsetInfo();
// Reads the hardware clock into *out (left as it was when it cannot be read).
int HAL_RTC_GetDateTime(RtcDateTime* out);
// Seconds of *rtc minus seconds of *user.
int HAL_RTC_GetOffset(const RtcDateTime* rtc, const RtcDateTime* user);
// The offset slot's value as last read or written.
int HAL_RTC_GetOffsetInfo(int slot);
