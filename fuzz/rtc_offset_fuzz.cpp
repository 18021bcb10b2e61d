// The clock-offset file: the input is "/nand1/timeoffset.cfg" as found at
// start-up, read and repaired against a fixed hardware clock, then its slots
// read back and the user clock derived from them.
#include "fuzz/fuzz_support.h"
#include "platform/board/system_clock_control.h"
#include "system/hal/hal_rtc.h"

#include <string>

namespace {

const char* const kOffsets = "/nand1/timeoffset.cfg";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    kq_clock_hardware_fix(1710057600);  // 2024-03-10 08:00:00
    fuzz_make_dir("/nand1");
    fuzz_write(kOffsets, data, size);
    volatile unsigned sink = static_cast<unsigned>(HAL_RTC_ReadOffsetInfo());
    for (int slot = 0; slot < 7; ++slot)
        sink = sink + static_cast<unsigned>(HAL_RTC_GetOffsetInfo(slot));
    RtcDateTime user{};
    HAL_RTC_SecondToDate(static_cast<unsigned int>(1710057600LL - HAL_RTC_GetOffsetInfo(0)), &user);
    sink = sink + static_cast<unsigned>(HAL_RTC_DateToSecond(&user));
    (void)sink;
    kq_clock_hardware_release();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Written by the clock code itself: a fresh file, then offsets a user sets.
    std::vector<FuzzSeed> seeds;
    kq_clock_hardware_fix(1710057600);
    fuzz_make_dir("/nand1");
    fuzz_remove(kOffsets);
    HAL_RTC_ReadOffsetInfo();
    seeds.push_back({"fresh.cfg", fuzz_read(kOffsets)});
    HAL_RTC_WriteOffsetInfo(3600, 0);
    HAL_RTC_WriteOffsetInfo(-1710142200, 1);
    seeds.push_back({"alarm.cfg", fuzz_read(kOffsets)});
    HAL_RTC_WriteOffsetInfo(582292800, 0);
    seeds.push_back({"far.cfg", fuzz_read(kOffsets)});
    kq_clock_hardware_release();
    return seeds;
}
