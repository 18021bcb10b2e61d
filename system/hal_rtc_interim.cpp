// Interim piece until the RTC module is built: the hardware clock reads the
// system-clock seam, and the offset slots come from "/nand1/timeoffset.cfg"
// as read at start-up (nothing is repaired or written). Dates are Gregorian
// without a time zone, as the clock module counts. Calls are noted.
#include "system/hal_rtc.h"

#include "platform/board/system_clock.h"
#include "system/device_path.h"
#include "system/interim_calls.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

int32_t offset_slots[7];

time_t to_seconds(const RtcDateTime* d)
{
    struct tm t = {};
    t.tm_sec = d->second;
    t.tm_min = d->minute;
    t.tm_hour = d->hour;
    t.tm_mday = d->day;
    t.tm_mon = d->month - 1;
    t.tm_year = d->year - 1900;
    return timegm(&t);
}

void from_seconds(time_t seconds, RtcDateTime* out)
{
    struct tm t = {};
    ::gmtime_r(&seconds, &t);
    out->second = t.tm_sec;
    out->minute = t.tm_min;
    out->hour = t.tm_hour;
    out->weekday = t.tm_wday;
    out->day = t.tm_mday;
    out->month = t.tm_mon + 1;
    out->year = t.tm_year + 1900;
}

}  // namespace

int HAL_RTC_ReadOffsetInfo()
{
    interim_call("HAL_RTC_ReadOffsetInfo");
    std::memset(offset_slots, 0, sizeof offset_slots);
    FILE* f = std::fopen(kq_device_path("/nand1/timeoffset.cfg").c_str(), "rb");
    if (f == nullptr)
        return 0;
    unsigned char bytes[28] = {};
    size_t got = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    for (size_t i = 0; i < 7 && (i + 1) * 4 <= got; ++i)
        offset_slots[i] = static_cast<int32_t>(static_cast<uint32_t>(bytes[4 * i]) | (uint32_t{bytes[4 * i + 1]} << 8) |
                                               (uint32_t{bytes[4 * i + 2]} << 16) | (uint32_t{bytes[4 * i + 3]} << 24));
    return 0;
}

int HAL_RTC_GetDateTime(RtcDateTime* out)
{
    interim_call("HAL_RTC_GetDateTime");
    if (out == nullptr)
        return -1;
    from_seconds(kq_clock_time(nullptr), out);
    return 0;
}

int HAL_RTC_GetOffset(const RtcDateTime* rtc, const RtcDateTime* user)
{
    return static_cast<int>(to_seconds(rtc) - to_seconds(user));
}

int HAL_RTC_GetOffsetInfo(int slot) { return slot >= 0 && slot < 7 ? offset_slots[slot] : 0; }

void HAL_RTC_SecondToDate(unsigned int seconds, RtcDateTime* out)
{
    interim_call("HAL_RTC_SecondToDate", "%u", seconds);
    if (out != nullptr)
        from_seconds(static_cast<time_t>(seconds), out);
}
