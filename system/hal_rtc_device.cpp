// The hardware clock through the Linux RTC driver (interim reading until the
// board control nodes exist): reads the machine's hardware clock.
#include "system/hal_rtc.h"

#include "platform/board/system_clock.h"

int HAL_RTC_GetDateTime(RtcDateTime* out)
{
    if (out == nullptr)
        return -1;
    HAL_RTC_SecondToDate(static_cast<unsigned int>(kq_clock_hardware_time()), out);
    return 0;
}

int HAL_RTC_SetALARM(const RtcDateTime*) { return 0; }
int HAL_RTC_AlarmOnOff(int) { return 1; }
