// Calendar conversions and the offset file. The conversions count the
// Gregorian calendar themselves: the C library's time functions depend on the
// host's time_t and zone, the device's clock does not.
#include "system/hal/hal_rtc.h"

#include "system/base/device_path.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// Turns dates into seconds since 1970 and back, and keeps the user clock as an offset from the
// hardware clock. At start HAL_RTC_ReadOffsetInfo loads the slots, reads the hardware clock,
// subtracts slot 0 and checks the result; an implausible date is replaced and its new offset
// written back. The conversions work in 64 bits and cut to 32 at the end, so intermediate sums do
// not overflow.
RtcDateTime gRTC_Time;
RtcDateTime gVirtual_Time;
RtcDateTime gAlarm_Time;

const int MonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

constexpr const char* kOffsetFile = "/nand1/timeoffset.cfg";
constexpr int kOffsetBytes = RTC_OFFSET_SLOTS * 4;

// Memory copy of the file, zero until the first read. HAL_RTC_GetOffsetInfo answers from here
// without touching the file.
int32_t offset_slots[RTC_OFFSET_SLOTS];

bool is_leap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1..12, as it indexes MonthDays unchecked; both callers ensure that.
int month_length(long long year, int month) { return month == 2 && is_leap(year) ? 29 : MonthDays[month]; }

// Leap years in 0..n (n >= 0) by the Gregorian rule.
long long leaps_through(long long n) { return n / 4 - n / 100 + n / 400; }

// The day number in 64 bits, so that no year overflows it.
long long day_number(long long year, int month, int day)
{
    if (year < 1970)
        return 0;
    // Whole days before 1 January of the year. For 1973: 3 * 365 + 478 - 477 = 1096, the extra day
    // being that of 1972.
    long long days = (year - 1970) * 365 + leaps_through(year - 1) - leaps_through(1969);
    long long day_of_year = 0;
    // An impossible date adds nothing and so gets the number of the previous 31 December: 30
    // February 2013 counts as 31 December 2012.
    if (month >= 1 && month <= 12 && day <= month_length(year, month)) {
        for (int m = 1; m < month; ++m)
            day_of_year += month_length(year, m);
        day_of_year += day;
    }
    return days + day_of_year;
}

long long seconds_of(const RtcDateTime* d)
{
    // Day numbers start at 1, hence the minus 1: 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
    return (day_number(d->year, d->month, d->day) - 1) * 86400LL + d->hour * 3600LL + d->minute * 60LL + d->second;
}

// Counts past 2^31 - 1 come out negative; cast back to unsigned they are right again, which
// HAL_RTC_SecondToDate relies on.
int32_t low_32_bits(long long value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Reads the slots; false (slots as they were) when the file cannot be opened.
// A short file leaves the slots it does not cover as they were.
bool read_offset_file()
{
    FILE* f = std::fopen(kq_device_path(kOffsetFile).c_str(), "rb");
    if (f == nullptr)
        return false;
    unsigned char bytes[kOffsetBytes];
    size_t got = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    // Takes whole slots only: 10 bytes read fill slots 0 and 1. The bytes are assembled low byte
    // first, whatever the host's byte order.
    for (size_t i = 0; i < RTC_OFFSET_SLOTS && (i + 1) * 4 <= got; ++i)
        offset_slots[i] = static_cast<int32_t>(uint32_t{bytes[4 * i]} | (uint32_t{bytes[4 * i + 1]} << 8) |
                                               (uint32_t{bytes[4 * i + 2]} << 16) | (uint32_t{bytes[4 * i + 3]} << 24));
    return true;
}

bool write_offset_file()
{
    FILE* f = std::fopen(kq_device_path(kOffsetFile).c_str(), "wb");
    if (f == nullptr)
        return false;
    unsigned char bytes[kOffsetBytes];
    for (int i = 0; i < RTC_OFFSET_SLOTS; ++i) {
        uint32_t v = static_cast<uint32_t>(offset_slots[i]);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    bool ok = std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
    // Closes even after a short write, and counts a failed close as failure because buffered bytes
    // may reach the file only then.
    return std::fclose(f) == 0 && ok;
}

bool user_clock_valid(const RtcDateTime& t)
{
    return t.second < 60 && t.minute < 60 && t.hour <= 23 && t.day >= 1 && t.day <= 31 && t.weekday <= 6 &&
           t.month >= 1 && t.month <= 12 && t.year >= 2012 && t.year <= 2030;
}

}  // namespace

int RTC_DATE_GetIsThisYearLeapYear(int year) { return is_leap(year) ? 1 : 0; }

int RTC_DATE_GetTotalDaysUntilTodayFrom1970(int year, int month, int day)
{
    return low_32_bits(day_number(year, month, day));
}

int HAL_RTC_DateToSecond(const RtcDateTime* date) { return date == nullptr ? 0 : low_32_bits(seconds_of(date)); }

void HAL_RTC_SecondToDate(unsigned int seconds, RtcDateTime* out)
{
    if (out == nullptr)
        return;
    out->second = static_cast<int>(seconds % 60);
    out->minute = static_cast<int>(seconds / 60 % 60);
    out->hour = static_cast<int>(seconds / 3600 % 24);
    unsigned int days = seconds / 86400;
    // Day 0 was a Thursday, weekday 4.
    out->weekday = static_cast<int>((days + 4) % 7);
    int year = 1970;
    for (;;) {
        unsigned int length = is_leap(year) ? 366 : 365;
        if (days < length)
            break;
        days -= length;
        ++year;
    }
    int month = 1;
    // What remains is a day index within the year. Index 59 in a common year loses 31 and 28 and
    // becomes 1 March; in a leap year 28 is below 29, giving 29 February.
    while (month < 12 && days >= static_cast<unsigned int>(month_length(year, month))) {
        days -= month_length(year, month);
        ++month;
    }
    out->year = year;
    out->month = month;
    out->day = static_cast<int>(days) + 1;
}

int HAL_RTC_GetOffset(const RtcDateTime* rtc, const RtcDateTime* user)
{
    if (rtc == nullptr || user == nullptr)
        return 0;
    return low_32_bits(seconds_of(rtc) - seconds_of(user));
}

int HAL_RTC_GetOffsetInfo(int slot) { return slot >= 0 && slot < RTC_OFFSET_SLOTS ? offset_slots[slot] : 0; }

int HAL_RTC_WriteOffsetInfo(int value, int slot)
{
    // Read first, so that setting one slot keeps the others; without a readable file they start at
    // zero.
    if (!read_offset_file())
        std::memset(offset_slots, 0, sizeof offset_slots);
    if (slot >= 0 && slot < RTC_OFFSET_SLOTS)
        offset_slots[slot] = value;
    return write_offset_file() ? 1 : -1;
}

int HAL_RTC_ReadOffsetInfo()
{
    if (!read_offset_file()) {
        std::memset(offset_slots, 0, sizeof offset_slots);
        if (!write_offset_file())
            return -1;
    }
    // A failed read leaves gRTC_Time as it was. If still all zero, with offset 0, it yields -86400
    // seconds, which wraps into 2106 and ends in the repair below.
    HAL_RTC_GetDateTime(&gRTC_Time);
    long long user = seconds_of(&gRTC_Time) - offset_slots[0];
    HAL_RTC_SecondToDate(static_cast<uint32_t>(user), &gVirtual_Time);
    if (user_clock_valid(gVirtual_Time))
        return gVirtual_Time.month - 1;

    gVirtual_Time.second = 0;
    gVirtual_Time.minute = 0;
    gVirtual_Time.hour = 0;
    gVirtual_Time.day = 1;
    gVirtual_Time.month = 1;
    gVirtual_Time.year = 2013;
    // Read again so the offset matches the present moment: hardware at 2020-01-01 00:00:00 gives
    // 1577836800 - 1356998400 = 220838400.
    HAL_RTC_GetDateTime(&gRTC_Time);
    int offset = HAL_RTC_GetOffset(&gRTC_Time, &gVirtual_Time);
    HAL_RTC_WriteOffsetInfo(offset, 0);
    return 0;
}
