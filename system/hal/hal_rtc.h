// Real-time clock and user clock: the hardware clock, its alarm, the user-clock
// offset (seconds kept in "/nand1/timeoffset.cfg") and the conversions between
// dates and seconds since 1970. The player never sets the hardware clock; the
// time the user sees is the hardware clock minus the offset of slot 0.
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

// The last hardware clock reading, the user clock, and the alarm time.
extern RtcDateTime gRTC_Time;
extern RtcDateTime gVirtual_Time;
extern RtcDateTime gAlarm_Time;

// Month lengths by month 1..12 (index 0 holds 0); February of a common year.
extern const int MonthDays[13];

// Offset slots of "/nand1/timeoffset.cfg": 0 user clock, 1 alarm, 2..6 kept.
constexpr int RTC_OFFSET_SLOTS = 7;

// Fills all seven fields from seconds since 1970-01-01 00:00:00.
void HAL_RTC_SecondToDate(unsigned int seconds, RtcDateTime* out);
// Seconds since 1970 of the date (weekday ignored), as the low 32 bits of the
// exact count: every second up to 2106-02-07 06:28:15 converts back.
int HAL_RTC_DateToSecond(const RtcDateTime* date);
// Day number of the date, 1970-01-01 being 1; 0 for a year before 1970. A
// month outside 1..12 or a day beyond the month counts as day 0 of the year.
int RTC_DATE_GetTotalDaysUntilTodayFrom1970(int year, int month, int day);
int RTC_DATE_GetIsThisYearLeapYear(int year);

// Reads the hardware clock into *out (left as it was when it cannot be read).
int HAL_RTC_GetDateTime(RtcDateTime* out);
// Programs the hardware alarm; failures are reported on standard error.
int HAL_RTC_SetALARM(const RtcDateTime* date);
// Alarm interrupt on (nonzero) or off: 1 done, 0 failed.
int HAL_RTC_AlarmOnOff(int on);

// Seconds of *rtc minus seconds of *user.
int HAL_RTC_GetOffset(const RtcDateTime* rtc, const RtcDateTime* user);
// The slot's value as last read or written (0 for a slot outside 0..6).
int HAL_RTC_GetOffsetInfo(int slot);
// Reads the file, sets the slot, rewrites the file: 1, or -1 when it cannot be written.
int HAL_RTC_WriteOffsetInfo(int value, int slot);
// Start-up computation of the user clock, repaired to 2013-01-01 00:00:00
// outside 2012..2030: the month - 1 of a valid clock, 0 after a repair, -1
// when the offset file can be neither read nor created.
int HAL_RTC_ReadOffsetInfo();
